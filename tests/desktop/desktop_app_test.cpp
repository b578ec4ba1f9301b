#include <gtest/gtest.h>

#include <QApplication>
#include <QStyle>

#include "desktop/app_context.h"
#include "tests/support/test_env.h"

TEST(DesktopApp, TheProgramsNamesAndLookAreSet) {
    EXPECT_EQ(QApplication::applicationName(), "TamberQuillet");
    EXPECT_EQ(QApplication::organizationName(), "Tamberworks");
    EXPECT_EQ(QApplication::style()->name().toLower(), "fusion");
}

// The set-up makes one auto-lock and one clipboard and hands the same to every
// main window it serves; two programs' set-ups share neither.
TEST(DesktopContext, TheMainWindowsShareTheSetUpsOwnAutoLockAndClipboard) {
    using namespace quillet;
    const test::ScopedUserEnvironment env;
    TDesktopContext context;
    const TFrmQlMain::TServices first = context.MainWindow();
    const TFrmQlMain::TServices second = context.MainWindow();
    ASSERT_NE(first.AutoLock, nullptr);
    EXPECT_EQ(first.AutoLock, second.AutoLock);
    EXPECT_EQ(first.AutoLock, context.AutoLock);
    EXPECT_EQ(first.AutoLock->GetTimeoutMinutes(), 20);
    EXPECT_EQ(first.Clipboard, &context.Clipboard);
    EXPECT_EQ(second.Clipboard, &context.Clipboard);

    TDesktopContext other;
    EXPECT_NE(other.MainWindow().AutoLock, first.AutoLock);
    EXPECT_NE(&other.Clipboard, &context.Clipboard);
}
