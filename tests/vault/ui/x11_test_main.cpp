#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <memory>

#include "tests/support/xvfb.h"

// Tests of what other X programs see: the whole program runs on a private Xvfb.
// Where Xvfb is not installed it runs offscreen and the tests skip (they check
// the platform's name).
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::unique_ptr<quillet::test::XvfbServer> xvfb;
    if (!::testing::GTEST_FLAG(list_tests))
        xvfb = std::make_unique<quillet::test::XvfbServer>();
    if (xvfb && xvfb->Started()) {
        ::setenv("DISPLAY", xvfb->Display().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    } else {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    int result;
    {
        QApplication app(argc, argv);
        result = RUN_ALL_TESTS();
    }
    return result;
}
