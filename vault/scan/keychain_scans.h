#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QDateTime>
#include <QString>

#include "vault/scan/item_text.h"
#include "vault/script/java_script.h"

namespace quillet {

class TQlScriptEngine;
class TQlVaultCaches;

// The light record of one item file, read without decrypting anything.
struct TQlKeychainItem {
    std::string typeName;
    std::string uuid;
    std::u16string title;
    std::string scope;
    std::u16string locationKey;
    QDateTime updatedAt;
    std::u16string location;
    std::string folderUuid;
    int passwordStrength = -1;  // as the file holds it; -1 when the item must tell
    bool HasChildren = false;   // set only by ListFolderItems
    bool ValidId = false;       // whether uuid is an item's id: set where the record is made

    // The key the item is matched to pages by (SiteKeyOf): made again from the
    // location, so a key stored under older rules never offers it elsewhere.
    std::u16string SiteKey() const;
};
using TQlKeychainItems = std::vector<TQlKeychainItem>;
// A record as the scan cache keeps it: shared by every scan that lists the
// file, and replaced, never changed, when the file changes.
using TQlKeychainRecord = std::shared_ptr<const TQlKeychainItem>;
using TQlKeychainRecords = std::vector<TQlKeychainRecord>;

// The current key ids: the SL5 id first, then the SL3 id.
using TIDs = std::vector<std::string>;

// Answers true to leave an item file of that typeName out of a scan.
using TQlTypeFilter = std::function<bool(const std::string& typeName)>;

// The trashed test of an item file's text: its parsed "trashed" member when
// the text parses, else the raw-text test.
bool IsItemTextTrashed(TQlScriptEngine& engine, std::string_view text);
// Whether data/default/<uuid>.quillet of the vault is trashed; a missing file
// (or a malformed id) counts as trashed. Served by the trashed cache of caches.
bool IsItemFileTrashed(TQlScriptEngine& engine, TQlVaultCaches& caches, const std::string& vaultPath,
                       const std::string& uuid);

// An empty key id, "null" or "undefined" gives the default; otherwise whether
// it is in the list, ignoring case.
bool IsKeyIDInList(std::string_view keyID, const TIDs& ids, bool defaultValue);

// The scans and the search over one open vault: its folder, its script engine
// (key ids, JSON parsing, decryption), the caches it keeps what it read in (which
// outlive the scans) and whether it is locked. Nothing is
// decrypted for a scan, so scans work while the vault is locked.
//
// Each item file is parsed as JSON data; a file is skipped when it is a sync
// tool's conflicted copy, not an object text, or when its uuid is malformed or
// differs from its file name. One bad file never stops a scan. A file that is
// object text but does not parse is listed with the fields its raw text gives.
class TQlKeychainScans {
public:
    TQlKeychainScans(std::string path, TQlScriptEngine& engine, TQlVaultCaches& caches,
                     std::function<bool()> isLocked);

    const std::string& Path() const { return m_path; }

    TIDs GetKeyIDs();
    bool IsCurrentKeyID(std::string_view keyID, bool defaultValue);

    int CountItems(std::string_view prefix, const TQlTypeFilter& filter = {});
    // Several counts of untrashed items by type-name prefix in one pass over
    // the folder: Count of each query is set.
    struct TCountQuery {
        std::string Prefix;
        const TQlTypeFilter* Filter = nullptr;
        int Count = 0;
    };
    void CountItems(std::vector<TCountQuery>& queries);
    TQlKeychainItems ListItems(std::string_view prefix, const TQlTypeFilter& filter = {});
    int CountItemsByTrashed(bool trashed);
    TQlKeychainItems ListItemsByTrashed(bool trashed);
    TQlKeychainItems ListItemsInFolder(const std::string& folderUuid);
    // The same lists as the cache's own records, without a copy of each.
    TQlKeychainRecords ListRecords(std::string_view prefix, const TQlTypeFilter& filter = {});
    TQlKeychainRecords ListRecordsByTrashed(bool trashed);
    TQlKeychainRecords ListRecordsInFolder(const std::string& folderUuid);
    TQlKeychainItems ListFolderItems(std::string_view prefix, const std::string& folderUuid,
                                     const TQlTypeFilter& filter = {});
    // The record of one item file, read now, as a scan would list it whatever
    // it selects; none when the file is missing, unusable or of an old key.
    std::optional<TQlKeychainItem> ReadItem(const std::string& uuid);

    // The search text in the title or the location, or, when asked and the
    // vault is unlocked, in the decrypted notes; both upper-cased.
    bool MatchesSearch(const TQlKeychainItem& item, std::u16string_view search, bool searchNotes);

    std::string GetItemFileName(const TQlKeychainItem& item) const;
    // The parsed item file; none when the file is missing or its uuid malformed.
    IQlObjectPtr LoadItemObject(const TQlKeychainItem& item);
    // The parsed secure part of an item object; none when it has none, its key
    // is not a current one, or it does not decrypt to an object.
    IQlObjectPtr DecryptItemObject(const IQlObjectPtr& item);

private:
    struct TScan;
    void RunScan(TScan& scan);

    std::string m_path;
    TQlScriptEngine& m_engine;
    TQlVaultCaches& m_caches;
    std::function<bool()> m_isLocked;
    // The last search text and its upper case: a list is searched item by item.
    std::u16string m_search;
    QString m_searchUpper;
};

}  // namespace quillet
