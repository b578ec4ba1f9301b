#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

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

// Replaces several files as one step: Add writes each new text to a synced
// temporary file beside its target; Commit renames them into place in the order
// added. When a rename fails, the files already replaced get their old contents
// back (a file that did not exist is removed again) and Commit raises EQuillet.
// Temporary files that were never committed are removed by the destructor.
class AtomicFileSet {
public:
    AtomicFileSet() = default;
    ~AtomicFileSet();
    AtomicFileSet(const AtomicFileSet&) = delete;
    AtomicFileSet& operator=(const AtomicFileSet&) = delete;

    // Raises EQuillet when the temporary file cannot be written.
    void Add(const std::string& path, std::string_view bytes);
    void Commit();

private:
    struct Entry {
        std::string target;
        std::string temp;
        std::string backup;  // a synced copy of the old file; empty when there was none
    };
    std::vector<Entry> m_entries;
};

// For tests: while an instance lives, the rename of AtomicFileSet::Commit fails
// after `renames` renames have succeeded.
class ScopedCommitFailure {
public:
    explicit ScopedCommitFailure(std::size_t renames);
    ~ScopedCommitFailure();
    ScopedCommitFailure(const ScopedCommitFailure&) = delete;
    ScopedCommitFailure& operator=(const ScopedCommitFailure&) = delete;
};

}  // namespace quillet::platform
