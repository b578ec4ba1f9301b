#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include <QDateTime>

#include "platform/folder_changes.h"
#include "vault/files/file_cache.h"
#include "vault/scan/scan_reader.h"

namespace quillet {

struct TQlKeychainItem;

// The facts of one item file in one block: a scan keeps thousands of them, so
// their texts share one allocation and nothing else of the file is kept.
class TScanFacts {
public:
    TScanFacts() = default;
    explicit TScanFacts(const TItemFacts& facts);

    bool Usable() const { return m_flags & kUsable; }
    bool Trashed() const { return m_flags & kTrashed; }
    bool HasObjectFields() const { return m_flags & kObjectFields; }
    // A file that can be listed has the uuid its name gives: not kept here.
    std::string_view TypeName() const { return Narrow(0); }
    std::string_view Scope() const { return Narrow(1); }
    std::string_view FolderUuid() const { return Narrow(2); }
    std::string_view KeyID() const { return Narrow(3); }
    std::u16string_view Title() const { return Wide(0); }
    std::u16string_view Location() const { return Wide(1); }
    std::u16string_view LocationKey() const { return Wide(2); }
    std::int64_t UpdatedAt() const { return m_updatedAt; }
    int PasswordStrength() const { return m_passwordStrength; }
    // UpdatedAt as local time, made once: the conversion costs more than
    // reading the file.
    const QDateTime& Updated() const { return m_updated; }

    // The facts again, with the uuid of the file's name.
    TItemFacts Unpack(std::string_view fileId) const;
    // What the block and this record take, for the cache's bound.
    size_t Bytes() const;

private:
    static constexpr std::uint8_t kUsable = 1, kTrashed = 2, kObjectFields = 4;
    static constexpr size_t kNarrow = 4, kWide = 3;

    std::string_view Narrow(size_t i) const;
    std::u16string_view Wide(size_t i) const;

    // The wide texts first, then the narrow ones as bytes.
    std::unique_ptr<char16_t[]> m_block;
    std::array<std::uint32_t, kNarrow + kWide> m_sizes{};
    std::int64_t m_updatedAt = 0;
    QDateTime m_updated;
    std::int32_t m_passwordStrength = -1;
    std::uint8_t m_flags = 0;
};

struct TScanCacheEntry {
    TFileStamp Stamp;
    TScanFacts Facts;
    // The listed record of these facts, made when a scan first lists the file
    // and dropped with the facts: scans hand it out rather than copies.
    std::shared_ptr<const TQlKeychainItem> Record;
    std::string_view Name;   // the cache's own key of the entry
    std::uint32_t Seen = 0;  // the folder scan that last met the file
};

// The facts of the item files of one vault folder, by file name. Lookups may
// run on several threads at once while nothing is stored.
class TScanFolderCache {
public:
    // The entry of the file when it holds this version of it.
    TScanCacheEntry* Find(std::string_view name, const TFileStamp& stamp);
    // Keeps the facts unless the bound is reached; the facts as kept, or the
    // argument itself when they were not.
    const TScanFacts& Store(std::string_view name, const TFileStamp& stamp, TScanFacts& facts);
    // A full scan begins: the files it meets are marked with its number.
    std::uint32_t BeginScan() {
        m_seen = 0;
        return ++m_scan;
    }
    // How many full scans (each a listing of the folder) it has seen.
    std::uint32_t FullScans() const { return m_scan; }
    void MarkSeen(TScanCacheEntry& entry) {
        entry.Seen = m_scan;
        ++m_seen;
    }
    // After a full scan, forgets the files it did not meet (deleted ones).
    void DropUnseen();
    size_t Count() const { return m_entries.size(); }
    size_t Bytes() const { return m_bytes; }

    // The files a full scan met, in the folder's order, each with its entry.
    struct TKnownFile {
        std::string_view Name;  // the entry's own key
        TScanCacheEntry* Entry;
    };
    // How the item files of the folder (open as dirFd) stand since the last
    // full scan. Unchanged: certainly as it left them, which then stands for
    // a new one (no listing, no stat of each file). Named: only the files in
    // `changed` may differ, so the others keep their entries without a stat.
    // Unknown: each file is to be stated. Starts watching the folder when it
    // is not watched yet, so it must be asked before a full scan lists the
    // folder.
    enum class TFolderState { Unchanged, Named, Unknown };
    TFolderState State(int dirFd, const std::string& folder, std::vector<std::string>& changed);
    // The entry kept for that name, whatever its stamp.
    TScanCacheEntry* Entry(std::string_view name);
    static TKnownFile KnownFile(TScanCacheEntry& entry) { return {entry.Name, &entry}; }
    // After a full scan that met every file and kept each one's facts.
    void SetKnownFiles(std::vector<TKnownFile> files) { m_known = std::move(files), m_knownValid = true; }
    void ForgetKnownFiles() { m_knownValid = false; }
    const std::vector<TKnownFile>& KnownFiles() const { return m_known; }
    // After a Named state whose files were all known, still there and stored
    // again when changed: the known files stand for a full scan once more.
    void KeepKnownFiles() { m_knownValid = true; }
    // After a Named state: whether no file went (deleted or renamed away), on
    // a file system that keeps the places of the files it names, so that new
    // names may join the known files without a listing.
    bool NamedFilesOnlyCame() const {
        return m_changes && m_changes->KeepsListingPlaces() && !m_changes->NamesWent();
    }
    // A file that is new since the last full scan joins the known files, after
    // them: its place in the folder's listing is not known.
    void AddKnownFile(TScanCacheEntry& entry) { m_known.push_back(KnownFile(entry)); }

private:
    struct TNameHash {
        using is_transparent = void;
        size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
    };
    std::unordered_map<std::string, TScanCacheEntry, TNameHash, std::equal_to<>> m_entries;
    size_t m_bytes = 0;
    std::uint32_t m_scan = 0;
    size_t m_seen = 0;  // entries the current scan met
    std::vector<TKnownFile> m_known;
    bool m_knownValid = false;
    std::unique_ptr<platform::FolderChanges> m_changes;
};

// A few threads kept for reading item files, started on first use: starting
// threads for every scan costs more than a warm scan itself.
class TScanReaders {
public:
    TScanReaders() = default;
    ~TScanReaders();
    TScanReaders(const TScanReaders&) = delete;
    TScanReaders& operator=(const TScanReaders&) = delete;

    // Calls work(first, last, reader) over [0, count) in chunks, on the calling
    // thread (reader 0) and up to `helpers` kept threads (readers 1...), and
    // returns when every chunk is done. The work must not throw.
    using TWork = std::function<void(size_t first, size_t last, size_t reader)>;
    void Run(size_t count, size_t helpers, const TWork& work);

private:
    void Drain(size_t reader);
    void Loop(size_t reader);
    // Threads of the process this was forked from do not exist here: they
    // are let go without a join.
    void ForgetThreadsAfterFork();

    std::mutex m_run;  // one run at a time
    std::mutex m_mutex;
    std::condition_variable m_wake, m_done;
    std::vector<std::thread> m_threads;
    const TWork* m_work = nullptr;
    size_t m_count = 0;
    std::atomic<size_t> m_next{0};
    size_t m_busy = 0;
    std::uint64_t m_round = 0;
    bool m_stop = false;
    int m_pid = 0;  // the process that started the threads
};

// The scan cache: the facts of the last few vault folders scanned.
// Bound: kMaxFolders folders (the least recently scanned goes first), and
// kMaxFolderBytes of facts for each; files beyond that are read at every scan.
class TScanCache {
public:
    static constexpr size_t kMaxFolders = 4;
    static constexpr size_t kMaxFolderBytes = 32u << 20;

    TScanFolderCache& Folder(const std::string& folder);
    void Clear();
    TScanReaders& Readers() { return m_readers; }

private:
    struct TSlot {
        std::string Folder;
        std::unique_ptr<TScanFolderCache> Cache;
        std::uint64_t LastUse = 0;
    };
    std::array<TSlot, kMaxFolders> m_slots;
    std::uint64_t m_uses = 0;
    TScanReaders m_readers;
};

}  // namespace quillet
