#include "vault/keychain/keychain_repair.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <regex>
#include <unordered_map>
#include <unordered_set>

#include "platform/atomic_file.h"
#include "platform/code_page.h"
#include "platform/crypt2.h"
#include "platform/errors.h"
#include "platform/text.h"
#include "platform/unicode.h"
#include "vault/files/file_hold.h"
#include "vault/files/file_procs.h"
#include "vault/files/tw_file.h"
#include "vault/files/vault_lock.h"
#include "vault/keychain/categories.h"
#include "vault/keychain/keychain.h"
#include "vault/keychain/keychain_keys.h"
#include "vault/scan/keychain_scans.h"
#include "vault/scan/scan_reader.h"
#include "vault/script/script_engine.h"
#include "vault/text/ql_consts.h"

namespace quillet {
namespace {

using platform::UniqueFd;

constexpr std::string_view kItemExtension = ".quillet";
constexpr std::string_view kDataFolder = "data/default";
constexpr const char* kTemplateFiles[] = {"TamberKeychain.ico", "desktop.ini"};
constexpr const char* kViewerPage = "Quillet.html";
constexpr const char* kThumbFolders[] = {"a/default/thumb/s", "a/default/thumb/m", "a/default/thumb/l"};
constexpr int kIndexColumns = 8;  // INDEX_UUID 0 to INDEX_TRASHED 7
constexpr int kColumnDate = 4;
constexpr int kIndexFolder = 5;
constexpr int kColumnStrength = 6;
constexpr int kColumnTrashed = 7;
// A temporary file younger than this may belong to a writer that does not take
// the vault's lock (a copy into the vault); it is left for a later repair.
constexpr std::time_t kStaleTempSeconds = 60;
constexpr int kMaxFolderDepth = 8;
constexpr decltype(statfs::f_type) kFuseSuperMagic = 0x65735546;
// A new item's dialog may stay open this long before its blank file counts as
// left behind.
constexpr std::time_t kBlankItemSeconds = 5 * 60;
// Item files are small; anything far larger is no item file of ours.
constexpr std::size_t kMaxItemFileSize = 64 * 1024 * 1024;

bool EndsWith(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// Copies made by synchronisation conflicts carry "(...)" in their names.
bool IsConflictCopy(std::string_view name) {
    return name.find_first_of("()") != std::string_view::npos;
}

// The name the atomic writer gives its temporary file: "." NAME "." 8 letters
// or digits ".tmp"; the file's own name goes to target.
bool IsAtomicTempName(std::string_view name, std::string& target) {
    constexpr std::string_view kTmp = ".tmp";
    constexpr size_t kSuffix = 1 + 8 + 4;  // ".XXXXXXXX.tmp"
    if (name.size() < 2 + kSuffix || name.front() != '.' || !EndsWith(name, kTmp))
        return false;
    const size_t dot = name.size() - kSuffix;
    if (name[dot] != '.')
        return false;
    for (size_t i = dot + 1; i < name.size() - kTmp.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (!std::isalnum(c))
            return false;
    }
    target = std::string(name.substr(1, dot - 1));
    return true;
}

// Key files are replaced as a set whose backups are such temporary files too:
// after a writer was killed half way one of them may be the only copy of the
// old key file, so those stay.
bool IsKeyFileName(std::string_view name) {
    return name == "encryptionKeys.js" || EndsWith(name, ".keys");
}

struct TEntry {
    std::string name;
    struct stat st {};
};

// The entries of an open folder, without "." and "..", in name order; links
// are listed as links (never followed).
std::vector<TEntry> ListFolder(int dirFd) {
    std::vector<TEntry> entries;
    const int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return entries;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return entries;
    }
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        TEntry entry{name, {}};
        if (::fstatat(dirFd, name.c_str(), &entry.st, AT_SYMLINK_NOFOLLOW) == 0)
            entries.push_back(std::move(entry));
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end(),
              [](const TEntry& a, const TEntry& b) { return a.name < b.name; });
    return entries;
}

// Something other than a folder stands under the name (a link counts: its
// item is not taken for missing).
bool FileExistsAt(int dirFd, const std::string& name) {
    struct stat st {};
    return ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode);
}

// What tightening the mode of one file or folder did.
struct TModeChange {
    enum Kind {
        Private,    // it was private already
        Tightened,  // its mode changed: `after` is what it is now
        NoModes,    // the file system refuses or ignores modes: nothing to say
        Linked,     // a file of more names than one, left as it is
        Uncounted,  // a file where the file system does not count names, left as it is
        Foreign,    // another user's, whose mode we may not set
        Failed,     // the change failed: `error`
    };
    Kind kind = Private;
    mode_t before = 0, after = 0;
    nlink_t links = 1;
    uid_t owner = 0;
    int error = 0;
};

// Makes a file 0600 or a folder 0700, as every vault file is, through the
// descriptor fd (a path descriptor for a file its owner may not read). A file
// with another name (a hard link) may be one outside the vault: it is never
// changed. The mode is read again afterwards, so only a change that took is told.
TModeChange TightenMode(int fd, const struct stat& st, bool pathOnly) {
    TModeChange change;
    change.before = change.after = st.st_mode & 07777;
    change.links = st.st_nlink;
    change.owner = st.st_uid;
    const mode_t wanted = S_ISDIR(st.st_mode) ? 0700 : 0600;
    if (change.before == wanted)
        return change;
    if (S_ISREG(st.st_mode) && st.st_nlink > 1) {
        change.kind = TModeChange::Linked;
        return change;
    }
    // FUSE mounts (sshfs, rclone) may report one name for a hard-linked file:
    // a file there may be one outside the vault whatever its count says.
    struct statfs mount {};
    if (S_ISREG(st.st_mode) && ::fstatfs(fd, &mount) == 0 && mount.f_type == kFuseSuperMagic) {
        change.kind = TModeChange::Uncounted;
        return change;
    }
    // fchmod refuses a path descriptor; its /proc name reaches the same file.
    const int changed =
        pathOnly ? ::chmod(("/proc/self/fd/" + std::to_string(fd)).c_str(), wanted) : ::fchmod(fd, wanted);
    if (changed != 0) {
        change.error = errno;
        if (change.error == EPERM && st.st_uid != ::geteuid())
            change.kind = TModeChange::Foreign;
        // A file system without modes (FAT, some SMB and FUSE mounts) keeps its own.
        else if (platform::IsUnsupportedCall(change.error) || change.error == EPERM)
            change.kind = TModeChange::NoModes;
        else
            change.kind = TModeChange::Failed;
        return change;
    }
    struct stat now {};
    if (::fstat(fd, &now) != 0) {
        change.error = errno;
        change.kind = TModeChange::Failed;
        return change;
    }
    change.after = now.st_mode & 07777;
    // Some file systems take the call and keep the mode they had.
    change.kind = change.after == change.before ? TModeChange::NoModes : TModeChange::Tightened;
    return change;
}

// The same for a regular file of the folder, never through a link.
TModeChange TightenModeAt(int dirFd, const std::string& name) {
    TModeChange failed;
    failed.kind = TModeChange::Failed;
    struct stat st {};
    UniqueFd fd(::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    bool pathOnly = false;
    // A file its owner may not read opens for nobody; its mode is still ours to set.
    if (fd.Get() < 0 && errno == EACCES) {
        fd = UniqueFd(::openat(dirFd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        pathOnly = true;
    }
    if (fd.Get() < 0 || ::fstat(fd.Get(), &st) != 0) {
        failed.error = errno;
        return failed;
    }
    return S_ISREG(st.st_mode) ? TightenMode(fd.Get(), st, pathOnly) : TModeChange{};
}

// The permission bits of what stands under the name, never through a link.
std::optional<mode_t> ModeAt(int dirFd, const std::string& name) {
    struct stat st {};
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return st.st_mode & 07777;
}

std::string ModeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
    return text;
}

// Anything at all stands under the name.
bool AnythingAt(int dirFd, const std::string& name) {
    struct stat st {};
    return ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// A regular file of the folder, never through a link; cut at its first NUL as
// every vault reader does. Empty when it cannot be read.
std::optional<std::string> ReadFileAt(int dirFd, const std::string& name) {
    std::optional<std::string> text = platform::ReadRegularFileAt(dirFd, name, kMaxItemFileSize);
    if (!text)
        return std::nullopt;
    if (const size_t nul = text->find('\0'); nul != std::string::npos)
        text->resize(nul);
    return text;
}

// The inside of a JSON string for 8-bit text: bytes from 0x80 up pass as they
// are, so the index keeps its UTF-8 bytes one to a character.
std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char code[8];
            std::snprintf(code, sizeof code, "\\u%04x", u);
            out += code;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// What the repair needs of one item file of the data folder.
struct TItemFile {
    std::string name;  // "<uuid>.quillet"
    std::string id;    // the name without the extension
    bool parsed = false;
    bool typed = false;  // parsed, with text members where text belongs
    bool trashed = false;
    std::time_t modified = 0;
    std::string uuid, typeName, title, locationKey, folderUuid, keyID, encrypted;
    std::int64_t updatedAt = 0;
    bool hasDate = false;  // updatedAt is the file's own number
    IQlObjectPtr object;
};

class TRepair {
public:
    TRepair(TKeychain& keychain, std::string templateFolder)
        : m_keychain(keychain), m_engine(keychain.GetEngine()), m_template(std::move(templateFolder)) {}

    TKeychainRepairResult Run();

private:
    void Problem(const std::string& file, const std::string& why) {
        std::vector<std::size_t>& same = m_problemsWhy[why];
        std::string line = file + ": " + why;
        // A file two steps met (restored, then made private) is said once.
        for (const std::size_t at : same)
            if (m_result.Problems[at] == line)
                return;
        same.push_back(m_result.Problems.size());
        m_result.Problems.push_back(std::move(line));
    }
    // Many files of one problem (a synced peer's thousands) make one line.
    void FoldProblems();
    // Done lines for the rows of these items (named) that changed one way.
    void TellRows(const std::vector<std::string>& names, const std::string& one, const std::string& many);
    std::string RowChanges(IQlObject& row, int index, const TItemFile& file);
    std::string DataPath(const std::string& name) const { return std::string(kDataFolder) + "/" + name; }
    // Makes a file the repair wrote or restored private, saying what changed.
    void Private(int dirFd, const std::string& name, const std::string& shown) {
        TellMode(TightenModeAt(dirFd, name), shown);
    }
    void TellMode(const TModeChange& change, const std::string& shown);
    // The same for a file the repair wrote anew, whose mode was `before`: the
    // new file's own mode counts as a change too.
    void Rewritten(int dirFd, const std::string& name, const std::string& shown,
                   std::optional<mode_t> before) {
        TModeChange change = TightenModeAt(dirFd, name);
        const std::optional<mode_t> now = ModeAt(dirFd, name);
        if (change.kind == TModeChange::Private && before && now && *before != *now) {
            change.kind = TModeChange::Tightened;
            change.before = *before;
            change.after = *now;
        } else if (change.kind == TModeChange::Tightened && before) {
            change.before = *before;
        }
        TellMode(change, shown);
    }
    void PrivateInRoot(const std::string& name);

    void CopyTemplateFiles();
    void UpdateViewerPage();
    void RestoreTemporaryItemFiles();
    void RemoveStaleTempFiles(int dirFd, const std::string& relative, int depth);
    void MakeEverythingPrivate(int dirFd, const std::string& relative, int depth);
    void RepairIndex();
    void RemoveOrphanSiteIcons();
    void TidyKeyFileCopies();
    void ListConflictedCopies();
    void ListMergeClashes();
    bool TrashBlankItem(TItemFile& file);
    void CheckListedItemFiles(IQlObject& rows, std::vector<TItemFile>& files);
    std::string MendListedItem(IQlObject& row, const std::string& name, const IQlObjectPtr& object,
                               bool& trashed);

    std::vector<TItemFile> ReadItemFiles();
    TItemFile ReadItemFile(const std::string& name, const std::string& text);
    bool ItemFileExists(const std::string& uuid) const {
        return IsValidId(uuid) && FileExistsAt(m_data.Get(), uuid + std::string(kItemExtension));
    }
    IQlObjectPtr Rows();
    bool PadRow(IQlObject& row, const std::string& uuid,
                const std::unordered_map<std::string, bool>& trashed);
    bool MayGetRow(TItemFile& file);
    void CheckSecureParts(const std::vector<TItemFile>& files, const std::unordered_set<std::string>& listed);
    bool AddRow(IQlObject& rows, const TItemFile& file);

    TKeychain& m_keychain;
    TQlScriptEngine& m_engine;
    std::string m_template;
    std::string m_root;  // the vault folder as its path spells it
    UniqueFd m_data;     // data/default, opened below the vault folder
    TKeychainRepairResult m_result;
    std::map<std::string, std::vector<std::size_t>> m_problemsWhy;
    bool m_indexLost = false;                    // the index was damaged or read as empty
    std::unordered_set<std::string> m_toldRows;  // items whose new row was said already
};

// Lines about more items or files than this are said once, with the count and the first names.
constexpr std::size_t kNamedAtMost = 10;
constexpr std::size_t kFirstNames = 5;

void TRepair::FoldProblems() {
    std::vector<bool> folded(m_result.Problems.size(), false);
    std::map<std::size_t, std::string> lines;  // at the place of the first
    for (const auto& [why, at] : m_problemsWhy) {
        if (at.size() <= kNamedAtMost)
            continue;
        std::string names;
        for (std::size_t i = 0; i < at.size(); ++i) {
            folded[at[i]] = true;
            if (i < kFirstNames) {
                const std::string& line = m_result.Problems[at[i]];
                names += (i ? ", " : "") + line.substr(0, line.size() - why.size() - 2);
            }
        }
        lines[at.front()] = std::to_string(at.size()) + " files (" + names + " and " +
                            std::to_string(at.size() - kFirstNames) + " more): " + why;
    }
    if (lines.empty())
        return;
    std::vector<std::string> problems;
    for (std::size_t i = 0; i < m_result.Problems.size(); ++i) {
        if (const auto line = lines.find(i); line != lines.end())
            problems.push_back(line->second);
        else if (!folded[i])
            problems.push_back(std::move(m_result.Problems[i]));
    }
    m_result.Problems = std::move(problems);
}

void TRepair::TellRows(const std::vector<std::string>& names, const std::string& one,
                       const std::string& many) {
    const std::string index = DataPath("contents.js") + ": ";
    if (names.size() <= kNamedAtMost) {
        for (const std::string& name : names)
            m_result.Done.push_back(index + "the row of " + name + " " + one + ".");
        return;
    }
    std::string first;
    for (std::size_t i = 0; i < kFirstNames; ++i)
        first += (i ? ", " : "") + names[i];
    m_result.Done.push_back(index + "the rows of " + std::to_string(names.size()) + " items " + many + ": " +
                            first + " and " + std::to_string(names.size() - kFirstNames) + " more.");
}

TKeychainRepairResult TRepair::Run() {
    const std::string path = m_keychain.Path();
    if (path.empty() || !IsDirectory(path))
        throw EQuillet(path + " does not exist.");
    m_root = TVaultLock::VaultRootOf(path);
    if (m_root.empty())
        m_root = path;

    // Every writer of the vault holds this lock while it writes, so what an
    // interrupted write left can be told from a write going on, and the index
    // is read and written back without losing another process's rows.
    const std::string contents = m_keychain.GetContentsFileName();
    TVaultLock lock(contents);
    if (!lock.LockWithInUseWait(m_keychain.InUseWait()))
        throw EQuillet(contents + " is in use by another program.");

    CopyTemplateFiles();
    UpdateViewerPage();
    try {
        m_data = platform::OpenFolderBelow(m_root, m_root + "/" + std::string(kDataFolder), false);
    } catch (const EQuillet& e) {
        Problem(std::string(kDataFolder), e.what());
    }
    if (m_data.Get() >= 0) {
        RestoreTemporaryItemFiles();
        TidyKeyFileCopies();
        try {
            const UniqueFd root = platform::OpenFolderBelow(m_root, m_root, false);
            RemoveStaleTempFiles(root.Get(), {}, 0);
        } catch (const EQuillet& e) {
            Problem(m_root, e.what());
        }
        RepairIndex();
        RemoveOrphanSiteIcons();
        try {
            const UniqueFd root = platform::OpenFolderBelow(m_root, m_root, false);
            MakeEverythingPrivate(root.Get(), {}, 0);
        } catch (const EQuillet& e) {
            Problem(m_root, e.what());
        }
        ListConflictedCopies();
        ListMergeClashes();
    }
    FoldProblems();
    return std::move(m_result);
}

void TRepair::CopyTemplateFiles() {
    for (const char* name : kTemplateFiles) {
        const std::string target = m_root + "/" + name;
        struct stat st {};
        // Whatever stands there already (a link too) is left as it is.
        if (::lstat(target.c_str(), &st) == 0)
            continue;
        try {
            platform::CopyFileAtomic(m_template + "/" + name, target, m_root, m_keychain.Disk());
            m_result.Changed = true;
            PrivateInRoot(name);
        } catch (const EQuillet& e) {
            Problem(name, e.what());
        }
    }
    // Windows marks the folder a system folder here so desktop.ini gives it its
    // icon; file managers here have no such mark. The files stay for Windows
    // installations that share the folder.
}

void TRepair::UpdateViewerPage() {
    const std::string source = m_template + "/" + kViewerPage;
    const std::uint32_t templateAge = GetFileAge(source);
    if (templateAge == 0 || GetFileAge(m_root + "/" + kViewerPage) >= templateAge)
        return;
    try {
        platform::CopyFileAtomic(source, m_root + "/" + kViewerPage, m_root, m_keychain.Disk());
        m_result.Changed = true;
        PrivateInRoot(kViewerPage);
    } catch (const EQuillet& e) {
        Problem(kViewerPage, e.what());
    }
}

void TRepair::PrivateInRoot(const std::string& name) {
    try {
        const UniqueFd root = platform::OpenFolderBelow(m_root, m_root, false);
        Private(root.Get(), name, name);
    } catch (const EQuillet& e) {
        Problem(name, e.what());
    }
}

void TRepair::RestoreTemporaryItemFiles() {
    for (const TEntry& entry : ListFolder(m_data.Get())) {
        if (!S_ISREG(entry.st.st_mode) || !EndsWith(entry.name, "777") || IsConflictCopy(entry.name))
            continue;
        const std::optional<std::string> text = ReadFileAt(m_data.Get(), entry.name);
        if (!text || !IsObjectText(*text))
            continue;
        const TItemFile file = ReadItemFile(entry.name, *text);
        if (!file.typed) {
            Problem(DataPath(entry.name), "it does not read as an item file; it was left as it is.");
            continue;
        }
        if (file.uuid.empty())
            continue;
        if (!IsValidId(file.uuid)) {
            Problem(DataPath(entry.name), "its id is not valid; it was left as it is.");
            continue;
        }
        const std::string target = file.uuid + std::string(kItemExtension);
        // Never over an item file that is there: the rename fails instead.
        // The item comes back first; its mode (it may come from another
        // computer) is made private afterwards, where the file system keeps one.
        if (platform::RenameNoReplaceAt(m_data.Get(), entry.name, m_data.Get(), target) == 0) {
            m_result.Changed = true;
            m_result.Done.push_back(DataPath(entry.name) + ": the item \"" + file.title +
                                    "\" was left under this temporary name; it is back as " +
                                    DataPath(target) + ".");
            Private(m_data.Get(), target, DataPath(target));
        } else if (errno != EEXIST) {
            Problem(DataPath(entry.name), "the item \"" + file.title +
                                              "\" was left under this temporary name, and it cannot be "
                                              "renamed back: " +
                                              std::strerror(errno) + ".");
        }
    }
}

// A sync tool or a copy may leave vault files readable by others: every
// file ends 0600 and every folder 0700, reached without following a link.
void TRepair::MakeEverythingPrivate(int dirFd, const std::string& relative, int depth) {
    if (depth == 0) {
        struct stat st {};
        if (::fstat(dirFd, &st) == 0)
            TellMode(TightenMode(dirFd, st, false), "the vault folder");
    }
    for (const TEntry& entry : ListFolder(dirFd)) {
        const std::string shown = relative.empty() ? entry.name : relative + "/" + entry.name;
        const bool folder = S_ISDIR(entry.st.st_mode);
        if ((!folder && !S_ISREG(entry.st.st_mode)) || (folder && depth >= kMaxFolderDepth))
            continue;
        if (!folder) {
            TellMode(TightenModeAt(dirFd, entry.name), shown);
            continue;
        }
        const UniqueFd fd(
            ::openat(dirFd, entry.name.c_str(), O_DIRECTORY | O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (fd.Get() < 0 || ::fstat(fd.Get(), &st) != 0) {
            if ((entry.st.st_mode & 07777) != 0700)
                Problem(shown, std::string("cannot make it private: ") + std::strerror(errno) + ".");
            continue;
        }
        TellMode(TightenMode(fd.Get(), st, false), shown);
        MakeEverythingPrivate(fd.Get(), shown, depth + 1);
    }
}

void TRepair::TellMode(const TModeChange& change, const std::string& shown) {
    switch (change.kind) {
        case TModeChange::Private:
        case TModeChange::NoModes:
            return;
        case TModeChange::Tightened:
            m_result.Changed = true;
            m_result.Done.push_back(shown + ": made private (" + ModeText(change.after) + "); it was " +
                                    ModeText(change.before) + ".");
            return;
        case TModeChange::Linked:
            Problem(shown, "it has " + std::to_string(change.links) +
                               " names (hard links), and another may lie outside the vault; its mode (" +
                               ModeText(change.before) + ") was left as it is.");
            return;
        case TModeChange::Uncounted:
            Problem(shown,
                    "its file system (a FUSE mount) does not count its names (hard links), and another may "
                    "lie outside the vault; its mode (" +
                        ModeText(change.before) + ") was left as it is.");
            return;
        case TModeChange::Foreign:
            Problem(shown, "it belongs to another user (user id " + std::to_string(change.owner) +
                               "), so it cannot be made private (0600): " + std::strerror(change.error) +
                               ". Its mode is " + ModeText(change.before) + ".");
            return;
        case TModeChange::Failed:
            Problem(shown, std::string("cannot make it private: ") + std::strerror(change.error) + ".");
            return;
    }
}

void TRepair::RemoveStaleTempFiles(int dirFd, const std::string& relative, int depth) {
    const std::time_t now = std::time(nullptr);
    for (const TEntry& entry : ListFolder(dirFd)) {
        const std::string shown = relative.empty() ? entry.name : relative + "/" + entry.name;
        if (S_ISDIR(entry.st.st_mode)) {
            if (depth >= kMaxFolderDepth)
                continue;
            const UniqueFd sub(
                ::openat(dirFd, entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (sub.Get() >= 0)
                RemoveStaleTempFiles(sub.Get(), shown, depth + 1);
            continue;
        }
        std::string target;
        if (!S_ISREG(entry.st.st_mode) || !IsAtomicTempName(entry.name, target))
            continue;
        // A new item's first file stays hidden while its dialog is open.
        const std::time_t stale = EndsWith(target, kItemExtension) ? kBlankItemSeconds : kStaleTempSeconds;
        if (now - entry.st.st_mtime < stale)
            continue;
        if (IsKeyFileName(target)) {
            // Those of data/default are the key file's own copies: see TidyKeyFileCopies.
            if (relative == kDataFolder && IsKeyFileCopyName(entry.name))
                continue;
            Problem(shown,
                    "an interrupted write of " + target + " left it; it may hold an earlier key file.");
            continue;
        }
        // A live program holds what it still needs (a new item's dialog
        // open for hours): only what nobody holds goes. Ours stays locked
        // until it is gone, so no holder takes it meanwhile.
        const UniqueFd taken = TryTakeFileAt(dirFd, entry.name);
        if (taken.Get() < 0)
            continue;
        if (::unlinkat(dirFd, entry.name.c_str(), 0) == 0)
            m_result.Changed = true;
        else
            Problem(shown, std::string("cannot delete it: ") + std::strerror(errno) + ".");
    }
}

TItemFile TRepair::ReadItemFile(const std::string& name, const std::string& text) {
    TItemFile file;
    file.name = name;
    file.id = EndsWith(name, kItemExtension) ? name.substr(0, name.size() - kItemExtension.size()) : name;
    file.trashed = IsTrashedText(text);
    if (!IsObjectText(text) || !platform::IsValidUtf8(text))
        return file;
    const platform::crypt2::SecretU16 wide(platform::Utf8ToUtf16(text));
    try {
        file.parsed =
            m_engine.ParseJSON(wide.Get(), file.object) && file.object && file.object->GetJSObject();
    } catch (const EQlJavaScript&) {
        file.parsed = false;
    }
    if (!file.parsed) {
        file.object = nullptr;
        return file;
    }
    IQlObject& object = *file.object;
    file.typed = TextMember(object, "uuid", file.uuid) && TextMember(object, "typeName", file.typeName) &&
                 TextMember(object, "title", file.title) &&
                 TextMember(object, "locationKey", file.locationKey) &&
                 TextMember(object, "folderUuid", file.folderUuid) &&
                 TextMember(object, "keyID", file.keyID) && TextMember(object, "encrypted", file.encrypted);
    bool trashed = false;
    file.trashed = object.GetPropertyType("trashed") == jsTypeBoolean &&
                   object.GetBoolean("trashed", trashed) && trashed;
    // The date goes into the index as a number; anything but a number is no date.
    double seconds = 0;
    if (object.GetPropertyType("updatedAt") == jsTypeNumber && object.GetNumber("updatedAt", seconds) &&
        std::isfinite(seconds) && std::fabs(seconds) < 1e12) {
        file.updatedAt = static_cast<std::int64_t>(seconds);
        file.hasDate = static_cast<double>(file.updatedAt) == seconds;
    }
    return file;
}

std::vector<TItemFile> TRepair::ReadItemFiles() {
    std::vector<TItemFile> files;
    for (const TEntry& entry : ListFolder(m_data.Get())) {
        if (!S_ISREG(entry.st.st_mode) || !EndsWith(entry.name, kItemExtension) || IsConflictCopy(entry.name))
            continue;
        const std::string id = entry.name.substr(0, entry.name.size() - kItemExtension.size());
        if (!IsValidId(id))
            continue;
        const std::optional<std::string> text = ReadFileAt(m_data.Get(), entry.name);
        if (!text) {
            Problem(DataPath(entry.name), "it cannot be read.");
            continue;
        }
        if (!IsObjectText(*text))
            continue;
        files.push_back(ReadItemFile(entry.name, *text));
        files.back().modified = entry.st.st_mtime;
    }
    return files;
}

IQlObjectPtr TRepair::Rows() {
    IQlObjectPtr rows;
    if (!m_engine.EvalObject("keychain.items", rows) || !rows)
        throw EQuillet("Error evaluating keychain.items.");
    return rows;
}

// The uuid of a row (an array) whose first column is text; empty for anything else.
std::string RowUuid(IQlObject& rows, int index, IQlObjectPtr& row) {
    row = rows.GetElementObject(index);
    // Only arrays: an object with a member "0" is no row.
    if (!row || row->GetLength() < 1 || row->GetPropertyType("0") != jsTypeString)
        return {};
    return row->GetElementA(0);
}

std::string YN(bool value) {
    return value ? "Y" : "N";
}

bool TRepair::PadRow(IQlObject& row, const std::string& uuid,
                     const std::unordered_map<std::string, bool>& trashed) {
    const int length = row.GetLength();
    if (length >= kIndexColumns)
        return false;
    // Older writers left rows short: each column gets its own default, so no
    // value lands in another column.
    for (int column = length; column < kIndexColumns; ++column) {
        const std::string name = std::to_string(column);
        if (column == kColumnTrashed) {
            const auto it = trashed.find(uuid);
            // A missing item file counts as trashed.
            row.SetStringA(name, YN(it == trashed.end() || it->second));
        } else if (column == kColumnStrength) {
            row.SetInteger(name, 0);
        } else {
            row.SetStringA(name, "");
        }
    }
    return true;
}

bool TRepair::MayGetRow(TItemFile& file) {
    const std::string shown = DataPath(file.name);
    if (!file.typed || file.uuid != file.id) {
        Problem(shown, "it has no row in the index and does not read as an item file.");
        return false;
    }
    TQlKeychainScans scans = KeychainScans(m_keychain);
    // Items of another vault's keys are not ours to list.
    if (!scans.IsCurrentKeyID(file.keyID, true))
        return false;
    if (IsNullText(file.encrypted)) {
        // A folder made while the vault was locked has no secure part; an item
        // without one was never saved.
        if (file.typeName == kFolderTypeName)
            return true;
        // With the index lost, it may well have been listed: it gets its row as it is.
        if (m_indexLost)
            return true;
        // A new item whose dialog never closed: kept, in the Trash, for the
        // user to look at.
        if (std::time(nullptr) - file.modified >= kBlankItemSeconds)
            return TrashBlankItem(file);
        Problem(shown, "it has no row in the index and no secure part; it was left as it is.");
        return false;
    }
    if (m_keychain.Locked()) {
        Problem(shown, "it has no row in the index. Unlock Quillet Data and repair it again to restore it.");
        return false;
    }
    try {
        if (scans.DecryptItemObject(file.object))
            return true;
    } catch (const EQuillet&) {
    }
    Problem(shown, "the item \"" + file.title +
                       "\" has no row in the index and its secure part does not decrypt; it was left as it "
                       "is.");
    return false;
}

// The secure part of every listed item decrypts, or the person learns which
// item's does not: the item's own message sends them here.
void TRepair::CheckSecureParts(const std::vector<TItemFile>& files,
                               const std::unordered_set<std::string>& listed) {
    if (m_keychain.Locked())
        return;
    TQlKeychainScans scans = KeychainScans(m_keychain);
    for (const TItemFile& file : files) {
        if (!listed.count(file.id) || !file.typed || file.uuid != file.id || IsNullText(file.encrypted) ||
            !scans.IsCurrentKeyID(file.keyID, true))
            continue;
        bool decrypts = false;
        try {
            decrypts = scans.DecryptItemObject(file.object) != nullptr;
        } catch (const EQuillet&) {
        }
        if (!decrypts)
            Problem(DataPath(file.name),
                    "the secure part of the item \"" + file.title +
                        "\" does not decrypt (a synchronisation tool may still be writing it, or the file "
                        "was damaged); it was left as it is.");
    }
}

bool TRepair::AddRow(IQlObject& rows, const TItemFile& file) {
    const std::string folder = ItemFileExists(file.folderUuid) ? file.folderUuid : std::string();
    // The row is JSON data, parsed, never run: no text of the file becomes script.
    const std::string text = "[" + JsonString(file.uuid) + "," + JsonString(file.typeName) + "," +
                             JsonString(file.title) + "," + JsonString(file.locationKey) + "," +
                             std::to_string(file.updatedAt) + "," + JsonString(folder) + ",0," +
                             JsonString(YN(file.trashed)) + "]";
    IQlObjectPtr row;
    try {
        if (!m_engine.ParseJSON8(text, row) || !row)
            return false;
    } catch (const EQlJavaScript&) {
        return false;
    }
    return rows.SetObject(std::to_string(rows.GetLength()), row);
}

// The item as the person knows it: its title, else its file.
std::string Named(const std::string& title, const std::string& uuid) {
    return title.empty() ? uuid + std::string(kItemExtension) : "\"" + title + "\"";
}

// A text column of a row, empty when it holds no text.
std::string TextColumn(IQlObject& row, int column) {
    return column < row.GetLength() && row.GetPropertyType(std::to_string(column)) == jsTypeString
               ? row.GetElementA(column)
               : std::string();
}

// Sets the row's columns to what the item file says; the columns changed, for
// the person ("title, site"), empty when the row said it already.
std::string TRepair::RowChanges(IQlObject& row, int index, const TItemFile& file) {
    std::string changed;
    const auto note = [&](const char* what) { changed += (changed.empty() ? "" : ", ") + std::string(what); };
    const auto text = [&](int column, const std::string& value, const char* what) {
        const std::string name = std::to_string(column);
        if (row.GetPropertyType(name) == jsTypeString && row.GetElementA(column) == value)
            return;
        if (row.SetStringA(name, value))
            note(what);
    };
    text(1, file.typeName, "kind");
    text(2, file.title, "title");
    text(3, file.locationKey, "site");
    if (file.hasDate) {
        double date = 0;
        const std::string name = std::to_string(kColumnDate);
        const bool same = row.GetPropertyType(name) == jsTypeNumber && row.GetNumber(name, date) &&
                          date == static_cast<double>(file.updatedAt);
        if (!same && m_engine.Execute("keychain.items[" + std::to_string(index) + "][" + name +
                                      "] = " + std::to_string(file.updatedAt) + ";"))
            note("date");
    }
    text(kIndexFolder, ItemFileExists(file.folderUuid) ? file.folderUuid : std::string(), "folder");
    const std::string trashed = std::to_string(kColumnTrashed);
    if (row.GetPropertyType(trashed) != jsTypeString ||
        platform::SameTextCtype(row.GetElementA(kColumnTrashed), "Y") != file.trashed) {
        if (row.SetStringA(trashed, YN(file.trashed)))
            note(file.trashed ? "in the Trash" : "out of the Trash");
    }
    return changed;
}

void TRepair::RepairIndex() {
    const std::string contents = m_keychain.GetContentsFileName();
    int rowsRead = 0;
    TContentsRead read = TContentsRead::Whole;
    try {
        read = LoadContentsIndexAsFound(m_engine, contents, rowsRead);
    } catch (const EQuillet& e) {
        Problem(DataPath("contents.js"), std::string(e.what()) + " The index was not repaired.");
        return;
    }
    // Its rows come back from the item files only when they decrypt.
    if (read == TContentsRead::Damaged && m_keychain.Locked()) {
        Problem(DataPath("contents.js"),
                "it is damaged (cut short or overwritten). Unlock Quillet Data and repair it again to "
                "rebuild it from the item files.");
        return;
    }
    std::vector<TItemFile> files = ReadItemFiles();
    std::unordered_map<std::string, bool> trashedById;
    for (const TItemFile& file : files)
        trashedById[file.id] = file.trashed;

    bool rowsChanged = read == TContentsRead::Damaged;
    m_indexLost = read != TContentsRead::Whole;
    IQlObjectPtr rows = Rows();
    IQlObjectPtr row;

    // Short rows and folder columns.
    for (int i = 0; i < rows->GetLength(); ++i) {
        const std::string uuid = RowUuid(*rows, i, row);
        if (uuid.empty())
            continue;
        rowsChanged |= PadRow(*row, uuid, trashedById);
        if (row->GetPropertyType(std::to_string(kIndexFolder)) != jsTypeString)
            continue;
        const std::string folder = row->GetElementA(kIndexFolder);
        if (!folder.empty() && !ItemFileExists(folder)) {
            row->SetStringA(std::to_string(kIndexFolder), "");
            rowsChanged = true;
        }
    }

    // Item files without a row.
    std::unordered_set<std::string> listed;
    for (int i = 0; i < rows->GetLength(); ++i)
        if (const std::string uuid = RowUuid(*rows, i, row); !uuid.empty())
            listed.insert(uuid);
    CheckSecureParts(files, listed);
    std::vector<std::string> restored;
    for (TItemFile& file : files) {
        if (listed.count(file.id) || !MayGetRow(file))
            continue;
        if (AddRow(*rows, file)) {
            listed.insert(file.uuid);
            rowsChanged = true;
            if (!m_toldRows.count(file.id))
                restored.push_back(Named(file.title, file.id));
        } else {
            Problem(DataPath(file.name), "its row could not be made.");
        }
    }

    CheckListedItemFiles(*rows, files);

    // Rows of missing items: the next row moves into the removed one's place.
    // A malformed id can name no item file of ours; a folder in the item
    // file's place was said above, and its row stays.
    std::vector<std::string> removed;
    for (int i = 0; i < rows->GetLength();) {
        const std::string uuid = RowUuid(*rows, i, row);
        if (uuid.empty() || ItemFileExists(uuid) ||
            (IsValidId(uuid) && AnythingAt(m_data.Get(), uuid + std::string(kItemExtension)))) {
            ++i;
            continue;
        }
        const std::string name = Named(TextColumn(*row, 2), uuid);
        if (m_engine.Execute("keychain.items.splice(" + std::to_string(i) + ", 1);")) {
            rowsChanged = true;
            removed.push_back(name);
        } else {
            ++i;
        }
    }

    // One row per item, saying what its item file says: a title save cut
    // short between the index and the file, or a sync tool's older index,
    // leaves rows that disagree.
    std::unordered_map<std::string, const TItemFile*> fileOf;
    for (const TItemFile& file : files)
        if (file.typed && file.uuid == file.id)
            fileOf.emplace(file.id, &file);
    std::unordered_set<std::string> seen;
    std::vector<std::string> changed, doubled;
    for (int i = 0; i < rows->GetLength();) {
        const std::string uuid = RowUuid(*rows, i, row);
        if (uuid.empty()) {
            ++i;
            continue;
        }
        const auto file = fileOf.find(uuid);
        const std::string title = file != fileOf.end() ? file->second->title : TextColumn(*row, 2);
        if (!seen.insert(uuid).second) {
            if (m_engine.Execute("keychain.items.splice(" + std::to_string(i) + ", 1);")) {
                rowsChanged = true;
                doubled.push_back(Named(title, uuid));
                continue;
            }
            ++i;
            continue;
        }
        if (file != fileOf.end()) {
            if (const std::string what = RowChanges(*row, i, *file->second); !what.empty()) {
                rowsChanged = true;
                changed.push_back(Named(title, uuid) + " (" + what + ")");
            }
        }
        ++i;
    }

    if (!rowsChanged)
        return;
    try {
        const std::optional<mode_t> before = ModeAt(m_data.Get(), "contents.js");
        // A damaged index is written over here, and only here.
        if (m_keychain.SaveContents(true, read == TContentsRead::Damaged)) {
            m_result.Changed = true;
            if (read == TContentsRead::Damaged)
                m_result.Done.push_back(DataPath("contents.js") +
                                        ": it was damaged (cut short or overwritten); " +
                                        std::to_string(rowsRead) +
                                        " rows could be read, and the rows it lacked were made again from "
                                        "the item files.");
            TellRows(restored, "was missing; it was made again from its item file",
                     "were missing; they were made again from their item files");
            TellRows(changed, "did not say what its item file says; it does now",
                     "did not say what their item files say; they do now");
            TellRows(removed, "named an item file that is gone; it was removed",
                     "named item files that are gone; they were removed");
            TellRows(doubled, "was there twice; the second was removed",
                     "were there twice; the second rows were removed");
            Rewritten(m_data.Get(), "contents.js", DataPath("contents.js"), before);
        } else
            Problem(DataPath("contents.js"), "it is in use by another program; the index was not repaired.");
    } catch (const EQuillet& e) {
        Problem(DataPath("contents.js"), e.what());
    }
}

void TRepair::CheckListedItemFiles(IQlObject& rows, std::vector<TItemFile>& files) {
    IQlObjectPtr row;
    for (int i = 0; i < rows.GetLength(); ++i) {
        const std::string uuid = RowUuid(rows, i, row);
        if (!IsValidId(uuid))
            continue;
        const std::string name = uuid + std::string(kItemExtension);
        const std::string shown = DataPath(name);
        struct stat st {};
        if (::fstatat(m_data.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;  // a missing item: its row goes below
        if (S_ISDIR(st.st_mode)) {
            Problem(shown,
                    "the index lists this item, but a folder stands in place of its item file; both "
                    "were left as they are.");
            continue;
        }
        if (!S_ISREG(st.st_mode))
            continue;
        const std::optional<std::string> text = ReadFileAt(m_data.Get(), name);
        if (!text)
            continue;  // said when the item files were read
        std::string_view rest = *text;
        if (rest.substr(0, 3) == "\xEF\xBB\xBF")
            rest.remove_prefix(3);
        if (rest.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos) {
            Problem(shown,
                    "the index lists this item, but its file is empty (a synchronisation tool may still "
                    "be writing it); it was left as it is.");
            continue;
        }
        const TItemFile file = ReadItemFile(name, *text);
        if (!file.parsed) {
            Problem(shown,
                    "the index lists this item, but its file is cut short or damaged; it was left as "
                    "it is.");
            continue;
        }
        std::string inFile;
        IQlObject& object = *file.object;
        if (object.GetPropertyType("uuid") != jsTypeVoid &&
            (!TextMember(object, "uuid", inFile) || !inFile.empty())) {
            if (platform::FoldedCtype(inFile) != platform::FoldedCtype(uuid))
                Problem(shown,
                        "the index lists this item, but its file holds another item; it was left as "
                        "it is.");
            continue;
        }
        bool trashed = file.trashed;
        const std::string why = MendListedItem(*row, name, file.object, trashed);
        if (!why.empty()) {
            Problem(shown, "the index lists this item, but its file holds no item id" + why);
            continue;
        }
        for (TItemFile& listed : files)
            if (listed.name == name)
                listed.trashed = trashed;
    }
}

// An item file that lost its readable members (a save made on a file a
// synchronisation tool had emptied) but whose secure part is whole gets them
// back from its row; members it has are kept. Empty when it was mended, else
// the rest of the problem's text.
std::string TRepair::MendListedItem(IQlObject& row, const std::string& name, const IQlObjectPtr& object,
                                    bool& trashed) {
    const int columns = row.GetLength();
    auto column = [&](int index) {
        return index < columns && row.GetPropertyType(std::to_string(index)) == jsTypeString
                   ? row.GetElementA(index)
                   : std::string();
    };
    const std::string typeName = column(1);
    if (typeName.empty())
        return ", and its row names no kind of item; it was left as it is.";
    std::string keyID, encrypted;
    TextMember(*object, "keyID", keyID);
    TextMember(*object, "encrypted", encrypted);
    TQlKeychainScans scans = KeychainScans(m_keychain);
    if (IsNullText(encrypted))
        return ", and no secure part; it was left as it is.";
    if (m_keychain.Locked())
        return ". Unlock Quillet Data and repair it again to mend it.";
    if (!scans.IsCurrentKeyID(keyID, true))
        return ", and its secure part is under a key that is not one of this vault's; it was left as it is.";
    try {
        if (!scans.DecryptItemObject(object))
            return ", and its secure part does not decrypt; it was left as it is.";
    } catch (const EQuillet&) {
        return ", and its secure part does not decrypt; it was left as it is.";
    }

    const std::string var = "repairListed" + name.substr(0, name.size() - kItemExtension.size());
    const std::string uuid = var.substr(std::string("repairListed").size());
    const auto missing = [&](const char* member) { return object->GetPropertyType(member) == jsTypeVoid; };
    // Texts of the row are UTF-8 bytes, one to a character (or an older writer's code page).
    const auto text = [&](const char* member, const std::string& bytes) {
        return !missing(member) || object->SetStringW(member, platform::Utf8OrCodePageToUtf16(bytes));
    };
    double date = 0;
    const std::string dateColumn = std::to_string(kColumnDate);
    const bool hasDate = columns > kColumnDate && row.GetPropertyType(dateColumn) == jsTypeNumber &&
                         row.GetNumber(dateColumn, date) && std::isfinite(date) && std::fabs(date) < 1e12;
    const std::string seconds = std::to_string(static_cast<std::int64_t>(hasDate ? date : 0));
    const std::string folder = column(kIndexFolder);
    bool made = object->SetStringA("uuid", uuid) && text("typeName", typeName) && text("title", column(2)) &&
                text("locationKey", column(3)) && text("location", {}) &&
                m_engine.Global()->SetObject(var, object);
    if (made && missing("updatedAt"))
        made = m_engine.Execute(var + ".updatedAt = " + seconds + ";");
    if (made && missing("createdAt"))
        made = m_engine.Execute(var + ".createdAt = " + seconds + ";");
    if (made && missing("folderUuid") && ItemFileExists(folder))
        made = object->SetStringA("folderUuid", folder);
    if (made && missing("trashed") && platform::SameTextCtype(column(kColumnTrashed), "Y"))
        made = m_engine.Execute(var + ".trashed = true;");
    std::u16string json;
    made = made && m_engine.EvalStringW("JSON.toString(" + var + ");", json);
    m_engine.Execute(var + " = undefined;");
    if (!made)
        return ", and it could not be mended; it was left as it is.";
    try {
        platform::WriteFileAtomicBelow(m_root, m_root + "/" + DataPath(name), platform::Utf16ToUtf8(json),
                                       false, m_keychain.Disk());
    } catch (const EQuillet& e) {
        return std::string(", and it could not be mended: ") + e.what();
    }
    bool isTrashed = false;
    trashed = object->GetPropertyType("trashed") == jsTypeBoolean &&
              object->GetBoolean("trashed", isTrashed) && isTrashed;
    std::string title;
    TextMember(*object, "title", title);
    m_result.Changed = true;
    m_result.Done.push_back(DataPath(name) + ": the item \"" + title +
                            "\" had lost its id and the members the list shows; they were written again "
                            "from its row in the index, its secure part kept.");
    return {};
}

void TRepair::RemoveOrphanSiteIcons() {
    for (const char* folder : kThumbFolders) {
        const std::string path = m_root + "/" + folder;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0)
            continue;
        UniqueFd dir;
        try {
            dir = platform::OpenFolderBelow(m_root, path, false);
        } catch (const EQuillet& e) {
            Problem(folder, e.what());
            continue;
        }
        for (const TEntry& entry : ListFolder(dir.Get())) {
            if (S_ISDIR(entry.st.st_mode) || IsConflictCopy(entry.name))
                continue;
            // The icon's item is its name without the extension.
            const size_t dot = entry.name.rfind('.');
            const std::string owner = dot == std::string::npos ? entry.name : entry.name.substr(0, dot);
            if (ItemFileExists(owner))
                continue;
            // A link is removed itself, never what it leads to.
            if (::unlinkat(dir.Get(), entry.name.c_str(), 0) == 0)
                m_result.Changed = true;
            else
                Problem(std::string(folder) + "/" + entry.name,
                        std::string("cannot delete it: ") + std::strerror(errno) + ".");
        }
    }
}

bool TRepair::TrashBlankItem(TItemFile& file) {
    const std::string shown = DataPath(file.name);
    const std::string var = "repairBlank" + file.id;
    std::u16string text;
    const bool made = m_engine.Global()->SetObject(var, file.object) &&
                      m_engine.Execute(var + ".trashed = true;") &&
                      m_engine.EvalStringW("JSON.toString(" + var + ");", text);
    m_engine.Execute(var + " = undefined;");
    if (!made) {
        Problem(shown,
                "it has no row in the index and no secure part, and it could not be moved to the Trash.");
        return false;
    }
    const std::optional<mode_t> before = ModeAt(m_data.Get(), file.name);
    try {
        platform::WriteFileAtomicBelow(m_root, m_root + "/" + shown, platform::Utf16ToUtf8(text), false,
                                       m_keychain.Disk());
    } catch (const EQuillet& e) {
        Problem(shown, e.what());
        return false;
    }
    Rewritten(m_data.Get(), file.name, shown, before);
    file.trashed = true;
    m_toldRows.insert(file.id);
    m_result.Changed = true;
    m_result.Done.push_back(shown + ": a new item that was never saved (\"" + file.title +
                            "\", no secure part); moved to the Trash.");
    return true;
}

void TRepair::TidyKeyFileCopies() {
    const TKeyFileTidy tidy = TidyKeyFiles(m_root, m_keychain.Disk());
    for (const std::string& name : tidy.Removed)
        m_result.Done.push_back(DataPath(name) +
                                ": a copy of a key file that an interrupted change of the master password "
                                "left behind; removed.");
    for (const std::string& name : tidy.Rewritten)
        Private(m_data.Get(), name, DataPath(name));
    for (const std::string& name : tidy.Rewritten)
        m_result.Done.push_back(DataPath(name) +
                                ": written again from encryptionKeys.js, whose keys it "
                                "held under other data.");
    for (const std::string& kept : tidy.Kept)
        m_result.Problems.push_back(std::string(kDataFolder) + "/" + kept);
    if (!tidy.Removed.empty() || !tidy.Rewritten.empty())
        m_result.Changed = true;
    // Conflicted copies go only when the person says so, after an unlock.
    for (const TKeyFileConflict& conflict : KeyFileConflicts(m_root))
        if (!conflict.Needed)
            m_result.RemovableKeyCopies.push_back(conflict.Name);
}

std::string DateText(std::time_t seconds);

void TRepair::ListMergeClashes() {
    if (const std::string problem = MergeClashRecordProblem(m_root); !problem.empty())
        Problem(DataPath(kMergeClashFile),
                "a clash could not be recorded, " + problem +
                    " Move it out of the folder so that clashes are recorded again.");
    for (const TMergeClash& clash : ReadMergeClashes(m_root)) {
        const std::string name = clash.uuid + std::string(kItemExtension);
        std::string title;
        if (const std::optional<std::string> text = ReadFileAt(m_data.Get(), name);
            text && IsObjectText(*text))
            title = ReadItemFile(name, *text).title;
        std::string where = clash.history || clash.notes ? "" : "what was replaced was kept in the item";
        if (clash.history)
            where = "the password that was replaced is in its password history";
        if (clash.notes)
            where +=
                std::string(where.empty() ? "" : ", and ") + "what was replaced is at the end of its notes";
        const std::string item = title.empty() ? "The item " + name : "The item \"" + title + "\"";
        if (clash.recorded)
            m_result.Clashes.push_back(item + ": changed in two places at once on " + DateText(clash.time) +
                                       "; " + where + ".");
        else
            Problem(DataPath(name), "a clash could not be recorded (the disk may have been full): " + item +
                                        " was changed in two places at once on " + DateText(clash.time) +
                                        "; " + where + ".");
        m_result.ClashRecords.push_back(clash);
    }
}

// The local date and time of Unix seconds, to the minute.
std::string DateText(std::time_t seconds) {
    std::tm local{};
    if (!::localtime_r(&seconds, &local))
        return "an unknown date";
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return text;
}

void TRepair::ListConflictedCopies() {
    for (const TEntry& entry : ListFolder(m_data.Get())) {
        std::string original;
        if (!S_ISREG(entry.st.st_mode))
            continue;
        const bool toolForm = IsSyncConflictName(entry.name, original);
        if (!toolForm && !IsVaultFileCopyName(entry.name, original))
            continue;
        const std::string where = "it lies at " + DataPath(entry.name) + ".";
        const std::string copy =
            toolForm ? "a copy changed on another computer" : "a copy under another name";
        std::time_t date = entry.st.st_mtime;
        if (EndsWith(original, kItemExtension)) {
            std::string title;
            const std::optional<std::string> text = ReadFileAt(m_data.Get(), entry.name);
            if (text && IsObjectText(*text)) {
                const TItemFile copy = ReadItemFile(entry.name, *text);
                title = copy.title;
                if (copy.updatedAt > 0)
                    date = static_cast<std::time_t>(copy.updatedAt);
            }
            const std::string what = title.empty() ? "An item" : "The item \"" + title + "\"";
            m_result.Conflicts.push_back(what + ": " + copy + ", from " + DateText(date) +
                                         ", which Quillet does not list; " + where);
        } else if (original == "contents.js") {
            m_result.Conflicts.push_back("The index of items (contents.js): a copy from " + DateText(date) +
                                         "; " + where);
        } else if (original == "encryptionKeys.js" || original == "quillet.keys" ||
                   original == ".quillet.keys") {
            m_result.Conflicts.push_back("The key file " + original + ": a copy from " + DateText(date) +
                                         ", which may open with another master password; " + where);
        } else {
            m_result.Conflicts.push_back(original + ": a copy from " + DateText(date) + "; " + where);
        }
    }
}
}  // namespace

bool IsVaultFileCopyName(const std::string& name, std::string& original) {
    // An item's id is 32 hexadecimal digits: whatever follows them but the
    // item file's own extension makes another file of the same item.
    const auto hex = [&](size_t i) {
        return i < name.size() && std::isxdigit(static_cast<unsigned char>(name[i]));
    };
    size_t digits = 0;
    while (hex(digits))
        ++digits;
    if (digits == 32) {
        original = name.substr(0, 32) + std::string(kItemExtension);
        return name != original;
    }
    // The index and the key files: their stem, then anything but their own
    // extension. The atomic writer's hidden files are its own, not copies.
    std::string target;
    if (IsAtomicTempName(name, target))
        return false;
    for (const std::string_view file :
         {"contents.js", "encryptionKeys.js", "quillet.keys", ".quillet.keys"}) {
        const std::string_view stem = file.substr(0, file.rfind('.'));
        if (name.size() > stem.size() && name.compare(0, stem.size(), stem) == 0 && name != file) {
            original = std::string(file);
            return true;
        }
    }
    return false;
}

TKeychainRepairResult RepairKeychainFolder(TKeychain& keychain, const std::string& templateFolder) {
    // A repair reports the key files as they are after the unlock's tidy.
    keychain.FinishUnlockWork();
    return TRepair(keychain, templateFolder).Run();
}

}  // namespace quillet
