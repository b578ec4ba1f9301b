// What a process that ends half way, or another process writing the same item
// meanwhile, leaves in the vault: nothing lost, nothing hidden, nothing left
// that opens with an old password.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "desktop/auto_type.h"
#include "desktop/forms/note_forms.h"
#include "desktop/hyperlink.h"
#include "desktop/masked_edit.h"
#include "platform/unicode.h"
#include "tests/desktop/harness/desktop_fixture.h"
#include "tests/desktop/harness/second_process.h"
#include "tests/support/full_disk.h"
#include "tests/support/modal.h"
#include "tests/support/quiet_keychain.h"
#include "vault/crypt/password_generator.h"
#include "vault/items/login_fields.h"
#include "vault/items/open_contents.h"
#include "vault/items/ql_items.h"
#include "vault/keychain/keychain.h"
#include "vault/keychain/keychain_keys.h"
#include "vault/keychain/keychain_repair.h"
#include "vault/keychain/vault_keys.h"
#include "vault/scan/keychain_scans.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

constexpr char16_t kOld[] = u"fixture password";
constexpr char16_t kNew[] = u"n\u00e9w password";
constexpr char16_t kThird[] = u"third password";

// The fixture vault of the test, opened and unlocked in this process.
bool OpenVault(TKeychain& keychain) {
    return keychain.Open(test::EnvValue("QUILLET_TEST_VAULT")) && keychain.Unlock(kOld);
}

// Changes the master password and ends itself with SIGKILL after the given
// change on disk of the key files' replacement.
QUILLET_SECOND_PROCESS_STEP(ChangePasswordKilled) {
    TQlSettings settings;
    test::FaultyDisk disk;
    TKeychain keychain(test::QuietKeychain(settings, nullptr, nullptr, VaultLockSleep, disk.Disk()));
    if (!OpenVault(keychain))
        return 2;
    const int killAt = std::atoi(test::EnvValue("QUILLET_TEST_KILL_AT").c_str());
    disk.OnSetSteps([killAt](int step) {
        if (step == killAt)
            ::kill(::getpid(), SIGKILL);
    });
    ChangeMasterPassword(keychain, kOld, kNew);
    return 0;
}

// Opens a new-note dialog, types into it and ends itself with SIGKILL.
QUILLET_SECOND_PROCESS_STEP(NewNoteKilled) {
    TQlSettings settings;
    TKeychain keychain(test::QuietKeychain(settings));
    if (!OpenVault(keychain))
        return 2;
    TQlCategories categories(keychain);
    test::WhenModal<TFrmNoteEdit>([](TFrmNoteEdit* dialog) {
        dialog->edtTitle->setText("Half typed");
        dialog->edtNote->setPlainText("never saved");
        ::kill(::getpid(), SIGKILL);
    });
    TQlDesktopBeep beep;
    TQlDesktopUrlOpener opener;
    TQlQtDialogs dialogs;
    TQlClipboard clipboard;
    const auto autoType = CreateDesktopAutoType(settings, dialogs, nullptr);
    NewNote({settings, clipboard, dialogs, beep, opener, *autoType}, nullptr, keychain, categories, "");
    return 3;
}

// Sets one member of an item's secure part, as another program would.
QUILLET_SECOND_PROCESS_STEP(SetsASecureMember) {
    TQlSettings settings;
    TKeychain keychain(test::QuietKeychain(settings));
    if (!OpenVault(keychain))
        return 2;
    const std::string uuid = test::EnvValue("QUILLET_TEST_ITEM");
    const TQlItemClass* itemClass = ItemClassOfTypeName(test::EnvValue("QUILLET_TEST_TYPE"));
    if (!itemClass)
        return 4;
    std::unique_ptr<TQlItem> item = itemClass->Create(keychain, uuid);
    item->AssignIndexRow();
    const std::string member = test::EnvValue("QUILLET_TEST_MEMBER");
    const std::u16string value =
        QString::fromStdString(test::EnvValue("QUILLET_TEST_VALUE")).toStdU16String();
    if (member == "password") {
        // A login's password field, through its field list.
        auto* login = dynamic_cast<TQlLogin*>(item.get());
        if (!login)
            return 5;
        TQlFields& fields = login->GetFields();
        fields.Load();
        fields.SetPassword(value);
        fields.Save();
        return 0;
    }
    if (!item->SetSecureString(member, value))
        return 6;
    item->Save();
    return 0;
}

class UnfinishedWrites : public test::DesktopTest {
public:
    std::string Data(const std::string& name = {}) { return Vault().Path() + "/data/default/" + name; }
    void UseVault() { qputenv("QUILLET_TEST_VAULT", QByteArray::fromStdString(Vault().Path())); }

    std::set<std::string> DataNames() {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(Data()))
            names.insert(entry.path().filename().string());
        return names;
    }
    // The encrypted SL5 key of a key file text.
    static std::string SL5Data(const std::string& keysText) {
        const QJsonObject keys = QJsonDocument::fromJson(QByteArray::fromStdString(keysText)).object();
        for (const QJsonValue entry : keys["list"].toArray())
            if (entry["identifier"].toString() == keys["SL5"].toString())
                return entry["data"].toString().toStdString().substr(
                    0, entry["data"].toString().indexOf(QChar(0)));
        return {};
    }
    // Names of the files of data/default whose bytes hold the text.
    std::vector<std::string> FilesHolding(const std::string& text) {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(Data()))
            if (entry.is_regular_file() && test::ReadFile(entry.path()).find(text) != std::string::npos)
                found.push_back(entry.path().filename().string());
        return found;
    }
};

// --- A change of the master password cut short at each of its writes

enum class TNext { Unlock, Change };

struct KillCase {
    int step;  // the change on disk after which the process ends
    TNext next;
};

void PrintTo(const KillCase& c, std::ostream* os) {
    *os << "after change " << c.step << (c.next == TNext::Unlock ? ", then unlock" : ", then change");
}

class PasswordChangeKilled : public UnfinishedWrites, public ::testing::WithParamInterface<KillCase> {};

TEST_P(PasswordChangeKilled, TheNextUnlockOrChangeLeavesOnlyThePasswordInForce) {
    const KillCase c = GetParam();
    UseVault();
    const std::set<std::string> namesBefore = DataNames();
    const std::string oldData = SL5Data(test::ReadFile(Data("encryptionKeys.js")));
    ASSERT_FALSE(oldData.empty());
    qputenv("QUILLET_TEST_KILL_AT", QByteArray::number(c.step));
    EXPECT_EQ(test::RunInSecondProcess("ChangePasswordKilled").exitCode, -1)
        << "the change was not cut short";

    // Exactly one password opens the key file on disk.
    const bool oldInForce = VerifyMasterPassword(Vault().Path(), kOld);
    const bool newInForce = VerifyMasterPassword(Vault().Path(), kNew);
    ASSERT_NE(oldInForce, newInForce);
    const std::u16string inForce = oldInForce ? kOld : kNew;

    std::u16string last = inForce;
    if (c.next == TNext::Unlock) {
        TKeychain keychain(test::QuietKeychain(Settings()));
        ASSERT_TRUE(keychain.Open(Vault().Path()));
        ASSERT_TRUE(keychain.Unlock(inForce));
    } else {
        // The program that was open all along changes the password again.
        ChangeMasterPassword(Vault().Keychain(), inForce, kThird);
        last = kThird;
    }

    EXPECT_EQ(DataNames(), namesBefore);
    const std::string keys = test::ReadFile(Data("encryptionKeys.js"));
    const std::string data = SL5Data(keys);
    for (const char* plist : {"quillet.keys", ".quillet.keys"})
        EXPECT_THAT(test::ReadFile(Data(plist)), HasSubstr(data)) << plist;
    if (last != kOld) {
        EXPECT_THAT(FilesHolding(oldData), ::testing::IsEmpty());
    }
    TKeychain reopened(test::QuietKeychain(Settings()));
    ASSERT_TRUE(reopened.Open(Vault().Path()));
    EXPECT_TRUE(reopened.Unlock(last));
    // Every item still opens, for another program too.
    EXPECT_EQ(
        test::PeerReadItem(Vault().Path(), last, Vault().PasswordUuid())["secure"].toObject()["password"],
        "Correct-Horse-7");
}

std::vector<KillCase> KillCases() {
    std::vector<KillCase> cases;
    // Three files: a new text and a copy of the old one each, three renames
    // and three copies removed.
    for (int step = 1; step <= 12; ++step)
        for (TNext next : {TNext::Unlock, TNext::Change})
            cases.push_back({step, next});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EachWrite, PasswordChangeKilled, ::testing::ValuesIn(KillCases()),
                         [](const ::testing::TestParamInfo<KillCase>& info) {
                             return "After" + std::to_string(info.param.step) +
                                    (info.param.next == TNext::Unlock ? "ThenUnlock" : "ThenChange");
                         });

// A copy that holds keys the key file in force does not is never removed, and
// an unlock with a password the key file does not take removes nothing.
TEST_F(UnfinishedWrites, CopiesThatMayBeNeededStay) {
    const std::string foreign = Data(".encryptionKeys.js.Fo12Re34.tmp");
    test::WriteFile(foreign,
                    R"({"SL3":"0123456789ABCDEF0123456789ABCDEF","SL5":"FEDCBA9876543210FEDCBA9876543210",)"
                    R"("list":[]})");
    const std::string torn = Data(".quillet.keys.To12Rn34.tmp");
    test::WriteFile(torn, "<?xml version=\"1.0\"");
    TKeychain keychain(test::QuietKeychain(Settings()));
    ASSERT_TRUE(keychain.Open(Vault().Path()));
    EXPECT_FALSE(keychain.Unlock(u"not the password"));
    EXPECT_TRUE(fs::exists(torn));
    ASSERT_TRUE(keychain.Unlock(kOld));
    EXPECT_FALSE(fs::exists(torn));
    EXPECT_TRUE(fs::exists(foreign));

    // With no whole key file every copy may be the only one.
    test::WriteFile(torn, "<?xml version=\"1.0\"");
    const std::string keys = test::ReadFile(Data("encryptionKeys.js"));
    test::WriteFile(Data("encryptionKeys.js"), keys.substr(0, keys.size() / 2));
    const TKeyFileTidy tidy = TidyKeyFiles(Vault().Path());
    EXPECT_TRUE(tidy.Removed.empty());
    EXPECT_TRUE(fs::exists(torn));
    EXPECT_EQ(tidy.Kept.size(), 2u);
}

// Key files of older software hold no validation of the low level; they are
// whole all the same.
TEST_F(UnfinishedWrites, AKeyFileWithoutALowLevelValidationLetsItsCopiesGo) {
    QJsonObject keys =
        QJsonDocument::fromJson(QByteArray::fromStdString(test::ReadFile(Data("encryptionKeys.js"))))
            .object();
    QJsonArray list = keys["list"].toArray();
    for (int i = 0; i < list.size(); ++i) {
        QJsonObject entry = list[i].toObject();
        if (entry["identifier"] == keys["SL3"])
            entry.remove("validation");
        list[i] = entry;
    }
    keys["list"] = list;
    test::WriteFile(Data("encryptionKeys.js"),
                    QJsonDocument(keys).toJson(QJsonDocument::Compact).toStdString());
    const std::string copy = Data(".encryptionKeys.js.Ol12Dd34.tmp");
    test::WriteFile(copy, test::ReadFile(Data("encryptionKeys.js")));
    TKeychain keychain(test::QuietKeychain(Settings()));
    ASSERT_TRUE(keychain.Open(Vault().Path()));
    ASSERT_TRUE(keychain.Unlock(kOld));
    EXPECT_FALSE(fs::exists(copy));
}

// Where the tidy is posted for later, it runs when the posted work does; a lock
// meanwhile drops it at once, and the next unlock tidies; a change of the
// master password tidies first.
TEST_F(UnfinishedWrites, ATidyPostedForLaterStillRuns) {
    const std::string copy = Data(".encryptionKeys.js.La12Te34.tmp");
    test::WriteFile(copy, test::ReadFile(Data("encryptionKeys.js")));
    TKeychain keychain(test::QuietKeychain(Settings()));
    std::vector<std::function<void()>> posted;
    keychain.PostAfterUnlock = [&posted](std::function<void()> work) { posted.push_back(std::move(work)); };
    ASSERT_TRUE(keychain.Open(Vault().Path()));

    ASSERT_TRUE(keychain.Unlock(kOld));
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_TRUE(fs::exists(copy));
    keychain.Lock();
    EXPECT_TRUE(keychain.Locked());
    posted[0]();
    EXPECT_TRUE(fs::exists(copy));

    ASSERT_TRUE(keychain.Unlock(kOld));
    ASSERT_EQ(posted.size(), 2u);
    posted[1]();
    EXPECT_FALSE(fs::exists(copy));

    // A key file replaced since the unlock is not the one the password opened.
    test::WriteFile(copy, test::ReadFile(Data("encryptionKeys.js")));
    keychain.Lock();
    ASSERT_TRUE(keychain.Unlock(kOld));
    const std::string keys = test::ReadFile(Data("encryptionKeys.js"));
    test::WriteFile(Data("encryptionKeys.js"), keys + " ");
    posted.back()();
    EXPECT_TRUE(fs::exists(copy));
    test::WriteFile(Data("encryptionKeys.js"), keys);

    keychain.Lock();
    ASSERT_TRUE(keychain.Unlock(kOld));
    ChangeMasterPassword(keychain, kOld, u"another password");
    EXPECT_FALSE(fs::exists(copy));
    posted.back()();  // done already: nothing left to do
    EXPECT_FALSE(fs::exists(copy));
}

struct CopyNameCase {
    const char* name;
    bool copy;
};

void PrintTo(const CopyNameCase& c, std::ostream* os) {
    *os << c.name;
}

class KeyFileCopyNames : public ::testing::TestWithParam<CopyNameCase> {};

TEST_P(KeyFileCopyNames, OnlyTheAtomicWritersCopiesOfKeyFiles) {
    EXPECT_EQ(IsKeyFileCopyName(GetParam().name), GetParam().copy) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Names, KeyFileCopyNames,
                         ::testing::Values(CopyNameCase{".encryptionKeys.js.Ab12Cd34.tmp", true},
                                           CopyNameCase{".quillet.keys.ZZZZ0000.tmp", true},
                                           CopyNameCase{"..quillet.keys.a1b2c3d4.tmp", true},
                                           CopyNameCase{"encryptionKeys.js", false},
                                           CopyNameCase{".encryptionKeys.js.Ab12Cd3.tmp", false},
                                           CopyNameCase{".encryptionKeys.js.Ab12-d34.tmp", false},
                                           CopyNameCase{".contents.js.Ab12Cd34.tmp", false},
                                           CopyNameCase{".other.keys.Ab12Cd34.tmp", false},
                                           CopyNameCase{".encryptionKeys.js.Ab12Cd34.tmp.tmp", false}),
                         [](const ::testing::TestParamInfo<CopyNameCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name + "_" + std::to_string(info.index);
                         });

// --- A new item's dialog ended by a crash

TEST_F(UnfinishedWrites, ANewItemDialogKilledLeavesNothingListed) {
    UseVault();
    const std::set<std::string> before = DataNames();
    const std::string contents = test::ReadFile(Data("contents.js"));
    const auto listed = [&] {
        TQlKeychainScans scans = KeychainScans(Vault().Keychain());
        return scans.ListItemsByTrashed(false).size() + scans.ListItemsByTrashed(true).size();
    };
    const size_t listedBefore = listed();
    EXPECT_EQ(test::RunInSecondProcess("NewNoteKilled").exitCode, -1);

    std::vector<std::string> added;
    for (const std::string& name : DataNames())
        if (!before.count(name))
            added.push_back(name);
    // Only the hidden first file of the unfinished write.
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].front(), '.');
    EXPECT_THAT(added[0], ::testing::EndsWith(".tmp"));
    EXPECT_EQ(test::ReadFile(Data("contents.js")), contents);
    EXPECT_EQ(listed(), listedBefore);

    // Once it is old, the repair clears it away.
    fs::last_write_time(Data(added[0]), fs::file_time_type::clock::now() - std::chrono::hours(1));
    RepairKeychainFolder(Vault().Keychain(), GetKeychainTemplateFolder());
    EXPECT_EQ(DataNames(), before);
}

// --- Two processes editing the secure part of one item

struct SecureEditCase {
    const char* name;
    const char* typeName;
    const char* theirMember;  // set by the other process
    const char* theirValue;
};

void PrintTo(const SecureEditCase& c, std::ostream* os) {
    *os << c.name;
}

class TwoProcessesEditOneItem : public UnfinishedWrites,
                                public ::testing::WithParamInterface<SecureEditCase> {};

TEST_P(TwoProcessesEditOneItem, BothChangesAreKept) {
    const SecureEditCase& c = GetParam();
    UseVault();
    const bool login = std::string(c.typeName) == "webforms.WebForm";
    const std::string uuid = login ? Vault().LoginUuid() : Vault().NoteUuid();
    qputenv("QUILLET_TEST_ITEM", QByteArray::fromStdString(uuid));
    qputenv("QUILLET_TEST_TYPE", c.typeName);
    qputenv("QUILLET_TEST_MEMBER", c.theirMember);
    qputenv("QUILLET_TEST_VALUE", c.theirValue);

    std::unique_ptr<TQlItem> item = ItemClassOfTypeName(c.typeName)->Create(Vault().Keychain(), uuid);
    item->AssignIndexRow();
    if (login) {
        TQlFields& fields = dynamic_cast<TQlLogin*>(item.get())->GetFields();
        fields.Load();
        if (fields.GetCount() == 0)
            fields.CreateDefaultFields();
        fields.SetUsername(u"first user");
        fields.SetPassword(u"first password");
        fields.Save();
    }
    // Our edit is open, as in an edit dialog, while the other process saves.
    TQlItemUpdate update(*item);
    item->SetTitle(u"Ours");
    if (login) {
        TQlFields& fields = dynamic_cast<TQlLogin*>(item.get())->GetFields();
        fields.Load();
        fields.SetUsername(u"our user");
        fields.Save();
    } else {
        item->SetNotes(u"our notes");
    }
    ASSERT_EQ(test::RunInSecondProcess("SetsASecureMember").exitCode, 0);
    update.Commit();

    const QJsonObject peer = Peer(uuid);
    EXPECT_EQ(peer["item"].toObject()["title"].toString(), "Ours");
    const QJsonObject secure = peer["secure"].toObject();
    if (login) {
        QString user, password;
        for (const QJsonValue field : secure["fields"].toArray()) {
            if (field["designation"].toString() == "username")
                user = field["value"].toString();
            if (field["designation"].toString() == "password")
                password = field["value"].toString();
        }
        EXPECT_EQ(user, "our user");
        EXPECT_EQ(password, c.theirValue);
        // The password the other process replaced went to the history.
        EXPECT_FALSE(secure["passwordHistory"].toArray().isEmpty());
        // What the item file keeps about them follows the merged fields.
        const QJsonObject open = peer["item"].toObject()["openContents"].toObject();
        EXPECT_EQ(open["passwordStrength"].toInt(), GetPasswordStrength(c.theirValue));
        EXPECT_EQ(
            open["usernameHash"].toString().toStdString(),
            platform::Utf16ToLatin1(GetOpenContents().GetUsernameHash(item->GetLocationKey(), u"our user")));
    } else {
        EXPECT_EQ(secure["notesPlain"].toString(), "our notes");
        EXPECT_EQ(secure[c.theirMember].toString(), c.theirValue);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, TwoProcessesEditOneItem,
    ::testing::Values(SecureEditCase{"NoteTextAndAnotherMember", "securenotes.SecureNote", "pin", "4711"},
                      SecureEditCase{"LoginUserNameAndPassword", "webforms.WebForm", "password", "Th31rs!"}),
    [](const ::testing::TestParamInfo<SecureEditCase>& info) { return info.param.name; });

}  // namespace
}  // namespace quillet
