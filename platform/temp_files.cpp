/*
 * Keeps temporary files in a per-process folder that only this user can use, made with mkdtemp
 * under $TMPDIR or /tmp. OpenPrivateFolder is the one check behind every public function: it opens
 * without following links and verifies owner and mode on the descriptor. PrivateTempFolder caches
 * the folder behind a mutex, rechecks it on each call and makes a new one when it has gone or the
 * base changed; CreateTempFile creates files relative to that folder's descriptor.
 */
#include "platform/temp_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/crypt2.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace quillet::platform {
namespace {

// A file descriptor closed on every path out of a scope.
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(Fd&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

std::string ErrorText() {
    return std::strerror(errno);
}

// Opens the folder without following a link and checks it on the open descriptor,
// so nothing can be swapped in between the check and the use.
Fd OpenPrivateFolder(const std::string& path, bool create = true) {
    if (create && ::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        throw EQuillet("Cannot create the folder " + path + ": " + ErrorText());
    // O_NOFOLLOW fails on a symbolic link and O_DIRECTORY on anything but a folder, so neither can
    // pass as the private folder.
    Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.Get() < 0)
        throw EQuillet("The folder " + path + " cannot be used as a private folder: " + ErrorText());
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0)
        throw EQuillet("Cannot examine the folder " + path + ": " + ErrorText());
    if (st.st_uid != ::geteuid())
        throw EQuillet("The folder " + path + " belongs to another user.");
    // 07777 also takes in the setuid, setgid and sticky bits, so any of them is cleared along with
    // group and other access.
    if ((st.st_mode & 07777) != 0700 && ::fchmod(fd.Get(), 0700) != 0)
        throw EQuillet("Cannot make the folder " + path + " private: " + ErrorText());
    return fd;
}

std::string RandomName(size_t length) {
    static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string name;
    for (size_t i = 0; i < length; ++i)
        name += kChars[crypt2::RandomBelow(sizeof(kChars) - 1)];
    return name;
}

}  // namespace

void EnsurePrivateFolder(const std::string& path) {
    OpenPrivateFolder(path);
}

void CheckPrivateFolder(const std::string& path) {
    OpenPrivateFolder(path, false);
}

namespace {

std::string TempBase() {
    std::string base = "/tmp";
    if (const char* tmp = std::getenv("TMPDIR"); tmp && tmp[0] == '/')
        base = tmp;
    base = WithoutTrailingSlash(base);
    // A base of "/" becomes empty so that base + "/" + name gives "/name", not "//name"; callers
    // open "/" for the empty base.
    return base == "/" ? std::string() : base;
}

std::string TempPrefix() {
    return "quillet-tmp-" + std::to_string(::geteuid()) + "-";
}

// The folder this process made; an empty one goes when the process ends.
struct ProcessTempFolder {
    std::mutex mutex;
    std::string base;
    std::string folder;
    pid_t owner = 0;
    ~ProcessTempFolder() {
        // The pid check keeps a forked child, which inherits this static, from removing its
        // parent's folder; rmdir only succeeds on an empty folder.
        if (!folder.empty() && owner == ::getpid())
            ::rmdir(folder.c_str());
    }
};

ProcessTempFolder& ProcessFolder() {
    static ProcessTempFolder instance;
    return instance;
}

}  // namespace

std::string PrivateTempFolder() {
    const std::string base = TempBase();
    ProcessTempFolder& made = ProcessFolder();
    std::lock_guard guard(made.mutex);
    // The cached folder counts only for the same base, so a changed $TMPDIR gets a folder of its
    // own.
    if (made.base == base && !made.folder.empty()) {
        try {
            CheckPrivateFolder(made.folder);
            return made.folder;
        } catch (const EQuillet&) {
            // Cleaned away behind our back: a new one takes its place.
        }
    }
    // A fresh name nobody could have taken first, unlike a fixed one in a shared folder.
    std::string folder = base + "/" + TempPrefix() + "XXXXXX";
    if (!::mkdtemp(folder.data()))
        throw EQuillet("Cannot create a private temporary folder in " + (base.empty() ? "/" : base) + ": " +
                       ErrorText());
    CheckPrivateFolder(folder);
    made.base = base;
    made.folder = folder;
    made.owner = ::getpid();
    return folder;
}

std::vector<std::string> PrivateTempFolders() {
    std::vector<std::string> folders;
    const std::string base = TempBase();
    const std::string prefix = TempPrefix();
    DIR* dir = ::opendir(base.empty() ? "/" : base.c_str());
    if (!dir)
        return folders;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        // The prefix carries the effective user id, so only this user's folders, from any of its
        // processes, are considered; "." and ".." never match it.
        if (!name.starts_with(prefix))
            continue;
        const std::string path = base + "/" + name;
        // A name that fails the checks, such as a link or another user's entry, is left out
        // without an error.
        try {
            CheckPrivateFolder(path);
            folders.push_back(path);
        } catch (const EQuillet&) {
        }
    }
    ::closedir(dir);
    return folders;
}

std::string CreateTempFile(std::string_view extension) {
    if (extension.find('/') != std::string_view::npos || extension.find('\0') != std::string_view::npos)
        throw EQuillet("A temporary file cannot have the extension \"" + std::string(extension) + "\".");
    const std::string folder = PrivateTempFolder();
    // Files are created relative to this descriptor, so the folder checked here is the one written
    // into even if its path changes meanwhile.
    Fd dir = OpenPrivateFolder(folder, false);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = "TMP" + RandomName(8) + std::string(extension);
        Fd file(
            ::openat(dir.Get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (file.Get() >= 0)
            return folder + "/" + name;
        if (errno != EEXIST)
            throw EQuillet("Cannot create a temporary file in " + folder + ": " + ErrorText());
    }
    throw EQuillet("Cannot find a free name for a temporary file in " + folder + ".");
}

}  // namespace quillet::platform
