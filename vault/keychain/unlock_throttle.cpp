/*
 * Keeps the count of wrong master-password tries per vault in a small file under the user's
 * runtime folder, so every process of the user shares one slow-down. Each public method runs
 * Update. Update opens and locks the state file through OpenLocked, parses its three lines, lets a
 * lambda change the state, and writes the state back only when the lambda or the parse asks for
 * it. A wait end is a boot-clock time tagged with the kernel's boot id, so a wait written before a
 * restart reads as over. When no file can be used, the same lambdas run on m_memory.
 */
#include "vault/keychain/unlock_throttle.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "platform/crypt2.h"
#include "platform/errors.h"
#include "platform/file_lock.h"
#include "platform/user_dirs.h"

namespace quillet {

namespace {

// Upper bound of a stored count: a file that says more reads as damaged, and BeginTry stops
// counting here.
constexpr int kMaxCounted = 1000;
// A state file longer than this reads as damaged; Update reads one byte more to notice it.
constexpr std::size_t kMaxStateText = 512;

// Times of the boot clock mean nothing after a restart.
const std::string& BootId() {
    // Read once per process from the Linux file whose id changes at every boot.
    static const std::string id = [] {
        std::ifstream file("/proc/sys/kernel/random/boot_id");
        std::string text;
        std::getline(file, text);
        return text;
    }();
    return id;
}

// Takes away whatever sits where the state file belongs: a link, a folder, a
// file of another owner or with other names.
void RemoveForeign(const std::string& path) {
    // lstat removes a symbolic link itself, never what it points at.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode))
        ::rmdir(path.c_str());
    else
        ::unlink(path.c_str());
}

// The state file, open and locked; -1 when it cannot be had.
int OpenLocked(const std::string& path) {
    // Each foreign thing that is removed earns one more open. If it keeps coming back, after three
    // tries the file is given up and Update counts in memory.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // The file is created 0600 when missing; O_NOFOLLOW makes a link at this path fail with
        // ELOOP instead of being followed.
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
        if (fd < 0) {
            // These errors mean something other than our plain file sits at the path. Any other
            // error, such as a missing folder, gives up at once.
            if (errno == ELOOP || errno == EISDIR || errno == EACCES || errno == ENXIO || errno == EPERM) {
                RemoveForeign(path);
                continue;
            }
            return -1;
        }
        struct stat st {};
        // Only a regular file owned by this user and with a single name is used.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1) {
            ::close(fd);
            RemoveForeign(path);
            continue;
        }
        // A mode that was loosened is tightened through the descriptor; if that fails, the file is
        // not used.
        if ((st.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0) {
            ::close(fd);
            return -1;
        }
        // The lock is held until close at the end of Update, so the read, change and write form
        // one step across processes.
        const int rc = platform::WholeFileLock(fd, LOCK_EX);
        // Another process may have replaced the file while we waited.
        struct stat now {};
        // If the path was removed and made again while the lock was awaited, the lock sits on an
        // orphan file and the open starts over.
        if (rc != 0 || ::lstat(path.c_str(), &now) != 0 || now.st_ino != st.st_ino ||
            now.st_dev != st.st_dev) {
            ::close(fd);
            if (rc != 0)
                return -1;
            continue;
        }
        return fd;
    }
    return -1;
}

// True only when the whole text is a decimal number. from_chars takes a leading minus but no plus
// or blanks, and the caller rejects negatives.
bool ParseNumber(std::string_view text, std::int64_t& value) {
    if (text.empty())
        return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

TQlUnlockThrottle::TQlUnlockThrottle(const std::string& vaultPath,
                                     std::shared_ptr<platform::MonotonicClock> clock)
    : m_clock(std::move(clock)) {
    std::error_code ec;
    // Spellings of one folder that resolve alike share one state file; when resolving fails, the
    // path is used as given.
    std::string key = std::filesystem::weakly_canonical(vaultPath, ec).string();
    if (ec || key.empty())
        key = vaultPath;
    try {
        // The first 32 hex digits of the path's SHA-256 name the file: a fixed length and no
        // slashes.
        m_file = platform::RuntimeSubFolder("unlock") + "/" + platform::crypt2::Sha256Hex(key).substr(0, 32);
    } catch (const EQuillet&) {
        m_file.clear();  // counted in this process only
    }
}

// Example: 3 failures wait 1000 ms, 4 wait 2000 and 7 wait 16000. From 8 on the shift stops at 5
// (32000), which the cap turns into 30000.
std::int64_t TQlUnlockThrottle::DelayAfter(int failures) {
    if (failures < kFreeTries)
        return 0;
    return std::min<std::int64_t>(kMaxDelayMilliseconds, std::int64_t(1000)
                                                             << std::min(failures - kFreeTries, 5));
}

template <class F>
void TQlUnlockThrottle::Update(F change) {
    const std::int64_t now = m_clock->NowMilliseconds();
    const int fd = m_file.empty() ? -1 : OpenLocked(m_file);
    if (fd < 0) {
        change(m_memory, now);
        return;
    }
    // One byte beyond the limit, so an overlong file shows as n > kMaxStateText.
    char buffer[kMaxStateText + 1];
    ssize_t n;
    do
        n = ::pread(fd, buffer, sizeof buffer, 0);
    while (n < 0 && errno == EINTR);

    TState state;
    bool repaired = false;  // the file's text is not what it should say
    if (n > 0) {
        // failures=N, notBefore=MS and boot=ID, one a line; anything else is damage.
        std::int64_t failures = -1, notBefore = -1;
        std::string boot;
        bool good = std::size_t(n) <= kMaxStateText;
        std::string_view text(buffer, good ? std::size_t(n) : 0);
        while (good && !text.empty()) {
            const std::size_t end = text.find('\n');
            // Every line must end in a newline, the last one included; text cut off mid-line is
            // damage.
            if (end == std::string_view::npos) {
                good = false;
                break;
            }
            const std::string_view line = text.substr(0, end);
            text.remove_prefix(end + 1);
            if (line.starts_with("failures="))
                good = ParseNumber(line.substr(9), failures);
            else if (line.starts_with("notBefore="))
                good = ParseNumber(line.substr(10), notBefore);
            else if (line.starts_with("boot="))
                boot = line.substr(5);
            else
                good = false;
        }
        // A missing failures or notBefore line stays -1 and fails this test. A wait from another
        // boot is dropped.
        if (good && failures >= 0 && failures <= kMaxCounted && notBefore >= 0) {
            state.failures = int(failures);
            state.notBefore = boot == BootId() ? notBefore : 0;
        } else {
            // Damaged text counts the free tries as used, with no wait. The next BeginTry is
            // allowed but raises failures to 4, which sets a 2000 ms wait.
            state.failures = kFreeTries;
            repaired = true;
        }
        // No wait is ever longer than the longest the slow-down sets.
        if (state.notBefore > now + kMaxDelayMilliseconds) {
            state.notBefore = now + kMaxDelayMilliseconds;
            repaired = true;
        }
    }
    // Repaired text is written back even when the change asks for nothing, so Failures or
    // WaitMilliseconds also mend a damaged file.
    if (change(state, now) || repaired) {
        const std::string text = "failures=" + std::to_string(state.failures) +
                                 "\nnotBefore=" + std::to_string(state.notBefore) + "\nboot=" + BootId() +
                                 "\n";
        ssize_t written;
        do
            written = ::pwrite(fd, text.data(), text.size(), 0);
        while (written < 0 && errno == EINTR);
        // The file is truncated only after a complete write, which drops the leftover bytes of a
        // longer old text.
        if (written == ssize_t(text.size()))
            (void)!::ftruncate(fd, off_t(text.size()));
    }
    ::close(fd);
}

// Example with no wait pending: the third wrong try in a row raises failures from 2 to 3 and sets
// notBefore to now + 1000. A fourth BeginTry within that second returns false.
bool TQlUnlockThrottle::BeginTry() {
    bool allowed = false;
    Update([&](TState& state, std::int64_t now) {
        if (state.notBefore > now)
            return false;
        state.failures = std::min(state.failures + 1, kMaxCounted);
        state.notBefore = now + DelayAfter(state.failures);
        allowed = true;
        return true;
    });
    return allowed;
}

void TQlUnlockThrottle::Failed() {
    Update([](TState& state, std::int64_t now) {
        // Tries of other processes may have counted meanwhile: the longest wait wins.
        const std::int64_t end = now + DelayAfter(state.failures);
        // Another process may already have set a later end; the later end stays and nothing is
        // written.
        if (state.notBefore >= end)
            return false;
        state.notBefore = end;
        return true;
    });
}

void TQlUnlockThrottle::Succeeded() {
    Update([](TState& state, std::int64_t) {
        // Writes zero for both fields, which also lifts a wait that other processes set.
        state = TState();
        return true;
    });
}

int TQlUnlockThrottle::Failures() {
    int failures = 0;
    Update([&](TState& state, std::int64_t) {
        failures = state.failures;
        return false;
    });
    return failures;
}

std::int64_t TQlUnlockThrottle::WaitMilliseconds() {
    std::int64_t wait = 0;
    Update([&](TState& state, std::int64_t now) {
        wait = std::max<std::int64_t>(0, state.notBefore - now);
        return false;
    });
    return wait;
}

}  // namespace quillet
