#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>

namespace quillet::platform {

// Writes bytes to an open file as ::write does: the count written, or -1 with
// errno set. A writer handed an empty one calls ::write; tests hand one that
// runs out of room as a full disk does.
using FileWrite = std::function<ssize_t(int fd, const void* bytes, std::size_t size)>;

}  // namespace quillet::platform
