#include <sys/resource.h>

#include <csignal>

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "crash/crash_report.h"
#include "platform/errors.h"

// Fails as its argument asks, with the crash hooks installed as the programs
// install them:
//   throw         an exception nobody catches
//   silent        an EQlSilent nobody catches
//   abort         SIGABRT, as abort() raises it
//   segv          a write through a null pointer
//   fpe           an integer division by zero
//   event         an exception from an event handler; the program goes on
//   silent-event  an EQlSilent from an event handler
int main(int argc, char** argv) {
    // The test checks reports, not core files.
    rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    quillet::InstallCrashHooks();
    quillet::TCrashHookedApplication<QCoreApplication> app(argc, argv);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "throw")
        throw std::runtime_error("Nobody catches this.");
    if (mode == "silent")
        throw quillet::EQlSilent("The user knows.");
    // The script engine's library replaces abort() with a deliberate fault, so
    // the abort's signal is raised as abort() itself would raise it.
    if (mode == "abort")
        ::raise(SIGABRT);
    if (mode == "segv") {
        int* volatile nowhere = nullptr;
        *nowhere = 1;
    }
    if (mode == "fpe") {
        volatile int one = 1, zero = 0;
        std::printf("%d\n", one / zero);
    }
    if (mode == "event" || mode == "silent-event") {
        QTimer::singleShot(0, &app, [&] {
            if (mode == "event")
                throw quillet::EQuillet("An event handler failed.");
            throw quillet::EQlSilent("The user knows.");
        });
        QTimer::singleShot(50, &app, [] { QCoreApplication::exit(7); });
        return app.exec();
    }
    return 2;
}
