/*
 * Implements KeyState with one XKB connection to the default display, opened at construction and
 * closed with the object; each query asks the server for the core keyboard's state afresh.
 */
#include "platform/key_state.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace quillet::platform {
namespace {

class XkbKeyState : public KeyState {
public:
    XkbKeyState() {
        int major = XkbMajorVersion, minor = XkbMinorVersion, reason = 0;
        // A failed open leaves m_display null; Read then fails, so both keys read as off.
        m_display = XkbOpenDisplay(nullptr, nullptr, nullptr, &major, &minor, &reason);
    }
    ~XkbKeyState() override {
        if (m_display)
            XCloseDisplay(m_display);
    }
    XkbKeyState(const XkbKeyState&) = delete;
    XkbKeyState& operator=(const XkbKeyState&) = delete;

    bool ShiftDown() override {
        XkbStateRec state{};
        // The effective modifiers hold what is pressed now, latched or not.
        return Read(state) && (state.mods & ShiftMask) != 0;
    }
    bool CapsLockOn() override {
        XkbStateRec state{};
        // Caps Lock counts only when locked, not while merely held.
        return Read(state) && (state.locked_mods & LockMask) != 0;
    }

private:
    bool Read(XkbStateRec& state) {
        return m_display && XkbGetState(m_display, XkbUseCoreKbd, &state) == Success;
    }

    Display* m_display = nullptr;
};

}  // namespace

std::unique_ptr<KeyState> CreateKeyState() {
    return std::make_unique<XkbKeyState>();
}

}  // namespace quillet::platform
