#pragma once
// What TamberQuillet makes once, in main(), and hands to its top objects. Each
// object is given what it uses through its constructor; nothing here is global.

#include <memory>

#include "desktop/addon_installer.h"
#include "desktop/forms/exception_dlg.h"
#include "desktop/forms/main_form.h"
#include "desktop/hyperlink.h"
#include "desktop/startup.h"
#include "desktop/update_service.h"
#include "vault/app/auto_lock.h"
#include "vault/app/settings.h"
#include "vault/files/directory_watch.h"
#include "vault/keychain/keychain_services.h"
#include "vault/net/proxy.h"
#include "vault/scan/vault_caches.h"
#include "vault/ui/clipboard.h"
#include "vault/ui/in_use_wait.h"
#include "vault/ui/ql_dialogs.h"
#include "widgets/message_beep.h"

namespace quillet {

struct TDesktopContext {
    TDesktopContext();
    TDesktopContext(const TDesktopContext&) = delete;
    TDesktopContext& operator=(const TDesktopContext&) = delete;

    // This run's settings and vault caches, first: everything below reads them.
    TQlSettings Settings;
    TQlVaultCaches Caches;
    // The stored proxy settings: the update check and the site icons go through them.
    std::shared_ptr<IQlProxySettings> ProxySettings;
    // How the vaults' writers wait for another program's saves: the windows stay live.
    TQlInUseWait InUseWait;
    // What every vault object of the program is given: the sound service for
    // the lock sound, the proxy settings, the in-use wait; no missing-file question.
    TKeychainServices Keychain;
    // The session's idle and screen-saver watch that locks the vault; made
    // with the main window's services.
    IQlAutoLockPtr AutoLock;
    // What copies the fields' values and clears them again, for the main
    // window and its forms.
    TQlClipboard Clipboard;
    // The message sound and what opens addresses and folders, for the window,
    // its forms and the update check.
    TQlDesktopBeep Beep;
    TQlDesktopUrlOpener UrlOpener;
    // Every message box and file dialog of the program.
    TQlQtDialogs Dialogs;
    // The update check of the main window and the preferences dialog.
    TQlServiceUpdateCheck UpdateCheck;
    // The browsers' add-ons, installed from the preferences and described in
    // crash reports.
    TQlBrowserAddons Addons;
    // The watch on the open vault's folder, for the main window and its vaults.
    TDirectoryWatch Watch;

    // What the crash reports are given: the settings, the dialogs, the sound
    // and the address opener above.
    TCrashReportServices CrashReports();
    // The steps before the main window, with the welcome dialog's vault services.
    TStartupEnvironment Startup();
    // The main window's services, its tray among them; the auto-type is made
    // by the window, since it looks below that window.
    TFrmQlMain::TServices MainWindow();
};

}  // namespace quillet
