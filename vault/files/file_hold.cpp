#include "vault/files/file_hold.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/file_lock.h"

namespace quillet {

namespace {

int Flock(int fd, int op) {
    return platform::WholeFileLock(fd, op);
}

platform::UniqueFd OpenRegular(int dirFd, const std::string& name) {
    // O_NONBLOCK: a fifo planted under the name must not stop us.
    platform::UniqueFd fd(::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (fd.Get() < 0 || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        return platform::UniqueFd();
    return fd;
}

bool SameFile(int fd, int dirFd, const std::string& name) {
    struct stat a {
    }, b{};
    return ::fstat(fd, &a) == 0 && ::fstatat(dirFd, name.c_str(), &b, AT_SYMLINK_NOFOLLOW) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

bool TFileHold::Hold(const std::string& path) {
    Release();
    m_path = path;
    platform::UniqueFd fd = OpenRegular(AT_FDCWD, path);
    // Shared: a repair's exclusive try fails while we hold it, and our own
    // reads and writes never wait on it. Never waits itself: a repair that
    // has the file locked is about to remove it.
    if (fd.Get() < 0 || Flock(fd.Get(), LOCK_SH | LOCK_NB) != 0)
        return false;
    m_fd = std::move(fd);
    return true;
}

bool TFileHold::Follow() {
    if (m_path.empty())
        return false;
    if (Held() && SameFile(m_fd.Get(), AT_FDCWD, m_path))
        return true;
    return Hold(m_path);
}

void TFileHold::Release() {
    m_fd = platform::UniqueFd();  // closing lets go of the lock
}

platform::UniqueFd TryTakeFileAt(int dirFd, const std::string& name) {
    platform::UniqueFd fd = OpenRegular(dirFd, name);
    if (fd.Get() < 0 || Flock(fd.Get(), LOCK_EX | LOCK_NB) != 0)
        return platform::UniqueFd();
    // Still the file of that name: what we locked is what would be removed.
    if (!SameFile(fd.Get(), dirFd, name))
        return platform::UniqueFd();
    return fd;
}

}  // namespace quillet
