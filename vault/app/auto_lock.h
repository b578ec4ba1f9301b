#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/desktop_session.h"
#include "platform/monotonic_clock.h"

class QObject;
class QTimer;

namespace quillet {

// Option bits of the auto-lock (built from the numbered settings by its owners).
enum : int {
    kAutoLockIdle = 1,         // lock after the time-out without input to this program
    kAutoLockScreenSaver = 2,  // lock while the screen saver runs
    kAutoLockSession = 4,      // lock when the login session is locked
};

// Tells its owner when to lock the vault. Each program's set-up makes one and
// hands it to what locks the vault.
class IQlAutoLock {
public:
    using TOnLock = std::function<void(IQlAutoLock& sender)>;

    virtual ~IQlAutoLock() = default;
    virtual int GetTimeoutSeconds() const = 0;
    virtual void SetTimeoutSeconds(int seconds) = 0;  // when different: idle time starts again
    virtual int GetTimeoutMinutes() const = 0;
    virtual void SetTimeoutMinutes(int minutes) = 0;  // when different: idle time starts again
    virtual TOnLock GetOnLock() const = 0;
    virtual void SetOnLock(TOnLock handler) = 0;
    virtual int GetOptions() const = 0;
    virtual void SetOptions(int options) = 0;  // when different: restarts with the new bits; 0 stops all
    virtual void DisableLock() = 0;            // nested; while disabled no lock is reported
    virtual void EnableLock() = 0;
};

// Keeps the auto-lock off while it lives: a long job of the user's own (an
// import, an export) must not lock the vault halfway.
class TAutoLockOff {
public:
    explicit TAutoLockOff(IQlAutoLock& autoLock) : m_autoLock(autoLock) { m_autoLock.DisableLock(); }
    ~TAutoLockOff() { m_autoLock.EnableLock(); }
    TAutoLockOff(const TAutoLockOff&) = delete;
    TAutoLockOff& operator=(const TAutoLockOff&) = delete;

private:
    IQlAutoLock& m_autoLock;
};
using IQlAutoLockPtr = std::shared_ptr<IQlAutoLock>;

// The auto-lock of the user-interface thread. Idle time is the time since the
// last key or mouse event this program received (any window, modal dialogs
// too), measured on a clock that runs on while the machine sleeps.
class TQlAutoLock : public IQlAutoLock {
public:
    // Null arguments take the real ones: the boot clock, the session bus's
    // screen saver and logind.
    explicit TQlAutoLock(std::shared_ptr<platform::MonotonicClock> clock = nullptr,
                         std::unique_ptr<platform::ScreenSaverWatch> screenSaver = nullptr,
                         std::unique_ptr<platform::SessionLockWatch> sessionLock = nullptr);
    ~TQlAutoLock() override;
    TQlAutoLock(const TQlAutoLock&) = delete;
    TQlAutoLock& operator=(const TQlAutoLock&) = delete;

    int GetTimeoutSeconds() const override;
    void SetTimeoutSeconds(int seconds) override;
    int GetTimeoutMinutes() const override;
    void SetTimeoutMinutes(int minutes) override;
    TOnLock GetOnLock() const override { return m_onLock; }
    void SetOnLock(TOnLock handler) override { m_onLock = std::move(handler); }
    int GetOptions() const override { return m_options; }
    void SetOptions(int options) override;
    void DisableLock() override { ++m_disableCount; }
    void EnableLock() override;

    std::int64_t IdleMilliseconds() const;
    // What the one-second timer does while it runs; tests call it with a clock of their own.
    void TimerTick();

    static constexpr std::int64_t kDefaultTimeoutMs = 20 * 60 * 1000;

private:
    class TInputFilter;

    void Start();
    void Stop();
    void SetTimeout(std::int64_t milliseconds);
    void InputSeen();
    void Lock();

    std::shared_ptr<platform::MonotonicClock> m_clock;
    std::unique_ptr<platform::ScreenSaverWatch> m_screenSaver;
    std::unique_ptr<platform::SessionLockWatch> m_sessionLock;
    std::unique_ptr<QTimer> m_timer;
    std::unique_ptr<TInputFilter> m_inputFilter;
    bool m_sessionWatched = false;
    std::int64_t m_lastInput = 0;
    std::int64_t m_timeoutMs = kDefaultTimeoutMs;
    int m_disableCount = 0;
    int m_options = 0;
    TOnLock m_onLock;
};

}  // namespace quillet
