#include "platform/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <utility>
#include <vector>

#include "platform/errors.h"

namespace quillet::platform {
namespace {

void WriteStepDone(const Disk& disk) {
    if (disk.WriteStep)
        disk.WriteStep();
}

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

// Writes everything through `write` (empty: ::write), or fails with errno set.
bool WriteAll(int fd, std::string_view bytes, const FileWrite& write) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write ? write(fd, bytes.data() + done, bytes.size() - done)
                                : ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            // No progress and no error: the disk took nothing; say so rather than spin.
            errno = ENOSPC;
            return false;
        }
        done += static_cast<size_t>(n);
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

// A failure on the way to a file, said in words that fit behind "Cannot write X: ".
class PathError {
public:
    explicit PathError(std::string reason) : m_reason(std::move(reason)) {}
    const std::string& Reason() const { return m_reason; }

private:
    std::string m_reason;
};

void SyncFolderFd(int dirFd) {
    const int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

std::string FolderOf(const std::string& target) {
    const std::filesystem::path targetPath(target);
    return targetPath.has_parent_path() ? targetPath.parent_path().string() : std::string(".");
}

std::string NameOf(const std::string& target) {
    return std::filesystem::path(target).filename().string();
}

UniqueFd OpenFolder(const std::string& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.Get() < 0)
        throw PathError(ErrorText(errno));
    return fd;
}

// The elements of a path, made absolute, without empty and "." elements.
std::vector<std::string> Elements(const std::string& path) {
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(path, ec);
    if (ec)
        throw PathError(ec.message());
    std::vector<std::string> out;
    for (const auto& e : absolute)
        if (!e.empty() && e != ".")
            out.push_back(e.string());
    return out;
}

// The components of path below root; raises when the path is not below it.
std::vector<std::string> PartsBelow(const std::string& root, const std::string& path) {
    if (root.empty())
        throw PathError("no folder to keep it in");
    const auto rootParts = Elements(root);
    auto parts = Elements(path);
    if (parts.size() < rootParts.size() || !std::equal(rootParts.begin(), rootParts.end(), parts.begin()))
        throw PathError("it is not inside " + root);
    parts.erase(parts.begin(), parts.begin() + static_cast<long>(rootParts.size()));
    for (const auto& part : parts)
        if (part == "..")
            throw PathError("\"..\" may not lead out of " + root);
    return parts;
}

// Opens root, then each part below it without following a link.
UniqueFd OpenPartsBelow(const std::string& root, const std::vector<std::string>& parts, bool create) {
    UniqueFd dir = OpenFolder(root);
    std::string spelt = root;
    for (const auto& part : parts) {
        spelt += "/" + part;
        int fd = ::openat(dir.Get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT && create) {
            // Another process may make the same folder at the same moment.
            // Private whatever the umask: the folders below a root hold vault files.
            if (::mkdirat(dir.Get(), part.c_str(), 0700) != 0 && errno != EEXIST)
                throw PathError(spelt + ": " + ErrorText(errno));
            fd = ::openat(dir.Get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (fd < 0) {
            const int err = errno;
            struct stat st {};
            if (::fstatat(dir.Get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                if (S_ISLNK(st.st_mode))
                    throw PathError(spelt + " is a symbolic link");
                if (!S_ISDIR(st.st_mode))
                    throw PathError(spelt + " is not a folder");
            }
            throw PathError(spelt + ": " + ErrorText(err));
        }
        dir = UniqueFd(fd);
    }
    return dir;
}

UniqueFd OpenParent(const std::string& root, const std::string& path, std::string& name, bool create) {
    auto parts = PartsBelow(root, path);
    if (parts.empty())
        throw PathError("it is the folder " + root + " itself");
    name = parts.back();
    parts.pop_back();
    return OpenPartsBelow(root, parts, create);
}

std::string RandomSuffix() {
    static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::string suffix(8, ' ');
    for (char& c : suffix)
        c = kChars[random() % (sizeof kChars - 1)];
    return suffix;
}

// Removes the temporary file unless the rename took it.
class TempFileGuard {
public:
    TempFileGuard(int dirFd, std::string name) : m_dirFd(dirFd), m_name(std::move(name)) {}
    ~TempFileGuard() {
        if (m_fd >= 0)
            ::close(m_fd);
        if (!m_name.empty())
            ::unlinkat(m_dirFd, m_name.c_str(), 0);
    }
    TempFileGuard(const TempFileGuard&) = delete;
    TempFileGuard& operator=(const TempFileGuard&) = delete;
    void SetFd(int fd) { m_fd = fd; }
    int Fd() const { return m_fd; }
    int CloseFd() {
        const int rc = ::close(m_fd);
        m_fd = -1;
        return rc;
    }
    void Release() { m_name.clear(); }

private:
    int m_dirFd;
    std::string m_name;
    int m_fd = -1;
};

// Writes a new synced temporary file beside `name` in the open folder, filled by
// `fill` (false with errno set on failure), with the permissions `mode`, or those
// of the file `name` when mode is -1; returns the temporary file's name. Raises
// PathError.
std::string WriteTempAt(int dirFd, const std::string& name, int mode, const std::function<bool(int)>& fill) {
    // A hidden name, so folder scans that look for the vault's own names pass it by.
    std::string temp;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temp = "." + name + "." + RandomSuffix() + ".tmp";
        fd = ::openat(dirFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        throw PathError(ErrorText(errno));
    TempFileGuard guard(dirFd, temp);
    guard.SetFd(fd);

    if (mode < 0) {
        struct stat old {};
        mode = ::fstatat(dirFd, name.c_str(), &old, 0) == 0 ? static_cast<int>(old.st_mode & 07777)
                                                            : static_cast<int>(0666 & ~CurrentUmask());
    }
    // A file system without modes (FAT, some FUSE and SMB mounts) refuses the
    // change: the file keeps the private mode it was made with.
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0 && !IsUnsupportedCall(errno) && errno != EPERM)
        throw PathError(ErrorText(errno));
    // A file system that cannot sync (ENOSYS, EINVAL) has written the bytes all the same.
    if (!fill(fd) || (::fsync(fd) != 0 && !IsUnsupportedCall(errno)))
        throw PathError(ErrorText(errno));
    if (guard.CloseFd() != 0)
        throw PathError(ErrorText(errno));
    guard.Release();
    return temp;
}

// The mode of a private file that replaces `old`: a new file is 0600, a
// rewritten one keeps its owner's bits and loses any others had.
int PrivateMode(bool exists, const struct stat& old) {
    return exists ? static_cast<int>(old.st_mode & 0700) : 0600;
}

int PrivateModeAt(int dirFd, const std::string& name) {
    struct stat old {};
    const bool exists =
        ::fstatat(dirFd, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode);
    return PrivateMode(exists, old);
}

std::function<bool(int)> FillWith(std::string_view bytes, const FileWrite& write) {
    return [bytes, &write](int fd) { return WriteAll(fd, bytes, write); };
}

// Writes the temporary file and renames it over `name` in the open folder.
void ReplaceAt(int dirFd, const std::string& name, int mode, const std::function<bool(int)>& fill,
               const Disk& disk) {
    const std::string temp = WriteTempAt(dirFd, name, mode, fill);
    TempFileGuard guard(dirFd, temp);
    WriteStepDone(disk);
    if (::renameat(dirFd, temp.c_str(), dirFd, name.c_str()) != 0)
        throw PathError(ErrorText(errno));
    guard.Release();
    WriteStepDone(disk);
    // Make the rename itself durable; the new file is already complete.
    SyncFolderFd(dirFd);
}

// Writes the bytes to a new synced temporary file beside the target, with the
// private mode of the target, and returns its path. Raises with `path` in the message.
std::string WriteTempBeside(const std::string& path, const std::string& target, std::string_view bytes,
                            const FileWrite& write) {
    try {
        const std::string folder = FolderOf(target);
        const UniqueFd dir = OpenFolder(folder);
        const std::string name = NameOf(target);
        return folder + "/" +
               WriteTempAt(dir.Get(), name, PrivateModeAt(dir.Get(), name), FillWith(bytes, write));
    } catch (const PathError& e) {
        throw EQlFileError("Cannot write " + path + ": " + e.Reason(), e.Reason());
    }
}

void SyncFolder(const std::string& folder) {
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

int RenameForCommit(const std::string& from, const std::string& to, const Disk& disk) {
    return disk.SetRename ? disk.SetRename(from.c_str(), to.c_str()) : ::rename(from.c_str(), to.c_str());
}

}  // namespace

bool IsUnsupportedCall(int err) {
    return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == ENOTSUP;
}

int RenameNoReplaceAt(int fromDir, const std::string& from, int toDir, const std::string& to) {
    if (::renameat2(fromDir, from.c_str(), toDir, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (!IsUnsupportedCall(errno))
        return -1;
    struct stat st {};
    if (::fstatat(toDir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return -1;
    }
    if (errno != ENOENT)
        return -1;
    return ::renameat(fromDir, from.c_str(), toDir, to.c_str());
}

std::optional<std::string> ReadRegularFileAt(int dirFd, const std::string& name, std::size_t maxSize) {
    const UniqueFd fd(::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (fd.Get() < 0 || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::size_t>(st.st_size) > maxSize)
        return std::nullopt;
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return text;
        text.append(buffer, static_cast<size_t>(n));
    }
}

std::vector<std::string> EntryNamesAt(int dirFd) {
    return EntryNamesAt(dirFd, [](std::string_view) { return true; });
}

std::vector<std::string> EntryNamesAt(int dirFd, const std::function<bool(std::string_view)>& keep) {
    std::vector<std::string> names;
    const int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return names;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return names;
    }
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view entry = e->d_name;
        if (entry != "." && entry != ".." && keep(entry))
            names.emplace_back(entry);
    }
    ::closedir(dir);
    return names;
}

UniqueFd::~UniqueFd() {
    if (m_fd >= 0)
        ::close(m_fd);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

void WriteFileAtomic(const std::string& path, std::string_view bytes, const Disk& disk) {
    if (path.empty())
        throw EQuillet("Cannot write a file without a name.");
    const std::string target = WriteTarget(path);
    try {
        const UniqueFd dir = OpenFolder(FolderOf(target));
        ReplaceAt(dir.Get(), NameOf(target), -1, FillWith(bytes, disk.Write), disk);
    } catch (const PathError& e) {
        throw EQlFileError("Cannot write " + path + ": " + e.Reason(), e.Reason());
    }
}

UniqueFd OpenFolderBelow(const std::string& root, const std::string& folder, bool create) {
    try {
        return OpenPartsBelow(root, PartsBelow(root, folder), create);
    } catch (const PathError& e) {
        throw EQlFileError("Cannot open " + folder + ": " + e.Reason() + ".", e.Reason());
    }
}

UniqueFd OpenParentBelow(const std::string& root, const std::string& path, std::string& name, bool create) {
    try {
        return OpenParent(root, path, name, create);
    } catch (const PathError& e) {
        throw EQlFileError("Cannot open " + path + ": " + e.Reason() + ".", e.Reason());
    }
}

void WriteFileAtomicBelow(const std::string& root, const std::string& path, std::string_view bytes,
                          bool createFolders, const Disk& disk) {
    try {
        std::string name;
        const UniqueFd dir = OpenParent(root, path, name, createFolders);
        struct stat old {};
        const bool exists = ::fstatat(dir.Get(), name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
        // A link here was planted: writing through it would change a file elsewhere.
        if (exists && S_ISLNK(old.st_mode))
            throw PathError("it is a symbolic link");
        const int mode = PrivateMode(exists, old);
        // Should a link appear after the check, the rename replaces the link itself.
        ReplaceAt(dir.Get(), name, mode, FillWith(bytes, disk.Write), disk);
    } catch (const PathError& e) {
        throw EQlFileError("Cannot write " + path + ": " + e.Reason() + ".", e.Reason());
    }
}

void CopyFileAtomic(const std::string& source, const std::string& target, const std::string& root,
                    const Disk& disk) {
    const UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (in.Get() < 0 || ::fstat(in.Get(), &st) != 0)
        throw EQuillet("Cannot read " + source + ": " + ErrorText(errno));
    if (!S_ISREG(st.st_mode))
        throw EQuillet("Cannot copy " + source + ": it is not a file.");
    const auto copy = [&](int out) {
        std::vector<char> buffer(1 << 16);
        for (;;) {
            const ssize_t n = ::read(in.Get(), buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return n == 0;
            if (!WriteAll(out, std::string_view(buffer.data(), static_cast<size_t>(n)), disk.Write))
                return false;
        }
    };
    try {
        std::string name = NameOf(target);
        const UniqueFd dir =
            root.empty() ? OpenFolder(FolderOf(target)) : OpenParent(root, target, name, true);
        // A copy into a root is a vault file, private like the others; elsewhere it
        // keeps the source's permissions.
        const int mode = root.empty() ? static_cast<int>(st.st_mode & 0777) : PrivateModeAt(dir.Get(), name);
        ReplaceAt(dir.Get(), name, mode, copy, disk);
    } catch (const PathError& e) {
        throw EQlFileError("Cannot copy " + source + " to " + target + ": " + e.Reason() + ".", e.Reason());
    }
}

bool RemoveFileBelow(const std::string& root, const std::string& path) {
    try {
        std::string name;
        const UniqueFd dir = OpenParent(root, path, name, false);
        struct stat st {};
        return ::fstatat(dir.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode) &&
               ::unlinkat(dir.Get(), name.c_str(), 0) == 0;
    } catch (const PathError&) {
        return false;
    }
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
    // The set replaces key files: a link in their place was planted, never followed.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        throw EQlFileError("Cannot write " + path + ": it is a symbolic link.", "it is a symbolic link");
    Entry e;
    e.target = path;
    m_entries.push_back(e);
    Entry& added = m_entries.back();
    added.temp = WriteTempBeside(path, added.target, bytes, m_disk.Write);
    StepDone();
    std::ifstream old(added.target, std::ios::binary);
    if (old) {
        const std::string oldBytes((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>());
        if (old.bad())
            throw EQlFileError("Cannot read " + path + ".", ErrorText(errno));
        added.backup = WriteTempBeside(path, added.target, oldBytes, m_disk.Write);
        StepDone();
    }
}

void AtomicFileSet::Commit() {
    size_t done = 0;
    for (; done < m_entries.size(); ++done) {
        Entry& e = m_entries[done];
        if (RenameForCommit(e.temp, e.target, m_disk) != 0)
            break;
        e.temp.clear();
        StepDone();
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
        throw EQlFileError("Cannot write " + m_entries[done].target + ": " + ErrorText(err), ErrorText(err));
    }
    for (auto& e : m_entries) {
        if (!e.backup.empty()) {
            ::unlink(e.backup.c_str());
            e.backup.clear();
            StepDone();
        }
        SyncFolder(FolderOf(e.target));
    }
}

void AtomicFileSet::StepDone() const {
    if (m_disk.SetStep)
        m_disk.SetStep();
}

}  // namespace quillet::platform
