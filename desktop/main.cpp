#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QPushButton>
#include <exception>

#include "desktop/addon_installer.h"
#include "desktop/crash_report.h"
#include "desktop/desktop_app.h"
#include "desktop/desktop_pictures.h"
#include "desktop/forms/error_dlg.h"
#include "desktop/forms/exception_dlg.h"
#include "desktop/forms/main_form.h"
#include "desktop/forms/new_keychain.h"
#include "desktop/update_service.h"
#include "vault/keychain.h"
#include "vault/settings.h"

namespace {

using namespace quillet;

// Without a usable vault at the Location setting: create one or pick one.
// False when the user gives up.
bool ChooseKeychain() {
    const QString vault = QStringLiteral("Quillet Data");
    for (;;) {
        QMessageBox box(QMessageBox::Question, QStringLiteral("Quillet"),
                        QStringLiteral("No %1 Folder is open.\n\nWhat would you like to do now?").arg(vault),
                        QMessageBox::NoButton);
        box.setTextFormat(Qt::PlainText);
        QPushButton* create =
            box.addButton(QStringLiteral("Create new %1...").arg(vault), QMessageBox::AcceptRole);
        QPushButton* open =
            box.addButton(QStringLiteral("Open existing %1...").arg(vault), QMessageBox::AcceptRole);
        QPushButton* exit = box.addButton(QStringLiteral("Exit"), QMessageBox::RejectRole);
        box.setDefaultButton(create);
        box.setEscapeButton(exit);
        box.exec();
        try {
            if (box.clickedButton() == create) {
                TKeychain keychain;
                if (NewKeychainDialog(nullptr, keychain))
                    return true;
            } else if (box.clickedButton() == open) {
                const std::string path = AskForKeychainFolder(nullptr, GetSettingString(kSettingLocation));
                if (!path.empty()) {
                    SetSettingString(kSettingLocation, path);
                    return true;
                }
            } else {
                return false;
            }
        } catch (const std::exception& e) {
            ShowError(QString::fromStdString(e.what()));
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    InstallCrashReportDialog();
    TQlApplication app(argc, argv);
    InitDesktopApplication(app);
    QApplication::setWindowIcon(QIcon(AppIconPicture()));
    SetBrowserDiagnostics(
        [](std::vector<std::string>& lines) { TQlBrowserAddons().AddBrowserDiagnostics(lines); });
    ShowPendingCrashReports();
    TQlServiceUpdateCheck serviceCheck;
    TScopedUpdateCheck updateCheck(serviceCheck);

    if (ValidateKeychainFolder(GetSettingString(kSettingLocation), false) != 0 && !ChooseKeychain())
        return 0;

    TFrmQlMain form;
    form.show();
    return app.exec();
}
