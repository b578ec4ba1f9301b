#pragma once

#include <benchmark/benchmark.h>

#include <QApplication>

#include <functional>

#include "widgets/desktop_app.h"

namespace quillet::bench {

// The main() of a benchmark that shows windows: off screen unless the caller
// chose a display, set up as the desktop program sets itself up. beforeQuit
// ends what the benchmarks left while the application is still there.
inline int RunDesktopBenchmarks(int argc, char** argv, const std::function<void()>& beforeQuit = {}) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    InitDesktopApplication(app);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (beforeQuit)
        beforeQuit();
    benchmark::Shutdown();
    return 0;
}

}  // namespace quillet::bench
