#pragma once

#include <cstdint>

namespace quillet {

// A top-level window of the desktop: an X window id; 0 is none.
using TWindowHandle = std::uint64_t;

}  // namespace quillet
