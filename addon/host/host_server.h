#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <deque>
#include <functional>
#include <memory>

#include "addon/host/chrome_methods.h"
#include "addon/host/extension_link.h"
#include "addon/host/host_auto_lock.h"
#include "addon/host/native_messaging.h"
#include "addon/host/tamber_ql.h"

namespace quillet::addon {

// Serves one browser connection: reads requests {"id", "method", "args"} from
// the byte stream and answers each with {"id", "result"} or {"id", "error"}.
// Nothing is served unless the caller is our own extension. A request that
// arrives while another is still running (a dialog runs its own event loop),
// or while a call to the page waits for its answer, waits its turn.
// What the host program gives its server.
struct TQlHostServices {
    IQlAutoLockPtr AutoLock{};     // null: the process's
    TKeychainServices Keychain{};  // for the vault the controller opens
};

class TQlHostServer {
public:
    using TWriter = std::function<void(const QByteArray& frame)>;
    // pump reads what has arrived (calling Receive), waiting up to the time;
    // false when the connection has ended. The host's calls to the page wait
    // on it.
    TQlHostServer(const TQlCaller& caller, TWriter write, TQlExtensionLink::TPump pump,
                  TQlHostServices services = {});
    ~TQlHostServer();

    void Receive(const char* data, std::size_t size);
    // The stream broke (an impossible length) or the caller is not allowed:
    // the connection should end.
    bool Ended() const { return m_ended; }

    chrome::TFrmMain& Methods() { return *m_methods; }
    // The component of the browser's page operations; the script methods share its vault.
    TTamberQl& Component();
    TQlHostAutoLock& AutoLock() { return *m_autoLock; }

private:
    void Drain();
    void Handle(const QByteArray& message);
    void Send(const QJsonObject& reply);
    void AutoLockFired();

    TQlCaller m_caller;
    TWriter m_write;
    TQlNativeReader m_reader;
    std::deque<QByteArray> m_waiting;
    std::unique_ptr<TQlExtensionLink> m_link;
    std::shared_ptr<TQlHostAutoLock> m_autoLock;  // before the component, which holds it too
    std::unique_ptr<TTamberQl> m_component;
    std::unique_ptr<chrome::TFrmMain> m_methods;
    bool m_busy = false;
    bool m_ended = false;
    std::unique_ptr<QObject> m_later;  // owns the posted drain, which goes with the server
    bool m_drainPosted = false;
};

}  // namespace quillet::addon
