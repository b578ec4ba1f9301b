#include "platform/folder_changes.h"

#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace quillet::platform {
namespace {

// File systems whose every change passes through this kernel. Network and
// FUSE file systems are left out: a change made elsewhere raises no event here.
bool IsLocalFileSystem(int fd) {
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0)
        return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
        case EXT4_SUPER_MAGIC:  // also ext2 and ext3
        case XFS_SUPER_MAGIC:
        case BTRFS_SUPER_MAGIC:
        case TMPFS_MAGIC:
        case F2FS_SUPER_MAGIC:
        case OVERLAYFS_SUPER_MAGIC:
        case 0x2fc12fc1:  // ZFS
            return true;
        default:
            return false;
    }
}

bool KeepsPlacesOnReplace(int fd) {
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0)
        return false;
    const auto type = static_cast<unsigned long>(fs.f_type);
    return type == EXT4_SUPER_MAGIC || type == XFS_SUPER_MAGIC;
}

}  // namespace

FolderChanges::FolderChanges(int dirFd, const std::string& path, std::string suffix)
    : m_pid(::getpid()), m_suffix(std::move(suffix)) {
    struct stat st {};
    if (dirFd < 0 || ::fstat(dirFd, &st) != 0 || !S_ISDIR(st.st_mode) || !IsLocalFileSystem(dirFd))
        return;
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0)
        return;
    constexpr std::uint32_t kMask = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                    IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    struct stat watched {};
    // The path might name another folder by now: the watch must be on dirFd's.
    if (::inotify_add_watch(m_fd, path.c_str(), kMask) < 0 || ::stat(path.c_str(), &watched) != 0 ||
        watched.st_dev != st.st_dev || watched.st_ino != st.st_ino) {
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    m_dev = st.st_dev;
    m_ino = st.st_ino;
    m_keepsPlaces = KeepsPlacesOnReplace(dirFd);
}

FolderChanges::~FolderChanges() {
    // A forked process closes only its own copy; the parent's watch goes on.
    if (m_fd >= 0)
        ::close(m_fd);
}

bool FolderChanges::Changed(int dirFd) {
    std::vector<std::string> names;
    return Changes(dirFd, names) != TChange::None;
}

FolderChanges::TChange FolderChanges::Changes(int dirFd, std::vector<std::string>& names) {
    // Beyond this many, checking each named file costs about what a full look does.
    constexpr size_t kMaxNamed = 512;
    names.clear();
    m_went = false;
    if (m_fd < 0)
        return TChange::Unknown;
    // In a forked process, reading the queue would take the parent's events.
    bool lost = m_pid != ::getpid();
    bool changed = false, unnamed = false;
    alignas(inotify_event) char buffer[16384];
    while (!lost) {
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            lost = true;  // a queue that cannot be read tells nothing
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            if (e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
                lost = true;  // the watch no longer follows this folder
            } else if ((e->mask & IN_Q_OVERFLOW) || e->len == 0) {
                changed = unnamed = true;
            } else if (const std::string_view name(e->name); name.ends_with(m_suffix)) {
                changed = true;
                m_went = m_went || (e->mask & (IN_DELETE | IN_MOVED_FROM));
                if (names.size() < kMaxNamed)
                    names.emplace_back(name);
                else
                    unnamed = true;
            }
        }
    }
    struct stat st {};
    if (::fstat(dirFd, &st) != 0 || st.st_dev != m_dev || st.st_ino != m_ino)
        lost = true;
    if (lost) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (lost || unnamed) {
        names.clear();
        return TChange::Unknown;
    }
    return changed ? TChange::Named : TChange::None;
}

}  // namespace quillet::platform
