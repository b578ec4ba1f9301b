#include "platform/key_state.h"

#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <string>

#include "tests/support/xvfb.h"

namespace quillet::platform {
namespace {

class ScopedDisplay {
public:
    explicit ScopedDisplay(const char* value) {
        if (const char* old = std::getenv("DISPLAY"))
            m_old = old;
        if (value)
            ::setenv("DISPLAY", value, 1);
        else
            ::unsetenv("DISPLAY");
    }
    ~ScopedDisplay() {
        if (m_old.empty())
            ::unsetenv("DISPLAY");
        else
            ::setenv("DISPLAY", m_old.c_str(), 1);
    }

private:
    std::string m_old;
};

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
    ScopedDisplay display(x.Display().c_str());
    Display* other = XOpenDisplay(x.Display().c_str());
    ASSERT_NE(other, nullptr);
    auto state = CreateKeyState();
    EXPECT_FALSE(state->ShiftDown());
    EXPECT_FALSE(state->CapsLockOn());

    // Another client changes the keyboard's state, as the user's keys would.
    XkbLockModifiers(other, XkbUseCoreKbd, LockMask, LockMask);
    XSync(other, False);
    EXPECT_TRUE(state->CapsLockOn());
    EXPECT_FALSE(state->ShiftDown());

    XkbLockModifiers(other, XkbUseCoreKbd, LockMask | ShiftMask, ShiftMask);
    XSync(other, False);
    EXPECT_FALSE(state->CapsLockOn());
    EXPECT_TRUE(state->ShiftDown());
    XCloseDisplay(other);
}

}  // namespace
}  // namespace quillet::platform
