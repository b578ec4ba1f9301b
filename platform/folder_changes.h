#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace quillet::platform {

// Answers, without looking at each file, whether any file of one folder whose
// name ends with a given suffix may have changed (written, even in place,
// created, deleted, renamed, its attributes changed) since the watch began.
// Only for folders on local file systems, where the kernel sees every change;
// elsewhere, or when the kernel cannot watch, every answer is "may have".
// Used on one thread; a forked process never shares the parent's watch.
class FolderChanges {
public:
    // Watches the folder open as dirFd (path names it for the kernel).
    FolderChanges(int dirFd, const std::string& path, std::string suffix);
    ~FolderChanges();
    FolderChanges(const FolderChanges&) = delete;
    FolderChanges& operator=(const FolderChanges&) = delete;

    // False when this folder cannot be watched: Changed then always answers true.
    bool Watching() const { return m_fd >= 0; }
    // Whether the folder's file system lists a file written in place or
    // replaced by a rename where it listed it before (ext4 and XFS rewrite the
    // name's own entry; others, such as tmpfs and Btrfs, may move it to the end).
    bool KeepsListingPlaces() const { return m_keepsPlaces; }
    // Whether such a file may have changed since the watch began or since the
    // last call, or dirFd is not the watched folder. Each call starts afresh.
    bool Changed(int dirFd);

    // What changed since the last call, by name where the kernel told each one.
    enum class TChange { None, Named, Unknown };
    // As Changed; on Named, names holds (unsorted, perhaps twice) every such
    // file that may have changed, and no other file changed. A flood of
    // changes answers Unknown rather than a list to check one by one.
    TChange Changes(int dirFd, std::vector<std::string>& names);
    // Whether, in the last Changes, such a file was deleted or renamed away:
    // the names left may then be listed elsewhere, even where the file system
    // keeps the places of files written in place or replaced by a rename.
    bool NamesWent() const { return m_went; }

private:
    int m_fd = -1;
    pid_t m_pid = 0;
    dev_t m_dev = 0;
    ino_t m_ino = 0;
    bool m_keepsPlaces = false;
    bool m_went = false;
    std::string m_suffix;
};

}  // namespace quillet::platform
