#include "platform/named_mutex.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/errors.h"
#include "platform/user_dirs.h"

namespace quillet::platform {

namespace {

std::string LockPath(const std::string& name) {
    std::string file;
    for (char c : name)
        file += (c == '/' || c == '\0') ? '_' : c;
    return RuntimeFolder() + "/" + file + ".lock";
}

int MutexFlock(int fd, int op) {
    int rc;
    while ((rc = ::flock(fd, op)) != 0 && errno == EINTR) {
    }
    return rc;
}

}  // namespace

NamedMutex::NamedMutex(const std::string& name) {
    if (name.empty())
        return;
    try {
        m_fd = ::open(LockPath(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    } catch (const EQuillet&) {
        m_fd = -1;
    }
    if (m_fd < 0)
        return;
    // Nobody else holds it when an exclusive lock is free; then every holder,
    // the first one too, keeps a shared lock.
    m_existed = MutexFlock(m_fd, LOCK_EX | LOCK_NB) != 0;
    if (MutexFlock(m_fd, LOCK_SH) != 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

NamedMutex::~NamedMutex() {
    if (m_fd >= 0)
        ::close(m_fd);
}

bool NamedMutex::Exists(const std::string& name) {
    if (name.empty())
        return false;
    int fd = -1;
    try {
        fd = ::open(LockPath(name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    } catch (const EQuillet&) {
        return false;
    }
    if (fd < 0)
        return false;
    const bool held = MutexFlock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

}  // namespace quillet::platform
