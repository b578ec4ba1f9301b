#include "vault/scan/vault_caches.h"

#include <memory>

#include "platform/live_objects.h"
#include "vault/files/file_procs.h"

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

std::string CachedTextFile(const std::string& path, const TFileStamp& stamp) {
    TFileInfo& info = CurrentVaultCaches().Texts[path];
    if (info.FileName.empty())
        info.FileName = path;
    if (!stamp.Valid() || !info.Date.Valid() || info.Date != stamp) {
        info.Text = ReadTextFile(path);
        info.Date = stamp;
    }
    return info.Text;
}

std::string CachedTextFileFromFind(const std::string& path, const TSearchRec& rec) {
    return CachedTextFile(path, FileStampFromFind(rec));
}

void ClearFileCache() {
    CurrentVaultCaches().Texts.clear();
}

}  // namespace quillet
