#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file_write.h"

namespace quillet::platform {

// Replaces a file's contents atomically: the bytes go to a temporary file in the
// same folder, which is synced and renamed over the target. Another process sees
// either the old file or the new one, never a missing or half-written file. A
// symbolic link is followed, so the link stays a link. The new file keeps the old
// one's permissions; a new file gets 0666 less the umask.
// Raises EQuillet when the file cannot be written; the old file is then untouched.
// Each writer here reaches the disk through the Disk it is handed (default: the
// file system itself).
void WriteFileAtomic(const std::string& path, std::string_view bytes, const Disk& disk = {});

// --- Files that must stay below a folder
// A symbolic link planted inside a vault would turn a write, delete or copy of
// a vault file into one of a file elsewhere. These reach the file from `root`
// (trusted: links in root's own path are fine) one folder at a time, each opened
// without following a link, and never act through a link as the file itself.
// `path` names the file below root as root spells it ("root/a/b/file"); "." is
// skipped, ".." is refused.

// An open file descriptor, closed when it goes.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : m_fd(fd) {}
    ~UniqueFd();
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    int Get() const { return m_fd; }
    int Release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

// A regular file of the open folder, never through a link; nullopt when it
// cannot be read or is larger than maxSize bytes.
std::optional<std::string> ReadRegularFileAt(int dirFd, const std::string& name, std::size_t maxSize);

// The names in the open folder, without "." and "..", in no set order.
std::vector<std::string> EntryNamesAt(int dirFd);
// Only the names `keep` takes: a large folder's other names are never copied.
std::vector<std::string> EntryNamesAt(int dirFd, const std::function<bool(std::string_view)>& keep);

// The folder `folder` (root itself or a folder below it), opened as above; with
// create, missing folders are made. Raises EQuillet naming the component that is
// a link or no folder, or saying that the path is not below root.
UniqueFd OpenFolderBelow(const std::string& root, const std::string& folder, bool create);

// The folder that holds `path`, a file below root, opened as above; the file's
// own name goes to `name`.
UniqueFd OpenParentBelow(const std::string& root, const std::string& path, std::string& name, bool create);

// Renames `from` in fromDir to `to` in toDir, never over a file of that name:
// -1 with errno EEXIST when `to` exists. File systems that refuse the no-replace
// rename (FUSE mounts built on libfuse 2, the NFS client: EINVAL, ENOSYS,
// EOPNOTSUPP) get a check and a plain rename, which is as sound only while the
// caller holds the lock every writer of the folder takes (the vault lock).
// 0, or -1 with errno set.
int RenameNoReplaceAt(int fromDir, const std::string& from, int toDir, const std::string& to);

// Whether errno from a call means that the file system does not offer it.
bool IsUnsupportedCall(int err);

// Folders made below a root are 0700, and files written below it 0600 (a
// rewritten file keeps only its owner's permission bits), whatever the umask.

// WriteFileAtomic for a file below root. A symbolic link as the file is refused,
// not followed; with createFolders, missing folders below root are made.
// Raises EQuillet, leaving the old file whole, when the file cannot be written.
void WriteFileAtomicBelow(const std::string& root, const std::string& path, std::string_view bytes,
                          bool createFolders = false, const Disk& disk = {});

// Replaces target with a copy of the regular file source the way WriteFileAtomic
// replaces a file: a failed copy leaves the old target whole. A symbolic link as
// the target is replaced by the copy, never written through. With a root, the
// target lies below it and is reached as above (missing folders made); without
// one, the target's folder must exist. The copy gets the source's permissions,
// or, below a root, those of a private file.
// Raises EQuillet when the copy cannot be made.
void CopyFileAtomic(const std::string& source, const std::string& target, const std::string& root = {},
                    const Disk& disk = {});

// Deletes the file below root; a symbolic link as the file is deleted itself.
// False when there is no such file, it is a folder, a folder on the way is a
// link, or the delete fails.
bool RemoveFileBelow(const std::string& root, const std::string& path);

// Replaces several files as one step: Add writes each new text to a synced
// temporary file beside its target; Commit renames them into place in the order
// added. When a rename fails, the files already replaced get their old contents
// back (a file that did not exist is removed again) and Commit raises EQuillet.
// A symbolic link as a target is refused, never written through. The files are
// private: a new one 0600, a rewritten one keeping only its owner's bits.
// Temporary files that were never committed are removed by the destructor.
class AtomicFileSet {
public:
    explicit AtomicFileSet(Disk disk = {}) : m_disk(std::move(disk)) {}
    ~AtomicFileSet();
    AtomicFileSet(const AtomicFileSet&) = delete;
    AtomicFileSet& operator=(const AtomicFileSet&) = delete;

    // Raises EQuillet when the temporary file cannot be written or the path is a link.
    void Add(const std::string& path, std::string_view bytes);
    void Commit();

private:
    struct Entry {
        std::string target;
        std::string temp;
        std::string backup;  // a synced copy of the old file; empty when there was none
    };
    void StepDone() const;

    Disk m_disk;
    std::vector<Entry> m_entries;
};

}  // namespace quillet::platform
