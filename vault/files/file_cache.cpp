/*
 * Builds file stamps from stat or from a folder-scan record and ties cache values to them.
 * StoreCacheValue records the stamp after storing, and IsCacheItemValid compares it with a fresh
 * stat, so any change of time, size or inode voids the value.
 */
#include "vault/files/file_cache.h"

#include <sys/stat.h>

#include "platform/crypt2.h"
#include "vault/files/file_procs.h"

namespace quillet {
TFileStamp GetFileStamp(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return {};
    // Nanoseconds: the seconds times 10^9 plus the nanosecond part.
    return {static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
            static_cast<std::int64_t>(st.st_size), static_cast<std::uint64_t>(st.st_ino)};
}

TFileStamp FileStampFromFind(const TSearchRec& rec) {
    if (rec.Attr & faDirectory)
        return {};
    return {rec.TimeNs, rec.Size, rec.Inode};
}

void StoreCacheValue(TQlCacheItem& entry, TQlCacheValue value) {
    // The old value is wiped before it is replaced, since it may hold notes.
    platform::crypt2::WipeHeldText(entry.Value);
    entry.Value = std::move(value);
    entry.FileAge = GetFileStamp(entry.FilePath);
}

bool IsCacheItemValid(const TQlCacheItem& entry) {
    return entry.FileAge.Valid() && entry.FileAge == GetFileStamp(entry.FilePath);
}

TQlCacheItem& TQlFileCache::Item(const std::string& path) {
    // A new path gets a default entry whose stamp is invalid, so Lookup refuses it until a value
    // is stored.
    auto [it, added] = m_items.try_emplace(path);
    if (added)
        it->second.FilePath = path;
    return it->second;
}

const TQlCacheValue* TQlFileCache::Lookup(const std::string& path) {
    const auto it = m_items.find(path);
    return it != m_items.end() && IsCacheItemValid(it->second) ? &it->second.Value : nullptr;
}

void TQlFileCache::Clear() {
    for (auto& [path, item] : m_items)
        platform::crypt2::WipeHeldText(item.Value);
    m_items.clear();
}

}  // namespace quillet
