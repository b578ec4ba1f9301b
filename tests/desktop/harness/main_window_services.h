#pragma once

#include <QString>
#include <memory>

#include "desktop/addon_installer.h"
#include "desktop/forms/main_form.h"
#include "desktop/tray.h"
#include "tests/desktop/harness/installed_services.h"
#include "tests/support/fake_auto_lock.h"
#include "tests/support/quiet_keychain.h"
#include "vault/app/settings.h"
#include "vault/files/directory_watch.h"

namespace quillet::test {

// What a test gives the main window: the fixture's form services (settings,
// clipboard, dialogs, sound, address opener), a vault that plays no sound, a tray
// and an auto-lock of its own, an update check that cannot check (a test that
// checks sets its own), the browser add-ons of this system, the process's folder
// watch, and a command line without the update check.
inline TFrmQlMain::TServices MainWindowServices(
    TQlFormServices forms, std::unique_ptr<IQlTray> tray = std::make_unique<TFakeTray>(),
    IQlAutoLockPtr autoLock = std::make_shared<FakeAutoLock>(),
    QString commandLine = QStringLiteral("TamberQuillet -no-update")) {
    TFrmQlMain::TServices services;
    services.Settings = &forms.Settings;
    services.Clipboard = &forms.Clipboard;
    services.Dialogs = &forms.Dialogs;
    services.Beep = &forms.Beep;
    services.UrlOpener = &forms.UrlOpener;
    services.Keychain = QuietKeychain(forms.Settings);
    services.Tray = std::move(tray);
    services.AutoLock = std::move(autoLock);
    services.CommandLine = std::move(commandLine);
    static TUnavailableUpdateCheck unavailableCheck;
    services.UpdateCheck = &unavailableCheck;
    // The add-ons of this system, on the test's own settings and the dialogs in use.
    static TQlSettings servingSettings{TQlSettings::TFollowServing{}};
    static TInstalledDialogs installedDialogs;
    static TQlBrowserAddons addons(servingSettings, installedDialogs);
    services.Addons = &addons;
    services.Watch = &GetDirectoryWatch();
    return services;
}

}  // namespace quillet::test
