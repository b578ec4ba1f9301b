/*
 * Lists and counts the vault's items by reading every "<id>.quillet" file in data/default. RunScan
 * drives each query: it walks the folder through the broker, keeps TItemFacts per path in a
 * process-wide cache reused while the file stamp is unchanged, and filters by kind, type prefix,
 * trash, folder and current key id. Facts come from a JSON parse whose members must be plain text,
 * or from raw text extraction when parsing fails. MatchesSearch and DecryptItemObject decrypt a
 * secure part only while unlocked, cache notes by stamp and wipe the plain text they held.
 */
#include "vault/keychain_scans.h"

#include <openssl/crypto.h>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <unordered_map>
#include <unordered_set>

#include <QString>

#include "platform/errors.h"
#include "platform/unicode.h"
#include "vault/broker.h"
#include "vault/crypt.h"
#include "vault/file_cache.h"
#include "vault/keychain.h"
#include "vault/ql_consts.h"
#include "vault/script/script_engine.h"

namespace quillet {
namespace {

using platform::IsValidUtf8;
using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;

// RunScan strips this from a file name to get the id that the file's uuid must equal.
constexpr std::string_view kItemExtension = ".quillet";

// Folds A to Z only; every other byte, UTF-8 included, passes unchanged.
char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    return true;
}

std::string LowerCase(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = LowerAscii(c);
    return out;
}

std::string_view TrimBlanks(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// There is no trimming: a blank before the opening brace or after the closing one makes the text
// not object text.
bool IsObjectText(std::string_view text) {
    return !text.empty() && text.front() == '{' && text.back() == '}';
}

// The bytes are zeroed before clear, so the buffer holds no plain text afterwards.
void WipeString(std::string& s) {
    OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}

void WipeString(std::u16string& s) {
    OPENSSL_cleanse(s.data(), s.size() * sizeof(char16_t));
    s.clear();
}

// A member as UTF-16 text; a missing member, "null" and "undefined" read empty.
std::u16string ObjectWideString(IQlObject& object, std::string_view name, const std::string& fileName) {
    // A missing member reads empty; a value GetStringW cannot give as text raises EQuillet naming
    // the file and the member.
    if (object.GetPropertyType(name) == jsTypeVoid)
        return {};
    std::u16string value;
    if (!object.GetStringW(name, value))
        throw EQuillet("Error evaluating " + fileName + "." + std::string(name));
    if (IsNullText(value))  // no copy: the text may be decrypted notes
        value.clear();
    return value;
}

std::string ObjectString(IQlObject& object, std::string_view name, const std::string& fileName) {
    return Utf16ToUtf8(ObjectWideString(object, name, fileName));
}

// Blanks around the number are allowed; anything else gives 0. For example, " 42 " is 42 and "42s"
// is 0.
std::int64_t ToInteger(std::string_view text) {
    text = TrimBlanks(text);
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() ? value : 0;
}

// The text parsed as JSON data, or none when it is not UTF-8 or does not parse.
IQlObjectPtr ParseItemText(TQlScriptEngine& engine, std::string_view text) {
    // Invalid UTF-8 is refused before conversion; the wide copy is wiped because the text may be
    // decrypted item data.
    if (!IsValidUtf8(text))
        return nullptr;
    std::u16string wide = Utf8ToUtf16(text);
    IQlObjectPtr object;
    try {
        if (!engine.ParseJSON(wide, object))
            object = nullptr;
    } catch (const EQlJavaScript&) {
        object = nullptr;
    }
    WipeString(wide);
    // A parse result without an underlying script object counts as none.
    if (object && object->GetJSObject() == nullptr)
        object = nullptr;
    return object;
}

// Only a boolean true counts; a string "true" or the number 1 reads as not trashed.
bool ParsedTrashed(IQlObject& object) {
    bool trashed = false;
    return object.GetPropertyType("trashed") == jsTypeBoolean && object.GetBoolean("trashed", trashed) &&
           trashed;
}

// What the scans need of one version of an item file.
struct TItemFacts {
    // The stamp of the file version these facts came from; RunScan reads the file again when the
    // stamp differs.
    TFileStamp Stamp;
    bool Usable = false;  // object text whose uuid is well formed and names the file
    bool Trashed = false;
    std::string TypeName, Uuid, Scope, FolderUuid, KeyID;
    // True only for facts from a full parse. Raw extraction leaves title, location and date empty,
    // so such an item is listed with type, id, scope and folder only.
    bool HasObjectFields = false;
    std::u16string Title, Location, LocationKey;
    std::int64_t UpdatedAt = 0;
};

// One cache per process, keyed by full path. Entries stay until ClearScanCache, including those of
// files since removed.
std::unordered_map<std::string, TItemFacts>& ScanCache() {
    static std::unordered_map<std::string, TItemFacts> cache;
    return cache;
}

// The key ends with the opening quote, so only the compact form "member":"value" is found; null
// text reads empty.
std::string RawField(std::string_view text, std::string_view member) {
    std::string value = ExtractJSONValue(text, "\"" + std::string(member) + "\":\"");
    return IsNullText(value) ? std::string() : value;
}

// updatedAt: a number of seconds, or its text; missing or null is 0.
bool TimeMember(IQlObject& object, std::string_view name, std::int64_t& value) {
    // Example: 42.9 becomes 42, and the string "42" becomes 42. A boolean or object fails, which
    // makes ReadFacts discard the whole file.
    value = 0;
    if (object.GetPropertyType(name) == jsTypeNumber) {
        double seconds = 0;
        if (!object.GetNumber(name, seconds))
            return false;
        // Far beyond any date: no time rather than an overflow.
        if (std::fabs(seconds) < 1e12)
            value = static_cast<std::int64_t>(seconds);
        return true;
    }
    std::string text;
    if (!TextMember(object, name, text))
        return false;
    value = ToInteger(text);
    // The same bound as for a number, so both forms drop a time of thirteen or more digits.
    if (value <= -1000000000000 || value >= 1000000000000)
        value = 0;
    return true;
}

// fileId is the file name without the extension. The facts are Usable only when the file's own
// uuid equals it, so a copy under another name such as "<id>-X.quillet" is never listed.
TItemFacts ReadFacts(TQlScriptEngine& engine, std::string_view text, std::string_view fileId) {
    TItemFacts facts;
    if (!IsObjectText(text))
        return facts;
    if (const IQlObjectPtr object = ParseItemText(engine, text)) {
        IQlObjectPtr open;
        // Every member must be text, null or missing, and updatedAt may also be a number. One
        // member of another type discards all facts, leaving the file unusable.
        const bool typed =
            TextMember(*object, "typeName", facts.TypeName) && TextMember(*object, "uuid", facts.Uuid) &&
            TextMember(*object, "scope", facts.Scope) &&
            TextMember(*object, "folderUuid", facts.FolderUuid) &&
            TextMember(*object, "keyID", facts.KeyID) && TextMember(*object, "title", facts.Title) &&
            TextMember(*object, "location", facts.Location) &&
            TextMember(*object, "locationKey", facts.LocationKey) &&
            TimeMember(*object, "updatedAt", facts.UpdatedAt);
        if (!typed)
            return TItemFacts();
        // Items keep their scope in openContents.
        if (facts.Scope.empty() && object->GetPropertyType("openContents") == jsTypeObject &&
            object->GetObject("openContents", open) && open && !TextMember(*open, "scope", facts.Scope))
            return TItemFacts();
        facts.Trashed = ParsedTrashed(*object);
        facts.HasObjectFields = true;
    } else {
        // A file that does not parse is still read field by field from its raw text, so a damaged
        // item keeps counting under its type.
        facts.TypeName = RawField(text, "typeName");
        facts.Uuid = RawField(text, "uuid");
        facts.Scope = RawField(text, "scope");
        facts.FolderUuid = RawField(text, "folderUuid");
        facts.KeyID = RawField(text, "keyID");
        facts.Trashed = IsTrashedText(text);
    }
    facts.Usable = IsValidId(facts.Uuid) && facts.Uuid == fileId;
    return facts;
}

}  // namespace

// A member the scans read as text: a string, or missing or null (empty).
// False for any other type: an object could convert itself to text only by
// running its own members, and the file is not what a scan can list.
bool TextMember(IQlObject& object, std::string_view name, std::u16string& value) {
    value.clear();
    switch (object.GetPropertyType(name)) {
        case jsTypeVoid:
            return true;
        // An object member is accepted only when it is null, which GetObject gives as an empty
        // pointer.
        case jsTypeObject: {
            IQlObjectPtr inner;
            return object.GetObject(name, inner) && !inner;  // null only
        }
        case jsTypeString:
            if (!object.GetStringW(name, value))
                return false;
            if (IsNullText(value))
                value.clear();
            return true;
        default:
            return false;
    }
}

bool TextMember(IQlObject& object, std::string_view name, std::string& value) {
    std::u16string wide;
    if (!TextMember(object, name, wide))
        return false;
    value = Utf16ToUtf8(wide);
    return true;
}

// The key holds everything up to the value, e.g. "title":" with its quotes. When the key ends in a
// quote, the value runs to the next unescaped quote of that kind; otherwise it runs to the first
// ',' or '}'. Escapes are not decoded.
std::string ExtractJSONValueDef(std::string_view text, std::string_view key, std::string_view defaultValue) {
    if (key.empty())
        return std::string(defaultValue);
    const char last = key.back();
    const bool quoted = last == '"' || last == '\'';
    size_t from = 0;
    for (;;) {
        const size_t found = text.find(key, from);
        if (found == std::string_view::npos)
            return std::string(defaultValue);
        const size_t begin = found + key.size();
        size_t end = std::string_view::npos;
        if (quoted) {
            for (size_t i = begin; i < text.size(); ++i) {
                if (text[i] != last)
                    continue;
                // A quote after one backslash is escaped; after two it is not, since the pair is
                // an escaped backslash. For example, in a\"b" the value is a\"b.
                const bool escaped =
                    i > begin && text[i - 1] == '\\' && !(i > begin + 1 && text[i - 2] == '\\');
                if (!escaped) {
                    end = i;
                    break;
                }
            }
        } else {
            // std::min works because npos is the largest size_t, so a missing ',' yields the '}'
            // and a missing '}' yields the ','.
            end = std::min(text.find(',', begin), text.find('}', begin));
        }
        if (end != std::string_view::npos)
            return std::string(TrimBlanks(text.substr(begin, end - begin)));
        // When this occurrence has no end, the search resumes one character later for another
        // occurrence; the default is returned once none is left.
        from = found + 1;
    }
}

std::string ExtractJSONValue(std::string_view text, std::string_view key) {
    return ExtractJSONValueDef(text, key, {});
}

// Looks for trashed directly followed by a quote and a colon, then blanks and true in any case.
// For example, "trashed": TRUE counts, but a blank before the colon does not.
bool IsTrashedText(std::string_view text) {
    constexpr std::string_view word = "trashed";
    for (size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
        size_t i = at + word.size();
        if (i >= text.size() || (text[i] != '"' && text[i] != '\''))
            continue;
        if (++i >= text.size() || text[i] != ':')
            continue;
        ++i;
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n'))
            ++i;
        if (EqualsNoCase(text.substr(i, 4), "true"))
            return true;
    }
    return false;
}

// A parsed object decides by its boolean alone; only text that does not parse falls back to the
// raw search.
bool IsItemTextTrashed(TQlScriptEngine& engine, std::string_view text) {
    if (IsObjectText(text))
        if (const IQlObjectPtr object = ParseItemText(engine, text))
            return ParsedTrashed(*object);
    return IsTrashedText(text);
}

bool IsItemFileTrashed(TQlScriptEngine& engine, const std::string& vaultPath, const std::string& uuid) {
    // An invalid id or a missing file reads as trashed.
    if (!IsValidId(uuid))
        return true;
    const std::string path = vaultPath + "/data/default/" + uuid + std::string(kItemExtension);
    const TFileStamp stamp = GetFileStamp(path);
    if (!stamp.Valid())
        return true;
    TQlCacheItem& entry = TrashedCache().Item(path);
    // The cached answer is used only for the same stamp and only when the entry holds a bool.
    if (entry.FileAge.Valid() && entry.FileAge == stamp)
        if (const bool* cached = std::get_if<bool>(&entry.Value))
            return *cached;
    const bool trashed = IsItemTextTrashed(engine, CachedTextFile(path, stamp));
    entry.Value = trashed;
    entry.FileAge = stamp;
    return trashed;
}

bool IsNullText(std::string_view text) {
    return text.empty() || EqualsNoCase(text, "null") || EqualsNoCase(text, "undefined");
}

// Non-ASCII code units never match, so only ASCII spellings of null and undefined count, in any
// case.
bool IsNullText(std::u16string_view text) {
    const auto is = [text](std::string_view word) {
        if (text.size() != word.size())
            return false;
        for (size_t i = 0; i < text.size(); ++i)
            if (text[i] > 0x7F || LowerAscii(static_cast<char>(text[i])) != word[i])
                return false;
        return true;
    };
    return text.empty() || is("null") || is("undefined");
}

// Here null and undefined match only in lower case. Example: with ids {A1}, the key id "a1" is in
// the list, "B2" is not, and an empty key id gives defaultValue.
bool IsKeyIDInList(std::string_view keyID, const TIDs& ids, bool defaultValue) {
    if (keyID.empty() || keyID == "null" || keyID == "undefined")
        return defaultValue;
    for (const std::string& id : ids)
        if (EqualsNoCase(keyID, id))
            return true;
    return false;
}

// Drops every decrypted note MatchesSearch cached.
void ForgetDecryptedNotes() {
    NotesCache().Clear();
}

void ClearScanCache() {
    ScanCache().clear();
}

// One scan: what it selects and what it gathered.
struct TQlKeychainScans::TScan {
    // Selects which test RunScan applies to each file; Counts fills Queries instead of Count and
    // Items.
    enum class TKind { ByPrefix, ByTrashed, InFolder, FolderItems, Counts };
    TKind Kind = TKind::ByPrefix;
    bool Listing = false;
    std::string Prefix;
    const TQlTypeFilter* Filter = nullptr;
    bool TrashedFlag = false;
    std::string FolderUuid;
    std::vector<TCountQuery>* Queries = nullptr;  // Counts

    int Count = 0;
    TQlKeychainItems Items;
    // Folder ids that a matching item names as its folder, gathered for HasChildren.
    std::unordered_set<std::string> Parents;
    TIDs Ids;
    // Key ids are read at most once per scan, and only once a file has a key id.
    bool IdsRead = false;
};

// The engine is held by reference and must outlive this object. An empty isLocked counts as locked
// in MatchesSearch.
TQlKeychainScans::TQlKeychainScans(std::string path, TQlScriptEngine& engine, std::function<bool()> isLocked)
    : m_path(std::move(path)), m_engine(engine), m_isLocked(std::move(isLocked)) {}

TIDs TQlKeychainScans::GetKeyIDs() {
    TIDs ids;
    // SL5 comes first, then SL3. A level that throws (no keys loaded) or yields null text adds
    // nothing.
    for (const char* source : {"keychain.keyIDs.SL5;", "keychain.keyIDs.SL3;"}) {
        std::string value;
        try {
            if (m_engine.EvalString(source, value) && !IsNullText(value))
                ids.push_back(value);
        } catch (const EQlJavaScript&) {
            // no keys loaded
        }
    }
    return ids;
}

bool TQlKeychainScans::IsCurrentKeyID(std::string_view keyID, bool defaultValue) {
    return IsKeyIDInList(keyID, GetKeyIDs(), defaultValue);
}

void TQlKeychainScans::RunScan(TScan& scan) {
    // An empty prefix in a ByPrefix scan finds nothing rather than everything.
    if (scan.Kind == TScan::TKind::ByPrefix && scan.Prefix.empty())
        return;
    const std::string folder = m_path + "/data/default/";
    TSearchRec rec;
    // A non-zero result, whether no match or a failure, leaves the scan empty.
    if (BrokerFindFirst(folder + "*" + std::string(kItemExtension), faAnyFile, rec) != 0)
        return;
    // Closes the search on every way out, an exception included.
    struct TCloser {
        TSearchRec& Rec;
        ~TCloser() { BrokerFindClose(Rec); }
    } closer{rec};
    const TBrokerWindow broker = GetBrokerWindow();
    auto& cache = ScanCache();
    do {
        // A name with a parenthesis, such as "<id> (1).quillet", is skipped without being read; a
        // bare ".quillet" has no id.
        if ((rec.Attr & faDirectory) || rec.Name.find_first_of("()") != std::string::npos ||
            rec.Name.size() <= kItemExtension.size())
            continue;
        const std::string path = folder + rec.Name;
        const std::string_view fileId =
            std::string_view(rec.Name).substr(0, rec.Name.size() - kItemExtension.size());
        const TFileStamp stamp = FileStampFromFind(rec);
        TItemFacts& facts = cache[path];
        // A file is read again when its stamp is invalid or differs from the cached one.
        if (!stamp.Valid() || facts.Stamp != stamp) {
            try {
                facts = ReadFacts(m_engine, CachedTextFileFromFind(path, rec), fileId);
            } catch (const EQuillet&) {
                facts = TItemFacts();  // one bad file never ends a scan
            }
            // Even a failed read stores the stamp, so that version is not read again until it
            // changes.
            facts.Stamp = stamp;
        }
        if (!facts.Usable)
            continue;

        // The filter names types to leave out: true rejects the type.
        const auto rejected = [&] { return scan.Filter && *scan.Filter && (*scan.Filter)(facts.TypeName); };
        switch (scan.Kind) {
            case TScan::TKind::ByPrefix:
                // Both sides are lower-cased here; FolderItems below compares the prefix as given,
                // case-sensitively.
                if (LowerCase(facts.TypeName).rfind(scan.Prefix, 0) != 0 || rejected() || facts.Trashed)
                    continue;
                break;
            case TScan::TKind::ByTrashed:
                if (facts.Trashed != scan.TrashedFlag)
                    continue;
                break;
            case TScan::TKind::InFolder:
                if (facts.FolderUuid != scan.FolderUuid || facts.Trashed)
                    continue;
                break;
            case TScan::TKind::FolderItems:
                if (facts.TypeName.rfind(scan.Prefix, 0) != 0 || rejected())
                    continue;
                // Parents are gathered before the folder, trash and key tests. So an item shows
                // children even when its only child is trashed or has a key id that is not
                // current.
                if (!facts.FolderUuid.empty())
                    scan.Parents.insert(facts.FolderUuid);
                if (facts.FolderUuid != scan.FolderUuid || facts.Trashed)
                    continue;
                break;
            case TScan::TKind::Counts:
                if (facts.Trashed)
                    continue;
                break;
        }
        // Read lazily, so a scan of items without key ids never evaluates script.
        if (!facts.KeyID.empty() && !scan.IdsRead) {
            scan.Ids = GetKeyIDs();
            scan.IdsRead = true;
        }
        // An item without a key id passes. One whose key id is not in the list is left out, and
        // while no ids are loaded that is every item with a key id.
        if (!IsKeyIDInList(facts.KeyID, scan.Ids, true))
            continue;

        if (scan.Kind == TScan::TKind::Counts) {
            const std::string typeName = LowerCase(facts.TypeName);
            // One pass serves every query: an item adds one to each query whose lower-case prefix
            // it starts with and whose filter does not reject it.
            for (TCountQuery& query : *scan.Queries)
                if (typeName.rfind(query.Prefix, 0) == 0 &&
                    !(query.Filter && *query.Filter && (*query.Filter)(facts.TypeName)))
                    ++query.Count;
            continue;
        }
        ++scan.Count;
        if (!scan.Listing)
            continue;
        TQlKeychainItem& item = scan.Items.emplace_back();
        item.typeName = facts.TypeName;
        item.uuid = facts.Uuid;
        item.scope = facts.Scope;
        item.folderUuid = facts.FolderUuid;
        if (facts.HasObjectFields) {
            item.title = facts.Title;
            item.location = facts.Location;
            item.locationKey = facts.LocationKey;
            item.updatedAt = UnixToLocalDateTime(facts.UpdatedAt);
        }
    } while (BrokerFindNext(broker, rec) == 0);

    // Done after the walk, since a child may come before or after its parent.
    if (scan.Kind == TScan::TKind::FolderItems)
        for (TQlKeychainItem& item : scan.Items)
            item.HasChildren = scan.Parents.count(item.uuid) != 0;
}

int TQlKeychainScans::CountItems(std::string_view prefix, const TQlTypeFilter& filter) {
    TScan scan;
    // Lower-cased to match the lower-cased type name in RunScan.
    scan.Prefix = LowerCase(prefix);
    scan.Filter = &filter;
    RunScan(scan);
    return scan.Count;
}

void TQlKeychainScans::CountItems(std::vector<TCountQuery>& queries) {
    TScan scan;
    scan.Kind = TScan::TKind::Counts;
    scan.Queries = &queries;
    // Prefixes are lower-cased and counts reset in place, so the caller reads the results from the
    // same vector.
    for (TCountQuery& query : queries) {
        query.Prefix = LowerCase(query.Prefix);
        query.Count = 0;
    }
    RunScan(scan);
}

TQlKeychainItems TQlKeychainScans::ListItems(std::string_view prefix, const TQlTypeFilter& filter) {
    TScan scan;
    scan.Listing = true;
    scan.Prefix = LowerCase(prefix);
    scan.Filter = &filter;
    RunScan(scan);
    return std::move(scan.Items);
}

int TQlKeychainScans::CountItemsByTrashed(bool trashed) {
    TScan scan;
    scan.Kind = TScan::TKind::ByTrashed;
    scan.TrashedFlag = trashed;
    RunScan(scan);
    return scan.Count;
}

TQlKeychainItems TQlKeychainScans::ListItemsByTrashed(bool trashed) {
    TScan scan;
    scan.Kind = TScan::TKind::ByTrashed;
    scan.Listing = true;
    scan.TrashedFlag = trashed;
    RunScan(scan);
    return std::move(scan.Items);
}

TQlKeychainItems TQlKeychainScans::ListItemsInFolder(const std::string& folderUuid) {
    TScan scan;
    scan.Kind = TScan::TKind::InFolder;
    scan.Listing = true;
    scan.FolderUuid = folderUuid;
    RunScan(scan);
    return std::move(scan.Items);
}

TQlKeychainItems TQlKeychainScans::ListFolderItems(std::string_view prefix, const std::string& folderUuid,
                                                   const TQlTypeFilter& filter) {
    TScan scan;
    scan.Kind = TScan::TKind::FolderItems;
    scan.Listing = true;
    // Not lower-cased: FolderItems matches the prefix case-sensitively.
    scan.Prefix = std::string(prefix);
    scan.Filter = &filter;
    scan.FolderUuid = folderUuid;
    RunScan(scan);
    return std::move(scan.Items);
}

bool TQlKeychainScans::MatchesSearch(const TQlKeychainItem& item, std::u16string_view search,
                                     bool searchNotes) {
    if (search.empty())
        return true;
    // Case is ignored by upper-casing both sides with QString; e.g. "bank" finds the title "My
    // Bank".
    const QString wanted = QString::fromUtf16(search.data(), static_cast<qsizetype>(search.size())).toUpper();
    if (QString::fromStdU16String(item.title).toUpper().contains(wanted) ||
        QString::fromStdU16String(item.location).toUpper().contains(wanted))
        return true;
    // Notes are decrypted text: never looked at, nor served from the cache, while locked.
    if (!searchNotes || !m_isLocked || m_isLocked() || !IsValidId(item.uuid))
        return false;
    const std::string path = GetItemFileName(item);
    const TFileStamp stamp = GetFileStamp(path);
    if (!stamp.Valid())
        return false;

    std::u16string notes;
    // Cached notes are used only when the stamp matches and the entry holds UTF-16 text.
    TQlCacheItem& entry = NotesCache().Item(path);
    const std::u16string* cached = std::get_if<std::u16string>(&entry.Value);
    if (entry.FileAge.Valid() && entry.FileAge == stamp && cached) {
        notes = *cached;
    } else {
        try {
            const IQlObjectPtr object = LoadItemObject(item);
            // A failed decryption caches nothing, so the next search tries again; meanwhile the
            // item matches only by title or location.
            const IQlObjectPtr secure = object ? DecryptItemObject(object) : nullptr;
            if (object && secure) {
                notes = ObjectWideString(*secure, "notesPlain", path);
                StoreCacheValue(entry, notes);
                entry.FileAge = stamp;  // the version that was read, not a later one
            }
        } catch (const EQuillet&) {
            // a damaged file does not match by its notes
        }
    }
    QString upper = QString::fromStdU16String(notes).toUpper();
    const bool match = upper.contains(wanted);
    // The upper-case copy holds the notes too, so it is wiped as well.
    OPENSSL_cleanse(upper.data(), static_cast<size_t>(upper.size()) * sizeof(QChar));
    WipeString(notes);
    return match;
}

std::string TQlKeychainScans::GetItemFileName(const TQlKeychainItem& item) const {
    return m_path + "/data/default/" + item.uuid + std::string(kItemExtension);
}

IQlObjectPtr TQlKeychainScans::LoadItemObject(const TQlKeychainItem& item) {
    if (!IsValidId(item.uuid))
        return nullptr;
    const std::string path = GetItemFileName(item);
    std::error_code ec;
    // Only a regular file is loaded; a folder or a missing file under the item's name gives none.
    if (!std::filesystem::is_regular_file(path, ec))
        return nullptr;
    return LoadJSObjectFromFile(m_engine, path, "{}");
}

namespace {

// Uses the top-level securityLevel first, else the one inside openContents; empty when neither has
// text.
std::string GetItemSecurityLevel(IQlObject& item) {
    std::string level = ObjectString(item, "securityLevel", "item");
    if (level.empty() && item.GetPropertyType("openContents") == jsTypeObject) {
        IQlObjectPtr open;
        if (item.GetObject("openContents", open) && open)
            level = ObjectString(*open, "securityLevel", "openContents");
    }
    return level;
}

}  // namespace

// Gives the parsed secure part. Gives none when nothing is encrypted, the key id is not current,
// decryption fails or the plain text is not a JSON object.
IQlObjectPtr TQlKeychainScans::DecryptItemObject(const IQlObjectPtr& item) {
    if (!item)
        return nullptr;
    const std::string encrypted = ObjectString(*item, "encrypted", "item");
    if (IsNullText(encrypted))
        return nullptr;

    // The level's key id is read as a member, so the file's text never enters a script.
    std::string keyID;
    // With a level, the key id is that level's entry in keychain.keyIDs; without one, it is the
    // item's own keyID member.
    const std::string level = GetItemSecurityLevel(*item);
    if (level.empty()) {
        keyID = ObjectString(*item, "keyID", "item");
    } else {
        IQlObjectPtr ids;
        try {
            if (m_engine.EvalObject("keychain.keyIDs;", ids) && ids)
                keyID = ObjectString(*ids, level, "keychain.keyIDs");
        } catch (const EQlJavaScript&) {
            return nullptr;
        }
    }
    // The default is false, so an item without a key id is never decrypted.
    if (!IsCurrentKeyID(keyID, false))
        return nullptr;

    std::string plain;
    TQlCrypt crypt(m_engine);
    // Text a failed decryption left is wiped, so the parse below skips it.
    if (!crypt.DecryptItem(encrypted, keyID, plain))
        WipeString(plain);
    IQlObjectPtr secure;
    if (!IsNullText(plain) && IsObjectText(plain))
        secure = ParseItemText(m_engine, plain);
    WipeString(plain);
    return secure;
}

// The lambda keeps a reference to keychain, so the scans must not outlive it.
TQlKeychainScans KeychainScans(TKeychain& keychain) {
    return TQlKeychainScans(keychain.Path(), keychain.GetEngine(), [&keychain] { return keychain.Locked(); });
}

}  // namespace quillet
