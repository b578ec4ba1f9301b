#include "vault/files/vault_lock.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace quillet {
namespace {

constexpr std::string_view kVaultExtension = ".tamberkeychain";

bool IsVaultName(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || name.size() - dot < kVaultExtension.size())
        return false;
    // Only the extension's length is read: a longer one counts too.
    return platform::SameTextCtype(std::string_view(name).substr(dot, kVaultExtension.size()),
                                   kVaultExtension);
}

}  // namespace

std::string TVaultLock::VaultFolderOf(const std::string& path) {
    if (path.empty())
        return {};
    std::error_code ec;
    // Resolve links, so a vault reached through a link of another name is still found.
    fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
    if (ec)
        return {};
    if (!fs::is_directory(p, ec))
        p = p.parent_path();
    for (; !p.empty(); p = p.parent_path()) {
        if (IsVaultName(p.filename().string()) && fs::is_directory(p, ec))
            return p.string();
        if (p == p.root_path())
            break;
    }
    return {};
}

std::string TVaultLock::VaultRootOf(const std::string& path) {
    if (path.empty())
        return {};
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    if (ec)
        return {};
    std::vector<fs::path> prefixes;
    fs::path prefix;
    for (const auto& element : absolute) {
        if (element.empty() || element == ".")
            continue;
        prefix /= element;
        prefixes.push_back(prefix);
    }
    // The nearest folder with a vault's name; links at or above it are the user's own.
    for (auto it = prefixes.rbegin(); it != prefixes.rend(); ++it)
        if (IsVaultName(it->filename().string()) && fs::is_directory(*it, ec))
            return it->string();
    // Else the outermost link that leads to a vault: what lies below it is the vault's.
    for (const auto& p : prefixes) {
        const fs::path real = fs::canonical(p, ec);
        if (ec)
            break;
        if (IsVaultName(real.filename().string()) && fs::is_directory(real, ec))
            return p.string();
    }
    return {};
}

std::string TVaultLock::LockFileOf(const std::string& path) {
    const std::string vault = VaultFolderOf(path);
    return vault.empty() ? std::string() : vault + "/data/default/.lock";
}

bool TVaultLock::HeldByOtherProcess(const std::string& path) {
    const std::string lockFile = LockFileOf(path);
    return !lockFile.empty() && platform::FileLock::HeldByOtherProcess(lockFile);
}

TVaultLock::TVaultLock(const std::string& path) : m_vault(VaultFolderOf(path)) {
    if (!m_vault.empty())
        m_lock = std::make_unique<platform::FileLock>(m_vault + "/data/default/.lock");
}

void TVaultLock::MakeLockFolder() const {
    // Made without following links, so a planted one cannot place folders elsewhere.
    try {
        platform::OpenFolderBelow(m_vault, m_vault + "/data/default", true);
    } catch (const EQuillet&) {
        // the lock file's own open says what is wrong
    }
}

void TVaultLock::Lock() {
    if (!m_lock)
        return;
    MakeLockFolder();
    m_lock->Lock();
}

bool TVaultLock::TryLock() {
    if (!m_lock)
        return true;
    MakeLockFolder();
    return m_lock->TryLock();
}

namespace {

// What changes whenever a holder of the lock finishes a save: every save
// renames a new file into data/default, and most rewrite the index.
struct TSaveTrace {
    struct timespec folderChanged {
    }, contentsChanged{};
    ino_t contents = 0;
    off_t contentsSize = 0;

    bool operator!=(const TSaveTrace& other) const {
        const auto same = [](const struct timespec& a, const struct timespec& b) {
            return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
        };
        return !same(folderChanged, other.folderChanged) || !same(contentsChanged, other.contentsChanged) ||
               contents != other.contents || contentsSize != other.contentsSize;
    }
};

TSaveTrace SaveTraceOf(const std::string& vault) {
    TSaveTrace trace;
    struct stat st {};
    if (::stat((vault + "/data/default").c_str(), &st) == 0)
        trace.folderChanged = st.st_mtim;
    if (::lstat((vault + "/data/default/contents.js").c_str(), &st) == 0) {
        trace.contentsChanged = st.st_mtim;
        trace.contents = st.st_ino;
        trace.contentsSize = st.st_size;
    }
    return trace;
}

}  // namespace

bool TVaultLock::LockWithInUseWait(const TVaultLockWait& wait) {
    // Ten waits of 500 ms in which the holder saves nothing: it is stuck or
    // busy for long, and the writer gives up.
    constexpr int kIdleWaits = 10;
    // A holder that keeps finishing saves (many writers, a slow mount) is
    // waited for as long as it does, up to two minutes in all.
    constexpr int kMostWaits = 240;
    constexpr auto kInUseSpan = std::chrono::milliseconds(500);
    if (TryLock())
        return true;
    TSaveTrace seen = m_lock ? SaveTraceOf(m_vault) : TSaveTrace{};
    for (int waits = 0, idle = 0; wait && idle < kIdleWaits && waits < kMostWaits; ++waits) {
        if (!wait(kInUseSpan))
            return false;
        if (TryLock())
            return true;
        const TSaveTrace now = m_lock ? SaveTraceOf(m_vault) : TSaveTrace{};
        idle = now != seen ? 0 : idle + 1;
        seen = now;
    }
    return false;
}

void TVaultLock::Unlock() {
    if (m_lock)
        m_lock->Unlock();
}

}  // namespace quillet
