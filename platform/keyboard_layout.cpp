/*
 * Reads the active XKB group and its layout name over a connection to the default display that
 * lasts one call, then scans that group's keycodes for one that gives a backslash without
 * modifiers.
 */
#include "platform/keyboard_layout.h"

#include <memory>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace quillet::platform {
namespace {

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};

// The layouts of the groups from the root window's _XKB_RULES_NAMES: rules, model,
// layouts, variants and options as strings ending in NUL; the layouts are comma-separated.
std::vector<std::string> GroupLayouts(Display* display) {
    std::vector<std::string> layouts;
    // True asks only for an existing atom, so a server where no one has set the property gives
    // None.
    const Atom names = XInternAtom(display, "_XKB_RULES_NAMES", True);
    if (names == None)
        return layouts;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Reads up to 1024 32-bit units of the root window's property as a string.
    if (XGetWindowProperty(display, DefaultRootWindow(display), names, 0, 1024, False, XA_STRING, &type,
                           &format, &count, &after, &data) != Success ||
        !data)
        return layouts;
    std::vector<std::string> fields;
    std::string field;
    for (unsigned long i = 0; i < count; ++i) {
        if (data[i] == 0) {
            fields.push_back(field);
            field.clear();
        } else {
            field += static_cast<char>(data[i]);
        }
    }
    // The text after the last NUL still forms a field. Example: rules, model and "us,de" give
    // fields[2] = "us,de", which splits into "us" and "de".
    fields.push_back(field);
    XFree(data);
    if (fields.size() < 3)
        return layouts;
    std::string current;
    // The added comma flushes the last layout, so a single "us" still yields one entry.
    for (char c : fields[2] + ",") {
        if (c == ',') {
            layouts.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    return layouts;
}

}  // namespace

KeyboardLayout CurrentKeyboardLayout() {
    KeyboardLayout result;
    int major = XkbMajorVersion, minor = XkbMinorVersion, reason = 0;
    std::unique_ptr<Display, DisplayCloser> display(
        XkbOpenDisplay(nullptr, nullptr, nullptr, &major, &minor, &reason));
    if (!display)
        return result;
    XkbStateRec state{};
    if (XkbGetState(display.get(), XkbUseCoreKbd, &state) != Success)
        return result;
    // known is set once the state is read, even if the layout list turns out empty.
    result.known = true;
    const std::vector<std::string> layouts = GroupLayouts(display.get());
    if (state.group < layouts.size())
        result.layout = layouts[state.group];

    int minKey = 0, maxKey = 0;
    XDisplayKeycodes(display.get(), &minKey, &maxKey);
    for (int key = minKey; key <= maxKey && !result.backslashKey; ++key)
        result.backslashKey =
            XkbKeycodeToKeysym(display.get(), static_cast<KeyCode>(key), state.group, 0) == XK_backslash;
    return result;
}

}  // namespace quillet::platform
