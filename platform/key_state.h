#pragma once

#include <memory>

namespace quillet::platform {

// The state of the modifier keys that decide what a typed key gives: Shift held,
// Caps Lock on. The on-screen keyboard labels and types its keys by it.
class KeyState {
public:
    virtual ~KeyState() = default;
    virtual bool ShiftDown() = 0;
    virtual bool CapsLockOn() = 0;
};

// The X keyboard's state through XKB on $DISPLAY; without an X display both are
// reported as off.
std::unique_ptr<KeyState> CreateKeyState();

}  // namespace quillet::platform
