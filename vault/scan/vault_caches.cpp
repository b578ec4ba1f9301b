#include "vault/scan/vault_caches.h"

#include <memory>

#include "platform/live_objects.h"

namespace quillet {

// Each object is owned by whoever made it; the list only points at it.
platform::LiveObjects<TQlVaultCaches>& TQlVaultCaches::Live() {
    static platform::LiveObjects<TQlVaultCaches> live(
        [] { return std::shared_ptr<TQlVaultCaches>(new TQlVaultCaches(TUnlisted{})); });
    return live;
}

TQlVaultCaches::TQlVaultCaches() {
    Live().Add(std::shared_ptr<TQlVaultCaches>(this, [](TQlVaultCaches*) {}));
}

TQlVaultCaches::~TQlVaultCaches() {
    Live().Remove(this);
}

TQlVaultCaches& CurrentVaultCaches() {
    return *TQlVaultCaches::Live().Current();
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
