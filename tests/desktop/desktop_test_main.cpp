#include <gtest/gtest.h>

#include <QApplication>

#include "tests/desktop/harness/second_process.h"
#include "widgets/desktop_app.h"

// Desktop tests share one application, set up as the program sets itself up;
// they run offscreen and silent unless told otherwise (test discovery runs this program
// without CTest's environment).
int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    quillet::InitDesktopApplication(app);
    if (int exitCode = 0; quillet::test::RunSecondProcessStepIfAsked(argc, argv, exitCode))
        return exitCode;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
