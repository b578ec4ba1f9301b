#include "vault/scan/keychain_scans.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <thread>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <unordered_map>
#include <unordered_set>

#include <QString>

#include "platform/crypt2.h"
#include "platform/errors.h"
#include "platform/text.h"
#include "platform/unicode.h"
#include "vault/crypt/crypt.h"
#include "vault/files/broker.h"
#include "vault/files/file_cache.h"
#include "vault/files/file_procs.h"
#include "vault/net/domain.h"
#include "vault/scan/item_text.h"
#include "vault/scan/scan_cache.h"
#include "vault/scan/scan_reader.h"
#include "vault/scan/vault_caches.h"
#include "vault/script/script_engine.h"
#include "vault/text/ql_consts.h"

namespace quillet {
namespace {

using platform::FoldAscii;
using platform::FoldedAscii;
using platform::SameTextAscii;
using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;

constexpr std::string_view kScannedExtension = ".quillet";

using platform::crypt2::WipeText;

// A member as UTF-16 text; a missing member, "null" and "undefined" read empty.
std::u16string ObjectWideString(IQlObject& object, std::string_view name, const std::string& fileName) {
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

bool ParsedTrashed(IQlObject& object) {
    bool trashed = false;
    return object.GetPropertyType("trashed") == jsTypeBoolean && object.GetBoolean("trashed", trashed) &&
           trashed;
}

}  // namespace

bool IsItemTextTrashed(TQlScriptEngine& engine, std::string_view text) {
    const std::string owned(text);
    switch (ReadItemTrashed(owned)) {
        case TTrashedAnswer::Yes:
            return true;
        case TTrashedAnswer::No:
            return false;
        case TTrashedAnswer::NeedsEngine:
            break;
    }
    if (IsObjectText(text))
        if (const IQlObjectPtr object = ParseItemText(engine, text))
            return ParsedTrashed(*object);
    return IsTrashedText(text);
}

bool IsItemFileTrashed(TQlScriptEngine& engine, TQlVaultCaches& caches, const std::string& vaultPath,
                       const std::string& uuid) {
    if (!IsValidId(uuid))
        return true;
    const std::string path = vaultPath + "/data/default/" + uuid + std::string(kScannedExtension);
    const TFileStamp stamp = GetFileStamp(path);
    if (!stamp.Valid())
        return true;
    TQlCacheItem& entry = caches.Trashed.Item(path);
    if (entry.FileAge.Valid() && entry.FileAge == stamp)
        if (const bool* cached = std::get_if<bool>(&entry.Value))
            return *cached;
    const bool trashed = IsItemTextTrashed(engine, ReadTextFile(path));
    entry.Value = trashed;
    entry.FileAge = stamp;
    return trashed;
}

bool IsKeyIDInList(std::string_view keyID, const TIDs& ids, bool defaultValue) {
    if (keyID.empty() || keyID == "null" || keyID == "undefined")
        return defaultValue;
    for (const std::string& id : ids)
        if (SameTextAscii(keyID, id))
            return true;
    return false;
}

// One scan: what it selects and what it gathered.
struct TQlKeychainScans::TScan {
    enum class TKind { ByPrefix, ByTrashed, InFolder, FolderItems, Counts };
    TKind Kind = TKind::ByPrefix;
    bool Listing = false;
    std::string Prefix;
    const TQlTypeFilter* Filter = nullptr;
    bool TrashedFlag = false;
    std::string FolderUuid;
    std::vector<TCountQuery>* Queries = nullptr;  // Counts

    int Count = 0;
    TQlKeychainRecords Items;
    std::unordered_set<std::string> Parents;
    TIDs Ids;
    bool IdsRead = false;
};

TQlKeychainScans::TQlKeychainScans(std::string path, TQlScriptEngine& engine, TQlVaultCaches& caches,
                                   std::function<bool()> isLocked)
    : m_path(std::move(path)), m_engine(engine), m_caches(caches), m_isLocked(std::move(isLocked)) {}

TIDs TQlKeychainScans::GetKeyIDs() {
    TIDs ids;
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

namespace {

// Whether the type name, read as ASCII lower case, begins with the prefix
// (already lower case).
bool StartsWithNoCase(std::string_view typeName, std::string_view lowerPrefix) {
    if (typeName.size() < lowerPrefix.size())
        return false;
    for (size_t i = 0; i < lowerPrefix.size(); ++i)
        if (FoldAscii(typeName[i]) != lowerPrefix[i])
            return false;
    return true;
}

// What reading a file that was not in the cache gave.
struct TFreshFacts {
    TScanFacts Facts;
    bool NeedsEngine = false;
    std::string Text;  // kept only for the engine
};

// One item file met by a scan. Kept small: a scan holds one per file.
struct TScanFile {
    std::uint32_t NameAt = 0, NameSize = 0;  // in the scan's name buffer
    TFileStamp Stamp;
    bool Stated = false;  // the stamp came with the folder entry
    bool Regular = true;  // a plain file, which reading cannot block on
    bool Skip = false;    // a folder, or gone since the folder was read
    TScanCacheEntry* Cached = nullptr;
    TFreshFacts* Fresh = nullptr;  // in the scan's own block
};

// The files of one scan, their names in one buffer (NUL-separated).
struct TScanFiles {
    std::string Names;
    std::vector<TScanFile> Files;

    void Add(std::string_view name, TScanFile file = {}) {
        file.NameAt = static_cast<std::uint32_t>(Names.size());
        file.NameSize = static_cast<std::uint32_t>(name.size());
        Names.append(name);
        Names += '\0';
        Files.push_back(std::move(file));
    }
    std::string_view Name(const TScanFile& file) const { return {Names.data() + file.NameAt, file.NameSize}; }
    const char* CName(const TScanFile& file) const { return Names.data() + file.NameAt; }
};

// The text of a file in the open folder, cut at its first NUL as every text
// file is read; empty when it cannot be opened.
void ReadFileAt(int dirFd, const char* name, std::int64_t sizeHint, std::string& text) {
    // Beyond any item file: a file swapped for a device since it was stated
    // must not be read for ever.
    constexpr size_t kMaxItemFile = size_t{1} << 30;
    text.clear();
    // The stat before told a plain file; not blocking covers a swap for a pipe.
    const int fd = ::openat(dirFd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return;
    size_t size = 0;
    text.resize(static_cast<size_t>(std::max<std::int64_t>(sizeHint, 0)) + 1);
    for (;;) {
        if (size == text.size()) {
            if (size > kMaxItemFile) {
                ::close(fd);
                text.clear();
                throw EQuillet(std::string("Cannot read ") + name + ": it is too large.");
            }
            text.resize(text.size() * 2);
        }
        const ssize_t n = ::read(fd, text.data() + size, text.size() - size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            text.clear();
            throw EQuillet(std::string("Cannot read ") + name + ": " + std::strerror(err));
        }
        if (n == 0)
            break;
        size += static_cast<size_t>(n);
    }
    ::close(fd);
    text.resize(size);
    const auto nul = text.find('\0');
    if (nul != std::string::npos)
        text.resize(nul);
}

TFileStamp StampOf(const struct stat& st) {
    return {static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
            S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : 0,
            static_cast<std::uint64_t>(st.st_ino)};
}

// Stats the file when the folder entry did not, and finds its facts in the
// cache when it is unchanged; false when it is to be read.
bool StatScanFile(int dirFd, TScanFolderCache& cache, const TScanFiles& all, TScanFile& file) {
    if (file.Cached)
        return true;  // vouched for by the folder's watch
    if (!file.Stated) {
        const char* name = all.CName(file);
        struct stat st {};
        if (::fstatat(dirFd, name, &st, 0) != 0 && ::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            file.Skip = true;  // gone since the folder was read
            return true;
        }
        if (S_ISDIR(st.st_mode)) {
            file.Skip = true;
            return true;
        }
        file.Regular = S_ISREG(st.st_mode);
        file.Stamp = StampOf(st);
    }
    file.Cached = cache.Find(all.Name(file), file.Stamp);
    return file.Cached != nullptr;
}

// Reads a file the cache does not hold: natively, else kept for the engine.
void ReadScanFile(int dirFd, const TScanFiles& all, TScanFile& file, std::string& buffer) {
    const std::string_view fileId = all.Name(file).substr(0, file.NameSize - kScannedExtension.size());
    TItemFacts facts;
    try {
        buffer.clear();
        if (file.Regular)  // a pipe or a device could block the scan
            ReadFileAt(dirFd, all.CName(file), file.Stamp.Size, buffer);
        if (ReadItemFacts(buffer, fileId, facts) == TFactsSource::NeedsEngine) {
            file.Fresh->NeedsEngine = true;
            file.Fresh->Text = buffer;
            return;
        }
    } catch (const std::exception&) {
        facts = TItemFacts();  // one bad file never ends a scan
    }
    file.Fresh->Facts = TScanFacts(facts);
    if (buffer.capacity() > (1u << 20))
        std::string().swap(buffer);  // a huge file's buffer is not kept
}

// The listed record of a file's facts.
std::shared_ptr<TQlKeychainItem> MakeRecord(const TScanFacts& facts, std::string_view fileId) {
    auto item = std::make_shared<TQlKeychainItem>();
    item->typeName = facts.TypeName();
    item->uuid = fileId;
    item->scope = facts.Scope();
    item->folderUuid = facts.FolderUuid();
    item->ValidId = IsValidId(item->uuid);
    if (facts.HasObjectFields()) {
        item->title = facts.Title();
        item->location = facts.Location();
        item->locationKey = facts.LocationKey();
        item->updatedAt = facts.Updated();
        item->passwordStrength = facts.PasswordStrength();
    }
    return item;
}

TQlKeychainItems CopyRecords(const TQlKeychainRecords& records) {
    TQlKeychainItems items;
    items.reserve(records.size());
    for (const TQlKeychainRecord& record : records)
        items.push_back(*record);
    return items;
}

// Files to read before more threads help: below that, waking them costs more.
constexpr size_t kFilesPerThread = 256;
constexpr unsigned kMaxReaders = 4;

// Stats every file here, a cheap call, then reads those the cache does not
// hold, on a few threads when there are many; a folder the cache hardly knows
// is stated on the threads as well. The order of the files is kept. Nothing
// here throws or touches the engine.
void ReadScanFiles(int dirFd, TScanReaders& pool, TScanFolderCache& cache, TScanFiles& all,
                   std::vector<TFreshFacts>& fresh) {
    const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
    const auto readersFor = [&](size_t files) {
        return std::min<size_t>({kMaxReaders, hardware, files / kFilesPerThread});
    };
    std::vector<std::string> buffers(kMaxReaders);
    // A folder the cache hardly knows: the readers stat the files too.
    if (cache.Count() < all.Files.size() / 2 && readersFor(all.Files.size()) > 1) {
        fresh.resize(all.Files.size());
        const auto work = [&](size_t first, size_t last, size_t reader) {
            for (size_t i = first; i < last; ++i) {
                TScanFile& file = all.Files[i];
                if (StatScanFile(dirFd, cache, all, file))
                    continue;
                file.Fresh = &fresh[i];
                ReadScanFile(dirFd, all, file, buffers[reader]);
            }
        };
        pool.Run(all.Files.size(), readersFor(all.Files.size()) - 1, work);
        return;
    }
    // Many files: stated on the readers, as each stat is a call into the kernel.
    const size_t unstated = static_cast<size_t>(
        std::count_if(all.Files.begin(), all.Files.end(), [](const TScanFile& f) { return !f.Stated; }));
    const size_t statReaders = readersFor(unstated);
    if (statReaders > 1)
        pool.Run(all.Files.size(), statReaders - 1, [&](size_t first, size_t last, size_t) {
            for (size_t i = first; i < last; ++i)
                StatScanFile(dirFd, cache, all, all.Files[i]);
        });
    else
        for (TScanFile& file : all.Files)
            StatScanFile(dirFd, cache, all, file);
    std::vector<TScanFile*> missed;
    for (TScanFile& file : all.Files)
        if (!file.Skip && !file.Cached)
            missed.push_back(&file);
    if (missed.empty())
        return;
    // One block for what the readers find, made here: blocks made on the
    // readers would stay behind in their threads' heaps.
    fresh.resize(missed.size());
    for (size_t i = 0; i < missed.size(); ++i)
        missed[i]->Fresh = &fresh[i];
    const size_t readers = readersFor(missed.size());
    const auto work = [&](size_t first, size_t last, size_t reader) {
        for (size_t i = first; i < last; ++i)
            ReadScanFile(dirFd, all, *missed[i], buffers[reader]);
    };
    if (readers <= 1)
        work(0, missed.size(), 0);
    else
        pool.Run(missed.size(), readers - 1, work);
}

// After a change the folder's watch named file by file: the files it did not
// name keep the stamp the cache holds, so only the named ones are stated.
void TakeUnchangedFromCache(TScanFolderCache& cache, std::vector<std::string>& changed, TScanFiles& all) {
    std::sort(changed.begin(), changed.end());
    // The listing mostly repeats the last full scan's order: a file is matched
    // to the known files by its place, and looked up only when out of place.
    const std::vector<TScanFolderCache::TKnownFile>& known = cache.KnownFiles();
    size_t next = 0;
    for (TScanFile& file : all.Files) {
        const std::string_view name = all.Name(file);
        TScanCacheEntry* entry;
        if (next < known.size() && known[next].Name == name) {
            entry = known[next++].Entry;
        } else if (next + 1 < known.size() && known[next + 1].Name == name) {  // one gone before it
            entry = known[next + 1].Entry;
            next += 2;
        } else {
            entry = cache.Entry(name);
        }
        if (std::binary_search(changed.begin(), changed.end(), name, std::less<>()))
            continue;
        if (entry && entry->Stamp.Valid()) {
            file.Stamp = entry->Stamp;
            file.Stated = true;
            file.Cached = entry;
        }
    }
}

bool IsScanName(std::string_view name) {
    return name.size() > kScannedExtension.size() && name.ends_with(kScannedExtension) &&
           name.find_first_of("()") == std::string_view::npos;
}

// After changes the folder's watch named, each of them a file the last full
// scan met that kept its place in the folder's listing, or a new regular
// file while none went: the known files, the new ones after them, stand for
// a new listing once the named ones are read, so the folder is not listed.
// False when it is to be listed; the cache may then hold some named files'
// new facts, under their stamps.
bool TakeNamedKnownFiles(int dirFd, TScanFolderCache& cache, std::vector<std::string>& changed,
                         TQlScriptEngine& engine) {
    if (!cache.NamedFilesOnlyCame() || cache.Count() != cache.KnownFiles().size())
        return false;
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    struct TNamed {
        const std::string* Name;
        struct stat St;
        bool New;
    };
    std::vector<TNamed> named;
    for (const std::string& name : changed) {
        if (!IsScanName(name))
            continue;  // never listed
        struct stat st {};
        const TScanCacheEntry* entry = cache.Entry(name);
        // Gone or a folder now: only a listing tells where it stands.
        if (::fstatat(dirFd, name.c_str(), &st, 0) != 0 || S_ISDIR(st.st_mode))
            return false;
        if (!entry) {
            // New: anything but a regular file is left to the listing's checks.
            if (!S_ISREG(st.st_mode))
                return false;
            named.push_back({&name, st, true});
            continue;
        }
        if (!(entry->Stamp.Valid() && entry->Stamp == StampOf(st)))
            named.push_back({&name, st, false});
    }
    std::string text;
    for (const TNamed& file : named) {
        const std::string_view fileId =
            std::string_view(*file.Name).substr(0, file.Name->size() - kScannedExtension.size());
        TItemFacts facts;
        try {
            text.clear();
            if (S_ISREG(file.St.st_mode))  // a pipe or a device could block the scan
                ReadFileAt(dirFd, file.Name->c_str(), file.St.st_size, text);
            if (ReadItemFacts(text, fileId, facts) == TFactsSource::NeedsEngine)
                facts = ReadItemFactsByEngine(engine, text, fileId);
        } catch (const std::exception&) {
            facts = TItemFacts();  // one bad file never ends a scan
        }
        WipeText(text);
        TScanFacts scanned(facts);
        if (&cache.Store(*file.Name, StampOf(file.St), scanned) == &scanned)
            return false;  // beyond the cache's bound: no longer every file known
        if (file.New)
            cache.AddKnownFile(*cache.Entry(*file.Name));
    }
    return true;
}

// The item files of the folder in its own order. A folder entry that is
// certainly a folder is left out here; the rest are stated on the readers.
// False when the folder cannot be read.
bool ListFolderDirect(int dirFd, TScanFiles& files) {
    const int fd = ::dup(dirFd);
    if (fd < 0)
        return false;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_type == DT_DIR)
            continue;
        const std::string_view name = entry->d_name;
        if (IsScanName(name))
            files.Add(name);
    }
    ::closedir(dir);
    return true;
}

// The same through the broker-aware search, one entry at a time, as a
// confined process must. False when the search did not reach its end.
bool ListFolderByBroker(const std::string& folder, TScanFiles& files) {
    TSearchRec rec;
    int result = BrokerFindFirst(folder + "*" + std::string(kScannedExtension), faAnyFile, rec);
    if (result != 0)
        return result == ENOENT;
    struct TCloser {
        TSearchRec& Rec;
        ~TCloser() { BrokerFindClose(Rec); }
    } closer{rec};
    const TBrokerWindow broker = GetBrokerWindow();
    do {
        if ((rec.Attr & faDirectory) || !IsScanName(rec.Name))
            continue;
        TScanFile file;
        file.Stamp = FileStampFromFind(rec);
        file.Stated = true;
        file.Regular = !(rec.Attr & faSysFile);
        files.Add(rec.Name, std::move(file));
    } while ((result = BrokerFindNext(broker, rec)) == 0);
    return result == ENOENT;
}

}  // namespace

void TQlKeychainScans::RunScan(TScan& scan) {
    if (scan.Kind == TScan::TKind::ByPrefix && scan.Prefix.empty())
        return;
    const std::string folder = m_path + "/data/default/";
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct TFdCloser {
        int Fd;
        ~TFdCloser() {
            if (Fd >= 0)
                ::close(Fd);
        }
    } dirCloser{dirFd};

    // The selection runs on the engine's thread, in the folder's order; the
    // file's id is a view of its name, valid until the records are made.
    struct TSelected {
        const TScanFacts* Facts;
        std::string_view FileId;
        TScanCacheEntry* Entry;  // none for facts the cache could not keep
    };
    std::vector<TSelected> selected;
    const auto select = [&](const TScanFacts& facts, std::string_view fileId, TScanCacheEntry* entry) {
        if (!facts.Usable())
            return;
        const std::string_view typeName = facts.TypeName();
        const auto rejected = [&] {
            return scan.Filter && *scan.Filter && (*scan.Filter)(std::string(typeName));
        };
        switch (scan.Kind) {
            case TScan::TKind::ByPrefix:
                if (!StartsWithNoCase(typeName, scan.Prefix) || rejected() || facts.Trashed())
                    return;
                break;
            case TScan::TKind::ByTrashed:
                if (facts.Trashed() != scan.TrashedFlag)
                    return;
                break;
            case TScan::TKind::InFolder:
                if (facts.FolderUuid() != scan.FolderUuid || facts.Trashed())
                    return;
                break;
            case TScan::TKind::FolderItems:
                if (!typeName.starts_with(scan.Prefix) || rejected())
                    return;
                if (!facts.FolderUuid().empty())
                    scan.Parents.emplace(facts.FolderUuid());
                if (facts.FolderUuid() != scan.FolderUuid || facts.Trashed())
                    return;
                break;
            case TScan::TKind::Counts:
                if (facts.Trashed())
                    return;
                break;
        }
        if (!facts.KeyID().empty() && !scan.IdsRead) {
            scan.Ids = GetKeyIDs();
            scan.IdsRead = true;
        }
        if (!IsKeyIDInList(facts.KeyID(), scan.Ids, true))
            return;

        if (scan.Kind == TScan::TKind::Counts) {
            for (TCountQuery& query : *scan.Queries)
                if (StartsWithNoCase(typeName, query.Prefix) &&
                    !(query.Filter && *query.Filter && (*query.Filter)(std::string(typeName))))
                    ++query.Count;
            return;
        }
        ++scan.Count;
        if (scan.Listing)
            selected.push_back({&facts, fileId, entry});
    };
    const auto idOf = [](std::string_view name) {
        return name.substr(0, name.size() - kScannedExtension.size());
    };

    TScanFolderCache& cache = m_caches.Scans.Folder(folder);
    TBrokerWindow window = 0;
    const bool direct = dirFd >= 0 && !UseBroker(window);
    // The selection and the records take the facts where they lie: in the
    // cache, or for a file it could not keep, in this scan's own block.
    std::vector<TFreshFacts> fresh;
    TScanFiles all;
    std::vector<std::string> changed;
    TScanFolderCache::TFolderState state =
        direct ? cache.State(dirFd, folder, changed) : TScanFolderCache::TFolderState::Unknown;
    if (state == TScanFolderCache::TFolderState::Named &&
        TakeNamedKnownFiles(dirFd, cache, changed, m_engine)) {
        cache.KeepKnownFiles();
        state = TScanFolderCache::TFolderState::Unchanged;
    }
    if (state == TScanFolderCache::TFolderState::Unchanged) {
        // Nothing changed since the last full scan, or only known files that were
        // read again: its files stand as they are.
        selected.reserve(scan.Listing ? cache.KnownFiles().size() : 0);
        for (const TScanFolderCache::TKnownFile& known : cache.KnownFiles())
            select(known.Entry->Facts, idOf(known.Name), known.Entry);
    } else {
        // As many as last time: growing a vector this size costs page faults.
        all.Files.reserve(cache.Count() + 16);
        all.Names.reserve((cache.Count() + 16) * 41);
        bool complete;
        if (!direct) {
            cache.ForgetKnownFiles();
            complete = ListFolderByBroker(folder, all);
            if (dirFd < 0)
                return;  // found, perhaps, but not readable here
        } else {
            complete = ListFolderDirect(dirFd, all);
        }
        if (all.Files.empty())
            return;
        if (state == TScanFolderCache::TFolderState::Named)
            TakeUnchangedFromCache(cache, changed, all);
        ReadScanFiles(dirFd, m_caches.Scans.Readers(), cache, all, fresh);

        cache.BeginScan();
        // The files met, for the next scans while the folder stays as it is.
        std::vector<TScanFolderCache::TKnownFile> known;
        bool allKept = direct && complete;
        if (allKept)
            known.reserve(all.Files.size());
        selected.reserve(scan.Listing ? all.Files.size() : 0);
        for (TScanFile& file : all.Files) {
            if (file.Skip)
                continue;
            const TScanFacts* facts;
            TScanCacheEntry* entry = file.Cached;
            if (entry) {
                cache.MarkSeen(*entry);
                facts = &entry->Facts;
            } else {
                TFreshFacts& fresh = *file.Fresh;
                if (fresh.NeedsEngine) {
                    TItemFacts parsed;
                    try {
                        parsed = ReadItemFactsByEngine(m_engine, fresh.Text, idOf(all.Name(file)));
                    } catch (const EQuillet&) {
                        parsed = TItemFacts();  // one bad file never ends a scan
                    }
                    WipeText(fresh.Text);
                    fresh.Facts = TScanFacts(parsed);
                }
                facts = &cache.Store(all.Name(file), file.Stamp, fresh.Facts);
                if (facts != &fresh.Facts)
                    entry = cache.Entry(all.Name(file));
            }
            allKept = allKept && entry;
            if (allKept)
                known.push_back(TScanFolderCache::KnownFile(*entry));
            select(*facts, idOf(all.Name(file)), entry);
        }
        if (complete)
            cache.DropUnseen();
        if (allKept)
            cache.SetKnownFiles(std::move(known));
    }

    // Each file's record is made once and kept with its facts; a scan hands
    // out the same record until the file changes.
    scan.Items.reserve(selected.size());
    for (const TSelected& file : selected) {
        if (!file.Entry) {
            scan.Items.push_back(MakeRecord(*file.Facts, file.FileId));
            continue;
        }
        if (!file.Entry->Record)
            file.Entry->Record = MakeRecord(*file.Facts, file.FileId);
        scan.Items.push_back(file.Entry->Record);
    }
}

int TQlKeychainScans::CountItems(std::string_view prefix, const TQlTypeFilter& filter) {
    TScan scan;
    scan.Prefix = FoldedAscii(prefix);
    scan.Filter = &filter;
    RunScan(scan);
    return scan.Count;
}

void TQlKeychainScans::CountItems(std::vector<TCountQuery>& queries) {
    TScan scan;
    scan.Kind = TScan::TKind::Counts;
    scan.Queries = &queries;
    for (TCountQuery& query : queries) {
        query.Prefix = FoldedAscii(query.Prefix);
        query.Count = 0;
    }
    RunScan(scan);
}

std::optional<TQlKeychainItem> TQlKeychainScans::ReadItem(const std::string& uuid) {
    if (!IsValidId(uuid))
        return std::nullopt;
    std::string text;
    try {
        text = ReadTextFile(m_path + "/data/default/" + uuid + std::string(kScannedExtension));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    TItemFacts facts;
    if (ReadItemFacts(text, uuid, facts) == TFactsSource::NeedsEngine)
        facts = ReadItemFactsByEngine(m_engine, text, uuid);
    WipeText(text);
    if (!facts.Usable || !IsKeyIDInList(facts.KeyID, GetKeyIDs(), true))
        return std::nullopt;
    return std::move(*MakeRecord(TScanFacts(facts), uuid));
}

std::u16string TQlKeychainItem::SiteKey() const {
    return SiteKeyOf(location, locationKey);
}

TQlKeychainItems TQlKeychainScans::ListItems(std::string_view prefix, const TQlTypeFilter& filter) {
    return CopyRecords(ListRecords(prefix, filter));
}

TQlKeychainItems TQlKeychainScans::ListItemsByTrashed(bool trashed) {
    return CopyRecords(ListRecordsByTrashed(trashed));
}

TQlKeychainItems TQlKeychainScans::ListItemsInFolder(const std::string& folderUuid) {
    return CopyRecords(ListRecordsInFolder(folderUuid));
}

TQlKeychainRecords TQlKeychainScans::ListRecords(std::string_view prefix, const TQlTypeFilter& filter) {
    TScan scan;
    scan.Listing = true;
    scan.Prefix = FoldedAscii(prefix);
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

TQlKeychainRecords TQlKeychainScans::ListRecordsByTrashed(bool trashed) {
    TScan scan;
    scan.Kind = TScan::TKind::ByTrashed;
    scan.Listing = true;
    scan.TrashedFlag = trashed;
    RunScan(scan);
    return std::move(scan.Items);
}

TQlKeychainRecords TQlKeychainScans::ListRecordsInFolder(const std::string& folderUuid) {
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
    scan.Prefix = std::string(prefix);
    scan.Filter = &filter;
    scan.FolderUuid = folderUuid;
    RunScan(scan);
    // HasChildren belongs to this scan: the shared records are not changed.
    TQlKeychainItems items = CopyRecords(scan.Items);
    for (TQlKeychainItem& item : items)
        item.HasChildren = scan.Parents.count(item.uuid) != 0;
    return items;
}

namespace {

// Whether the upper case of the text holds the wanted (upper-cased) text.
// ASCII text, most titles and addresses, is upper-cased in place: its upper
// case is ASCII too, the same as QString's.
bool ContainsUpperCased(std::u16string_view text, const QString& wanted) {
    const bool ascii = std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80; });
    if (!ascii)
        return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()))
            .toUpper()
            .contains(wanted);
    const auto upper = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; };
    const size_t n = static_cast<size_t>(wanted.size());
    if (n > text.size())
        return false;
    const char16_t* w = reinterpret_cast<const char16_t*>(wanted.utf16());
    for (size_t at = 0; at + n <= text.size(); ++at) {
        size_t k = 0;
        while (k < n && upper(text[at + k]) == w[k])
            ++k;
        if (k == n)
            return true;
    }
    return false;
}

}  // namespace

bool TQlKeychainScans::MatchesSearch(const TQlKeychainItem& item, std::u16string_view search,
                                     bool searchNotes) {
    if (search.empty())
        return true;
    if (m_searchUpper.isNull() || search != m_search) {
        m_search = search;
        m_searchUpper = QString::fromUtf16(search.data(), static_cast<qsizetype>(search.size())).toUpper();
    }
    const QString& wanted = m_searchUpper;
    if (ContainsUpperCased(item.title, wanted) || ContainsUpperCased(item.location, wanted))
        return true;
    // Notes are decrypted text: never looked at, nor served from the cache, while locked.
    if (!searchNotes || !m_isLocked || m_isLocked() || !IsValidId(item.uuid))
        return false;
    const std::string path = GetItemFileName(item);
    const TFileStamp stamp = GetFileStamp(path);
    if (!stamp.Valid())
        return false;

    platform::crypt2::SecretU16 notes;
    TQlCacheItem& entry = m_caches.Notes.Item(path);
    const std::u16string* cached = std::get_if<std::u16string>(&entry.Value);
    if (entry.FileAge.Valid() && entry.FileAge == stamp && cached) {
        notes = platform::crypt2::SecretU16(std::u16string(*cached));
    } else {
        try {
            const IQlObjectPtr object = LoadItemObject(item);
            const IQlObjectPtr secure = object ? DecryptItemObject(object) : nullptr;
            if (object && secure) {
                notes = platform::crypt2::SecretU16(ObjectWideString(*secure, "notesPlain", path));
                StoreCacheValue(entry, notes.Get());
                entry.FileAge = stamp;  // the version that was read, not a later one
            }
        } catch (const EQuillet&) {
            // a damaged file does not match by its notes
        }
    }
    QString upper = QString::fromStdU16String(notes.Get()).toUpper();
    const platform::crypt2::ScopedWipe wipeUpper(upper);
    return upper.contains(wanted);
}

std::string TQlKeychainScans::GetItemFileName(const TQlKeychainItem& item) const {
    return m_path + "/data/default/" + item.uuid + std::string(kScannedExtension);
}

IQlObjectPtr TQlKeychainScans::LoadItemObject(const TQlKeychainItem& item) {
    if (!IsValidId(item.uuid))
        return nullptr;
    const std::string path = GetItemFileName(item);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return nullptr;
    return LoadJSObjectFromFile(m_engine, path, "{}");
}

namespace {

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

IQlObjectPtr TQlKeychainScans::DecryptItemObject(const IQlObjectPtr& item) {
    if (!item)
        return nullptr;
    const std::string encrypted = ObjectString(*item, "encrypted", "item");
    if (IsNullText(encrypted))
        return nullptr;

    // The level's key id is read as a member, so the file's text never enters a script.
    std::string keyID;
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
    if (!IsCurrentKeyID(keyID, false))
        return nullptr;

    platform::crypt2::SecretUtf8 plain;
    TQlCrypt crypt(m_engine);
    if (!crypt.DecryptItem(encrypted, keyID, plain.Edit()))
        plain.Clear();
    IQlObjectPtr secure;
    if (!IsNullText(plain.Get()) && IsObjectText(plain.Get()))
        secure = ParseItemText(m_engine, plain.Get());
    return secure;
}

}  // namespace quillet
