#pragma once

#include <functional>
#include <memory>
#include <string>

namespace quillet::platform {

// Whether the desktop's screen saver runs (org.freedesktop.ScreenSaver on the
// session bus). No bus or no such service means it does not run. Answers come
// in the background, so the user interface never waits on the bus; use it on
// the thread that made it, with a running event loop.
class ScreenSaverWatch {
public:
    virtual ~ScreenSaverWatch() = default;
    virtual void Start() = 0;  // follows ActiveChanged and asks once
    virtual void Stop() = 0;
    virtual void Refresh() = 0;         // asks again
    virtual bool IsActive() const = 0;  // the last answer
};

// The session bus, or the bus at busAddress (tests run their own).
std::unique_ptr<ScreenSaverWatch> CreateScreenSaverWatch(const std::string& busAddress = {});

// Tells when this login session gets locked: logind's Lock signal for the
// session of this process, or its LockedHint turning true. Without logind or
// without a session nothing is ever reported.
class SessionLockWatch {
public:
    virtual ~SessionLockWatch() = default;
    virtual void Start() = 0;
    virtual void Stop() = 0;
    std::function<void()> OnLocked;
};

// The system bus, or the bus at busAddress.
std::unique_ptr<SessionLockWatch> CreateSessionLockWatch(const std::string& busAddress = {});

}  // namespace quillet::platform
