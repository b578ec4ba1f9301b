/*
 * Builds the program's shared services once and hands views of them to crash reports, startup and
 * the main window.
 */
#include "desktop/app_context.h"

#include "desktop/forms/exception_dlg.h"
#include "desktop/hyperlink.h"
#include "desktop/tray.h"
#include "vault/app/settings.h"
#include "vault/files/directory_watch.h"
#include "vault/keychain/keychain.h"
#include "vault/ui/ql_dialogs.h"

namespace quillet {

// Members are built in their declaration order, so Settings exists before ProxySettings, and
// Dialogs and UrlOpener exist before UpdateCheck and Addons.
TDesktopContext::TDesktopContext()
    : ProxySettings(CreateProxySettings(Settings)),
      UpdateCheck({BuiltInUpdateServiceConfig(), ProxySettings, Settings, Dialogs, UrlOpener}),
      Addons(Settings, Dialogs) {
    Keychain.LockSound = PlaySoundResource;
    Keychain.ProxySettings = ProxySettings;
    Keychain.Settings = &Settings;
    Keychain.Caches = &Caches;
    Keychain.InUseWait = InUseWait.Wait();
    // This lambda holds this context, so every copy of Keychain, including those handed out by
    // Startup and MainWindow, must not outlive it.
    Keychain.EndInUseWait = [this] { InUseWait.End(); };
}

TCrashReportServices TDesktopContext::CrashReports() {
    return {Settings, Dialogs, Beep, UrlOpener};
}

TStartupEnvironment TDesktopContext::Startup() {
    TStartupEnvironment environment;
    // The services are gathered now and shown only once the instance is claimed.
    environment.InstanceClaimed = [services = CrashReports()] { ShowPendingCrashReports(services); };
    environment.Keychain = Keychain;
    return environment;
}

// The auto-lock is made on the first call and the same one is shared by later calls.
TFrmQlMain::TServices TDesktopContext::MainWindow() {
    // Made with the window: it watches the session only once there is a vault to lock.
    if (!AutoLock)
        AutoLock = std::make_shared<TQlAutoLock>();
    TFrmQlMain::TServices services;
    services.Settings = &Settings;
    services.Clipboard = &Clipboard;
    services.Dialogs = &Dialogs;
    services.Beep = &Beep;
    services.UrlOpener = &UrlOpener;
    // Each call makes a new tray.
    services.Tray = CreateSystemTray();
    services.AutoLock = AutoLock;
    services.Keychain = Keychain;
    services.UpdateCheck = &UpdateCheck;
    services.Addons = &Addons;
    services.Watch = &Watch;
    return services;
}

}  // namespace quillet
