/*
 * Builds the lists the program shows for a vault: one system category per item class, the All,
 * Unassigned and Trash folders, and the tree of user folders. Each list fills its slots from
 * keychain scan records and turns a record into an item only when a row asks for it. TQlCategories
 * owns every list and creates each one on first request. Each list keeps its sort column and
 * direction in the settings under a key made from its caption. User folders rewrite their own data
 * file and index row under the vault lock, and deleting folders or emptying the Trash removes the
 * index rows before any file, through a path walk that refuses links.
 */
#include "vault/keychain/categories.h"

#include <sys/stat.h>

#include <QLocale>
#include <QString>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <optional>
#include <set>
#include <unordered_set>

#include "platform/code_page.h"
#include "platform/errors.h"
#include "platform/text.h"
#include "platform/unicode.h"
#include "vault/app/settings.h"
#include "vault/crypt/crypt.h"
#include "vault/files/file_cache.h"
#include "vault/files/file_procs.h"
#include "vault/files/tw_file.h"
#include "vault/files/vault_lock.h"
#include "vault/items/identity.h"
#include "vault/items/open_contents.h"
#include "vault/keychain/keychain.h"
#include "vault/net/domain.h"
#include "vault/net/thumbs.h"
#include "vault/scan/vault_caches.h"
#include "vault/script/script_engine.h"
#include "vault/text/ql_consts.h"

namespace quillet {
namespace {

// Positions in a contents-index row: name 2, update date 4, parent folder id 5, strength 6,
// trashed flag 7. Older rows can be shorter than this, which is why RowObject pads them before a
// column is written.
constexpr int kRowName = 2, kRowDate = 4, kRowFolderId = 5, kRowStrength = 6, kRowTrashed = 7;

// The comparison ignores ASCII case, so "NULL" and "Undefined" also count as void, as does the
// empty string.
bool IsVoidValue(const std::string& text) {
    return text.empty() || platform::SameTextAscii(text, "null") ||
           platform::SameTextAscii(text, "undefined");
}

// A text member; missing, null and undefined read as empty.
std::u16string MemberW(const IQlObjectPtr& object, const char* name) {
    // Returns empty for a null object, a property that is not a string, a failed read, or a value
    // that reads as void once converted to UTF-8.
    std::u16string value;
    if (!object || object->GetPropertyType(name) != jsTypeString || !object->GetStringW(name, value))
        return {};
    return IsVoidValue(platform::Utf16ToUtf8(value)) ? std::u16string() : value;
}

// The same rule as MemberW, with the result given as UTF-8.
std::string Member(const IQlObjectPtr& object, const char* name) {
    return platform::Utf16ToUtf8(MemberW(object, name));
}

// For example, vault "/v" and uuid "ABC" give "/v/data/default/ABC.quillet". The uuid is inserted
// as given, and every caller here passes an id that has passed IsValidId.
std::string ItemFilePath(const std::string& vault, const std::string& uuid) {
    return vault + "/data/default/" + uuid + ".quillet";
}

// Writing needs the keys: ask for the unlock before anything is touched.
void RequireUnlocked(TKeychain& keychain) {
    // An unlocked keychain returns at once. A refused request raises EQlLoginCancel, and a request
    // that succeeds but leaves the keychain locked raises EQuillet.
    if (!keychain.Locked())
        return;
    if (!keychain.RequestUnlock())
        throw EQlLoginCancel();
    if (keychain.Locked())
        throw EQuillet("Quillet Data is locked.");
}

// A read-modify-write of the contents index: the vault lock is held from the
// fresh read of the file to its replacement, so rows that another process
// changed meanwhile are kept. An index that does not parse raises and is never
// written over.
class TIndexEdit {
public:
    // The lock is taken before LoadContents, so the engine holds the index as it is on disk at
    // this moment. When the wait for the lock runs out, the constructor raises and nothing is
    // read.
    explicit TIndexEdit(TKeychain& keychain) : m_keychain(keychain), m_lock(keychain.GetContentsFileName()) {
        if (!m_lock.LockWithInUseWait(keychain.InUseWait()))
            throw EQuillet("Cannot overwrite " + keychain.GetContentsFileName() +
                           ": it is in use by another process.");
        keychain.LoadContents();
    }

    // Returns -1 for an id that fails IsValidId, so no unchecked text reaches the script, and also
    // when evaluation fails. Otherwise it returns what getIndexByID yields, and callers treat any
    // negative value as no row.
    int Row(const std::string& uuid) {
        std::int32_t row = -1;
        if (!IsValidId(uuid) || !m_keychain.EvalInteger("keychain.getIndexByID('" + uuid + "')", row))
            return -1;
        return row;
    }

    // The row, padded to hold the column, as rows from before the later columns are short.
    IQlObjectPtr RowObject(int row, int column) {
        // Raises EQuillet when keychain.items cannot be evaluated or has no element at the row.
        IQlObjectPtr items;
        if (!m_keychain.EvalObject("keychain.items", items) || !items)
            throw EQuillet("Error evaluating keychain.items.");
        IQlObjectPtr rowObject = items->GetElementObject(row);
        if (!rowObject)
            throw EQuillet("Error evaluating keychain.items.");
        const std::string expr = "keychain.items[" + std::to_string(row) + "]";
        // For example, a row of length 5 asked for column 5 gets one '' pushed. Asked for column
        // 7, it gets '', 0 and 'N' for columns 5, 6 and 7.
        for (int c = rowObject->GetLength(); c <= column; ++c)
            m_keychain.Execute(expr + ".push(" +
                               (c == kRowTrashed    ? "'N'"
                                : c == kRowStrength ? "0"
                                                    : "''") +
                               ");");
        return rowObject;
    }

    // Splices only the first row found for the id. Returns true when a row was removed.
    bool Remove(const std::string& uuid) {
        const int row = Row(uuid);
        return row >= 0 && m_keychain.Execute("keychain.items.splice(" + std::to_string(row) + ", 1);");
    }

    // Save reports failure by raising, and Rewrite relies on that throw to put the old folder file
    // back.
    void Save() {
        if (!m_keychain.SaveContents(true))
            throw EQuillet(m_keychain.GetContentsFileName() + " is in use by another program.");
    }

private:
    TKeychain& m_keychain;
    TVaultLock m_lock;
};

// Removes the rows of items from the contents index under the vault lock,
// held from the fresh read to the write: cut out of the printed text when
// the index is in that form, so a large index is not printed again; else
// through the engine. Every row of an item goes, a doubled one too.
class TIndexRemoval {
public:
    // m_file is declared before m_lock, so it is already set when the lock is built from it. When
    // no printed text is available, the index is loaded into the engine instead.
    explicit TIndexRemoval(TKeychain& keychain)
        : m_keychain(keychain), m_file(keychain.GetContentsFileName()), m_lock(m_file) {
        if (!m_lock.LockWithInUseWait(keychain.InUseWait()))
            throw EQuillet("Cannot overwrite " + m_file + ": it is in use by another process.");
        m_printed = TakePrintedContents(keychain.Caches(), m_file);
        // A damaged index raises here, before anything is deleted.
        if (!m_printed)
            keychain.LoadContents();
    }

    // Ids that fail IsValidId are dropped without notice, so they never reach a script statement.
    // The set absorbs duplicates.
    void Remove(const std::string& uuid) {
        if (IsValidId(uuid))
            m_doomed.insert(uuid);
    }

    // Writes the index when a row went.
    void Save() {
        bool removed = false;
        if (m_printed) {
            // In printed form, every matching row index is collected in ascending order and
            // removed in one call. For example, rows A, B, A, C with A doomed give rows {0, 2}.
            std::vector<int> rows;
            for (int row = 0; row < m_printed->Count(); ++row)
                if (m_doomed.count(std::string(m_printed->RowId(row))))
                    rows.push_back(row);
            m_printed->Remove(rows);
            removed = !rows.empty();
        } else {
            // In engine form, each id is looked up again after every splice until no row is left,
            // so a doubled row also goes. A splice that fails ends the loop for that id.
            for (const std::string& uuid : m_doomed)
                for (std::int32_t row = -1;
                     m_keychain.EvalInteger("keychain.getIndexByID('" + uuid + "')", row) && row >= 0;)
                    if (!m_keychain.Execute("keychain.items.splice(" + std::to_string(row) + ", 1);"))
                        break;
                    else
                        removed = true;
        }
        // When no row went, nothing is written and the file stays as it was.
        if (!removed)
            return;
        const bool saved =
            m_printed ? SavePrintedContents(m_keychain.Caches(), m_file, std::move(*m_printed),
                                            m_keychain.InUseWait(), m_keychain.Watch(), m_keychain.Disk())
                      : m_keychain.SaveContents(true);
        // The printed text has been moved into the save, so it is dropped here rather than used
        // again.
        m_printed.reset();
        if (!saved)
            throw EQuillet(m_file + " is in use by another program.");
    }

private:
    TKeychain& m_keychain;
    std::string m_file;
    TVaultLock m_lock;
    std::optional<TQlContentsText> m_printed;
    std::unordered_set<std::string> m_doomed;
};

// A failure to write named by what the person asked for.
[[noreturn]] void CannotDelete(const std::string& what, const EQlFileError& e) {
    // The bare cause is passed on as the second argument, so handlers still see it. The message
    // reads like "The folder "Work" cannot be deleted: <cause>.".
    throw EQlFileError(what + " cannot be deleted: " + e.Cause() + ".", e.Cause());
}

// The vault folder as the file system names it, links resolved.
std::string CanonicalFolder(const std::string& path) {
    char resolved[PATH_MAX];
    // realpath fails for a missing path, which makes the result empty; EmptyTrash treats an empty
    // result as a missing vault.
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// Deletes a file or folder at a path relative to the vault, only when every
// folder on the way is a real folder of the vault and not a link that leads
// elsewhere; the entry itself is never followed.
bool DeleteInVault(const std::string& vault, const std::string& relative, bool folder,
                   TDirectoryWatch* watch = nullptr) {
    // The vault folder itself is not checked here; only the parts of the relative path are.
    if (vault.empty())
        return false;
    std::string path = vault;
    size_t start = 0;
    // Each folder part is examined with lstat, which reports a link as a link, so a linked folder
    // fails the S_ISDIR test. For "a/default/files/X", this checks vault/a, then vault/a/default,
    // then vault/a/default/files.
    for (size_t slash = relative.find('/'); slash != std::string::npos;
         start = slash + 1, slash = relative.find('/', start)) {
        const std::string part = relative.substr(start, slash - start);
        // An empty part (from a doubled slash), "." or ".." refuses the whole path.
        if (part.empty() || part == "." || part == "..")
            return false;
        path += "/" + part;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return false;
    }
    const std::string name = relative.substr(start);
    if (name.empty() || name == "." || name == "..")
        return false;
    path += "/" + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return false;
    // A folder is removed only when the caller asked for one. A file asked for as a folder, or a
    // folder asked for as a file, is left in place.
    if (S_ISDIR(st.st_mode))
        return folder && ShellDeleteFiles(path);
    if (S_ISLNK(st.st_mode))
        return ::unlink(path.c_str()) == 0;  // the link, never what it points to
    // Ordinary files are deleted through DeleteFileUnwatched, with the directory watch the caller
    // passed.
    return DeleteFileUnwatched(path, watch);
}

// The key is the caption in UTF-8, so two lists with the same caption share their sort settings.
std::string SettingsKeyOf(const std::u16string& caption) {
    return platform::Utf16ToUtf8(caption);
}

}  // namespace

// An invalid time gives empty text. The date is shown in the short format, and the long-format
// time is appended unless the time is exactly midnight, so a date-only value shows no 00:00:00.
std::u16string ModifiedText(const QDateTime& time) {
    if (!time.isValid())
        return {};
    const QLocale locale = QLocale::system();
    QString text = locale.toString(time.date(), QLocale::ShortFormat);
    if (time.time() != QTime(0, 0))
        text += u' ' + locale.toString(time.time(), QLocale::LongFormat);
    return text.toStdU16String();
}

// Both captions are case-folded before the locale-aware comparison. The result is negative, zero
// or positive, like any comparison function.
int CompareFolderCaptions(const std::u16string& a, const std::u16string& b) {
    return QString::fromStdU16String(a).toCaseFolded().localeAwareCompare(
        QString::fromStdU16String(b).toCaseFolded());
}

std::vector<TQlImageInfo>& CategoryImages() {
    // A single static list shared by every caller. Each image index starts at -1, and because a
    // reference is returned, callers can fill the indexes in. GetCategoryImageIndex reads them by
    // name.
    static std::vector<TQlImageInfo> images = {{"Forms", -1},    {"Wallet", -1},      {"Accounts", -1},
                                               {"Software", -1}, {"SecureNotes", -1}, {"Identities", -1},
                                               {"Password", -1}};
    return images;
}

// --- TQlCustomCategory

TQlCustomCategory::TQlCustomCategory(TQlCategories& categories) : m_categories(categories) {}

TQlCustomCategory::~TQlCustomCategory() = default;

TKeychain& TQlCustomCategory::GetKeychain() const {
    return m_categories.GetKeychain();
}

void TQlCustomCategory::SetFolderColumns() {
    // These four columns match TQlCustomFolder::FillListItem, which adds Location, Type and
    // Modified after the caption.
    m_columns = {{"Title", 0, false, TQlColumn::kindText},
                 {"Location", 0, false, TQlColumn::kindText},
                 {"Type", 0, false, TQlColumn::kindText},
                 {"Modified", 0, false, TQlColumn::kindDate}};
}

void TQlCustomCategory::ReadSortSettings() {
    // This must run after m_columns is filled, which is why each concrete constructor calls it
    // last; there, that class's own GetSettingsKey is already in force. An empty key reads
    // nothing.
    const std::string key = GetSettingsKey();
    if (key.empty())
        return;
    TQlSettings& settings = GetKeychain().Settings();
    m_sortColumn = settings.Get(setting::SortColumn, key);
    // A stored column that is out of range, including -1, is kept as the sort column, but no
    // column's direction is set.
    if (m_sortColumn >= 0 && m_sortColumn < static_cast<int>(m_columns.size()))
        m_columns[static_cast<size_t>(m_sortColumn)].Descending = settings.Get(setting::Descending, key);
}

void TQlCustomCategory::SetSortColumn(int column) {
    // Choosing the same column again writes nothing and leaves its direction as it was.
    if (column == m_sortColumn)
        return;
    m_sortColumn = column;
    const std::string key = GetSettingsKey();
    if (!key.empty())
        GetKeychain().Settings().Set(setting::SortColumn, key, column);
}

void TQlCustomCategory::SetDescending(bool descending) {
    // The direction is set on the current sort column only. It is saved to the settings even when
    // there is no valid column.
    if (m_sortColumn >= 0 && m_sortColumn < static_cast<int>(m_columns.size()))
        m_columns[static_cast<size_t>(m_sortColumn)].Descending = descending;
    const std::string key = GetSettingsKey();
    if (!key.empty())
        GetKeychain().Settings().Set(setting::Descending, key, descending);
}

void TQlCustomCategory::FillBase(int row, TQlListRow& listRow, IQlThumbs* thumbs) const {
    // GetItem builds the item if the slot still holds only a record. The sub-items and strength
    // are reset so a reused row keeps nothing from its last fill; StrengthColumn -1 means the row
    // has no strength bar.
    TQlItem* item = GetItem(row);
    listRow.Row = row;
    listRow.Item = item;
    listRow.Uuid = item->GetUuid();
    listRow.Caption = item->GetTitle();
    listRow.ImageIndex = item->GetImageIndex(thumbs);
    listRow.SubItems.clear();
    listRow.StrengthColumn = -1;
    listRow.Strength = 0;
}

void TQlCustomCategory::FillListItem(int row, TQlListRow& listRow, IQlThumbs* thumbs) const {
    FillBase(row, listRow, thumbs);
}

void TQlCustomCategory::LoadItemsOfClass(const TQlItemClass&) {
    Clear();
}

void TQlCustomCategory::Load(const std::u16string&, bool) {
    Clear();
}

void TQlCustomCategory::AddRecords(TQlKeychainRecords records, const TQlItemClass* itemClass,
                                   const std::u16string& search, bool searchNotes) {
    // Slots keep only the record, with a null item, until GetItem is called. A record is skipped
    // when it has no class or no valid id, or when a search is given and the record does not match
    // it.
    TQlKeychainScans scans = KeychainScans(GetKeychain());
    m_items.reserve(m_items.size() + records.size());
    // Records come in runs of one type name: its class is looked up once a run.
    const std::string* lastTypeName = nullptr;
    const TQlItemClass* lastClass = nullptr;
    for (TQlKeychainRecord& record : records) {
        const TQlItemClass* cls = itemClass;
        if (!cls) {
            if (!lastTypeName || record->typeName != *lastTypeName) {
                // The pointer stays valid because each record lives behind a shared pointer, and
                // moving that pointer into m_items keeps the record alive.
                lastTypeName = &record->typeName;
                lastClass = ItemClassOfTypeName(record->typeName);
            }
            cls = lastClass;
        }
        // Folder files and kinds this program does not know have no class.
        if (!cls || !record->ValidId ||
            (!search.empty() && !scans.MatchesSearch(*record, search, searchNotes)))
            continue;
        m_items.push_back({nullptr, std::move(record), cls});
    }
}

void TQlCustomCategory::AddRecords(TQlKeychainItems records, const TQlItemClass* itemClass,
                                   const std::u16string& search, bool searchNotes) {
    // The other overload filters on ValidId, so it is computed here as each owned item becomes a
    // shared record.
    TQlKeychainRecords shared;
    shared.reserve(records.size());
    for (TQlKeychainItem& record : records) {
        record.ValidId = IsValidId(record.uuid);
        shared.push_back(std::make_shared<const TQlKeychainItem>(std::move(record)));
    }
    AddRecords(std::move(shared), itemClass, search, searchNotes);
}

int TQlCustomCategory::AddRecord(const TQlKeychainItem& record) {
    // Unlike AddRecords, this builds the item at once. It returns -1 for an unknown type or a bad
    // id, and otherwise the index of the new last slot.
    const TQlItemClass* cls = ItemClassOfTypeName(record.typeName);
    if (!cls || !IsValidId(record.uuid))
        return -1;
    std::unique_ptr<TQlItem> item = cls->Create(GetKeychain(), record.uuid);
    item->AssignKeychainItem(record);
    Add(std::move(item));
    return Count() - 1;
}

TQlItem* TQlCustomCategory::GetItem(int index) const {
    // at() throws std::out_of_range for a bad index. On first use, the item is created from the
    // record and the record is then released, so later calls return the same item.
    TSlot& slot = m_items.at(static_cast<size_t>(index));
    if (!slot.Item) {
        std::unique_ptr<TQlItem> item = slot.Class->Create(GetKeychain(), slot.Record->uuid);
        item->AssignKeychainItem(*slot.Record);
        slot.Item = std::move(item);
        slot.Record.reset();
    }
    return slot.Item.get();
}

const std::string& TQlCustomCategory::UuidAt(int index) const {
    const TSlot& slot = m_items.at(static_cast<size_t>(index));
    // The accessors read whichever form the slot holds, so reading uuids, titles or dates never
    // creates an item.
    return slot.Item ? slot.Item->GetUuid() : slot.Record->uuid;
}

const std::u16string& TQlCustomCategory::TitleAt(int index) const {
    const TSlot& slot = m_items.at(static_cast<size_t>(index));
    return slot.Item ? slot.Item->GetTitle() : slot.Record->title;
}

const QDateTime& TQlCustomCategory::UpdatedAtAt(int index) const {
    const TSlot& slot = m_items.at(static_cast<size_t>(index));
    return slot.Item ? slot.Item->GetUpdatedAt() : slot.Record->updatedAt;
}

int TQlCustomCategory::IndexOfItem(const TQlItem* item) const {
    // Only slots whose item has already been built can match, and a null item gives -1.
    for (size_t i = 0; item && i < m_items.size(); ++i)
        if (m_items[i].Item.get() == item)
            return static_cast<int>(i);
    return -1;
}

int TQlCustomCategory::IndexOfUuid(const std::string& uuid) const {
    // A linear search with an exact, case-sensitive comparison.
    for (int i = 0; i < Count(); ++i)
        if (UuidAt(i) == uuid)
            return i;
    return -1;
}

void TQlCustomCategory::Add(std::unique_ptr<TQlItem> item) {
    TSlot slot;
    slot.Item = std::move(item);
    m_items.push_back(std::move(slot));
}

void TQlCustomCategory::Clear() {
    // m_loadNumber rises with each clear, marking a new load.
    m_items.clear();
    ++m_loadNumber;
}

std::unique_ptr<TQlItem> TQlCustomCategory::TakeItem(int index) {
    // Returns nullptr for an out-of-range index. Calling GetItem first means the caller gets a
    // built item even when the slot held only a record.
    if (index < 0 || index >= Count())
        return nullptr;
    GetItem(index);
    std::unique_ptr<TQlItem> item = std::move(m_items[static_cast<size_t>(index)].Item);
    m_items.erase(m_items.begin() + index);
    return item;
}

// --- TQlSystemCategory

TQlSystemCategory::TQlSystemCategory(TQlCategories& categories, std::u16string caption,
                                     std::string internalName, const TQlItemClass& itemClass,
                                     const std::vector<std::string>& columnCaptions,
                                     const std::vector<std::uint8_t>& columnKinds, TRowKind rowKind)
    : TQlCustomCategory(categories),
      m_itemClass(itemClass),
      m_caption(std::move(caption)),
      m_internalName(std::move(internalName)),
      m_rowKind(rowKind) {
    // When fewer kinds than captions are given, the extra columns are text. ReadSortSettings runs
    // only after every column exists.
    for (size_t i = 0; i < columnCaptions.size(); ++i)
        m_columns.push_back({columnCaptions[i], 0, false,
                             i < columnKinds.size() ? columnKinds[i] : std::uint8_t(TQlColumn::kindText)});
    ReadSortSettings();
}

std::string TQlSystemCategory::GetSettingsKey() const {
    return SettingsKeyOf(m_caption);
}

int TQlSystemCategory::GetItemCount(bool useCache) {
    // -1 means unknown. Load sets the count from the unfiltered records, so it counts the whole
    // class rather than the search matches.
    if (useCache && m_itemCount >= 0)
        return m_itemCount;
    m_itemCount =
        KeychainScans(GetKeychain()).CountItems(m_itemClass.TypeNamePrefix, m_itemClass.ExcludesTypeName);
    return m_itemCount;
}

void TQlSystemCategory::Clear() {
    TQlCustomCategory::Clear();
    m_itemCount = -1;
}

void TQlSystemCategory::FillListItem(int row, TQlListRow& listRow, IQlThumbs* thumbs) const {
    FillBase(row, listRow, thumbs);
    const TQlItem& item = *GetItem(row);
    switch (m_rowKind) {
        // For login rows the sub-items are Location, then an empty cell for the password bar.
        // StrengthColumn is then 2, counting the caption as column 0, which matches the "Password"
        // column. Only TQlLogin items get a strength; other items keep 0.
        case TRowKind::Login:
            listRow.SubItems.push_back(DomainForDisplay(item.GetLocationKey()));
            listRow.SubItems.emplace_back();
            listRow.StrengthColumn = static_cast<int>(listRow.SubItems.size());
            if (const auto* loginItem = dynamic_cast<const TQlLogin*>(&item))
                listRow.Strength = loginItem->GetPasswordStrength();
            break;
        case TRowKind::TypeName:
            listRow.SubItems.push_back(item.GetTypeDisplayName());
            break;
        case TRowKind::Location:
            listRow.SubItems.push_back(DomainForDisplay(item.GetLocationKey()));
            break;
        case TRowKind::Plain:
            break;
    }
    // Modified is always the last sub-item, matching the last column of every system category.
    listRow.SubItems.push_back(ModifiedText(item.GetUpdatedAt()));
}

void TQlSystemCategory::LoadItemsOfClass(const TQlItemClass&) {
    // System categories are loaded only through Load, never by class.
    throw EQuillet("TQlSystemCategory.Load");
}

void TQlSystemCategory::Load(const std::u16string& search, bool searchNotes) {
    Clear();
    TQlKeychainRecords records =
        KeychainScans(GetKeychain()).ListRecords(m_itemClass.TypeNamePrefix, m_itemClass.ExcludesTypeName);
    // The count is taken before AddRecords applies the search.
    m_itemCount = static_cast<int>(records.size());
    AddRecords(std::move(records), &m_itemClass, search, searchNotes);
}

// --- Folders

TQlCustomFolder::TQlCustomFolder(TQlCategories& categories) : TQlCustomCategory(categories) {
    SetFolderColumns();
}

void TQlCustomFolder::FillListItem(int row, TQlListRow& listRow, IQlThumbs* thumbs) const {
    FillBase(row, listRow, thumbs);
    const TQlItem& item = *GetItem(row);
    listRow.SubItems.push_back(DomainForDisplay(item.GetLocationKey()));
    listRow.SubItems.push_back(item.GetTypeDisplayName());
    listRow.SubItems.push_back(ModifiedText(item.GetUpdatedAt()));
}

std::string TQlSystemFolder::GetSettingsKey() const {
    return SettingsKeyOf(GetCaption());
}

TQlAll::TQlAll(TQlCategories& categories) : TQlSystemFolder(categories) {
    ReadSortSettings();
}

void TQlAll::LoadItemsOfClass(const TQlItemClass&) {
    throw EQuillet("TQlAll.Load");
}

void TQlAll::Load(const std::u16string& search, bool searchNotes) {
    Clear();
    // Items of any class that are not in the Trash; AddRecords looks up each record's class from
    // its type name.
    AddRecords(KeychainScans(GetKeychain()).ListRecordsByTrashed(false), nullptr, search, searchNotes);
}

TQlUnassigned::TQlUnassigned(TQlCategories& categories) : TQlSystemFolder(categories) {
    ReadSortSettings();
}

void TQlUnassigned::LoadItemsOfClass(const TQlItemClass& itemClass) {
    Clear();
    // The empty folder id lists the items that are in no folder.
    TQlKeychainItems records = KeychainScans(GetKeychain())
                                   .ListFolderItems(itemClass.TypeNamePrefix, {}, itemClass.ExcludesTypeName);
    AddRecords(std::move(records), &itemClass, {}, false);
}

void TQlUnassigned::Load(const std::u16string& search, bool searchNotes) {
    Clear();
    AddRecords(KeychainScans(GetKeychain()).ListRecordsInFolder({}), nullptr, search, searchNotes);
}

TQlTrash::TQlTrash(TQlCategories& categories) : TQlSystemFolder(categories) {
    ReadSortSettings();
}

void TQlTrash::LoadItemsOfClass(const TQlItemClass&) {
    throw EQuillet("TQlTrash.Load");
}

void TQlTrash::Load(const std::u16string& search, bool searchNotes) {
    Clear();
    AddRecords(KeychainScans(GetKeychain()).ListRecordsByTrashed(true), nullptr, search, searchNotes);
}

void TQlTrash::EmptyTrash() {
    TKeychain& keychain = GetKeychain();
    TQlKeychainScans scans = KeychainScans(keychain);
    // Ids that fail IsValidId are removed from this list before any path is built from them.
    TQlKeychainItems records = scans.ListItemsByTrashed(true);
    // Ids name the paths below: only well-formed ones go any further.
    std::erase_if(records, [](const TQlKeychainItem& record) { return !IsValidId(record.uuid); });
    if (records.empty())
        return;
    // The message names what is being deleted. For example, three items give "The 3 items in the
    // Trash"; a single item with a title gives its title in quotes.
    std::string what = "The " + std::to_string(records.size()) + " items in the Trash";
    if (records.size() == 1)
        what = records.front().title.empty() ? "The item in the Trash"
                                             : "\"" + platform::Utf16ToUtf8(records.front().title) + "\"";
    // The resolved folder is used so that the path checks in DeleteInVault start from the real
    // vault folder.
    const std::string vault = CanonicalFolder(keychain.GetPath());
    if (vault.empty())
        throw EQuillet(keychain.GetPath() + " does not exist.");
    try {
        // The rows go first: a failure (a full disk) leaves every item whole.
        // A damaged index stops everything before a file is deleted.
        TIndexRemoval index(keychain);
        for (const TQlKeychainItem& record : records)
            index.Remove(record.uuid);
        index.Save();
        // Then each item file, and only an item whose file is gone loses its
        // attachments and site icons.
        for (const TQlKeychainItem& record : records) {
            const std::string file = "data/default/" + record.uuid + ".quillet";
            // When an item file could not be deleted and is still there, that item keeps its
            // thumbnails and attachments. A file that was already missing still lets them go.
            if (!DeleteInVault(vault, file, false, keychain.Watch()) && FileExistsQuiet(vault + "/" + file))
                continue;
            // Three sizes, each with an image and a ".def" file, give six thumbnail paths.
            // Failures here are ignored.
            for (const char* size : {"s", "m", "l"})
                for (const char* extension : {"", ".def"})
                    DeleteInVault(
                        vault, std::string("a/default/thumb/") + size + "/" + record.uuid + extension, false);
            // The attachment folder is removed as a whole folder, which is why folder is true
            // here.
            DeleteInVault(vault, "a/default/files/" + record.uuid, true);
        }
    } catch (const EQlFileError& e) {
        CannotDelete(what, e);
    }
    // The Trash list no longer matches the disk, so it is emptied.
    Clear();
}

// --- TQlUserFolder

TQlUserFolder::TQlUserFolder(TQlCategories& categories, const std::string& folderUuid,
                             const std::string& uuid)
    : TQlCustomFolder(categories), m_uuid(uuid), m_folderUuid(folderUuid) {
    // Both ids name files and stand in script statements.
    if (!IsValidId(uuid))
        throw EQuillet("\"" + uuid + "\" is not a valid folder id.");
    if (!folderUuid.empty() && !IsValidId(folderUuid))
        throw EQuillet("\"" + folderUuid + "\" is not a valid folder id.");
    // Both ids are checked before ReadSortSettings runs.
    ReadSortSettings();
}

TQlUserFolder::~TQlUserFolder() = default;

std::string TQlUserFolder::GetFileName(bool prompt) const {
    // With prompt set, RequireItemFile handles a missing file using the keychain's missing-file
    // prompt. Otherwise the path is returned unchecked.
    const std::string path = ItemFilePath(GetKeychain().GetPath(), m_uuid);
    return prompt ? RequireItemFile(path, GetKeychain().MissingFilePrompt()) : path;
}

std::string TQlUserFolder::GetVarName() const {
    // For example, "12AB-34CD" gives "uuid12AB34CD".
    std::string name = "uuid";
    for (char c : m_uuid)
        if (c != '-')
            name += c;
    return name;
}

std::u16string TQlUserFolder::GetCaption() const {
    const std::string path = GetFileName(false);
    // Titles are cached by file path. On a cache miss, the file is parsed with "{}" as the
    // fallback, and the title, even an empty one, is stored in the cache.
    if (const TQlCacheValue* value = GetKeychain().Caches().FolderTitle.Lookup(path))
        if (const std::u16string* title = std::get_if<std::u16string>(value))
            return *title;
    IQlObjectPtr folder;
    try {
        folder = LoadJSObjectFromFile(GetKeychain().GetEngine(), path, "{}");
    } catch (const EQlJavaScript&) {
        return {};  // a damaged file has no title, and nothing is cached for it
    }
    std::u16string title = MemberW(folder, "title");
    GetKeychain().Caches().FolderTitle.Store(path, title);
    return title;
}

IQlObjectPtr TQlUserFolder::GetFolderObject() const {
    const std::string path = GetFileName(true);
    // Parsed strictly: what is read here is written back, and a damaged file
    // must never come back as a default.
    const std::string text = ReadTextFile(path);
    bool replaced = false;
    // When the repair replaced the text, the file is not parsed, and the result is the error
    // below.
    const std::string repaired = RepairDataFileText(text, "{}", &replaced);
    // Older files may be Windows-1252 text, as every data file reader allows.
    std::optional<std::u16string> wide;
    if (platform::IsValidUtf8(repaired))
        wide = platform::Utf8ToUtf16(repaired);
    else
        wide = platform::CodePageToUtf16(repaired);
    IQlObjectPtr folder;
    // Text of two characters or fewer, such as "{}", is not parsed, so an empty object raises
    // rather than being written back as a folder.
    if (!replaced && repaired.size() > 2 && wide) {
        try {
            if (!GetKeychain().GetEngine().ParseJSON(*wide, folder, path))
                folder.reset();
        } catch (const EQlJavaScript&) {
            folder.reset();
        }
    }
    // A file that names another folder is not this folder.
    if (folder && folder->GetPropertyType("uuid") != jsTypeVoid &&
        platform::FoldedAscii(Member(folder, "uuid")) != platform::FoldedAscii(m_uuid))
        folder.reset();
    if (!folder)
        throw EQuillet("Error evaluating " + path + ".");
    return folder;
}

std::string TQlUserFolder::GetSecurityLevel() const {
    // Each of these getters parses the folder file again, so Rewrite reads it several times while
    // it holds the lock.
    return SecurityLevelOfFile(GetKeychain(), GetFolderObject(), true);
}

std::string TQlUserFolder::GetLevelKeyID() const {
    const IQlObjectPtr folder = GetFolderObject();
    return LevelKeyIDOfFile(GetKeychain(), SecurityLevelOfFile(GetKeychain(), folder, false), folder);
}

std::string TQlUserFolder::GetKeyID() const {
    return CurrentKeyIDOrSL5(GetKeychain(), GetLevelKeyID());
}

TQlUserFolders& TQlUserFolder::GetSubfolders() {
    // Created on first use, with this folder's id as the parent.
    if (!m_subfolders)
        m_subfolders = std::make_unique<TQlUserFolders>(GetCategories(), m_uuid);
    return *m_subfolders;
}

void TQlUserFolder::LoadSubfolders() {
    GetSubfolders().Load();
}

void TQlUserFolder::ClearSubfolders() {
    if (m_subfolders)
        m_subfolders->Clear();
}

void TQlUserFolder::Rewrite(const std::u16string& title, const std::string* newParent) {
    TKeychain& keychain = GetKeychain();
    RequireUnlocked(keychain);
    TQlScriptEngine& engine = keychain.GetEngine();
    // Any question about a missing file comes before the vault lock is taken.
    const std::string path = GetFileName(true);
    // The lock is taken only after the prompt. oldText is kept so the file can be put back if
    // saving the index fails.
    TIndexEdit index(keychain);
    const std::string oldText = ReadTextFile(path);
    const IQlObjectPtr folder = GetFolderObject();
    // A rename keeps the parent on disk: a move made meanwhile elsewhere stays.
    const std::string folderUuid = newParent ? *newParent : Member(folder, "folderUuid");
    // The same second count goes into the file's updatedAt and the index row's date.
    const std::int64_t now = QDateTime::currentSecsSinceEpoch();
    const std::string keyID = GetKeyID();
    const std::string level = GetSecurityLevel();

    // The new file text, made on the folder's variable.
    const std::string var = GetVarName();
    // The engine global is cleared on every exit, including throws. Errors inside the destructor
    // are swallowed because a destructor must not throw while an exception is unwinding.
    struct TDropVar {
        TQlScriptEngine& engine;
        const std::string& var;
        ~TDropVar() {
            try {
                engine.Execute(var + " = undefined;");
            } catch (const EQuillet&) {
            }
        }
    } drop{engine, var};
    if (!engine.Global()->SetObject(var, folder) || !folder->SetStringW("title", title) ||
        !engine.Execute(var + ".updatedAt = " + std::to_string(now) + ";"))
        throw EQuillet("Error evaluating " + path + ".");
    // No new parent keeps the parent already in the file. An empty parent deletes folderUuid,
    // making this a top-level folder. Any other id is written as the parent.
    const bool parentSet = !newParent           ? true
                           : newParent->empty() ? engine.Execute("delete " + var + ".folderUuid;")
                                                : folder->SetStringA("folderUuid", *newParent);
    if (!parentSet)
        throw EQuillet("Error evaluating " + path + ".");
    // The empty secure part, encrypted again under the folder's key.
    TQlChars bytes = ByteListToChars(keychain.GetCrypt().EncryptItem("{}", keyID));
    if (bytes.empty())
        throw EQuillet("An error occurred while encrypting the secure part of " + m_uuid + ".quillet.");
    std::string encrypted = EncodeBase64(bytes);
    encrypted.push_back('\0');
    // The hash is computed from the level, the parent, the title and the folder type name, so it
    // must be built after folderUuid is settled.
    const std::string hash =
        GetOpenContents().GetContentsHash(engine, false, level, folderUuid, u"", title, kFolderTypeName);
    if (!folder->SetStringA("encrypted", encrypted) || !folder->SetStringA("contentsHash", hash))
        throw EQuillet("Error evaluating " + path + ".");
    std::u16string text;
    if (!engine.EvalStringW("JSON.toString(" + var + ");", text))
        throw EQuillet("Error evaluating JSON.toString(" + var + ");");

    // The row, changed in the freshly read index.
    const int row = index.Row(m_uuid);
    // A folder with no index row still has its file rewritten; only the row step is skipped.
    if (row >= 0) {
        // Padding up to column 5 also covers the date column 4 that is written next.
        IQlObjectPtr rowObject = index.RowObject(row, kRowFolderId);
        // The index holds UTF-8 bytes, one to a character.
        if (!rowObject->SetStringA(std::to_string(kRowName), platform::Utf16ToUtf8(title)) ||
            (newParent && !rowObject->SetStringA(std::to_string(kRowFolderId), *newParent)) ||
            !keychain.Execute("keychain.items[" + std::to_string(row) + "][" + std::to_string(kRowDate) +
                              "] = " + std::to_string(now) + ";"))
            throw EQuillet("Error evaluating keychain.items.");
    }

    // The file first, then the row; when the row cannot be written the old
    // file goes back, so the two never disagree.
    if (!SaveTextFile(path, platform::Utf16ToUtf8(text), keychain.InUseWait(), keychain.Watch(),
                      keychain.Disk()))
        throw EQuillet(path + " is in use by another program.");
    // Without a row there is no index to save and nothing to restore.
    if (row < 0)
        return;
    try {
        index.Save();
    } catch (...) {
        try {
            // Any failure to save the index puts the old file text back. A failed restore is
            // swallowed, and the original error is rethrown.
            SaveTextFile(path, oldText, keychain.InUseWait(), keychain.Watch(), keychain.Disk());
        } catch (const EQuillet&) {
        }
        throw;
    }
}

void TQlUserFolder::SetTitle(const std::u16string& title) {
    // An unchanged title writes nothing.
    if (title == GetCaption())
        return;
    Rewrite(title, nullptr);
    // The cache is updated only after a successful rewrite, so the next GetCaption returns the new
    // title without reading the file.
    GetKeychain().Caches().FolderTitle.Store(GetFileName(false), title);
}

void TQlUserFolder::SetFolderUuid(const std::string& folderUuid) {
    if (folderUuid == m_folderUuid)
        return;
    // An empty id moves the folder to the top level.
    if (!folderUuid.empty() && !IsValidId(folderUuid))
        throw EQuillet("\"" + folderUuid + "\" is not a valid folder id.");
    // A folder moved into its own subtree would leave the tree with it.
    std::set<std::string> seen;
    TQlScriptEngine& engine = GetKeychain().GetEngine();
    // The walk climbs the parent chain from the new parent. For example, moving A into C, when C's
    // parent is B and B's parent is A, reaches A and raises. The seen set ends a loop in the
    // stored data, and the walk also stops at a missing or unparsable file or an invalid parent.
    for (std::string parent = folderUuid;
         IsValidId(parent) && seen.insert(platform::FoldedAscii(parent)).second;) {
        if (platform::FoldedAscii(parent) == platform::FoldedAscii(m_uuid))
            throw EQuillet("A folder cannot be moved into itself or one of its subfolders.");
        const std::string path = ItemFilePath(GetKeychain().GetPath(), parent);
        if (!FileExistsQuiet(path))
            break;
        try {
            parent = Member(LoadJSObjectFromFile(engine, path, "{}"), "folderUuid");
        } catch (const EQlJavaScript&) {
            break;
        }
    }
    // The current caption is kept, and m_folderUuid changes only after the rewrite succeeds.
    Rewrite(GetCaption(), &folderUuid);
    m_folderUuid = folderUuid;
}

std::vector<std::string> TQlUserFolder::GetSubtreeUuids() {
    TKeychain& keychain = GetKeychain();
    // Every folder below this one on disk, loaded or not, so none is left
    // pointing at a folder that no longer exists.
    std::vector<std::string> doomed{m_uuid};
    std::set<std::string> seen{m_uuid};
    TQlKeychainScans scans = KeychainScans(keychain);
    // A breadth-first pass over the scan results. For example, if A holds B and C, and B holds D,
    // the list becomes A, B, C, D.
    for (size_t i = 0; i < doomed.size(); ++i)
        for (const TQlKeychainItem& record : scans.ListFolderItems(kFolderTypeName, doomed[i]))
            if (IsValidId(record.uuid) && seen.insert(record.uuid).second)
                doomed.push_back(record.uuid);
    // And the loaded ones, should the scan skip any (a key no longer current),
    // but only while their file still names a doomed parent: a loaded tree may
    // be stale, and a folder moved away since is no longer below this one.
    std::set<std::string> doomedLower;
    for (const std::string& uuid : doomed)
        doomedLower.insert(platform::FoldedAscii(uuid));
    std::vector<TQlUserFolders*> lists;
    if (m_subfolders)
        lists.push_back(m_subfolders.get());
    for (size_t i = 0; i < lists.size(); ++i)
        for (int f = 0; f < lists[i]->Count(); ++f) {
            TQlUserFolder* sub = lists[i]->GetFolder(f);
            std::string parent = sub->GetFolderUuid();
            const std::string path = sub->GetFileName(false);
            // The parent recorded in the file wins over the one held in memory. When the file
            // cannot be parsed, the held parent is used.
            if (FileExistsQuiet(path)) {
                try {
                    parent = Member(LoadJSObjectFromFile(keychain.GetEngine(), path, "{}"), "folderUuid");
                } catch (const EQlJavaScript&) {
                }
            }
            if (!doomedLower.count(platform::FoldedAscii(parent)))
                continue;
            if (seen.insert(sub->GetUuid()).second) {
                doomed.push_back(sub->GetUuid());
                doomedLower.insert(platform::FoldedAscii(sub->GetUuid()));
            }
            // Subfolders are searched only below a folder found to be doomed.
            if (sub->m_subfolders)
                lists.push_back(sub->m_subfolders.get());
        }
    return doomed;
}

void TQlUserFolder::DeleteFolder() {
    TKeychain& keychain = GetKeychain();
    const std::string title = platform::Utf16ToUtf8(GetCaption());
    const std::string what = title.empty() ? "The folder" : "The folder \"" + title + "\"";
    try {
        // The index lock is taken before the subtree is gathered, so the scan and the row removal
        // see the same index.
        TIndexRemoval index(keychain);
        const std::vector<std::string> doomed = GetSubtreeUuids();
        for (const std::string& uuid : doomed)
            index.Remove(uuid);
        // The rows first: a failure to write them (a full disk) leaves every
        // folder whole, its file and its row.
        index.Save();
        for (const std::string& uuid : doomed) {
            const std::string path = ItemFilePath(keychain.GetPath(), uuid);
            // A file that cannot be removed and still exists stops the deletion with a message.
            // The folders handled before it are already gone from both the index and the disk.
            if (!DeleteInVault(keychain.GetPath(), "data/default/" + uuid + ".quillet", false,
                               keychain.Watch()) &&
                FileExistsQuiet(path))
                throw EQuillet(what + " cannot be deleted: " + path +
                               " cannot be removed. Repair lists it again.");
        }
    } catch (const EQlFileError& e) {
        CannotDelete(what, e);
    }
    // Reached only when no exception was raised.
    ClearSubfolders();
}

void TQlUserFolder::LoadItemsOfClass(const TQlItemClass& itemClass) {
    Clear();
    // Only items of the class that are in this folder.
    TQlKeychainItems records =
        KeychainScans(GetKeychain())
            .ListFolderItems(itemClass.TypeNamePrefix, m_uuid, itemClass.ExcludesTypeName);
    AddRecords(std::move(records), &itemClass, {}, false);
}

void TQlUserFolder::Load(const std::u16string& search, bool searchNotes) {
    Clear();
    AddRecords(KeychainScans(GetKeychain()).ListRecordsInFolder(m_uuid), nullptr, search, searchNotes);
}

// --- TQlUserFolders

TQlUserFolders::TQlUserFolders(TQlCategories& categories, std::string parentUuid)
    : m_categories(categories), m_parentUuid(std::move(parentUuid)) {}

TQlUserFolders::~TQlUserFolders() = default;

TKeychain& TQlUserFolders::GetKeychain() const {
    return m_categories.GetKeychain();
}

void TQlUserFolders::Load() {
    // One pass lists every folder; the tree below this level is built from it.
    const TQlKeychainItems records = KeychainScans(GetKeychain()).ListItems(kFolderTypeName);
    std::unordered_set<std::string> above;
    LoadFrom(records, above);
}

void TQlUserFolders::LoadFrom(const TQlKeychainItems& records, std::unordered_set<std::string>& above) {
    // The function recurses through the tree. above holds the case-folded ids on the current path,
    // and each parent is added before its children load and removed afterwards.
    Clear();
    const std::string parent = platform::FoldedAscii(m_parentUuid);
    above.insert(parent);
    for (const TQlKeychainItem& record : records) {
        // The parent id must match exactly, and the type name must begin with the folder type
        // name.
        if (record.folderUuid != m_parentUuid || record.typeName.rfind(kFolderTypeName, 0) != 0)
            continue;
        // A folder that names itself, or a folder above it, as its parent would never end.
        if (!IsValidId(record.uuid) || above.count(platform::FoldedAscii(record.uuid)))
            continue;
        auto folder = std::make_unique<TQlUserFolder>(m_categories, record.folderUuid, record.uuid);
        folder->GetSubfolders().LoadFrom(records, above);
        m_folders.push_back(std::move(folder));
    }
    above.erase(parent);
    Sort();
}

void TQlUserFolders::Sort() {
    // Each caption is read once, and reading it may mean reading a file. The stable sort keeps
    // scan order for captions that compare equal.
    std::vector<std::pair<std::u16string, std::unique_ptr<TQlUserFolder>>> byCaption;
    for (auto& folder : m_folders) {
        std::u16string caption = folder->GetCaption();
        byCaption.emplace_back(std::move(caption), std::move(folder));
    }
    std::stable_sort(byCaption.begin(), byCaption.end(), [](const auto& a, const auto& b) {
        return CompareFolderCaptions(a.first, b.first) < 0;
    });
    m_folders.clear();
    for (auto& [caption, folder] : byCaption)
        m_folders.push_back(std::move(folder));
}

// --- TQlCategories

TQlCategories::TQlCategories(TKeychain& keychain) : m_keychain(keychain) {}

TQlCategories::~TQlCategories() = default;

TQlSystemCategory& TQlCategories::System(int index) {
    using K = TQlSystemCategory::TRowKind;
    constexpr std::uint8_t text = TQlColumn::kindText, date = TQlColumn::kindDate,
                           bar = TQlColumn::kindStrength;
    // Built on first request and kept afterwards. Any index other than the six named ones falls to
    // the default case, Generated Passwords.
    std::unique_ptr<TQlSystemCategory>& slot = m_system[index];
    if (slot)
        return *slot;
    switch (index) {
        case kLogins:
            slot = std::make_unique<TQlSystemCategory>(
                *this, u"Logins", "Forms", QlLoginClass,
                std::vector<std::string>{"Title", "Location", "Password", "Modified"},
                std::vector<std::uint8_t>{text, text, bar, date}, K::Login);
            break;
        case kWallet:
            slot =
                std::make_unique<TQlSystemCategory>(*this, u"Wallet", "Wallet", QlWalletItemClass,
                                                    std::vector<std::string>{"Title", "Type", "Modified"},
                                                    std::vector<std::uint8_t>{text, text, date}, K::TypeName);
            break;
        case kAccounts:
            slot =
                std::make_unique<TQlSystemCategory>(*this, u"Accounts", "Accounts", QlAccountItemClass,
                                                    std::vector<std::string>{"Title", "Type", "Modified"},
                                                    std::vector<std::uint8_t>{text, text, date}, K::TypeName);
            break;
        case kSoftware:
            slot = std::make_unique<TQlSystemCategory>(*this, u"Software", "Software", QlSoftwareItemClass,
                                                       std::vector<std::string>{"Title", "Modified"},
                                                       std::vector<std::uint8_t>{text, date}, K::Plain);
            break;
        case kSecureNotes:
            slot = std::make_unique<TQlSystemCategory>(*this, u"Secure Notes", "SecureNotes", QlNoteClass,
                                                       std::vector<std::string>{"Title", "Modified"},
                                                       std::vector<std::uint8_t>{text, date}, K::Plain);
            break;
        case kIdentities:
            slot = std::make_unique<TQlSystemCategory>(*this, u"Identities", "Identities", QlIdentityClass,
                                                       std::vector<std::string>{"Title", "Modified"},
                                                       std::vector<std::uint8_t>{text, date}, K::Plain);
            break;
        default:
            slot = std::make_unique<TQlSystemCategory>(
                *this, u"Generated Passwords", "Password", QlPasswordClass,
                std::vector<std::string>{"Title", "Location", "Modified"},
                std::vector<std::uint8_t>{text, text, date}, K::Location);
            break;
    }
    return *slot;
}

TQlSystemCategory& TQlCategories::GetLogins() {
    return System(kLogins);
}
TQlSystemCategory& TQlCategories::GetWallet() {
    return System(kWallet);
}
TQlSystemCategory& TQlCategories::GetAccounts() {
    return System(kAccounts);
}
TQlSystemCategory& TQlCategories::GetSoftware() {
    return System(kSoftware);
}
TQlSystemCategory& TQlCategories::GetSecureNotes() {
    return System(kSecureNotes);
}
TQlSystemCategory& TQlCategories::GetIdentities() {
    return System(kIdentities);
}
TQlSystemCategory& TQlCategories::GetGeneratedPasswords() {
    return System(kPasswords);
}

TQlAll& TQlCategories::GetAll() {
    if (!m_all)
        m_all = std::make_unique<TQlAll>(*this);
    return *m_all;
}

TQlUnassigned& TQlCategories::GetUnassigned() {
    if (!m_unassigned)
        m_unassigned = std::make_unique<TQlUnassigned>(*this);
    return *m_unassigned;
}

TQlTrash& TQlCategories::GetTrash() {
    if (!m_trash)
        m_trash = std::make_unique<TQlTrash>(*this);
    return *m_trash;
}

TQlUserFolders& TQlCategories::GetUserFolders() {
    if (!m_userFolders)
        m_userFolders = std::make_unique<TQlUserFolders>(*this);
    return *m_userFolders;
}

void TQlCategories::CountSystemItems() {
    // The filters are reserved up front so the &filters.back() pointers stay valid as more filters
    // are added.
    std::vector<TQlTypeFilter> filters;
    std::vector<TQlKeychainScans::TCountQuery> queries;
    filters.reserve(kSystemCount);
    for (int index = 0; index < kSystemCount; ++index) {
        const TQlItemClass& itemClass = System(index).m_itemClass;
        filters.emplace_back(itemClass.ExcludesTypeName ? TQlTypeFilter(itemClass.ExcludesTypeName)
                                                        : TQlTypeFilter());
        queries.push_back({itemClass.TypeNamePrefix, &filters.back()});
    }
    // One scan counts every system category. The counts are stored where GetItemCount(true)
    // returns them.
    KeychainScans(m_keychain).CountItems(queries);
    for (int index = 0; index < kSystemCount; ++index)
        System(index).m_itemCount = queries[static_cast<size_t>(index)].Count;
}

void TQlCategories::ClearAll() {
    // Only lists that already exist are cleared; nothing is created here.
    for (auto& category : m_system)
        if (category)
            category->Clear();
    if (m_all)
        m_all->Clear();
    if (m_unassigned)
        m_unassigned->Clear();
    if (m_trash)
        m_trash->Clear();
    if (m_userFolders)
        m_userFolders->Clear();
}

TQlSystemCategory* TQlCategories::GetCategoryOfItem(const TQlItem& item) {
    // Internal names are compared exactly. Calling System(i) creates every system category it has
    // not created yet.
    const std::string name = item.GetCategoryName();
    if (name.empty())
        return nullptr;
    for (int i = 0; i < kSystemCount; ++i)
        if (System(i).GetInternalName() == name)
            return &System(i);
    return nullptr;
}

int TQlCategories::GetCategoryImageIndex(const TQlSystemCategory& category) {
    // Matched with ASCII case ignored against CategoryImages. Returns -1 when no name matches or
    // the index has not been set.
    const std::string name = platform::FoldedAscii(category.GetInternalName());
    for (const TQlImageInfo& info : CategoryImages())
        if (platform::FoldedAscii(info.Name) == name)
            return info.ImageIndex;
    return -1;
}

}  // namespace quillet
