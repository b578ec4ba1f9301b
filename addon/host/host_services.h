#pragma once

#include <QApplication>
#include <memory>

#include "addon/addon_services.h"
#include "addon/host/chrome_methods.h"
#include "addon/host/extension_link.h"
#include "addon/host/host_auto_lock.h"
#include "addon/host/host_server.h"
#include "addon/host/native_messaging.h"
#include "addon/host/tamber_ql.h"
#include "addon/page/firefox_callbacks.h"
#include "addon/ql_dom.h"
#include "addon/ui/addon_windows.h"
#include "addon/ui/open_windows.h"
#include "crash/crash_report.h"
#include "vault/app/auto_lock.h"
#include "vault/app/settings.h"
#include "vault/keychain/keychain_services.h"
#include "vault/scan/vault_caches.h"
#include "vault/ui/clipboard.h"
#include "vault/ui/in_use_wait.h"
#include "vault/ui/ql_dialogs.h"
#include "widgets/message_beep.h"

namespace quillet::addon {

// What the host program gives the objects of a browser connection.
struct TQlHostServices {
    IQlAutoLockPtr AutoLock{};     // required
    TKeychainServices Keychain{};  // for the vault the controller opens
    TQlAddonServices Addon;        // the settings, dialogs and clipboard of the windows and methods
    TQlHoldLimits Hold{};
};

// The add-on's windows of a browser connection, with the save dialog of a
// login the extension captured.
class TQlHostWindows : public TQlAddonWindows {
public:
    using TQlAddonWindows::TQlAddonWindows;
    void ShowSaveDialog(TQlDOM& controller, const QJsonObject& form, const std::u16string& domain) override;
};

// The objects that serve one browser connection, made in the order each
// needs the one before and torn down in reverse: the link to the extension,
// the auto-lock the browser reports idle to, the channel to the tab's agent,
// the page calls over it, the connection's open windows, the dialogs counted
// among them and the add-on's windows that join them, the controller with the
// vault, the page operations, the script methods, and last the server, which
// reads the requests and hands each to one of them. A caller that is not our own
// extension gets a server that refuses it, and nothing else is made.
class TQlHostConnection {
public:
    TQlHostConnection(const TQlCaller& caller, TQlHostServer::TWriter write, TQlExtensionLink::TPump pump,
                      TQlHostServices services);
    ~TQlHostConnection();
    TQlHostConnection(const TQlHostConnection&) = delete;
    TQlHostConnection& operator=(const TQlHostConnection&) = delete;

    TQlHostServer& Server() { return *m_server; }
    // The add-on's windows open for this connection.
    const TQlOpenWindows& Windows() const { return m_openWindows; }

private:
    // Members in the order they are made; they go in reverse.
    std::unique_ptr<TQlExtensionLink> m_link;
    std::shared_ptr<TQlHostAutoLock> m_autoLock;  // the controller holds it too
    std::unique_ptr<TQlExtensionChannel> m_channel;
    std::unique_ptr<TQlFirefoxCallbacks> m_page;
    TQlOpenWindows m_openWindows;
    std::unique_ptr<TQlWaitedDialogs> m_dialogs;
    std::unique_ptr<TQlHostWindows> m_windows;
    std::unique_ptr<TQlDOM> m_controller;
    std::unique_ptr<TTamberQl> m_component;
    std::unique_ptr<chrome::TFrmMain> m_methods;
    std::unique_ptr<TQlHostServer> m_server;
};

// The program TamberQlHost's services, made here and nowhere else, in order:
// the settings and vault caches, the crash hooks that read them, the
// application, the beep and the dialogs, the auto-lock service, the
// clipboard, what the vault is given, and at last the browser's connection.
// They go in reverse order.
class TQlHostProgram {
public:
    TQlHostProgram(int& argc, char** argv);
    ~TQlHostProgram();
    TQlHostProgram(const TQlHostProgram&) = delete;
    TQlHostProgram& operator=(const TQlHostProgram&) = delete;

    QApplication& App() { return m_app; }
    // Serves the browser that started the program; once only.
    TQlHostServer& Connect(const TQlCaller& caller, TQlHostServer::TWriter write,
                           TQlExtensionLink::TPump pump);

private:
    TQlSettings m_settings;  // this run's settings and vault caches, for everything below
    TQlVaultCaches m_caches;
    TCrashHookSettings m_crashSettings;
    TCrashHookedApplication<QApplication> m_app;
    TQlDesktopBeep m_beep;
    TQlQtDialogs m_dialogs;
    IQlAutoLockPtr m_autoLock;
    TQlClipboard m_clipboard;  // after the application, which it needs
    TQlInUseWait m_inUseWait;  // reads the browser's messages while a save waits for another program's
    TKeychainServices m_keychain;
    std::unique_ptr<TQlHostConnection> m_connection;
};

}  // namespace quillet::addon
