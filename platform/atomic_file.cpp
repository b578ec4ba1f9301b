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
#include <iterator>

#include "platform/errors.h"

namespace quillet::platform {
namespace {

std::atomic<long long> g_failAfter{-1};
std::atomic<long long> g_renamesBeforeFailure{-1};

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

namespace {

void SyncFolder(const std::string& folder) {
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

std::string FolderOf(const std::string& target) {
    const std::filesystem::path targetPath(target);
    return targetPath.has_parent_path() ? targetPath.parent_path().string() : std::string(".");
}

// Writes the bytes to a new synced temporary file beside the target, with the
// target's permissions, and returns its path. Raises with `path` in the message.
std::string WriteTempBeside(const std::string& path, const std::string& target, std::string_view bytes) {
    const std::filesystem::path targetPath(target);
    const std::string folder = FolderOf(target);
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
    guard.Release();
    return temp;
}

int RenameForCommit(const std::string& from, const std::string& to, long long& renamesLeft) {
    if (renamesLeft == 0) {
        errno = EIO;
        return -1;
    }
    if (renamesLeft > 0)
        --renamesLeft;
    return ::rename(from.c_str(), to.c_str());
}

}  // namespace

void WriteFileAtomic(const std::string& path, std::string_view bytes) {
    if (path.empty())
        throw EQuillet("Cannot write a file without a name.");
    const std::string target = WriteTarget(path);
    const std::string temp = WriteTempBeside(path, target, bytes);
    TempFileGuard guard(temp);
    if (::rename(temp.c_str(), target.c_str()) != 0)
        throw EQuillet("Cannot write " + path + ": " + ErrorText(errno));
    guard.Release();
    // Make the rename itself durable; the new file is already complete.
    SyncFolder(FolderOf(target));
}

AtomicFileSet::~AtomicFileSet() {
    for (const auto& e : m_entries) {
        if (!e.temp.empty())
            ::unlink(e.temp.c_str());
        if (!e.backup.empty())
            ::unlink(e.backup.c_str());
    }
}

void AtomicFileSet::Add(const std::string& path, std::string_view bytes) {
    if (path.empty())
        throw EQuillet("Cannot write a file without a name.");
    Entry e;
    e.target = WriteTarget(path);
    m_entries.push_back(e);
    Entry& added = m_entries.back();
    added.temp = WriteTempBeside(path, added.target, bytes);
    std::ifstream old(added.target, std::ios::binary);
    if (old) {
        const std::string oldBytes((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>());
        if (old.bad())
            throw EQuillet("Cannot read " + path + ".");
        added.backup = WriteTempBeside(path, added.target, oldBytes);
    }
}

void AtomicFileSet::Commit() {
    long long renamesLeft = g_renamesBeforeFailure.load();
    size_t done = 0;
    for (; done < m_entries.size(); ++done) {
        Entry& e = m_entries[done];
        if (RenameForCommit(e.temp, e.target, renamesLeft) != 0)
            break;
        e.temp.clear();
    }
    if (done < m_entries.size()) {
        const int err = errno;
        // Put back what was replaced, newest first, so the set stays as it was.
        for (size_t i = done; i-- > 0;) {
            Entry& e = m_entries[i];
            if (e.backup.empty()) {
                ::unlink(e.target.c_str());
            } else if (::rename(e.backup.c_str(), e.target.c_str()) == 0) {
                e.backup.clear();
            }
        }
        throw EQuillet("Cannot write " + m_entries[done].target + ": " + ErrorText(err));
    }
    for (auto& e : m_entries) {
        if (!e.backup.empty()) {
            ::unlink(e.backup.c_str());
            e.backup.clear();
        }
        SyncFolder(FolderOf(e.target));
    }
}

ScopedCommitFailure::ScopedCommitFailure(std::size_t renames) {
    g_renamesBeforeFailure.store(static_cast<long long>(renames));
}

ScopedCommitFailure::~ScopedCommitFailure() {
    g_renamesBeforeFailure.store(-1);
}

ScopedWriteFailure::ScopedWriteFailure(std::size_t bytes) {
    g_failAfter.store(static_cast<long long>(bytes));
}

ScopedWriteFailure::~ScopedWriteFailure() {
    g_failAfter.store(-1);
}

}  // namespace quillet::platform
