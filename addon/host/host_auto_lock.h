#pragma once

#include <QJsonArray>
#include <QJsonValue>
#include <memory>
#include <string_view>

#include "vault/app/auto_lock.h"

namespace quillet::addon {

// The auto-lock as the browser host uses it. The host is a process of its
// own: the person types into the browser, never here, so this process's idle
// time says nothing about them. The browser watches the system's input
// instead and reports its idle state; "idle" counts as the idle time-out
// (option kAutoLockIdle) and "locked" as the session being locked
// (kAutoLockSession). The screen saver and the session watch keep working in
// the process's service as they are; its own idle timer stays off.
//
// Every lock, the browser's and the service's, goes through one handler and
// one disable count.
class TQlHostAutoLock : public IQlAutoLock {
public:
    // The service is required: raises EQuillet without one.
    explicit TQlHostAutoLock(IQlAutoLockPtr service);
    ~TQlHostAutoLock() override;
    TQlHostAutoLock(const TQlHostAutoLock&) = delete;
    TQlHostAutoLock& operator=(const TQlHostAutoLock&) = delete;

    int GetTimeoutSeconds() const override { return m_service->GetTimeoutSeconds(); }
    void SetTimeoutSeconds(int seconds) override { m_service->SetTimeoutSeconds(seconds); }
    int GetTimeoutMinutes() const override { return m_service->GetTimeoutMinutes(); }
    void SetTimeoutMinutes(int minutes) override { m_service->SetTimeoutMinutes(minutes); }
    TOnLock GetOnLock() const override { return m_onLock; }
    void SetOnLock(TOnLock handler) override { m_onLock = std::move(handler); }
    // All the bits as the owner set them; the service gets them without kAutoLockIdle.
    int GetOptions() const override { return m_options; }
    void SetOptions(int options) override;
    void DisableLock() override;
    void EnableLock() override;

    // The operations the extension calls: "IdleState" (state) and "IdleInterval".
    static bool HasOperation(std::string_view name);
    // Raises EQuillet for an unknown state or arguments that are not the operation's.
    QJsonValue Invoke(std::string_view name, const QJsonArray& args);

    // "active", "idle" or "locked", as the browser's idle API names them.
    void IdleState(std::string_view state);
    // The idle time the browser should report after: the time-out, but never
    // below the browsers' minimum of 15 seconds.
    int IdleIntervalSeconds() const;

    static constexpr int kMinimumIntervalSeconds = 15;

private:
    void Lock();

    IQlAutoLockPtr m_service;
    // The service's handler reaches this object only while it lives.
    std::shared_ptr<TQlHostAutoLock*> m_self;
    TOnLock m_onLock;
    int m_options = 0;
    int m_disableCount = 0;
};

}  // namespace quillet::addon
