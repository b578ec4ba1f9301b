/*
 * Checks how vault folders are judged and a few small helpers. ValidateKeychainFolder gives 0 for
 * a usable folder and a code for the first fault found: 1 when the path is missing or not a
 * folder, 2 for a wrong extension, 3 for a bad key file and 4 when it cannot write, and the cases
 * sit in one parameter table. Other tests cover the marker file left by the write test, the
 * message for each code including the Dropbox one, the Y/N column values, accent folding and the
 * lock sounds.
 */
#include "vault/keychain/keychain.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <vector>

#include <QFile>

#include "tests/support/test_env.h"
#include "tests/vault/vault_fixture.h"
#include "vault/app/settings.h"
#include "vault/crypt/crypt.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using test::MakeVaultFolder;
using test::TempDir;
using test::WriteFile;

struct ValidationCase {
    const char* name;
    // Builds whatever the case needs inside the temporary folder and returns the path to check.
    std::function<std::string(const TempDir&)> make;  // the path to validate
    // Passed as the second argument; the write test runs only when it is true.
    bool writeTest;
    int want;
};

// Makes test output show the case's name.
void PrintTo(const ValidationCase& c, std::ostream* os) {
    *os << c.name;
}

class ValidateKeychainFolderTest : public ::testing::TestWithParam<ValidationCase> {};

TEST_P(ValidateKeychainFolderTest, GivesTheCodeOfTheFirstFault) {
    test::ScopedUserEnvironment env;
    TempDir dir;
    const auto& c = GetParam();
    EXPECT_EQ(ValidateKeychainFolder(c.make(dir), c.writeTest), c.want);
}

// The extension is matched ignoring case, and a longer one that begins with tamberkeychain is
// accepted too. A dot only in a parent folder gives 2, so only the last path part is looked at. A
// trailing slash does no harm, and the key file must be a readable JSON object.
INSTANTIATE_TEST_SUITE_P(
    Folders, ValidateKeychainFolderTest,
    ::testing::Values(
        ValidationCase{"Usable",
                       [](const TempDir& d) { return MakeVaultFolder(d.Path() / "X.tamberkeychain"); }, true,
                       0},
        ValidationCase{"CapitalName",
                       [](const TempDir& d) { return MakeVaultFolder(d.Path() / "X.TAMBERKEYCHAIN"); }, false,
                       0},
        ValidationCase{"LongerExtension",
                       [](const TempDir& d) { return MakeVaultFolder(d.Path() / "X.tamberkeychainold"); },
                       false, 0},
        ValidationCase{"TrailingSlash",
                       [](const TempDir& d) { return MakeVaultFolder(d.Path() / "X.tamberkeychain") + "/"; },
                       true, 0},
        ValidationCase{"EmptyPath", [](const TempDir&) { return std::string(); }, false, 1},
        ValidationCase{"MissingFolder", [](const TempDir& d) { return d / "none.tamberkeychain"; }, false, 1},
        ValidationCase{"FileNotFolder",
                       [](const TempDir& d) {
                           WriteFile(d.Path() / "f.tamberkeychain", "{}");
                           return d / "f.tamberkeychain";
                       },
                       false, 1},
        ValidationCase{"OtherExtension",
                       [](const TempDir& d) { return MakeVaultFolder(d.Path() / "X.keychain"); }, false, 2},
        ValidationCase{"NoExtension", [](const TempDir& d) { return MakeVaultFolder(d.Path() / "Vault"); },
                       false, 2},
        ValidationCase{"DotInParentOnly",
                       [](const TempDir& d) { return MakeVaultFolder(d.Path() / "p.tamberkeychain/Vault"); },
                       false, 2},
        ValidationCase{"NoKeyFile",
                       [](const TempDir& d) {
                           fs::create_directories(d.Path() / "X.tamberkeychain/data/default");
                           return d / "X.tamberkeychain";
                       },
                       false, 3},
        ValidationCase{"EmptyKeyFile",
                       [](const TempDir& d) { return MakeVaultFolder(d.Path() / "X.tamberkeychain", ""); },
                       false, 3},
        ValidationCase{"KeyFileNotAnObject",
                       [](const TempDir& d) { return MakeVaultFolder(d.Path() / "X.tamberkeychain", "[]"); },
                       false, 3},
        ValidationCase{"KeyFileStartsWithNul",
                       [](const TempDir& d) {
                           // The length argument keeps the leading NUL, which a plain C string
                           // would end at.
                           return MakeVaultFolder(d.Path() / "X.tamberkeychain", std::string("\0{}", 3));
                       },
                       false, 3},
        ValidationCase{"KeyFileIsAFolder",
                       [](const TempDir& d) {
                           fs::create_directories(d.Path() /
                                                  "X.tamberkeychain/data/default/encryptionKeys.js");
                           return d / "X.tamberkeychain";
                       },
                       false, 3},
        // A folder in the marker's place cannot be opened for writing, even by root.
        ValidationCase{"MarkerCannotBeOpened",
                       [](const TempDir& d) {
                           const std::string vault = MakeVaultFolder(d.Path() / "X.tamberkeychain");
                           // A folder where the marker file belongs blocks the write test whoever
                           // runs it.
                           fs::create_directories(fs::path(vault) / "data/default" / WriteTestMarkerName());
                           return vault;
                       },
                       true, 4},
        ValidationCase{"MarkerFaultUnseenWithoutWriteTest",
                       [](const TempDir& d) {
                           const std::string vault = MakeVaultFolder(d.Path() / "X.tamberkeychain");
                           fs::create_directories(fs::path(vault) / "data/default" / WriteTestMarkerName());
                           return vault;
                       },
                       false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The marker is written only when the write test runs, it is not removed afterwards, and finding
// it already there on a second run still gives 0.
TEST(ValidateKeychainFolder, WriteTestLeavesItsMarker) {
    TempDir dir;
    const std::string vault = MakeVaultFolder(dir.Path() / "X.tamberkeychain");
    const fs::path marker = fs::path(vault) / "data/default/.com.tamberworks.Quillet.write";
    EXPECT_EQ(ValidateKeychainFolder(vault, false), 0);
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(ValidateKeychainFolder(vault, true), 0);
    EXPECT_TRUE(fs::is_regular_file(marker));
    EXPECT_EQ(ValidateKeychainFolder(vault, true), 0);
    EXPECT_TRUE(fs::is_regular_file(marker));
}

TEST(ValidateKeychainFolder, ReadOnlyFolderFailsTheWriteTest) {
    // Permission bits do not stop root, so the check is skipped when running as root.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders; the marker-folder case covers code 4";
    TempDir dir;
    const std::string vault = MakeVaultFolder(dir.Path() / "X.tamberkeychain");
    fs::permissions(fs::path(vault) / "data/default", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(ValidateKeychainFolder(vault, true), 4);
    EXPECT_EQ(ValidateKeychainFolder(vault, false), 0);
    // Gives the owner full rights back so the temporary folder can be removed.
    fs::permissions(fs::path(vault) / "data/default", fs::perms::owner_all);
}

TEST(KeychainErrorText, NamesThePathInEachMessage) {
    test::ScopedUserEnvironment env;  // no Dropbox in the private home
    // Code 0 has no message; every other message quotes the path.
    EXPECT_EQ(KeychainErrorText(0, "/v"), "");
    EXPECT_EQ(KeychainErrorText(1, "/v"), "\"/v\" does not exist.");
    EXPECT_EQ(KeychainErrorText(2, "/v"), "\"/v\" is not a Quillet Data Folder.");
    EXPECT_EQ(KeychainErrorText(3, "/v"),
              "\"/v\" is not a Quillet Data Folder.\r\n\r\n"
              "Changing your master password in the Mac version might correct this problem.");
    EXPECT_EQ(KeychainErrorText(4, "/v"), "\"/v\" is read-only.");
}

// Fakes a Dropbox install in the private home: an executable dropboxd and a Dropbox folder whose
// settings file names the vault. Code 3 for that vault, even with a trailing slash, blames
// syncing, while any other vault gets the Mac advice.
TEST(KeychainErrorText, BlamesDropboxForTheVaultItIsSyncing) {
    test::ScopedUserEnvironment env;
    const fs::path home = env.Home();
    fs::create_directories(home / ".dropbox-dist");
    WriteFile(home / ".dropbox-dist/dropboxd", "#!/bin/sh\n");
    fs::permissions(home / ".dropbox-dist/dropboxd", fs::perms::owner_all);
    fs::create_directories(home / "Dropbox/Q.tamberkeychain");
    WriteFile(home / "Dropbox/.com.tamberworks.Quillet.settings", "Q.tamberkeychain");

    EXPECT_EQ(KeychainErrorText(3, (home / "Dropbox/Q.tamberkeychain/").string()),
              "\"" + (home / "Dropbox/Q.tamberkeychain/").string() +
                  "\" is not a Quillet Data Folder.\r\n\r\n"
                  "Dropbox is probably busy syncing your Quillet Data. Please wait.");
    EXPECT_NE(KeychainErrorText(3, (home / "Other.tamberkeychain").string()).find("Mac version"),
              std::string::npos);
}

TEST(TrashedColumn, YesAndNo) {
    EXPECT_EQ(BoolToYN(true), "Y");
    EXPECT_EQ(BoolToYN(false), "N");
    // Only a single Y, in either case, reads as true; empty text and Yes do not.
    EXPECT_TRUE(YNToBool("Y"));
    EXPECT_TRUE(YNToBool("y"));
    EXPECT_FALSE(YNToBool("N"));
    EXPECT_FALSE(YNToBool(""));
    EXPECT_FALSE(YNToBool("Yes"));
}

TEST(FoldAccents, FoldsTheTableAndNothingElse) {
    // Only the listed accented letters fold to their base letter. Others, such as Å, Ç, ß and Ÿ,
    // are kept, and HasFoldableLetters is false when nothing would change.
    EXPECT_EQ(FoldAccents(u"ÀÁÂÃÄàáâãäÈÉÊËèéêëÌÍÎÏìíîïÑñÒÓÔÕÖòóôõöÙÚÛÜùúûüÿ"),
              u"AAAAAaaaaaEEEEeeeeIIIIiiiiNnOOOOOoooooUUUUuuuuy");
    const std::u16string kept = u"ÅåÆæÇçØøÝýßŸ×÷€ plain";
    EXPECT_EQ(FoldAccents(kept), kept);
    EXPECT_FALSE(HasFoldableLetters(kept));
    EXPECT_TRUE(HasFoldableLetters(u"caf\u00e9"));
    EXPECT_FALSE(HasFoldableLetters(u""));
}

TEST(LockSound, FollowsTheSoundsSettingAndTheLockState) {
    test::ScopedUserEnvironment env;
    TQlSettings settings;
    std::vector<std::string> played;
    const TLockSoundPlayer player = [&played](const std::string& name) { played.push_back(name); };
    // True plays lockClosing and false plays lockOpening, and once sounds are off nothing plays.
    PlayLockSound(settings, true, player);  // on by default
    PlayLockSound(settings, false, player);
    settings.Set(setting::Sounds, false);
    PlayLockSound(settings, true, player);
    EXPECT_EQ(played, (std::vector<std::string>{"lockClosing", "lockOpening"}));
    // Both sounds are there to play.
    EXPECT_TRUE(QFile::exists(":/sounds/lockClosing"));
    EXPECT_TRUE(QFile::exists(":/sounds/lockOpening"));
}

}  // namespace
}  // namespace quillet
