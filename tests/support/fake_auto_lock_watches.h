#pragma once

// Stand-ins for the clock and the desktop watches the auto-lock listens to, so
// tests decide when time passes, the screen saver runs or the session locks.

#include <cstdint>
#include <utility>

#include "platform/desktop_session.h"
#include "platform/monotonic_clock.h"

namespace quillet::test {

class FakeClock : public platform::MonotonicClock {
public:
    std::int64_t NowMilliseconds() const override {
        const std::int64_t read = now;
        now += std::exchange(passesAfterNextRead, 0);
        return read;
    }
    mutable std::int64_t now = 5'000'000;
    // Time that passes right after the next reading: a slow step (a key
    // derivation, a busy machine) between that reading and the next.
    mutable std::int64_t passesAfterNextRead = 0;
};

class FakeScreenSaver : public platform::ScreenSaverWatch {
public:
    void Start() override { started = true; }
    void Stop() override { started = false; }
    void Refresh() override {}
    bool IsActive() const override { return started && active; }
    bool started = false;
    bool active = false;
};

class FakeSessionLock : public platform::SessionLockWatch {
public:
    void Start() override { started = true; }
    void Stop() override { started = false; }
    void Lock() {
        if (started && OnLocked)
            OnLocked();
    }
    bool started = false;
};

}  // namespace quillet::test
