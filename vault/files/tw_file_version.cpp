#include "vault/files/tw_file_version.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>

#include "quillet_version.h"

namespace quillet {
namespace {

constexpr TFileVersion kBuildVersion{QUILLET_VERSION_MAJOR, QUILLET_VERSION_MINOR, QUILLET_VERSION_RELEASE,
                                     QUILLET_VERSION_BUILD};

std::string FormatVersion(const TFileVersion& v) {
    char text[64];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", v.major, v.minor, v.release, v.build);
    return text;
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    return !a.empty() && !b.empty() && ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The file of the loaded module that holds the address.
std::string ModuleFile(TModuleHandle module) {
    if (!module)
        return "/proc/self/exe";
    Dl_info info{};
    if (::dladdr(module, &info) == 0 || !info.dli_fname)
        return {};
    // The main program's own entry may be reported without a path.
    if (info.dli_fname[0] == '\0')
        return "/proc/self/exe";
    return info.dli_fname;
}

// Only files built from this source tree carry a version: the running program and
// the module this code is linked into (an add-on library).
bool IsOwnFile(const std::string& file) {
    static const int anchor = 0;
    return SameFile(file, "/proc/self/exe") || SameFile(file, ModuleFile(&anchor));
}

}  // namespace

bool GetFileVersionNumbers(const std::string& file, TFileVersion& version) {
    if (!IsOwnFile(file))
        return false;
    version = kBuildVersion;
    return true;
}

bool GetModuleVersionNumbers(TModuleHandle module, TFileVersion& version) {
    return GetFileVersionNumbers(ModuleFile(module), version);
}

std::string GetFileVersionString(const std::string& file) {
    TFileVersion v;
    GetFileVersionNumbers(file, v);
    return FormatVersion(v);
}

std::string GetModuleVersion(TModuleHandle module) {
    TFileVersion v;
    GetModuleVersionNumbers(module, v);
    return FormatVersion(v);
}

std::string GetAppVersion() {
    return FormatVersion(kBuildVersion);
}

unsigned GetAppBuildNumber() {
    return kBuildVersion.build;
}

std::string GetFileVersionValue(const std::string& file, const std::string& name) {
    TFileVersion v;
    if (!GetFileVersionNumbers(file, v))
        return {};
    if (name == "FileVersion" || name == "ProductVersion")
        return FormatVersion(v);
    return {};
}

}  // namespace quillet
