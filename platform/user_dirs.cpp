#include "platform/user_dirs.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/errors.h"
#include "platform/temp_files.h"
#include "platform/text.h"

namespace quillet::platform {

namespace {

std::string AbsoluteEnv(const char* name) {
    const char* value = std::getenv(name);
    if (value && value[0] == '/')
        return value;
    return {};
}

// Creates each missing level of an ordinary folder path (not the private ones).
void MakeFolders(const std::string& path, mode_t mode) {
    std::string::size_type pos = 1;
    while (pos != std::string::npos) {
        pos = path.find('/', pos);
        const std::string part = path.substr(0, pos);
        if (!part.empty() && ::mkdir(part.c_str(), mode) != 0 && errno != EEXIST)
            throw EQuillet("Cannot create the folder " + part + ": " + std::strerror(errno));
        if (pos != std::string::npos)
            ++pos;
    }
}

}  // namespace

std::string HomeFolder() {
    std::string home = AbsoluteEnv("HOME");
    if (home.empty()) {
        if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir)
            home = pw->pw_dir;
    }
    if (home.empty())
        throw EQuillet("The home folder of this user is not known.");
    return WithoutTrailingSlash(home);
}

std::string ConfigFolder() {
    std::string base = AbsoluteEnv("XDG_CONFIG_HOME");
    if (base.empty())
        base = HomeFolder() + "/.config";
    base = WithoutTrailingSlash(base);
    MakeFolders(base, 0700);
    const std::string folder = base + "/Tamberworks";
    EnsurePrivateFolder(folder);
    return folder;
}

std::string CacheFolder() {
    std::string base = AbsoluteEnv("XDG_CACHE_HOME");
    if (base.empty())
        base = HomeFolder() + "/.cache";
    base = WithoutTrailingSlash(base);
    MakeFolders(base, 0700);
    const std::string folder = base + "/quillet";
    EnsurePrivateFolder(folder);
    return folder;
}

namespace {

// Where the fixed fallback name is taken by someone else, this user's processes
// share a folder made with mkdtemp; its path waits for them in a file of the
// user's own cache folder, which nobody else can write.
std::string RuntimePointerFile() {
    return CacheFolder() + "/runtime-folder";
}

std::string RuntimePrefix(const std::string& base) {
    return base + "/quillet-" + std::to_string(::geteuid()) + "-";
}

// The recorded folder when it is still one of ours; empty otherwise.
std::string CheckedRecord(const std::string& recorded, const std::string& base) {
    const std::string prefix = RuntimePrefix(base);
    if (!recorded.starts_with(prefix) || recorded.find('/', prefix.size()) != std::string::npos)
        return {};
    try {
        CheckPrivateFolder(recorded);
        return recorded;
    } catch (const EQuillet&) {
        return {};
    }
}

std::string ReadRecord(int fd) {
    std::string recorded(4096, '\0');
    const ssize_t n = ::pread(fd, recorded.data(), recorded.size(), 0);
    recorded.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return recorded;
}

// A folder chosen before because the fixed name was taken stays the one, so
// processes started before and after the name came free still meet.
std::string RecordedRuntimeFolder(const std::string& base) {
    try {
        const std::string pointer = RuntimePointerFile();
        const int fd = ::open(pointer.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return {};
        while (::flock(fd, LOCK_SH) != 0 && errno == EINTR) {
        }
        const std::string recorded = ReadRecord(fd);
        ::close(fd);
        return CheckedRecord(recorded, base);
    } catch (const EQuillet&) {
        return {};
    }
}

std::string RedirectedRuntimeFolder(const std::string& base, const std::string& taken) {
    const std::string pointer = RuntimePointerFile();
    const int fd = ::open(pointer.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw EQuillet(taken + " Cannot use " + pointer + " instead: " + std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    // Gone or taken as well: a new one replaces it.
    if (std::string recorded = CheckedRecord(ReadRecord(fd), base); !recorded.empty())
        return recorded;
    std::string folder = RuntimePrefix(base) + "XXXXXX";
    if (!::mkdtemp(folder.data()))
        throw EQuillet(taken + " Cannot create a folder in " + base + " instead: " + std::strerror(errno));
    CheckPrivateFolder(folder);
    if (::ftruncate(fd, 0) != 0 ||
        ::pwrite(fd, folder.data(), folder.size(), 0) != static_cast<ssize_t>(folder.size()) ||
        ::fsync(fd) != 0) {
        const int err = errno;
        ::rmdir(folder.c_str());
        throw EQuillet(taken + " Cannot write " + pointer + ": " + std::strerror(err));
    }
    return folder;
}

}  // namespace

std::string RuntimeFolder() {
    if (std::string runtime = AbsoluteEnv("XDG_RUNTIME_DIR"); !runtime.empty()) {
        const std::string folder = WithoutTrailingSlash(runtime) + "/quillet";
        EnsurePrivateFolder(folder);
        return folder;
    }
    std::string base = AbsoluteEnv("TMPDIR");
    if (base.empty())
        base = "/tmp";
    base = WithoutTrailingSlash(base);
    if (base == "/")
        base.clear();
    if (std::string recorded = RecordedRuntimeFolder(base); !recorded.empty())
        return recorded;
    // A fixed name, so this user's processes find each other without a session;
    // anyone can create it first in a shared folder, so it is checked each time.
    const std::string folder = base + "/quillet-" + std::to_string(::geteuid());
    try {
        EnsurePrivateFolder(folder);
        return folder;
    } catch (const EQuillet& e) {
        return RedirectedRuntimeFolder(base, e.what());
    }
}

std::string RuntimeSubFolder(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        throw EQuillet("Bad runtime folder name: " + name);
    const std::string folder = RuntimeFolder() + "/" + name;
    EnsurePrivateFolder(folder);
    return folder;
}

std::string SessionTag() {
    // FNV-1a: only needs to tell sessions apart, not resist anyone.
    std::uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : RuntimeFolder()) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%012llx", static_cast<unsigned long long>(hash & 0xFFFFFFFFFFFFull));
    return text;
}

std::string SessionObjectName(const std::string& what) {
    return "/quillet-" + std::to_string(::geteuid()) + "-" + SessionTag() + "-" + what;
}

}  // namespace quillet::platform
