#pragma once

// Stand-ins for the clock and the desktop watches the auto-lock listens to, so
// tests decide when time passes, the screen saver runs or the session locks.

#include <cstdint>

#include "platform/desktop_session.h"
#include "platform/monotonic_clock.h"

namespace quillet::test {

class FakeClock : public platform::MonotonicClock {
public:
    std::int64_t NowMilliseconds() const override { return now; }
    std::int64_t now = 5'000'000;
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
