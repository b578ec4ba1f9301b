#include "vault/items/merge_clashes.h"

#include <algorithm>
#include <charconv>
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

std::vector<TMergeClash> ReadRecord(const std::string& root) {
    std::vector<TMergeClash> clashes;
    std::optional<std::string> text;
    try {
        const platform::UniqueFd data = platform::OpenFolderBelow(root, root + "/data/default", false);
        text = platform::ReadRegularFileAt(data.Get(), kMergeClashFile, kMaxRecordSize);
    } catch (const EQuillet&) {
        return clashes;
    }
    if (!text)
        return clashes;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);)
        if (const std::optional<TMergeClash> clash = ParseLine(line))
            clashes.push_back(*clash);
    return clashes;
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
    std::vector<TMergeClash> clashes = ReadRecord(root);
    clashes.push_back(clash);
    WriteRecord(root, clashes);
}

std::vector<TMergeClash> ReadMergeClashes(const std::string& vaultFolder) {
    return ReadRecord(RootOf(vaultFolder));
}

void ForgetMergeClashes(const std::string& vaultFolder, const std::vector<TMergeClash>& shown) {
    if (shown.empty())
        return;
    const std::string root = RootOf(vaultFolder);
    TVaultLock lock(RecordPath(root));
    if (!lock.LockWithInUseWait(true))
        throw EQuillet(RecordPath(root) + " is in use by another program.");
    std::vector<TMergeClash> clashes = ReadRecord(root);
    // Lines written since the person was shown the others stay.
    std::erase_if(clashes, [&shown](const TMergeClash& clash) {
        return std::find(shown.begin(), shown.end(), clash) != shown.end();
    });
    WriteRecord(root, clashes);
}

}  // namespace quillet
