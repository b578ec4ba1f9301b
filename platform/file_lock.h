#pragma once

#include <memory>
#include <string>

namespace quillet::platform {

// An advisory lock that the processes of one user share: flock on a lock file.
// Inside one process the lock is recursive for the thread that holds it, and
// other threads of the process wait for it like other processes do. The lock is
// released when the last Unlock (or the destructor) runs, or when the process ends.
class FileLock {
public:
    explicit FileLock(std::string lockFile);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Waits until the lock is ours; creates the lock file when missing.
    // Raises EQuillet when the lock file cannot be opened.
    void Lock();
    // Takes the lock only when nobody else holds it; never waits.
    bool TryLock();
    void Unlock();
    bool Locked() const { return m_held; }
    const std::string& LockFile() const { return m_lockFile; }

    // True when another process holds the lock on this file. A missing lock
    // file, a lock this process holds and any failure of the test give false.
    static bool HeldByOtherProcess(const std::string& lockFile);

    struct State;

private:
    bool Acquire(bool wait);

    std::string m_lockFile;
    std::shared_ptr<State> m_state;
    bool m_held = false;
};

// flock(fd, op) (LOCK_SH, LOCK_EX, LOCK_UN, with LOCK_NB), without EINTR; where
// the file system refuses flock, an open-file-description lock of the whole
// file, which belongs to the descriptor as flock's does. 0, or -1 with errno
// (EWOULDBLOCK when LOCK_NB met a holder).
int WholeFileLock(int fd, int op);

}  // namespace quillet::platform
