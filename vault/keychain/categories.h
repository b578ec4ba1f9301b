#pragma once

#include <QDateTime>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "vault/items/ql_items.h"
#include "vault/scan/keychain_scans.h"

namespace quillet {

class TKeychain;
class TQlCategories;
class TQlUserFolders;
class IQlThumbs;

// One column of an item list.
struct TQlColumn {
    enum : std::uint8_t { kindText = 0, kindDate = 1, kindStrength = 2 };
    std::string Caption;
    int Width = 0;  // 0 until the main window stores the user's width
    bool Descending = false;
    std::uint8_t Kind = kindText;
};
using TQlColumns = std::vector<TQlColumn>;

// What one row of an item list shows, for whatever list control draws it.
struct TQlListRow {
    int Row = -1;
    TQlItem* Item = nullptr;
    std::string Uuid;
    std::u16string Caption;  // the item's title
    int ImageIndex = -1;
    std::vector<std::u16string> SubItems;  // the cells after the first column
    int StrengthColumn = -1;               // the column that shows a strength bar, -1 for none
    int Strength = 0;                      // 0-100
};

// "Modified" as the lists show it: the short date and the long time in the
// system's locale, the time left out at midnight; empty for no date.
std::u16string ModifiedText(const QDateTime& time);

// A list of items that the main window shows: its items (owned), its columns and
// its sort column. Filled from scans of the item files by Load.
class TQlCustomCategory {
public:
    explicit TQlCustomCategory(TQlCategories& categories);
    virtual ~TQlCustomCategory();
    TQlCustomCategory(const TQlCustomCategory&) = delete;
    TQlCustomCategory& operator=(const TQlCustomCategory&) = delete;

    TQlCategories& GetCategories() const { return m_categories; }
    TKeychain& GetKeychain() const;

    virtual std::u16string GetCaption() const = 0;
    // The subkey of the Categories settings key where the sort column and
    // direction live; empty for none.
    virtual std::string GetSettingsKey() const { return {}; }

    int Count() const { return static_cast<int>(m_items.size()); }
    // The item at the index, made from its scan record when first asked for.
    TQlItem* GetItem(int index) const;
    // What the list sorts and finds by, from the item when it was made, else
    // from its record, so that asking makes no item.
    const std::string& UuidAt(int index) const;
    const std::u16string& TitleAt(int index) const;
    const QDateTime& UpdatedAtAt(int index) const;
    // The index of the item, or of the item of that uuid; -1 when not listed.
    int IndexOfItem(const TQlItem* item) const;
    int IndexOfUuid(const std::string& uuid) const;
    void Add(std::unique_ptr<TQlItem> item);
    // Appends the item the record names, made by the class its type names; the
    // new index, or -1 for a record of no known kind. The list's filters are
    // the caller's to have checked.
    int AddRecord(const TQlKeychainItem& record);
    // The item at the index, out of the list; the later ones move up.
    std::unique_ptr<TQlItem> TakeItem(int index);
    virtual void Clear();
    // Changes whenever the list is emptied, so that what was taken from its
    // items before is known to be stale.
    std::uint64_t LoadNumber() const { return m_loadNumber; }

    const TQlColumns& GetColumns() const { return m_columns; }
    TQlColumns& Columns() { return m_columns; }
    int GetSortColumn() const { return m_sortColumn; }
    // Stores the column and, when it changed, writes it as setting SortColumn.
    virtual void SetSortColumn(int column);
    // The sort column's direction, written as setting Descending.
    void SetDescending(bool descending);

    // Fills one row of the list from the item of that row.
    virtual void FillListItem(int row, TQlListRow& listRow, IQlThumbs* thumbs) const;

    virtual void LoadItemsOfClass(const TQlItemClass& itemClass);
    // Fills the list with what it shows, filtered by the search text (title,
    // location and, when asked, the notes).
    virtual void Load(const std::u16string& search, bool searchNotes);
    void Reload() { Load({}, false); }

protected:
    void SetFolderColumns();
    void ReadSortSettings();
    // Appends an item of the class for each record that the search accepts;
    // the items are made when first asked for.
    void AddRecords(TQlKeychainRecords records, const TQlItemClass* itemClass, const std::u16string& search,
                    bool searchNotes);
    void AddRecords(TQlKeychainItems records, const TQlItemClass* itemClass, const std::u16string& search,
                    bool searchNotes);
    void FillBase(int row, TQlListRow& listRow, IQlThumbs* thumbs) const;

    // One listed item: made, or still its record and class. Building a few
    // thousand items the list does not show yet would hold up the first paint.
    struct TSlot {
        std::unique_ptr<TQlItem> Item;
        TQlKeychainRecord Record;  // the scan's own, let go once the item is made
        const TQlItemClass* Class = nullptr;
    };
    mutable std::vector<TSlot> m_items;
    std::uint64_t m_loadNumber = 0;
    TQlColumns m_columns;
    int m_sortColumn = -1;

private:
    TQlCategories& m_categories;
};

// One of the seven lists of an item kind.
class TQlSystemCategory : public TQlCustomCategory {
public:
    enum class TRowKind { Login, TypeName, Plain, Location };

    TQlSystemCategory(TQlCategories& categories, std::u16string caption, std::string internalName,
                      const TQlItemClass& itemClass, const std::vector<std::string>& columnCaptions,
                      const std::vector<std::uint8_t>& columnKinds, TRowKind rowKind);

    std::u16string GetCaption() const override { return m_caption; }
    std::string GetSettingsKey() const override;
    const std::string& GetInternalName() const { return m_internalName; }
    const TQlItemClass& GetItemClass() const { return m_itemClass; }

    // The number of the class's untrashed items with a current key; with
    // useCache the count last found, when known.
    int GetItemCount(bool useCache);
    // The count last found; -1 when none is known. Never counts.
    int CachedItemCount() const { return m_itemCount; }
    // The count last found follows a change the program made itself.
    void AdjustCachedCount(int delta) {
        if (m_itemCount >= 0)
            m_itemCount = std::max(0, m_itemCount + delta);
    }
    void Clear() override;

    void FillListItem(int row, TQlListRow& listRow, IQlThumbs* thumbs) const override;
    void LoadItemsOfClass(const TQlItemClass& itemClass) override;
    void Load(const std::u16string& search, bool searchNotes) override;

private:
    friend class TQlCategories;  // counts every system category in one pass
    int m_itemCount = -1;
    const TQlItemClass& m_itemClass;
    std::u16string m_caption;
    std::string m_internalName;
    TRowKind m_rowKind;
};

// A folder list: Title, Location, Type, Modified.
class TQlCustomFolder : public TQlCustomCategory {
public:
    explicit TQlCustomFolder(TQlCategories& categories);
    void FillListItem(int row, TQlListRow& listRow, IQlThumbs* thumbs) const override;
};

class TQlSystemFolder : public TQlCustomFolder {
public:
    using TQlCustomFolder::TQlCustomFolder;
    std::string GetSettingsKey() const override;
};

// Every untrashed item.
class TQlAll : public TQlSystemFolder {
public:
    explicit TQlAll(TQlCategories& categories);
    std::u16string GetCaption() const override { return u"All"; }
    void LoadItemsOfClass(const TQlItemClass& itemClass) override;
    void Load(const std::u16string& search, bool searchNotes) override;
};

// The untrashed items in no folder.
class TQlUnassigned : public TQlSystemFolder {
public:
    explicit TQlUnassigned(TQlCategories& categories);
    std::u16string GetCaption() const override { return u"Unassigned"; }
    void LoadItemsOfClass(const TQlItemClass& itemClass) override;
    void Load(const std::u16string& search, bool searchNotes) override;
};

class TQlTrash : public TQlSystemFolder {
public:
    explicit TQlTrash(TQlCategories& categories);
    std::u16string GetCaption() const override { return u"Trash"; }
    void LoadItemsOfClass(const TQlItemClass& itemClass) override;
    void Load(const std::u16string& search, bool searchNotes) override;
    // Deletes every trashed item for good: its site icons, attachments, index
    // row and file. Nothing happens when the Trash is empty.
    void EmptyTrash();
};

// The typeName of the user folder files.
inline constexpr const char* kFolderTypeName = "system.folder.Regular";

// A folder of the user: the file data/default/<uuid>.quillet of typeName
// "system.folder.Regular" and its row in the contents index.
class TQlUserFolder : public TQlCustomFolder {
public:
    // Raises EQuillet for a uuid, or a parent, that is not 32 hexadecimal digits.
    TQlUserFolder(TQlCategories& categories, const std::string& folderUuid, const std::string& uuid);
    ~TQlUserFolder() override;

    const std::string& GetUuid() const { return m_uuid; }
    const std::string& GetFolderUuid() const { return m_folderUuid; }  // the parent; empty at the top
    std::u16string GetCaption() const override;
    std::string GetSettingsKey() const override { return m_uuid; }

    TQlUserFolders& GetSubfolders();
    void LoadSubfolders();
    void ClearSubfolders();

    // Renames the folder: its file and its index row change together, or
    // neither does. The same title writes nothing. Needs the unlocked vault.
    void SetTitle(const std::u16string& title);
    // Moves the folder under another (empty: to the top level); its items and
    // subfolders stay in it. Raises EQuillet for a move into its own subtree.
    void SetFolderUuid(const std::string& folderUuid);
    // The folder's uuid and those of every folder below it on disk, loaded or
    // not, parents before their subfolders.
    std::vector<std::string> GetSubtreeUuids();
    // Deletes the folder's file and row and those of every folder below it on
    // disk. The items in them are left alone.
    void DeleteFolder();

    // The folder file; with prompt, asks while it is missing (EQlSilent when the
    // user gives up).
    std::string GetFileName(bool prompt) const;
    // The folder's script variable.
    std::string GetVarName() const;
    std::string GetSecurityLevel() const;
    std::string GetLevelKeyID() const;
    std::string GetKeyID() const;

    void LoadItemsOfClass(const TQlItemClass& itemClass) override;
    void Load(const std::u16string& search, bool searchNotes) override;

private:
    IQlObjectPtr GetFolderObject() const;
    // Rewrites the folder file and its index row under the vault lock; a null
    // folderUuid keeps the parent that the file names now.
    void Rewrite(const std::u16string& title, const std::string* folderUuid);

    std::string m_uuid;
    std::string m_folderUuid;
    std::unique_ptr<TQlUserFolders> m_subfolders;
};

// A list of user folders with one parent, sorted by caption.
class TQlUserFolders {
public:
    TQlUserFolders(TQlCategories& categories, std::string parentUuid = {});
    ~TQlUserFolders();
    TQlUserFolders(const TQlUserFolders&) = delete;
    TQlUserFolders& operator=(const TQlUserFolders&) = delete;

    TQlCategories& GetCategories() const { return m_categories; }
    TKeychain& GetKeychain() const;
    const std::string& GetParentUuid() const { return m_parentUuid; }

    int Count() const { return static_cast<int>(m_folders.size()); }
    TQlUserFolder* GetFolder(int index) const { return m_folders.at(static_cast<size_t>(index)).get(); }
    void Add(std::unique_ptr<TQlUserFolder> folder) { m_folders.push_back(std::move(folder)); }
    void Clear() { m_folders.clear(); }

    // The folders of the parent from the folder files, each with its own
    // subfolders loaded, sorted by caption.
    void Load();
    void Sort();

private:
    // Builds this level and those below it from a listing of every folder;
    // above holds the levels being built, so a loop of parents ends.
    void LoadFrom(const TQlKeychainItems& records, std::unordered_set<std::string>& above);

    TQlCategories& m_categories;
    std::string m_parentUuid;
    std::vector<std::unique_ptr<TQlUserFolder>> m_folders;
};

// Captions in the order of the folder tree: locale-aware, ignoring case. Below
// zero, zero or above zero.
int CompareFolderCaptions(const std::u16string& a, const std::u16string& b);

// The category images, in category order, from "Forms" to "Password"; the main
// window fills in the image indexes.
std::vector<TQlImageInfo>& CategoryImages();

// Every list of one open vault, each made on first use.
class TQlCategories {
public:
    explicit TQlCategories(TKeychain& keychain);
    ~TQlCategories();
    TQlCategories(const TQlCategories&) = delete;
    TQlCategories& operator=(const TQlCategories&) = delete;

    TKeychain& GetKeychain() const { return m_keychain; }

    TQlSystemCategory& GetLogins();
    TQlSystemCategory& GetWallet();
    TQlSystemCategory& GetAccounts();
    TQlSystemCategory& GetSoftware();
    TQlSystemCategory& GetSecureNotes();
    TQlSystemCategory& GetIdentities();
    TQlSystemCategory& GetGeneratedPasswords();
    TQlAll& GetAll();
    TQlUnassigned& GetUnassigned();
    TQlTrash& GetTrash();
    TQlUserFolders& GetUserFolders();

    // Empties every list made so far.
    void ClearAll();
    // Counts the items of every system category in one pass over the vault,
    // for their cached counts.
    void CountSystemItems();
    // The system category of the item's class; nullptr for none.
    TQlSystemCategory* GetCategoryOfItem(const TQlItem& item);
    TQlSystemCategory* GetSystemCategory(const TQlItem& item) { return GetCategoryOfItem(item); }
    static int GetCategoryImageIndex(const TQlSystemCategory& category);
    static const TQlItemClass* ItemClassOfTypeName(const std::string& typeName) {
        return quillet::ItemClassOfTypeName(typeName);
    }

private:
    enum { kLogins, kWallet, kAccounts, kSoftware, kSecureNotes, kIdentities, kPasswords, kSystemCount };
    TQlSystemCategory& System(int index);

    TKeychain& m_keychain;
    std::unique_ptr<TQlSystemCategory> m_system[kSystemCount];
    std::unique_ptr<TQlAll> m_all;
    std::unique_ptr<TQlUnassigned> m_unassigned;
    std::unique_ptr<TQlTrash> m_trash;
    std::unique_ptr<TQlUserFolders> m_userFolders;
};

}  // namespace quillet
