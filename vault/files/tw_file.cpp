#include "vault/files/tw_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/errors.h"
#include "platform/temp_files.h"
#include "platform/text.h"
#include "vault/files/vault_lock.h"

namespace quillet {
namespace {

using platform::UniqueFd;

bool UnlinkRetrying(const std::string& path) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (::unlink(path.c_str()) == 0)
            return true;
        if (errno == ENOENT)
            return false;
    }
    return false;
}

bool HasWildcard(std::string_view name) {
    return name.find_first_of("*?") != std::string_view::npos;
}

// "*" matches any run of characters, "?" any one character; nothing else is special.
bool MatchesWildcard(std::string_view pattern, std::string_view name) {
    size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// Deletes one entry of an open folder; a folder with everything in it. Every
// step works on descriptors opened without following links, so a link swapped
// in mid-way is deleted itself and never leads out of the tree.
bool DeleteEntryAt(int parentFd, const std::string& name) {
    struct stat st {};
    if (::fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (!S_ISDIR(st.st_mode))
        return ::unlinkat(parentFd, name.c_str(), 0) == 0;
    bool ok = true;
    {
        UniqueFd dir(::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (dir.Get() < 0)
            return false;
        // A folder we own but cannot write into is read-only, which does not stop a delete.
        if (st.st_uid == ::geteuid() && (st.st_mode & S_IRWXU) != S_IRWXU)
            ::fchmod(dir.Get(), (st.st_mode & 07777) | S_IRWXU);
        for (const auto& entry : platform::EntryNamesAt(dir.Get()))
            ok = DeleteEntryAt(dir.Get(), entry) && ok;
    }
    return ::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) == 0 && ok;
}

}  // namespace

std::string JoinWithDelimiter(std::string_view first, std::string_view second, std::string_view delimiter) {
    if (first.empty())
        return std::string(second);
    const bool endsWithDelimiter = first.ends_with(delimiter);
    if (second.empty())
        return std::string(endsWithDelimiter ? first.substr(0, first.size() - delimiter.size()) : first);
    std::string result(first);
    if (!endsWithDelimiter)
        result += delimiter;
    result += second;
    return result;
}

std::string JoinPath(std::string_view first, std::string_view second) {
    if (first == "/" && second.empty())
        return "/";
    return JoinWithDelimiter(first, second, "/");
}

bool FileExistsQuiet(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ExtractFolder(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    return slash == 0 ? "/" : path.substr(0, slash);
}

namespace {

// The vault folder that holds the path when the path lies below it (not the
// vault folder itself); empty otherwise.
std::string VaultAbove(const std::string& path) {
    const std::string vault = TVaultLock::VaultRootOf(path);
    if (vault.empty())
        return {};
    std::error_code ec;
    std::filesystem::path spelt;
    for (const auto& element : std::filesystem::absolute(path, ec))
        if (!element.empty() && element != ".")
            spelt /= element;
    return spelt.string() == vault ? std::string() : vault;
}

}  // namespace

bool CreateFolderTree(const std::string& folder) {
    std::string path = folder;
    if (!path.empty() && path.back() == '/')
        path.pop_back();
    if (path.empty() || IsDirectory(path))
        return true;
    // Inside a vault, no folder is made through a link that leads elsewhere.
    if (const std::string vault = VaultAbove(path); !vault.empty()) {
        try {
            platform::OpenFolderBelow(vault, path, true);
            return true;
        } catch (const EQuillet&) {
            return false;
        }
    }
    if (const size_t slash = path.rfind('/'); slash != std::string::npos)
        if (!CreateFolderTree(path.substr(0, slash)))
            return false;
    // Another process may make the same folder at the same moment.
    return ::mkdir(path.c_str(), 0777) == 0 || (errno == EEXIST && IsDirectory(path));
}

bool RemoveFile(const std::string& path) {
    if (const std::string vault = VaultAbove(path); !vault.empty())
        return platform::RemoveFileBelow(vault, path);
    // No read-only attribute to clear: a file's own mode does not stop its deletion here.
    return FileExistsQuiet(path) && UnlinkRetrying(path);
}

bool CopyFileForced(const std::string& source, const std::string& target) {
    if (!FileExistsQuiet(source) || target.empty())
        return false;
    struct stat targetStat {};
    if (::stat(target.c_str(), &targetStat) == 0) {
        struct stat sourceStat {};
        // The same file under two spellings (a link, "..", a second mount) must survive.
        if (::stat(source.c_str(), &sourceStat) != 0 ||
            (sourceStat.st_dev == targetStat.st_dev && sourceStat.st_ino == targetStat.st_ino))
            return false;
    }
    if (::lstat(target.c_str(), &targetStat) == 0 && S_ISDIR(targetStat.st_mode))
        return false;
    const std::string vault = VaultAbove(target);
    if (vault.empty() && !CreateFolderTree(ExtractFolder(target)))
        return false;
    // The copy replaces the old target in one rename, so a failed copy leaves it whole.
    try {
        platform::CopyFileAtomic(source, target, vault);
        return true;
    } catch (const EQuillet&) {
        return false;
    }
}

bool ShellDeleteFiles(const std::string& pathOrWildcard) {
    const std::string path = platform::WithoutTrailingSlash(pathOrWildcard);
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return false;
    UniqueFd parent;
    if (const std::string vault = VaultAbove(path); !vault.empty()) {
        // Inside a vault no folder on the way may be a link.
        try {
            std::string last;
            parent = platform::OpenParentBelow(vault, path, last, false);
        } catch (const EQuillet&) {
            return false;
        }
    } else {
        // The folder part may be spelt any way; the last component is never followed.
        const std::string folder =
            slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
        char resolved[PATH_MAX];
        if (!::realpath(folder.c_str(), resolved))
            return false;
        parent = UniqueFd(::open(resolved, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    if (parent.Get() < 0)
        return false;
    if (!HasWildcard(name))
        return DeleteEntryAt(parent.Get(), name);

    bool any = false, ok = true;
    for (const auto& entry : platform::EntryNamesAt(parent.Get())) {
        struct stat st {};
        if (!MatchesWildcard(name, entry) ||
            ::fstatat(parent.Get(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode))
            continue;
        any = true;
        ok = ::unlinkat(parent.Get(), entry.c_str(), 0) == 0 && ok;
    }
    return any && ok;
}

std::string MakeTempFileName(std::string_view extension) {
    try {
        return platform::CreateTempFile(extension);
    } catch (const EQuillet&) {
        return {};
    }
}

}  // namespace quillet
