#pragma once

#include <string>

namespace quillet::platform {

// A named mutex that processes test for existence, the way a program tells
// whether another instance (or the broker) runs: an flock on
// RuntimeFolder()/NAME.lock, held in shared mode while the object lives. The
// system drops it when the process ends, like an abandoned mutex.
class NamedMutex {
public:
    // Opens the mutex, creating it when nobody holds it. Never throws: a mutex
    // that cannot be made is not Valid() and counts as not existing before.
    explicit NamedMutex(const std::string& name);
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    bool Valid() const { return m_fd >= 0; }
    // Whether another holder (another process, or another NamedMutex object of
    // this process) had it when this one was opened.
    bool AlreadyExisted() const { return m_existed; }

    // Whether anyone holds the mutex now, without creating it.
    static bool Exists(const std::string& name);

private:
    int m_fd = -1;
    bool m_existed = false;
};

}  // namespace quillet::platform
