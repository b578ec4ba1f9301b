/*
 * Tests that the current keyboard layout is reported as unknown without a display, and that with
 * Xvfb it reads the active layout name and whether a backslash key exists. setxkbmap, run against
 * the test server, switches the layout between reads, and the test is skipped when either tool is
 * missing.
 */
#include "platform/keyboard_layout.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/xvfb.h"

namespace quillet::platform {
namespace {

using test::ScopedDisplay;

TEST(KeyboardLayout, UnknownWithoutADisplay) {
    ScopedDisplay none(nullptr);
    EXPECT_FALSE(CurrentKeyboardLayout().known);
}

TEST(KeyboardLayout, ReadsTheActiveLayoutAndItsBackslashKey) {
    test::XvfbServer x;
    if (!x.Started())
        GTEST_SKIP() << "Xvfb is not installed";
    if (std::system("command -v setxkbmap >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "setxkbmap is not installed";
    ScopedDisplay display(x.Display().c_str());

    ASSERT_EQ(x.Run("setxkbmap us"), 0);
    KeyboardLayout us = CurrentKeyboardLayout();
    EXPECT_TRUE(us.known);
    EXPECT_EQ(us.layout, "us");
    EXPECT_TRUE(us.backslashKey);

    ASSERT_EQ(x.Run("setxkbmap de"), 0);
    KeyboardLayout de = CurrentKeyboardLayout();
    EXPECT_EQ(de.layout, "de");
    // The backslash flag is false here because, on this layout, backslash only comes with AltGr.
    EXPECT_FALSE(de.backslashKey);  // only with AltGr

    // With two layouts listed, the first one is the active group, so the reported name is its name
    // and not the whole list.
    ASSERT_EQ(x.Run("setxkbmap -layout us,de"), 0);
    EXPECT_EQ(CurrentKeyboardLayout().layout, "us");
}

}  // namespace
}  // namespace quillet::platform
