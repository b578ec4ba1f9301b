/*
 * Keeps the facts read from each item file so a scan can skip files that have not changed. Each
 * file's texts are packed into one allocation, and the facts are kept per vault folder in a map
 * keyed by file name with a byte bound. Each full scan marks the entries it meets, so entries of
 * deleted files can be dropped afterwards. A folder watch tells whether files need stating again,
 * and it must be asked before a scan lists the folder. A few folders share slots that are reused
 * least recently used first, and kept threads share a scan's reading in chunks with the calling
 * thread.
 */
#include "vault/scan/scan_cache.h"

#include <unistd.h>

#include <cstring>
#include <utility>

#include "vault/script/java_script.h"

namespace quillet {

// What a cache entry costs beyond its texts: the record, the map's node and
// the file name's own block, roughly.
constexpr size_t kEntryOverhead = sizeof(TScanCacheEntry) + 64;

// The flags, time and strength are kept even for an unusable file, so Find can still answer for
// it; only the texts are skipped.
TScanFacts::TScanFacts(const TItemFacts& facts) {
    m_flags = static_cast<std::uint8_t>((facts.Usable ? kUsable : 0) | (facts.Trashed ? kTrashed : 0) |
                                        (facts.HasObjectFields ? kObjectFields : 0));
    m_updatedAt = facts.UpdatedAt;
    m_passwordStrength = facts.PasswordStrength;
    if (facts.Usable && facts.HasObjectFields)
        m_updated = UnixToLocalDateTime(facts.UpdatedAt);
    // An unusable file is never listed: its texts are not needed.
    if (!facts.Usable)
        return;
    // Order and index match the accessors: narrow 0..3 is TypeName, Scope, FolderUuid, KeyID and
    // wide 0..2 is Title, Location, LocationKey; m_sizes holds the narrow sizes first, then the
    // wide ones.
    const std::string* narrow[kNarrow] = {&facts.TypeName, &facts.Scope, &facts.FolderUuid, &facts.KeyID};
    const std::u16string* wide[kWide] = {&facts.Title, &facts.Location, &facts.LocationKey};
    size_t units = 0, bytes = 0;
    for (size_t i = 0; i < kWide; ++i)
        units += (m_sizes[kNarrow + i] = static_cast<std::uint32_t>(wide[i]->size()));
    for (size_t i = 0; i < kNarrow; ++i)
        bytes += (m_sizes[i] = static_cast<std::uint32_t>(narrow[i]->size()));
    // Narrow bytes are rounded up to whole char16_t units. For example, wide sizes 5+10+3 make 18
    // units and 7 narrow bytes make (7+1)/2 = 4 units, so the block is 22 units. The block is left
    // uninitialized, and the odd padding byte is never read.
    m_block = std::make_unique_for_overwrite<char16_t[]>(units + (bytes + 1) / 2);
    char16_t* w = m_block.get();
    for (size_t i = 0; i < kWide; ++i)
        w = std::copy(wide[i]->begin(), wide[i]->end(), w);
    // The narrow bytes start right after the last wide unit; char needs no alignment.
    char* n = reinterpret_cast<char*>(w);
    for (size_t i = 0; i < kNarrow; ++i)
        n = std::copy(narrow[i]->begin(), narrow[i]->end(), n);
}

// An unusable file has no block and all sizes zero, so it yields an empty view. The offset is the
// sum of the earlier wide sizes: Location (i=1) starts at Title's size.
std::u16string_view TScanFacts::Wide(size_t i) const {
    if (!m_block)
        return {};
    size_t at = 0;
    for (size_t k = 0; k < i; ++k)
        at += m_sizes[kNarrow + k];
    return {m_block.get() + at, m_sizes[kNarrow + i]};
}

// Skips every wide unit, then the earlier narrow bytes; the result is a view into the block and
// lives only as long as these facts.
std::string_view TScanFacts::Narrow(size_t i) const {
    if (!m_block)
        return {};
    size_t units = 0;
    for (size_t k = 0; k < kWide; ++k)
        units += m_sizes[kNarrow + k];
    size_t at = 0;
    for (size_t k = 0; k < i; ++k)
        at += m_sizes[k];
    return {reinterpret_cast<const char*>(m_block.get() + units) + at, m_sizes[i]};
}

TItemFacts TScanFacts::Unpack(std::string_view fileId) const {
    TItemFacts facts;
    facts.Usable = Usable();
    facts.Trashed = Trashed();
    facts.HasObjectFields = HasObjectFields();
    facts.TypeName = TypeName();
    if (Usable())
        facts.Uuid = fileId;
    facts.Scope = Scope();
    facts.FolderUuid = FolderUuid();
    facts.KeyID = KeyID();
    facts.Title = Title();
    facts.Location = Location();
    facts.LocationKey = LocationKey();
    facts.UpdatedAt = m_updatedAt;
    facts.PasswordStrength = m_passwordStrength;
    return facts;
}

// Counts only the text bytes; the callers add the name and kEntryOverhead for the rest.
size_t TScanFacts::Bytes() const {
    size_t bytes = 0;
    for (size_t i = 0; i < kNarrow; ++i)
        bytes += m_sizes[i];
    for (size_t i = 0; i < kWide; ++i)
        bytes += 2 * m_sizes[kNarrow + i];
    return bytes;
}

// A stamp that is not valid never matches, so such a file is read at every scan.
TScanCacheEntry* TScanFolderCache::Find(std::string_view name, const TFileStamp& stamp) {
    const auto it = m_entries.find(name);
    return it != m_entries.end() && stamp.Valid() && it->second.Stamp == stamp ? &it->second : nullptr;
}

// The old entry's cost is swapped for the new one. If the result would exceed the bound, the entry
// is removed rather than left stale, and the caller's facts are returned unmoved.
const TScanFacts& TScanFolderCache::Store(std::string_view name, const TFileStamp& stamp, TScanFacts& facts) {
    auto it = m_entries.find(name);
    const size_t old = it == m_entries.end() ? 0 : it->second.Facts.Bytes() + name.size() + kEntryOverhead;
    const size_t added = facts.Bytes() + name.size() + kEntryOverhead;
    if (m_bytes - old + added > TScanCache::kMaxFolderBytes) {
        if (it != m_entries.end()) {
            m_entries.erase(it);  // no stale version stays behind
            m_knownValid = false;
            m_known.clear();  // it may name the entry
            m_bytes -= old;
        }
        return facts;
    }
    if (it == m_entries.end()) {
        // The view Name points into the map's key, which stays in place while the node exists,
        // rehash included.
        it = m_entries.try_emplace(std::string(name)).first;
        it->second.Name = it->first;
    }
    m_bytes = m_bytes - old + added;
    TScanCacheEntry& entry = it->second;
    entry.Stamp = stamp;
    entry.Facts = std::move(facts);
    // The next listing builds a record from the new facts.
    entry.Record.reset();  // a slot that took the old one keeps it
    MarkSeen(entry);
    return entry.Facts;
}

// m_seen counts MarkSeen calls since BeginScan; when it equals the entry count, no entry is stale.
void TScanFolderCache::DropUnseen() {
    if (m_seen == m_entries.size())
        return;  // every entry was met: nothing to walk through
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (it->second.Seen == m_scan) {
            ++it;
            continue;
        }
        m_bytes -= it->second.Facts.Bytes() + it->first.size() + kEntryOverhead;
        it = m_entries.erase(it);
        m_knownValid = false;
        m_known.clear();  // it may name the entry
    }
}

TScanCacheEntry* TScanFolderCache::Entry(std::string_view name) {
    const auto it = m_entries.find(name);
    return it == m_entries.end() ? nullptr : &it->second;
}

// The known files stand for a full scan only until this call; only an Unchanged answer sets them
// valid again, and after Named, KeepKnownFiles must do so.
TScanFolderCache::TFolderState TScanFolderCache::State(int dirFd, const std::string& folder,
                                                       std::vector<std::string>& changed) {
    changed.clear();
    // Every entry the known files point to stays until the next full scan.
    const bool known = std::exchange(m_knownValid, false);
    if (!m_changes || !m_changes->Watching()) {
        m_changes = std::make_unique<platform::FolderChanges>(dirFd, folder, ".quillet");
        return TFolderState::Unknown;
    }
    const platform::FolderChanges::TChange change = m_changes->Changes(dirFd, changed);
    // Only a full scan since the watch began vouches for the entries it did not name.
    if (!known || change == platform::FolderChanges::TChange::Unknown) {
        changed.clear();
        return TFolderState::Unknown;
    }
    if (change == platform::FolderChanges::TChange::Named)
        return TFolderState::Named;
    m_knownValid = true;
    return TFolderState::Unchanged;
}

// An empty slot is taken first, otherwise the one with the smallest LastUse. With LastUse 3, 1, 4,
// 2 and no match, the second slot is replaced and its old cache and watch are dropped.
TScanFolderCache& TScanCache::Folder(const std::string& folder) {
    ++m_uses;
    TSlot* oldest = &m_slots[0];
    for (TSlot& slot : m_slots) {
        if (slot.Cache && slot.Folder == folder) {
            slot.LastUse = m_uses;
            return *slot.Cache;
        }
        if (!slot.Cache || (oldest->Cache && slot.LastUse < oldest->LastUse))
            oldest = &slot;
    }
    oldest->Folder = folder;
    oldest->Cache = std::make_unique<TScanFolderCache>();
    oldest->LastUse = m_uses;
    return *oldest->Cache;
}

void TScanCache::Clear() {
    for (TSlot& slot : m_slots)
        slot = TSlot();
}

// After fork, destroying a joinable std::thread would call std::terminate, so the vector is moved
// to a leaked heap object.
void TScanReaders::ForgetThreadsAfterFork() {
    if (m_threads.empty() || m_pid == ::getpid())
        return;
    // Never joined nor destroyed: either would wait for threads that are not here.
    new std::vector<std::thread>(std::move(m_threads));
    m_threads.clear();
    m_busy = 0;
}

TScanReaders::~TScanReaders() {
    ForgetThreadsAfterFork();
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    for (std::thread& thread : m_threads)
        thread.join();
}

// Readers claim 64 indices at a time with fetch_add; for count 150 the chunks are [0,64), [64,128)
// and [128,150), and the next claim at 192 ends the loop.
void TScanReaders::Drain(size_t reader) {
    constexpr size_t kChunk = 64;
    for (;;) {
        const size_t first = m_next.fetch_add(kChunk);
        if (first >= m_count)
            return;
        (*m_work)(first, std::min(m_count, first + kChunk), reader);
    }
}

// seen holds the last round served, so each round is drained once; the last reader to finish wakes
// Run.
void TScanReaders::Loop(size_t reader) {
    std::uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_stop || m_round != seen; });
            if (m_stop)
                return;
            seen = m_round;
        }
        Drain(reader);
        std::lock_guard lock(m_mutex);
        if (--m_busy == 0)
            m_done.notify_one();
    }
}

// m_busy counts every kept thread, so threads made for a larger earlier helpers value also take
// part. The caller drains as reader 0 and then waits for the others; m_work is cleared because it
// points at the caller's work.
void TScanReaders::Run(size_t count, size_t helpers, const TWork& work) {
    std::lock_guard run(m_run);
    {
        std::lock_guard lock(m_mutex);
        ForgetThreadsAfterFork();
        m_pid = ::getpid();
        while (m_threads.size() < helpers) {
            try {
                // Reader numbers start at 1 because the calling thread is reader 0.
                m_threads.emplace_back([this, reader = m_threads.size() + 1] { Loop(reader); });
            } catch (const std::system_error&) {
                break;  // no more threads: fewer readers
            }
        }
        m_work = &work;
        m_count = count;
        m_next = 0;
        m_busy = m_threads.size();
        ++m_round;
    }
    m_wake.notify_all();
    Drain(0);
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [&] { return m_busy == 0; });
    m_work = nullptr;
}

}  // namespace quillet
