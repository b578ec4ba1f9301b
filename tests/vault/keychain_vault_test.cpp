/*
 * Tests for the keychain vault object: opening a vault folder, unlocking and locking it, the
 * announcements it makes, how it judges key files and index files, password changes, moves, and
 * reading values from its script engine. Each test gets a fresh vault made from a template whose
 * password is "right", in a temporary folder. Lock sounds and lock and path changes are collected
 * into lists so tests can compare their exact order. Disk writes go through a disk that can be
 * told to fail. Objects made inside a test take the same hooks from Recorded().
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "platform/errors.h"
#include "tests/support/full_disk.h"
#include "tests/support/peer_tools.h"
#include "tests/support/test_env.h"
#include "tests/vault/vault_fixture.h"
#include "vault/app/settings.h"
#include "vault/crypt/crypt.h"
#include "vault/items/ql_items.h"
#include "vault/keychain/keychain.h"
#include "vault/keychain/keychain_keys.h"
#include "vault/keychain/vault_keys.h"
#include "vault/text/ql_consts.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// A private home, a new vault and a record of what the vault object announced.
class VaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The template vault's master password is "right", and every test below unlocks with it.
        m_vaultPath = CreateKeychainFromTemplate(m_dir / "Vault", u"right");
        // The handlers are installed before any Open, so the first recorded event of a test is the
        // path change its Open causes.
        Watch(m_vault);
    }
    // Every vault object of a test records its lock sounds and writes to the test's disk.
    TKeychainServices Recorded() {
        // The settings pointer lets a test turn sounds off through m_settings, as
        // SoundsOffStillAnnouncesTheChange does.
        return {.LockSound = [this](const std::string& name) { m_sounds.push_back(name); },
                .Settings = &m_settings,
                .Disk = m_disk.Disk()};
    }
    void Watch(TKeychain& vault) {
        // Locked() is read inside the handler, so each entry records the state after the change
        // rather than the call that caused it.
        vault.OnLockChange = [this](TKeychain& v) { m_events.push_back(v.Locked() ? "locked" : "unlocked"); };
        vault.OnPathChange = [this](TKeychain& v) { m_events.push_back("path " + v.Path()); };
    }

    test::ScopedUserEnvironment m_env;
    TQlSettings m_settings;  // fresh for each test
    TempDir m_dir;
    std::string m_vaultPath;
    // This is declared before m_vault because members are built in declaration order and
    // Recorded() reads m_disk.Disk() while m_vault is being built.
    test::FaultyDisk m_disk;
    TKeychain m_vault{Recorded()};
    std::vector<std::string> m_events;
    std::vector<std::string> m_sounds;
};

TEST_F(VaultTest, UnlocksWithTheRightPasswordOnly) {
    EXPECT_TRUE(m_vault.Locked());
    // The trailing slash is accepted, and Path() reports the folder without it.
    ASSERT_TRUE(m_vault.Open(m_vaultPath + "/"));
    EXPECT_EQ(m_vault.Path(), m_vaultPath);
    EXPECT_TRUE(m_vault.Locked());
    EXPECT_EQ(m_vault.GetContentsFileName(), m_vaultPath + "/data/default/contents.js");
    // 1000 is the SL5 iteration count stored in the template's key file.
    EXPECT_EQ(m_vault.IterationsSL5(), 1000);

    // A wrong password leaves the vault locked and plays no sound.
    EXPECT_FALSE(m_vault.Unlock(u"wrong"));
    EXPECT_TRUE(m_vault.Locked());
    EXPECT_TRUE(m_sounds.empty());

    EXPECT_TRUE(m_vault.Unlock(u"right"));
    EXPECT_FALSE(m_vault.Locked());
    // Both levels open: an item under each key encrypts and decrypts.
    std::string sl3Key, plain;
    ASSERT_TRUE(m_vault.EvalString("keychain.keyIDs.SL3", sl3Key));
    // This checks both key levels. EncryptItem gives bytes, and DecryptItem takes base64 text, so
    // the bytes are turned into chars and encoded first.
    for (const std::string& keyId : {m_vault.GetSL5KeyID(), sl3Key}) {
        const TQlChars cipher = ByteListToChars(m_vault.GetCrypt().EncryptItem("{\"secret\":1}", keyId));
        ASSERT_TRUE(m_vault.GetCrypt().DecryptItem(EncodeBase64(cipher), keyId, plain));
        EXPECT_EQ(plain, "{\"secret\":1}");
    }

    // Unlocked, any password passes, and nothing is announced.
    EXPECT_TRUE(m_vault.Unlock(u"wrong"));
    m_vault.Lock();
    EXPECT_TRUE(m_vault.Locked());
    // Once locked, the level keys are gone, so decrypting fails inside the script engine.
    EXPECT_THROW(m_vault.GetCrypt().DecryptItem("AAAA", sl3Key, plain), EQlJavaScript);
    m_vault.Lock();  // already locked: no second announcement

    // The list holds one event each for open, unlock and lock. The unlock that succeeded while
    // already unlocked and the second Lock add nothing.
    EXPECT_EQ(m_events, (std::vector<std::string>{"path " + m_vaultPath, "unlocked", "locked"}));
    EXPECT_EQ(m_sounds, (std::vector<std::string>{"lockOpening", "lockClosing"}));
}

TEST_F(VaultTest, SoundsOffStillAnnouncesTheChange) {
    // With sounds off, the lock and unlock events still arrive: path, unlocked and locked, which
    // makes three.
    m_settings.Set(setting::Sounds, false);
    ASSERT_TRUE(m_vault.Open(m_vaultPath));
    ASSERT_TRUE(m_vault.Unlock(u"right"));
    m_vault.Lock();
    EXPECT_TRUE(m_sounds.empty());
    EXPECT_EQ(m_events.size(), 3u);
}

TEST_F(VaultTest, OpenOfTheSamePathDoesNothingAndABadFolderChangesNothing) {
    ASSERT_TRUE(m_vault.Open(m_vaultPath));
    ASSERT_TRUE(m_vault.Unlock(u"right"));
    // Opening the folder that is already open succeeds without relocking, so the vault stays
    // unlocked.
    EXPECT_TRUE(m_vault.Open(m_vaultPath));
    EXPECT_FALSE(m_vault.Locked());

    try {
        // The message names the key file that Open looks for under data/default.
        m_vault.Open(m_dir / "Empty.tamberkeychain");
        FAIL() << "no exception";
    } catch (const EQuillet& e) {
        EXPECT_EQ(std::string(e.what()),
                  m_dir / "Empty.tamberkeychain/data/default/encryptionKeys.js" + " does not exist.");
    }
    // A key file that is script, not data, is never run and leaves the vault as it was.
    for (const std::string& keys : {std::string("{\"SL5\": (function(){ ran = 1; return 'x'; })()}"),
                                    std::string("{\"SL5\": \"unfinished"), std::string("[1]")}) {
        // A fresh vault folder is written around each bad key file. Open refuses it and keeps the
        // current path and unlocked state.
        const std::string other = test::MakeVaultFolder(m_dir.Path() / "Bad.tamberkeychain", keys);
        EXPECT_FALSE(m_vault.Open(other)) << keys;
        EXPECT_EQ(m_vault.Path(), m_vaultPath);
        EXPECT_FALSE(m_vault.Locked());
    }
    std::string ran;
    // If the first key file's function had run, ran would exist as a global. Its absence shows the
    // text was parsed as data.
    ASSERT_TRUE(m_vault.EvalString("typeof ran", ran));
    EXPECT_EQ(ran, "undefined");
}

// The key file decides how much work an open and an unlock do: a list that is
// no bounded array or an iteration count out of range makes it unusable, and
// the vault stays as it was.
TEST_F(VaultTest, AKeyFileCannotAskForUnboundedWork) {
    ASSERT_TRUE(m_vault.Open(m_vaultPath));
    ASSERT_TRUE(m_vault.Unlock(u"right"));
    const std::string keyFile = m_vaultPath + "/data/default/encryptionKeys.js";
    // The vault's own key file with one change, made by Python's json.
    const auto changed = [&](const std::string& change) {
        return test::Python(
            "(lambda k: (" + change + ", __import__('json').dumps(k))[1])(__import__('json').loads(a[0]))",
            {keyFile});
    };
    // The cases place the iteration limit at exactly 1000000, which is usable, while 1000001 is
    // refused. Zero, fractions, text and values past 32 bits are refused as well.
    const struct {
        const char* name;
        std::string change;
        bool usable;
    } cases[] = {
        {"a list that claims three billion entries", "k.update(list={'length': 3000000000})", false},
        {"a list longer than any vault's", "k.update(list=k['list'] + [{}] * 1001)", false},
        {"iterations above the highest", "[e.update(iterations=1000001) for e in k['list']]", false},
        {"iterations of INT_MAX", "[e.update(iterations=2147483647) for e in k['list']]", false},
        {"iterations beyond 32 bits", "[e.update(iterations=4294968296) for e in k['list']]", false},
        {"no iterations at all", "[e.update(iterations=0) for e in k['list']]", false},
        {"fractional iterations", "[e.update(iterations=1.5) for e in k['list']]", false},
        {"iterations as text", "[e.update(iterations='2000') for e in k['list']]", false},
        {"an identifier that is an object", "k['list'].append({'identifier': {'toString': 0, 'valueOf': 0}})",
         false},
        {"a key id that is an object", "k.update(SL3={'toString': 0})", false},
        {"the highest iterations", "[e.update(iterations=1000000) for e in k['list']]", true},
        {"extra entries of other keys", "k.update(list=k['list'] + [{'identifier': 'X'}, 5, None])", true},
    };
    // The folder Bad.tamberkeychain is rewritten for each case, so no case sees an earlier case's
    // file.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string other =
            test::MakeVaultFolder(m_dir.Path() / "Bad.tamberkeychain", changed(c.change));
        EXPECT_EQ(m_vault.Open(other), c.usable);
        // A usable key file makes Open switch to it. A refused one leaves the original path in
        // place.
        EXPECT_EQ(m_vault.Path(), c.usable ? other : m_vaultPath);
        if (c.usable) {
            // After a usable case, the original vault is reopened and unlocked, so the next case
            // starts from the same state.
            ASSERT_TRUE(m_vault.Open(m_vaultPath));
            ASSERT_TRUE(m_vault.Unlock(u"right"));
        }
        EXPECT_FALSE(m_vault.Locked());
        // Checking the password reads the key file afresh: it refuses the same counts.
        if (std::string(c.name).find("iterations") != std::string::npos && !c.usable) {
            EXPECT_FALSE(VerifyMasterPassword(other, u"right"));
        }
    }
    // The original key file was never touched, so it still verifies.
    EXPECT_TRUE(VerifyMasterPassword(m_vaultPath, u"right"));
}

// An SL3 entry whose data decrypts with the password (the padding check lets
// about one wrong key in 256 through) must still give the right key, or SL3
// stays locked: a wrong key would read every SL3 item as garbage.
TEST_F(VaultTest, SL3OpensOnlyWithAKeyItsValidationConfirms) {
    const std::string keyFile = m_vaultPath + "/data/default/encryptionKeys.js";
    const std::string original = ReadFile(keyFile);
    // The candidate SL3 key is encrypted with the vault password "right" at 1000 iterations, so it
    // decrypts when unlocking with the right password.
    const auto encrypted = [](const std::string& key) {
        return EncodeBase64(EncryptWithPasswordBytes(TQlChars(key.begin(), key.end()), "right", 1000));
    };
    const std::string other = MakeRandomKeyChars();
    const struct {
        const char* name;
        // In the Python below, an empty validation becomes None, which writes null into the entry.
        std::string data, validation;  // validation "" removes it
        bool opens;
    } cases[] = {
        {"another key's validation", encrypted(other), MakeKeyValidation(MakeRandomKeyChars()), false},
        {"bytes that are no key, without validation", encrypted(std::string("\x01\xFFkey\x7F", 6)), "",
         false},
        {"a printable key without validation", encrypted(other), "", true},
        {"its own validation", encrypted(other), MakeKeyValidation(other), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the entry whose identifier equals the SL3 key id is rewritten. The data and
        // validation travel through files, so arbitrary bytes reach Python intact.
        WriteFile(keyFile,
                  test::Python("(lambda k: ([e.update(data=a[1].decode(), validation=a[2].decode() or None) "
                               "for e in k['list'] if e['identifier'] == k['SL3']], "
                               "__import__('json').dumps(k))[1])(__import__('json').loads(a[0]))",
                               {keyFile, test::FileOf(m_dir, "data", c.data),
                                test::FileOf(m_dir, "validation", c.validation)}));
        // A new vault object reads the key file just rewritten rather than anything cached by
        // m_vault.
        TKeychain vault(Recorded());
        ASSERT_TRUE(vault.Open(m_vaultPath));
        ASSERT_TRUE(vault.Unlock(u"right"));
        // When SL3 stays locked, the level key reads back as the text "null".
        EXPECT_EQ(vault.GetCrypt().GetLevelKey("SL3"), c.opens ? other : "null");
        // Putting the original back lets each case start from the template's key file.
        WriteFile(keyFile, original);
    }
}

TEST_F(VaultTest, ChangingThePasswordKeepsTheKeysAndLocks) {
    ASSERT_TRUE(m_vault.Open(m_vaultPath));
    ASSERT_TRUE(m_vault.Unlock(u"right"));
    const std::string keyId = m_vault.GetSL5KeyID();
    // This item, encrypted before the change, must still decrypt afterwards. That shows the level
    // keys are re-encrypted rather than replaced.
    const std::string item = EncodeBase64(ByteListToChars(m_vault.GetCrypt().EncryptItem("kept", keyId)));
    const TQlSL sl3Before = GetCurrentKeySL3(m_vault);

    // A wrong old password throws and leaves the vault unlocked.
    EXPECT_THROW(ChangeMasterPassword(m_vault, u"wrong", u"new"), EQuillet);
    EXPECT_FALSE(m_vault.Locked());
    // After a successful change, the vault is left locked.
    ChangeMasterPassword(m_vault, u"right", u"n\u00e9w");
    EXPECT_TRUE(m_vault.Locked());
    EXPECT_THROW(ChangeMasterPassword(m_vault, u"n\u00e9w", u"again"), EQuillet);  // locked

    EXPECT_FALSE(m_vault.Unlock(u"right"));
    EXPECT_TRUE(m_vault.Unlock(u"n\u00e9w"));
    EXPECT_EQ(GetCurrentKeySL3(m_vault).Key, sl3Before.Key);
    std::string plain;
    ASSERT_TRUE(m_vault.GetCrypt().DecryptItem(item, keyId, plain));
    EXPECT_EQ(plain, "kept");

    // A second object reads the key files from disk. It shows that the new password and the same
    // SL3 key were written, not just held in memory.
    TKeychain fresh(Recorded());
    ASSERT_TRUE(fresh.Open(m_vaultPath));
    EXPECT_FALSE(fresh.Unlock(u"right"));
    EXPECT_TRUE(fresh.Unlock(u"n\u00e9w"));
    EXPECT_EQ(GetCurrentKeySL3(fresh).Key, sl3Before.Key);
    // The external tool gets the new password as UTF-8 bytes and must accept the vault with it.
    EXPECT_EQ(
        test::RunProgram({QUILLET_PYTHON, test::VaultOpensslTool(), "check", m_vaultPath, "n\xc3\xa9w"}), 0);
}

TEST_F(VaultTest, AFailedPasswordChangeLeavesTheOldOne) {
    ASSERT_TRUE(m_vault.Open(m_vaultPath));
    ASSERT_TRUE(m_vault.Unlock(u"right"));
    {
        // The first rename succeeds and the second fails. The fault lasts only until the end of
        // this block.
        const auto failure = m_disk.RenamesFailAfter(1);  // the second key file cannot be replaced
        EXPECT_THROW(ChangeMasterPassword(m_vault, u"right", u"new"), EQuillet);
    }
    // After the half-done change, both the in-memory keys and the files on disk still take only
    // the old password.
    m_vault.Lock();
    EXPECT_FALSE(m_vault.Unlock(u"new"));
    EXPECT_TRUE(m_vault.Unlock(u"right"));
    EXPECT_TRUE(VerifyMasterPassword(m_vaultPath, u"right"));
}

TEST_F(VaultTest, AnAddOnReadsKeysChangedByAnotherProcess) {
    // These objects get only the settings, so they carry no lock sound hook and no test disk.
    TKeychain addOn{{.Settings = &m_settings}}, desktop{{.Settings = &m_settings}},
        other{{.Settings = &m_settings}};
    addOn.ReloadNewerKeys = true;
    for (TKeychain* v : {&addOn, &desktop, &other})
        ASSERT_TRUE(v->Open(m_vaultPath));
    ASSERT_TRUE(other.Unlock(u"right"));
    ChangeMasterPassword(other, u"right", u"changed");

    // Without ReloadNewerKeys, this object keeps the keys read at Open, so only the old password
    // works.
    EXPECT_FALSE(desktop.Unlock(u"changed"));  // the desktop program keeps what it read
    EXPECT_TRUE(desktop.Unlock(u"right"));
    EXPECT_TRUE(addOn.Unlock(u"changed"));

    // RequestUnlock reads them before it asks.
    ASSERT_TRUE(other.Unlock(u"changed"));
    ChangeMasterPassword(other, u"changed", u"third");
    addOn.Lock();
    TWindowHandle asked = -1;
    // The owner window from OnGetOwnerWindow is handed to OnUnlockRequest. The test sees it as 42.
    addOn.OnGetOwnerWindow = [](TKeychain&, TWindowHandle& w) { w = 42; };
    addOn.OnUnlockRequest = [&asked](TKeychain& v, TWindowHandle owner) {
        asked = owner;
        return v.Unlock(u"third");
    };
    EXPECT_TRUE(addOn.RequestUnlock());
    EXPECT_EQ(asked, 42);
    EXPECT_FALSE(addOn.Locked());
}

TEST_F(VaultTest, RequestUnlockAsksOnlyWhileLocked) {
    ASSERT_TRUE(m_vault.Open(m_vaultPath));
    // With no OnUnlockRequest handler, RequestUnlock returns true yet leaves the vault locked.
    EXPECT_TRUE(m_vault.RequestUnlock());  // no handler: the caller checks Locked
    EXPECT_TRUE(m_vault.Locked());
    int asked = 0;
    m_vault.OnUnlockRequest = [&asked](TKeychain&, TWindowHandle owner) {
        // With no OnGetOwnerWindow handler, the owner passed is 0.
        EXPECT_EQ(owner, 0);
        ++asked;
        return false;
    };
    EXPECT_FALSE(m_vault.RequestUnlock());
    ASSERT_TRUE(m_vault.Unlock(u"right"));
    // Once unlocked, RequestUnlock returns true without calling the handler, so the count stays at
    // 1.
    EXPECT_TRUE(m_vault.RequestUnlock());
    EXPECT_EQ(asked, 1);
}

TEST_F(VaultTest, MoveRefusesTheSameFolderAndPlacesInsideIt) {
    ASSERT_TRUE(m_vault.Open(m_vaultPath));
    const fs::path vault = m_vaultPath;
    fs::create_symlink(vault, m_dir.Path() / "link.tamberkeychain");
    fs::create_directories(m_dir.Path() / "Full.tamberkeychain");
    WriteFile(m_dir.Path() / "Full.tamberkeychain/something", "x");
    // The targets are spellings of the vault's own folder, a link to it, a folder inside it, a
    // folder that is not empty, and an empty path.
    for (const std::string& target :
         {m_vaultPath + "/", m_vaultPath + "/.", (m_dir.Path() / "./Vault.tamberkeychain").string(),
          (m_dir.Path() / "x/../Vault.tamberkeychain").string(), m_dir / "link.tamberkeychain",
          m_vaultPath + "/data/Inner.tamberkeychain", m_dir / "Full.tamberkeychain", std::string()}) {
        EXPECT_FALSE(m_vault.MoveTo(target)) << target;
        EXPECT_EQ(m_vault.Path(), m_vaultPath);
        // Zero from ValidateKeychainFolder means the vault folder is still intact after each
        // refused move.
        EXPECT_EQ(ValidateKeychainFolder(m_vaultPath, true), 0) << target;
    }
    // The only path event is the one from Open, so no refused move announced anything.
    EXPECT_EQ(m_events.size(), 1u);  // only the open
}

TEST_F(VaultTest, AMovedVaultValidatesAndUnlocks) {
    ASSERT_TRUE(m_vault.Open(m_vaultPath));
    ASSERT_TRUE(m_vault.Unlock(u"right"));
    // An existing but empty folder is an allowed target.
    fs::create_directories(m_dir.Path() / "Empty.tamberkeychain");  // an empty target is fine
    const std::string target = m_dir / "Empty.tamberkeychain";
    ASSERT_TRUE(m_vault.MoveTo(target + "/"));
    EXPECT_EQ(m_vault.Path(), target);
    EXPECT_EQ(m_events.back(), "path " + target);
    // After the move the old folder is gone, so this is a move, not a copy.
    EXPECT_FALSE(fs::exists(m_vaultPath));
    EXPECT_EQ(ValidateKeychainFolder(target, true), 0);
    EXPECT_EQ(m_vault.GetContentsFileName(), target + "/data/default/contents.js");

    TKeychain moved(Recorded());
    ASSERT_TRUE(moved.Open(target));
    EXPECT_TRUE(moved.Unlock(u"right"));

    // And on to another folder tree.
    const std::string deeper = m_dir / "a/b/Deep.tamberkeychain";
    // The parent folders a/b do not exist beforehand.
    ASSERT_TRUE(m_vault.MoveTo(deeper));
    EXPECT_EQ(ValidateKeychainFolder(deeper, true), 0);
}

// Moving to another file system copies, checks the copy and only then deletes.
TEST_F(VaultTest, AMoveAcrossFileSystemsCopies) {
    std::error_code ec;
    const fs::path shm = "/dev/shm";
    struct stat a {
    }, b{};
    // The test runs only when /dev/shm is on a different device from the temporary folder (its
    // st_dev differs) and is writable.
    if (::stat(shm.c_str(), &a) != 0 || ::stat(m_dir.Path().c_str(), &b) != 0 || a.st_dev == b.st_dev ||
        ::access(shm.c_str(), W_OK) != 0)
        GTEST_SKIP() << "no second file system to move to";
    char tmpl[] = "/dev/shm/quillet-move-XXXXXX";
    // mkdtemp replaces the trailing X characters in tmpl itself, so tmpl names the created folder
    // afterwards.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string target = std::string(tmpl) + "/Moved.tamberkeychain";
    ASSERT_TRUE(m_vault.Open(m_vaultPath));
    ASSERT_TRUE(m_vault.MoveTo(target));
    EXPECT_FALSE(fs::exists(m_vaultPath));
    EXPECT_EQ(ValidateKeychainFolder(target, true), 0);
    TKeychain moved(Recorded());
    ASSERT_TRUE(moved.Open(target));
    EXPECT_TRUE(moved.Unlock(u"right"));
    // Only the moved vault remains in the target's parent, so no temporary copy was left behind.
    for (const auto& e : fs::directory_iterator(tmpl))
        EXPECT_EQ(e.path().filename(), "Moved.tamberkeychain");
    // The error code keeps cleanup failures from throwing.
    fs::remove_all(tmpl, ec);
}

TEST_F(VaultTest, TheIndexIsReadAsDataAndADamagedOneIsNeverOverwritten) {
    ASSERT_TRUE(m_vault.Open(m_vaultPath));
    const fs::path contents = m_vault.GetContentsFileName();
    m_vault.LoadContents();
    // The title is given as its UTF-8 bytes, one per script character. The expected file below
    // holds exactly those bytes.
    ASSERT_TRUE(
        m_vault.Execute("keychain.items.push(['0123456789ABCDEF0123456789ABCDEF', 'webforms.WebForm', "
                        "'T\\u00c3\\u00a9', 'https://x', 5, '', 0, 'N']);"));
    ASSERT_TRUE(m_vault.SaveContents(true));
    const std::string saved = ReadFile(contents);
    // The index is saved as compact JSON, one array per row, in the order the fields were pushed.
    EXPECT_EQ(saved,
              "[[\"0123456789ABCDEF0123456789ABCDEF\",\"webforms.WebForm\",\"T\xc3\xa9\",\"https://x\",5,"
              "\"\",0,\"N\"]]");
    m_vault.LoadContents();
    // The starting value of -2 means a row of 0 can only come from the evaluation.
    std::int32_t row = -2;
    ASSERT_TRUE(m_vault.EvalInteger("keychain.getIndexByID('0123456789ABCDEF0123456789ABCDEF')", row));
    EXPECT_EQ(row, 0);

    // The damaged texts are script, a truncated array, an object, and an unquoted word. Each makes
    // LoadContents and SaveContents throw, and the file stays byte for byte as it was.
    for (const std::string& damaged :
         {std::string("[(function(){ ran = 1; return 1; })()]"), std::string("[[\"a\", 1"),
          std::string("{\"not\": \"an index\"}"), std::string("[unquoted]")}) {
        WriteFile(contents, damaged);
        EXPECT_THROW(m_vault.LoadContents(), EQuillet) << damaged;
        EXPECT_THROW(m_vault.SaveContents(false), EQuillet) << damaged;
        EXPECT_EQ(ReadFile(contents), damaged);
    }
    std::string ran;
    // The script in the first damaged index never ran, because no global named ran exists.
    ASSERT_TRUE(m_vault.EvalString("typeof ran", ran));
    EXPECT_EQ(ran, "undefined");
}

TEST_F(VaultTest, TheIndexKeepsTextThatOtherToolsWroteAsEscapes) {
    ASSERT_TRUE(m_vault.Open(m_vaultPath));
    const std::string contents = m_vaultPath + "/data/default/contents.js";
    // As Python's json module writes it: non-ASCII as \u escapes (one pair for
    // the emoji), beside raw UTF-8, a literal backslash-u, a lone surrogate (no
    // UTF-8 form: it becomes U+FFFD) and ASCII escapes.
    const std::string rows =
        "[[\"A\",\"t\",\"\\u00e9t\\u00e9 \\ud83d\\ude00 \xe2\x82\xac\",\"\\\\u00e9 \\\"q\\\" \\u0041\",1,"
        "\"\",0,\"N\"],[\"B\",\"t\",\"\\udc00x\",\"\",2,\"\",0,\"N\"]]";
    // The index is replaced behind the vault's back. LoadContents then parses the escaped text.
    WriteFile(contents, rows);
    m_vault.LoadContents();
    ASSERT_TRUE(m_vault.Execute("keychain.items[1][6] = 5;"));  // force a real rewrite
    ASSERT_TRUE(m_vault.SaveContents(false));

    const std::string saved = ReadFile(contents);
    // The saved file holds the escaped text as raw UTF-8, with the surrogate pair joined into one
    // four-byte character.
    EXPECT_NE(saved.find("\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80 \xe2\x82\xac"), std::string::npos) << saved;
    // Python reads the same values from both files, but the strength it was given.
    EXPECT_EQ(test::Python("str(__import__('json').loads(a[0])[:1] == __import__('json').loads(a[1])[:1])",
                           {test::FileOf(m_dir, "before.js", rows), contents}),
              "True");
    // The escaped backslash keeps the u00e9 in this field as plain text, while the real escape
    // becomes A.
    EXPECT_EQ(test::Python("__import__('json').loads(a[0])[0][3]", {contents}), "\\u00e9 \"q\" A");
    EXPECT_EQ(test::Python("ascii(__import__('json').loads(a[0])[1][2])", {contents}), "'\\ufffdx'");
}

TEST_F(VaultTest, LockingDropsWhatItemsDecrypted) {
    ASSERT_TRUE(m_vault.Open(m_vaultPath));
    ASSERT_TRUE(m_vault.Unlock(u"right"));
    // A new identifier names an item file that no other test uses.
    const std::string uuid = NewGuidString();
    const std::string keyID = m_vault.GetSL5KeyID();
    const std::string encrypted =
        EncodeBase64(ByteListToChars(m_vault.GetCrypt().EncryptItem("{\"notesPlain\":\"secret\"}", keyID)));
    // The item file holds the SL5-encrypted notes under the vault's current SL5 key id.
    WriteFile(m_vaultPath + "/data/default/" + uuid + ".quillet",
              "{\"keyID\":\"" + keyID + "\",\"encrypted\":\"" + encrypted +
                  "\",\"typeName\":\"securenotes.SecureNote\",\"uuid\":\"" + uuid +
                  "\",\"securityLevel\":\"SL5\",\"title\":\"Note\"}");

    TQlNote note(m_vault, uuid);
    // GetNotes decrypts the item with the unlocked vault's SL5 key.
    EXPECT_EQ(note.GetNotes(), u"secret");
    note.LoadSecureContents();
    TQlItemUpdate update(note);
    // Setting a secure string is what makes the note's secure variable defined.
    ASSERT_TRUE(note.SetSecureString("other", u"x"));
    ASSERT_TRUE(note.IsSecureVarDefined());

    m_vault.Lock();
    // Locking clears the note's secure variable, though the note object itself lives on.
    EXPECT_FALSE(note.IsSecureVarDefined());
    // Neither the parsed part nor the notes cache answers while locked.
    EXPECT_THROW(note.GetNotes(), EQuillet);
    ASSERT_TRUE(m_vault.Unlock(u"right"));
    // After unlocking again, the notes decrypt again from the item.
    EXPECT_EQ(note.GetNotes(), u"secret");
}

TEST_F(VaultTest, ReadsObjectMembers) {
    ASSERT_TRUE(m_vault.Open(m_vaultPath));
    IQlObjectPtr object;
    // The object literal covers text, null, undefined, a numeric string and a non-numeric string.
    ASSERT_TRUE(m_vault.EvalObject("({a: 'text', n: null, u: undefined, i: '42', x: 'x1'})", object));
    ASSERT_TRUE(object);
    EXPECT_EQ(m_vault.GetObjectString(object, "a", "f"), "text");
    EXPECT_EQ(m_vault.GetObjectWideString(object, "a", "f"), u"text");
    // Null, undefined and missing members all read as an empty string.
    EXPECT_EQ(m_vault.GetObjectString(object, "n", "f"), "");
    EXPECT_EQ(m_vault.GetObjectString(object, "u", "f"), "");
    EXPECT_EQ(m_vault.GetObjectString(object, "missing", "f"), "");
    // A string of digits reads as its number, and a string that is not a number reads as 0.
    EXPECT_EQ(m_vault.GetObjectInteger(object, "i", "f"), 42);
    EXPECT_EQ(m_vault.GetObjectInteger(object, "x", "f"), 0);
    // A null object throws instead of returning a default.
    EXPECT_THROW(m_vault.GetObjectString(nullptr, "a", "file.quillet"), EQuillet);
    IQlObjectPtr none;
    // Evaluating to null succeeds but leaves the pointer empty.
    EXPECT_TRUE(m_vault.EvalObject("null", none));
    EXPECT_FALSE(none);
    EXPECT_THROW(m_vault.Execute("this is not script"), EQlJavaScript);
}

}  // namespace
}  // namespace quillet
