/*
 * Makes and checks the key material of the two security levels and writes, copies and tidies the
 * key files that hold it. A new vault comes from CreateKeychainFromTemplate: it copies the
 * template folder, makes two random level keys and hands them to WriteKeyFiles, which encrypts
 * each with the password, proves the result decrypts, fills the three key files from templates,
 * writes them together under the vault lock and then calls TidyKeyFiles. The tidy reads the key
 * file in force through ReadCurrentKeys; it deletes leftover ".name.XXXXXXXX.tmp" copies that hold
 * no key the file lacks, and rewrites property lists that lag behind it. Sync-tool conflict copies
 * are listed by KeyFileConflicts and deleted by RemoveKeyFileConflicts only after the current
 * password is confirmed.
 */
#include "vault/keychain/keychain_keys.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "platform/atomic_file.h"
#include "platform/crypt2.h"
#include "platform/errors.h"
#include "platform/text.h"
#include "platform/unicode.h"
#include "vault/crypt/crypt.h"
#include "vault/files/file_procs.h"
#include "vault/files/sync_conflicts.h"
#include "vault/files/tw_file.h"
#include "vault/files/vault_lock.h"
#include "vault/keychain/dropbox.h"
#include "vault/keychain/vault_folder.h"
#include "vault/script/script_engine.h"
#include "vault/text/ql_consts.h"
#include "vault/text/tw_strings.h"

namespace quillet {
namespace fs = std::filesystem;
namespace crypt2 = platform::crypt2;
namespace {

constexpr std::string_view kTemplateFolderName = "TamberKeychainTemplate";

TQlChars AsBytes(std::string_view s) {
    return TQlChars(s.begin(), s.end());
}

// Stored Base64 ends with a NUL, as text read back from the engine would.
std::string_view CutAtNul(std::string_view text) {
    // For example, "QUJD\0" gives "QUJD", while text without a NUL is kept whole.
    const size_t nul = text.find('\0');
    return nul == std::string_view::npos ? text : text.substr(0, nul);
}

// Ids are compared after Unicode case folding, so ids that differ only in case count as the same.
bool SameIdIgnoringCase(const QString& a, const std::string& b) {
    return platform::SameTextUnicodeFolded(a, platform::ToQString(b));
}

std::string FillTemplate(std::string text, const TQlSL& sl3, const std::string& sl3Data,
                         const std::string& sl3Validation, const TQlSL& sl5, const std::string& sl5Data,
                         const std::string& sl5Validation, int iterations, bool nulSuffix) {
    const std::string suffix = nulSuffix ? "\\u0000" : "";
    text = ReplaceAll(text, "%SL3_ID%", sl3.ID);
    text = ReplaceAll(text, "%SL3_DATA%", sl3Data + suffix);
    text = ReplaceAll(text, "%SL3_VALIDATION%", sl3Validation + suffix);
    text = ReplaceAll(text, "%SL5_ID%", sl5.ID);
    text = ReplaceAll(text, "%SL5_DATA%", sl5Data + suffix);
    text = ReplaceAll(text, "%SL5_VALIDATION%", sl5Validation + suffix);
    text = ReplaceAll(text, "%ITERATIONS%", std::to_string(iterations));
    return text;
}

// The entries of the old key file's list that belong to neither level key.
QJsonArray ForeignKeyEntries(const std::string& oldText, const TQlSL& sl3, const TQlSL& sl5) {
    QJsonArray foreign;
    // Old text that is not a JSON object gives no foreign entries, so nothing is carried over from
    // it.
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(oldText));
    if (!doc.isObject())
        return foreign;
    for (const QJsonValue entry : doc.object().value("list").toArray()) {
        const QString id = entry.toObject().value("identifier").toString();
        // Entries of the two new level ids are dropped, since the template already brings fresh
        // ones for them.
        if (!SameIdIgnoringCase(id, sl3.ID) && !SameIdIgnoringCase(id, sl5.ID))
            foreign.append(entry);
    }
    return foreign;
}

std::string AppendKeyEntries(const std::string& text, const QJsonArray& entries) {
    QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text));
    if (!doc.isObject())
        throw EQuillet("The key file template is not a JSON object.");
    QJsonObject keys = doc.object();
    QJsonArray list = keys.value("list").toArray();
    for (const QJsonValue entry : entries)
        list.append(entry);
    keys.insert("list", list);
    // The result is compact JSON; it is parsed as data by LoadEncryptionKeys.
    return QJsonDocument(keys).toJson(QJsonDocument::Compact).toStdString();
}

// Checks that what will be written gives back the level key with the password.
void CheckEncryptedKey(const std::string& data, const std::string& validation, int iterations,
                       std::string_view passwordBytes, const TQlSL& level, const std::string& folder) {
    std::string key;
    const crypt2::ScopedWipe wipeKey(key);
    // The same decryption and validation check that an unlock uses must give back the exact level
    // key, or nothing is written.
    if (!DecryptKeyWithPassword(data, iterations, passwordBytes, key) || key != level.Key ||
        !CheckKeyValidation(validation, level.Key))
        throw EQuillet("Cannot encrypt the keys of " + folder + ".");
}

std::string RunningProgramFolder() {
    std::error_code ec;
    // Linux-specific: the link names the running executable, and its folder is the result. The
    // result is empty when the link cannot be read.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.parent_path().string();
}

std::string ExtensionOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a folder name: "/a/b.c/vault" gives "", while
    // "/a/vault.x" gives ".x".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    return path.substr(dot);
}

}  // namespace

TQlSL::~TQlSL() {
    // The level key is wiped before its memory is released.
    crypt2::Wipe(Key);
}

std::string MakeRandomKeyChars() {
    std::string key(kLevelKeyLength, ' ');
    for (auto& c : key)
        c = static_cast<char>(32 + crypt2::RandomBelow(95));
    return key;
}

std::string NewKeyId() {
    return NewGuidString();
}

TQlSL MakeKey() {
    TQlSL sl;
    sl.ID = NewKeyId();
    sl.Key = MakeRandomKeyChars();
    return sl;
}

std::string RandomHexBytes(size_t n) {
    return crypt2::BytesToHex(crypt2::RandomBytes(n));
}

std::string EncryptKeyWithPassword(std::string_view key, int iterations, std::u16string_view password) {
    // The password is encrypted as its UTF-8 bytes, which is the first form PasswordForms yields
    // for an unlock.
    std::string passwordBytes = platform::Utf16ToUtf8(password);
    const crypt2::ScopedWipe wipePassword(passwordBytes);
    TQlChars plain = AsBytes(key);
    const crypt2::ScopedWipe wipePlain(plain);
    return EncodeBase64(EncryptWithPasswordBytes(plain, passwordBytes, iterations));
}

std::string MakeKeyValidation(std::string_view key) {
    TQlChars plain = AsBytes(key);
    const crypt2::ScopedWipe wipePlain(plain);
    // The key is encrypted with itself; CheckKeyValidation decrypts it with a candidate key and
    // compares, without storing the key in the clear.
    return EncodeBase64(EncryptWithKeyBytes(plain, plain));
}

bool DecryptKeyWithPassword(std::string_view data, int iterations, std::string_view passwordBytes,
                            std::string& key) {
    // The output is wiped and cleared first, so every false return leaves it empty.
    crypt2::Wipe(key);
    key.clear();
    // A count outside 1 to kMaxKeyIterations is refused before any costly derivation.
    if (iterations < 1 || iterations > kMaxKeyIterations)
        return false;
    TQlChars plain = DecryptWithPasswordBytes(Base64ToChars(CutAtNul(data)), passwordBytes, iterations);
    const crypt2::ScopedWipe wipePlain(plain);
    key.assign(plain.begin(), plain.end());
    // Text read back from the engine ends at a NUL, so a key does too.
    const size_t nul = key.find('\0');
    if (nul != std::string::npos)
        key.resize(nul);
    // A key that decrypts to nothing, or to the script words "null" or "undefined", counts as a
    // failure.
    if (key.empty() || key == "null" || key == "undefined") {
        crypt2::Wipe(key);
        key.clear();
        return false;
    }
    return true;
}

bool CheckKeyValidation(std::string_view validation, std::string_view key) {
    // An empty key is refused outright.
    if (key.empty())
        return false;
    TQlChars keyBytes = AsBytes(key);
    const crypt2::ScopedWipe wipeKey(keyBytes);
    TQlChars plain = DecryptWithKeyBytes(Base64ToChars(CutAtNul(validation)), keyBytes);
    const crypt2::ScopedWipe wipePlain(plain);
    return plain == keyBytes;
}

bool VerifyMasterPassword(const std::string& vaultPath, std::u16string_view password) {
    const std::string text = ReadTextFile(JoinPath(vaultPath, kKeyFileName));
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text));
    if (!doc.isObject())
        return false;
    const QJsonObject keys = doc.object();
    // Only the SL5 level is checked, found through the top-level "SL5" id.
    const std::string sl5 = keys.value("SL5").toString().toStdString();
    if (!IsValidId(sl5))
        return false;
    for (const QJsonValue value : keys.value("list").toArray()) {
        const QJsonObject entry = value.toObject();
        if (!SameIdIgnoringCase(entry.value("identifier").toString(), sl5))
            continue;
        const std::string data = entry.value("data").toString().toStdString();
        const std::string validation = entry.value("validation").toString().toStdString();
        // Only a whole count in range: anything else is a key file Open refuses too.
        const QJsonValue count = entry.value("iterations");
        // A missing count means the default; a value that is not a number reads as 0 and is
        // refused. For example, 1000 passes and 1000.5 fails.
        const double iterations = count.isUndefined() ? kDefaultKeyIterations : count.toDouble(0);
        if (iterations < 1 || iterations > kMaxKeyIterations || iterations != static_cast<int>(iterations))
            return false;
        std::vector<std::string> forms = PasswordForms(password);
        const crypt2::WipeOnLeave wipeForms([&forms] {
            for (std::string& form : forms)
                crypt2::WipeText(form);
        });
        bool ok = false;
        for (const std::string& form : forms) {
            std::string key;
            const crypt2::ScopedWipe wipeKey(key);
            if (!ok && DecryptKeyWithPassword(data, static_cast<int>(iterations), form, key) &&
                CheckKeyValidation(validation, key))
                ok = true;
        }
        // The first list entry with the SL5 id decides; later duplicates are not consulted.
        return ok;
    }
    return false;
}

std::string GetKeychainTemplateFolder() {
    // A non-empty QUILLET_TEMPLATE_DIR wins. Otherwise the program's folder and each parent of it
    // are searched for the template folder.
    const char* overridden = std::getenv("QUILLET_TEMPLATE_DIR");
    if (overridden && *overridden)
        return overridden;
    const std::string own = RunningProgramFolder();
    for (fs::path folder = own; !folder.empty(); folder = folder.parent_path()) {
        const std::string candidate = (folder / kTemplateFolderName).string();
        if (IsDirectory(candidate))
            return candidate;
        if (folder == folder.root_path())
            break;
    }
    // When nothing is found, the name below the program's folder is still returned, and callers
    // then fail on its absence.
    return JoinPath(own, kTemplateFolderName);
}

int CopyFolderTree(const std::string& source, const std::string& target) {
    int copied = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
        // Only regular files are copied; the folders they sit in are left to CopyFileAtomic as it
        // writes each copy below the target.
        if (!it->is_regular_file(ec))
            continue;
        const fs::path relative = fs::relative(it->path(), source, ec);
        if (ec)
            break;
        const std::string copy = (fs::path(target) / relative).string();
        try {
            // Below the target folder, so no link planted there is followed.
            platform::CopyFileAtomic(it->path().string(), copy, target);
        } catch (const EQlFileError& e) {
            // A full or read-only disk would fail every later step too, less clearly.
            throw EQlFileError("Cannot copy Quillet Data to " + target + ": " + e.Cause() + ".", e.Cause());
        } catch (const EQuillet&) {
            // Any other copy failure skips that file, and it is not counted.
            continue;
        }
        // Template files may be read-only; owner write is added so later key writes can replace
        // the copies, and a failure here is ignored.
        fs::permissions(copy, fs::perms::owner_write, fs::perm_options::add, ec);
        ec.clear();
        ++copied;
    }
    // 0 means nothing was copied, which CreateKeychainFromTemplate treats as a failure.
    return copied;
}

void WriteKeyFiles(const std::string& folder, const TQlSL& sl3, int iterations, std::u16string_view password,
                   const TQlSL& sl5, const platform::Disk& disk) {
    if (!IsDirectory(folder))
        throw EQuillet(folder + " does not exist.");
    // The folder must already be a vault (validated with the flag set) before any key is made for
    // it.
    const int code = ValidateKeychainFolder(folder, true);
    if (code != 0)
        throw EQuillet(KeychainErrorText(code, folder));

    const std::string sl3Data = EncryptKeyWithPassword(sl3.Key, iterations, password);
    const std::string sl3Validation = MakeKeyValidation(sl3.Key);
    const std::string sl5Data = EncryptKeyWithPassword(sl5.Key, iterations, password);
    const std::string sl5Validation = MakeKeyValidation(sl5.Key);
    {
        std::string passwordBytes = platform::Utf16ToUtf8(password);
        const crypt2::ScopedWipe wipePassword(passwordBytes);
        CheckEncryptedKey(sl3Data, sl3Validation, iterations, passwordBytes, sl3, folder);
        CheckEncryptedKey(sl5Data, sl5Validation, iterations, passwordBytes, sl5, folder);
    }

    const std::string dataFolder = JoinPath(folder, "data/default");
    const std::string templateFolder = JoinPath(GetKeychainTemplateFolder(), "data/default");
    // Both the vault's own file and its template must exist and the template must be non-empty;
    // target receives the vault file's path for the write below.
    const auto makeText = [&](const std::string& name, bool nulSuffix, std::string& target) {
        target = JoinPath(dataFolder, name);
        if (!FileExistsQuiet(target))
            throw EQuillet(target + " does not exist.");
        const std::string templateFile = JoinPath(templateFolder, name);
        if (!FileExistsQuiet(templateFile))
            throw EQuillet(templateFile + " does not exist.");
        const std::string text = ReadTextFile(templateFile);
        if (text.empty())
            throw EQuillet(templateFile + " is empty.");
        return FillTemplate(text, sl3, sl3Data, sl3Validation, sl5, sl5Data, sl5Validation, iterations,
                            nulSuffix);
    };
    std::string keysFile, plistFile;
    std::string keysText = makeText("encryptionKeys.js", true, keysFile);
    const std::string plistText = makeText("quillet.keys", false, plistFile);

    // Hold the vault's lock from reading the old key file to replacing it.
    TVaultLock lock(keysFile);
    lock.Lock();
    const QJsonArray foreign = ForeignKeyEntries(ReadTextFile(keysFile), sl3, sl5);
    if (!foreign.isEmpty())
        keysText = AppendKeyEntries(keysText, foreign);

    // failed names the file being added, so an error message points at it. Commit errors are
    // reported against the key file.
    std::string failed = keysFile;
    try {
        // The three files are staged and committed as one set, so the key file and its two
        // property lists change together.
        platform::AtomicFileSet files(disk);
        files.Add(keysFile, keysText);
        failed = plistFile;
        files.Add(plistFile, plistText);
        // The hidden property list gets the same text as quillet.keys.
        failed = JoinPath(dataFolder, ".quillet.keys");
        files.Add(failed, plistText);
        failed = keysFile;
        files.Commit();
    } catch (const EQlFileError& e) {
        // The system's reason (a full disk, a read-only one) is what the user can act on.
        throw EQlFileError("Cannot overwrite " + failed + ": " + e.Cause() + ".", e.Cause());
    }
    // The new key file is in force: copies that earlier changes cut short
    // left behind (some under an old password) go now.
    TidyKeyFiles(folder, disk);
}

std::string CreateKeychainFromTemplate(const std::string& path, std::u16string_view password,
                                       int iterations) {
    const std::string templateFolder = GetKeychainTemplateFolder();
    if (!IsDirectory(templateFolder))
        throw EQuillet(templateFolder + " does not exist.");
    std::string target = path;
    // Trailing slashes are trimmed but "/" stays. For example, "/home/u/Vault/" becomes
    // "/home/u/Vault", and the vault extension is appended when its extension does not match it,
    // ignoring case.
    while (target.size() > 1 && target.back() == '/')
        target.pop_back();
    if (!platform::SameTextCtype(ExtensionOf(target), kKeychainExtension))
        target += kKeychainExtension;
    if (IsDirectory(target))
        throw EQuillet(target + " exists. Please select a non-existing Quillet Data Folder.");

    // Only what this call made is removed again after a failure.
    fs::path topCreated;
    // Walks up to find the highest missing ancestor, so a failure removes only the folders this
    // call created.
    for (fs::path p = fs::path(target).parent_path(); !p.empty() && !fs::exists(p); p = p.parent_path()) {
        topCreated = p;
        if (p == p.root_path())
            break;
    }
    const std::string parent = ExtractFolder(target);
    // errno is reset so a stale value is not reported; without one, EIO is used.
    errno = 0;
    if (!CreateFolderTree(parent))
        throw EQlFileError("Cannot create " + target + ": " + std::strerror(errno ? errno : EIO) + ".",
                           std::strerror(errno ? errno : EIO));
    // Only its owner may look inside a vault, whatever the umask.
    if (::mkdir(target.c_str(), 0700) != 0) {
        const int err = errno;
        // The vault folder could not be made, so any parents this call created are removed again.
        if (!topCreated.empty())
            ShellDeleteFiles(topCreated.string());
        if (err == EEXIST && IsDirectory(target))
            throw EQuillet(target + " exists. Please select a non-existing Quillet Data Folder.");
        throw EQlFileError("Cannot create " + target + ": " + std::strerror(err) + ".", std::strerror(err));
    }
    // When every parent already existed, cleanup after a failure removes only the new vault
    // folder.
    if (topCreated.empty())
        topCreated = target;

    try {
        if (CopyFolderTree(templateFolder, target) == 0)
            throw EQuillet("Cannot copy Quillet Data to " + target + ".");
        const TQlSL sl5 = MakeKey();
        const TQlSL sl3 = MakeKey();
        WriteKeyFiles(target, sl3, iterations, password, sl5);
    } catch (...) {
        ShellDeleteFiles(topCreated.string());
        throw;
    }
    // Windows marks the folder as a system folder here so desktop.ini applies;
    // Linux file managers have no such mark.
    return target;
}

// --- Copies of the key files

namespace {

// The key file in force comes first; both the copy tidy and the conflict scan accept only these
// three names.
constexpr std::string_view kKeyFileNames[] = {"encryptionKeys.js", "quillet.keys", ".quillet.keys"};
constexpr std::string_view kPlistNames[] = {"quillet.keys", ".quillet.keys"};
// Reads of key files and their copies stop at 4 MiB, so a huge stray file cannot exhaust memory.
constexpr std::size_t kMaxKeyFileSize = 4 * 1024 * 1024;

std::optional<std::string> ReadKeysFileAt(int dirFd, const std::string& name) {
    return platform::ReadRegularFileAt(dirFd, name, kMaxKeyFileSize);
}

// The names `keep` takes, sorted. A vault folder holds an item file for each
// item: the others are never copied.
std::vector<std::string> FolderNames(int dirFd, const std::function<bool(std::string_view)>& keep) {
    std::vector<std::string> names = platform::EntryNamesAt(dirFd, keep);
    // Sorted, so the tidy and the conflict lists come out in the same order each time.
    std::sort(names.begin(), names.end());
    return names;
}

// One level of the key file in force.
struct TKeyEntry {
    std::string id, data, validation;
    // The default used when a list entry carries no iteration count.
    double iterations = kDefaultKeyIterations;
};

// The key file in force, when it is whole: both levels' ids, each with its
// data, and the high level's validation.
struct TCurrentKeys {
    TKeyEntry sl3, sl5;
    std::vector<std::string> ids;  // every identifier of its list, upper case
};

std::optional<TCurrentKeys> ReadCurrentKeys(int dataFd) {
    const std::optional<std::string> text = ReadKeysFileAt(dataFd, std::string(kKeyFileNames[0]));
    if (!text)
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(*text));
    if (!doc.isObject())
        return std::nullopt;
    const QJsonObject keys = doc.object();
    TCurrentKeys current;
    // Ids are upper-cased with ASCII rules so they compare with the upper-cased ids of copies.
    current.sl3.id = platform::UpperCtype(keys.value("SL3").toString().toStdString());
    current.sl5.id = platform::UpperCtype(keys.value("SL5").toString().toStdString());
    if (!IsValidId(current.sl3.id) || !IsValidId(current.sl5.id))
        return std::nullopt;
    for (const QJsonValue value : keys.value("list").toArray()) {
        const QJsonObject entry = value.toObject();
        const std::string id = platform::UpperCtype(entry.value("identifier").toString().toStdString());
        current.ids.push_back(id);
        for (TKeyEntry* level : {&current.sl3, &current.sl5}) {
            // The first list entry of each level id wins; later duplicates are kept only in ids.
            if (id != level->id || !level->data.empty())
                continue;
            level->data = std::string(CutAtNul(entry.value("data").toString().toStdString()));
            level->validation = std::string(CutAtNul(entry.value("validation").toString().toStdString()));
            level->iterations = entry.value("iterations").toDouble(kDefaultKeyIterations);
        }
    }
    // Older key files may hold no validation of the low level.
    if (current.sl3.data.empty() || current.sl5.data.empty() || current.sl5.validation.empty())
        return std::nullopt;
    return current;
}

// The text between the first `open` at or after `from` and the next `close`.
std::optional<std::string> Between(const std::string& text, const std::string& open, const std::string& close,
                                   size_t& from) {
    const size_t start = text.find(open, from);
    if (start == std::string::npos)
        return std::nullopt;
    // The close is searched after the open. For example, text "<string>AB</string>" with open
    // "<string>" and close "</string>" gives "AB", and from moves past the close for the next
    // call.
    const size_t end = text.find(close, start + open.size());
    if (end == std::string::npos)
        return std::nullopt;
    from = end + close.size();
    return text.substr(start + open.size(), end - start - open.size());
}

// The value of the property list's element after "<key>name</key>" from `from`.
std::optional<std::string> PlistValue(const std::string& text, const std::string& name, const char* element,
                                      size_t& from) {
    const size_t key = text.find("<key>" + name + "</key>", from);
    if (key == std::string::npos)
        return std::nullopt;
    from = key;
    // The element is the next one of that type after the key, which need not be directly adjacent.
    return Between(text, std::string("<") + element + ">", std::string("</") + element + ">", from);
}

std::string WithoutBlanks(std::string text) {
    // Base64 in a property list's data element may be wrapped over lines, so spaces and line
    // breaks are removed before comparing with the JSON value.
    text.erase(std::remove_if(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); }),
               text.end());
    return text;
}

// The key ids a copy names; nullopt for a copy cut short that reads as neither
// form. A copy of encryptionKeys.js is JSON, the others property lists.
std::optional<std::vector<std::string>> IdsOfCopy(bool json, const std::string& text) {
    std::vector<std::string> ids;
    // For JSON, the level ids and every list identifier are collected; an object with none of them
    // gives an empty list, not nullopt.
    if (json) {
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text));
        if (!doc.isObject())
            return std::nullopt;
        const QJsonObject keys = doc.object();
        for (const char* level : {"SL3", "SL5"})
            if (keys.contains(level))
                ids.push_back(platform::UpperCtype(keys.value(level).toString().toStdString()));
        for (const QJsonValue value : keys.value("list").toArray())
            ids.push_back(
                platform::UpperCtype(value.toObject().value("identifier").toString().toStdString()));
        return ids;
    }
    // For a property list, every string value after any SL3, SL5 or identifier key is collected.
    for (const char* level : {"SL3", "SL5", "identifier"}) {
        for (size_t from = 0;;) {
            const std::optional<std::string> id = PlistValue(text, level, "string", from);
            if (!id)
                break;
            ids.push_back(platform::UpperCtype(*id));
        }
    }
    if (ids.empty())
        return std::nullopt;
    return ids;
}

// Whether a property list holds the key file's two levels under other data.
// Kept text says why it is left alone.
bool PlistLags(const std::string& text, const TCurrentKeys& current, std::string& kept) {
    std::string sl3, sl5;
    size_t at = 0;
    const auto id3 = PlistValue(text, "SL3", "string", at);
    at = 0;
    const auto id5 = PlistValue(text, "SL5", "string", at);
    // A list with different level ids is left alone, since rewriting it from the key file would
    // lose its keys.
    if (!id3 || !id5 || platform::UpperCtype(*id3) != current.sl3.id ||
        platform::UpperCtype(*id5) != current.sl5.id) {
        kept = "it holds other keys than encryptionKeys.js.";
        return false;
    }
    for (const TKeyEntry* level : {&current.sl3, &current.sl5}) {
        bool found = false;
        for (size_t from = 0;;) {
            const std::optional<std::string> id = PlistValue(text, "identifier", "string", from);
            if (!id)
                break;
            if (platform::UpperCtype(*id) != level->id)
                continue;
            // data and validation are both searched from just after this identifier, each with its
            // own cursor.
            size_t dataAt = from;
            const auto data = PlistValue(text, "data", "data", dataAt);
            size_t validationAt = from;
            const auto validation = PlistValue(text, "validation", "data", validationAt);
            // The list lags when data differs, or when the key file has a validation for this
            // level that the list lacks or holds differently.
            if (!data || WithoutBlanks(*data) != level->data ||
                (!level->validation.empty() &&
                 (!validation || WithoutBlanks(*validation) != level->validation)))
                return true;
            found = true;
            break;
        }
        // A level whose identifier the list does not contain at all also counts as lagging.
        if (!found)
            return true;
    }
    return false;
}

TKeyFileTidy TidyKeyFilesIn(const std::string& vaultFolder, bool act, const platform::Disk& disk) {
    TKeyFileTidy tidy;
    try {
        std::string root = TVaultLock::VaultRootOf(vaultFolder);
        if (root.empty())
            root = vaultFolder;
        const std::string dataPath = JoinPath(root, "data/default");
        // The data folder is opened as a descriptor below the root, and every later read and
        // delete is made relative to it.
        const platform::UniqueFd data = platform::OpenFolderBelow(root, dataPath, false);
        const std::optional<TCurrentKeys> current = ReadCurrentKeys(data.Get());
        for (const std::string& name : FolderNames(data.Get(), IsKeyFileCopyName)) {
            struct stat st {};
            // AT_SYMLINK_NOFOLLOW skips links and folders with copy names, so only plain files are
            // ever removed.
            if (::fstatat(data.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
                continue;
            // Without a whole key file in force, each copy is kept, as it may be the only way into
            // the vault.
            if (!current) {
                tidy.Kept.push_back(name +
                                    ": encryptionKeys.js is not whole; this copy may be the only one.");
                continue;
            }
            const std::optional<std::string> text = ReadKeysFileAt(data.Get(), name);
            if (!text) {
                tidy.Kept.push_back(name + ": it cannot be read.");
                continue;
            }
            // A copy cut short names no key; any other must hold no key the key file lacks.
            bool needed = false;
            // JSON is chosen by the copy's name: ".encryptionKeys.js.XXXXXXXX.tmp" is read as
            // JSON, every other copy as a property list.
            if (const auto ids = IdsOfCopy(name.rfind(".encryptionKeys.js.", 0) == 0, *text))
                for (const std::string& id : *ids)
                    needed |= std::find(current->ids.begin(), current->ids.end(), id) == current->ids.end();
            if (needed) {
                tidy.Kept.push_back(name + ": it holds keys that encryptionKeys.js does not.");
                continue;
            }
            // With act false this is a dry run: copies that would go are listed as Removed and
            // nothing is deleted.
            if (!act || ::unlinkat(data.Get(), name.c_str(), 0) == 0)
                tidy.Removed.push_back(name);
            else
                tidy.Kept.push_back(name + ": cannot delete it: " + std::strerror(errno) + ".");
        }
        if (!current)
            return tidy;
        const std::string templateFile = JoinPath(GetKeychainTemplateFolder(), "data/default/quillet.keys");
        for (const std::string_view plistName : kPlistNames) {
            const std::string name(plistName);
            const std::optional<std::string> text = ReadKeysFileAt(data.Get(), name);
            std::string kept;
            if (!text || !PlistLags(*text, *current, kept)) {
                if (text && !kept.empty())
                    tidy.Kept.push_back(name + ": " + kept);
                continue;
            }
            // The template has one iteration placeholder, so a list is rewritten only when both
            // levels share a count; SL5's count is then used.
            if (current->sl3.iterations != current->sl5.iterations) {
                tidy.Kept.push_back(name + ": the levels of encryptionKeys.js differ in iterations.");
                continue;
            }
            if (!act) {
                tidy.Rewritten.push_back(name);
                continue;
            }
            const std::string templateText = ReadTextFile(templateFile);
            if (templateText.empty()) {
                tidy.Kept.push_back(name + ": " + templateFile + " is missing or empty.");
                continue;
            }
            TQlSL sl3, sl5;
            sl3.ID = current->sl3.id;
            sl5.ID = current->sl5.id;
            const std::string plist = FillTemplate(
                templateText, sl3, current->sl3.data, current->sl3.validation, sl5, current->sl5.data,
                current->sl5.validation, static_cast<int>(current->sl5.iterations), false);
            try {
                platform::WriteFileAtomicBelow(root, JoinPath(dataPath, name), plist, false, disk);
                tidy.Rewritten.push_back(name);
            } catch (const EQuillet& e) {
                tidy.Kept.push_back(name + ": " + e.what());
            }
        }
    } catch (const std::exception& e) {
        // Any failure ends the tidy; what was done so far is reported, and the error is added to
        // Kept.
        tidy.Kept.push_back(std::string("data/default: ") + e.what());
    }
    return tidy;
}

// The original's name when the name is a synchronisation tool's copy of a key file.
std::optional<std::string> ConflictedKeyFileOf(const std::string& name) {
    std::string original;
    // The name must be a sync-conflict copy of one of the three key-file names.
    if (!IsSyncConflictName(name, original) ||
        std::find(std::begin(kKeyFileNames), std::end(kKeyFileNames), original) == std::end(kKeyFileNames))
        return std::nullopt;
    return original;
}

// Whether the copy holds a key the key file in force lacks, or may: one that
// cannot be read or names no key counts as needed.
bool ConflictNeeded(int dataFd, const std::string& name, const std::optional<TCurrentKeys>& current) {
    const std::optional<std::string> original = ConflictedKeyFileOf(name);
    // Without a whole key file in force, or for a name that is no key-file conflict, the copy is
    // kept.
    if (!current || !original)
        return true;
    const std::optional<std::string> text = ReadKeysFileAt(dataFd, name);
    if (!text)
        return true;
    const auto ids = IdsOfCopy(*original == kKeyFileNames[0], *text);
    if (!ids || ids->empty())
        return true;
    // Needed as soon as one id of the copy is missing from the key file's list.
    return std::any_of(ids->begin(), ids->end(), [&current](const std::string& id) {
        return std::find(current->ids.begin(), current->ids.end(), id) == current->ids.end();
    });
}

std::vector<TKeyFileConflict> KeyFileConflictsIn(int dataFd) {
    std::vector<TKeyFileConflict> conflicts;
    const std::optional<TCurrentKeys> current = ReadCurrentKeys(dataFd);
    const auto isConflict = [](std::string_view name) {
        return ConflictedKeyFileOf(std::string(name)).has_value();
    };
    for (const std::string& name : FolderNames(dataFd, isConflict)) {
        struct stat st {};
        if (::fstatat(dataFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        conflicts.push_back({name, ConflictNeeded(dataFd, name, current)});
    }
    return conflicts;
}

std::string KeysRootOf(const std::string& vaultFolder) {
    const std::string root = TVaultLock::VaultRootOf(vaultFolder);
    return root.empty() ? vaultFolder : root;
}

}  // namespace

// Any error, such as a missing data folder, gives an empty list.
std::vector<TKeyFileConflict> KeyFileConflicts(const std::string& vaultFolder) {
    try {
        const std::string root = KeysRootOf(vaultFolder);
        const platform::UniqueFd data =
            platform::OpenFolderBelow(root, JoinPath(root, "data/default"), false);
        return KeyFileConflictsIn(data.Get());
    } catch (const std::exception&) {
        return {};
    }
}

std::vector<std::string> RemoveKeyFileConflicts(const std::string& vaultFolder,
                                                const std::function<bool()>& unlockedWithKeysOnDisk,
                                                const std::vector<std::string>& names,
                                                const TVaultLockWait& inUseWait) {
    // Only once the key file in force has opened with the password typed: a
    // copy is never the last way into the vault.
    if (!unlockedWithKeysOnDisk())
        throw EQuillet("Unlock Quillet Data with its current master password first.");
    const std::string root = KeysRootOf(vaultFolder);
    TVaultLock lock(JoinPath(root, "data/default/" + std::string(kKeyFileNames[0])));
    if (!lock.LockWithInUseWait(inUseWait))
        throw EQuillet("Quillet Data is in use by another program.");
    // Checked again after the lock is won, since the key file may have changed while waiting for
    // another program.
    if (!unlockedWithKeysOnDisk())
        throw EQuillet("Unlock Quillet Data with its current master password first.");
    const platform::UniqueFd data = platform::OpenFolderBelow(root, JoinPath(root, "data/default"), false);
    std::vector<std::string> removed;
    for (const TKeyFileConflict& conflict : KeyFileConflictsIn(data.Get())) {
        // Only names the caller chose and the scan, redone under the lock, finds not needed are
        // deleted.
        if (conflict.Needed || std::find(names.begin(), names.end(), conflict.Name) == names.end())
            continue;
        // A failed delete throws at once; copies deleted before it stay deleted.
        if (::unlinkat(data.Get(), conflict.Name.c_str(), 0) == 0)
            removed.push_back(conflict.Name);
        else
            throw EQuillet("Cannot delete data/default/" + conflict.Name + ": " + std::strerror(errno) + ".");
    }
    return removed;
}

bool IsKeyFileCopyName(std::string_view name) {
    constexpr std::string_view kTmp = ".tmp";
    // The suffix is a dot, eight letters or digits and ".tmp", 13 characters in all.
    constexpr size_t kSuffix = 1 + 8 + kTmp.size();  // ".XXXXXXXX.tmp"
    if (name.size() < 1 + kSuffix || name.front() != '.' || name.substr(name.size() - kTmp.size()) != kTmp)
        return false;
    // For example, ".quillet.keys.a1B2c3D4.tmp" gives target "quillet.keys", which is a key-file
    // name, so it is a copy; ".notes.a1B2c3D4.tmp" is not.
    const std::string_view target = name.substr(1, name.size() - 1 - kSuffix);
    const std::string_view letters = name.substr(name.size() - kSuffix);
    if (letters[0] != '.' || !std::all_of(letters.begin() + 1, letters.end() - static_cast<long>(kTmp.size()),
                                          [](unsigned char c) { return std::isalnum(c); }))
        return false;
    return std::find(std::begin(kKeyFileNames), std::end(kKeyFileNames), target) != std::end(kKeyFileNames);
}

TKeyFileTidy TidyKeyFiles(const std::string& vaultFolder, const platform::Disk& disk) {
    return TidyKeyFilesIn(vaultFolder, true, disk);
}

TKeyFileTidy TidyKeyFilesAfterUnlock(const std::string& vaultFolder, std::u16string_view password,
                                     const platform::Disk& disk) {
    // The password check runs only if the dry run finds something to do, so the costly derivation
    // is usually skipped.
    return TidyKeyFilesAfterUnlock(
        vaultFolder, [&] { return VerifyMasterPassword(vaultFolder, password); }, disk);
}

TKeyFileTidy TidyKeyFilesAfterUnlock(const std::string& vaultFolder,
                                     const std::function<bool()>& keysOnDiskOpen,
                                     const platform::Disk& disk) {
    try {
        const std::string keysFile = JoinPath(vaultFolder, kKeyFileName);
        // TryLock does not wait: when another writer holds the vault, nothing is done and an empty
        // result is returned.
        TVaultLock lock(keysFile);
        // A writer holding the lock may be using its copies right now.
        if (!lock.InVault() || !lock.TryLock())
            return {};
        // A dry run first; with nothing to remove or rewrite, its empty plan is returned without
        // verifying the password.
        const TKeyFileTidy plan = TidyKeyFilesIn(vaultFolder, false, disk);
        if (plan.Removed.empty() && plan.Rewritten.empty())
            return plan;
        // Only once the key file in force opens with the password: a copy
        // is never the last way into the vault.
        if (!keysOnDiskOpen())
            return {};
        // The real pass scans the folder again rather than trusting the plan.
        return TidyKeyFilesIn(vaultFolder, true, disk);
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace quillet
