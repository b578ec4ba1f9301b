#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/errors.h"

namespace quillet::platform {
namespace {

std::atomic<long long> g_failAfter{-1};

std::string ErrorText(int err) {
    return std::strerror(err);
}

// The umask without changing it (umask() would race with other threads).
mode_t CurrentUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    }
    return 022;
}

// Writes everything, or fails with errno set.
bool WriteAll(int fd, std::string_view bytes) {
    const long long failAfter = g_failAfter.load();
    size_t limit = bytes.size();
    if (failAfter >= 0 && static_cast<unsigned long long>(failAfter) < limit)
        limit = static_cast<size_t>(failAfter);
    size_t done = 0;
    while (done < limit) {
        const ssize_t n = ::write(fd, bytes.data() + done, limit - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    if (limit < bytes.size()) {
        errno = ENOSPC;
        return false;
    }
    return true;
}

// The file the bytes really go to: a symbolic link is replaced through its target.
std::string WriteTarget(const std::string& path) {
    std::error_code ec;
    if (std::filesystem::is_symlink(path, ec)) {
        const auto target = std::filesystem::weakly_canonical(path, ec);
        if (!ec)
            return target.string();
    }
    return path;
}

// Removes the temporary file unless the rename took it.
class TempFileGuard {
public:
    explicit TempFileGuard(std::string path) : m_path(std::move(path)) {}
    ~TempFileGuard() {
        if (m_fd >= 0)
            ::close(m_fd);
        if (!m_path.empty())
            ::unlink(m_path.c_str());
    }
    TempFileGuard(const TempFileGuard&) = delete;
    TempFileGuard& operator=(const TempFileGuard&) = delete;
    void SetFd(int fd) { m_fd = fd; }
    int CloseFd() {
        const int rc = ::close(m_fd);
        m_fd = -1;
        return rc;
    }
    void Release() { m_path.clear(); }

private:
    std::string m_path;
    int m_fd = -1;
};

}  // namespace

void WriteFileAtomic(const std::string& path, std::string_view bytes) {
    if (path.empty())
        throw EQuillet("Cannot write a file without a name.");
    const std::string target = WriteTarget(path);
    const std::filesystem::path targetPath(target);
    const std::string folder =
        targetPath.has_parent_path() ? targetPath.parent_path().string() : std::string(".");
    const auto fail = [&](int err) { throw EQuillet("Cannot write " + path + ": " + ErrorText(err)); };

    // A hidden name, so folder scans that look for the vault's own names pass it by.
    std::string temp = folder + "/." + targetPath.filename().string() + ".XXXXXX.tmp";
    const int fd = ::mkostemps(temp.data(), 4, O_CLOEXEC);
    if (fd < 0)
        fail(errno);
    TempFileGuard guard(temp);
    guard.SetFd(fd);

    struct stat old {};
    const mode_t mode = ::stat(target.c_str(), &old) == 0 ? (old.st_mode & 07777) : (0666 & ~CurrentUmask());
    if (::fchmod(fd, mode) != 0)
        fail(errno);
    if (!WriteAll(fd, bytes))
        fail(errno);
    if (::fsync(fd) != 0)
        fail(errno);
    if (guard.CloseFd() != 0)
        fail(errno);
    if (::rename(temp.c_str(), target.c_str()) != 0)
        fail(errno);
    guard.Release();

    // Make the rename itself durable; the new file is already complete.
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

ScopedWriteFailure::ScopedWriteFailure(std::size_t bytes) {
    g_failAfter.store(static_cast<long long>(bytes));
}

ScopedWriteFailure::~ScopedWriteFailure() {
    g_failAfter.store(-1);
}

}  // namespace quillet::platform
