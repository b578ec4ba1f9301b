/*
 * Tests the key state reader on both sides of X. Without a display, Shift and Caps Lock both read
 * as off. On a private Xvfb server, a second client changes the locked modifiers, and the reader
 * must see each change. ScopedDisplay sets the display the reader connects to. When Xvfb cannot
 * start, the test is skipped rather than failed.
 */
#include "platform/key_state.h"

#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <string>

#include "tests/support/xvfb.h"

namespace quillet::platform {
namespace {

using test::ScopedDisplay;

TEST(KeyState, AllOffWithoutADisplay) {
    ScopedDisplay none(nullptr);
    auto state = CreateKeyState();
    EXPECT_FALSE(state->ShiftDown());
    EXPECT_FALSE(state->CapsLockOn());
}

TEST(KeyState, FollowsTheXKeyboard) {
    test::XvfbServer x;
    if (!x.Started())
        GTEST_SKIP() << "Xvfb is not installed";
    // The reader is created after this point, so it connects to the Xvfb display, while the test
    // keeps a second connection of its own to change the keyboard.
    ScopedDisplay display(x.Display().c_str());
    Display* other = XOpenDisplay(x.Display().c_str());
    ASSERT_NE(other, nullptr);
    auto state = CreateKeyState();
    EXPECT_FALSE(state->ShiftDown());
    EXPECT_FALSE(state->CapsLockOn());

    // Another client changes the keyboard's state, as the user's keys would.
    XkbLockModifiers(other, XkbUseCoreKbd, LockMask, LockMask);
    // XSync makes the server apply the lock before the reader is asked, so the check that follows
    // does not race the request.
    XSync(other, False);
    EXPECT_TRUE(state->CapsLockOn());
    EXPECT_FALSE(state->ShiftDown());

    // The mask of affected modifiers covers Lock and Shift but the values set only Shift, so one
    // call unlocks Caps Lock and locks Shift.
    XkbLockModifiers(other, XkbUseCoreKbd, LockMask | ShiftMask, ShiftMask);
    XSync(other, False);
    EXPECT_FALSE(state->CapsLockOn());
    EXPECT_TRUE(state->ShiftDown());
    XCloseDisplay(other);
}

}  // namespace
}  // namespace quillet::platform
