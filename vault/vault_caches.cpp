/*
 * Keeps a process-wide list of the live TQlVaultCaches objects and serves every cache accessor
 * below from one of them. Each object adds itself when constructed and removes itself when
 * destroyed, so the last one made that is still alive serves, and when it goes the one before it
 * takes over. With none alive, Current() makes one through the TUnlisted constructor once and
 * keeps it for the rest of the process. A single mutex covers adding, removing and choosing.
 */
#include "vault/vault_caches.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace quillet {

// The live cache objects, the last made serving; the process's own, made on
// first use, when there is none.
class TLiveVaultCaches {
public:
    void Add(TQlVaultCaches* caches) {
        std::lock_guard lock(m_lock);
        m_live.push_back(caches);
    }
    void Remove(TQlVaultCaches* caches) {
        std::lock_guard lock(m_lock);
        std::erase(m_live, caches);
    }
    TQlVaultCaches& Current() {
        std::lock_guard lock(m_lock);
        if (!m_live.empty())
            return *m_live.back();
        // Made under the lock, so two first callers get the same fallback.
        if (!m_fallback)
            m_fallback.reset(new TQlVaultCaches(TQlVaultCaches::TUnlisted{}));
        return *m_fallback;
    }

private:
    std::mutex m_lock;
    std::vector<TQlVaultCaches*> m_live;
    std::unique_ptr<TQlVaultCaches> m_fallback;
};

namespace {

TLiveVaultCaches& LiveVaultCaches() {
    static TLiveVaultCaches live;
    return live;
}

}  // namespace

TQlVaultCaches::TQlVaultCaches() {
    LiveVaultCaches().Add(this);
}

TQlVaultCaches::~TQlVaultCaches() {
    LiveVaultCaches().Remove(this);
}

TQlVaultCaches& CurrentVaultCaches() {
    return LiveVaultCaches().Current();
}

TQlFileCache& TrashedCache() {
    return CurrentVaultCaches().Trashed;
}

TQlFileCache& NotesCache() {
    return CurrentVaultCaches().Notes;
}

TQlFileCache& StrengthCache() {
    return CurrentVaultCaches().Strength;
}

TQlFileCache& FolderTitleCache() {
    return CurrentVaultCaches().FolderTitle;
}

TScanCache& ScanCache() {
    return CurrentVaultCaches().Scans;
}

}  // namespace quillet
