/*
 * Keeps the session's atom table in one shared-memory object of fixed size that each of the user's
 * processes maps. Mapping opens or creates it per session name and sets up its process-shared
 * robust mutex under a lock file. TableLock holds that mutex for one operation, and the public
 * calls scan or index the entries under it. An atom is kFirstAtom plus an entry index, freed
 * entries are reused, and used only grows.
 */
#include "platform/global_atoms.h"

#include <cerrno>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/errors.h"
#include "platform/text.h"
#include "platform/user_dirs.h"

namespace quillet::platform {

namespace {

constexpr std::uint32_t kMagic = 0x514C4154;  // "QLAT"
constexpr std::uint32_t kVersion = 1;
// Index i is atom 0xC000 + i, so index 0 is 0xC000 and the last index, 0x3FFF, is 0xFFFF.
constexpr std::size_t kEntries = 0x4000;  // ids 0xC000-0xFFFF

// refs 0 marks a free slot; name holds up to kMaxName bytes plus a NUL.
struct AtomEntry {
    std::uint32_t refs;
    std::uint16_t length;
    char name[GlobalAtoms::kMaxName + 1];
};

struct AtomTable {
    std::uint32_t magic;
    std::uint32_t version;
    pthread_mutex_t mutex;
    std::uint32_t used;  // entries[0, used) have ever been taken
    AtomEntry entries[kEntries];
};

// The table of the current session, mapped once per process (again when the
// session changes, which only tests do).
class Mapping {
public:
    static Mapping& Instance() {
        static Mapping instance;
        return instance;
    }

    // Builds the session name on every call, so a changed session remaps; a name that cannot be
    // built yields nullptr, which each public call treats as no table.
    AtomTable* Table() {
        std::lock_guard guard(m_mutex);
        std::string name;
        try {
            name = SessionObjectName("atoms");
        } catch (const EQuillet&) {
            return nullptr;
        }
        if (m_table && name == m_name)
            return m_table;
        Unmap();
        m_table = Map(name);
        if (m_table)
            m_name = name;
        return m_table;
    }

private:
    ~Mapping() { Unmap(); }

    void Unmap() {
        if (m_table)
            ::munmap(m_table, sizeof(AtomTable));
        m_table = nullptr;
    }

    static AtomTable* Map(const std::string& name) {
        // Creation and first initialisation happen under a lock file, so no
        // process ever sees a table whose mutex is not set up yet.
        const int lockFd = ::open((RuntimeFolder() + "/atoms.lock").c_str(),
                                  O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (lockFd < 0)
            return nullptr;
        while (::flock(lockFd, LOCK_EX) != 0 && errno == EINTR) {
        }
        AtomTable* table = nullptr;
        const int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        struct stat st {};
        // The object must belong to this user and grant no group or other access, or it is not
        // used.
        if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0) {
            // Size 0 means the object is new; ftruncate fills the added bytes with zeros, so used
            // starts at 0. An existing object of any other size than the table's is refused.
            const bool fresh = st.st_size == 0;
            if (fresh ? ::ftruncate(fd, sizeof(AtomTable)) == 0 : st.st_size == sizeof(AtomTable)) {
                void* p = ::mmap(nullptr, sizeof(AtomTable), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
                if (p != MAP_FAILED) {
                    table = static_cast<AtomTable*>(p);
                    // An existing table must carry the magic and version that Initialise writes
                    // last; a fresh one that Initialise set up passes the same check.
                    if (fresh && !Initialise(*table)) {
                        ::munmap(p, sizeof(AtomTable));
                        table = nullptr;
                    } else if (table->magic != kMagic || table->version != kVersion) {
                        ::munmap(p, sizeof(AtomTable));
                        table = nullptr;
                    }
                }
            }
        }
        if (fd >= 0)
            ::close(fd);
        ::close(lockFd);
        return table;
    }

    static bool Initialise(AtomTable& table) {
        pthread_mutexattr_t attr;
        if (pthread_mutexattr_init(&attr) != 0)
            return false;
        // Process-shared lets every mapping use the one mutex; robust turns a holder's death into
        // EOWNERDEAD instead of a lock that never comes free.
        bool ok = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
                  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
                  pthread_mutex_init(&table.mutex, &attr) == 0;
        pthread_mutexattr_destroy(&attr);
        if (ok) {
            table.used = 0;
            table.version = kVersion;
            table.magic = kMagic;
        }
        return ok;
    }

    std::mutex m_mutex;
    std::string m_name;
    AtomTable* m_table = nullptr;
};

class TableLock {
public:
    explicit TableLock(AtomTable* table) : m_table(table) {
        if (!m_table)
            return;
        const int rc = pthread_mutex_lock(&m_table->mutex);
        if (rc == EOWNERDEAD) {
            // The holder died; its change was a few stores on one entry at most.
            pthread_mutex_consistent(&m_table->mutex);
        } else if (rc != 0) {
            // Any other failure leaves the mutex unheld and Table() null, so callers return 0,
            // false or nullopt.
            m_table = nullptr;
        }
    }
    ~TableLock() {
        if (m_table)
            pthread_mutex_unlock(&m_table->mutex);
    }
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;
    AtomTable* Table() const { return m_table; }

private:
    AtomTable* m_table;
};

// Free entries never match; lengths are compared before any byte, and bytes go through FoldAscii
// unless exactCase.
bool Matches(const AtomEntry& entry, std::string_view name, bool exactCase) {
    if (entry.refs == 0 || entry.length != name.size())
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (exactCase ? entry.name[i] != name[i] : FoldAscii(entry.name[i]) != FoldAscii(name[i]))
            return false;
    }
    return true;
}

// Example: atom 0xC005 is index 5; it is returned only when 5 is below used and the entry still
// has references.
AtomEntry* EntryOf(AtomTable* table, std::uint16_t atom) {
    if (!table || atom < GlobalAtoms::kFirstAtom)
        return nullptr;
    const std::size_t index = atom - GlobalAtoms::kFirstAtom;
    if (index >= table->used || table->entries[index].refs == 0)
        return nullptr;
    return &table->entries[index];
}

std::uint16_t AtomOf(std::size_t index) {
    return static_cast<std::uint16_t>(GlobalAtoms::kFirstAtom + index);
}

}  // namespace

// One pass does both jobs: the first live match gains a reference, and the first free slot is
// remembered in case none matches. With no free slot the entry at used is taken; when used already
// equals kEntries the table is full.
std::uint16_t GlobalAtoms::Add(std::string_view name, bool exactCase) {
    if (name.empty() || name.size() > kMaxName)
        return 0;
    TableLock lock(Mapping::Instance().Table());
    AtomTable* table = lock.Table();
    if (!table)
        return 0;
    std::size_t freeIndex = kEntries;
    for (std::size_t i = 0; i < table->used; ++i) {
        AtomEntry& entry = table->entries[i];
        if (Matches(entry, name, exactCase)) {
            // A count at its maximum refuses another reference rather than wrap to 0 and free the
            // entry.
            if (entry.refs == UINT32_MAX)
                return 0;
            ++entry.refs;
            return AtomOf(i);
        }
        if (entry.refs == 0 && freeIndex == kEntries)
            freeIndex = i;
    }
    if (freeIndex == kEntries) {
        if (table->used == kEntries)
            return 0;
        freeIndex = table->used;
    }
    AtomEntry& entry = table->entries[freeIndex];
    std::memcpy(entry.name, name.data(), name.size());
    entry.name[name.size()] = '\0';
    entry.length = static_cast<std::uint16_t>(name.size());
    entry.refs = 1;
    // used grows only when the slot lay at its end; a reused free slot lies below it.
    if (freeIndex == table->used)
        ++table->used;
    return AtomOf(freeIndex);
}

// Always matches ignoring case, so it can return an atom added with exactCase in another spelling.
std::uint16_t GlobalAtoms::Find(std::string_view name) {
    if (name.empty() || name.size() > kMaxName)
        return 0;
    TableLock lock(Mapping::Instance().Table());
    AtomTable* table = lock.Table();
    if (!table)
        return 0;
    for (std::size_t i = 0; i < table->used; ++i) {
        if (Matches(table->entries[i], name, false))
            return AtomOf(i);
    }
    return 0;
}

std::optional<std::string> GlobalAtoms::GetName(std::uint16_t atom) {
    TableLock lock(Mapping::Instance().Table());
    const AtomEntry* entry = EntryOf(lock.Table(), atom);
    if (!entry)
        return std::nullopt;
    return std::string(entry->name, entry->length);
}

bool GlobalAtoms::Delete(std::uint16_t atom) {
    TableLock lock(Mapping::Instance().Table());
    AtomEntry* entry = EntryOf(lock.Table(), atom);
    if (!entry)
        return false;
    // The entry stays below used with refs 0, free for a later Add to take.
    if (--entry->refs == 0) {
        // Atoms carry paths and small secrets: nothing of the name may stay
        // readable in the shared table.
        entry->length = 0;
        std::memset(entry->name, 0, sizeof entry->name);
    }
    return true;
}

std::uint32_t GlobalAtoms::References(std::uint16_t atom) {
    TableLock lock(Mapping::Instance().Table());
    const AtomEntry* entry = EntryOf(lock.Table(), atom);
    return entry ? entry->refs : 0;
}

}  // namespace quillet::platform
