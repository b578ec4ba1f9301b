#include <gtest/gtest.h>

#include <QApplication>
#include <QStyle>

TEST(DesktopApp, TheProgramsNamesAndLookAreSet) {
    EXPECT_EQ(QApplication::applicationName(), "TamberQuillet");
    EXPECT_EQ(QApplication::organizationName(), "Tamberworks");
    EXPECT_EQ(QApplication::style()->name().toLower(), "fusion");
}
