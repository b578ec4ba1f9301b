#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillet::platform {

// Replaces a file's contents atomically: the bytes go to a temporary file in the
// same folder, which is synced and renamed over the target. Another process sees
// either the old file or the new one, never a missing or half-written file. A
// symbolic link is followed, so the link stays a link. The new file keeps the old
// one's permissions; a new file gets 0666 less the umask.
// Raises EQuillet when the file cannot be written; the old file is then untouched.
void WriteFileAtomic(const std::string& path, std::string_view bytes);

// For tests: while an instance lives, every write of WriteFileAtomic in this
// process stops after `bytes` bytes with "No space left on device".
class ScopedWriteFailure {
public:
    explicit ScopedWriteFailure(std::size_t bytes);
    ~ScopedWriteFailure();
    ScopedWriteFailure(const ScopedWriteFailure&) = delete;
    ScopedWriteFailure& operator=(const ScopedWriteFailure&) = delete;
};

}  // namespace quillet::platform
