#pragma once

// An auto-lock that only records what it is told, so tests see how the code
// under test sets it up and can fire its handler as the timer would.

#include <utility>

#include "vault/app/auto_lock.h"

namespace quillet::test {

class FakeAutoLock : public IQlAutoLock {
public:
    int GetTimeoutSeconds() const override { return minutes * 60; }
    void SetTimeoutSeconds(int seconds) override { minutes = seconds / 60; }
    int GetTimeoutMinutes() const override { return minutes; }
    void SetTimeoutMinutes(int value) override { minutes = value; }
    TOnLock GetOnLock() const override { return onLock; }
    void SetOnLock(TOnLock handler) override { onLock = std::move(handler); }
    int GetOptions() const override { return options; }
    void SetOptions(int value) override { options = value; }
    void DisableLock() override {
        ++disabled;
        ++depth;
    }
    void EnableLock() override { --depth; }

    // As the timer would when the time is up.
    void Fire() {
        if (onLock)
            onLock(*this);
    }

    int minutes = 0;
    int options = 0;
    TOnLock onLock;
    int disabled = 0;  // DisableLock calls in all
    int depth = 0;     // DisableLock calls not yet matched by EnableLock
};

}  // namespace quillet::test
