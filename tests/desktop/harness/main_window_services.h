#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "desktop/addon_installer.h"
#include "desktop/forms/form_services.h"
#include "desktop/forms/main_form.h"
#include "desktop/tray.h"
#include "desktop/update_check_service.h"
#include "tests/support/fake_auto_lock.h"
#include "tests/support/quiet_keychain.h"
#include "vault/app/settings.h"
#include "vault/files/directory_watch.h"

namespace quillet::test {

// An update check that cannot check: every check fails with Text().
class TUnavailableUpdateCheck : public IQlUpdateCheck {
public:
    static QString Text() { return QStringLiteral("The update check is not available yet."); }
    TUpdateCheckResult CheckForUpdate(QWidget*, const QString&, std::function<void(qint64, qint64)>,
                                      std::function<void()>) override {
        TUpdateCheckResult result;
        result.error = Text();
        return result;
    }
};

// What a test gives the main window: the form services (settings, clipboard,
// dialogs, sound, address opener), the add-ons and the update check the caller
// keeps past the window, a vault that plays no sound, a tray and an auto-lock of
// its own, the folder watch given, and a command line without the update
// check. DesktopTest::MainWindowServices() hands the fixture's own add-ons and
// an update check that cannot check.
inline TFrmQlMain::TServices MainWindowServices(
    TQlFormServices forms, IQlAddonInstaller& addons, IQlUpdateCheck& updateCheck, TDirectoryWatch& watch,
    std::unique_ptr<IQlTray> tray = std::make_unique<TFakeTray>(),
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
    services.UpdateCheck = &updateCheck;
    services.Addons = &addons;
    services.Watch = &watch;
    return services;
}

}  // namespace quillet::test
