#pragma once

#include <string>
#include <unordered_map>

#include "vault/files/file_cache.h"
#include "vault/scan/scan_cache.h"

namespace quillet {

namespace platform {
template <typename T>
class LiveObjects;
}  // namespace platform

// What the caches know of the vault files: values computed from item and folder
// files (trashed flags, decrypted notes, strengths, folder titles), file texts,
// and the facts of the last few vault folders scanned. Entries are keyed by path
// and checked against the file, so they outlive any one vault object on purpose:
// a vault opened again scans warm.
//
// The program's startup (or a test fixture) creates one and owns it for as long
// as it runs; while it lives, the vault's code uses it (TrashedCache(),
// ScanCache()...), so a test that makes its own starts cold and leaves nothing
// behind. Objects nest: the one made last serves until it goes, then the one
// before it serves again. Where none was made (a tool, a fuzz target), one made
// on first use serves for the whole process. Used from the thread of the vault's
// owner; it must outlive the vault objects using it.
class TQlVaultCaches {
public:
    TQlVaultCaches();
    ~TQlVaultCaches();
    TQlVaultCaches(const TQlVaultCaches&) = delete;
    TQlVaultCaches& operator=(const TQlVaultCaches&) = delete;

    TQlFileCache Trashed;
    TQlFileCache Notes;
    TQlFileCache Strength;
    TQlFileCache FolderTitle;
    std::unordered_map<std::string, TFileInfo> Texts;
    TScanCache Scans;

private:
    struct TUnlisted {};
    explicit TQlVaultCaches(TUnlisted) {}  // the process's own, never in the list
    // The objects that serve while they live, the last made first.
    static platform::LiveObjects<TQlVaultCaches>& Live();
    friend TQlVaultCaches& CurrentVaultCaches();
};

// The caches that serve now.
TQlVaultCaches& CurrentVaultCaches();

// The four value caches of the item and folder files, of the vault caches in force.
TQlFileCache& TrashedCache();
TQlFileCache& NotesCache();
TQlFileCache& StrengthCache();
TQlFileCache& FolderTitleCache();

// The file's text (ReadTextFile) from the text cache of the vault caches in
// force (one entry per path, compared exactly) when its entry was recorded
// with this stamp; otherwise read now and recorded with the stamp. An invalid
// stamp reads the file and caches nothing usable.
std::string CachedTextFile(const std::string& path, const TFileStamp& stamp);
// The same with the stamp of the scan's search record, so an unchanged file is
// never opened again.
std::string CachedTextFileFromFind(const std::string& path, const TSearchRec& rec);
void ClearFileCache();

}  // namespace quillet
