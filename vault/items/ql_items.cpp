/*
 * Implements the vault's items. It maps a type name to an item class, reads an item's clear JSON
 * file, decrypts the item's secure part through the vault's crypt and script engine, and writes
 * changes back together with the item's row in the contents index. Setters never write the file
 * directly: each clear change is applied to a script variable and recorded as a TItemChange,
 * secure changes live in a second variable, and dirty flags say which of item file, secure part
 * and index row are pending. Save takes the vault lock on the item file and reads the file again
 * whole. It then replays the recorded clear changes onto that fresh copy, merges the secure part
 * three ways, keeps clashing values in the notes and password history, re-encrypts, and writes the
 * index row before the item file. BeginUpdate and EndUpdate, or a TQlItemUpdate, defer Save until
 * the outermost bracket closes, while DiscardChanges drops everything pending and puts back the
 * cached columns.
 */
#include "vault/items/ql_items.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QString>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>
#include <utility>

#include "platform/code_page.h"
#include "platform/crypt2.h"
#include "platform/errors.h"
#include "platform/text.h"
#include "platform/unicode.h"
#include "vault/app/settings.h"
#include "vault/crypt/crypt.h"
#include "vault/crypt/password_generator.h"
#include "vault/files/file_cache.h"
#include "vault/files/file_procs.h"
#include "vault/files/vault_lock.h"
#include "vault/items/contents_index.h"
#include "vault/items/data_types.h"
#include "vault/items/merge_clashes.h"
#include "vault/items/open_contents.h"
#include "vault/net/domain.h"
#include "vault/net/thumbs.h"
#include "vault/scan/keychain_scans.h"
#include "vault/scan/vault_caches.h"
#include "vault/script/script_engine.h"
#include "vault/text/ql_consts.h"
#include "vault/text/ql_strings.h"

namespace quillet {

namespace crypt2 = platform::crypt2;

namespace {

// Column positions inside a row of keychain.items. AssignIndexRow reads by them, SetRowValue and
// SaveRow write by them, and SaveRow pads a short row with the column's own empty value ('N' for
// trashed, 0 for strength, '' otherwise) up to the highest column it changes.
constexpr int kIndexUuid = 0, kIndexType = 1, kIndexName = 2, kIndexUrl = 3, kIndexDate = 4,
              kIndexFolderId = 5, kIndexStrength = 6, kIndexTrashed = 7;

// A member read through the engine as text may come back as "null" or "undefined". Both are
// compared case-insensitively and count as no value, just as the empty string does.
bool IsVoidText(const std::string& text) {
    return text.empty() || platform::SameTextCtype(text, "null") ||
           platform::SameTextCtype(text, "undefined");
}

// The same test on text that may be a secret: no copy of it is made.
bool IsVoidTextW(std::u16string_view text) {
    // Compares only as ASCII against the two words, so the secret stays in its view and no folded
    // copy of it exists.
    return text.empty() || platform::SameTextAscii(text, "null") ||
           platform::SameTextAscii(text, "undefined");
}

// UTF-8 text without control characters other than line breaks and tabs.
bool IsPlainText(std::string_view text) {
    // A byte is a control character when it is below 0x20 and is not tab, LF or CR, or when it is
    // DEL. For example 0x09 passes, while 0x01 and 0x7F fail.
    const auto control = [](unsigned char c) {
        return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F;
    };
    // Bytes of 0x80 and above are judged only by the UTF-8 check, so decrypted garbage that
    // happens to be valid UTF-8 with no control bytes still counts as text.
    return platform::IsValidUtf8(text) && std::none_of(text.begin(), text.end(), [&](char c) {
               return control(static_cast<unsigned char>(c));
           });
}

// Seconds read from a file as a time; none for a value no date has (NaN,
// 1e400, a count beyond any calendar), which must never reach an integer cast.
QDateTime TimeOfSeconds(double seconds) {
    // The negated comparison also rejects NaN, because any comparison with NaN is false. NaN
    // therefore yields a null QDateTime, as 2e12 does.
    constexpr double kMaxSeconds = 1e12;  // some 30,000 years either way
    if (!(std::fabs(seconds) < kMaxSeconds))
        return QDateTime();
    // The cast is reached only after the range test, so the double always fits in 64 bits.
    return UnixToLocalDateTime(static_cast<std::int64_t>(seconds));
}

// Member names are put into statements: only identifiers pass.
bool IsItemIdentifier(const std::string& name) {
    // An empty name and a leading digit are refused first, e.g. "2fa" fails while "$x" and "_a1"
    // pass.
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0])))
        return false;
    // Every byte must be one std::isalnum accepts, or '_' or '$'; a dot fails, so a dotted path is
    // never a single member.
    return std::all_of(name.begin(), name.end(),
                       [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '$'; });
}

// Gives the accessor suffix for a member: ".title" for "title", or "['delete']" for a reserved
// word, since the dotted form would not parse. Several callers call it only to validate a name,
// relying on the throw.
std::string Member(const std::string& name) {
    if (!IsItemIdentifier(name))
        throw EQuillet("The member name \"" + name + "\" is not valid.");
    return IsJSReservedWord(name) ? "['" + name + "']" : "." + name;
}

// Splits a dotted member path and drops empty parts: "a..b." gives {"a","b"} and "" gives no
// parts, which ParentOf refuses.
std::vector<std::string> SplitPath(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    // The "<=" lets the part after the last dot be taken. For "a.b", the first pass stops at the
    // dot and pushes "a", then find fails, dot becomes 3, and "b" is pushed.
    while (start <= path.size()) {
        const size_t dot = std::min(path.find('.', start), path.size());
        if (dot > start)
            parts.push_back(path.substr(start, dot - start));
        start = dot + 1;
    }
    return parts;
}

// A member of an engine object as text: null, undefined and a missing member read as empty.
bool ReadMemberW(const IQlObjectPtr& object, const std::string& name, std::u16string& value) {
    // Cleared first, so every false return also leaves the value empty. False means no object, a
    // member that is a real object, or a string read that failed.
    value.clear();
    if (!object)
        return false;
    const int type = object->GetPropertyType(name);
    // A missing or undefined member reads as empty and counts as success.
    if (type == jsTypeVoid)
        return true;
    if (type == jsTypeObject) {
        IQlObjectPtr inner;
        // GetObject succeeds with an empty pointer only for null, which reads as empty text; a
        // real object or array is a failure.
        return object->GetObject(name, inner) && !inner;  // only null reads as text
    }
    if (!object->GetStringW(name, value))
        return false;
    // A string member holding the words null or undefined is treated as empty too.
    if (IsVoidTextW(value))
        value.clear();
    return true;
}

// Ignores the success flag, so a null object, a missing member and a member that is an object all
// give "".
std::string ReadMember(const IQlObjectPtr& object, const std::string& name) {
    std::u16string value;
    ReadMemberW(object, name, value);
    return platform::Utf16ToUtf8(value);
}

// Process-wide cache of display names, keyed by exact type name. It gains one entry per distinct
// name and is never cleared here.
TTypeNameList& TypeDisplayCache() {
    static TTypeNameList list;
    return list;
}

// Factory stored in each TQlItemClass so ItemClassOfTypeName's result can build the right C++
// class for a uuid.
template <class T>
std::unique_ptr<TQlItem> Make(IQlItemVault& vault, const std::string& uuid) {
    return std::make_unique<T>(vault, uuid);
}

// Starts-with test after case folding, so "Wallet.Computer.License.X" matches as well.
bool StartsWithLicense(const std::string& typeName) {
    return platform::FoldedCtype(typeName).rfind("wallet.computer.license", 0) == 0;
}

bool NeverExcludes(const std::string&) {
    return false;
}

// The wallet prefix also matches account types and software licenses. Excluding them sends those
// types on to the account and software classes, while a wallet type in neither list stays with the
// wallet class.
bool WalletExcludes(const std::string& typeName) {
    return AccountDataTypes().IndexOfTypeName(typeName) >= 0 || StartsWithLicense(typeName);
}

// The account class shares the "wallet" prefix. Excluding wallet-list types and licenses leaves it
// only the account-list types, because the wallet class is tried first and rejects exactly those.
bool AccountExcludes(const std::string& typeName) {
    return WalletDataTypes().IndexOfTypeName(typeName) >= 0 || StartsWithLicense(typeName);
}

}  // namespace

// Each entry holds the C++ class name, the kind name used for images, the type-name prefix, the
// exclusion test and the factory.
const TQlItemClass QlLoginClass{"TQlLogin", "LoginItem", "webforms", NeverExcludes, Make<TQlLogin>};
const TQlItemClass QlWalletItemClass{"TQlWalletItem", "WalletItem", "wallet", WalletExcludes,
                                     Make<TQlWalletItem>};
const TQlItemClass QlAccountItemClass{"TQlAccountItem", "AccountItem", "wallet", AccountExcludes,
                                      Make<TQlAccountItem>};
// The prefix's capital L does not matter, because AcceptsTypeName folds both sides before
// comparing.
const TQlItemClass QlSoftwareItemClass{"TQlSoftwareItem", "SoftwareItem", "wallet.computer.License",
                                       NeverExcludes, Make<TQlSoftwareItem>};
const TQlItemClass QlNoteClass{"TQlNote", "SecureNoteItem", "securenotes", NeverExcludes, Make<TQlNote>};
const TQlItemClass QlPasswordClass{"TQlPassword", "PasswordItem", "passwords", NeverExcludes,
                                   Make<TQlPassword>};

// Accepts a name only when it starts with the folded prefix and the class's own test does not
// exclude it.
bool TQlItemClass::AcceptsTypeName(const std::string& typeName) const {
    return platform::FoldedCtype(typeName).rfind(platform::FoldedCtype(TypeNamePrefix), 0) == 0 &&
           !ExcludesTypeName(typeName);
}

// The first class that accepts wins, so the order decides overlaps: a license is refused by wallet
// and account and reaches the software class. Nullptr when none accepts.
const TQlItemClass* ItemClassOfTypeName(const std::string& typeName) {
    static const TQlItemClass* const classes[] = {
        &QlLoginClass, &QlWalletItemClass, &QlAccountItemClass, &QlSoftwareItemClass,
        &QlNoteClass,  &QlIdentityClass,   &QlPasswordClass};
    for (const TQlItemClass* c : classes)
        if (c->AcceptsTypeName(typeName))
            return c;
    return nullptr;
}

// The image index stays -1 until it is filled in elsewhere; GetImageIndex returns it as found.
std::vector<TQlImageInfo>& KindImages() {
    static std::vector<TQlImageInfo> images = {
        {"LoginItem", -1},      {"WalletItem", -1},   {"AccountItem", -1}, {"SoftwareItem", -1},
        {"SecureNoteItem", -1}, {"IdentityItem", -1}, {"PasswordItem", -1}};
    return images;
}

// Checks again after each Retry, so the prompt can loop until the file appears. No prompt, or a
// declined retry, raises EQlSilent with the message text.
std::string RequireItemFile(const std::string& path, IQlMissingFilePrompt* prompt) {
    std::error_code error;  // a path that cannot be looked at is missing too
    while (!std::filesystem::is_regular_file(path, error)) {
        const std::string text = path + " does not exist.";
        if (!prompt || !prompt->Retry(text))
            throw EQlSilent(text);
    }
    return path;
}

// --- IQlItemVault

std::string IQlItemVault::GetSL5KeyID() {
    // Throws when evaluation fails or the key id reads as null, undefined or empty, so callers
    // always get a usable id.
    std::string id;
    if (!GetEngine().EvalString("keychain.keyIDs.SL5", id) || IsVoidText(id))
        throw EQuillet("Error evaluating keychain.keyIDs.SL5.");
    return id;
}

bool IQlItemVault::IsCurrentKeyID(const std::string& keyID, bool defaultResult) {
    // The id goes into statement text, so only ids IsValidId accepts are put there. Any other id
    // is not current, whatever the default is.
    if (!IsValidId(keyID))
        return false;
    try {
        std::string level;
        // String() turns a null or undefined level into text that is neither SL3 nor SL5.
        // defaultResult is used only when evaluation fails or raises EQuillet.
        if (!GetEngine().EvalString("String(keychain.levelOfKeyID('" + keyID + "'))", level))
            return defaultResult;
        // Only the two security levels count as current.
        return level == "SL3" || level == "SL5";
    } catch (const EQuillet&) {
        return defaultResult;
    }
}

std::shared_ptr<IQlProxySettings> IQlItemVault::ProxySettings() const {
    // A new settings object each call, built from the vault's settings at that moment.
    return CreateProxySettings(Settings());
}

std::string IQlItemVault::GetContentsFileName() const {
    return GetPath() + "/" + std::string(kContentsFileName);
}

// Unhooks each live item so the item's own destructor does not erase itself from this registry
// once the registry is gone.
TQlLiveItems::~TQlLiveItems() {
    for (TQlItem* item : m_items)
        item->m_liveItems = nullptr;
}

void TQlLiveItems::ForgetSecrets() const {
    for (TQlItem* item : m_items)
        item->ForgetSecrets();
}

// Drops every live item's secure object and variables first, then the cached decrypted notes.
// Garbage collection runs last, when nothing reachable refers to those objects any more.
void ReleaseItemSecrets(IQlItemVault& vault) {
    vault.LiveItems().ForgetSecrets();
    vault.Caches().Notes.Clear();
    vault.GetEngine().CollectGarbage();
}

// --- TQlItem

TQlItem::TQlItem(IQlItemVault& vault, const std::string& uuid) : m_vault(vault), m_uuid(uuid) {
    // The uuid names the file and the script variables.
    if (!IsValidId(uuid))
        throw EQuillet("\"" + uuid + "\" is not a valid item id.");
    // Registration is undone in the destructor, unless the registry was destroyed first and
    // cleared the pointer.
    m_liveItems = &vault.LiveItems();
    m_liveItems->m_items.insert(this);
}

TQlItem::~TQlItem() {
    if (m_liveItems)
        m_liveItems->m_items.erase(this);
    m_secure.reset();
}

TQlScriptEngine& TQlItem::Engine() const {
    return m_vault.GetEngine();
}

std::string TQlItem::GetFilePath() const {
    // A staged new item reads and writes its staging path instead of the vault folder.
    if (m_staged)
        return m_staged->StagedPath();
    // An item's file lives under data/default, named by its uuid.
    return m_vault.GetPath() + "/data/default/" + m_uuid + ".quillet";
}

std::string TQlItem::FileOnlyName() const {
    return m_uuid + ".quillet";
}

// Returns the file path, restoring a staged file first if it vanished, then asking the vault's
// missing-file prompt until the file exists or the person declines.
std::string TQlItem::GetFileName() const {
    const std::string path = GetFilePath();
    // Nobody else has a use for a new item's file: what the dialog holds is
    // written again rather than asked about.
    if (m_staged && !std::filesystem::is_regular_file(path))
        m_staged->RestoreStaged();
    IQlMissingFilePrompt* prompt = m_vault.MissingFilePrompt();
    while (!std::filesystem::is_regular_file(path)) {
        const std::string text = path + " does not exist.";
        if (!prompt || !prompt->Retry(text))
            throw EQlSilent(text);
    }
    return path;
}

void TQlItem::ItemFileWritten(const IQlObjectPtr& item) {
    // The staging owner is told before the kind's own FileWritten hook runs.
    if (m_staged)
        m_staged->StagedWritten();
    FileWritten(item);
}

bool TQlItem::IsTypeName(const std::string& text) const {
    // Case-folded UTF-8 comparison, unlike the exact match the display-name cache uses.
    return platform::SameTextUtf8Folded(m_typeName, text);
}

std::u16string TQlItem::GetTypeDisplayName() const {
    // Cache hits need the exact type name, so names that differ only in case get entries of their
    // own.
    TTypeNameList& cache = TypeDisplayCache();
    for (const TTypeName& entry : cache)
        if (entry.TypeName == m_typeName)
            return entry.DisplayName;
    std::u16string name;
    // Falls back to the type name in angle brackets, e.g. "wallet.x" becomes "<wallet.x>". The
    // fallback is cached as well, so the localized lookup runs once per name.
    if (!GetLocalizableStrings().GetString(platform::Utf8ToUtf16(m_typeName), name) || name.empty())
        name = u"<" + platform::Utf8ToUtf16(m_typeName) + u">";
    cache.push_back({m_typeName, name});
    return name;
}

int TQlItem::GetImageIndex(IQlThumbs* siteIcons) const {
    // A site icon recorded for this uuid wins over the kind's image whenever its index is 0 or
    // more.
    if (siteIcons) {
        const int index = siteIcons->GetImageIndex(m_vault.GetPath(), m_uuid);
        if (index >= 0)
            return index;
    }
    // Compares kind names case-folded; an unknown kind gives -1.
    for (const TQlImageInfo& info : KindImages())
        if (platform::FoldedCtype(info.Name) == platform::FoldedCtype(KindName()))
            return info.ImageIndex;
    return -1;
}

std::string TQlItem::GetCategoryName() const {
    // Categories by class; a class not in this table gets an empty name.
    static const std::pair<const TQlItemClass*, const char*> names[] = {
        {&QlLoginClass, "Forms"},           {&QlWalletItemClass, "Wallet"}, {&QlAccountItemClass, "Accounts"},
        {&QlSoftwareItemClass, "Software"}, {&QlNoteClass, "SecureNotes"},  {&QlIdentityClass, "Identities"},
        {&QlPasswordClass, "Password"}};
    for (const auto& [cls, name] : names)
        if (cls == &GetClass())
            return name;
    return {};
}

void TQlItem::AssignFields(const std::string& typeName, const std::u16string& title,
                           const std::u16string& locationKey, const QDateTime& updatedAt,
                           const std::string& folderUuid) {
    // Sets only the cached columns: nothing is marked dirty and no file is written.
    m_typeName = typeName;
    m_title = title;
    m_locationKey = locationKey;
    m_updatedAt = updatedAt;
    m_folderUuid = folderUuid;
}

// Reloads the contents index into the engine on each call, then asks for this uuid's row. An
// evaluation failure reads as -1, which callers treat as "no row".
int TQlItem::GetIndex() {
    TQlScriptEngine& engine = Engine();
    // The same form as every other writer of the index, so rows this item does
    // not change are written back as they were.
    LoadContentsIndex(engine, m_vault.GetContentsFileName());
    std::int32_t row = -1;
    if (!engine.EvalInteger("keychain.getIndexByID('" + m_uuid + "')", row))
        return -1;
    return row;
}

void TQlItem::AssignKeychainItem(const TQlKeychainItem& item) {
    // Takes the columns from a scan result and keeps the scanned strength, so GetPasswordStrength
    // can answer without opening the file.
    AssignFields(item.typeName, item.title, item.locationKey, item.updatedAt, item.folderUuid);
    m_scannedStrength = item.passwordStrength;
}

bool TQlItem::AssignIndexRow() {
    // Refreshes the cached type, title, location key, date and folder from this item's index row.
    // Security level and strength are not touched. False when the row or the items array cannot be
    // read.
    const int row = GetIndex();
    if (row < 0)
        return false;
    IQlObjectPtr items;
    if (!Engine().EvalObject("keychain.items", items) || !items)
        return false;
    IQlObjectPtr rowObject = items->GetElementObject(row);
    if (!rowObject)
        return false;
    // Rows written by older code may be shorter than eight columns; a missing column reads as
    // empty text.
    const int n = rowObject->GetLength();
    // Each value is UTF-8, or legacy code-page text of an older writer.
    auto text = [&](int column) {
        // Guarded by the row length so GetElementA is never asked past the end.
        return column < n ? platform::Utf8OrCodePageToUtf16(rowObject->GetElementA(column))
                          : std::u16string();
    };
    m_typeName = platform::Utf16ToUtf8(text(kIndexType));
    m_title = text(kIndexName);
    m_locationKey = text(kIndexUrl);
    // Unparsable date text gives strtod's 0 and so the Unix epoch, while a NaN or out-of-range
    // value gives a null time.
    m_updatedAt = TimeOfSeconds(std::strtod(platform::Utf16ToUtf8(text(kIndexDate)).c_str(), nullptr));
    m_folderUuid = platform::Utf16ToUtf8(text(kIndexFolderId));
    return true;
}

// --- Reading

IQlObjectPtr TQlItem::GetItemObject() const {
    // Inside a save every read sees the file as the save found it whole.
    if (m_fileInSave)
        return m_fileInSave;
    // May restore a staged file, ask the missing-file prompt or throw EQlSilent before anything is
    // parsed.
    const std::string path = GetFileName();
    IQlObjectPtr object;
    try {
        // A script parse error becomes a null object and so the "Error evaluating" exception
        // below.
        object = LoadJSObjectFromFile(Engine(), path, "{}");
    } catch (const EQlJavaScript&) {
        object.reset();
    }
    // A file that names another item is not this item.
    if (object && object->GetPropertyType("uuid") != jsTypeVoid) {
        std::string uuid;
        if (!object->GetStringA("uuid", uuid) || platform::FoldedCtype(uuid) != platform::FoldedCtype(m_uuid))
            object.reset();
    }
    if (!object)
        throw EQuillet("Error evaluating " + path + ".");
    return object;
}

namespace {

// Sync tools replace a file in steps (emptied, then written part by part): a
// save that finds it so reads it again for a moment before it gives up.
constexpr int kWholeReadAttempts = 10;
// With ten attempts and nine pauses of 50 ms between them, a save waits about 450 ms for a file
// another program is rewriting before it gives up.
constexpr std::chrono::milliseconds kWholeReadPause{50};
// Shared by a parse that throws and a parse that yields nothing, which the person cannot tell
// apart.
constexpr char kCutShort[] = "it is cut short or damaged (a synchronisation tool may be writing it)";

}  // namespace

// Reads the file and says why it cannot be saved onto as this item; an empty answer means text now
// holds the repaired file text. Checks run from cheapest to dearest: file type, read, placeholder
// bytes, repair, blank text, parse, uuid.
std::string TQlItem::ReadAsThisItem(const std::string& path, std::string& text) const {
    namespace fs = std::filesystem;
    std::error_code error;
    // Other status failures give a type that is neither not_found, directory nor regular, and fall
    // to "not a regular file".
    const fs::file_status status = fs::status(path, error);
    if (status.type() == fs::file_type::not_found)
        return "it does not exist";
    if (status.type() == fs::file_type::directory)
        return "it is a folder, not an item file";
    if (status.type() != fs::file_type::regular)
        return "it is not a regular file";
    std::string raw;
    try {
        raw = ReadTextFile(path);
    } catch (const EQuillet&) {
        return "it cannot be read";
    }
    // Text that read as empty although the file has bytes is told apart by the first byte: a NUL
    // means a placeholder, anything else an unreadable file.
    if (raw.empty() && fs::file_size(path, error) > 0 && !error) {
        // Zero bytes where the text begins (a sync tool's or a crashed write's
        // placeholder) read as no text, as Repair says too.
        std::ifstream file(path, std::ios::binary);
        // Starts non-zero, so a failed get gives "cannot be read" rather than "empty".
        char first = 1;
        if (file.get(first) && first == '\0')
            return "it is empty (a synchronisation tool may be writing it)";
        return "it cannot be read";
    }
    bool replaced = false;
    // replaced reports that the repair put the "{}" default in place of what the file held, so the
    // file held no item at all.
    text = RepairDataFileText(raw, "{}", &replaced);
    if (replaced)
        return "it does not hold an item";
    // Only blank text (white space, a byte-order mark) gives the default unreplaced.
    if (raw.find('{') == std::string::npos)
        return "it is empty (a synchronisation tool may be writing it)";
    IQlObjectPtr object;
    try {
        object = ParseJSObjectText(Engine(), text, path);
    } catch (const EQlJavaScript&) {
        return kCutShort;
    }
    if (!object)
        return kCutShort;
    // Stricter than GetItemObject: a save onto a file without uuid is refused, so an unrelated
    // JSON file is never overwritten.
    if (object->GetPropertyType("uuid") == jsTypeVoid)
        return "it holds no item id";
    std::string uuid;
    // The uuid must match case-folded, so a file replaced by another item's is refused.
    if (!object->GetStringA("uuid", uuid) || platform::FoldedCtype(uuid) != platform::FoldedCtype(m_uuid))
        return "it holds another item";
    return {};
}

// Retries ReadAsThisItem for a file caught mid-write. The exception says nothing was written,
// because the save has not written yet and the changes stay pending.
std::string TQlItem::ReadWholeItemText(const std::string& path) const {
    // A missing file asks the missing-file prompt, as every read does.
    std::error_code error;
    // symlink_status does not follow links, so only a truly absent path goes through GetFileName's
    // restore-or-prompt; a dangling link falls to the retry loop.
    if (std::filesystem::symlink_status(path, error).type() == std::filesystem::file_type::not_found)
        GetFileName();
    std::string why;
    // Attempts run from 1 to kWholeReadAttempts; the pause follows each failure except the last,
    // which breaks out to throw.
    for (int attempt = 1;; ++attempt) {
        std::string text;
        why = ReadAsThisItem(path, text);
        if (why.empty())
            return text;
        if (attempt == kWholeReadAttempts)
            break;
        std::this_thread::sleep_for(kWholeReadPause);
    }
    throw EQuillet("Cannot save " + path + ": " + why +
                   ". Nothing was written; the changes are kept and can be saved again.");
}

// A missing location reads as empty; only an unreadable member, such as one holding an object,
// throws.
std::u16string TQlItem::GetLocation() const {
    std::u16string value;
    if (!ReadMemberW(GetItemObject(), "location", value))
        throw EQuillet("Error evaluating " + FileOnlyName() + ".location");
    return value;
}

// createdAt must be readable as a number; an absurd value still returns, as a null time.
QDateTime TQlItem::GetCreatedAt() const {
    double seconds = 0;
    if (!GetItemObject()->GetNumber("createdAt", seconds))
        throw EQuillet("Error evaluating " + FileOnlyName() + ".createdAt");
    return TimeOfSeconds(seconds);
}

// The raw base64 text, with null and undefined read as empty.
std::string TQlItem::GetEncrypted() const {
    std::u16string value;
    if (!ReadMemberW(GetItemObject(), "encrypted", value))
        throw EQuillet("Error evaluating " + FileOnlyName() + ".encrypted");
    return platform::Utf16ToUtf8(value);
}

// Level lookup order: the file's top-level securityLevel, then openContents.securityLevel, then,
// when allowed, a guess from the key id. A keyID equal to the keychain's SL3 id gives "SL3",
// anything else "SL5".
std::string SecurityLevelOfFile(IQlItemVault& vault, const IQlObjectPtr& file, bool useKeyID) {
    std::string level = ReadMember(file, "securityLevel");
    if (level.empty())
        level = ReadMember(TOpenContents::GetItemOpenContents(file), "securityLevel");
    if (!level.empty() || !useKeyID)
        return level;
    const std::string keyID = ReadMember(file, "keyID");
    std::string sl3;
    // A failed evaluation leaves sl3 empty, which no non-empty keyID matches, so the guess becomes
    // "SL5".
    vault.GetEngine().EvalString("String(keychain.keyIDs.SL3)", sl3);
    return !keyID.empty() && platform::FoldedCtype(keyID) == platform::FoldedCtype(sl3) ? "SL3" : "SL5";
}

std::string LevelKeyIDOfFile(IQlItemVault& vault, const std::string& level, const IQlObjectPtr& file) {
    // For the two known levels the keychain's current id for that level wins over the file's
    // keyID. Other level text, or a failed lookup, falls back to the file's keyID.
    if (level == "SL3" || level == "SL5") {
        std::string id;
        if (vault.GetEngine().EvalString("keychain.keyIDs." + level, id) && !IsVoidText(id))
            return id;
    }
    return ReadMember(file, "keyID");
}

// Keeps a key id only when the keychain knows it as SL3 or SL5; otherwise the SL5 id, which throws
// when the keychain has none.
std::string CurrentKeyIDOrSL5(IQlItemVault& vault, const std::string& keyID) {
    return vault.IsCurrentKeyID(keyID, false) ? keyID : vault.GetSL5KeyID();
}

// A level set by SetSecurityLevel overrides the file until the change is saved or discarded;
// MergeSecureChanges clears it briefly to read the file's own level.
std::string TQlItem::LevelFromFile(const IQlObjectPtr& item, bool useKeyID) const {
    if (!m_securityLevel.empty())
        return m_securityLevel;
    return SecurityLevelOfFile(m_vault, item, useKeyID);
}

std::string TQlItem::GetSecurityLevel() const {
    if (!m_securityLevel.empty())
        return m_securityLevel;
    return LevelFromFile(GetItemObject(), true);
}

std::string TQlItem::GetLevelKeyID() const {
    IQlObjectPtr item = GetItemObject();
    // Without the key-id guess, so a file that names no level keeps its own keyID.
    return LevelKeyIDOfFile(m_vault, LevelFromFile(item, false), item);
}

std::string TQlItem::GetKeyID() const {
    return CurrentKeyIDOrSL5(m_vault, GetLevelKeyID());
}

// A missing file counts as trashed. Otherwise the per-path cache answers first, and only a boolean
// trashed member is read; any other type reads as not trashed.
bool TQlItem::IsTrashed() const {
    const std::string path = GetFilePath();
    if (!std::filesystem::is_regular_file(path))
        return true;
    if (const TQlCacheValue* value = m_vault.Caches().Trashed.Lookup(path))
        if (const bool* flag = std::get_if<bool>(value))
            return *flag;
    bool trashed = false;
    IQlObjectPtr item = GetItemObject();
    // Throws only when the member is boolean-typed and still cannot be read.
    if (item->GetPropertyType("trashed") == jsTypeBoolean && !item->GetBoolean("trashed", trashed))
        throw EQuillet("Error evaluating " + FileOnlyName() + ".trashed");
    m_vault.Caches().Trashed.Store(path, trashed);
    return trashed;
}

// Notes are cached per path, so the secure part is decrypted only on a cache miss.
// ReleaseItemSecrets clears that cache on lock.
std::u16string TQlItem::GetNotes() const {
    const std::string path = GetFileName();
    if (const TQlCacheValue* value = m_vault.Caches().Notes.Lookup(path))
        if (const std::u16string* notes = std::get_if<std::u16string>(value))
            return *notes;
    std::u16string notes = GetSecureWideString("notesPlain");
    m_vault.Caches().Notes.Store(path, notes);
    return notes;
}

// --- The secure part

crypt2::SecretUtf8 TQlItem::DecryptSecureContents(std::string* encryptedOut) const {
    // A locked vault first asks to be unlocked. A declined request raises EQlLoginCancel; a vault
    // still locked after the request raises EQuillet.
    if (m_vault.Locked()) {
        if (!m_vault.RequestUnlock())
            throw EQlLoginCancel();
        if (m_vault.Locked())
            throw EQuillet("Quillet Data is locked.");
    }
    IQlObjectPtr item = GetItemObject();
    std::u16string encryptedW;
    if (!ReadMemberW(item, "encrypted", encryptedW))
        throw EQuillet("Error evaluating " + FileOnlyName() + ".encrypted");
    const std::string encrypted = platform::Utf16ToUtf8(encryptedW);
    if (encryptedOut)
        *encryptedOut = encrypted;
    // An empty or null encrypted member is an empty secure part, such as a folder's or a new
    // item's, and needs no key at all.
    if (IsVoidText(encrypted))
        return crypt2::SecretUtf8("{}");
    // A secure part under a key this vault does not hold cannot be read, and
    // must not be taken for an empty one: the next save would replace it.
    std::string keyID = LevelKeyIDOfFile(m_vault, LevelFromFile(item, false), item);
    if (IsVoidText(keyID))
        keyID = LevelKeyIDOfFile(m_vault, LevelFromFile(item, true), item);
    // The default of false refuses a key whose level cannot be evaluated, so a part is never taken
    // for empty when it merely could not be read.
    if (!m_vault.IsCurrentKeyID(keyID, false))
        throw EQuillet(FileOnlyName() + " is encrypted with a key that is not one of this vault's.");
    const auto damaged = [&] {
        return EQuillet("The secure part of " + ItemNameForMessages() +
                        " does not decrypt. A synchronisation tool may still be writing its file: try "
                        "again in a moment, or use File > Repair Quillet Data.");
    };
    crypt2::SecretUtf8 plain;
    if (!m_vault.GetCrypt().DecryptItem(encrypted, keyID, plain.Edit()))
        throw damaged();
    if (IsVoidText(plain.Get()))
        return crypt2::SecretUtf8("{}");
    // plain is non-empty here, so front() and back() are valid. The text is judged as an object
    // unless it neither starts with '{' nor ends with '}'.
    if (plain.Get().front() != '{' && plain.Get().back() != '}') {
        // Text that is no object reads as an empty part. The cipher has no check
        // of its own, so a damaged block passes its padding test now and then and
        // yields bytes that are no text: that is damage, never an empty part.
        if (!IsPlainText(plain.Get()))
            throw damaged();
        return crypt2::SecretUtf8("{}");
    }
    return plain;
}

// Decrypts once, widens from UTF-8 or the legacy code page inside a secret buffer, and parses as
// JSON. When copy is given it parses the same text a second time into an independent object;
// encrypted receives the ciphertext the result came from.
IQlObjectPtr TQlItem::ParseSecure(IQlObjectPtr* copy, std::string* encrypted) const {
    const crypt2::SecretU16 text(platform::Utf8OrCodePageToUtf16(DecryptSecureContents(encrypted).Get()));
    IQlObjectPtr object;
    bool parsed = false;
    try {
        // Parsed as data: the secret never becomes script text.
        parsed = Engine().ParseJSON(text.Get(), object, FileOnlyName());
        if (parsed && copy)
            parsed = Engine().ParseJSON(text.Get(), *copy, FileOnlyName()) && *copy;
    } catch (const EQlJavaScript&) {
        parsed = false;
    }
    if (!parsed || !object)
        throw EQuillet("Error evaluating decrypted contents for " + FileOnlyName() + ".");
    return object;
}

// Uses the loaded object when there is one; otherwise it decrypts and parses on every call.
IQlObjectPtr TQlItem::GetSecureObject() const {
    return m_secure ? m_secure : ParseSecure();
}

void TQlItem::LoadSecureContents() {
    // Reset first, because GetSecureObject would otherwise hand back the old object instead of
    // reading the file again.
    m_secure.reset();
    m_secure = GetSecureObject();
}

void TQlItem::ReleaseSecureContents() {
    m_secure.reset();
}

// The lost-change flag is set only when a secure change is pending and its variable still exists.
// Save then reports it once. Exceptions are swallowed because this runs over all items when the
// vault locks.
void TQlItem::ForgetSecrets() {
    ReleaseSecureContents();
    try {
        if ((m_dirty & dirtySecure) && IsSecureVarDefined())
            m_secureChangeLost = true;
        DropSecureVar();
    } catch (const EQuillet&) {
    }
}

// The member name is not validated here; an unreadable member throws with the dotted name in the
// message.
std::u16string TQlItem::GetSecureWideString(const std::string& name) const {
    std::u16string value;
    if (!ReadMemberW(GetSecureObject(), name, value))
        throw EQuillet("Error evaluating " + FileOnlyName() + ".encrypted." + name);
    return value;
}

std::string TQlItem::GetSecureString(const std::string& name) const {
    const crypt2::SecretU16 wide(GetSecureWideString(name));
    return platform::Utf16ToUtf8(wide.Get());
}

// Strict decimal parse: "12" gives 12, while "12a", "" and values outside int range give 0.
int TQlItem::GetSecureInteger(const std::string& name) const {
    const crypt2::SecretUtf8 secret(GetSecureString(name));
    const std::string& text = secret.Get();
    char* end = nullptr;
    // Cleared so an ERANGE left by earlier code is not read as this call's overflow.
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    const bool number =
        !text.empty() && end && *end == '\0' && errno == 0 && value >= INT_MIN && value <= INT_MAX;
    return number ? static_cast<int>(value) : 0;
}

// --- Script variables

bool TQlItem::IsItemVarDefined() const {
    // Tested on the global object rather than by evaluation, so a missing variable raises no
    // script error.
    return Engine().Global()->GetPropertyType(GetItemVarName()) != jsTypeVoid;
}

bool TQlItem::IsSecureVarDefined() const {
    return Engine().Global()->GetPropertyType(GetSecureVarName()) != jsTypeVoid;
}

bool TQlItem::DropItemVar() {
    // Assigns undefined rather than deleting. The type check then sees the variable as gone, and
    // the object it held is left to garbage collection.
    return !IsItemVarDefined() || Engine().Execute(GetItemVarName() + " = undefined;");
}

bool TQlItem::DropSecureVar() {
    // The base copy is dropped as well, and its result ignored; only the working variable's drop
    // is reported.
    if (Engine().Global()->GetPropertyType(GetSecureBaseVarName()) != jsTypeVoid)
        Engine().Execute(GetSecureBaseVarName() + " = undefined;");
    return !IsSecureVarDefined() || Engine().Execute(GetSecureVarName() + " = undefined;");
}

bool TQlItem::DefineItemVar() {
    // During a save GetItemObject answers the text the save read, so the variable is built from
    // that same text.
    IQlObjectPtr item = GetItemObject();
    return Engine().Global()->SetObject(GetItemVarName(), item);
}

// Records the ciphertext both parses came from. MergeSecureChanges compares it with the file's at
// save time to learn whether anyone wrote the secure part since.
bool TQlItem::DefineSecureVar() {
    // A second copy, as read, tells at save time which members we changed.
    IQlObjectPtr base;
    std::string encrypted;
    IQlObjectPtr secure = ParseSecure(&base, &encrypted);
    if (!Engine().Global()->SetObject(GetSecureBaseVarName(), base))
        return false;
    m_secureBaseEncrypted = encrypted;
    return Engine().Global()->SetObject(GetSecureVarName(), secure);
}

namespace {

// A three-way merge of JSON values: what we changed since we read the value
// (base) goes onto what the file holds now; members and equal-length array
// elements are merged one by one. Where both sides changed the same value ours,
// the later save, stays, and theirs is kept where the person sees it: a login's
// password in its password history, anything else at the end of the notes.
// Password histories become the union of both, in time order. Undefined stands
// for a member that is missing. The answer: {merged, history, notes}, the
// counts of values kept in each.
constexpr char kMergeScript[] = R"(var qlMergeSecure = (function () {
  var marker = '--- Kept from a change saved elsewhere at the same time ---';
  function own(o, k) { return Object.prototype.hasOwnProperty.call(o, k) ? o[k] : undefined; }
  function isObject(v) { return typeof v === 'object' && v !== null; }
  function same(a, b) {
    if (a === b) return true;
    if (!isObject(a) || !isObject(b) || Array.isArray(a) !== Array.isArray(b)) return false;
    var ka = Object.keys(a), kb = Object.keys(b);
    if (ka.length !== kb.length) return false;
    for (var i = 0; i < ka.length; i++)
      if (!Object.prototype.hasOwnProperty.call(b, ka[i]) || !same(a[ka[i]], b[ka[i]])) return false;
    return true;
  }
  function has(list, v) { return list.some(function (e) { return same(e, v); }); }
  function lower(v) { return typeof v === 'string' ? v.toLowerCase() : ''; }
  function isPasswordField(v) {
    return isObject(v) && !Array.isArray(v) && typeof v.value === 'string' &&
      (lower(v.designation) === 'password' || lower(v.type) === 'password');
  }
  function timeOf(e) {
    return isObject(e) && typeof e.time === 'number' && isFinite(e.time) ? e.time : undefined;
  }
  // Both sides' entries once each; an entry both sides added for one password
  // (each moved the same old password there) counts once, at the earlier time.
  function mergeHistory(base, mine, theirs) {
    var out = [], used = [];
    function add(e, t) { out.push({ e: e, t: t, i: out.length }); }
    var last = -Infinity;
    mine.forEach(function (e) { var t = timeOf(e); last = t === undefined ? last : t; add(e, last); used.push(false); });
    last = -Infinity;
    theirs.forEach(function (e) {
      var t = timeOf(e), i;
      last = t === undefined ? last : t;
      for (i = 0; i < mine.length; i++)
        if (!used[i] && same(mine[i], e)) { used[i] = true; return; }
      if (isObject(e) && !has(base, e))
        for (i = 0; i < mine.length; i++)
          if (!used[i] && isObject(mine[i]) && !has(base, mine[i]) && mine[i].value === e.value) {
            used[i] = true;
            if (t !== undefined && t < out[i].t) { mine[i].time = t; out[i].t = t; }
            return;
          }
      add(e, last);
    });
    out.sort(function (a, b) { return a.t < b.t ? -1 : a.t > b.t ? 1 : a.i - b.i; });
    return out.map(function (o) { return o.e; });
  }
  function merge(base, mine, theirs, path, holder, lost) {
    if (same(mine, base)) return theirs;
    if (same(theirs, base) || same(theirs, mine)) return mine;
    if (path.length === 1 && path[0] === 'passwordHistory' && Array.isArray(mine) && Array.isArray(theirs))
      return mergeHistory(Array.isArray(base) ? base : [], mine, theirs);
    var array = Array.isArray(base);
    if (!isObject(base) || !isObject(mine) || !isObject(theirs) ||
        Array.isArray(mine) !== array || Array.isArray(theirs) !== array) {
      if (theirs !== undefined) lost.push({ path: path, value: theirs, holder: holder });
      return mine;
    }
    if (array && (mine.length !== base.length || theirs.length !== base.length)) {
      // Elements cannot be paired: ours stand, and what they changed is kept.
      theirs.forEach(function (e, i) {
        if (!has(mine, e) && !has(base, e)) lost.push({ path: path.concat([String(i)]), value: e, holder: theirs });
      });
      return mine;
    }
    var out = array ? [] : {}, keys = Object.keys(theirs);
    [mine, base].forEach(function (o) {
      Object.keys(o).forEach(function (k) { if (keys.indexOf(k) < 0) keys.push(k); });
    });
    keys.forEach(function (k) {
      var v = merge(own(base, k), own(mine, k), own(theirs, k), path.concat([k]), theirs, lost);
      if (v !== undefined) out[k] = v;
    });
    return out;
  }
  function passwordsIn(v, found) {
    if (isPasswordField(v)) found.push(v.value);
    else if (isObject(v)) Object.keys(v).forEach(function (k) { passwordsIn(v[k], found); });
    return found;
  }
  function keep(merged, lost, now) {
    var login = Array.isArray(merged.fields), history = [], notes = [];
    lost.forEach(function (l) {
      var last = l.path[l.path.length - 1];
      if (login && typeof l.value === 'string' && last === 'value' && isPasswordField(l.holder)) {
        history.push(l.value);
        return;
      }
      if (login) {
        var inside = passwordsIn(l.value, []);
        history = history.concat(inside);
        if (isPasswordField(l.value)) return;
      }
      var label = l.path.join('.'), text = l.value;
      if (isObject(l.holder) && typeof l.holder.name === 'string' && l.holder.name && last === 'value')
        label = l.holder.name;
      if (isObject(text) && typeof text.name === 'string' && typeof text.value === 'string') {
        label = text.name || label;
        text = text.value;
      }
      if (typeof text !== 'string') text = JSON.stringify(text);
      notes.push(l.path.length === 1 && l.path[0] === 'notesPlain' ? text : label + ': ' + text);
    });
    history = history.filter(function (p) { return p !== ''; });
    if (history.length) {
      if (!Array.isArray(merged.passwordHistory)) {
        if (merged.passwordHistory !== undefined && merged.passwordHistory !== null)
          notes.push('passwordHistory: ' + JSON.stringify(merged.passwordHistory));
        merged.passwordHistory = [];
      }
      history.forEach(function (p) { merged.passwordHistory.push({ value: p, time: now }); });
    }
    if (notes.length) {
      var before = typeof merged.notesPlain === 'string' ? merged.notesPlain : '';
      merged.notesPlain = before + (before ? '\r\n\r\n' : '') + marker + '\r\n' + notes.join('\r\n');
    }
    return { merged: merged, history: history.length, notes: notes.length };
  }
  return function (base, mine, theirs, now) {
    var lost = [], merged = merge(base, mine, theirs, [], undefined, lost);
    if (!isObject(merged) || Array.isArray(merged)) return { merged: merged, history: 0, notes: 0 };
    return keep(merged, lost, now);
  };
})();)";

}  // namespace

// Merges our secure changes onto whatever another writer stored since we read the part. Nothing
// happens without a file object, a working variable or a base variable.
void TQlItem::MergeSecureChanges(const IQlObjectPtr& item) {
    TQlScriptEngine& engine = Engine();
    const std::string base = GetSecureBaseVarName();
    if (!item || !IsSecureVarDefined() || engine.Global()->GetPropertyType(base) == jsTypeVoid)
        return;
    std::u16string encrypted;
    ReadMemberW(item, "encrypted", encrypted);
    // For example, when no other program wrote the item, the ciphertext still equals the one
    // recorded at read time and ours is saved as is.
    if (platform::Utf16ToUtf8(encrypted) == m_secureBaseEncrypted)
        return;  // nobody wrote it since we read it
    // Read under the level the file names, not the one we are changing to.
    const std::string level = std::exchange(m_securityLevel, {});
    IQlObjectPtr theirs, theirsCopy;
    std::string theirsEncrypted;
    try {
        theirs = ParseSecure(&theirsCopy, &theirsEncrypted);
    } catch (...) {
        m_securityLevel = level;
        throw;
    }
    m_securityLevel = level;
    const std::string theirsVar = GetSecureVarName() + "Theirs";
    // The merge function is installed once per engine and reused by every later merge.
    if (engine.Global()->GetPropertyType("qlMergeSecure") != jsTypeFunction && !engine.Execute(kMergeScript))
        throw EQuillet("Error evaluating qlMergeSecure.");
    const std::string resultVar = GetSecureVarName() + "Merged";
    // Seconds since the epoch; the script stamps each password it moves into the history with this
    // time.
    const std::int64_t now = std::time(nullptr);
    std::int32_t toHistory = 0, toNotes = 0;
    // The chain stops at the first failure; the working variable is replaced only when the merge
    // call itself runs.
    const bool merged = engine.Global()->SetObject(theirsVar, theirs) &&
                        engine.Execute(resultVar + " = qlMergeSecure(" + base + ", " + GetSecureVarName() +
                                       ", " + theirsVar + ", " + std::to_string(now) + "); " +
                                       GetSecureVarName() + " = " + resultVar + ".merged;") &&
                        engine.EvalInteger(resultVar + ".history", toHistory) &&
                        engine.EvalInteger(resultVar + ".notes", toNotes);
    // Runs on both paths, so their decrypted part and the merge result never stay reachable from
    // the global object.
    engine.Execute(theirsVar + " = undefined; " + resultVar + " = undefined;");
    if (!merged)
        throw EQuillet("Error evaluating decrypted contents for " + FileOnlyName() + ".");
    // Merged onto this version: a retry merges onto a later one only.
    engine.Global()->SetObject(base, theirsCopy);
    m_secureBaseEncrypted = theirsEncrypted;
    // Repair tells the person which item it was, once the item file holds it.
    if (toHistory > 0 || toNotes > 0)
        NoteClash(toHistory > 0, toNotes > 0, now);
    SecureMerged();
}

// With a title, e.g. "Bank" gives "\"Bank\" (uuid.quillet)"; without one, just the file name.
std::string TQlItem::ItemNameForMessages() const {
    const std::string file = m_uuid + ".quillet";
    return m_title.empty() ? file : "\"" + platform::Utf16ToUtf8(m_title) + "\" (" + file + ")";
}

// Clashes of one pending save add up into one record: the flags are ORed and the time is the
// latest.
void TQlItem::NoteClash(bool history, bool notes, std::int64_t now) {
    if (!m_pendingClash)
        m_pendingClash = TMergeClash{m_uuid, now, false, false};
    m_pendingClash->time = now;
    m_pendingClash->history |= history;
    m_pendingClash->notes |= notes;
}

namespace {

// The clear fields whose changes by two programs at once are kept, with the
// words the notes give them.
const std::map<std::string, std::u16string>& ClearFieldLabels() {
    // Only these members get a recorded base in ChangeItem, so KeepClearFieldClashes can look each
    // recorded path up with at().
    static const std::map<std::string, std::u16string> labels = {
        {"title", u"Title"}, {"location", u"Web address"}, {"folderUuid", u"Folder id"}};
    return labels;
}

// The same marker text the merge script writes, so both kinds of kept value read alike in the
// notes.
constexpr char16_t kKeptMarker[] = u"--- Kept from a change saved elsewhere at the same time ---";

}  // namespace

// Describes a folder for the notes: "Folder: none" for no folder, the folder's title when its file
// loads, else its id.
std::u16string TQlItem::FolderForNotes(const std::u16string& id) const {
    const std::string uuid = platform::Utf16ToUtf8(id);
    if (uuid.empty())
        return u"Folder: none";
    // A person knows a folder by its name; its id only when its file is gone.
    if (IsValidId(uuid)) {
        try {
            // Any load error of the folder's file falls through to showing the id.
            const IQlObjectPtr folder = LoadJSObjectFromFile(
                Engine(), m_vault.GetPath() + "/data/default/" + uuid + ".quillet", "{}");
            std::u16string title;
            if (folder && ReadMemberW(folder, "title", title) && !title.empty())
                return u"Folder: " + title;
        } catch (const EQuillet&) {
        }
    }
    return u"Folder id: " + id;
}

// For each clear field we changed, compares the base we read, our last value and the file's
// current value. Example: base "A", ours "B", file "C" gives the note line "Title: C" while the
// title stays "B". Found lines go under the marker at the end of notesPlain.
bool TQlItem::KeepClearFieldClashes(const IQlObjectPtr& fileItem, std::int64_t now) {
    std::u16string kept;
    for (auto& [path, base] : m_itemBases) {
        std::u16string ours;
        // The last change to the path decides "ours"; a delete or literal counts as empty text.
        for (const TItemChange& change : m_itemChanges)
            if (change.path == path)
                ours = change.kind == TItemChange::Text ? change.text : std::u16string();
        std::u16string theirs;
        ReadMemberW(fileItem, path, theirs);
        // Skipped when they left the field alone, or when they made the same change we did.
        if (theirs == base || theirs == ours)
            continue;
        kept += u"\r\n" + (path == "folderUuid" ? FolderForNotes(theirs)
                                                : ClearFieldLabels().at(path) + u": " + theirs);
        // Kept once: a save tried again finds it kept.
        base = theirs;
    }
    if (kept.empty())
        return false;
    IQlObjectPtr secure;
    // Save has defined the secure variable by this point, freshly read when no secure change was
    // pending.
    if (!Engine().EvalObject(GetSecureVarName(), secure) || !secure)
        throw EQuillet("Error evaluating decrypted contents for " + FileOnlyName() + ".");
    std::u16string notes;
    ReadMemberW(secure, "notesPlain", notes);
    notes += (notes.empty() ? u"" : u"\r\n\r\n") + std::u16string(kKeptMarker) + kept;
    if (!secure->SetStringW("notesPlain", notes))
        throw EQuillet("Error evaluating decrypted contents for " + FileOnlyName() + ".");
    // Set after the merge step has run, so Save now stamps the key and re-encrypts the part
    // holding the new notes.
    m_dirty |= dirtySecure;
    NoteClash(false, true, now);
    return true;
}

void TQlItem::RecordPendingClash() {
    if (!m_pendingClash)
        return;
    // Taken out before recording, so a failure is reported once and is not recorded again by the
    // next save.
    const TMergeClash clash = *std::exchange(m_pendingClash, std::nullopt);
    try {
        RecordMergeClash(m_vault.GetPath(), clash, m_vault.Disk());
    } catch (const EQuillet& e) {
        // The values are safe in the item; the person is told that Repair
        // cannot name it.
        throw EQuillet("The changes to \"" + platform::Utf16ToUtf8(m_title) +
                       "\" were saved, and what another program saved at the same time was kept in it, but "
                       "the clash could not be recorded. " +
                       e.what());
    }
}

// Reuses the variable only inside an update or while unsaved clear changes exist. Otherwise the
// file is read again and the change list and bases, which belonged to the last saved state, are
// cleared.
bool TQlItem::EnsureItemVar() {
    // Outside an update the file is read again, so changes made meanwhile are
    // kept; changes of ours that are not saved yet are kept too.
    if ((m_updateCount > 0 || (m_dirty & dirtyItem)) && IsItemVarDefined())
        return true;
    m_itemChanges.clear();
    m_itemBases.clear();
    return DefineItemVar();
}

bool TQlItem::EnsureSecureVar() {
    if ((m_updateCount > 0 || (m_dirty & dirtySecure)) && IsSecureVarDefined())
        return true;
    return DefineSecureVar();
}

// Walks a dotted path below var, creating an empty object for any part that does not evaluate to
// an object, e.g. item.openContents for "openContents.scope". It returns the parent object and
// puts the last part in last, or returns null when a part cannot be created.
IQlObjectPtr TQlItem::ParentOf(const std::string& var, const std::string& path, std::string& last) {
    std::vector<std::string> parts = SplitPath(path);
    if (parts.empty())
        throw EQuillet("The member name \"" + path + "\" is not valid.");
    last = parts.back();
    // Called only for the throw, so an invalid last part is refused before anything is created.
    Member(last);
    TQlScriptEngine& engine = Engine();
    std::string expression = var;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        const std::string parent = expression;
        expression += Member(parts[i]);
        IQlObjectPtr object;
        if (!engine.EvalObject(expression, object) || !object) {
            IQlObjectPtr holder;
            if (!engine.EvalObject(parent, holder) || !holder ||
                !holder->SetObject(parts[i], NewJSObject(engine)))
                return nullptr;
        }
    }
    IQlObjectPtr parent;
    if (!engine.EvalObject(expression, parent))
        return nullptr;
    return parent;
}

// Applies one recorded change to the item variable, both when it is first made and again at save
// onto the freshly read file. Text goes in through SetStringW and never enters statement text.
bool TQlItem::ApplyChange(const TItemChange& change) {
    TQlScriptEngine& engine = Engine();
    if (change.kind == TItemChange::Delete)
        return engine.Execute("delete " + GetItemVarName() + Member(change.path) + ";");
    std::string last;
    IQlObjectPtr parent = ParentOf(GetItemVarName(), change.path, last);
    if (!parent)
        return false;
    if (change.kind == TItemChange::Text)
        return parent->SetStringW(last, change.text);
    // Only numbers and booleans reach the statement, written by us.
    std::string expression = GetItemVarName();
    for (const std::string& part : SplitPath(change.path))
        expression += Member(part);
    return engine.Execute(expression + " = " + change.literal + ";");
}

// Makes the variable ready, records a clear field's base, applies the change and appends it to the
// list Save replays. A script exception returns false, and the change is then neither listed nor
// marked dirty.
bool TQlItem::ChangeItem(TItemChange change) {
    try {
        if (!EnsureItemVar())
            return false;
        // Only the first change records a base, so the base is always the value before any of our
        // changes.
        if (ClearFieldLabels().count(change.path) && !m_itemBases.count(change.path)) {
            IQlObjectPtr item;
            std::u16string base;
            if (Engine().EvalObject(GetItemVarName(), item) && item)
                ReadMemberW(item, change.path, base);
            m_itemBases[change.path] = base;
        }
        if (!ApplyChange(change))
            return false;
    } catch (const EQlJavaScript&) {
        return false;
    }
    m_itemChanges.push_back(std::move(change));
    m_dirty |= dirtyItem;
    return true;
}

bool TQlItem::SetString(const std::string& path, const std::u16string& value) {
    return ChangeItem({TItemChange::Text, path, value, {}});
}

bool TQlItem::SetLiteral(const std::string& path, const std::string& literal) {
    return ChangeItem({TItemChange::Literal, path, {}, literal});
}

bool TQlItem::SetInteger(const std::string& path, std::int64_t value) {
    // The decimal form of the integer becomes the literal, e.g. 1700000000.
    return SetLiteral(path, std::to_string(value));
}

bool TQlItem::SetBoolean(const std::string& path, bool value) {
    return SetLiteral(path, value ? "true" : "false");
}

// Member refuses a dotted name, so only a top-level member can be removed.
bool TQlItem::DeleteValue(const std::string& name) {
    Member(name);
    return ChangeItem({TItemChange::Delete, name, {}, {}});
}

// Secure changes are not listed for replay. The whole working object is merged three ways at save
// instead.
bool TQlItem::SetSecureString(const std::string& name, const std::u16string& value) {
    try {
        Member(name);
        if (!EnsureSecureVar())
            return false;
        IQlObjectPtr secure;
        if (!Engine().EvalObject(GetSecureVarName(), secure) || !secure || !secure->SetStringW(name, value))
            return false;
    } catch (const EQlJavaScript&) {
        return false;
    }
    m_dirty |= dirtySecure;
    return true;
}

// The integer goes into the statement as its decimal text, after the name is validated.
bool TQlItem::SetSecureInteger(const std::string& name, std::int64_t value) {
    try {
        const std::string member = Member(name);
        if (!EnsureSecureVar())
            return false;
        if (!Engine().Execute(GetSecureVarName() + member + " = " + std::to_string(value) + ";"))
            return false;
    } catch (const EQlJavaScript&) {
        return false;
    }
    m_dirty |= dirtySecure;
    return true;
}

// --- Typed setters

void TQlItem::SetRowValue(int column, TRowValue value) {
    // The last value set for a column wins. The map is ordered by column, so SaveRow reads the
    // highest changed column from its end.
    m_rowChanges[column] = std::move(value);
    m_dirty |= dirtyIndex;
}

// Strips NULs, does nothing when the value equals the cached one, and changes the member, then the
// row and the cache. Save is a no-op inside an update.
void TQlItem::SetIndexedText(const char* member, int column, std::u16string value, std::u16string& cached) {
    // Text read back from the engine ends at a NUL: the file and the row never hold one.
    std::erase(value, u'\0');
    // Compared after stripping, so text differing only by a NUL causes no write.
    if (value == cached)
        return;
    // A failed member change leaves the row and cache as they were.
    if (!SetString(member, value))
        return;
    SetRowValue(column, value);
    cached = value;
    Save();
}

void TQlItem::SetTitle(const std::u16string& title) {
    SetIndexedText("title", kIndexName, title, m_title);
}

void TQlItem::SetLocationKey(const std::u16string& locationKey) {
    SetIndexedText("locationKey", kIndexUrl, locationKey, m_locationKey);
}

// Compares with the file's location, not a cached one. The bracket makes the location key,
// location and index row one save; a thumbnail download starts only after that save, for a
// non-empty URL with the setting on.
void TQlItem::SetLocation(const std::u16string& url) {
    if (url == GetLocation())
        return;
    TQlItemUpdate update(*this);
    SetLocationKey(DomainOfURL(url));
    SetString("location", url);
    // If the save raises here, the update's destructor discards the pending changes and no
    // download starts.
    update.Commit();
    if (!url.empty() && m_vault.Settings().Get(setting::DownloadThumbs))
        StartThumbDownload(m_vault.GetPath(), m_uuid, nullptr, nullptr, platform::Utf16ToUtf8(url),
                           m_vault.ProxySettings(), m_vault.InUseWait());
}

// An empty id removes the member; any other must be a valid id, else it throws before anything
// changes.
void TQlItem::SetFolderUuid(const std::string& folderUuid) {
    if (folderUuid == m_folderUuid)
        return;
    if (!folderUuid.empty() && !IsValidId(folderUuid))
        throw EQuillet("\"" + folderUuid + "\" is not a valid folder id.");
    const bool done = folderUuid.empty() ? DeleteValue("folderUuid")
                                         : SetString("folderUuid", platform::Utf8ToUtf16(folderUuid));
    if (!done)
        return;
    SetRowValue(kIndexFolderId, platform::Utf8ToUtf16(folderUuid));
    m_folderUuid = folderUuid;
    Save();
}

// Whole seconds go into both the file and the index row, so sub-second parts of time are not kept.
void TQlItem::SetUpdatedAt(const QDateTime& time) {
    if (time == m_updatedAt)
        return;
    const std::int64_t seconds = LocalDateTimeToUnix(time);
    if (!SetInteger("updatedAt", seconds))
        return;
    SetRowValue(kIndexDate, seconds);
    m_updatedAt = time;
    Save();
}

// The cache takes the new notes before the save. If the change is discarded instead,
// DiscardChanges makes the notes be read from the file again.
void TQlItem::SetNotes(const std::u16string& notes) {
    if (!SetSecureString("notesPlain", notes))
        return;
    m_vault.Caches().Notes.Store(GetFilePath(), notes);
    Save();
}

// Compared with IsTrashed, so a missing file counts as already trashed and nothing is set.
void TQlItem::SetTrashed(bool trashed) {
    if (trashed == IsTrashed())
        return;
    if (!SetBoolean("trashed", trashed))
        return;
    // The index column holds BoolToYN's text, matching the 'N' SaveRow pads with.
    SetRowValue(kIndexTrashed, platform::Utf8ToUtf16(BoolToYN(trashed)));
    m_vault.Caches().Trashed.Store(GetFilePath(), trashed);
    Save();
}

// 1, 2 and 3 map to Regular, BasicAuth and Never, and every other value to "Always". GetScope
// reads unknown text back as 0.
void TQlItem::SetScope(int scope) {
    const char16_t* text = scope == 1   ? u"Regular"
                           : scope == 2 ? u"BasicAuth"
                           : scope == 3 ? u"Never"
                                        : u"Always";
    SetString("openContents.scope", text);
}

// Only SL3 and SL5 are accepted. The variables are defined before any change, so the secure part
// is decrypted under the key the file names; marking it dirty makes Save re-encrypt it under the
// new level's key.
void TQlItem::SetSecurityLevel(const std::string& code) {
    if (code != "SL3" && code != "SL5")
        throw EQuillet("\"" + code + "\" is not a security level.");
    if (code == GetSecurityLevel())
        return;
    TQlItemUpdate update(*this);
    if (!IsItemVarDefined())
        DefineItemVar();
    // The secure part is decrypted under the old level's key, which the file still names.
    if (!IsSecureVarDefined())
        DefineSecureVar();
    IQlObjectPtr item;
    Engine().EvalObject(GetItemVarName(), item);
    // A top-level securityLevel would be read before openContents.securityLevel, so it is removed
    // to let the new value count.
    if (!ReadMember(item, "securityLevel").empty())
        DeleteValue("securityLevel");
    SetString("openContents.securityLevel", platform::Utf8ToUtf16(code));
    std::string id;
    if (Engine().EvalString("keychain.keyIDs." + code, id) && !IsVoidText(id))
        SetString("keyID", platform::Utf8ToUtf16(id));
    m_dirty |= dirtySecure;
    // From here LevelFromFile answers the new level, before the file says so.
    m_securityLevel = code;
    update.Commit();
}

// --- Update bracket and saving

void TQlItem::BeginUpdate() {
    // Only the outermost call acts. With nothing pending it snapshots the columns for a discard;
    // otherwise the snapshot is dropped and a discard reads the index row instead.
    if (m_updateCount++ != 0)
        return;
    if (m_dirty == 0)
        m_columnsAtBegin = CurrentColumns();
    else
        m_columnsAtBegin.reset();
    // Makes the first change inside the update read the file afresh, unless earlier unsaved
    // changes live in a variable.
    DropUnchangedVars();
}

void TQlItem::DropUnchangedVars() {
    // A variable that holds changes a failed save left pending stays, so the
    // next save still writes them.
    if (!(m_dirty & dirtyItem))
        DropItemVar();
    if (!(m_dirty & dirtySecure))
        DropSecureVar();
}

// Unbalanced calls are ignored. The outermost close saves, and the guard then drops unchanged
// variables even when Save throws.
void TQlItem::EndUpdate() {
    if (m_updateCount == 0)
        return;
    if (--m_updateCount > 0)
        return;
    struct Drop {
        TQlItem& item;
        ~Drop() {
            try {
                item.DropUnchangedVars();
            } catch (const EQuillet&) {
            }
        }
    } drop{*this};
    Save();
    // Not reached when Save throws, so the snapshot survives for the discard that follows.
    m_columnsAtBegin.reset();
}

// Never throws. It drops every pending change, list, base and clash, and puts back the cached
// columns, from the snapshot or else from the index on disk.
void TQlItem::DiscardChanges(bool endUpdate) noexcept {
    if (endUpdate && m_updateCount > 0)
        --m_updateCount;
    const bool wasDirty = m_dirty != 0;
    if (wasDirty) {
        // The notes and trashed flag were cached as set: read from the file again.
        try {
            const std::string path = GetFilePath();
            // The cached notes and trashed flag may hold values that were only set, so their file
            // age is cleared to make the next lookup read the file.
            m_vault.Caches().Notes.Item(path).FileAge = {};
            m_vault.Caches().Trashed.Item(path).FileAge = {};
        } catch (...) {
        }
    }
    m_dirty = 0;
    m_secureChangeLost = false;
    m_rowChanges.clear();
    m_itemChanges.clear();
    m_itemBases.clear();
    m_pendingClash.reset();
    if (m_columnsAtBegin) {
        TColumns& was = *m_columnsAtBegin;
        m_typeName = std::move(was.typeName);
        m_title = std::move(was.title);
        m_locationKey = std::move(was.locationKey);
        m_folderUuid = std::move(was.folderUuid);
        m_updatedAt = was.updatedAt;
        m_securityLevel = std::move(was.securityLevel);
        m_columnsAtBegin.reset();
    } else if (wasDirty) {
        // Changes were pending before this update began, so its start holds
        // them too: the index on disk says what the columns are.
        try {
            AssignIndexRow();
        } catch (...) {
        }
    }
    // Each on its own: a failure to drop one must not keep the other.
    try {
        DropItemVar();
    } catch (...) {
    }
    try {
        DropSecureVar();
    } catch (...) {
    }
}

// An update neither committed nor discarded, e.g. one left by an exception, discards its changes.
TQlItemUpdate::~TQlItemUpdate() {
    if (!m_done)
        Discard();
}

// m_open is cleared before EndUpdate. If EndUpdate's save throws, m_done stays false and the
// destructor discards without lowering the update count a second time.
void TQlItemUpdate::Commit() {
    if (!std::exchange(m_open, false))
        return;
    m_item->EndUpdate();
    m_done = true;
}

void TQlItemUpdate::Discard() noexcept {
    m_item->DiscardChanges(std::exchange(m_open, false));
    m_done = true;
}

// Writes the row through the printed contents text under the caller's lock. False means that text
// is unavailable or the columns could not be set, and SaveRow uses the engine instead.
bool TQlItem::SavePrintedRow(const std::string& contents) {
    // Read inside the lock, as the engine's path reads it.
    std::optional<TQlContentsText> index = TakePrintedContents(m_vault.Caches(), contents);
    if (!index)
        return false;
    // An item without a row has its row changes dropped: nothing is written, and the changes count
    // as saved.
    const int row = index->Find(m_uuid);
    if (row >= 0) {
        std::map<int, TQlContentsText::TValue> values;
        for (const auto& [column, value] : m_rowChanges) {
            if (const std::int64_t* number = std::get_if<std::int64_t>(&value))
                values.emplace(column, *number);
            else  // the index holds UTF-8 bytes
                values.emplace(column, platform::Utf16ToUtf8(std::get<std::u16string>(value)));
        }
        if (!index->SetColumns(row, values))
            return false;
        if (!SavePrintedContents(m_vault.Caches(), contents, std::move(*index), m_vault.InUseWait(),
                                 m_vault.Watch(), m_vault.Disk()))
            throw EQuillet(contents + " is in use by another program.");
    }
    m_rowChanges.clear();
    m_dirty &= static_cast<std::uint8_t>(~dirtyIndex);
    return true;
}

// Read-modify-write of the index under the contents file's lock. The printed path is tried first,
// then the engine's copy is reloaded inside the lock, patched and written out whole.
void TQlItem::SaveRow() {
    // Read-modify-write under the vault's lock, so rows changed meanwhile by
    // another process are kept.
    TQlScriptEngine& engine = Engine();
    const std::string contents = m_vault.GetContentsFileName();
    TVaultLock lock(contents);
    if (!lock.LockWithInUseWait(m_vault.InUseWait()))
        throw EQuillet("Cannot overwrite " + contents + ": it is in use by another process.");
    if (SavePrintedRow(contents))
        return;
    // Without a row, as above, the pending row changes are dropped.
    const int row = GetIndex();  // re-read inside the lock; a damaged index raises
    if (row >= 0) {
        IQlObjectPtr items;
        if (!engine.EvalObject("keychain.items", items) || !items)
            throw EQuillet("Error evaluating keychain.items.");
        IQlObjectPtr rowObject = items->GetElementObject(row);
        if (!rowObject)
            throw EQuillet("Error evaluating keychain.items.");
        const std::string rowExpr = "keychain.items[" + std::to_string(row) + "]";
        // Highest changed column plus one. For example, changing only trashed on a five-column row
        // pushes '' for 5, 0 for 6 and 'N' for 7, then sets 7.
        const int needed = m_rowChanges.empty() ? 0 : m_rowChanges.rbegin()->first + 1;
        // Short rows are padded first, so a value never lands in another column.
        for (int column = rowObject->GetLength(); column < needed; ++column) {
            const std::string pad = column == kIndexTrashed ? "'N'" : column == kIndexStrength ? "0" : "''";
            engine.Execute(rowExpr + ".push(" + pad + ");");
        }
        for (const auto& [column, value] : m_rowChanges) {
            if (const std::int64_t* number = std::get_if<std::int64_t>(&value)) {
                // Numbers go in as statements so they stay numbers in the index rather than text.
                engine.Execute(rowExpr + "[" + std::to_string(column) + "] = " + std::to_string(*number) +
                               ";");
            } else {
                // The index holds UTF-8 bytes, one to a character.
                rowObject->SetStringA(std::to_string(column),
                                      platform::Utf16ToUtf8(std::get<std::u16string>(value)));
            }
        }
        if (!SaveTextFile(contents, ContentsIndexText(engine), m_vault.InUseWait(), m_vault.Watch(),
                          m_vault.Disk()))
            throw EQuillet(contents + " is in use by another program.");
    }
    m_rowChanges.clear();
    m_dirty &= static_cast<std::uint8_t>(~dirtyIndex);
}

// Writes all pending changes. It re-reads the item file whole under the vault lock, replays clear
// changes, merges the secure part, keeps clashes, stamps the key, updates the contents hash,
// re-encrypts, then writes the index row and the item file. A failure raises and leaves what was
// not written pending.
void TQlItem::Save() {
    // Inside an update the closing EndUpdate saves instead; with nothing pending there is nothing
    // to do.
    if (m_updateCount > 0 || m_dirty == 0)
        return;
    // A secure change whose variable the vault dropped when it locked is gone:
    // that is said once, and the secure part is read from the file again. The
    // other changes stay pending for the next save.
    if ((m_dirty & dirtySecure) && !IsSecureVarDefined()) {
        // Cleared before the throw, so the lost change is reported once and later saves go on with
        // the other pending changes.
        m_dirty &= static_cast<std::uint8_t>(~dirtySecure);
        if (std::exchange(m_secureChangeLost, false))
            throw EQuillet("Quillet Data was locked before the changes to " + FileOnlyName() +
                           " were saved. Its secure part was left as it was.");
    }
    TQlScriptEngine& engine = Engine();
    // The file is read again and our changes made on it inside the vault's
    // lock, so a change another process wrote since our first read stays.
    const std::string filePath = GetFilePath();
    TVaultLock lock(filePath);
    if (!lock.LockWithInUseWait(m_vault.InUseWait()))
        throw EQuillet(ItemNameForMessages() +
                       " cannot be saved: Quillet Data is in use by another program.");
    // Our changes go only onto a file that reads whole as this item: never
    // onto one emptied, cut short or replaced by another item's.
    const std::string text = ReadWholeItemText(filePath);
    // While set, GetItemObject answers this parsed text, so every read during the save sees one
    // version of the file. The guard clears it on every exit.
    struct TFileInSave {
        const TQlItem& item;
        ~TFileInSave() { item.m_fileInSave.reset(); }
    } fileInSave{*this};
    m_fileInSave = ParseJSObjectText(engine, text, filePath);
    // Without a pending secure change, the secure part is read afresh from this text, for the hash
    // and for any clash notes.
    if (!(m_dirty & dirtySecure))
        DefineSecureVar();
    // Three separate parses of one text: the in-save object, an untouched copy for clash
    // comparison, and the variable our changes are replayed onto.
    const IQlObjectPtr asRead = ParseJSObjectText(engine, text, filePath);
    if (!engine.Global()->SetObject(GetItemVarName(), ParseJSObjectText(engine, text, filePath)))
        throw EQuillet("Error evaluating " + filePath + ".");
    // Replayed in the order they were made, so a later change to a path overrides an earlier one.
    for (const TItemChange& change : m_itemChanges)
        if (!ApplyChange(change))
            throw EQuillet("Error evaluating " + filePath + ".");
    IQlObjectPtr secure, item;
    // The secure part likewise: our changes go onto the one in the file now.
    if ((m_dirty & dirtySecure) && engine.EvalObject(GetItemVarName(), item) && item)
        MergeSecureChanges(item);
    // Another program's change of a clear field we changed too goes to the notes.
    if (!m_itemBases.empty() && KeepClearFieldClashes(asRead, std::time(nullptr)))
        m_vault.Caches().Notes.Item(filePath).FileAge = {};
    std::string keyID;
    // Also runs when KeepClearFieldClashes has just set dirtySecure, so keyID is filled whenever
    // the part is re-encrypted below.
    if ((m_dirty & dirtySecure) && engine.EvalObject(GetItemVarName(), item) && item) {
        // The file names the key the secure part is written under, or the
        // next read would look for it under another one.
        keyID = CurrentKeyIDOrSL5(m_vault, LevelKeyIDOfFile(m_vault, LevelFromFile(item, false), item));
        StampKey(item, keyID);
    }
    // The contents hash is recomputed from the final secure and clear values; storing it marks the
    // item file for writing.
    if (engine.EvalObject(GetSecureVarName(), secure) && secure &&
        engine.EvalObject(GetItemVarName(), item) && item) {
        std::u16string location;
        ReadMemberW(item, "location", location);
        bool trashed = false;
        if (item->GetPropertyType("trashed") == jsTypeBoolean)
            item->GetBoolean("trashed", trashed);
        // With the key-id guess, so the hash gets a level even when the file names none.
        const std::string level = LevelFromFile(item, true);
        const std::string hash = GetOpenContents().GetContentsHash(
            engine, secure, trashed, level, m_folderUuid, location, m_title, m_typeName);
        if (item->SetStringA("contentsHash", hash))
            m_dirty |= dirtyItem;
    }
    if (m_dirty & dirtySecure) {
        crypt2::SecretU16 json;
        if (engine.EvalStringW("JSON.toString(" + GetSecureVarName() + ");", json.Edit())) {
            const crypt2::SecretUtf8 plain(platform::Utf16ToUtf8(json.Get()));
            // The wide copy is cleared as soon as the UTF-8 copy exists, so the serialized secret
            // is held only once.
            json.Clear();
            // Encrypted under the key stamped into the file a few steps above, so the next read
            // decrypts with the same key.
            TQlChars bytes = ByteListToChars(m_vault.GetCrypt().EncryptItem(plain.Get(), keyID));
            if (bytes.empty())
                throw EQuillet("An error occurred while encrypting the secure part of " +
                               ItemNameForMessages() + ".");
            std::string base64 = EncodeBase64(bytes);
            base64.push_back('\0');
            // dirtySecure clears only once the ciphertext is in the item, and the item file is
            // then marked for writing.
            if (item && item->SetStringA("encrypted", base64)) {
                m_dirty |= dirtyItem;
                m_dirty &= static_cast<std::uint8_t>(~dirtySecure);
            }
        }
    }
    // A write that fails (a full or read-only disk) names the item, not only its file.
    const auto named = [this](const EQlFileError& e) {
        return EQlFileError(ItemNameForMessages() + " cannot be saved: " + e.Cause() + ".", e.Cause());
    };
    // The index row is written before the item file; each failure is renamed after the item.
    if (m_dirty & dirtyIndex) {
        try {
            SaveRow();
        } catch (const EQlFileError& e) {
            throw named(e);
        }
    }
    if (m_dirty & dirtyItem) {
        std::u16string text;
        if (engine.EvalStringW("JSON.toString(" + GetItemVarName() + ");", text)) {
            const std::string path = GetFileName();
            // A write that fails raises and leaves the change pending.
            bool saved = false;
            try {
                saved = SaveTextFile(path, platform::Utf16ToUtf8(text), m_vault.InUseWait(), m_vault.Watch(),
                                     m_vault.Disk());
            } catch (const EQlFileError& e) {
                throw named(e);
            }
            if (!saved)
                throw EQuillet(ItemNameForMessages() +
                               " cannot be saved: Quillet Data is in use by another program.");
            // The change list and bases are cleared only after the file holds them, so a failed
            // write replays them at the next save.
            m_dirty &= static_cast<std::uint8_t>(~dirtyItem);
            m_itemChanges.clear();
            m_itemBases.clear();
            IQlObjectPtr written;
            // Passes the object as written, so the kind's hook caches values the file now holds.
            if (engine.EvalObject(GetItemVarName(), written) && written)
                ItemFileWritten(written);
        }
    }
    // What a discard puts back is what the disk now holds.
    if (m_dirty == 0 && m_columnsAtBegin)
        m_columnsAtBegin = CurrentColumns();
    // Only once the item file holds the merge: the record never claims what it does not.
    if (m_dirty == 0)
        RecordPendingClash();
}

// Writes keyID into the item and sets the level to the key's level, only where the file already
// stores a level. A file naming no level gets none added.
void TQlItem::StampKey(const IQlObjectPtr& item, const std::string& keyID) {
    if (ReadMember(item, "keyID") != keyID && item->SetStringA("keyID", keyID))
        m_dirty |= dirtyItem;
    std::string level;
    // String() gives text for any result; a key of neither SL3 nor SL5 changes no level.
    Engine().EvalString("String(keychain.levelOfKeyID('" + keyID + "'))", level);
    if (level != "SL3" && level != "SL5")
        return;
    // The level stays where the file keeps it: top level, else openContents.
    const std::string top = ReadMember(item, "securityLevel");
    // Example: top-level "SL5" while the key is an SL3 key sets the top level to "SL3" and leaves
    // openContents alone.
    if (!top.empty()) {
        if (top != level && item->SetStringA("securityLevel", level))
            m_dirty |= dirtyItem;
        return;
    }
    IQlObjectPtr open = TOpenContents::GetItemOpenContents(item);
    // A missing openContents reads as empty here, so open is used only when it exists.
    const std::string inner = ReadMember(open, "securityLevel");
    if (!inner.empty() && inner != level && open->SetStringA("securityLevel", level))
        m_dirty |= dirtyItem;
}

// Lists the item's attachments from the .def files in its folder. Each entry holds the encryption
// key text, the .def path without its extension and the file name; the count is returned.
int TQlItem::GetAttachments(TQlAttachments& attachments) const {
    attachments.clear();
    const QString folder = QString::fromStdString(m_vault.GetPath() + "/a/default/files/" + m_uuid);
    QDirIterator it(folder, {"*.def"}, QDir::Files | QDir::Hidden | QDir::System);
    // Finds the key in the case-folded copy and cuts the value from the original text at the same
    // offsets, which relies on folding keeping every byte's position.
    auto between = [](const std::string& text, const std::string& lower, const std::string& key) {
        size_t at = lower.find(key);
        if (at == std::string::npos)
            return std::string();
        at = lower.find("<string>", at);
        if (at == std::string::npos)
            return std::string();
        // Skips the eight characters of "<string>" to the start of the value.
        at += 8;
        const size_t end = lower.find("</string>", at);
        // Without a closing tag the value runs to the end of the text.
        return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    };
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        const std::string text = ReadTextFile(info.filePath().toStdString());
        // A file that reads as empty gives no entry.
        if (text.empty())
            continue;
        const std::string lower = platform::FoldedCtype(text);
        attachments.push_back({between(text, lower, "<key>encryptionkey</key>"),
                               (info.path() + "/" + info.completeBaseName()).toStdString(),
                               between(text, lower, "<key>filename</key>")});
    }
    return static_cast<int>(attachments.size());
}

// --- Kinds

const TDataType* TQlWalletItem::GetDataType() const {
    // Null when the type is not a wallet data type.
    const int index = WalletDataTypes().IndexOfTypeName(GetTypeName());
    return index < 0 ? nullptr : &WalletDataTypes().GetDataType(index);
}

const TDataType* TQlAccountItem::GetDataType() const {
    const int index = AccountDataTypes().IndexOfTypeName(GetTypeName());
    return index < 0 ? nullptr : &AccountDataTypes().GetDataType(index);
}

const TDataType* TQlSoftwareItem::GetDataType() const {
    // Every software item uses the license data type, whatever its type name.
    return &SoftwareLicenseDataType();
}

// --- Logins

TQlLogin::TQlLogin(IQlItemVault& vault, const std::string& uuid) : TQlItem(vault, uuid) {}

TQlLogin::~TQlLogin() {
    m_history.reset();
    m_fields.reset();
}

// Created on first use and owned by the login until destruction.
TQlFields& TQlLogin::GetFields() {
    if (!m_fields)
        m_fields = std::make_unique<TQlFields>(*this);
    return *m_fields;
}

TQlHistory& TQlLogin::GetPasswordHistory() {
    if (!m_history)
        m_history = std::make_unique<TQlHistory>(*this);
    return *m_history;
}

// Reads the file every call; nothing is cached.
int TQlLogin::GetAutosubmit() const {
    return GetOpenContents().GetAutosubmit(GetItemObject());
}

// 1 maps to "always", 2 to "never", any other value to "default".
void TQlLogin::SetAutosubmit(int autosubmit) {
    SetString("openContents.autosubmit", autosubmit == 1   ? u"always"
                                         : autosubmit == 2 ? u"never"
                                                           : u"default");
}

// The order is: scanned strength, then 0 for a missing file, then the per-path cache, then the
// file itself, whose value is cached for next time.
int TQlLogin::GetPasswordStrength() const {
    // The scan read it with the title: no file to look at for a list's sort.
    if (m_scannedStrength >= 0)
        return m_scannedStrength;
    const std::string path = GetFilePath();
    std::error_code error;  // a path that cannot be looked at has no strength either
    if (!std::filesystem::is_regular_file(path, error))
        return 0;
    if (const TQlCacheValue* value = m_vault.Caches().Strength.Lookup(path))
        if (const int* strength = std::get_if<int>(value))
            return *strength;
    const int strength = GetOpenContents().GetPasswordStrength(GetItemObject());
    m_vault.Caches().Strength.Store(path, strength);
    return strength;
}

void TQlLogin::SetPasswordStrength(int strength) {
    SetInteger("openContents.passwordStrength", strength);
}

void TQlLogin::SetUsernameHash(const std::string& hash) {
    SetString("openContents.usernameHash", platform::Utf8ToUtf16(hash));
}

// Redefines the secure variable when asked to, when it is missing, or outside an update with no
// pending secure change, and returns the object it holds. Inside Save the pending secure change
// keeps the merged variable as it is.
IQlObjectPtr TQlLogin::DefineSecureVar(bool anew) {
    // Outside an update the file is read again, as for every other change,
    // unless it holds a change of ours that is not saved yet.
    if (anew || (GetUpdateCount() == 0 && !(GetDirty() & dirtySecure)) || !IsSecureVarDefined())
        if (!TQlItem::DefineSecureVar())
            throw EQuillet("Error evaluating decrypted contents for " + GetUuid() + ".quillet.");
    IQlObjectPtr secure;
    if (!GetEngine().EvalObject(GetSecureVarName(), secure) || !secure)
        throw EQuillet("Error evaluating decrypted contents for " + GetUuid() + ".quillet.");
    return secure;
}

// Marks the secure part changed for edits made to its object directly, then saves; inside an
// update the save waits for EndUpdate.
void TQlLogin::SaveSecureChange() {
    MarkDirty(dirtySecure);
    Save();
}

// Runs after a merge. The first field designated username and the first designated password,
// compared case-folded, give the new user-name hash and strength.
void TQlLogin::SecureMerged() {
    // The user-name hash and the strength follow the merged fields, not ours.
    const IQlObjectPtr secure = DefineSecureVar(false);
    IQlObjectPtr fields;
    if (secure->GetPropertyType("fields") != jsTypeObject || !secure->GetObject("fields", fields) || !fields)
        return;
    std::u16string user;
    crypt2::SecretU16 password;
    bool hasUser = false, hasPassword = false;
    for (int i = 0; i < fields->GetLength(); ++i) {
        const IQlObjectPtr field = fields->GetElementObject(i);
        std::u16string designation;
        if (!field || !ReadMemberW(field, "designation", designation))
            continue;
        if (!hasUser && platform::SameTextUnicodeFoldedReadingBom(designation, u"username"))
            hasUser = ReadMemberW(field, "value", user);
        else if (!hasPassword && platform::SameTextUnicodeFoldedReadingBom(designation, u"password"))
            hasPassword = ReadMemberW(field, "value", password.Edit());
    }
    // Without a username field the hash is set empty. The hexadecimal digits narrow to Latin-1
    // unchanged.
    SetUsernameHash(hasUser
                        ? platform::Utf16ToLatin1(GetOpenContents().GetUsernameHash(GetLocationKey(), user))
                        : std::string());
    const crypt2::SecretUtf8 utf8(platform::Utf16ToUtf8(password.Get()));
    // A login without a password field gets strength 0.
    SetPasswordStrength(hasPassword ? ::quillet::GetPasswordStrength(utf8.Get()) : 0);
}

// The scanned strength is dropped, so later reads go to the cache filled here from the file as
// written.
void TQlLogin::FileWritten(const IQlObjectPtr& item) {
    m_scannedStrength = -1;
    // Cached only once written: a save that failed must not leave the cache
    // answering a strength the file does not hold.
    m_vault.Caches().Strength.Store(GetFilePath(), GetOpenContents().GetPasswordStrength(item));
}

// Each step returns on failure and leaves what was set pending. The strength is computed from the
// new password and stored in openContents before the save.
void TQlPassword::SetPassword(const std::string& password) {
    if (!SetSecureString("password", platform::Utf8ToUtf16(password)))
        return;
    if (!SetInteger("openContents.passwordStrength", GetPasswordStrength(password)))
        return;
    Save();
}

}  // namespace quillet
