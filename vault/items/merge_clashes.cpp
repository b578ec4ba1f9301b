#include "vault/items/merge_clashes.h"

#include <fcntl.h>
#include <sys/stat.h>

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

constexpr std::size_t kMaxRecordSize = 1024 * 1024;
// The oldest lines go first once the record is this long.
constexpr std::size_t kMaxClashes = 1000;

std::string RootOf(const std::string& vaultFolder) {
    const std::string root = TVaultLock::VaultRootOf(vaultFolder);
    return root.empty() ? vaultFolder : root;
}

std::string RecordPath(const std::string& root) {
    return root + "/data/default/" + kMergeClashFile;
}

std::optional<TMergeClash> ParseLine(const std::string& line) {
    std::istringstream in(line);
    std::string uuid, time, where;
    if (!(in >> uuid >> time >> where) || !IsValidId(uuid) || where.size() != 2 ||
        (where[0] != 'h' && where[0] != '-') || (where[1] != 'n' && where[1] != '-'))
        return std::nullopt;
    TMergeClash clash{uuid, 0, where[0] == 'h', where[1] == 'n'};
    const auto [end, error] = std::from_chars(time.data(), time.data() + time.size(), clash.time);
    if (error != std::errc() || end != time.data() + time.size())
        return std::nullopt;
    return clash;
}

std::string LineOf(const TMergeClash& clash) {
    return clash.uuid + " " + std::to_string(clash.time) + " " + (clash.history ? "h" : "-") +
           (clash.notes ? "n" : "-") + "\n";
}

// The record as it lies: its well-formed lines, or why it cannot be read.
struct TRecord {
    std::vector<TMergeClash> clashes;
    std::string problem;  // empty: read, or there is none
    bool link = false;    // a symbolic link lies where it belongs: no record of ours
};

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

void WriteRecord(const std::string& root, const std::vector<TMergeClash>& clashes) {
    const std::string path = RecordPath(root);
    if (clashes.empty()) {
        platform::RemoveFileBelow(root, path);
        return;
    }
    std::string text;
    const std::size_t first = clashes.size() > kMaxClashes ? clashes.size() - kMaxClashes : 0;
    for (std::size_t i = first; i < clashes.size(); ++i)
        text += LineOf(clashes[i]);
    platform::WriteFileAtomicBelow(root, path, text);
}

}  // namespace

void RecordMergeClash(const std::string& vaultFolder, const TMergeClash& clash) {
    if (!IsValidId(clash.uuid))
        throw EQuillet("\"" + clash.uuid + "\" is not a valid item id.");
    const std::string root = RootOf(vaultFolder);
    TRecord record = ReadRecord(root);
    // Never written over: the lines in it may not have been shown yet.
    if (!record.problem.empty())
        throw EQuillet("Cannot record the clash in " + RecordPath(root) + ": " + record.problem);
    // A link planted by another writer is no record of ours; the link goes,
    // never what it points to.
    if (record.link)
        platform::RemoveFileBelow(root, RecordPath(root));
    record.clashes.push_back(clash);
    WriteRecord(root, record.clashes);
}

std::vector<TMergeClash> ReadMergeClashes(const std::string& vaultFolder) {
    return ReadRecord(RootOf(vaultFolder)).clashes;
}

std::string MergeClashRecordProblem(const std::string& vaultFolder) {
    return ReadRecord(RootOf(vaultFolder)).problem;
}

void ForgetMergeClashes(const std::string& vaultFolder, const std::vector<TMergeClash>& shown,
                        const TVaultLockWait& inUseWait) {
    if (shown.empty())
        return;
    const std::string root = RootOf(vaultFolder);
    TVaultLock lock(RecordPath(root));
    if (!lock.LockWithInUseWait(inUseWait))
        throw EQuillet(RecordPath(root) + " is in use by another program.");
    TRecord record = ReadRecord(root);
    if (!record.problem.empty())
        return;
    std::vector<TMergeClash>& clashes = record.clashes;
    // Lines written since the person was shown the others stay.
    std::erase_if(clashes, [&shown](const TMergeClash& clash) {
        return std::find(shown.begin(), shown.end(), clash) != shown.end();
    });
    WriteRecord(root, clashes);
}

}  // namespace quillet
