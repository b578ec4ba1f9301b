#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/errors.h"

namespace quillet::platform {

// What this process knows of one lock file (by device and inode, so two
// spellings of one path share it): flock belongs to an open file description,
// so the process keeps one descriptor per lock and counts the holder's nesting.
struct FileLock::State {
    std::mutex mutex;
    std::condition_variable released;
    std::thread::id owner;
    int depth = 0;
    int fd = -1;
};

namespace {

using Key = std::pair<dev_t, ino_t>;

std::shared_ptr<FileLock::State> StateFor(const Key& key) {
    static std::mutex registryMutex;
    static std::map<Key, std::shared_ptr<FileLock::State>> registry;
    std::lock_guard guard(registryMutex);
    auto& state = registry[key];
    if (!state)
        state = std::make_shared<FileLock::State>();
    return state;
}

int OpenLockFile(const std::string& path, bool create) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool SameFile(int fd, const std::string& path) {
    struct stat a {
    }, b{};
    return ::fstat(fd, &a) == 0 && ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

// A lock of the whole file that belongs to the open file description, as
// flock's does: for file systems that refuse flock (some SMB and FUSE mounts).
int OpenFileDescriptionLock(int fd, int op) {
    struct flock range {};
    range.l_type = (op & LOCK_UN) ? F_UNLCK : (op & LOCK_SH) ? F_RDLCK : F_WRLCK;
    range.l_whence = SEEK_SET;
    int rc;
    do {
        rc = ::fcntl(fd, (op & LOCK_NB) ? F_OFD_SETLK : F_OFD_SETLKW, &range);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0 && (errno == EACCES || errno == EAGAIN))
        errno = EWOULDBLOCK;
    return rc;
}

bool FlockRefused(int err) {
    return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == ENOTSUP || err == ENOLCK;
}

}  // namespace

int WholeFileLock(int fd, int op) {
    int rc;
    do {
        rc = ::flock(fd, op);
    } while (rc != 0 && errno == EINTR);
    // Every process meets the same refusal on that file system, so all of
    // them take the other kind of lock there.
    if (rc != 0 && FlockRefused(errno))
        return OpenFileDescriptionLock(fd, op);
    return rc;
}

namespace {

int Flock(int fd, int op) {
    return WholeFileLock(fd, op);
}

}  // namespace

FileLock::FileLock(std::string lockFile) : m_lockFile(std::move(lockFile)) {}

FileLock::~FileLock() {
    if (m_held)
        Unlock();
}

void FileLock::Lock() {
    Acquire(true);
}

bool FileLock::TryLock() {
    return Acquire(false);
}

bool FileLock::Acquire(bool wait) {
    if (m_held)
        return true;
    for (;;) {
        const int fd = OpenLockFile(m_lockFile, true);
        if (fd < 0)
            throw EQuillet("Cannot open the lock file " + m_lockFile + ": " + std::strerror(errno));
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            const int err = errno;
            ::close(fd);
            throw EQuillet("Cannot open the lock file " + m_lockFile + ": " + std::strerror(err));
        }
        auto state = StateFor({st.st_dev, st.st_ino});
        const auto me = std::this_thread::get_id();

        std::unique_lock guard(state->mutex);
        if (state->depth > 0 && state->owner == me) {
            ++state->depth;
            ::close(fd);
            m_state = std::move(state);
            m_held = true;
            return true;
        }
        if (!wait && state->depth > 0) {
            ::close(fd);
            return false;
        }
        state->released.wait(guard, [&] { return state->depth == 0; });
        // Reserve the lock inside the process while flock may wait for other processes.
        state->owner = me;
        state->depth = 1;
        guard.unlock();

        const bool locked = Flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB) == 0;
        const int err = errno;
        // A lock file replaced while we waited is not the one the others lock now.
        if (!locked || !SameFile(fd, m_lockFile)) {
            ::close(fd);
            guard.lock();
            state->depth = 0;
            state->owner = {};
            state->released.notify_all();
            guard.unlock();
            if (!locked && err != EWOULDBLOCK)
                throw EQuillet("Cannot lock " + m_lockFile + ": " + std::strerror(err));
            if (!locked)
                return false;
            continue;
        }
        guard.lock();
        state->fd = fd;
        m_state = std::move(state);
        m_held = true;
        return true;
    }
}

void FileLock::Unlock() {
    if (!m_held)
        return;
    m_held = false;
    auto state = std::move(m_state);
    std::lock_guard guard(state->mutex);
    if (--state->depth == 0) {
        ::close(state->fd);  // releases the flock
        state->fd = -1;
        state->owner = {};
        state->released.notify_all();
    }
}

bool FileLock::HeldByOtherProcess(const std::string& lockFile) {
    const int fd = OpenLockFile(lockFile, false);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return false;
    }
    auto state = StateFor({st.st_dev, st.st_ino});
    std::unique_lock guard(state->mutex);
    if (state->depth > 0) {
        // One of our threads holds it; no other process can.
        ::close(fd);
        return false;
    }
    // Probe while holding the process's reservation, so our own threads do not
    // see the probe as a holder.
    state->depth = 1;
    state->owner = std::this_thread::get_id();
    guard.unlock();
    const bool free = Flock(fd, LOCK_EX | LOCK_NB) == 0;
    const bool busy = !free && errno == EWOULDBLOCK;
    ::close(fd);
    guard.lock();
    state->depth = 0;
    state->owner = {};
    state->released.notify_all();
    return busy;
}

}  // namespace quillet::platform
