#pragma once

#include <cstdint>

struct xcb_connection_t;

namespace quillet::platform {

// Openbox decides a dialog's frame buttons by its window type alone and pays
// no heed to the Motif hints that leave out minimise and maximise: it draws
// both on every dialog. Under Openbox this names the window a toolbar first
// (a dialog next), which it frames with a title, a close button and, where
// the size may change, resize handles, and keeps movable and focusable. Call
// it on an unmapped top-level window after its type was set; under any other
// window manager, which would read a toolbar otherwise, nothing changes.
// False when nothing was changed.
bool LeaveOutMinMaxButtonsByType(xcb_connection_t* connection, std::uint32_t window);

}  // namespace quillet::platform
