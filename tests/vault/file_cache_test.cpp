#include "vault/files/file_cache.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/test_env.h"
#include "vault/files/file_procs.h"
#include "vault/scan/vault_caches.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::WriteFile;

std::string ScanText(const std::string& path) {
    TSearchRec rec;
    EXPECT_EQ(BrokerFindFirst(path, faAnyFile, rec), 0);
    return CachedTextFileFromFind(path, rec);
}

TEST(FileCache, UnchangedFileIsNeverReadAgain) {
    TempDir dir;
    const std::string file = dir / "item.quillet";
    WriteFile(file, "first");
    const TFileStamp stamp = GetFileStamp(file);
    ASSERT_TRUE(stamp.Valid());
    EXPECT_EQ(CachedTextFile(file, stamp), "first");
    fs::remove(file);
    EXPECT_EQ(CachedTextFile(file, stamp), "first");    // came from the cache
    EXPECT_EQ(CachedTextFile(file, TFileStamp{}), "");  // no stamp: always read
}

TEST(FileCache, RewriteWithinTheSameSecondIsSeen) {
    TempDir dir;
    const std::string file = dir / "item.quillet";
    SaveTextFile(file, "version one");
    EXPECT_EQ(ScanText(file), "version one");
    // Same size, same DOS date-time, at once: a new inode tells it apart.
    SaveTextFile(file, "version two");
    EXPECT_EQ(ScanText(file), "version two");
    // Written in place by someone else: the size tells it apart.
    WriteFile(file, "version three!");
    EXPECT_EQ(ScanText(file), "version three!");
    EXPECT_EQ(GetFileAge(file), FileDosDateTime(TSearchRec{"", 0, 0, GetFileStamp(file).ModifiedNs, 0, {}}));
}

TEST(ValueCache, ValueHoldsWhileTheFileIsUnchanged) {
    TempDir dir;
    const std::string file = dir / "folder.quillet";
    WriteFile(file, "{}");
    TQlFileCache cache;
    EXPECT_EQ(cache.Lookup(file), nullptr);
    cache.Store(file, std::string("Work"));
    ASSERT_NE(cache.Lookup(file), nullptr);
    EXPECT_EQ(std::get<std::string>(*cache.Lookup(file)), "Work");

    SaveTextFile(file, "{}");  // same bytes, a new version of the file
    EXPECT_EQ(cache.Lookup(file), nullptr);
    StoreCacheValue(cache.Item(file), std::u16string(u"Home"));
    EXPECT_EQ(std::get<std::u16string>(*cache.Lookup(file)), u"Home");
    EXPECT_EQ(cache.Count(), 1u);

    // A missing file holds no value.
    const std::string gone = dir / "gone.quillet";
    cache.Store(gone, true);
    EXPECT_FALSE(IsCacheItemValid(cache.Item(gone)));
    EXPECT_EQ(cache.Lookup(gone), nullptr);
    cache.Clear();
    EXPECT_EQ(cache.Count(), 0u);
    EXPECT_NE(&NotesCache(), &TrashedCache());
}

TEST(VaultCaches, TheCachesMadeLastServeUntilTheyGo) {
    TempDir dir;
    const std::string file = dir / "item.quillet";
    WriteFile(file, "{}");
    TQlVaultCaches outer;
    NotesCache().Store(file, std::u16string(u"outer notes"));
    {
        TQlVaultCaches inner;
        EXPECT_EQ(NotesCache().Lookup(file), nullptr) << "new caches start cold";
        EXPECT_EQ(&ScanCache(), &inner.Scans);
        NotesCache().Store(file, std::u16string(u"inner notes"));
    }
    EXPECT_EQ(&NotesCache(), &outer.Notes);
    EXPECT_EQ(std::get<std::u16string>(*NotesCache().Lookup(file)), u"outer notes");
}

}  // namespace
}  // namespace quillet
