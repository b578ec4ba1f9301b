#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::platform {

// Other programs' top-level windows on an X display and synthetic key strokes
// into them: the window list and activation through the window manager (EWMH),
// keys through XTest. Characters no key of the layout gives are typed on a
// spare keycode bound to them for the while.
class DesktopWindows {
public:
    using WindowId = std::uint64_t;  // an X window id; 0 is none
    struct Window {
        WindowId id = 0;
        std::string title;  // UTF-8
    };
    enum class Key { Tab, Enter };

    virtual ~DesktopWindows() = default;

    // The visible top-level windows with a non-empty title that lie below
    // `below` in stacking order, the nearest first. Empty when `below` is not
    // a managed top-level window.
    virtual std::vector<Window> VisibleWindowsBelow(WindowId below) = 0;
    virtual bool IsVisible(WindowId window) = 0;
    virtual WindowId ActiveWindow() = 0;
    // Whether window is the active window and holds the keyboard focus.
    virtual bool HasFocus(WindowId window) = 0;

    // Raises window (also from minimized) and asks the window manager to make
    // it the active window; true once it is, checked within a bounded wait.
    virtual bool ForceForegroundWindow(WindowId window) = 0;

    // Sends the keys for text (tab and line breaks as Tab and Enter). Before
    // each character it checks that window still has the focus; false when it
    // stopped because it had not. Control characters other than those are skipped.
    virtual bool TypeText(WindowId window, std::u32string_view text) = 0;
    virtual bool TypeKey(WindowId window, Key key) = 0;

    // Puts back the keycodes that typing bound to characters. Call it once the
    // target has read the keys: until then it still needs the binding.
    virtual void RestoreKeyboard() = 0;
};

// The display named (empty: $DISPLAY). Null, with the reason in why, when no X
// display can be opened or it lacks the XTest extension.
std::unique_ptr<DesktopWindows> OpenDesktopWindows(const std::string& display, std::string* why);

}  // namespace quillet::platform
