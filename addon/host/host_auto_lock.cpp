#include "addon/host/host_auto_lock.h"

#include <QString>
#include <algorithm>

#include "platform/errors.h"

namespace quillet::addon {

namespace {

IQlAutoLockPtr RequiredService(IQlAutoLockPtr service) {
    if (!service)
        throw EQuillet("The host was given no auto-lock.");
    return service;
}

}  // namespace

TQlHostAutoLock::TQlHostAutoLock(IQlAutoLockPtr service)
    : m_service(RequiredService(std::move(service))), m_self(std::make_shared<TQlHostAutoLock*>(this)) {
    std::weak_ptr<TQlHostAutoLock*> self = m_self;
    m_service->SetOnLock([self](IQlAutoLock&) {
        if (auto owner = self.lock())
            (*owner)->Lock();
    });
}

TQlHostAutoLock::~TQlHostAutoLock() {
    m_self.reset();
    m_service->SetOnLock(nullptr);
    m_service->SetOptions(0);
    for (; m_disableCount > 0; --m_disableCount)
        m_service->EnableLock();
}

void TQlHostAutoLock::SetOptions(int options) {
    m_options = options;
    // The service would count this process's input, which the person never
    // gives: the browser's idle state stands in for it.
    m_service->SetOptions(options & ~kAutoLockIdle);
}

void TQlHostAutoLock::DisableLock() {
    ++m_disableCount;
    m_service->DisableLock();
}

void TQlHostAutoLock::EnableLock() {
    if (m_disableCount <= 0)
        return;
    --m_disableCount;
    m_service->EnableLock();
}

bool TQlHostAutoLock::HasOperation(std::string_view name) {
    return name == "IdleState" || name == "IdleInterval";
}

QJsonValue TQlHostAutoLock::Invoke(std::string_view name, const QJsonArray& args) {
    if (name == "IdleInterval")
        return IdleIntervalSeconds();
    if (name == "IdleState") {
        if (args.isEmpty() || !args.at(0).isString())
            throw EQuillet("The idle state is missing.");
        IdleState(args.at(0).toString().toStdString());
        return QJsonValue::Null;
    }
    throw EQuillet("No such operation: " + std::string(name));
}

void TQlHostAutoLock::IdleState(std::string_view state) {
    if (state == "idle") {
        if (m_options & kAutoLockIdle)
            Lock();
    } else if (state == "locked") {
        if (m_options & kAutoLockSession)
            Lock();
    } else if (state != "active") {
        // Never echo the text: it came from outside.
        throw EQuillet("The idle state is not known.");
    }
    // "active": the browser keeps the idle time and says "idle" again only
    // after a full interval without input; nothing is counted here.
}

int TQlHostAutoLock::IdleIntervalSeconds() const {
    return std::max(kMinimumIntervalSeconds, GetTimeoutSeconds());
}

void TQlHostAutoLock::Lock() {
    if (m_disableCount >= 1 || !m_onLock)
        return;
    const TOnLock handler = m_onLock;  // the handler may replace itself
    handler(*this);
}

}  // namespace quillet::addon
