#include <QApplication>
#include <QIcon>
#include <memory>

#include "crash/crash_report.h"
#include "desktop/addon_installer.h"
#include "desktop/forms/exception_dlg.h"
#include "desktop/forms/main_form.h"
#include "desktop/startup.h"
#include "desktop/update_service.h"
#include "platform/named_mutex.h"
#include "vault/settings.h"
#include "vault/vault_caches.h"
#include "widgets/desktop_app.h"
#include "widgets/desktop_pictures.h"

int main(int argc, char** argv) {
    using namespace quillet;
    InstallCrashReportDialog();
    TQlSettings settings;  // this run's settings and vault caches, for everything below
    TQlVaultCaches caches;
    TQlApplication app(argc, argv);
    InitDesktopApplication(app);
    QApplication::setWindowIcon(QIcon(AppIconPicture()));
    SetBrowserDiagnostics(
        [](std::vector<std::string>& lines) { TQlBrowserAddons().AddBrowserDiagnostics(lines); });
    TQlServiceUpdateCheck serviceCheck;
    TScopedUpdateCheck updateCheck(serviceCheck);

    // Held until the message loop ends: a second start finds it and ends.
    std::unique_ptr<platform::NamedMutex> instance;
    TStartupEnvironment environment;
    environment.InstanceClaimed = [] { ShowPendingCrashReports(); };
    switch (DecideStartup(environment, instance)) {
        case TStartupDecision::Run:
            break;
        case TStartupDecision::MissingComponents:
            return 1;
        case TStartupDecision::AnotherInstance:
        case TStartupDecision::Cancelled:
            return 0;
    }

    int exitCode = 0;
    {
        TFrmQlMain form;
        form.show();
        exitCode = app.exec();
    }
    instance.reset();
    return exitCode;
}
