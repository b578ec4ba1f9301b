#include "platform/dialog_frame.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::platform {

namespace {

constexpr xcb_atom_t kNoAtom = XCB_ATOM_NONE;
constexpr xcb_window_t kNoWindow = XCB_WINDOW_NONE;

struct TFreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <class T>
using TReply = std::unique_ptr<T, TFreeReply>;

xcb_atom_t Atom(xcb_connection_t* c, std::string_view name) {
    TReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.data()), nullptr));
    return reply ? reply->atom : kNoAtom;
}

// A property's 32-bit values, or its bytes; empty when it is missing or the
// window is gone (the error comes back here, not to the program's handler).
TReply<xcb_get_property_reply_t> Property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name,
                                          xcb_atom_t type) {
    xcb_generic_error_t* error = nullptr;
    TReply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, name, type, 0, 1024), &error));
    std::free(error);
    if (reply && reply->type == kNoAtom)
        reply.reset();
    return reply;
}

std::vector<uint32_t> Values32(const xcb_get_property_reply_t* reply) {
    if (!reply || reply->format != 32)
        return {};
    const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply));
    return std::vector<uint32_t>(data, data + xcb_get_property_value_length(reply) / 4);
}

xcb_window_t WindowIn(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name) {
    const auto values = Values32(Property(c, window, name, XCB_ATOM_WINDOW).get());
    return values.empty() ? kNoWindow : values.front();
}

// The running window manager's name as it states it (EWMH); empty when none
// states one, or the window that would is a stale one left by a manager gone.
std::string WindowManagerName(xcb_connection_t* c) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    if (!setup)
        return {};
    const xcb_window_t root = xcb_setup_roots_iterator(setup).data->root;
    const xcb_atom_t check = Atom(c, "_NET_SUPPORTING_WM_CHECK");
    const xcb_window_t wm = WindowIn(c, root, check);
    if (wm == kNoWindow || WindowIn(c, wm, check) != wm)
        return {};
    const auto name = Property(c, wm, Atom(c, "_NET_WM_NAME"), Atom(c, "UTF8_STRING"));
    if (!name || name->format != 8)
        return {};
    return std::string(static_cast<const char*>(xcb_get_property_value(name.get())),
                       static_cast<size_t>(xcb_get_property_value_length(name.get())));
}

}  // namespace

bool LeaveOutMinMaxButtonsByType(xcb_connection_t* connection, std::uint32_t window) {
    if (!connection || xcb_connection_has_error(connection) || WindowManagerName(connection) != "Openbox")
        return false;
    // Openbox takes the first type it knows; a toolbar keeps the title, the
    // close button, moving and resizing, and loses minimise and maximise.
    // The dialog type stays behind it for anyone who reads further.
    const xcb_atom_t typeName = Atom(connection, "_NET_WM_WINDOW_TYPE");
    const xcb_atom_t toolbar = Atom(connection, "_NET_WM_WINDOW_TYPE_TOOLBAR");
    const xcb_atom_t dialog = Atom(connection, "_NET_WM_WINDOW_TYPE_DIALOG");
    if (typeName == kNoAtom || toolbar == kNoAtom || dialog == kNoAtom)
        return false;
    std::vector<uint32_t> types = Values32(Property(connection, window, typeName, XCB_ATOM_ATOM).get());
    if (!types.empty() && types.front() == toolbar)
        return false;
    if (std::find(types.begin(), types.end(), dialog) == types.end())
        types.insert(types.begin(), dialog);
    types.insert(types.begin(), toolbar);
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, typeName, XCB_ATOM_ATOM, 32,
                        static_cast<uint32_t>(types.size()), types.data());
    xcb_flush(connection);
    return true;
}

}  // namespace quillet::platform
