#pragma once

#include <string>

namespace quillet::platform {

// What the hot-key defaults need to know of the keyboard layout in force on the
// X display ($DISPLAY), read through XKB.
struct KeyboardLayout {
    bool known = false;         // false without an X display: nothing below was read
    std::string layout;         // the active group's XKB layout, e.g. "us" or "de"
    bool backslashKey = false;  // a key of the active group gives "\" without modifiers
};

KeyboardLayout CurrentKeyboardLayout();

}  // namespace quillet::platform
