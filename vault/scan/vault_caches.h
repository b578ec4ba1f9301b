#pragma once

#include <string>
#include <unordered_map>

#include "vault/files/contents_text.h"
#include "vault/files/file_cache.h"
#include "vault/scan/scan_cache.h"

namespace quillet {

// What the caches know of the vault files: values computed from item and folder
// files (trashed flags, decrypted notes, strengths, folder titles), file texts,
// and the facts of the last few vault folders scanned. Entries are keyed by path
// and checked against the file, so they may outlive any one vault object: a
// program owns one and hands it to each vault object it makes, so a vault opened
// again scans warm. A vault object given none owns its own, cold, which goes with
// it. Used from the thread of the vault's owner; it must outlive the vault objects
// it was handed to.
class TQlVaultCaches {
public:
    TQlVaultCaches() = default;
    TQlVaultCaches(const TQlVaultCaches&) = delete;
    TQlVaultCaches& operator=(const TQlVaultCaches&) = delete;

    TQlFileCache Trashed;
    TQlFileCache Notes;
    TQlFileCache Strength;
    TQlFileCache FolderTitle;
    std::unordered_map<std::string, TFileInfo> Texts;
    TScanCache Scans;
    // The contents index as this process last wrote it, by path: a writer that
    // finds the file still holding that text splices its row in without
    // locating the rows again.
    std::unordered_map<std::string, TQlContentsText> Contents;

    // The file's text (ReadTextFile) from the text cache (one entry per path,
    // compared exactly) when its entry was recorded with this stamp; otherwise
    // read now and recorded with the stamp. An invalid stamp reads the file and
    // caches nothing usable.
    std::string CachedTextFile(const std::string& path, const TFileStamp& stamp);
    // The same with the stamp of the scan's search record, so an unchanged file
    // is never opened again.
    std::string CachedTextFileFromFind(const std::string& path, const TSearchRec& rec);
    void ClearFileCache() { Texts.clear(); }
};

}  // namespace quillet
