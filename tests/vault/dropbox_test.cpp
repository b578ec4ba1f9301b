/*
 * Checks how the Dropbox helpers find the client, its synced folder and the vault pointer file.
 * Each test runs in a throwaway home that starts with no client and no config, and the fixture
 * adds only the pieces a test needs. Folder lookup tries host.db first, then info.json, then falls
 * back to ~/Dropbox. The pointer is a path relative to the Dropbox folder's root, held in a
 * settings file there. It is read back only while it stays inside that folder, and it is rewritten
 * only for an installed client and a real vault inside the folder that has not opted out.
 */
#include "vault/keychain/dropbox.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <QByteArray>

#include "tests/support/test_env.h"
#include "tests/vault/vault_fixture.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

// A private home with the Dropbox client's files.
class DropboxTest : public ::testing::Test {
protected:
    // Makes the client count as installed: once this executable exists, IsDropboxInstalled turns
    // true and GetDropboxExe names it, as the first test shows.
    void InstallClient() {
        fs::create_directories(Home() / ".dropbox-dist");
        WriteFile(Home() / ".dropbox-dist/dropboxd", "#!/bin/sh\n");
        fs::permissions(Home() / ".dropbox-dist/dropboxd", fs::perms::owner_all);
    }
    // Lays out host.db as a first line followed by the folder path in Base64 on the second line. A
    // host.db with only one line is treated as broken. This does not create the folder, and a
    // folder that does not exist is ignored (see the Gone case).
    void WriteHostDb(const fs::path& folder) {
        fs::create_directories(Home() / ".dropbox");
        WriteFile(Home() / ".dropbox/host.db",
                  "0123456789abcdef\n" + QByteArray::fromStdString(folder.string()).toBase64().toStdString() +
                      "\n");
    }
    fs::path Home() const { return m_env.Home(); }
    // Sits at the root of the Box folder that WriteHostDb names, and holds the vault's path
    // relative to that root.
    fs::path Pointer() const { return Home() / "Box/.com.tamberworks.Quillet.settings"; }

    // Gives each test its own home, so the lookups never see the real user's client or settings.
    test::ScopedUserEnvironment m_env;
};

// With nothing installed, there is no host file and the folder falls back to the default, which
// has no trailing slash.
TEST_F(DropboxTest, FindsTheClientAndItsFolder) {
    EXPECT_FALSE(IsDropboxInstalled());
    EXPECT_EQ(GetDropboxHostFile(), "");
    EXPECT_EQ(GetDropboxFolder(), (Home() / "Dropbox").string());

    InstallClient();
    EXPECT_EQ(GetDropboxExe(), (Home() / ".dropbox-dist/dropboxd").string());
    EXPECT_TRUE(IsDropboxInstalled());

    fs::create_directories(Home() / "Box");
    WriteHostDb(Home() / "Box");
    EXPECT_EQ(GetDropboxHostFile(), (Home() / ".dropbox/host.db").string());
    // A folder taken from host.db comes back with a trailing slash appended, unlike the default
    // above.
    EXPECT_EQ(GetDropboxFolder(), (Home() / "Box/").string());
}

// Each source is tried in order: a one-line host.db and one naming a missing folder both drop
// through, and info.json's personal path is used once it names a real folder.
TEST_F(DropboxTest, FallsBackFromABrokenHostDbToInfoJsonAndTheDefault) {
    fs::create_directories(Home() / ".dropbox");
    WriteFile(Home() / ".dropbox/host.db", "only one line");
    EXPECT_EQ(GetDropboxFolder(), (Home() / "Dropbox").string());

    WriteHostDb(Home() / "Gone");  // names a folder that does not exist
    EXPECT_EQ(GetDropboxFolder(), (Home() / "Dropbox").string());

    fs::create_directories(Home() / "Info Box");
    WriteFile(Home() / ".dropbox/info.json",
              "{\"personal\": {\"path\": \"" + (Home() / "Info Box").string() + "\", \"host\": 1}}");
    EXPECT_EQ(GetDropboxFolder(), (Home() / "Info Box/").string());
}

TEST_F(DropboxTest, ReadsThePointerUnderTheDropboxFolder) {
    fs::create_directories(Home() / "Box/Quillet/Personal.tamberkeychain");
    WriteHostDb(Home() / "Box");
    EXPECT_EQ(GetDropboxVaultPath(), "");
    // Leading spaces and the trailing newline are trimmed before the path is joined to the Dropbox
    // folder.
    WriteFile(Pointer(), "  Quillet/Personal.tamberkeychain\n");
    EXPECT_EQ(GetDropboxVaultPath(), (Home() / "Box/Quillet/Personal.tamberkeychain").string());
}

// Every pointer here must give an empty result: it escapes Box by .., by an absolute path or by a
// link, or it is empty or blank.
TEST_F(DropboxTest, IgnoresAPointerThatLeadsOutOfTheDropboxFolder) {
    fs::create_directories(Home() / "Box");
    fs::create_directories(Home() / "Outside.tamberkeychain");
    WriteHostDb(Home() / "Box");
    // The link inside Box leads back to the home, so link/Outside.tamberkeychain reads as inside
    // Box yet resolves outside; a check on the text alone would let it through.
    fs::create_symlink(Home(), Home() / "Box/link");
    for (const std::string& pointer : std::vector<std::string>{
             "../Outside.tamberkeychain", "Sub/../../Outside.tamberkeychain",
             (Home() / "Outside.tamberkeychain").string(), "link/Outside.tamberkeychain", "", "   "}) {
        WriteFile(Pointer(), pointer);
        EXPECT_EQ(GetDropboxVaultPath(), "") << pointer;
    }
}

TEST_F(DropboxTest, UpdateWritesTheRelativePathOfAVaultInside) {
    InstallClient();
    WriteHostDb(Home() / "Box");
    const std::string vault = test::MakeVaultFolder(Home() / "Box/Quillet/Mine.tamberkeychain");
    // The trailing slash passed in must not reach the file: the stored pointer is relative to Box,
    // with no slash and no newline.
    UpdateDropboxPointer(vault + "/");
    EXPECT_EQ(ReadFile(Pointer()), "Quillet/Mine.tamberkeychain");
    EXPECT_TRUE(IsDropboxVaultValid());
    EXPECT_TRUE(SameVaultPath(GetDropboxVaultPath(), vault));
}

TEST_F(DropboxTest, UpdateLeavesThePointerAloneWhenItShould) {
    fs::create_directories(Home() / "Box");
    WriteHostDb(Home() / "Box");
    const std::string inside = test::MakeVaultFolder(Home() / "Box/In.tamberkeychain");
    WriteFile(Pointer(), "Other.tamberkeychain");

    // Every call before the last must leave the pointer as written here.
    UpdateDropboxPointer(inside);  // Dropbox is not installed
    EXPECT_EQ(ReadFile(Pointer()), "Other.tamberkeychain");

    InstallClient();
    // Outside the folder, also where the name only begins like it.
    UpdateDropboxPointer(test::MakeVaultFolder(Home() / "Out.tamberkeychain"));
    // BoxMore starts with the letters of Box, so being inside has to be decided by whole path
    // parts, not by a string prefix.
    UpdateDropboxPointer(test::MakeVaultFolder(Home() / "BoxMore/In.tamberkeychain"));
    EXPECT_EQ(ReadFile(Pointer()), "Other.tamberkeychain");

    // A vault that opted out.
    fs::create_directories(fs::path(inside) / "config");
    WriteFile(fs::path(inside) / "config/use-mobile-sync", "N");
    UpdateDropboxPointer(inside);
    EXPECT_EQ(ReadFile(Pointer()), "Other.tamberkeychain");

    // A folder that is no vault.
    fs::create_directories(Home() / "Box/Plain");
    // Plain exists inside Box but was not made as a vault, so it is not recorded.
    UpdateDropboxPointer((Home() / "Box/Plain").string());
    EXPECT_EQ(ReadFile(Pointer()), "Other.tamberkeychain");

    // Setting the flag to lowercase y turns mobile sync back on, and only now does the pointer
    // change.
    WriteFile(fs::path(inside) / "config/use-mobile-sync", "y");
    UpdateDropboxPointer(inside);
    EXPECT_EQ(ReadFile(Pointer()), "In.tamberkeychain");
}

}  // namespace
}  // namespace quillet
