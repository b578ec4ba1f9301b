#include "platform/user_dirs.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/errors.h"
#include "platform/temp_files.h"

namespace quillet::platform {

namespace {

std::string AbsoluteEnv(const char* name) {
    const char* value = std::getenv(name);
    if (value && value[0] == '/')
        return value;
    return {};
}

std::string StripTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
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
    return StripTrailingSlashes(home);
}

std::string ConfigFolder() {
    std::string base = AbsoluteEnv("XDG_CONFIG_HOME");
    if (base.empty())
        base = HomeFolder() + "/.config";
    base = StripTrailingSlashes(base);
    MakeFolders(base, 0700);
    const std::string folder = base + "/Tamberworks";
    EnsurePrivateFolder(folder);
    return folder;
}

std::string CacheFolder() {
    std::string base = AbsoluteEnv("XDG_CACHE_HOME");
    if (base.empty())
        base = HomeFolder() + "/.cache";
    base = StripTrailingSlashes(base);
    MakeFolders(base, 0700);
    const std::string folder = base + "/quillet";
    EnsurePrivateFolder(folder);
    return folder;
}

std::string RuntimeFolder() {
    std::string folder;
    if (std::string runtime = AbsoluteEnv("XDG_RUNTIME_DIR"); !runtime.empty()) {
        folder = StripTrailingSlashes(runtime) + "/quillet";
    } else {
        std::string tmp = AbsoluteEnv("TMPDIR");
        if (tmp.empty())
            tmp = "/tmp";
        folder = StripTrailingSlashes(tmp) + "/quillet-" + std::to_string(::geteuid());
    }
    EnsurePrivateFolder(folder);
    return folder;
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
