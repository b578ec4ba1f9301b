/*
 * Carries out the broker's file operations in this process through POSIX calls: a wildcard folder
 * search, DOS time stamps, and deleting, opening and copying files and creating folders. UseBroker
 * always declines, so the broker window is always 0. A search runs BrokerFindFirst, then
 * BrokerFindNext until it returns nonzero, then BrokerFindClose. The open directory lives in a
 * TFindState that copies of a TSearchRec share through FindHandle. It is closed when its last
 * owner lets go. BrokerCopyFile is built on BrokerDeleteFile and BrokerForceDirectories.
 */
#include "vault/broker.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <cerrno>
#include <filesystem>

#include "platform/atomic_file.h"
#include "vault/tw_file.h"

namespace fs = std::filesystem;

namespace quillet {

// Holds the open directory stream of one search. The destructor closes the stream, so dropping the
// last shared owner ends the search.
struct TFindState {
    DIR* dir = nullptr;
    std::string pattern;  // fnmatch form of the caller's wildcard
    // Holds the attribute bits whose entries the search skips.
    int excludeAttr = 0;
    ~TFindState() {
        if (dir)
            ::closedir(dir);
    }
};

namespace {

// Only "*" and "?" are wildcards in a search; brackets and backslashes are
// ordinary characters of a name.
std::string FnmatchPattern(const std::string& wildcard) {
    // This is mapped to "*" so that a name without a dot also matches; fnmatch would demand a dot
    // for "*.*".
    if (wildcard == "*.*")
        return "*";
    std::string out;
    for (char c : wildcard) {
        // With fnmatch flags 0, a backslash escapes the next character. So "a[1].txt" becomes
        // "a\[1\].txt" and matches only that name.
        if (c == '[' || c == ']' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

std::int64_t ModifiedNs(const struct stat& st) {
    // For example, 2 s and 500 ns give 2000000500.
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

int AttributesOf(const std::string& name, const struct stat& st) {
    int attr = 0;
    if (S_ISDIR(st.st_mode))
        attr |= faDirectory;
    else if (!S_ISREG(st.st_mode))
        attr |= faSysFile;
    // Only the owner's write bit counts; the group and other bits are ignored.
    if (!(st.st_mode & S_IWUSR))
        attr |= faReadOnly;
    // fnmatch gets no FNM_PERIOD, so "*" also matches a name with a leading dot. Only excludeAttr
    // keeps such names out.
    if (!name.empty() && name[0] == '.')
        attr |= faHidden;
    return attr;
}

// Reads entries until one matches; 0 when found, ENOENT when the folder has no more.
int NextMatch(TFindState& state, TSearchRec& rec) {
    const int dirFd = ::dirfd(state.dir);
    for (;;) {
        // readdir returns null both at the end of the folder and on an error. Clearing errno first
        // tells the two apart.
        errno = 0;
        const dirent* entry = ::readdir(state.dir);
        if (!entry)
            return errno ? errno : ENOENT;
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        if (::fnmatch(state.pattern.c_str(), name.c_str(), 0) != 0)
            continue;
        struct stat st {};
        // The first call follows a link and reports its target. A dangling link fails that call
        // and is then reported as the link itself.
        if (::fstatat(dirFd, name.c_str(), &st, 0) != 0 &&
            ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;  // gone since readdir
        const int attr = AttributesOf(name, st);
        if (attr & state.excludeAttr)
            continue;
        rec.Name = name;
        rec.Attr = attr;
        // Folders and special entries report size 0.
        rec.Size = S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : 0;
        rec.TimeNs = ModifiedNs(st);
        rec.Inode = st.st_ino;
        return 0;
    }
}

bool IsFile(const std::string& path) {
    struct stat st {};
    // stat follows links, and anything that is not a folder counts. So a socket, or a link to a
    // file, is a file here.
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace

bool UseBroker(TBrokerWindow& window) {
    // Only a sandboxed browser process needs the broker, and none of ours runs
    // sandboxed; every operation runs in this process.
    window = 0;
    return false;
}

TBrokerWindow GetBrokerWindow() {
    TBrokerWindow window = 0;
    return UseBroker(window) ? window : 0;
}

int BrokerFindFirst(const std::string& path, int attr, TSearchRec& rec) {
    rec.FindHandle.reset();
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string wildcard = slash == std::string::npos ? path : path.substr(slash + 1);
    // A path that ends in "/" has no wildcard.
    if (wildcard.empty())
        return ENOENT;

    auto state = std::make_shared<TFindState>();
    state->dir = ::opendir(folder.c_str());
    if (!state->dir)
        return errno;
    state->pattern = FnmatchPattern(wildcard);
    // Read-only and archive are never excluded. With attr = faDirectory (0x10), ~0x10 & 0x1E =
    // 0x0E. Hidden, special and volume entries are then skipped, and folders are kept.
    state->excludeAttr = ~attr & (faHidden | faSysFile | faVolumeID | faDirectory);
    const int result = NextMatch(*state, rec);
    // On failure the state is destroyed here, which closes the directory, and FindHandle stays
    // empty.
    if (result == 0)
        rec.FindHandle = std::move(state);
    return result;
}

int BrokerFindNext(TBrokerWindow /*brokerWindow*/, TSearchRec& rec) {
    // There is no handle after a failed first search or after a close. The end of the folder
    // (ENOENT) keeps the handle until BrokerFindClose.
    if (!rec.FindHandle)
        return EBADF;
    return NextMatch(*rec.FindHandle, rec);
}

void BrokerFindClose(TSearchRec& rec) {
    rec.FindHandle.reset();
}

std::uint32_t DosDateTimeFromNs(std::int64_t unixNs) {
    // The milliseconds are truncated away; the DOS form keeps only two-second steps anyway.
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(unixNs / 1000000).toLocalTime();
    const QDate d = local.date();
    const QTime t = local.time();
    // The year field has 7 bits, offsets 0-127 from 1980, hence the limit of 2107.
    if (!d.isValid() || d.year() < 1980 || d.year() > 2107)
        return 0;
    const std::uint32_t date =
        static_cast<std::uint32_t>(((d.year() - 1980) << 9) | (d.month() << 5) | d.day());
    // At 14:30:47 this is (14<<11)|(30<<5)|23 = 0x73D7; the odd second is lost.
    const std::uint32_t time =
        static_cast<std::uint32_t>((t.hour() << 11) | (t.minute() << 5) | (t.second() / 2));
    return (date << 16) | time;
}

std::uint32_t BrokerFileAge(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return 0;
    return DosDateTimeFromNs(ModifiedNs(st));
}

bool BrokerDeleteFile(const std::string& path) {
    // A folder or a missing path gives false without trying unlink. A link to a file passes this
    // check, and unlink then removes the link itself.
    if (!IsFile(path))
        return false;
    return ::unlink(path.c_str()) == 0;
}

void BrokerSaveText(const std::string& path, const std::string& text) {
    platform::WriteFileAtomic(path, text);
}

bool BrokerOpenFile(const std::string& path, int creationDisposition) {
    int flags = O_RDWR | O_CLOEXEC;
    // Each disposition maps onto open flags. For example, CREATE_NEW on an existing file fails
    // through O_EXCL. CREATE_ALWAYS and TRUNCATE_EXISTING empty the file as a side effect.
    switch (creationDisposition) {
        case CREATE_NEW:
            flags |= O_CREAT | O_EXCL;
            break;
        case CREATE_ALWAYS:
            flags |= O_CREAT | O_TRUNC;
            break;
        case OPEN_EXISTING:
            break;
        case OPEN_ALWAYS:
            flags |= O_CREAT;
            break;
        case TRUNCATE_EXISTING:
            flags |= O_TRUNC;
            break;
        default:
            return false;
    }
    // For a new file, 0666 is reduced by the process umask.
    const int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

bool BrokerForceDirectories(const std::string& folder) {
    if (folder.empty())
        return false;
    std::error_code ec;
    fs::create_directories(folder, ec);
    // The error from the creation is not read. An already existing folder counts as success, and a
    // file at that path gives false.
    return fs::is_directory(folder, ec);
}

bool BrokerCopyFile(const std::string& source, const std::string& target) {
    std::error_code ec;
    // is_regular_file follows links. The string comparison catches only a target spelled exactly
    // like the source.
    if (!fs::is_regular_file(source, ec) || source == target)
        return false;
    // Two spellings of one file must never delete it.
    if (fs::exists(target, ec) && fs::equivalent(source, target, ec))
        return false;
    // An existing target goes through BrokerDeleteFile, which refuses a folder, so copying onto a
    // folder fails.
    if (fs::exists(target, ec)) {
        if (!BrokerDeleteFile(target))
            return false;
    } else {
        // Only a target that does not exist yet may need its folder created.
        const std::string folder = ExtractFolder(target);
        if (!folder.empty() && !BrokerForceDirectories(folder))
            return false;
    }
    return CopyFileForced(source, target);
}

}  // namespace quillet
