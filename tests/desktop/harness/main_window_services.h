#pragma once

#include <QString>
#include <memory>

#include "desktop/forms/main_form.h"
#include "desktop/tray.h"
#include "tests/support/fake_auto_lock.h"
#include "tests/support/quiet_keychain.h"
#include "vault/app/settings.h"
#include "vault/ui/clipboard.h"

namespace quillet::test {

// What a test gives the main window: the fixture's settings, a vault that plays
// no sound, a tray and an auto-lock of its own, and a command line without the
// update check.
inline TFrmQlMain::TServices MainWindowServices(
    TQlSettings& settings, std::unique_ptr<IQlTray> tray = std::make_unique<TFakeTray>(),
    IQlAutoLockPtr autoLock = std::make_shared<FakeAutoLock>(),
    QString commandLine = QStringLiteral("TamberQuillet -no-update")) {
    TFrmQlMain::TServices services;
    services.Settings = &settings;
    services.Clipboard = &GetClipboardManager();
    services.Keychain = QuietKeychain();
    services.Tray = std::move(tray);
    services.AutoLock = std::move(autoLock);
    services.CommandLine = std::move(commandLine);
    return services;
}

}  // namespace quillet::test
