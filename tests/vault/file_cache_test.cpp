#include "vault/files/file_cache.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/errors.h"
#include "tests/support/test_env.h"
#include "vault/app/settings.h"
#include "vault/files/file_procs.h"
#include "vault/items/ql_items.h"
#include "vault/keychain/item_factory.h"
#include "vault/keychain/keychain.h"
#include "vault/keychain/keychain_keys.h"
#include "vault/scan/keychain_scans.h"
#include "vault/scan/vault_caches.h"
#include "vault/text/ql_consts.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

std::string ScanText(TQlVaultCaches& caches, const std::string& path) {
    TSearchRec rec;
    EXPECT_EQ(BrokerFindFirst(path, faAnyFile, rec), 0);
    return caches.CachedTextFileFromFind(path, rec);
}

TEST(FileCache, UnchangedFileIsNeverReadAgain) {
    TempDir dir;
    const std::string file = dir / "item.quillet";
    WriteFile(file, "first");
    const TFileStamp stamp = GetFileStamp(file);
    ASSERT_TRUE(stamp.Valid());
    TQlVaultCaches caches;
    EXPECT_EQ(caches.CachedTextFile(file, stamp), "first");
    fs::remove(file);
    EXPECT_EQ(caches.CachedTextFile(file, stamp), "first");    // came from the cache
    EXPECT_EQ(caches.CachedTextFile(file, TFileStamp{}), "");  // no stamp: always read
}

TEST(FileCache, RewriteWithinTheSameSecondIsSeen) {
    TempDir dir;
    const std::string file = dir / "item.quillet";
    TQlVaultCaches caches;
    SaveTextFile(file, "version one");
    EXPECT_EQ(ScanText(caches, file), "version one");
    // Same size, same DOS date-time, at once: a new inode tells it apart.
    SaveTextFile(file, "version two");
    EXPECT_EQ(ScanText(caches, file), "version two");
    // Written in place by someone else: the size tells it apart.
    WriteFile(file, "version three!");
    EXPECT_EQ(ScanText(caches, file), "version three!");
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
}

// A vault from the template holding one secure note, made by a vault object of
// its own, and what each vault object given (or not given) caches keeps of it.
class VaultCaches : public ::testing::Test {
protected:
    void SetUp() override {
        m_path = CreateKeychainFromTemplate(m_dir / "Vault", u"pw");
        TKeychain maker{{.Settings = &m_settings}};
        ASSERT_TRUE(maker.Open(m_path));
        ASSERT_TRUE(maker.Unlock(u"pw"));
        TQlItemFactory note(maker, "", "", u"Note", "securenotes.SecureNote", QlNoteClass);
        ASSERT_TRUE(note.SaveContents()) << note.Error();
        m_uuid = note.Uuid();
    }
    TKeychainServices Given(TQlVaultCaches* caches) { return {.Settings = &m_settings, .Caches = caches}; }
    std::string NoteFile() const { return m_path + "/data/default/" + m_uuid + ".quillet"; }
    // Scans the vault and reads the note's trashed flag, as a list does.
    void Use(TKeychain& vault) {
        ASSERT_TRUE(vault.Open(m_path));
        EXPECT_EQ(KeychainScans(vault).CountItems("securenotes"), 1);
        EXPECT_FALSE(IsItemFileTrashed(vault.GetEngine(), vault.Caches(), m_path, m_uuid));
    }
    static size_t ScannedFiles(TQlVaultCaches& caches, const std::string& path) {
        return caches.Scans.Folder(path + "/data/default/").Count();
    }

    test::ScopedUserEnvironment m_env;
    TQlSettings m_settings;
    TempDir m_dir;
    std::string m_path;
    std::string m_uuid;
};

TEST_F(VaultCaches, TwoVaultsGivenOneCachesShareWarmEntries) {
    TQlVaultCaches shared;
    {
        TKeychain first(Given(&shared));
        EXPECT_EQ(&first.Caches(), &shared);
        Use(first);
    }
    // What the first vault object read outlives it, for the next one given the caches.
    TKeychain second(Given(&shared));
    EXPECT_EQ(&second.Caches(), &shared);
    EXPECT_NE(second.Caches().Trashed.Lookup(NoteFile()), nullptr);
    EXPECT_EQ(ScannedFiles(second.Caches(), m_path), 1u);
    Use(second);
    EXPECT_EQ(shared.Trashed.Count(), 1u);  // one entry per path, not one per vault object

    // The entries still answer only for the file as it was.
    const std::string text = ReadFile(NoteFile());
    SaveTextFile(NoteFile(), text);
    EXPECT_EQ(shared.Trashed.Lookup(NoteFile()), nullptr);
}

TEST_F(VaultCaches, AVaultGivenNoneStartsColdAndLeavesNothingBehind) {
    TQlVaultCaches shared;
    TKeychain warm(Given(&shared));
    Use(warm);
    ASSERT_NE(shared.Trashed.Lookup(NoteFile()), nullptr);
    {
        TKeychain own(Given(nullptr));
        EXPECT_NE(&own.Caches(), &shared);
        EXPECT_EQ(own.Caches().Trashed.Lookup(NoteFile()), nullptr)
            << "the program's warm caches are not its";
        EXPECT_EQ(ScannedFiles(own.Caches(), m_path), 0u);
        Use(own);
        EXPECT_NE(own.Caches().Trashed.Lookup(NoteFile()), nullptr);
    }
    TKeychain next(Given(nullptr));
    EXPECT_EQ(next.Caches().Trashed.Lookup(NoteFile()), nullptr);
    EXPECT_EQ(ScannedFiles(next.Caches(), m_path), 0u);
    EXPECT_EQ(shared.Trashed.Count(), 1u);  // untouched by the vaults with their own
}

TEST(VaultObject, RefusesToBeMadeWithoutSettings) {
    EXPECT_THROW(TKeychain{TKeychainServices{}}, EQuillet);
}

}  // namespace
}  // namespace quillet
