#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>

namespace quillet::platform {

// Writes bytes to an open file as ::write does: the count written, or -1 with
// errno set. A writer handed an empty one calls ::write; tests hand one that
// runs out of room as a full disk does.
using FileWrite = std::function<ssize_t(int fd, const void* bytes, std::size_t size)>;

// How the atomic writers (platform/atomic_file.h) reach the disk. The programs
// hand down an empty one: the file system itself, nothing watching. A test hands
// the object it tests one that fails, or that is told of each step on disk.
struct Disk {
    FileWrite Write{};  // the bytes of every file written; empty: ::write
    // A file set's rename of a new file into place (AtomicFileSet::Commit), as
    // ::rename: 0, or -1 with errno set. Empty: ::rename.
    std::function<int(const char* from, const char* to)> SetRename{};
    // Told after each change on disk of a single-file write (the synced
    // temporary file written, the rename); empty: nothing.
    std::function<void()> WriteStep{};
    // Told after each change on disk of a file set (a temporary file or a copy
    // of an old file written, a rename, a copy removed); empty: nothing.
    std::function<void()> SetStep{};
};

}  // namespace quillet::platform
