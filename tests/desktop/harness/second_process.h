#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <QString>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>

namespace quillet::test {

// What a test checks in a fresh process (that state survives a restart): a
// step registered by name, run by a second run of the same test program with
// the test's environment (its private HOME and config folder).
//
//     QUILLET_SECOND_PROCESS_STEP(ReadsTheAnswer) {
//         std::printf("%d", ...);  // the test reads what the step prints
//         return 0;
//     }
//     const TStepResult r = RunInSecondProcess("ReadsTheAnswer");
using TSecondProcessStep = std::function<int()>;

inline std::map<std::string, TSecondProcessStep>& SecondProcessSteps() {
    static std::map<std::string, TSecondProcessStep> steps;
    return steps;
}

struct TSecondProcessStepRegistrar {
    TSecondProcessStepRegistrar(const char* name, TSecondProcessStep step) {
        SecondProcessSteps()[name] = std::move(step);
    }
};

#define QUILLET_SECOND_PROCESS_STEP(name)                                                   \
    static int name##SecondProcess();                                                       \
    static const ::quillet::test::TSecondProcessStepRegistrar name##SecondProcessRegistrar( \
        #name, name##SecondProcess);                                                        \
    static int name##SecondProcess()

inline constexpr char kSecondProcessOption[] = "--quillet-step=";

// A value the test hands its second process through the environment; empty when unset.
inline std::string EnvValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

struct TStepResult {
    int exitCode = -1;  // -1: did not run or crashed
    std::string output;
};

inline TStepResult RunInSecondProcess(const std::string& step) {
    QProcess process;
    process.setProcessEnvironment(QProcessEnvironment::systemEnvironment());  // the test's, as it is now
    process.start(QCoreApplication::applicationFilePath(),
                  {QString(kSecondProcessOption) + QString::fromStdString(step)});
    TStepResult result;
    if (!process.waitForFinished(180000) || process.exitStatus() != QProcess::NormalExit)
        return result;
    result.exitCode = process.exitCode();
    result.output = process.readAllStandardOutput().toStdString();
    return result;
}

// For the test program's main: runs the step named on the command line, if
// any, in place of the tests.
inline bool RunSecondProcessStepIfAsked(int argc, char** argv, int& exitCode) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind(kSecondProcessOption, 0) != 0)
            continue;
        const auto found = SecondProcessSteps().find(arg.substr(sizeof(kSecondProcessOption) - 1));
        exitCode = found == SecondProcessSteps().end() ? 125 : found->second();
        return true;
    }
    return false;
}

}  // namespace quillet::test
