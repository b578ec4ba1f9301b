#include <QApplication>
#include <QIcon>
#include <memory>

#include "crash/crash_report.h"
#include "desktop/addon_installer.h"
#include "desktop/app_context.h"
#include "desktop/forms/exception_dlg.h"
#include "desktop/forms/main_form.h"
#include "desktop/startup.h"
#include "desktop/update_service.h"
#include "platform/named_mutex.h"
#include "vault/ui/ql_dialogs.h"
#include "widgets/desktop_app.h"
#include "widgets/desktop_pictures.h"

int main(int argc, char** argv) {
    using namespace quillet;
    // Failures before the crash dialog has its services wait for the next start.
    InstallCrashHooks();
    TQlApplication app(argc, argv);
    // Made after the application, so that it goes before the application does.
    TDesktopContext context;
    const TCrashHookSettings crashSettings(context.Settings);
    const TCrashReportDialogScope crashDialog(context.CrashReports());
    InitDesktopApplication(app);
    QApplication::setWindowIcon(QIcon(AppIconPicture()));
    const TBrowserDiagnosticsScope browserDiagnostics(
        [&addons = context.Addons](std::vector<std::string>& lines) { addons.AddBrowserDiagnostics(lines); });

    // Held until the message loop ends: a second start finds it and ends.
    std::unique_ptr<platform::NamedMutex> instance;
    switch (DecideStartup(context.Settings, context.Dialogs, context.Beep, context.Startup(), instance)) {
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
        TFrmQlMain form(context.MainWindow());
        form.show();
        exitCode = app.exec();
    }
    instance.reset();
    return exitCode;
}
