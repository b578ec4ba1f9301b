#include "vault/scan/vault_caches.h"

#include "vault/files/file_procs.h"

namespace quillet {

std::string TQlVaultCaches::CachedTextFile(const std::string& path, const TFileStamp& stamp) {
    TFileInfo& info = Texts[path];
    if (info.FileName.empty())
        info.FileName = path;
    if (!stamp.Valid() || !info.Date.Valid() || info.Date != stamp) {
        info.Text = ReadTextFile(path);
        info.Date = stamp;
    }
    return info.Text;
}

std::string TQlVaultCaches::CachedTextFileFromFind(const std::string& path, const TSearchRec& rec) {
    return CachedTextFile(path, FileStampFromFind(rec));
}

}  // namespace quillet
