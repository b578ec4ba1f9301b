#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <variant>

#include "vault/files/broker.h"

namespace quillet {

// What identifies one version of a file for the caches: its last-write time in
// nanoseconds, its size and its inode (an atomic replace gives a new inode), so a
// rewrite within one two-second step of the DOS date-time is still seen.
struct TFileStamp {
    std::int64_t ModifiedNs = 0;
    std::int64_t Size = -1;
    std::uint64_t Inode = 0;
    bool Valid() const { return Inode != 0; }
    bool operator==(const TFileStamp&) const = default;
};

// The stamp of a file as it is now; invalid for a missing file or a folder.
TFileStamp GetFileStamp(const std::string& path);
// The stamp from a folder scan's search record; invalid for a folder.
TFileStamp FileStampFromFind(const TSearchRec& rec);

// An entry of the text cache (CachedTextFile, vault/scan/vault_caches.h): valid while the
// file's stamp equals the recorded one.
struct TFileInfo {
    std::string FileName;
    TFileStamp Date;  // invalid: the entry holds no text
    std::string Text;
};

// A value computed from a file (a trashed flag, decrypted notes, a strength, a
// folder title), valid while the file is unchanged.
using TQlCacheValue = std::variant<bool, int, std::string, std::u16string>;

struct TQlCacheItem {
    std::string FilePath;
    TFileStamp FileAge;  // invalid: the entry holds no value
    TQlCacheValue Value;
};

// Stores the value, then records the file's stamp as it is now (after the value
// was computed or the file written).
void StoreCacheValue(TQlCacheItem& entry, TQlCacheValue value);
// The entry's value still belongs to the file as it is now.
bool IsCacheItemValid(const TQlCacheItem& entry);

// A value cache keyed by path (compared exactly). Values may be secrets (notes):
// they are wiped when replaced or dropped. Used from one thread.
class TQlFileCache {
public:
    TQlFileCache() = default;
    ~TQlFileCache() { Clear(); }
    TQlFileCache(const TQlFileCache&) = delete;
    TQlFileCache& operator=(const TQlFileCache&) = delete;

    // The entry of the path, made (holding no value) when missing.
    TQlCacheItem& Item(const std::string& path);
    // The cached value when it is still valid, else nullptr.
    const TQlCacheValue* Lookup(const std::string& path);
    void Store(const std::string& path, TQlCacheValue value) {
        StoreCacheValue(Item(path), std::move(value));
    }
    void Clear();
    size_t Count() const { return m_items.size(); }

private:
    std::unordered_map<std::string, TQlCacheItem> m_items;
};

}  // namespace quillet
