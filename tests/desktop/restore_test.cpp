/*
 * Tests restoring a vault from a gzip tar backup: the name a restore folder gets, extraction into
 * the user data folder, and the interactive command that asks for the file and the password.
 * Archives come either from WriteBackup or from a Python script run through test::RunPeer, which
 * writes plain, pax, stray-entry, hostile and oversized archives from the fixture vault.
 * RestoreTest points the backup setting at a folder under the test root and keeps the user data
 * folder each restore writes into; ExpectRestoredVault is the shared check that a folder holds a
 * working copy of the fixture vault. The interactive tests script file dialogs and message boxes
 * with a mock and answer modal forms through handlers registered before the call that shows them.
 */
#include <gtest/gtest.h>

#include <gmock/gmock.h>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <filesystem>
#include <set>
#include <string>

#include "desktop/backup.h"
#include "desktop/forms/restore_form.h"
#include "desktop/restore.h"
#include "platform/errors.h"
#include "tests/desktop/harness/desktop_fixture.h"
#include "tests/desktop/harness/find_control.h"
#include "tests/support/mock_dialogs.h"
#include "tests/support/peer_tools.h"
#include "tests/support/qt_print.h"
#include "tests/support/quiet_keychain.h"
#include "vault/app/settings.h"
#include "vault/files/file_procs.h"
#include "vault/keychain/keychain.h"
#include "widgets/error_dlg.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using ::testing::_;
using ::testing::HasSubstr;
using ::testing::Invoke;
using ::testing::Return;

// Date and time in the form backup file names carry; RestoreTargetName drops it, so a backup of
// Fixture restores as "Fixture".
const std::string kArchiveStamp = "2011-03-27 140509";

// Every path below the folder, relative to it.
std::set<std::string> TreeOf(const fs::path& folder) {
    std::set<std::string> paths;
    // Folders are listed as well as files, and generic_string uses forward slashes, so two trees
    // compare as plain string sets.
    for (const auto& e : fs::recursive_directory_iterator(folder))
        paths.insert(e.path().lexically_relative(folder).generic_string());
    return paths;
}

class RestoreTest : public test::DesktopTest {
protected:
    // m_backups becomes the BackupPath setting, which the interactive command uses as the open
    // dialog's starting folder, as the command test checks.
    RestoreTest() {
        m_userData = GetUserDataFolder(true);
        m_backups = (Environment().Root() / "Backups").string();
        Settings().Set(setting::BackupPath, m_backups);
    }

    // An archive written by Python's tarfile from the fixture vault, with a
    // top folder of the given name and the given kind of extra entry.
    std::string PythonArchive(const std::string& kind, const std::string& top,
                              const std::string& outside = "outside.txt") {
        // The script reads the fixture vault's folder and writes the archive under the test root;
        // top names the archive's top folder and outside is the target of the extra entry, a
        // relative name unless the caller passes an absolute path.
        const std::string out = (Environment().Root() / (kind + ".tamberkeychain_backup")).string();
        test::RunPeer(
            {QUILLET_PYTHON, QUILLET_BACKUP_ARCHIVES, "make", kind, out, Vault().Path(), top, outside});
        return out;
    }

    // The vault restored in the folder opens with the fixture's password and
    // holds the fixture's files.
    void ExpectRestoredVault(const std::string& folder) {
        // Zero from ValidateKeychainFolder is what a valid vault folder gives here; the folder
        // must then open and unlock with the fixture's password.
        EXPECT_EQ(ValidateKeychainFolder(folder, true), 0);
        TKeychain restored(test::QuietKeychain(Settings()));
        ASSERT_TRUE(restored.Open(folder));
        EXPECT_TRUE(restored.Unlock(test::TFixtureVault::kPassword));
        EXPECT_FALSE(restored.Locked());
        // One note file stands for the data: its bytes must equal those of the fixture vault's
        // copy.
        const fs::path item = fs::path("data/default") / (Vault().NoteUuid() + ".quillet");
        EXPECT_EQ(test::ReadFile(fs::path(folder) / item), test::ReadFile(fs::path(Vault().Path()) / item));
    }

    std::string m_userData;
    std::string m_backups;
};

TEST_F(RestoreTest, OwnBackupRestoresIntoAFreshFolderThatOpens) {
    const std::string backup = WriteBackup(Vault().Path(), m_backups, kArchiveStamp);
    const std::string name = RestoreTargetName(backup, m_userData);
    EXPECT_EQ(name, "Fixture");
    // ExtractBackup returns the new folder: the given name plus the vault extension, under the
    // user data folder.
    const std::string folder = ExtractBackup(backup, m_userData, name);
    EXPECT_EQ(folder, m_userData + "/Fixture.tamberkeychain");
    ExpectRestoredVault(folder);
    // Apart from the marker, the restored tree must match the original entry for entry, folders
    // included.
    std::set<std::string> original = TreeOf(Vault().Path());
    // The write test of the validation leaves its marker.
    std::set<std::string> restored = TreeOf(folder);
    // Removing the marker from both sides makes the comparison hold whether or not either folder
    // has it.
    restored.erase("data/default/" + WriteTestMarkerName());
    original.erase("data/default/" + WriteTestMarkerName());
    EXPECT_EQ(restored, original);

    // Restoring it again gives a second folder.
    EXPECT_EQ(RestoreTargetName(backup, m_userData), "Fixture 2");
    // Extracting onto an existing folder's name throws rather than merging; the check after it
    // shows the first restore keeps its files.
    EXPECT_THROW(ExtractBackup(backup, m_userData, "Fixture"), EQuillet);
    EXPECT_TRUE(fs::exists(fs::path(folder) / "data/default/contents.js")) << "the first restore stays whole";
}

struct ForeignCase {
    const char* name;
    const char* kind;
    const char* top;
};
// Archives not written by WriteBackup: each must restore under the caller's name whatever its top
// folder is called.
class ForeignArchiveTest : public RestoreTest, public ::testing::WithParamInterface<ForeignCase> {};

TEST_P(ForeignArchiveTest, RestoresIntoTheVaultExtension) {
    // The cases cover a pax-format archive, a top folder named without the vault extension, and
    // one whose extension differs only in letter case.
    const std::string archive = PythonArchive(GetParam().kind, GetParam().top);
    const std::string folder = ExtractBackup(archive, m_userData, "Restored");
    EXPECT_EQ(folder, m_userData + "/Restored.tamberkeychain");
    ExpectRestoredVault(folder);
}

INSTANTIATE_TEST_SUITE_P(
    Archives, ForeignArchiveTest,
    ::testing::Values(ForeignCase{"PythonPax", "pax", "Fixture.tamberkeychain"},
                      ForeignCase{"ProductTopFolder", "plain", "quillet"},
                      ForeignCase{"UpperCaseExtension", "plain", "Fixture.TamberKeychain"}),
    [](const ::testing::TestParamInfo<ForeignCase>& info) { return std::string(info.param.name); });

TEST_F(RestoreTest, EntriesOutsideTheVaultFolderArePassedOver) {
    const std::string archive = PythonArchive("strays", "Fixture.tamberkeychain");
    const std::string folder = ExtractBackup(archive, m_userData, "Restored");
    ExpectRestoredVault(folder);
    // The stray entry the script adds is not extracted into the vault's data folder.
    EXPECT_FALSE(fs::exists(folder + "/data/default/._junk"));
    // User data must hold exactly the restored folder and its contents, so no stray entry landed
    // beside it either.
    std::set<std::string> expected = {"Restored.tamberkeychain"};
    for (const std::string& path : TreeOf(folder))
        expected.insert("Restored.tamberkeychain/" + path);
    EXPECT_EQ(TreeOf(m_userData), expected);
}

// kind selects what the script puts in the archive; why is a piece of the error message expected
// for it.
struct HostileCase {
    const char* kind;
    const char* why;
};
class HostileArchiveTest : public RestoreTest, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileArchiveTest, RestoresNothingAndSaysWhy) {
    const fs::path outside = Environment().Root() / "outside.txt";
    const std::string kind = GetParam().kind;
    // Absolute, symlink and hardlink entries name the real outside file, so a restore that
    // followed them would create or touch it; the other kinds use a relative name.
    const std::string target =
        kind == "absolute" || kind == "symlink" || kind == "hardlink" ? outside.string() : "outside.txt";
    const std::string archive = PythonArchive(kind, "Fixture.tamberkeychain", target);
    // Taken after the archive exists, so the comparison at the end catches any file or folder the
    // failed restore leaves anywhere under the root, temporary ones included.
    const std::set<std::string> before = TreeOf(Environment().Root());
    try {
        ExtractBackup(archive, m_userData, "Restored");
        FAIL() << "the archive was restored";
    } catch (const EQuillet& e) {
        EXPECT_THAT(e.what(), HasSubstr(GetParam().why));
        // The message names the archive as well as the reason.
        EXPECT_THAT(e.what(), HasSubstr(archive));
    }
    // symlink_status, so a dangling link at that path would also count as created.
    EXPECT_FALSE(fs::exists(fs::symlink_status(outside)));
    EXPECT_FALSE(fs::exists(m_userData + "/Restored.tamberkeychain"));
    EXPECT_EQ(TreeOf(Environment().Root()), before);
}

// Dotdot, absolute and backslash entries lead out of the folder; symlinks, hardlinks, devices and
// fifos are refused by type; bomb unpacks past the size bound.
INSTANTIATE_TEST_SUITE_P(Archives, HostileArchiveTest,
                         ::testing::Values(HostileCase{"dotdot", "leads outside the vault folder"},
                                           HostileCase{"absolute", "leads outside the vault folder"},
                                           HostileCase{"symlink", "is a link or a device"},
                                           HostileCase{"hardlink", "is a link or a device"},
                                           HostileCase{"device", "is a link or a device"},
                                           HostileCase{"fifo", "is a link or a device"},
                                           HostileCase{"backslash", "leads outside the vault folder"},
                                           HostileCase{"bomb", "unpacks to more than"}),
                         [](const ::testing::TestParamInfo<HostileCase>& info) {
                             return std::string(info.param.kind);
                         });

TEST_F(RestoreTest, ManySmallFilesStopAtTheBoundTogether) {
    const std::string archive = PythonArchive("many", "Fixture.tamberkeychain");
    // The fourth argument is the bound in bytes: 64u << 20 is 64 MB, 8u << 20 is 8 MB. The many
    // small files together unpack to about 20 MB, under the first bound and over the second,
    // though each file alone is small.
    EXPECT_NO_THROW(ExtractBackup(archive, m_userData, "Roomy", 64u << 20));
    try {
        ExtractBackup(archive, m_userData, "Tight", 8u << 20);
        FAIL() << "20 MB unpacked under an 8 MB bound";
    } catch (const EQuillet& e) {
        // The bound is reported in MB.
        EXPECT_THAT(e.what(), HasSubstr("unpacks to more than 8 MB"));
    }
    // The refused restore leaves no partial folder behind.
    EXPECT_FALSE(fs::exists(m_userData + "/Tight.tamberkeychain"));
}

TEST_F(RestoreTest, DamagedGzipSaysItCannotDecompressAndLeavesNothing) {
    const std::string backup = WriteBackup(Vault().Path(), m_backups, kArchiveStamp);
    std::string bytes = test::ReadFile(backup);
    // Keeping only the first half of the bytes cuts the gzip stream in the middle.
    bytes.resize(bytes.size() / 2);
    const std::string cut = (Environment().Root() / "cut.tamberkeychain_backup").string();
    test::WriteFile(cut, bytes);
    try {
        ExtractBackup(cut, m_userData, "Cut");
        FAIL() << "a truncated backup was restored";
    } catch (const EQuillet& e) {
        EXPECT_THAT(e.what(), HasSubstr("Cannot decompress"));
    }
    EXPECT_FALSE(fs::exists(m_userData + "/Cut.tamberkeychain"));
}

// name labels the test; file is the backup's file name and target the folder name expected from
// it.
struct TargetCase {
    const char* name;
    const char* file;
    const char* target;
};
class RestoreTargetNameTest : public ::testing::TestWithParam<TargetCase> {};

TEST_P(RestoreTargetNameTest, NameWithoutTheTimeStamp) {
    // Taken and Taken 2 already exist, so a backup of Taken must go to Taken 3.
    test::TempDir dir;
    fs::create_directories(dir.Path() / "Taken.tamberkeychain");
    fs::create_directories(dir.Path() / "Taken 2.tamberkeychain");
    // /b/ is never created: the expected name depends only on the file name and on which folders
    // dir holds.
    EXPECT_EQ(RestoreTargetName(std::string("/b/") + GetParam().file, dir.Path().string()),
              GetParam().target);
}

// A "(2)" after the stamp is dropped, a name of digits is kept, a leading dot is removed, a name
// that is only a stamp falls back to Quillet, and a dash stays.
INSTANTIATE_TEST_SUITE_P(
    Names, RestoreTargetNameTest,
    ::testing::Values(TargetCase{"Plain", "Personal 2011-03-27 140509.tamberkeychain_backup", "Personal"},
                      TargetCase{"SameSecond", "Personal 2011-03-27 140509 (2).tamberkeychain_backup",
                                 "Personal"},
                      TargetCase{"Taken", "Taken 2011-03-27 140509.tamberkeychain_backup", "Taken 3"},
                      TargetCase{"AllDigits", "2024 2011-03-27 140509.tamberkeychain_backup", "2024"},
                      TargetCase{"LeadingDot", ".hidden 2011-03-27 140509.tamberkeychain_backup", "hidden"},
                      TargetCase{"OnlyAStamp", "2011-03-27 140509.tamberkeychain_backup", "Quillet"},
                      TargetCase{"WithDash", "My-Vault 2011-03-27 140509.tamberkeychain_backup", "My-Vault"}),
    [](const ::testing::TestParamInfo<TargetCase>& info) { return std::string(info.param.name); });

TEST(RestoreSizeLimitTest, GrowsWithTheArchiveAndNeverOverflows) {
    // An empty archive still gets at least 32 MB; the bound rises with archive size, and for
    // UINT64_MAX it still compares above the bound for 1 KB, so its arithmetic does not wrap
    // around.
    EXPECT_GE(RestoreSizeLimit(0), 32u * 1024 * 1024);
    EXPECT_GT(RestoreSizeLimit(10u * 1024 * 1024), RestoreSizeLimit(1024 * 1024));
    EXPECT_GT(RestoreSizeLimit(UINT64_MAX), RestoreSizeLimit(1024));
}

// The command as the user drives it: a file that is no backup is refused and
// asked again; the restored vault is offered once its password opened it.
TEST_F(RestoreTest, CommandChecksThePasswordBeforeItOffersTheVault) {
    const std::string backup = WriteBackup(Vault().Path(), m_backups, kArchiveStamp);
    const std::string notGzip = (Environment().Root() / "notes.txt").string();
    test::WriteFile(notGzip, "just text");

    test::MockDialogs dialogs;
    // The first answer is a text file; the second is the backup with spaces around it, which the
    // command must trim to restore it.
    EXPECT_CALL(dialogs, OpenFile(_, _))
        .WillOnce(Invoke([&](QWidget*, TFileDialogRequest& r) {
            EXPECT_EQ(r.title, "Open Quillet Data Backup");
            EXPECT_EQ(r.filter, "Quillet Data Backup|*.tamberkeychain_backup|All Files (*.*)|*.*");
            EXPECT_EQ(r.initialDir.toStdString(), m_backups);
            r.fileName = QString::fromStdString(notGzip);
            return true;
        }))
        .WillOnce(Invoke([&](QWidget*, TFileDialogRequest& r) {
            r.fileName = QString::fromStdString(" " + backup + " ");
            return true;
        }));
    // The text file is refused with exactly this message before the open dialog is shown again.
    EXPECT_CALL(dialogs, MessageBox(_, TMsgDlgType::mtError, _,
                                    QString::fromStdString(notGzip + " is not a Quillet Data Backup."), _, _))
        .WillOnce(Return(mrOk));
    const std::string expected = m_userData + "/Fixture.tamberkeychain";
    // The question names the restored folder; answering Yes makes the command return that path.
    EXPECT_CALL(dialogs,
                MessageBox(_, TMsgDlgType::mtConfirmation, _,
                           QString::fromStdString("Your backup has been restored to\r\n\r\n" + expected +
                                                  "\r\n\r\nWould you like to open this Quillet Data "
                                                  "Folder?"),
                           mbYes | mbNo, _))
        .WillOnce(Return(mrYes));

    QString errorText;
    // Handlers nest: the first unlock form gets a wrong password, the error dialog's handler
    // registers one for the second unlock form before clicking OK, so each form finds its handler
    // already waiting when it opens.
    test::WhenModal<TFrmRestoreUnlock>([&](TFrmRestoreUnlock* form) {
        test::WhenModal<TFrmErrorDlg>([&](TFrmErrorDlg* error) {
            errorText = test::Control<QLabel>(*error, "lblError")->text();
            test::WhenModal<TFrmRestoreUnlock>([](TFrmRestoreUnlock* again) {
                // On the retry the password box must be empty or selected, so typing replaces the
                // wrong password.
                EXPECT_TRUE(again->edtPassword->text().isEmpty() || again->edtPassword->hasSelectedText());
                again->edtPassword->setText(QString::fromStdU16String(test::TFixtureVault::kPassword));
                test::SaveScreenshot(again, "restore_unlock");
                again->btnOK->click();
            });
            test::Control<QPushButton>(*error, "btnOK")->click();
        });
        // Plain text, so the folder path in the label is shown as written and not read as markup.
        EXPECT_EQ(form->lblInfo->textFormat(), Qt::PlainText);
        form->edtPassword->setText("wrong password");
        form->btnOK->click();
    });
    EXPECT_EQ(RestoreBackupInteractive(nullptr, Settings(), dialogs, FormServices().Beep,
                                       test::QuietKeychain(Settings())),
              expected);
    EXPECT_THAT(errorText.toStdString(), HasSubstr("could not be unlocked"));
    ExpectRestoredVault(expected);
    // The restored folder also gets its folder icon and desktop.ini.
    EXPECT_TRUE(fs::exists(expected + "/TamberKeychain.ico"));
    EXPECT_TRUE(fs::exists(expected + "/desktop.ini"));
}

TEST_F(RestoreTest, CancelledPasswordKeepsTheVaultButDoesNotOfferIt) {
    const std::string backup = WriteBackup(Vault().Path(), m_backups, kArchiveStamp);
    test::MockDialogs dialogs;
    EXPECT_CALL(dialogs, OpenFile(_, _)).WillOnce(Invoke([&](QWidget*, TFileDialogRequest& r) {
        r.fileName = QString::fromStdString(backup);
        return true;
    }));
    EXPECT_CALL(
        dialogs,
        MessageBox(_, TMsgDlgType::mtInformation, _,
                   ::testing::Truly([](const QString& t) { return t.contains("restored to"); }), _, _))
        .WillOnce(Return(mrOk));
    // Cancel on the unlock form: the command reports the restore in an information box and returns
    // an empty path.
    test::ClickWhenModal<TFrmRestoreUnlock>("btnCancel");
    EXPECT_EQ(RestoreBackupInteractive(nullptr, Settings(), dialogs, FormServices().Beep,
                                       test::QuietKeychain(Settings())),
              "");
    // The restored folder stays on disk and still validates.
    EXPECT_EQ(ValidateKeychainFolder(m_userData + "/Fixture.tamberkeychain", false), 0);
}

TEST_F(RestoreTest, ArchiveWithoutAVaultFailsValidationAndLeavesNoFolder) {
    // A gzip tar whose vault folder holds no key file.
    const fs::path empty = Environment().Root() / "src" / "Empty.tamberkeychain";
    // A folder with the vault extension but no key file, archived by the script; the stamp in the
    // archive's name makes its target name Empty.
    fs::create_directories(empty / "data/default");
    test::WriteFile(empty / "readme.txt", "no keys here");
    const std::string archive =
        (Environment().Root() / ("Empty " + kArchiveStamp + ".tamberkeychain_backup")).string();
    test::RunPeer({QUILLET_PYTHON, QUILLET_BACKUP_ARCHIVES, "make", "plain", archive, empty.string()});

    test::MockDialogs dialogs;
    EXPECT_CALL(dialogs, OpenFile(_, _)).WillOnce(Invoke([&](QWidget*, TFileDialogRequest& r) {
        r.fileName = QString::fromStdString(archive);
        return true;
    }));
    QString errorText;
    // The error dialog is closed with accept; the command then returns an empty path.
    test::WhenModal<TFrmErrorDlg>([&](TFrmErrorDlg* error) {
        errorText = test::Control<QLabel>(*error, "lblError")->text();
        error->accept();
    });
    EXPECT_EQ(RestoreBackupInteractive(nullptr, Settings(), dialogs, FormServices().Beep,
                                       test::QuietKeychain(Settings())),
              "");
    EXPECT_THAT(errorText.toStdString(), HasSubstr("is not a Quillet Data Folder"));
    // A restore that fails validation removes the extracted folder.
    EXPECT_FALSE(fs::exists(m_userData + "/Empty.tamberkeychain"));
}

}  // namespace
}  // namespace quillet
