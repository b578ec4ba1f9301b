#include <QCoreApplication>

#include "broker/main_form.h"
#include "crash/crash_report.h"
#include "platform/named_mutex.h"
#include "platform/registry.h"
#include "vault/app/settings.h"
#include "vault/files/broker.h"

// TamberQlBroker: performs file and registry operations for confined add-on
// processes of this user. No window is ever shown: its failures are written as
// reports that the desktop program offers at its next start.
int main(int argc, char* argv[]) {
    // The settings name the vault in the reports of its failures.
    quillet::TQlSettings settings;
    const quillet::TCrashHookSettings crashSettings(settings);
    quillet::TCrashHookedApplication<QCoreApplication> app(argc, argv);
    QCoreApplication::setApplicationName(quillet::TFrmQlBroker::kCaption);
    // The broker does the work itself, whatever its environment says.
    quillet::DisableBroker();

    // Tells clients that a broker runs; held until the program ends.
    quillet::platform::NamedMutex mutex("QuilletBroker");
    int rc = 0;
    {
        quillet::platform::Registry store;
        quillet::TFrmQlBroker form(store);
        rc = QCoreApplication::exec();
    }
    return rc;
}
