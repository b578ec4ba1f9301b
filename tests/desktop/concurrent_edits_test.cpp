// Two programs changing the same secure value of one item, and the copies a
// synchronisation tool keeps of a key file changed on two computers: nothing
// either side wrote disappears, and the person is told where it went.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "desktop/forms/unlock_frame.h"
#include "desktop/keychain_repair.h"
#include "platform/errors.h"
#include "platform/unicode.h"
#include "tests/desktop/harness/desktop_fixture.h"
#include "tests/desktop/harness/find_control.h"
#include "tests/desktop/harness/second_process.h"
#include "tests/desktop/unlock_fixture.h"
#include "tests/support/full_disk.h"
#include "tests/support/mock_dialogs.h"
#include "tests/support/quiet_keychain.h"
#include "vault/items/login_fields.h"
#include "vault/items/merge_clashes.h"
#include "vault/items/ql_items.h"
#include "vault/keychain/item_factory.h"
#include "vault/keychain/keychain.h"
#include "vault/keychain/keychain_keys.h"
#include "vault/keychain/keychain_repair.h"
#include "vault/keychain/vault_keys.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using ::testing::_;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Invoke;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::Return;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

// The vault of QUILLET_TEST_VAULT as another program opens it, writing to a
// disk the test may watch.
struct TOtherProgram {
    TQlSettings settings;
    test::FaultyDisk disk;
    TKeychain keychain{test::QuietKeychain(settings, nullptr, nullptr, VaultLockSleep, disk.Disk())};

    bool Unlocked() {
        return keychain.Open(test::EnvValue("QUILLET_TEST_VAULT")) &&
               keychain.Unlock(test::TFixtureVault::kPassword);
    }
    // The login QUILLET_TEST_ITEM, read from the vault.
    std::unique_ptr<TQlItem> TheLogin() {
        std::unique_ptr<TQlItem> item = QlLoginClass.Create(keychain, test::EnvValue("QUILLET_TEST_ITEM"));
        item->AssignIndexRow();
        return item;
    }
};

// Sets a login's password once for each line of QUILLET_TEST_PASSWORDS, one
// save each, then its notes to QUILLET_TEST_NOTES when that is set: another
// program editing the same login.
QUILLET_SECOND_PROCESS_STEP(ChangesTheLogin) {
    TOtherProgram other;
    if (!other.Unlocked())
        return 2;
    std::unique_ptr<TQlItem> item = other.TheLogin();
    auto* login = dynamic_cast<TQlLogin*>(item.get());
    if (!login)
        return 3;
    for (const std::string& password : Lines(test::EnvValue("QUILLET_TEST_PASSWORDS"))) {
        TQlFields& fields = login->GetFields();
        fields.Load();
        fields.SetPassword(QString::fromStdString(password).toStdU16String());
        fields.Save();
    }
    if (const std::string notes = test::EnvValue("QUILLET_TEST_NOTES"); !notes.empty())
        login->SetNotes(QString::fromStdString(notes).toStdU16String());
    return 0;
}

// Sets the login's title to QUILLET_TEST_TITLE: another program renaming it.
QUILLET_SECOND_PROCESS_STEP(RetitlesTheLogin) {
    TOtherProgram other;
    if (!other.Unlocked())
        return 2;
    std::unique_ptr<TQlItem> item = other.TheLogin();
    item->SetTitle(QString::fromStdString(test::EnvValue("QUILLET_TEST_TITLE")).toStdU16String());
    return 0;
}

QUILLET_SECOND_PROCESS_STEP(MovesTheLogin) {
    TOtherProgram other;
    if (!other.Unlocked())
        return 2;
    other.TheLogin()->SetFolderUuid(test::EnvValue("QUILLET_TEST_FOLDER"));
    return 0;
}

// Opens an edit of the login and sets its password to "0urs-<QUILLET_TEST_KILL_AT>",
// says "ready" and waits for a line on its input (the other program saves
// meanwhile), then saves, merging, and ends itself with SIGKILL after that
// change on disk of the save's file writes.
QUILLET_SECOND_PROCESS_STEP(MergesKilled) {
    TOtherProgram other;
    if (!other.Unlocked())
        return 2;
    std::unique_ptr<TQlItem> item = other.TheLogin();
    const int killAt = std::atoi(test::EnvValue("QUILLET_TEST_KILL_AT").c_str());
    TQlItemUpdate update(*item);
    TQlFields& fields = dynamic_cast<TQlLogin&>(*item).GetFields();
    fields.Load();
    fields.SetPassword(QString("0urs-%1").arg(killAt).toStdU16String());
    fields.Save();
    std::printf("ready\n");
    std::fflush(stdout);
    char line[8];
    if (!std::fgets(line, sizeof line, stdin))
        return 4;
    other.disk.OnWriteSteps([killAt](int step) {
        if (step == killAt)
            ::kill(::getpid(), SIGKILL);
    });
    update.Commit();
    return 0;
}

class ConcurrentEdits : public test::DesktopTest {
public:
    std::string Data(const std::string& name = {}) { return Vault().Path() + "/data/default/" + name; }

    std::unique_ptr<TQlItem> OpenLogin() {
        std::unique_ptr<TQlItem> item = QlLoginClass.Create(Vault().Keychain(), Vault().LoginUuid());
        item->AssignIndexRow();
        return item;
    }
    static TQlFields& Fields(TQlItem& item) {
        TQlFields& fields = dynamic_cast<TQlLogin&>(item).GetFields();
        fields.Load();
        if (fields.GetCount() == 0)
            fields.CreateDefaultFields();
        return fields;
    }
    static void SetPassword(TQlItem& item, const char* password) {
        TQlFields& fields = Fields(item);
        fields.SetPassword(QString(password).toStdU16String());
        fields.Save();
    }

    // The login's password and its history's values and times, as another
    // program decrypts them.
    struct TStored {
        QString password, notes;
        std::vector<std::string> history;
        std::vector<qint64> times;
    };
    TStored Stored() {
        const QJsonObject secure = Peer(Vault().LoginUuid())["secure"].toObject();
        TStored stored;
        for (const QJsonValue field : secure["fields"].toArray())
            if (field["designation"].toString() == "password")
                stored.password = field["value"].toString();
        stored.notes = secure["notesPlain"].toString();
        for (const QJsonValue entry : secure["passwordHistory"].toArray()) {
            stored.history.push_back(entry["value"].toString().toStdString());
            stored.times.push_back(static_cast<qint64>(entry["time"].toDouble()));
        }
        return stored;
    }
};

// --- Both programs change the login

struct ClashCase {
    const char* name;
    std::vector<const char*> earlier;  // passwords set, one save each, before both edits
    std::vector<const char*> ours;     // set in our open edit, one save each
    const char* ourNotes;
    std::vector<const char*> theirs;  // set by the other program, one save each
    const char* theirNotes;
};

void PrintTo(const ClashCase& c, std::ostream* os) {
    *os << c.name;
}

class TwoProgramsChangeOneLogin : public ConcurrentEdits, public ::testing::WithParamInterface<ClashCase> {};

TEST_P(TwoProgramsChangeOneLogin, EveryPasswordEitherWroteIsKept) {
    const ClashCase& c = GetParam();
    std::unique_ptr<TQlItem> item = OpenLogin();
    SetPassword(*item, "first-Pa55");
    for (const char* password : c.earlier)
        SetPassword(*item, password);

    qputenv("QUILLET_TEST_VAULT", QByteArray::fromStdString(Vault().Path()));
    qputenv("QUILLET_TEST_ITEM", QByteArray::fromStdString(Vault().LoginUuid()));
    std::string theirs;
    for (const char* password : c.theirs)
        theirs += std::string(password) + "\n";
    qputenv("QUILLET_TEST_PASSWORDS", QByteArray::fromStdString(theirs));
    qputenv("QUILLET_TEST_NOTES", c.theirNotes);
    {
        // Our edit is open, as in an edit dialog, while the other program saves.
        TQlItemUpdate update(*item);
        for (const char* password : c.ours)
            SetPassword(*item, password);
        if (*c.ourNotes)
            item->SetNotes(QString(c.ourNotes).toStdU16String());
        ASSERT_EQ(test::RunInSecondProcess("ChangesTheLogin").exitCode, 0);
        update.Commit();
    }

    const TStored stored = Stored();
    // Ours is the later save: its password is the one in force.
    EXPECT_EQ(stored.password, c.ours.back());
    std::vector<std::string> everyOther = {"first-Pa55"};
    for (const auto* list : {&c.earlier, &c.theirs, &c.ours})
        for (const char* password : *list)
            if (password != c.ours.back())
                everyOther.push_back(password);
    // Each once, and in time order.
    EXPECT_THAT(stored.history, ::testing::UnorderedElementsAreArray(everyOther));
    EXPECT_TRUE(std::is_sorted(stored.times.begin(), stored.times.end()));
    // Notes only one side changed are that side's.
    EXPECT_EQ(stored.notes, *c.ourNotes ? c.ourNotes : c.theirNotes);

    // The person is told which item had the clash, and told once.
    const TKeychainRepairResult repair =
        RepairKeychainFolder(Vault().Keychain(), GetKeychainTemplateFolder());
    EXPECT_THAT(repair.Clashes,
                ElementsAre(AllOf(HasSubstr("\"Example & Co\""), HasSubstr("password history"))));
    struct stat st {};
    ASSERT_EQ(::stat(Data(kMergeClashFile).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ForgetMergeClashes(Vault().Path(), repair.ClashRecords, Vault().Keychain().InUseWait());
    EXPECT_FALSE(fs::exists(Data(kMergeClashFile)));
    EXPECT_THAT(RepairKeychainFolder(Vault().Keychain(), GetKeychainTemplateFolder()).Clashes, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TwoProgramsChangeOneLogin,
    ::testing::Values(
        ClashCase{"BothChangeThePassword", {}, {"0urs-one"}, "", {"Th31rs-one"}, ""},
        ClashCase{"PasswordTwiceAgainstOnce", {}, {"0urs-one"}, "", {"Th31rs-one", "Th31rs-two"}, ""},
        ClashCase{"PasswordOnceAgainstTwice", {}, {"0urs-one", "0urs-two"}, "", {"Th31rs-one"}, ""},
        ClashCase{"PasswordAndNotesAgainstPassword", {}, {"0urs-one"}, "", {"Th31rs-one"}, "their notes"},
        ClashCase{"PasswordAgainstPasswordAndNotes", {}, {"0urs-one"}, "our notes", {"Th31rs-one"}, ""},
        ClashCase{"HistoriesOfDifferentLengths",
                  {"earlier-1", "earlier-2"},
                  {"0urs-one"},
                  "",
                  {"Th31rs-one", "Th31rs-two", "Th31rs-three"},
                  ""}),
    [](const ::testing::TestParamInfo<ClashCase>& info) { return info.param.name; });

// Where only one program changed the password, nothing is recorded as a clash.
TEST_F(ConcurrentEdits, ChangesOfDifferentValuesAreNoClash) {
    std::unique_ptr<TQlItem> item = OpenLogin();
    SetPassword(*item, "first-Pa55");
    qputenv("QUILLET_TEST_VAULT", QByteArray::fromStdString(Vault().Path()));
    qputenv("QUILLET_TEST_ITEM", QByteArray::fromStdString(Vault().LoginUuid()));
    qputenv("QUILLET_TEST_PASSWORDS", "Th31rs-one\n");
    qputenv("QUILLET_TEST_NOTES", "");
    {
        TQlItemUpdate update(*item);
        item->SetNotes(u"our notes");
        ASSERT_EQ(test::RunInSecondProcess("ChangesTheLogin").exitCode, 0);
        update.Commit();
    }
    const TStored stored = Stored();
    EXPECT_EQ(stored.password, "Th31rs-one");
    EXPECT_EQ(stored.notes, "our notes");
    EXPECT_THAT(stored.history, ElementsAre("first-Pa55"));
    EXPECT_FALSE(fs::exists(Data(kMergeClashFile)));
}

// The repair box lists the item; the next repair is healthy again.
TEST_F(ConcurrentEdits, TheRepairBoxNamesTheItemOnce) {
    RecordMergeClash(Vault().Path(), {Vault().LoginUuid(), 1765533600, true, false});
    test::MockDialogs dialogs;
    std::vector<std::pair<TMsgDlgType, QString>> shown;
    EXPECT_CALL(dialogs, MessageBox(_, _, QString("Quillet"), _, mbOK, _))
        .Times(2)
        .WillRepeatedly(Invoke(
            [&](QWidget*, TMsgDlgType type, const QString&, const QString& text, TMsgDlgButtons, TMsgDlgBtn) {
                shown.emplace_back(type, text);
                return mrOk;
            }));
    RepairKeychain(dialogs, nullptr, FormServices().Beep, Vault().Keychain());
    RepairKeychain(dialogs, nullptr, FormServices().Beep, Vault().Keychain());
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].first, TMsgDlgType::mtWarning);
    EXPECT_THAT(shown[0].second.toStdString(), HasSubstr("saved these items at the same time"));
    EXPECT_THAT(shown[0].second.toStdString(),
                HasSubstr("\"Example & Co\": changed in two places at once on "));
    EXPECT_THAT(shown[0].second.toStdString(), Not(HasSubstr("healthy")));
    EXPECT_THAT(shown[1].second.toStdString(), HasSubstr("healthy"));
}

// --- Clashes and their record

class ClashRecord : public ConcurrentEdits {
public:
    void SetUp() override {
        qputenv("QUILLET_TEST_VAULT", QByteArray::fromStdString(Vault().Path()));
        qputenv("QUILLET_TEST_ITEM", QByteArray::fromStdString(Vault().LoginUuid()));
        qputenv("QUILLET_TEST_NOTES", "");
    }
    // Our open edit sets `ours` while the other program saves `theirs`; what
    // the save raised, if anything.
    std::string Clash(const char* ours, const char* theirs) {
        std::unique_ptr<TQlItem> item = OpenLogin();
        qputenv("QUILLET_TEST_PASSWORDS", QByteArray(theirs) + "\n");
        TQlItemUpdate update(*item);
        SetPassword(*item, ours);
        if (test::RunInSecondProcess("ChangesTheLogin").exitCode != 0)
            return "the other program failed";
        try {
            update.Commit();
        } catch (const EQuillet& e) {
            return e.what();
        }
        return {};
    }
    bool InHistory(const std::string& password) {
        const std::vector<std::string> history = Stored().history;
        return std::find(history.begin(), history.end(), password) != history.end();
    }
};

// A save killed after each of its changes on disk: whatever the record says
// went to the password history is there.
TEST_F(ClashRecord, AMergeKilledAtAnyStepNeverRecordsWhatTheFileLacks) {
    std::unique_ptr<TQlItem> item = OpenLogin();
    SetPassword(*item, "first-Pa55");
    bool finished = false;
    int recordedAfterKill = 0;
    for (int step = 1; step <= 16 && !finished; ++step) {
        SCOPED_TRACE("killed after change " + std::to_string(step));
        fs::remove(Data(kMergeClashFile));
        const std::string theirs = "Th31rs-" + std::to_string(step);
        qputenv("QUILLET_TEST_KILL_AT", QByteArray::number(step));
        qputenv("QUILLET_TEST_PASSWORDS", QByteArray::fromStdString(theirs + "\n"));
        QProcess merging;
        merging.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        merging.start(QCoreApplication::applicationFilePath(),
                      {QString(test::kSecondProcessOption) + "MergesKilled"});
        while (!merging.canReadLine())
            ASSERT_TRUE(merging.waitForReadyRead(180000)) << "the editing program never got ready";
        ASSERT_EQ(merging.readLine().trimmed(), "ready");
        ASSERT_EQ(test::RunInSecondProcess("ChangesTheLogin").exitCode, 0);
        merging.write("go\n");
        merging.closeWriteChannel();
        ASSERT_TRUE(merging.waitForFinished(180000));
        finished = merging.exitStatus() == QProcess::NormalExit;
        const std::vector<TMergeClash> clashes = ReadMergeClashes(Vault().Path());
        if (!finished)
            recordedAfterKill += static_cast<int>(clashes.size());
        for (const TMergeClash& clash : clashes)
            if (clash.history) {
                EXPECT_TRUE(InHistory(theirs)) << "the record claims a password the item does not hold";
            }
        if (finished) {
            EXPECT_EQ(merging.exitCode(), 0);
            EXPECT_TRUE(InHistory(theirs));
            EXPECT_EQ(clashes.size(), 1u);
        }
    }
    EXPECT_TRUE(finished);
    // Killed after the record's own rename, the record was there.
    EXPECT_GT(recordedAfterKill, 0);
}

// Both programs rename the login: ours stays, theirs is kept in the notes,
// and Repair names the item.
TEST_F(ClashRecord, TwoTitlesAreBothKeptAndRepairNamesTheItem) {
    qputenv("QUILLET_TEST_TITLE", "Their title");
    {
        std::unique_ptr<TQlItem> item = OpenLogin();
        TQlItemUpdate update(*item);
        item->SetTitle(u"Our title");
        ASSERT_EQ(test::RunInSecondProcess("RetitlesTheLogin").exitCode, 0);
        update.Commit();
    }
    const QJsonObject peer = Peer(Vault().LoginUuid());
    EXPECT_EQ(peer["item"].toObject()["title"].toString(), "Our title");
    EXPECT_EQ(peer["row"].toArray().at(2).toString(), "Our title");
    EXPECT_THAT(Stored().notes.toStdString(), HasSubstr("Title: Their title"));
    // The person finds it by the title that lost.
    std::unique_ptr<TQlItem> reread = OpenLogin();
    EXPECT_THAT(platform::Utf16ToUtf8(reread->GetNotes()), HasSubstr("Their title"));

    const TKeychainRepairResult repair =
        RepairKeychainFolder(Vault().Keychain(), GetKeychainTemplateFolder());
    EXPECT_THAT(repair.Clashes, ElementsAre(AllOf(HasSubstr("\"Our title\""), HasSubstr("notes"))));

    // A change of another field by each side is no clash.
    ForgetMergeClashes(Vault().Path(), repair.ClashRecords, Vault().Keychain().InUseWait());
    qputenv("QUILLET_TEST_TITLE", "Their second title");
    {
        std::unique_ptr<TQlItem> item = OpenLogin();
        TQlItemUpdate update(*item);
        item->SetLocation(u"https://example.net/");
        ASSERT_EQ(test::RunInSecondProcess("RetitlesTheLogin").exitCode, 0);
        update.Commit();
    }
    EXPECT_EQ(Peer(Vault().LoginUuid())["item"].toObject()["title"].toString(), "Their second title");
    EXPECT_FALSE(fs::exists(Data(kMergeClashFile)));
}

// Both programs move the login: the folder that lost is kept in the notes by
// its name.
TEST_F(ClashRecord, TheFolderThatLostIsKeptByItsName) {
    std::string ours, theirs;
    for (auto [title, uuid] : {std::pair{u"Ours", &ours}, std::pair{u"Their Folder", &theirs}}) {
        TQlFolderFactory folder(Vault().Keychain(), "", title, Vault().Categories());
        ASSERT_TRUE(folder.SaveContents()) << folder.Error();
        *uuid = folder.Uuid();
    }
    qputenv("QUILLET_TEST_FOLDER", QByteArray::fromStdString(theirs));
    {
        std::unique_ptr<TQlItem> item = OpenLogin();
        TQlItemUpdate update(*item);
        item->SetFolderUuid(ours);
        ASSERT_EQ(test::RunInSecondProcess("MovesTheLogin").exitCode, 0);
        update.Commit();
    }
    EXPECT_EQ(Peer(Vault().LoginUuid())["item"].toObject()["folderUuid"].toString().toStdString(), ours);
    EXPECT_THAT(Stored().notes.toStdString(), HasSubstr("Folder: Their Folder"));
    EXPECT_THAT(Stored().notes.toStdString(), Not(HasSubstr(theirs)));
}

// A link in the record's place is replaced, never followed; a record too large
// to read is never written over, and the save and Repair both say so.
TEST_F(ClashRecord, ARecordThatCannotBeWrittenIsSaidNeverSwallowed) {
    std::unique_ptr<TQlItem> item = OpenLogin();
    SetPassword(*item, "first-Pa55");
    const std::string victim = Vault().Path() + "/../victim";
    test::WriteFile(victim, "keep");
    fs::create_symlink(victim, Data(kMergeClashFile));
    EXPECT_EQ(Clash("0urs-one", "Th31rs-one"), "");
    EXPECT_FALSE(fs::is_symlink(Data(kMergeClashFile)));
    EXPECT_EQ(test::ReadFile(victim), "keep");
    EXPECT_EQ(ReadMergeClashes(Vault().Path()).size(), 1u);

    std::string large = test::ReadFile(Data(kMergeClashFile));
    large.resize(1024 * 1024 + 1, '\n');
    test::WriteFile(Data(kMergeClashFile), large);
    EXPECT_THAT(Clash("0urs-two", "Th31rs-two"),
                AllOf(HasSubstr("\"Example & Co\" were saved"), HasSubstr("could not be recorded"),
                      HasSubstr("larger than 1 MiB")));
    EXPECT_TRUE(InHistory("Th31rs-two"));
    EXPECT_EQ(test::ReadFile(Data(kMergeClashFile)), large);
    const TKeychainRepairResult repair =
        RepairKeychainFolder(Vault().Keychain(), GetKeychainTemplateFolder());
    EXPECT_THAT(repair.Problems, ::testing::Contains(AllOf(HasSubstr(".merge-clashes"),
                                                           HasSubstr("a clash could not be recorded"))));
}

// --- A key file changed on two computers

constexpr char16_t kTheirs[] = u"the other computer's";
const std::string kCopy = "encryptionKeys (Laptop's conflicted copy 2026-12-15).js";

class KeyFileConflict : public ConcurrentEdits {
public:
    // The master password was changed on this computer to kOurs and on another
    // to kTheirs; the synchronisation tool kept theirs and a copy of ours.
    void ChangedOnTwoComputers() {
        ChangeMasterPassword(Vault().Keychain(), test::TFixtureVault::kPassword, kOurs);
        ourKeys = test::ReadFile(Data("encryptionKeys.js"));
        ASSERT_TRUE(Vault().Keychain().Unlock(kOurs));
        ChangeMasterPassword(Vault().Keychain(), kOurs, kTheirs);
        test::WriteFile(Data(kCopy), ourKeys);
    }
    // The encrypted high-level key of a key file text.
    static std::string SL5Data(const std::string& keysText) {
        const QJsonObject keys = QJsonDocument::fromJson(QByteArray::fromStdString(keysText)).object();
        for (const QJsonValue entry : keys["list"].toArray())
            if (entry["identifier"].toString() == keys["SL5"].toString())
                return entry["data"].toString().section(QChar(0), 0, 0).toStdString();
        return {};
    }
    std::vector<std::string> FilesHolding(const std::string& text) {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(Data()))
            if (entry.is_regular_file() && test::ReadFile(entry.path()).find(text) != std::string::npos)
                found.push_back(entry.path().filename().string());
        return found;
    }

    static constexpr char16_t kOurs[] = u"our new password";
    static constexpr char16_t kThird[] = u"a third password";
    std::string ourKeys;
};

TEST_F(KeyFileConflict, AFailedUnlockSaysACopyExistsAndWhatToDo) {
    ChangedOnTwoComputers();
    TKeychain keychain(test::QuietKeychain(Settings()));
    ASSERT_TRUE(keychain.Open(Vault().Path()));
    TFrmLogin frame(keychain, RecordingBeep());
    frame.show();
    auto heading = std::make_shared<QString>();
    const auto error = test::WhenError([heading](TFrmErrorDlg* box) {
        *heading = test::Control<QLabel>(*box, "lblCaption")->text();
        test::SaveScreenshot(box, "unlock_key_file_copy");
    });
    QTest::keyClicks(frame.edtPassword, QString::fromUtf16(kOurs));
    test::Click(&frame, "btnUnlock");

    EXPECT_TRUE(keychain.Locked());
    EXPECT_EQ(*heading, "The master password is not correct.");
    EXPECT_EQ(Beeps(), std::vector<TBeepType>{TBeepType::Error}) << "on the beep the frame was given";
    EXPECT_THAT(error->toStdString(), HasSubstr("A synchronisation tool kept another copy of the key file"));
    EXPECT_THAT(error->toStdString(), HasSubstr(kCopy));
    EXPECT_THAT(error->toStdString(), HasSubstr("Try the master password you chose on the other computer"));
    EXPECT_THAT(error->toStdString(), HasSubstr("File > Repair Quillet Data"));

    // The other computer's password opens it, and the copy is still there.
    test::NoErrorBox noError;
    frame.edtPassword->clear();
    QTest::keyClicks(frame.edtPassword, QString::fromUtf16(kTheirs));
    test::Click(&frame, "btnUnlock");
    EXPECT_FALSE(keychain.Locked());
    EXPECT_TRUE(fs::exists(Data(kCopy)));
}

// After an unlock with the password in force, Repair offers to delete the
// copy; once deleted, the abandoned password opens nothing.
TEST_F(KeyFileConflict, RepairDeletesTheCopyWhenAskedAfterAnUnlock) {
    ChangedOnTwoComputers();
    const std::string abandoned = SL5Data(ourKeys);
    ASSERT_FALSE(abandoned.empty());
    ASSERT_THAT(FilesHolding(abandoned), ElementsAre(kCopy));
    TKeychain keychain(test::QuietKeychain(Settings()));
    ASSERT_TRUE(keychain.Open(Vault().Path()));

    test::MockDialogs dialogs;
    std::vector<QString> reports, questions;
    ON_CALL(dialogs, MessageBox(_, _, _, _, mbOK, _))
        .WillByDefault(Invoke(
            [&](QWidget*, TMsgDlgType, const QString&, const QString& text, TMsgDlgButtons, TMsgDlgBtn) {
                reports.push_back(text);
                return mrOk;
            }));
    TModalResult answer = mrNo;
    ON_CALL(dialogs, MessageBox(_, TMsgDlgType::mtConfirmation, _, _, mbYes | mbNo, mbNo))
        .WillByDefault(Invoke(
            [&](QWidget*, TMsgDlgType, const QString&, const QString& text, TMsgDlgButtons, TMsgDlgBtn) {
                questions.push_back(text);
                return answer;
            }));
    EXPECT_CALL(dialogs, MessageBox(_, _, _, _, _, _)).Times(::testing::AnyNumber());

    // Locked: no offer, only what to do.
    RepairKeychain(dialogs, nullptr, FormServices().Beep, keychain);
    EXPECT_THAT(questions, IsEmpty());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_THAT(reports[0].toStdString(),
                HasSubstr("Unlock your Quillet Data with its current master password"));
    EXPECT_TRUE(fs::exists(Data(kCopy)));

    // Unlocked, the person says No: it stays.
    ASSERT_TRUE(keychain.Unlock(kTheirs));
    reports.clear();
    RepairKeychain(dialogs, nullptr, FormServices().Beep, keychain);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_THAT(questions[0].toStdString(), HasSubstr(kCopy));
    EXPECT_THAT(questions[0].toStdString(), HasSubstr("Do you want to delete them?"));
    EXPECT_TRUE(fs::exists(Data(kCopy)));

    // Yes: it goes, and with it the last file the abandoned password opens.
    answer = mrYes;
    reports.clear();
    RepairKeychain(dialogs, nullptr, FormServices().Beep, keychain);
    ASSERT_EQ(questions.size(), 2u);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_THAT(reports[1].toStdString(), HasSubstr("Deleted:"));
    EXPECT_THAT(reports[1].toStdString(), HasSubstr(kCopy));
    EXPECT_FALSE(fs::exists(Data(kCopy)));
    EXPECT_THAT(FilesHolding(abandoned), IsEmpty());
    TKeychain reopened(test::QuietKeychain(Settings()));
    ASSERT_TRUE(reopened.Open(Vault().Path()));
    EXPECT_FALSE(reopened.Unlock(kOurs));
    EXPECT_TRUE(reopened.Unlock(kTheirs));
    EXPECT_EQ(
        test::PeerReadItem(Vault().Path(), kTheirs, Vault().PasswordUuid())["secure"].toObject()["password"],
        "Correct-Horse-7");
    // Nothing else asks again.
    EXPECT_THAT(RepairKeychainFolder(keychain, GetKeychainTemplateFolder()).RemovableKeyCopies, IsEmpty());
}

// A copy that holds a key the key file in force lacks is never offered, and
// the vault's own key files are never touched by the removal.
TEST_F(KeyFileConflict, ACopyWithOtherKeysOrAStaleUnlockIsNeverRemoved) {
    ChangedOnTwoComputers();
    const std::string foreign = "quillet (conflicted copy 2026-12-15).keys";
    test::WriteFile(Data(foreign),
                    "<plist><dict><key>SL3</key><string>0123456789ABCDEF0123456789ABCDEF</string>"
                    "<key>SL5</key><string>FEDCBA9876543210FEDCBA9876543210</string></dict></plist>");
    const std::vector<TKeyFileConflict> conflicts = KeyFileConflicts(Vault().Path());
    ASSERT_EQ(conflicts.size(), 2u);
    EXPECT_EQ(conflicts[0].Name, kCopy);
    EXPECT_FALSE(conflicts[0].Needed);
    EXPECT_EQ(conflicts[1].Name, foreign);
    EXPECT_TRUE(conflicts[1].Needed);

    TKeychain keychain(test::QuietKeychain(Settings()));
    ASSERT_TRUE(keychain.Open(Vault().Path()));
    // Still locked: nothing goes.
    EXPECT_THROW(RemoveKeyFileConflicts(keychain, {kCopy, foreign, "encryptionKeys.js"}), EQuillet);
    ASSERT_TRUE(keychain.Unlock(kTheirs));
    // The master password changes again elsewhere after the unlock: that unlock
    // proves nothing about the key file now on disk.
    ASSERT_TRUE(Vault().Keychain().Unlock(kTheirs));
    ChangeMasterPassword(Vault().Keychain(), kTheirs, kThird);
    EXPECT_THROW(RemoveKeyFileConflicts(keychain, {kCopy}), EQuillet);
    EXPECT_TRUE(fs::exists(Data(kCopy)));

    TKeychain current(test::QuietKeychain(Settings()));
    ASSERT_TRUE(current.Open(Vault().Path()));
    ASSERT_TRUE(current.Unlock(kThird));
    EXPECT_THAT(RemoveKeyFileConflicts(current, {kCopy, foreign, "encryptionKeys.js", "quillet.keys"}),
                ElementsAre(kCopy));
    EXPECT_TRUE(fs::exists(Data(foreign)));
    for (const char* own : {"encryptionKeys.js", "quillet.keys", ".quillet.keys"})
        EXPECT_TRUE(fs::exists(Data(own))) << own;
}

}  // namespace
}  // namespace quillet
