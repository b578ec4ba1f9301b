/*
 * Keeps the vault's record of merge clashes in data/default under the vault root, one text line
 * per clash, plus an empty trace file named for each clash whose line could not be written.
 * RecordMergeClash reads the record, refuses to touch one it cannot read, appends the clash and
 * rewrites the whole file atomically, keeping the newest kMaxClashes lines. ReadMergeClashes
 * returns the record's lines followed by the clashes named by trace files. ForgetMergeClashes,
 * under the lock, deletes the shown traces and then rewrites the record without the shown lines.
 * Every access goes through a descriptor for data/default opened below the root, and symbolic
 * links are never followed.
 */
#include "vault/items/merge_clashes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <sstream>

#include "platform/atomic_file.h"
#include "platform/errors.h"
#include "vault/files/vault_lock.h"
#include "vault/text/ql_consts.h"

namespace quillet {
namespace {

// A larger record is reported as a problem and never read or rewritten; the same limit caps what
// ReadRegularFileAt reads.
constexpr std::size_t kMaxRecordSize = 1024 * 1024;
// The oldest lines go first once the record is this long.
constexpr std::size_t kMaxClashes = 1000;

// Falls back to the given folder when VaultRootOf yields an empty root.
std::string RootOf(const std::string& vaultFolder) {
    const std::string root = TVaultLock::VaultRootOf(vaultFolder);
    return root.empty() ? vaultFolder : root;
}

std::string RecordPath(const std::string& root) {
    return root + "/data/default/" + kMergeClashFile;
}

// Needs three whitespace-separated words: a valid id, a whole decimal time, and two letters from
// "h-" and "n-". For example, "<uuid> 42 h-" gives time 42, history true and notes false. Words
// after the third are ignored, and any other shape yields nothing.
std::optional<TMergeClash> ParseLine(const std::string& line) {
    std::istringstream in(line);
    std::string uuid, time, where;
    if (!(in >> uuid >> time >> where) || !IsValidId(uuid) || where.size() != 2 ||
        (where[0] != 'h' && where[0] != '-') || (where[1] != 'n' && where[1] != '-'))
        return std::nullopt;
    // The time starts at 0 and from_chars fills it in; recorded keeps its default, true.
    TMergeClash clash{uuid, 0, where[0] == 'h', where[1] == 'n'};
    const auto [end, error] = std::from_chars(time.data(), time.data() + time.size(), clash.time);
    // The time must fill its whole word: "42x" stops before the x and drops the line.
    if (error != std::errc() || end != time.data() + time.size())
        return std::nullopt;
    return clash;
}

std::string WhereOf(const TMergeClash& clash) {
    return std::string(clash.history ? "h" : "-") + (clash.notes ? "n" : "-");
}

std::string LineOf(const TMergeClash& clash) {
    // The trailing newline is what lets ReadRecord split the text with getline.
    return clash.uuid + " " + std::to_string(clash.time) + " " + WhereOf(clash) + "\n";
}

constexpr std::string_view kUnrecordedPrefix = ".clash-not-recorded.";

// The clash an unrecorded clash's file name stands for.
std::optional<TMergeClash> ParseUnrecordedName(std::string_view name) {
    if (name.substr(0, kUnrecordedPrefix.size()) != kUnrecordedPrefix)
        return std::nullopt;
    // The dots of the name become spaces so ParseLine can split it like a record line.
    std::string line(name.substr(kUnrecordedPrefix.size()));
    std::replace(line.begin(), line.end(), '.', ' ');
    std::optional<TMergeClash> clash = ParseLine(line);
    if (clash) {
        // The rebuilt name must match exactly. "007" parses as 7 but rebuilds as "7", so such a
        // name is rejected.
        clash->recorded = false;
        // Only the name this writer gives it.
        if (UnrecordedClashName(*clash) != name)
            return std::nullopt;
    }
    return clash;
}

// The clashes whose lines could not be written, oldest first.
std::vector<TMergeClash> ReadUnrecorded(const std::string& root) {
    std::vector<TMergeClash> clashes;
    try {
        const platform::UniqueFd data = platform::OpenFolderBelow(root, root + "/data/default", false);
        // fdopendir takes over the descriptor it is given and closedir closes it, so a duplicate
        // is opened here and data keeps its own.
        const int fd = ::openat(data.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
        if (!dir) {
            if (fd >= 0)
                ::close(fd);
            return clashes;
        }
        while (const dirent* e = ::readdir(dir)) {
            struct stat st {};
            // Only regular files count; a link with a matching name is skipped because
            // AT_SYMLINK_NOFOLLOW inspects the link itself.
            if (const std::optional<TMergeClash> clash = ParseUnrecordedName(e->d_name);
                clash && ::fstatat(data.Get(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISREG(st.st_mode))
                clashes.push_back(*clash);
        }
        ::closedir(dir);
    } catch (const EQuillet&) {
    }
    // Sorting by time, then by uuid, gives oldest first with a stable order for ties.
    std::sort(clashes.begin(), clashes.end(), [](const TMergeClash& a, const TMergeClash& b) {
        return a.time != b.time ? a.time < b.time : a.uuid < b.uuid;
    });
    return clashes;
}

// Leaves the empty file that names a clash whose line could not be written:
// a name needs no room for data, so it is made even on a full disk.
void LeaveUnrecordedTrace(const std::string& root, const TMergeClash& clash) {
    try {
        const platform::UniqueFd data = platform::OpenFolderBelow(root, root + "/data/default", false);
        // O_EXCL with O_NOFOLLOW makes the open fail quietly when a trace or a link already has
        // the name. The descriptor closes at scope end, leaving an empty 0600 file.
        const platform::UniqueFd trace(::openat(data.Get(), UnrecordedClashName(clash).c_str(),
                                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    } catch (const EQuillet&) {
    }
}

// The record as it lies: its well-formed lines, or why it cannot be read.
struct TRecord {
    std::vector<TMergeClash> clashes;
    std::string problem;  // empty: read, or there is none
    bool link = false;    // a symbolic link lies where it belongs: no record of ours
};

// A missing file, or a folder that cannot be opened, gives an empty record with no problem;
// malformed lines are skipped without a word.
TRecord ReadRecord(const std::string& root) {
    TRecord record;
    std::optional<std::string> text;
    try {
        const platform::UniqueFd data = platform::OpenFolderBelow(root, root + "/data/default", false);
        struct stat st {};
        if (::fstatat(data.Get(), kMergeClashFile, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                record.problem = std::string("it cannot be read: ") + std::strerror(errno) + ".";
            return record;
        }
        if (S_ISLNK(st.st_mode)) {
            record.link = true;
            return record;
        }
        if (!S_ISREG(st.st_mode)) {
            record.problem = "it is not a file.";
            return record;
        }
        if (static_cast<std::size_t>(st.st_size) > kMaxRecordSize) {
            record.problem = "it is larger than 1 MiB, more than Quillet ever writes.";
            return record;
        }
        text = platform::ReadRegularFileAt(data.Get(), kMergeClashFile, kMaxRecordSize);
    } catch (const EQuillet&) {
        return record;
    }
    if (!text) {
        record.problem = "it cannot be read.";
        return record;
    }
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);)
        if (const std::optional<TMergeClash> clash = ParseLine(line))
            record.clashes.push_back(*clash);
    return record;
}

// An empty list removes the file instead of writing an empty one.
void WriteRecord(const std::string& root, const std::vector<TMergeClash>& clashes,
                 const platform::Disk& disk) {
    const std::string path = RecordPath(root);
    if (clashes.empty()) {
        platform::RemoveFileBelow(root, path);
        return;
    }
    std::string text;
    // Only the newest lines are kept: with 1005 clashes, first is 5, so entries 5 through 1004 are
    // written.
    const std::size_t first = clashes.size() > kMaxClashes ? clashes.size() - kMaxClashes : 0;
    for (std::size_t i = first; i < clashes.size(); ++i)
        text += LineOf(clashes[i]);
    platform::WriteFileAtomicBelow(root, path, text, false, disk);
}

}  // namespace

std::string UnrecordedClashName(const TMergeClash& clash) {
    return std::string(kUnrecordedPrefix) + clash.uuid + "." + std::to_string(clash.time) + "." +
           WhereOf(clash);
}

void RecordMergeClash(const std::string& vaultFolder, const TMergeClash& clash, const platform::Disk& disk) {
    // Checked first, so that both the line and any trace name stay parseable.
    if (!IsValidId(clash.uuid))
        throw EQuillet("\"" + clash.uuid + "\" is not a valid item id.");
    const std::string root = RootOf(vaultFolder);
    TRecord record = ReadRecord(root);
    // Never written over: the lines in it may not have been shown yet.
    if (!record.problem.empty()) {
        LeaveUnrecordedTrace(root, clash);
        throw EQuillet("Cannot record the clash in " + RecordPath(root) + ": " + record.problem);
    }
    try {
        // A link planted by another writer is no record of ours; the link goes,
        // never what it points to.
        if (record.link)
            platform::RemoveFileBelow(root, RecordPath(root));
        record.clashes.push_back(clash);
        record.clashes.back().recorded = true;
        // Any failure here, whether removing the link or writing, leaves a trace before the error
        // is rethrown.
        WriteRecord(root, record.clashes, disk);
    } catch (const EQuillet&) {
        LeaveUnrecordedTrace(root, clash);
        throw;
    }
}

std::vector<TMergeClash> ReadMergeClashes(const std::string& vaultFolder) {
    const std::string root = RootOf(vaultFolder);
    // Record lines come first and traces after; the two groups are not merged by time.
    std::vector<TMergeClash> clashes = ReadRecord(root).clashes;
    for (TMergeClash& clash : ReadUnrecorded(root))
        clashes.push_back(std::move(clash));
    return clashes;
}

std::string MergeClashRecordProblem(const std::string& vaultFolder) {
    return ReadRecord(RootOf(vaultFolder)).problem;
}

void ForgetMergeClashes(const std::string& vaultFolder, const std::vector<TMergeClash>& shown,
                        const TVaultLockWait& inUseWait, const platform::Disk& disk) {
    if (shown.empty())
        return;
    const std::string root = RootOf(vaultFolder);
    // The lock is taken on the record's own path.
    TVaultLock lock(RecordPath(root));
    if (!lock.LockWithInUseWait(inUseWait))
        throw EQuillet(RecordPath(root) + " is in use by another program.");
    // The unrecorded ones the person was shown are told: their files go.
    try {
        const platform::UniqueFd data = platform::OpenFolderBelow(root, root + "/data/default", false);
        for (const TMergeClash& clash : shown)
            if (!clash.recorded)
                ::unlinkat(data.Get(), UnrecordedClashName(clash).c_str(), 0);
    } catch (const EQuillet&) {
    }
    // When only unrecorded clashes were shown, the record is left untouched.
    if (std::none_of(shown.begin(), shown.end(), [](const TMergeClash& clash) { return clash.recorded; }))
        return;
    // The record is read again under the lock, so lines added after the person was shown the
    // others are kept.
    TRecord record = ReadRecord(root);
    // A record that cannot be read is left as it lies.
    if (!record.problem.empty())
        return;
    std::vector<TMergeClash>& clashes = record.clashes;
    // Lines written since the person was shown the others stay.
    std::erase_if(clashes, [&shown](const TMergeClash& clash) {
        // Matching compares every member, including recorded, and lines read from the record are
        // always recorded.
        return std::find(shown.begin(), shown.end(), clash) != shown.end();
    });
    WriteRecord(root, clashes, disk);
}

}  // namespace quillet
