/*
 * Tests the vault repair. Each test plants damage in a fixture vault's data/default folder or its
 * root and runs RepairKeychainFolder. It then checks the result's Changed, Done, Problems,
 * Conflicts and clash lists against the files left on disk, and often runs the repair again to see
 * that nothing is left to do. The KeychainRepair fixture reads and writes the index contents.js as
 * a JSON array of rows keyed by their first column, and item files as JSON objects. RepairKeychain
 * is driven through mocked dialogs or real message boxes to check what the person is told, and the
 * name checks run without a vault.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>

#include "desktop/keychain_repair.h"
#include "platform/errors.h"
#include "tests/desktop/harness/desktop_fixture.h"
#include "tests/support/file_times.h"
#include "tests/support/in_use_clock.h"
#include "tests/support/lock_holder.h"
#include "tests/support/mock_dialogs.h"
#include "tests/support/modal.h"
#include "tests/support/peer_tools.h"
#include "tests/support/small_tmpfs.h"
#include "vault/items/merge_clashes.h"
#include "vault/items/ql_items.h"
#include "vault/keychain/keychain_keys.h"
#include "vault/keychain/keychain_repair.h"
#include "vault/keychain/vault_keys.h"
#include "vault/text/ql_consts.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using ::testing::_;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Invoke;
using ::testing::IsEmpty;
using ::testing::Return;

class KeychainRepair : public test::DesktopTest {
public:
    // What the tests plant is private as the vault's own files are; a test of
    // foreign modes sets them itself.
    KeychainRepair() : m_umask(::umask(077)) {}
    // Puts back the umask the constructor saved, so later tests in the process see the mask they
    // started with.
    ~KeychainRepair() override { ::umask(m_umask); }
    using test::DesktopTest::Vault;
    // The path of a name in data/default, where the index, the key files and the item files lie.
    std::string Data(const std::string& name) { return Vault().Path() + "/data/default/" + name; }
    std::string ItemPath(const std::string& uuid) { return Data(uuid + ".quillet"); }

    // When contents.js is not a JSON array, the failure is recorded and an empty array comes back,
    // so callers see no rows instead of stopping.
    QJsonArray Rows() {
        const QJsonDocument doc =
            QJsonDocument::fromJson(QByteArray::fromStdString(test::ReadFile(Data("contents.js"))));
        EXPECT_TRUE(doc.isArray()) << "contents.js does not parse";
        return doc.array();
    }
    // Replaces the whole index file with the rows written compactly.
    void WriteRows(const QJsonArray& rows) {
        test::WriteFile(Data("contents.js"),
                        QJsonDocument(rows).toJson(QJsonDocument::Compact).toStdString());
    }
    // Searches column 0, the item's uuid, in a straight line and returns the first match, or an
    // empty array, which HasRow reads as absent.
    QJsonArray RowOf(const std::string& uuid) {
        for (const QJsonValue row : Rows())
            if (row.toArray().at(0).toString().toStdString() == uuid)
                return row.toArray();
        return {};
    }
    bool HasRow(const std::string& uuid) { return !RowOf(uuid).isEmpty(); }
    // Replaces every matching row, and writes the index back even when none matched.
    void SetRow(const std::string& uuid, const QJsonArray& newRow) {
        QJsonArray rows = Rows();
        for (int i = 0; i < rows.size(); ++i)
            if (rows[i].toArray().at(0).toString().toStdString() == uuid)
                rows[i] = newRow;
        WriteRows(rows);
    }
    // Removes every matching row; the i-- makes the loop look again at the row that moved into the
    // freed place, so adjacent duplicates both go.
    void DropRow(const std::string& uuid) {
        QJsonArray rows = Rows();
        for (int i = 0; i < rows.size(); ++i)
            if (rows[i].toArray().at(0).toString().toStdString() == uuid)
                rows.removeAt(i--);
        WriteRows(rows);
    }

    // A file that does not parse yields an empty object.
    QJsonObject Item(const std::string& uuid) {
        return QJsonDocument::fromJson(QByteArray::fromStdString(test::ReadFile(ItemPath(uuid)))).object();
    }
    // Writes to the item's own path, or, when a name is given, to that name in data/default, which
    // is how copies are planted.
    void WriteItem(const std::string& uuid, const QJsonObject& item, const std::string& name = {}) {
        test::WriteFile(name.empty() ? ItemPath(uuid) : Data(name),
                        QJsonDocument(item).toJson(QJsonDocument::Compact).toStdString());
    }
    // A copy of an item file under a new id, changed by edit; no row.
    std::string CopyItem(const std::string& from, const std::function<void(QJsonObject&)>& edit = {}) {
        const std::string uuid = NewGuidString();
        QJsonObject item = Item(from);
        item["uuid"] = QString::fromStdString(uuid);
        if (edit)
            edit(item);
        WriteItem(uuid, item);
        return uuid;
    }

    // Tests of a missing template pass another folder here.
    TKeychainRepairResult Repair(const std::string& templateFolder = GetKeychainTemplateFolder()) {
        return RepairKeychainFolder(Vault().Keychain(), templateFolder);
    }

private:
    mode_t m_umask;
};

// Matches a list of strings when any one contains text; an empty list never matches.
MATCHER_P(HasProblem, text, "") {
    for (const std::string& p : arg)
        if (p.find(text) != std::string::npos)
            return true;
    return false;
}

// A QString form of HasSubstr, for message text passed to the mock dialogs.
MATCHER_P(HasSubstrQ, text, "") {
    return arg.contains(QString::fromUtf8(text));
}

// Row columns, as OrphanItemFile builds them: uuid, type name, title, location key, updated time,
// folder uuid, 0 and the trashed flag, 'N' or 'Y'.
TEST_F(KeychainRepair, IndexRowsAreMendedAndASecondRepairFindsNothing) {
    const std::string login = Vault().LoginUuid(), note = Vault().NoteUuid(),
                      password = Vault().PasswordUuid();
    const std::string folder = Vault().FolderUuid();
    const std::string loginFile = test::ReadFile(ItemPath(login));
    const QJsonArray loginRow = RowOf(login), noteRow = RowOf(note), passwordRow = RowOf(password);
    // These checks make sure the fixture's login sits in the folder, which the expected login row
    // depends on.
    ASSERT_EQ(loginRow.size(), 8);
    ASSERT_EQ(loginRow.at(5).toString().toStdString(), folder);

    // The planted index holds six rows in this order, and the three that survive must keep their
    // order.
    QJsonArray rows;
    // An older writer's row of seven columns, and one of five whose item is trashed.
    QJsonArray seven = loginRow;
    // Drops the trashed column, leaving seven.
    seven.removeLast();
    rows.append(seven);
    // Two rows in a row whose items are gone.
    rows.append(
        QJsonArray{QString::fromStdString(NewGuidString()), "webforms.WebForm", "Gone", "", 0, "", 0, "N"});
    rows.append(
        QJsonArray{QString::fromStdString(NewGuidString()), "webforms.WebForm", "Gone", "", 0, "", 0, "N"});
    QJsonArray five;
    for (int i = 0; i < 5; ++i)
        five.append(noteRow.at(i));
    rows.append(five);
    // The trashed column, in any case, disagrees with the file.
    QJsonArray trashedRow = passwordRow;
    // A lowercase 'y' contradicts the password's file, which is not trashed, so the repair writes
    // 'N'.
    trashedRow[7] = "y";
    rows.append(trashedRow);
    rows.append(RowOf(folder));
    WriteRows(rows);
    QJsonObject noteItem = Item(note);
    // The note's file says trashed, so its completed row must end in 'Y'.
    noteItem["trashed"] = true;
    WriteItem(note, noteItem);
    // The login's folder is gone: its row loses the folder, its file stays as it is.
    fs::remove(ItemPath(folder));

    // Traced: the login row gets folder '' and 'N', the note row gets '', 0 and 'Y', and the
    // password row gets 'N'. The two rows of missing items and the folder's row are dropped.
    const TKeychainRepairResult result = Repair();
    EXPECT_TRUE(result.Changed);
    EXPECT_THAT(result.Problems, IsEmpty());

    QJsonArray wantLogin = seven;
    wantLogin[5] = "";
    wantLogin.append("N");
    QJsonArray wantNote = five;
    for (const QJsonValue v : QJsonArray{"", 0, "Y"})
        wantNote.append(v);
    QJsonArray wantPassword = passwordRow;
    wantPassword[7] = "N";
    EXPECT_EQ(Rows(), (QJsonArray{wantLogin, wantNote, wantPassword}));
    // Mending the row must not rewrite the login's item file.
    EXPECT_EQ(test::ReadFile(ItemPath(login)), loginFile);
    // Another reader agrees.
    EXPECT_EQ(test::Python("str([len(r) for r in __import__('json').loads(a[0])])", {Data("contents.js")}),
              "[8, 8, 8]");

    // A second repair must find nothing and leave the index byte for byte as the first one wrote
    // it.
    const std::string repaired = test::ReadFile(Data("contents.js"));
    const TKeychainRepairResult again = Repair();
    EXPECT_FALSE(again.Changed);
    EXPECT_THAT(again.Problems, IsEmpty());
    EXPECT_EQ(test::ReadFile(Data("contents.js")), repaired);
}

// An item file without a row (another installation's, or one whose writer
// stopped before the row was stored) gets it back only when it reads and
// decrypts.
struct OrphanCase {
    const char* name;
    std::function<std::string(KeychainRepair&)> plant;  // the item file's uuid
    // Whether the repair must give the file a row.
    bool getsRow;
    const char* problem;  // empty: none
};

void PrintTo(const OrphanCase& c, std::ostream* os) {
    *os << c.name;
}

class OrphanItemFile : public KeychainRepair, public ::testing::WithParamInterface<OrphanCase> {};

// The item is read before the repair, so the expected row comes from the file as planted, with ''
// for a missing locationKey or folderUuid.
TEST_P(OrphanItemFile, GetsItsRowOnlyWhenItDecrypts) {
    const std::string uuid = GetParam().plant(*this);
    const QJsonObject item = Item(uuid);
    const TKeychainRepairResult result = Repair();

    if (GetParam().getsRow) {
        const QJsonArray want{QString::fromStdString(uuid),
                              item["typeName"],
                              item["title"],
                              item["locationKey"].isUndefined() ? QJsonValue("") : item["locationKey"],
                              item["updatedAt"],
                              item["folderUuid"].isUndefined() ? QJsonValue("") : item["folderUuid"],
                              0,
                              "N"};
        EXPECT_EQ(RowOf(uuid), want);
        EXPECT_TRUE(result.Changed);
    } else {
        EXPECT_FALSE(HasRow(uuid));
        EXPECT_FALSE(result.Changed);
        EXPECT_TRUE(fs::exists(ItemPath(uuid)));  // never deleted
    }
    // A problem must name both the file and the reason.
    if (*GetParam().problem) {
        EXPECT_THAT(result.Problems, HasProblem(uuid + ".quillet"));
        EXPECT_THAT(result.Problems, HasProblem(GetParam().problem));
    } else {
        EXPECT_THAT(result.Problems, IsEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, OrphanItemFile,
    ::testing::Values(
        OrphanCase{"Decrypts",
                   [](KeychainRepair& t) {
                       // The fixture's own decrypting password, with its row removed.
                       t.DropRow(t.Vault().PasswordUuid());
                       return t.Vault().PasswordUuid();
                   },
                   true, ""},
        OrphanCase{"NonAsciiTitleInTheFolder",
                   [](KeychainRepair& t) {
                       // A copy moved into the fixture's folder with a title beyond ASCII that
                       // ends in a backslash and a quote, and which must reach the row unchanged.
                       return t.CopyItem(t.Vault().PasswordUuid(), [&t](QJsonObject& o) {
                           o["title"] = QString::fromUtf8("Caf\xC3\xA9 \xE2\x98\x95 \\\"");
                           o["folderUuid"] = QString::fromStdString(t.Vault().FolderUuid());
                       });
                   },
                   true, ""},
        OrphanCase{"FolderWithoutSecurePart",
                   [](KeychainRepair& t) {
                       // A folder needs no secure part, so a copy with an empty one still gets a
                       // row.
                       return t.CopyItem(t.Vault().FolderUuid(), [](QJsonObject& o) { o["encrypted"] = ""; });
                   },
                   true, ""},
        OrphanCase{"DoesNotDecrypt",
                   [](KeychainRepair& t) {
                       // An encrypted value the vault's key cannot open, which gets no row and a
                       // problem.
                       return t.CopyItem(t.Vault().PasswordUuid(),
                                         [](QJsonObject& o) { o["encrypted"] = "bm90IGEgc2VjcmV0IHBhcnQ="; });
                   },
                   false, "does not decrypt"},
        OrphanCase{"NeverSaved",
                   [](KeychainRepair& t) {
                       // A login with an empty secure part, as a new item's dialog leaves it;
                       // being fresh, it is reported, not trashed, unlike the aged one in
                       // AnOldBlankNewItemGoesToTheTrash.
                       return t.CopyItem(t.Vault().LoginUuid(), [](QJsonObject& o) { o["encrypted"] = ""; });
                   },
                   false, "no secure part"},
        OrphanCase{"NotJson",
                   [](KeychainRepair& t) {
                       const std::string uuid = NewGuidString();
                       // Invalid JSON, because the title's value is unquoted.
                       test::WriteFile(t.ItemPath(uuid), "{\"uuid\":\"" + uuid + "\",\"title\":oops}");
                       return uuid;
                   },
                   false, "does not read"},
        OrphanCase{"AnotherVaultsKey",
                   [](KeychainRepair& t) {
                       // A keyID the vault does not have is passed over with no row and no
                       // problem.
                       return t.CopyItem(t.Vault().PasswordUuid(), [](QJsonObject& o) {
                           o["keyID"] = QString::fromStdString(NewGuidString());
                       });
                   },
                   false, ""},
        OrphanCase{"LockedVault",
                   [](KeychainRepair& t) {
                       t.DropRow(t.Vault().PasswordUuid());
                       // Locked, the repair cannot decrypt to check the file, so it asks for an
                       // unlock and adds no row.
                       t.Vault().Keychain().Lock();
                       return t.Vault().PasswordUuid();
                   },
                   false, "Unlock"}),
    [](const ::testing::TestParamInfo<OrphanCase>& info) { return info.param.name; });

// Item files under other names in data/default, and the hidden .tmp files of the atomic writer. A
// file under a temporary name whose real one is missing is moved back and keeps its row, while
// files that are not needed or are not items stay. The .tmp files aged an hour go, in the root
// too, while a fresh one and a new item's two-minute-old first file stay.
TEST_F(KeychainRepair, LeftoversOfInterruptedWritesAreCleared) {
    const std::string password = Vault().PasswordUuid(), note = Vault().NoteUuid();
    const std::string passwordText = test::ReadFile(ItemPath(password));
    const std::string noteText = test::ReadFile(ItemPath(note));
    // An item file under its temporary name, whose real one is missing...
    fs::remove(ItemPath(password));
    test::WriteFile(Data("new0777"), passwordText);
    // ...one whose real one is there, and one that is no item file.
    test::WriteFile(Data("dup777"), noteText);
    test::WriteFile(Data("note777"), "hello");
    // Temporary files of the atomic writer: an old one, a fresh one (its writer
    // may still be at work) and one of a key file cut short, which the whole
    // key file in force makes unnecessary.
    const std::string stale = Data(".contents.js.AbC12345.tmp");
    const std::string fresh = Data("." + note + ".quillet.Zz998877.tmp");
    const std::string keys = Data(".encryptionKeys.js.Qq112233.tmp");
    const std::string rootStale = Vault().Path() + "/.Quillet.html.Kk001122.tmp";
    for (const std::string& f : {stale, fresh, keys, rootStale})
        test::WriteFile(f, "partial");
    for (const std::string& f : {stale, keys, rootStale})
        test::Age(f, std::chrono::hours(1));
    // A new item's hidden first file, its dialog perhaps still open.
    const std::string dialogOpen = Data("." + NewGuidString() + ".quillet.Op3n0000.tmp");
    test::WriteFile(dialogOpen, "{}");
    // At two minutes old, this file is still kept.
    test::Age(dialogOpen, std::chrono::minutes(2));

    const TKeychainRepairResult result = Repair();

    EXPECT_TRUE(result.Changed);
    EXPECT_EQ(test::ReadFile(ItemPath(password)), passwordText);
    EXPECT_TRUE(HasRow(password));
    EXPECT_FALSE(fs::exists(Data("new0777")));
    EXPECT_EQ(test::ReadFile(Data("dup777")), noteText);
    EXPECT_EQ(test::ReadFile(Data("note777")), "hello");
    EXPECT_EQ(test::ReadFile(ItemPath(note)), noteText);
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_FALSE(fs::exists(rootStale));
    EXPECT_TRUE(fs::exists(fresh));
    EXPECT_TRUE(fs::exists(dialogOpen));
    EXPECT_FALSE(fs::exists(keys));
    EXPECT_THAT(result.Problems, IsEmpty());
    // Done lists exactly two entries, in order: the restore, naming the item's title, and the key
    // file's .tmp. The other removals are not listed.
    EXPECT_THAT(result.Done, ElementsAre(AllOf(HasSubstr("new0777"), HasSubstr("\"Router\"")),
                                         HasSubstr(".encryptionKeys.js.Qq112233.tmp")));
}

// A change of the master password cut short between its files: a copy of the
// old key file beside the new one, and property lists still under the old
// password. The repair removes the copy, writes the lists again and says so.
TEST_F(KeychainRepair, KeyFilesOfACutShortPasswordChangeAreBroughtInLine) {
    const std::string oldKeys = test::ReadFile(Data("encryptionKeys.js"));
    const std::string oldPlist = test::ReadFile(Data("quillet.keys"));
    // The change rewrites encryptionKeys.js and quillet.keys, and the test then plants the old key
    // file as a writer's .tmp and the old list under both names.
    ChangeMasterPassword(Vault().Keychain(), test::TFixtureVault::kPassword, u"changed");
    const std::string newPlist = test::ReadFile(Data("quillet.keys"));
    ASSERT_NE(oldPlist, newPlist);
    test::WriteFile(Data(".encryptionKeys.js.Ab12Cd34.tmp"), oldKeys);
    test::WriteFile(Data("quillet.keys"), oldPlist);
    test::WriteFile(Data(".quillet.keys"), oldPlist);

    const TKeychainRepairResult result = Repair();

    EXPECT_TRUE(result.Changed);
    EXPECT_THAT(result.Problems, IsEmpty());
    // Done names the removed .tmp first, then each list written again.
    EXPECT_THAT(result.Done, ElementsAre(HasSubstr(".encryptionKeys.js.Ab12Cd34.tmp"),
                                         HasSubstr("quillet.keys"), HasSubstr(".quillet.keys")));
    EXPECT_FALSE(fs::exists(Data(".encryptionKeys.js.Ab12Cd34.tmp")));
    // Both lists end equal to what the completed change wrote, and the new password still opens
    // the vault.
    EXPECT_EQ(test::ReadFile(Data("quillet.keys")), newPlist);
    EXPECT_EQ(test::ReadFile(Data(".quillet.keys")), newPlist);
    EXPECT_TRUE(VerifyMasterPassword(Vault().Path(), u"changed"));
    const TKeychainRepairResult again = Repair();
    EXPECT_FALSE(again.Changed);
    EXPECT_THAT(again.Done, IsEmpty());
}

// Copies that synchronisation tools keep when two computers changed one file
// are said, with what each is and where it lies, and left as they are.
TEST_F(KeychainRepair, ConflictedCopiesAreReportedAndNeverHealthy) {
    // Three copies in different sync tools' naming forms: an item with a changed title, the index
    // and a key file.
    const std::string login = Vault().LoginUuid();
    QJsonObject copy = Item(login);
    copy["title"] = "Example & Co (laptop)";
    copy["updatedAt"] = 1765533600;  // 2025-12-12, about noon
    const std::map<std::string, std::string> copies = {
        {Data(login + " (conflicted copy 2025-12-12).quillet"),
         QJsonDocument(copy).toJson(QJsonDocument::Compact).toStdString()},
        {Data("contents.sync-conflict-20251212-101500-ABCDEF1.js"), test::ReadFile(Data("contents.js"))},
        {Data("encryptionKeys (Case Conflict).js"), test::ReadFile(Data("encryptionKeys.js"))},
    };
    for (const auto& [path, text] : copies)
        test::WriteFile(path, text);

    const TKeychainRepairResult result = Repair();

    EXPECT_THAT(result.Problems, IsEmpty());
    // Each copy gets one line, which says what it is (the item's title, the index or the key file)
    // and gives its path under data/default.
    ASSERT_EQ(result.Conflicts.size(), 3u);
    const std::string all = result.Conflicts[0] + "\n" + result.Conflicts[1] + "\n" + result.Conflicts[2];
    EXPECT_THAT(all, HasSubstr("\"Example & Co (laptop)\""));
    EXPECT_THAT(all, HasSubstr("2025-12-12"));
    EXPECT_THAT(all, HasSubstr("data/default/" + login + " (conflicted copy 2025-12-12).quillet"));
    EXPECT_THAT(all, HasSubstr("contents.js"));
    EXPECT_THAT(all, HasSubstr("data/default/contents.sync-conflict-20251212-101500-ABCDEF1.js"));
    EXPECT_THAT(all, HasSubstr("The key file encryptionKeys.js"));
    for (const auto& [path, text] : copies)
        EXPECT_EQ(test::ReadFile(path), text) << path;
    // The copy is not taken for an item, so no row is added under its name.
    EXPECT_FALSE(HasRow(login + " (conflicted copy 2025-12-12)"));

    // The box never says healthy while one is there.
    test::MockDialogs dialogs;
    QString shown;
    // The summary is one warning with OK, and its text is captured for the checks below.
    EXPECT_CALL(dialogs, MessageBox(_, TMsgDlgType::mtWarning, QString("Quillet"), _, mbOK, _))
        .WillOnce(Invoke(
            [&](QWidget*, TMsgDlgType, const QString&, const QString& text, TMsgDlgButtons, TMsgDlgBtn) {
                shown = text;
                return mrOk;
            }));
    // The key file's copy holds the same keys: deleting it is offered, never done unasked.
    EXPECT_CALL(dialogs, MessageBox(_, TMsgDlgType::mtConfirmation, QString("Quillet"),
                                    HasSubstrQ("encryptionKeys (Case Conflict).js"), mbYes | mbNo, mbNo))
        .WillOnce(Return(mrNo));
    // Each box's answer comes from the expectations above.
    RepairKeychain(dialogs, nullptr, FormServices().Beep, Vault().Keychain());
    EXPECT_THAT(shown.toStdString(), ::testing::Not(HasSubstr("healthy")));
    EXPECT_THAT(shown.toStdString(), HasSubstr("Example & Co (laptop)"));
    EXPECT_THAT(shown.toStdString(), HasSubstr("left them as they are"));
    // Declining the offer leaves all three copies as they were.
    for (const auto& [path, text] : copies)
        EXPECT_EQ(test::ReadFile(path), text) << path;
}

// Copies under names no tool's conflict form has: cloud drives number them,
// others add the computer's name. Each is said, never "healthy".
TEST_F(KeychainRepair, CopiesUnderOtherNamesAreReportedAndNeverHealthy) {
    // Copies named with a number or a computer's name. The login's copy holds the login's own
    // text, so its line shows the login's title, while the note's copy shows its changed title.
    const std::string login = Vault().LoginUuid(), note = Vault().NoteUuid();
    QJsonObject laptop = Item(note);
    laptop["title"] = "Door codes (laptop)";
    const std::map<std::string, std::string> copies = {
        {Data(login + " (1).quillet"), test::ReadFile(ItemPath(login))},
        {Data(note + "-LAPTOP.quillet"), QJsonDocument(laptop).toJson(QJsonDocument::Compact).toStdString()},
        {Data("contents (1).js"), test::ReadFile(Data("contents.js"))},
        {Data("encryptionKeys-LAPTOP.js"), test::ReadFile(Data("encryptionKeys.js"))},
    };
    for (const auto& [path, text] : copies)
        test::WriteFile(path, text);
    const std::string index = test::ReadFile(Data("contents.js"));

    const TKeychainRepairResult result = Repair();

    EXPECT_THAT(result.Problems, IsEmpty());
    // One line per copy, four in all.
    ASSERT_EQ(result.Conflicts.size(), copies.size());
    std::string all;
    for (const std::string& line : result.Conflicts)
        all += line + "\n";
    for (const auto& [path, text] : copies) {
        EXPECT_THAT(all, HasSubstr("data/default/" + fs::path(path).filename().string())) << path;
        EXPECT_EQ(test::ReadFile(path), text) << path;
    }
    EXPECT_THAT(all, HasSubstr("The item \"Example & Co\""));
    EXPECT_THAT(all, HasSubstr("The item \"Door codes (laptop)\""));
    EXPECT_THAT(all, HasSubstr("The index of items (contents.js)"));
    EXPECT_THAT(all, HasSubstr("The key file encryptionKeys.js"));
    // The index is untouched, so no copy gets a row.
    EXPECT_EQ(test::ReadFile(Data("contents.js")), index);

    test::MockDialogs dialogs;
    QString shown;
    EXPECT_CALL(dialogs, MessageBox(_, TMsgDlgType::mtWarning, QString("Quillet"), _, mbOK, _))
        .WillOnce(Invoke(
            [&](QWidget*, TMsgDlgType, const QString&, const QString& text, TMsgDlgButtons, TMsgDlgBtn) {
                shown = text;
                return mrOk;
            }));
    RepairKeychain(dialogs, nullptr, FormServices().Beep, Vault().Keychain());
    EXPECT_THAT(shown.toStdString(), ::testing::Not(HasSubstr("healthy")));
    // The box names the note's copy by its file name.
    EXPECT_THAT(shown.toStdString(), HasSubstr(note + "-LAPTOP.quillet"));
}

// An item the index lists whose file is there but is not that item: said,
// and nothing removed; one that lost its readable members while its secure
// part is whole gets them back from its row.
struct ListedFileCase {
    const char* name;
    // Damages the file of the listed password whose uuid is given.
    std::function<void(KeychainRepair&, const std::string& uuid)> plant;
    const char* problem;  // empty: mended
};

void PrintTo(const ListedFileCase& c, std::ostream* os) {
    *os << c.name;
}

// What a save made on a file that a synchronisation tool had emptied left:
// the secure part, without the item's id, kind, title or address.
void KeepOnlyTheSecurePart(KeychainRepair& t, const std::string& uuid) {
    // Keeps only keyID, contentsHash and encrypted, and drops the rest, uuid included.
    const QJsonObject item = t.Item(uuid);
    t.WriteItem(uuid, QJsonObject{{"keyID", item["keyID"]},
                                  {"contentsHash", item["contentsHash"]},
                                  {"encrypted", item["encrypted"]}});
}

class ListedItemFile : public KeychainRepair, public ::testing::WithParamInterface<ListedFileCase> {};

// The row never changes. Damage the repair cannot mend gives exactly one problem, naming the file
// and why, and leaves the file or folder as planted. A file holding only its secure part is
// rebuilt from its row: id, kind, title, location key and updated time come back, the secure part
// is kept, and the file ends 0600.
TEST_P(ListedItemFile, IsSaidAndMendedWhereItsRowAndSecurePartAllow) {
    const std::string uuid = Vault().PasswordUuid();
    const QJsonObject before = Item(uuid);
    const QJsonArray row = RowOf(uuid);
    GetParam().plant(*this, uuid);
    // A folder cannot be read as text, so a fixed word takes its place in the before-and-after
    // comparison.
    const std::string planted =
        fs::is_directory(ItemPath(uuid)) ? "a folder" : test::ReadFile(ItemPath(uuid));

    const TKeychainRepairResult result = Repair();

    EXPECT_EQ(RowOf(uuid), row);
    if (*GetParam().problem) {
        EXPECT_THAT(result.Problems, ElementsAre(HasSubstr(uuid + ".quillet")));
        EXPECT_THAT(result.Problems, ElementsAre(HasSubstr(GetParam().problem)));
        EXPECT_EQ(fs::is_directory(ItemPath(uuid)) ? "a folder" : test::ReadFile(ItemPath(uuid)), planted);
        EXPECT_THAT(result.Done, IsEmpty());
        return;
    }
    EXPECT_THAT(result.Problems, IsEmpty());
    EXPECT_THAT(result.Done, ElementsAre(HasSubstr(uuid + ".quillet")));
    EXPECT_TRUE(result.Changed);
    // Another reader finds the item again, its secure part as it was.
    EXPECT_EQ(test::Python("(lambda j: str([j['uuid'], j['typeName'], j['title'], j['locationKey'], "
                           "j['updatedAt']]))(__import__('json').loads(a[0]))",
                           {ItemPath(uuid)}),
              "['" + uuid + "', 'passwords.Password', 'Router', '" + row.at(3).toString().toStdString() +
                  "', " + std::to_string(row.at(4).toInteger()) + "]");
    // The encrypted member is carried over unchanged and still decrypts to the fixture's password.
    EXPECT_EQ(Item(uuid)["encrypted"], before["encrypted"]);
    auto item = ItemClassOfTypeName("passwords.Password")->Create(Vault().Keychain(), uuid);
    auto* password = dynamic_cast<TQlPassword*>(item.get());
    ASSERT_NE(password, nullptr);
    EXPECT_EQ(password->GetPassword(), "Correct-Horse-7");
    EXPECT_EQ(fs::status(ItemPath(uuid)).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // A mended file is not mended again.
    const TKeychainRepairResult again = Repair();
    EXPECT_THAT(again.Problems, IsEmpty());
    EXPECT_THAT(again.Done, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Files, ListedItemFile,
    ::testing::Values(ListedFileCase{"Empty",
                                     [](KeychainRepair& t, const std::string& uuid) {
                                         // Zero bytes.
                                         test::WriteFile(t.ItemPath(uuid), "");
                                     },
                                     "its file is empty"},
                      // As a save says it too.
                      ListedFileCase{"ZeroBytes",
                                     [](KeychainRepair& t, const std::string& uuid) {
                                         // Sixty-four NUL bytes get the same reason as a file with
                                         // no bytes.
                                         test::WriteFile(t.ItemPath(uuid), std::string(64, '\0'));
                                     },
                                     "its file is empty"},
                      ListedFileCase{"CutShort",
                                     [](KeychainRepair& t, const std::string& uuid) {
                                         // Only the first 60 bytes, which do not parse.
                                         test::WriteFile(t.ItemPath(uuid),
                                                         test::ReadFile(t.ItemPath(uuid)).substr(0, 60));
                                     },
                                     "cut short or damaged"},
                      ListedFileCase{"Folder",
                                     [](KeychainRepair& t, const std::string& uuid) {
                                         fs::remove(t.ItemPath(uuid));
                                         // A directory under the item file's name.
                                         fs::create_directory(t.ItemPath(uuid));
                                     },
                                     "a folder stands in place of its item file"},
                      ListedFileCase{"AnotherItem",
                                     [](KeychainRepair& t, const std::string& uuid) {
                                         // The note's whole file under the password's name, so the
                                         // uuid inside does not match.
                                         test::WriteFile(t.ItemPath(uuid),
                                                         test::ReadFile(t.ItemPath(t.Vault().NoteUuid())));
                                     },
                                     "holds another item"},
                      ListedFileCase{"OnlyTheSecurePart", KeepOnlyTheSecurePart, ""},
                      ListedFileCase{"OnlyTheSecurePartLocked",
                                     [](KeychainRepair& t, const std::string& uuid) {
                                         // Mending needs the key to check the secure part, so a
                                         // locked vault gets a request to unlock.
                                         KeepOnlyTheSecurePart(t, uuid);
                                         t.Vault().Keychain().Lock();
                                     },
                                     "Unlock"},
                      ListedFileCase{"NoSecurePart",
                                     [](KeychainRepair& t, const std::string& uuid) {
                                         // Readable members, but no encrypted one.
                                         t.WriteItem(uuid, QJsonObject{{"title", "Router"}});
                                     },
                                     "no secure part"},
                      ListedFileCase{"SecurePartOfAnotherKey",
                                     [](KeychainRepair& t, const std::string& uuid) {
                                         // Only the secure part, then its encrypted value is
                                         // replaced by one that does not decrypt.
                                         KeepOnlyTheSecurePart(t, uuid);
                                         QJsonObject item = t.Item(uuid);
                                         item["encrypted"] = "bm90IGEgc2VjcmV0IHBhcnQ=";
                                         t.WriteItem(uuid, item);
                                     },
                                     "does not decrypt"}),
    [](const ::testing::TestParamInfo<ListedFileCase>& info) { return info.param.name; });

// The program's own box: the copies' titles, which come from another computer,
// show as plain text, and OK closes it.
TEST_F(KeychainRepair, TheBoxListsConflictedCopiesAsPlainText) {
    QJsonObject copy = Item(Vault().NoteUuid());
    copy["title"] = "<b>Door codes</b>";
    WriteItem(Vault().NoteUuid(), copy, Vault().NoteUuid() + " (conflicted copy 2025-12-12).quillet");
    test::WriteFile(Data("encryptionKeys.sync-conflict-20251212-101500-ABCDEF1.js"),
                    test::ReadFile(Data("encryptionKeys.js")));
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    test::WhenModal<QMessageBox>([&](QMessageBox* box) {
        text = box->text();
        format = box->textFormat();
        test::SaveScreenshot(box, "repair_conflicted_copies");
        box->button(QMessageBox::Ok)->click();
        // Then the offer to delete the key file's copy, declined.
        test::WhenModal<QMessageBox>([](QMessageBox* question) {
            test::SaveScreenshot(question, "repair_key_file_copies");
            question->button(QMessageBox::No)->click();
        });
    });
    RepairKeychain(QtDialogs(), nullptr, FormServices().Beep, Vault().Keychain());
    EXPECT_EQ(format, Qt::PlainText);
    EXPECT_THAT(text.toStdString(), HasSubstr("The item \"<b>Door codes</b>\""));
    EXPECT_THAT(text.toStdString(), HasSubstr("The key file encryptionKeys.js"));
    EXPECT_THAT(text.toStdString(), ::testing::Not(HasSubstr("healthy")));
}

struct ConflictNameCase {
    const char* name;
    const char* original;  // empty: no conflicted copy
};

void PrintTo(const ConflictNameCase& c, std::ostream* os) {
    *os << c.name;
}

class SyncConflictNames : public ::testing::TestWithParam<ConflictNameCase> {};

// IsSyncConflictName returns whether a name is a sync tool's conflicted copy, and when it is, sets
// original to the name it copies; an empty original in a case means no match.
TEST_P(SyncConflictNames, OnlyTheToolsOwnFormsMatch) {
    std::string original;
    const bool copy = IsSyncConflictName(GetParam().name, original);
    EXPECT_EQ(copy, *GetParam().original != '\0') << GetParam().name;
    if (copy) {
        EXPECT_EQ(original, GetParam().original);
    }
}

// Near misses must not match: a plain number, "conflicted copy" with no base name, a date field
// one digit short, a lowercase device id and a writer's .tmp file.
INSTANTIATE_TEST_SUITE_P(
    Names, SyncConflictNames,
    ::testing::Values(
        ConflictNameCase{"0123456789ABCDEF0123456789ABCDEF (conflicted copy 2024-05-01).quillet",
                         "0123456789ABCDEF0123456789ABCDEF.quillet"},
        ConflictNameCase{"contents (Ann's conflicted copy 2024-05-01).js", "contents.js"},
        ConflictNameCase{"contents (conflicted copy 2024-05-01 101500).js", "contents.js"},
        ConflictNameCase{"encryptionKeys (Case Conflict).js", "encryptionKeys.js"},
        ConflictNameCase{"encryptionKeys (Case Conflict 2).js", "encryptionKeys.js"},
        ConflictNameCase{"contents.sync-conflict-20240501-103000-ABCDEF1.js", "contents.js"},
        ConflictNameCase{".quillet.sync-conflict-20240501-103000-Z9Z9Z9Z.keys", ".quillet.keys"},
        ConflictNameCase{"quillet (conflicted copy).keys", "quillet.keys"},
        ConflictNameCase{"contents.js", ""}, ConflictNameCase{"contents (1).js", ""},
        ConflictNameCase{"conflicted copy.js", ""},
        ConflictNameCase{"contents.sync-conflict-2024050-103000-ABCDEF1.js", ""},
        ConflictNameCase{"contents.sync-conflict-20240501-103000-abcdef1.js", ""},
        ConflictNameCase{".contents.js.Ab12Cd34.tmp", ""}),
    [](const ::testing::TestParamInfo<ConflictNameCase>& info) {
        // Test names may hold only letters, digits and underscores, so "contents (1).js" becomes
        // "contents__1__js". The index is appended because different names can map to the same
        // string.
        std::string name;
        for (const char* p = info.param.name; *p; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name + "_" + std::to_string(info.index);
    });

// Any other name of an item file, the index or a key file counts as a copy: numbered, suffixed,
// with an added extension or in another case, and the id's mixed case is kept in the original. The
// real names, the lock file and writers' .tmp files are not copies.
TEST(VaultFileCopyNames, AnyOtherNameOfAnItemOrTheIndexOrAKeyFile) {
    const std::string id = "0123456789ABCDEF0123456789abcdef";
    const std::pair<std::string, std::string> names[] = {
        {id + " (1).quillet", id + ".quillet"},
        {id + "-LAPTOP.quillet", id + ".quillet"},
        {id + ".quillet.bak", id + ".quillet"},
        {id + ".QUILLET", id + ".quillet"},
        {"contents (1).js", "contents.js"},
        {"contents-LAPTOP.js", "contents.js"},
        {"encryptionKeys (2).js", "encryptionKeys.js"},
        {"quillet-LAPTOP.keys", "quillet.keys"},
        {".quillet (1).keys", ".quillet.keys"},
        {id + ".quillet", ""},
        {"contents.js", ""},
        {"encryptionKeys.js", ""},
        {"quillet.keys", ""},
        {".quillet.keys", ""},
        {".lock", ""},
        {".contents.js.Ab12Cd34.tmp", ""},
        {"." + id + ".quillet.Op3n0000.tmp", ""},
        {".quillet.keys.Zz998877.tmp", ""},
    };
    for (const auto& [name, want] : names) {
        std::string original;
        EXPECT_EQ(IsVaultFileCopyName(name, original), !want.empty()) << name;
        if (!want.empty()) {
            EXPECT_EQ(original, want) << name;
        }
    }
}

// A new item whose dialog never closed: no secure part, no row. Once it is
// some minutes old it goes to the Trash with a row, its data kept.
TEST_F(KeychainRepair, AnOldBlankNewItemGoesToTheTrash) {
    const std::string old = CopyItem(Vault().LoginUuid(), [](QJsonObject& o) {
        o["encrypted"] = "";
        o["title"] = "Left open";
    });
    const std::string fresh = CopyItem(Vault().LoginUuid(), [](QJsonObject& o) { o["encrypted"] = ""; });
    test::Age(ItemPath(old), std::chrono::minutes(10));
    const QJsonObject before = Item(old);

    const TKeychainRepairResult result = Repair();

    EXPECT_TRUE(result.Changed);
    const QJsonArray row = RowOf(old);
    ASSERT_EQ(row.size(), 8);
    EXPECT_EQ(row.at(2).toString(), "Left open");
    EXPECT_EQ(row.at(7).toString(), "Y");
    QJsonObject after = Item(old);
    EXPECT_TRUE(after["trashed"].toBool());
    after.remove("trashed");
    EXPECT_EQ(after, before);
    EXPECT_THAT(result.Done, ElementsAre(HasSubstr("Left open")));
    // One that may still have its dialog open is left as it is.
    EXPECT_FALSE(HasRow(fresh));
    EXPECT_THAT(result.Problems, ElementsAre(HasSubstr(fresh)));
}

TEST_F(KeychainRepair, PlantedFilesRunNothingAndReachNothingOutside) {
    // Files outside the vault that planted links and ids point at; each one's contents must be the
    // same after the repair.
    const fs::path outside = Environment().Root() / "outside";
    fs::create_directories(outside);
    test::WriteFile(outside / "victim", "keep");
    test::WriteFile(outside / "orphan.png", "keep");
    // Maps each outside file name to its contents; first called after all four outside files
    // exist.
    const auto outsideState = [&] {
        std::map<std::string, std::string> state;
        for (const auto& e : fs::directory_iterator(outside))
            state[e.path().filename().string()] = test::ReadFile(e.path());
        return state;
    };
    test::WriteFile(outside / "victim.quillet", "keep");
    test::WriteFile(outside / "linked.json", test::ReadFile(ItemPath(Vault().PasswordUuid())));
    const auto before = outsideState();

    // A decrypting item file whose date and title are script, without a row.
    const std::string title = "x\\\"]);globalThis.pwned=1;//";
    const std::string hostile = CopyItem(Vault().PasswordUuid(), [&](QJsonObject& o) {
        // Not a number, so the row gets 0 instead.
        o["updatedAt"] = "(globalThis.pwned=1)";
        // A title that would close a string and add a statement if pasted into script; the row
        // must hold it verbatim.
        o["title"] = QString::fromStdString(title);
    });
    // Ids that would lead out of the vault.
    test::WriteFile(Data("evil777"), R"({"uuid":"../../../outside/planted"})");
    QJsonArray rows = Rows();
    // A row whose uuid and folder climb out of the vault; the repair drops it.
    rows.append(QJsonArray{"../../../outside/victim", "webforms.WebForm", "x", "", 0,
                           "../../../outside/victim", 0, "N"});
    WriteRows(rows);
    // Links: an icon folder, an orphan icon and an item file that lead outside.
    fs::create_directories(Vault().Path() + "/a/default/thumb");
    fs::remove_all(Vault().Path() + "/a/default/thumb/s");
    // The small-icon folder becomes a link to the outside folder, whose orphan.png must not be
    // taken for an orphan icon.
    fs::create_directory_symlink(outside, Vault().Path() + "/a/default/thumb/s");
    fs::create_directories(Vault().Path() + "/a/default/thumb/m");
    // An icon entry that links to an outside file: the link goes, and the file stays.
    fs::create_symlink(outside / "victim", Vault().Path() + "/a/default/thumb/m/" + NewGuidString());
    const std::string linked = NewGuidString();
    // An item file that links to a decrypting item outside: it gets no row, stays a link and is
    // reported.
    fs::create_symlink(outside / "linked.json", ItemPath(linked));

    const TKeychainRepairResult result = Repair();

    std::string pwned;
    // Evaluating in the keychain's script engine shows that no planted text ran.
    ASSERT_TRUE(Vault().Keychain().EvalString("typeof globalThis.pwned", pwned));
    EXPECT_EQ(pwned, "undefined");
    const QJsonArray row = RowOf(hostile);
    ASSERT_EQ(row.size(), 8);
    EXPECT_EQ(row.at(2).toString().toStdString(), title);
    EXPECT_EQ(row.at(4), QJsonValue(0));
    EXPECT_FALSE(HasRow("../../../outside/victim"));
    EXPECT_FALSE(HasRow(linked));
    EXPECT_TRUE(fs::is_symlink(ItemPath(linked)));
    EXPECT_TRUE(fs::exists(Data("evil777")));
    EXPECT_THAT(result.Problems, HasProblem("evil777"));
    EXPECT_THAT(result.Problems, HasProblem("symbolic link"));
    EXPECT_TRUE(fs::is_empty(Vault().Path() + "/a/default/thumb/m"));
    EXPECT_EQ(outsideState(), before);
    // The level key stays where it was.
    std::string key;
    // When the SL5 key can be read and is longer than 16 characters, its text must not have
    // reached the index.
    if (Vault().Keychain().EvalString("String(keychain.encryptionKey.SL5)", key) && key.size() > 16) {
        EXPECT_EQ(test::ReadFile(Data("contents.js")).find(key), std::string::npos);
    }
}

// The repair copies the three missing or old template files from the template folder. Under
// a/default/thumb it deletes icons whose name is not an existing item's id, with or without .png,
// and keeps the others. A conflicted copy's icon is also kept, so s ends with two entries.
TEST_F(KeychainRepair, TemplateFilesAndSiteIcons) {
    const std::string templ = GetKeychainTemplateFolder();
    const std::string root = Vault().Path();
    fs::remove(root + "/desktop.ini");
    fs::remove(root + "/TamberKeychain.ico");
    test::WriteFile(root + "/Quillet.html", "an old viewer page");
    // Made twenty years old, older than the template's copy.
    test::Age(root + "/Quillet.html", std::chrono::hours(24 * 365 * 20));
    // Icons of an item that exists, and of items that do not.
    const std::string thumbs = root + "/a/default/thumb/";
    for (const char* size : {"s", "m", "l"})
        fs::create_directories(thumbs + size);
    const std::string kept = thumbs + "s/" + Vault().LoginUuid();
    const std::string keptPng = thumbs + "l/" + Vault().NoteUuid() + ".png";
    const std::vector<std::string> orphans = {thumbs + "s/" + NewGuidString(),
                                              thumbs + "m/" + NewGuidString() + ".png",
                                              thumbs + "l/" + NewGuidString(), thumbs + "l/not an id"};
    for (const std::string& f : orphans)
        test::WriteFile(f, "png");
    test::WriteFile(kept, "png");
    test::WriteFile(keptPng, "png");
    test::WriteFile(thumbs + "s/" + NewGuidString() + " (conflicted copy)", "png");

    const TKeychainRepairResult result = Repair(templ);

    EXPECT_TRUE(result.Changed);
    EXPECT_THAT(result.Problems, IsEmpty());
    for (const char* name : {"/desktop.ini", "/TamberKeychain.ico", "/Quillet.html"})
        EXPECT_EQ(test::ReadFile(root + name), test::ReadFile(templ + name)) << name;
    for (const std::string& f : orphans)
        EXPECT_FALSE(fs::exists(f)) << f;
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_TRUE(fs::exists(keptPng));
    EXPECT_EQ(std::distance(fs::directory_iterator(thumbs + "s"), fs::directory_iterator()), 2);
    // Everything now matches, so a second run changes nothing.
    EXPECT_FALSE(Repair(templ).Changed);

    // Without the template nothing can be copied, and nothing is said to be repaired.
    fs::remove(root + "/desktop.ini");
    // A template path that does not exist, so desktop.ini stays missing and is the one problem.
    const TKeychainRepairResult missing = Repair(root + "/no template here");
    EXPECT_FALSE(missing.Changed);
    EXPECT_THAT(missing.Problems, ElementsAre(HasSubstr("desktop.ini")));
}

// Modes a sync tool or a copy left open to others: every vault file ends 0600
// and every folder 0700, nothing is changed through a link, and the repair
// says what it changed.
TEST_F(KeychainRepair, ForeignModesBecomePrivateNeverThroughALink) {
    const std::string outside = Vault().Path() + "/../outside";
    test::WriteFile(outside, "not the vault's");
    fs::permissions(outside, fs::perms(0644));
    fs::create_symlink(outside, Data("planted link"));
    // A hard link is the file outside itself: it keeps its mode and is named.
    const std::string hardOutside = Vault().Path() + "/../hard outside";
    test::WriteFile(hardOutside, "not the vault's either");
    fs::permissions(hardOutside, fs::perms(0644));
    fs::create_hard_link(hardOutside, Data("planted hard link"));
    // Modes open to others, set on both data files, an item file and the data folder.
    const std::vector<std::pair<std::string, unsigned>> foreign = {{Data("encryptionKeys.js"), 0666},
                                                                   {Data("contents.js"), 0666},
                                                                   {ItemPath(Vault().LoginUuid()), 0644},
                                                                   {Vault().Path() + "/data/default", 0755}};
    for (const auto& [path, mode] : foreign)
        fs::permissions(path, fs::perms(mode));

    const TKeychainRepairResult result = Repair();
    EXPECT_TRUE(result.Changed);
    for (const char* name : {"encryptionKeys.js", "contents.js", "data/default:"})
        EXPECT_THAT(result.Done, ::testing::Contains(AllOf(HasSubstr(name), HasSubstr("made private"))));
    EXPECT_THAT(result.Done, ::testing::Contains(AllOf(HasSubstr(Vault().LoginUuid()), HasSubstr("0644"))));
    EXPECT_THAT(result.Problems, ElementsAre(AllOf(HasSubstr("planted hard link"), HasSubstr("hard link"),
                                                   HasSubstr("0644"))));
    // Walks the whole vault without following links, skipping links and the hard link.
    for (const auto& entry : fs::recursive_directory_iterator(Vault().Path())) {
        const fs::file_status status = fs::symlink_status(entry.path());
        if (fs::is_symlink(status) || entry.path().filename() == "planted hard link")
            continue;
        EXPECT_EQ(static_cast<unsigned>(status.permissions()), fs::is_directory(status) ? 0700u : 0600u)
            << entry.path();
    }
    // The targets outside keep their own modes.
    EXPECT_EQ(static_cast<unsigned>(fs::status(outside).permissions()), 0644u);
    EXPECT_EQ(static_cast<unsigned>(fs::status(hardOutside).permissions()), 0644u);

    // Nothing is left to change.
    const TKeychainRepairResult again = Repair();
    EXPECT_THAT(again.Done, IsEmpty());
    EXPECT_FALSE(again.Changed);
}

// The effective capabilities of this thread without CAP_FOWNER while it
// lives: root then may not change the mode of another user's file, as any
// other user may not.
class WithoutFowner {
public:
    // Reads this thread's capability sets into m_data, clears CAP_FOWNER in the effective set of
    // the first data word (the one holding capabilities 0 to 31), and sets the result.
    WithoutFowner() {
        ::syscall(SYS_capget, &m_header, m_data);
        __user_cap_data_struct lowered[2] = {m_data[0], m_data[1]};
        lowered[0].effective &= ~(1u << CAP_FOWNER);
        m_ok = ::syscall(SYS_capset, &m_header, lowered) == 0;
    }
    // Restores the sets saved by the constructor; copying is deleted so this happens only once.
    ~WithoutFowner() { ::syscall(SYS_capset, &m_header, m_data); }
    WithoutFowner(const WithoutFowner&) = delete;
    WithoutFowner& operator=(const WithoutFowner&) = delete;
    bool Ok() const { return m_ok; }

private:
    // Version 3 takes two data words, and pid 0 names the calling thread.
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_data[2]{};
    // Whether the capset succeeded.
    bool m_ok = false;
};

// A file another user put into the vault folder, whose mode we may not
// change: named, with why, and left as it is.
TEST_F(KeychainRepair, AnotherUsersFileIsNamedWhenItCannotBeMadePrivate) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "making a file of another user needs root";
    const std::string dropped = Data("dropped by another user");
    test::WriteFile(dropped, "theirs");
    ASSERT_EQ(::chown(dropped.c_str(), 4321, 4321), 0);
    ASSERT_EQ(::chmod(dropped.c_str(), 0666), 0);

    TKeychainRepairResult result;
    {
        WithoutFowner lowered;
        ASSERT_TRUE(lowered.Ok());
        // Capabilities are restored when this block ends, before the stat.
        result = Repair();
    }
    EXPECT_THAT(result.Problems,
                ElementsAre(AllOf(HasSubstr("dropped by another user"), HasSubstr("another user"),
                                  HasSubstr(std::strerror(EPERM)), HasSubstr("0666"))));
    EXPECT_THAT(result.Done, IsEmpty());
    struct stat st {};
    ASSERT_EQ(::stat(dropped.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
}

// A clash whose line a full disk kept out of the record still reaches Repair,
// which names the item, once.
TEST_F(KeychainRepair, AClashAFullDiskKeptFromTheRecordIsNamed) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    test::TempDir dir;
    test::SmallTmpfs disk(dir.Path(), "4m");
    ASSERT_TRUE(disk.Mounted()) << std::strerror(errno);
    // An optional, so the vault is built only after the tmpfs is mounted and can be reset at the
    // end.
    std::optional<test::TFixtureVault> vault;
    vault.emplace(dir.Path(), Settings());
    const std::string login = vault->LoginUuid();
    const std::string filler = (dir.Path() / "filler").string();
    test::FillDisk(filler);

    EXPECT_THROW(RecordMergeClash(vault->Path(), {login, 1765533600, true, false}), EQuillet);
    // Space is freed before the repair so that it can write.
    fs::remove(filler);

    const TKeychainRepairResult result = RepairKeychainFolder(vault->Keychain(), GetKeychainTemplateFolder());
    EXPECT_THAT(result.Problems,
                ElementsAre(AllOf(HasSubstr("a clash could not be recorded"), HasSubstr("\"Example & Co\""),
                                  HasSubstr("password history"))));
    EXPECT_THAT(result.Clashes, IsEmpty());
    ForgetMergeClashes(vault->Path(), result.ClashRecords, vault->Keychain().InUseWait());
    const TKeychainRepairResult again = RepairKeychainFolder(vault->Keychain(), GetKeychainTemplateFolder());
    EXPECT_THAT(again.Problems, IsEmpty());
    EXPECT_FALSE(again.Changed);
    vault.reset();
}

// An item's own message sends the person to Repair when its secure part does
// not decrypt: Repair then names that item, and leaves its file as it is.
TEST_F(KeychainRepair, AListedItemWhoseSecurePartDoesNotDecryptIsNamed) {
    const std::string uuid = Vault().PasswordUuid();
    QJsonObject item = Item(uuid);
    item["encrypted"] = "bm90IGEgc2VjcmV0IHBhcnQ=";
    WriteItem(uuid, item);
    const std::string damaged = test::ReadFile(ItemPath(uuid));
    std::unique_ptr<TQlItem> opened = QlPasswordClass.Create(Vault().Keychain(), uuid);
    opened->AssignIndexRow();
    EXPECT_THAT([&] { opened->GetNotes(); },
                ::testing::ThrowsMessage<EQuillet>(HasSubstr("File > Repair Quillet Data")));

    const TKeychainRepairResult result = Repair();
    EXPECT_THAT(result.Problems, ElementsAre(AllOf(HasSubstr(uuid + ".quillet"), HasSubstr("\"Router\""),
                                                   HasSubstr("does not decrypt"))));
    EXPECT_TRUE(HasRow(uuid));
    EXPECT_EQ(test::ReadFile(ItemPath(uuid)), damaged);
}

TEST_F(KeychainRepair, RunsUnderTheVaultLock) {
    // Records how the wait for the vault lock ended; a seven-column row gives the repair something
    // to change.
    test::InUseClock& clock = DriveInUseWait();
    QJsonArray seven = RowOf(Vault().NoteUuid());
    seven.removeLast();
    SetRow(Vault().NoteUuid(), seven);
    const std::string before = test::ReadFile(Data("contents.js"));
    const std::string lockFile = Data(".lock");
    // Another process takes .lock, so the repair waits, gives up and throws without writing.
    test::OtherProcessLock holder(lockFile);
    ASSERT_TRUE(holder.WaitReady());

    // Another process writing the vault keeps it: nothing is touched.
    EXPECT_THROW(Repair(), EQuillet);
    EXPECT_EQ(test::ReadFile(Data("contents.js")), before);
    EXPECT_EQ(clock.Waited(), test::InUseClock::GaveUp());

    // The holder is told to release; a zero from Wait lets the second repair run against a free
    // lock.
    holder.Tell();
    ASSERT_EQ(holder.Wait(), 0);
    EXPECT_TRUE(Repair().Changed);
    EXPECT_EQ(RowOf(Vault().NoteUuid()).size(), 8);
}

// An index that cannot be read is rebuilt from the rows it still holds and the
// item files; one that is a link is left as it is. The other steps still run.
class UnusableIndex : public KeychainRepair, public ::testing::WithParamInterface<const char*> {};

// Damaged: the index is cut off inside its first row, and it is rebuilt with rows for all three
// items and reported in Done. Linked: the index links to an outside file holding a seven-column
// row, which is neither mended nor replaced, and contents.js is named as the problem. In both, the
// orphan icon goes, so Changed is true.
TEST_P(UnusableIndex, IsRebuiltWhenDamagedAndLeftWhenALink) {
    const std::string contents = Data("contents.js");
    const fs::path outside = Environment().Root() / "outside.js";
    if (std::string(GetParam()) == "Damaged") {
        test::WriteFile(contents, "[[\"" + Vault().NoteUuid() + "\",");
    } else {
        QJsonArray seven = RowOf(Vault().NoteUuid());
        seven.removeLast();
        SetRow(Vault().NoteUuid(), seven);
        fs::rename(contents, outside);
        fs::create_symlink(outside, contents);
    }
    // When the index is linked, the comparison goes through the link's target.
    const std::string target = fs::is_symlink(contents) ? outside.string() : contents;
    const std::string before = test::ReadFile(target);
    const std::string icon = Vault().Path() + "/a/default/thumb/s/" + NewGuidString();
    fs::create_directories(fs::path(icon).parent_path());
    test::WriteFile(icon, "png");

    const TKeychainRepairResult result = Repair();

    if (std::string(GetParam()) == "Damaged") {
        EXPECT_THAT(result.Problems, IsEmpty());
        EXPECT_THAT(result.Done, ::testing::Contains(HasSubstr("damaged")));
        for (const std::string& uuid : {Vault().NoteUuid(), Vault().LoginUuid(), Vault().PasswordUuid()})
            EXPECT_TRUE(HasRow(uuid)) << uuid;
    } else {
        EXPECT_THAT(result.Problems, ElementsAre(HasSubstr("contents.js")));
        EXPECT_EQ(test::ReadFile(target), before);
    }
    EXPECT_EQ(fs::is_symlink(contents), std::string(GetParam()) == "Linked");
    EXPECT_FALSE(fs::exists(icon));
    EXPECT_TRUE(result.Changed);
}

INSTANTIATE_TEST_SUITE_P(Index, UnusableIndex, ::testing::Values("Damaged", "Linked"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return info.param; });

// Three runs, three boxes with OK. A row put back gives an information box that thanks the person
// and names "Router", and a clean vault gives the plain healthy text. A fresh item file without a
// secure part gives a warning that the repair was incomplete.
TEST_F(KeychainRepair, TheBoxSaysWhatTheRepairFound) {
    test::MockDialogs dialogs;
    std::vector<std::pair<TMsgDlgType, QString>> shown;
    EXPECT_CALL(dialogs, MessageBox(_, _, QString("Quillet"), _, mbOK, _))
        .Times(3)
        .WillRepeatedly(Invoke(
            [&](QWidget*, TMsgDlgType type, const QString&, const QString& text, TMsgDlgButtons, TMsgDlgBtn) {
                shown.emplace_back(type, text);
                return mrOk;
            }));
    EXPECT_TRUE(CanRepairKeychain(Vault().Keychain()));
    DropRow(Vault().PasswordUuid());

    RepairKeychain(dialogs, nullptr, FormServices().Beep, Vault().Keychain());
    RepairKeychain(dialogs, nullptr, FormServices().Beep, Vault().Keychain());
    CopyItem(Vault().LoginUuid(), [](QJsonObject& o) { o["encrypted"] = ""; });
    RepairKeychain(dialogs, nullptr, FormServices().Beep, Vault().Keychain());

    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].first, TMsgDlgType::mtInformation);
    // It names the item whose row it put back.
    EXPECT_THAT(shown[0].second.toStdString(),
                ::testing::AllOf(::testing::StartsWith("Your Quillet Data is healthy.\r\n\r\nThank you for "
                                                       "repairing your Quillet Data."),
                                 HasSubstr("\"Router\"")));
    EXPECT_EQ(shown[1].second, "Your Quillet Data is healthy.\r\n\r\nNo errors or problems have been found.");
    EXPECT_EQ(shown[2].first, TMsgDlgType::mtWarning);
    EXPECT_THAT(shown[2].second.toStdString(), HasSubstr("could not be repaired completely"));
    EXPECT_THAT(shown[2].second.toStdString(), HasSubstr("no secure part"));
}

}  // namespace
}  // namespace quillet
