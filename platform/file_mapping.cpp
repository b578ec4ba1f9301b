/*
 * Shares memory between processes of one user under a checked, session-scoped POSIX shared-memory
 * name. Create makes a fresh object exclusively, sizes and maps it, and owns its name. Open maps
 * an existing object at its current size, and Read copies bytes out with pread without mapping
 * anything. Each path first turns the caller's name into an object name through ObjectName. Each
 * closes its descriptor before returning, since a mapping stays valid without it.
 */
#include "platform/file_mapping.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/errors.h"
#include "platform/user_dirs.h"

namespace quillet::platform {

namespace {

constexpr std::size_t kMaxNameLength = 200;

// Rejects names that could not be a single path component, and names over the limit. A failing
// SessionObjectName also gives an empty name, which every caller reads as no mapping.
std::string ObjectName(const std::string& name) {
    if (name.empty() || name.size() > kMaxNameLength || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        return {};
    try {
        return SessionObjectName("map-" + name);
    } catch (const EQuillet&) {
        return {};
    }
}

}  // namespace

FileMapping::FileMapping(std::string name, std::string objectName, std::uint8_t* data, std::size_t size,
                         bool owner)
    : m_name(std::move(name)),
      m_objectName(std::move(objectName)),
      m_data(data),
      m_size(size),
      m_owner(owner) {}

FileMapping::~FileMapping() {
    ::munmap(m_data, m_size);
    // Only the creator unlinks the name. Views already mapped by other processes survive the
    // unlink.
    if (m_owner)
        ::shm_unlink(m_objectName.c_str());
}

std::unique_ptr<FileMapping> FileMapping::Create(const std::string& name, std::size_t size) {
    const std::string objectName = ObjectName(name);
    if (objectName.empty() || size == 0)
        return nullptr;
    // O_EXCL makes a taken name fail instead of joining someone else's object; O_NOFOLLOW refuses
    // a symbolic link.
    const int fd = ::shm_open(objectName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    void* data = MAP_FAILED;
    // fchmod restores 0600, which the umask may have narrowed at shm_open, and ftruncate grows the
    // new object to size bytes of zeros.
    if (::fchmod(fd, 0600) == 0 && ::ftruncate(fd, static_cast<off_t>(size)) == 0)
        data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    // The half-made object is unlinked so the name is free for a later Create.
    if (data == MAP_FAILED) {
        ::shm_unlink(objectName.c_str());
        return nullptr;
    }
    return std::unique_ptr<FileMapping>(
        new FileMapping(name, objectName, static_cast<std::uint8_t*>(data), size, true));
}

std::unique_ptr<FileMapping> FileMapping::Open(const std::string& name) {
    const std::string objectName = ObjectName(name);
    if (objectName.empty())
        return nullptr;
    const int fd = ::shm_open(objectName.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    void* data = MAP_FAILED;
    // An object owned by another user, or one of size zero, is not mapped; the view covers the
    // object's whole size at this moment.
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && st.st_size > 0)
        data =
            ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (data == MAP_FAILED)
        return nullptr;
    return std::unique_ptr<FileMapping>(new FileMapping(name, objectName, static_cast<std::uint8_t*>(data),
                                                        static_cast<std::size_t>(st.st_size), false));
}

bool FileMapping::Read(const std::string& name, std::span<std::uint8_t> into) {
    const std::string objectName = ObjectName(name);
    if (objectName.empty())
        return false;
    const int fd = ::shm_open(objectName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0)
        return false;
    struct stat st {};
    // The object must hold at least into.size() bytes. For example, a 10-byte object and a 16-byte
    // span give false with nothing read.
    bool ok = ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && st.st_size >= 0 &&
              static_cast<std::uint64_t>(st.st_size) >= into.size();
    std::size_t done = 0;
    // pread may return fewer bytes than asked, so the loop continues from offset done. EINTR
    // retries, while zero (the object shrank) or any other error fails the read.
    while (ok && done < into.size()) {
        const ssize_t n = ::pread(fd, into.data() + done, into.size() - done, static_cast<off_t>(done));
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (!(n < 0 && errno == EINTR))
            ok = false;
    }
    ::close(fd);
    return ok;
}

}  // namespace quillet::platform
