/*
 * Tests the level-key helpers, vault creation from the template, and rekeying. Level keys are 1024
 * printable characters, stored encrypted with the master password beside a validation string in a
 * JSON key file and in two identical plist copies. An external Python tool built on openssl makes
 * and checks vaults independently of this code, so compatibility is tested in both directions. The
 * helpers KeyFile, Entry and LevelKey read the key file directly. RekeyTest uses them to recover
 * the current keys before WriteKeyFiles rewrites the files under a new password, including when
 * renames or writes fail partway.
 */
#include "vault/keychain/keychain_keys.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "platform/errors.h"
#include "tests/support/full_disk.h"
#include "tests/support/test_env.h"
#include "tests/vault/vault_fixture.h"
#include "vault/crypt/crypt.h"
#include "vault/keychain/keychain.h"
#include "vault/keychain/vault_keys.h"
#include "vault/text/ql_consts.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::RunProgram;
using test::TempDir;
using test::WriteFile;

// A file that is not valid JSON gives a null document and thus an empty object.
QJsonObject KeyFile(const std::string& vault) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(ReadFile(fs::path(vault) / kKeyFileName)))
        .object();
}

// The level's top-level member holds an identifier. The entry in "list" with that identifier is
// returned, or an empty object when none matches.
QJsonObject Entry(const QJsonObject& keys, const char* level) {
    for (const QJsonValue e : keys.value("list").toArray()) {
        if (e.toObject().value("identifier").toString() == keys.value(level).toString())
            return e.toObject();
    }
    return {};
}

// The level key as the password's UTF-8 bytes decrypt it, or empty.
std::string LevelKey(const std::string& vault, const char* level, const std::string& passwordUtf8) {
    // Iterations default to 1000 when absent. A failed decryption or a validation mismatch gives
    // an empty string, so callers compare with "".
    const QJsonObject entry = Entry(KeyFile(vault), level);
    std::string key;
    if (!DecryptKeyWithPassword(entry.value("data").toString().toStdString(),
                                entry.value("iterations").toInt(1000), passwordUtf8, key) ||
        !CheckKeyValidation(entry.value("validation").toString().toStdString(), key))
        return {};
    return key;
}

// The tool's exit code: 0 when the password unlocks the vault and 1 when it does not, as the tests
// below expect.
int OpensslCheck(const std::string& vault, const std::string& password) {
    return RunProgram({QUILLET_PYTHON, test::VaultOpensslTool(), "check", vault, password});
}

// Keys must be 1024 characters from the printable range ' ' to '~'. The set is ordered, so begin
// and rbegin are the smallest and largest characters drawn.
TEST(LevelKeys, AreRandomPrintableAndOfTheirLength) {
    const std::string a = MakeRandomKeyChars(), b = MakeRandomKeyChars();
    EXPECT_EQ(a.size(), 1024u);
    EXPECT_NE(a, b);
    std::set<char> seen(a.begin(), a.end());
    seen.insert(b.begin(), b.end());
    EXPECT_GE(*seen.begin(), ' ');
    EXPECT_LE(*seen.rbegin(), '~');
    EXPECT_GT(seen.size(), 80u);  // 2048 draws from 95 characters miss few

    // Key ids carry no lowercase hex, hyphens or braces.
    const TQlSL sl = MakeKey();
    EXPECT_TRUE(IsValidId(sl.ID));
    EXPECT_EQ(sl.ID.find_first_of("abcdef-{}"), std::string::npos);
    // Eight random bytes give sixteen uppercase hex digits, two per byte.
    const std::string salt = RandomHexBytes(8);
    EXPECT_EQ(salt.size(), 16u);
    EXPECT_EQ(salt.find_first_not_of("0123456789ABCDEF"), std::string::npos);
}

TEST(LevelKeys, EncryptAndValidateRoundTrip) {
    const std::string key = MakeRandomKeyChars();
    // The password is given as UTF-16 here but as UTF-8 bytes to DecryptKeyWithPassword.
    const std::string data = EncryptKeyWithPassword(key, 1000, u"s\u00e9cret");
    const std::string validation = MakeKeyValidation(key);
    EXPECT_EQ(data.find_first_of("\r\n\t"), std::string::npos);
    EXPECT_EQ(validation.find_first_of("\r\n\t"), std::string::npos);
    EXPECT_NE(data, EncryptKeyWithPassword(key, 1000, u"s\u00e9cret"));  // fresh salt each time

    std::string back;
    // The literal is split after \xa9 because a hex escape would otherwise absorb the following
    // 'c'.
    EXPECT_TRUE(DecryptKeyWithPassword(data, 1000,
                                       "s\xc3\xa9"
                                       "cret",
                                       back));
    EXPECT_EQ(back, key);
    EXPECT_TRUE(CheckKeyValidation(validation, key));
    // The Windows-1252 bytes of the same password must either fail or yield a different key.
    EXPECT_FALSE(DecryptKeyWithPassword(data, 1000,
                                        "s\xe9"
                                        "cret",
                                        back) &&
                 back == key);
    EXPECT_FALSE(CheckKeyValidation(validation, MakeRandomKeyChars()));
    // Stored values end with a NUL and may carry line feeds.
    const std::string stored = data.substr(0, 64) + "\n" + data.substr(64) + std::string(1, '\0');
    EXPECT_TRUE(DecryptKeyWithPassword(stored, 1000,
                                       "s\xc3\xa9"
                                       "cret",
                                       back));
    EXPECT_EQ(back, key);
}

// Order of the byte forms tried: UTF-8, then Windows-1252, then folded to ASCII. A plain ASCII
// password yields a single form.
TEST(PasswordForms, TriesUtf8ThenCodePageThenFolded) {
    const auto forms = PasswordForms(u"p\u00e4ss");
    ASSERT_EQ(forms.size(), 3u);
    EXPECT_EQ(forms[0], "p\xc3\xa4ss");
    EXPECT_EQ(forms[1], "p\xe4ss");
    EXPECT_EQ(forms[2], "pass");
    EXPECT_EQ(PasswordForms(u"plain"), std::vector<std::string>{"plain"});
    // A character outside Windows-1252 leaves only the UTF-8 form.
    EXPECT_EQ(PasswordForms(u"\u4e2d").size(), 1u);
}

// A fresh environment, settings and temporary directory for each vault test.
class NewVaultTest : public ::testing::Test {
protected:
    test::ScopedUserEnvironment m_env;
    TQlSettings m_settings;  // fresh for each test
    TempDir m_dir;
};

// The folder name gains the .tamberkeychain extension. The vault must validate, hold the template
// files and accept only the exact password, both here and in openssl.
TEST_F(NewVaultTest, CreatesAVaultThatOpensslUnlocks) {
    const std::string vault = CreateKeychainFromTemplate(m_dir / "Mine", u"correct h\u00f6rse");
    EXPECT_EQ(vault, m_dir / "Mine.tamberkeychain");
    EXPECT_EQ(ValidateKeychainFolder(vault, true), 0);
    for (const char* f : {"Quillet.html", "TamberKeychain.ico", "desktop.ini", "data/default/contents.js"})
        EXPECT_TRUE(fs::is_regular_file(fs::path(vault) / f)) << f;

    EXPECT_TRUE(VerifyMasterPassword(vault, u"correct h\u00f6rse"));
    EXPECT_FALSE(VerifyMasterPassword(vault, u"correct horse"));
    EXPECT_FALSE(VerifyMasterPassword(vault, u""));
    EXPECT_EQ(OpensslCheck(vault, "correct h\xc3\xb6rse"), 0);
    EXPECT_EQ(OpensslCheck(vault, "correct horse"), 1);
    EXPECT_EQ(LevelKey(vault, "SL3", "correct h\xc3\xb6rse").size(), 1024u);
}

// A name that already ends in the extension, in any case, is kept as given.
TEST_F(NewVaultTest, KeyFilesHoldBothLevelsInTheirTwoForms) {
    const std::string vault = CreateKeychainFromTemplate(m_dir / "K.TamberKeychain", u"pw");
    EXPECT_EQ(vault, m_dir / "K.TamberKeychain");
    const std::string keysText = ReadFile(fs::path(vault) / kKeyFileName);
    const std::string plist = ReadFile(fs::path(vault) / "data/default/quillet.keys");
    EXPECT_EQ(ReadFile(fs::path(vault) / "data/default/.quillet.keys"), plist);
    // No '%' may remain, so every template placeholder such as %SL3_ID% was replaced.
    EXPECT_EQ(keysText.find('%'), std::string::npos);
    EXPECT_EQ(plist.find('%'), std::string::npos);

    const QJsonObject keys = KeyFile(vault);
    ASSERT_EQ(keys.value("list").toArray().size(), 2);
    EXPECT_NE(keys.value("SL3").toString(), keys.value("SL5").toString());
    // Each level's data and validation appear with a trailing NUL. The JSON text shows it as an
    // escaped NUL after the base64; the plist carries the base64 alone between tags.
    for (const char* level : {"SL3", "SL5"}) {
        const QJsonObject entry = Entry(keys, level);
        EXPECT_TRUE(IsValidId(entry.value("identifier").toString().toStdString()));
        EXPECT_EQ(entry.value("iterations").toInt(), 1000);
        for (const char* member : {"data", "validation"}) {
            const std::string value = entry.value(member).toString().toStdString();
            ASSERT_FALSE(value.empty());
            EXPECT_EQ(value.back(), '\0') << level << " " << member;
            const std::string base64 = value.substr(0, value.size() - 1);
            EXPECT_EQ(base64.find_first_of("\r\n\t"), std::string::npos);
            EXPECT_NE(keysText.find(base64 + "\\u0000\""), std::string::npos);
            EXPECT_NE(plist.find(">" + base64 + "<"), std::string::npos);
        }
        const std::string id = keys.value(level).toString().toStdString();
        // The plist maps each level name to its key id, with a newline and tab between the key and
        // string elements.
        EXPECT_NE(plist.find(std::string("<key>") + level + "</key>\n\t<string>" + id + "</string>"),
                  std::string::npos);
    }
}

// Creation refuses a target folder that already exists, and the message names the full folder
// path.
TEST_F(NewVaultTest, RefusesAnExistingFolder) {
    fs::create_directories(m_dir.Path() / "Old.tamberkeychain");
    try {
        CreateKeychainFromTemplate(m_dir / "Old", u"pw");
        FAIL() << "no exception";
    } catch (const EQuillet& e) {
        EXPECT_EQ(std::string(e.what()), m_dir / "Old.tamberkeychain" +
                                             " exists. Please select a non-existing Quillet Data Folder.");
    }
}

// A template missing quillet.keys makes creation throw after the copy. Neither attempt may leave
// its folder or the parent directories it created.
TEST_F(NewVaultTest, AFailedCreateLeavesNothingBehind) {
    // A template without quillet.keys fails after the copy.
    const fs::path broken = m_dir.Path() / "Template";
    fs::create_directories(broken / "data/default");
    WriteFile(broken / "data/default/encryptionKeys.js", "{\"SL3\":\"%SL3_ID%\"}");
    ::setenv("QUILLET_TEMPLATE_DIR", broken.c_str(), 1);
    EXPECT_THROW(CreateKeychainFromTemplate(m_dir / "a/b/New", u"pw"), EQuillet);
    EXPECT_THROW(CreateKeychainFromTemplate(m_dir / "New", u"pw"), EQuillet);
    ::unsetenv("QUILLET_TEMPLATE_DIR");
    EXPECT_FALSE(fs::exists(m_dir.Path() / "a"));
    EXPECT_FALSE(fs::exists(m_dir.Path() / "New.tamberkeychain"));
    // And trying again works.
    EXPECT_EQ(ValidateKeychainFolder(CreateKeychainFromTemplate(m_dir / "a/b/New", u"pw"), true), 0);
}

// Key files made by openssl alone from each byte form of "pässwörd" unlock with it.
TEST_F(NewVaultTest, UnlocksKeysMadeFromEachPasswordForm) {
    const struct {
        const char* name;
        const char* hex;
    } forms[] = {
        {"Utf8", "70c3a4737377c3b67264"},  // UTF-8 bytes
        {"CodePage", "70e4737377f67264"},  // Windows-1252 bytes
        {"Folded", "70617373776f7264"},    // "password"
    };
    for (const auto& form : forms) {
        const std::string vault = m_dir / (std::string(form.name) + ".tamberkeychain");
        ASSERT_EQ(RunProgram({QUILLET_PYTHON, test::VaultOpensslTool(), "make", vault, form.hex}), 0);
        EXPECT_TRUE(VerifyMasterPassword(vault, u"p\u00e4ssw\u00f6rd")) << form.name;
        EXPECT_FALSE(VerifyMasterPassword(vault, u"p\u00e4ssw\u00f6rD")) << form.name;
        TKeychain keychain{{.Settings = &m_settings}};
        ASSERT_TRUE(keychain.Open(vault));
        EXPECT_FALSE(keychain.Unlock(u"p\u00e4ssw\u00f6rD")) << form.name;
        EXPECT_TRUE(keychain.Unlock(u"p\u00e4ssw\u00f6rd")) << form.name;
        std::string sl3;
        ASSERT_TRUE(keychain.EvalString("keychain.keyIDs.SL3", sl3));
        // Unlocking opened the SL3 level as well, giving its full 1024-character key.
        EXPECT_EQ(GetCurrentKeySL3(keychain).Key.size(), 1024u) << form.name;  // the low level opened too
    }
}

// Starts from a vault made with "old password" and recovers both level ids and keys straight from
// the key file, to hand them to WriteKeyFiles.
class RekeyTest : public NewVaultTest {
protected:
    void SetUp() override {
        m_vault = CreateKeychainFromTemplate(m_dir / "V", u"old password");
        m_sl3.ID = KeyFile(m_vault).value("SL3").toString().toStdString();
        m_sl3.Key = LevelKey(m_vault, "SL3", "old password");
        m_sl5.ID = KeyFile(m_vault).value("SL5").toString().toStdString();
        m_sl5.Key = LevelKey(m_vault, "SL5", "old password");
        ASSERT_EQ(m_sl5.Key.size(), 1024u);
    }
    // Concatenates the three key files with separators, so a change to any of them changes the
    // snapshot.
    std::string Snapshot() const {
        std::string all;
        for (const char* f : {"encryptionKeys.js", "quillet.keys", ".quillet.keys"})
            all += ReadFile(fs::path(m_vault) / "data/default" / f) + "|";
        return all;
    }

    std::string m_vault;
    TQlSL m_sl3, m_sl5;
    test::FaultyDisk m_disk;  // where the key files go when a test breaks it
};

// WriteKeyFiles re-encrypts the same two level keys under the new password and keeps list entries
// it does not use, in place.
TEST_F(RekeyTest, NewPasswordReplacesTheOldForBothLevelsAndKeepsOtherKeys) {
    // An entry of a key this program does not use.
    QJsonObject keys = KeyFile(m_vault);
    QJsonArray list = keys.value("list").toArray();
    // An entry whose identifier matches neither level.
    list.append(QJsonObject{{"identifier", "0123456789ABCDEF0123456789ABCDEF"}, {"data", "elsewhere"}});
    keys.insert("list", list);
    WriteFile(fs::path(m_vault) / kKeyFileName, QJsonDocument(keys).toJson().toStdString());

    WriteKeyFiles(m_vault, m_sl3, 1000, u"new password", m_sl5);
    EXPECT_FALSE(VerifyMasterPassword(m_vault, u"old password"));
    EXPECT_TRUE(VerifyMasterPassword(m_vault, u"new password"));
    EXPECT_EQ(LevelKey(m_vault, "SL3", "old password"), "");
    EXPECT_EQ(LevelKey(m_vault, "SL3", "new password"), m_sl3.Key);
    EXPECT_EQ(LevelKey(m_vault, "SL5", "new password"), m_sl5.Key);
    EXPECT_EQ(OpensslCheck(m_vault, "new password"), 0);

    const QJsonArray after = KeyFile(m_vault).value("list").toArray();
    ASSERT_EQ(after.size(), 3);
    // The foreign entry stays third, after the two levels.
    EXPECT_EQ(after[2].toObject().value("data").toString(), "elsewhere");
    EXPECT_EQ(ReadFile(fs::path(m_vault) / "data/default/.quillet.keys"),
              ReadFile(fs::path(m_vault) / "data/default/quillet.keys"));
}

TEST_F(RekeyTest, AFailureMidwayLeavesTheOldPasswordWorking) {
    const std::string before = Snapshot();
    // A rename fails after 0, 1 or 2 successful ones, covering each point of the sequence. Every
    // case must throw and leave all three files as they were.
    for (size_t renames : {0u, 1u, 2u}) {
        const auto failure = m_disk.RenamesFailAfter(renames);
        EXPECT_THROW(WriteKeyFiles(m_vault, m_sl3, 1000, u"new password", m_sl5, m_disk.Disk()), EQuillet)
            << renames;
        EXPECT_EQ(Snapshot(), before) << renames;
    }
    {
        // Makes file writes fail for this scope, so the throw comes before any rename.
        const auto failure = m_disk.FilesHold(100);
        EXPECT_THROW(WriteKeyFiles(m_vault, m_sl3, 1000, u"new password", m_sl5, m_disk.Disk()), EQuillet);
    }
    EXPECT_EQ(Snapshot(), before);
    EXPECT_TRUE(VerifyMasterPassword(m_vault, u"old password"));
    EXPECT_FALSE(VerifyMasterPassword(m_vault, u"new password"));
    // No temporary files are left behind.
    for (const auto& e : fs::directory_iterator(fs::path(m_vault) / "data/default"))
        EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();
}

// A vault missing the plist is refused before anything is written, so the old password still
// verifies. A folder that does not exist is refused too.
TEST_F(RekeyTest, RefusesAFolderThatIsNoUsableVault) {
    fs::remove(fs::path(m_vault) / "data/default/quillet.keys");
    EXPECT_THROW(WriteKeyFiles(m_vault, m_sl3, 1000, u"new", m_sl5), EQuillet);
    EXPECT_TRUE(VerifyMasterPassword(m_vault, u"old password"));
    EXPECT_THROW(WriteKeyFiles(m_dir / "none", m_sl3, 1000, u"new", m_sl5), EQuillet);
}

}  // namespace
}  // namespace quillet
