#include <gtest/gtest.h>

#include <QApplication>

#include "widgets/desktop_app.h"

// Dialogs on a laptop's screen: one offscreen monitor of 1280x800 from a
// fixture, not CTest's plain offscreen setting; or, to look at them, an X
// server of that size (QT_QPA_PLATFORM=xcb).
int main(int argc, char** argv) {
    if (qgetenv("QT_QPA_PLATFORM") != "xcb")
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" QUILLET_FIXTURES_DIR "/screen_1280x800.json");
    QApplication app(argc, argv);
    quillet::InitDesktopApplication(app);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
