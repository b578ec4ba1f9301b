#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <filesystem>

#include "desktop/forms/main_form.h"
#include "desktop/login_export.h"
#include "tests/desktop/harness/browse_vault.h"
#include "tests/desktop/harness/desktop_fixture.h"
#include "tests/desktop/harness/find_control.h"
#include "tests/desktop/harness/main_window_services.h"
#include "tests/desktop/harness/modal_driver.h"
#include "tests/desktop/harness/screenshot.h"
#include "tests/support/fake_auto_lock.h"
#include "tests/support/file_dialog.h"
#include "tests/support/lock_holder.h"
#include "tests/support/mock_dialogs.h"
#include "tests/support/peer_tools.h"
#include "vault/app/auto_lock.h"
#include "vault/ui/progress_dlg_form.h"
#include "vault/ui/ql_dialogs.h"
#include "widgets/error_dlg.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using ::testing::_;
using ::testing::HasSubstr;
using ::testing::Invoke;
using ::testing::Return;
using ::testing::StartsWith;

struct LoginValues {
    std::u16string title;
    std::u16string location;
    std::u16string notes;
    std::u16string username;
    std::u16string password;
};

class LoginExport : public test::DesktopTest {
protected:
    // A login made as the edit form makes one; the Logins list then holds it.
    std::string AddLogin(const LoginValues& values) {
        TQlCategories& categories = Vault().Categories();
        TQlLoginFactory factory(Vault().Keychain(), "", "", values.title, categories.GetLogins());
        auto* login = dynamic_cast<TQlLogin*>(factory.Item());
        if (!login)
            throw std::runtime_error("no login: " + factory.Error());
        TQlFields& fields = login->GetFields();
        fields.CreateDefaultFields();
        fields.SetUsername(values.username);
        fields.SetPassword(values.password);
        fields.Save();
        if (!values.notes.empty())
            login->SetNotes(values.notes);
        if (!values.location.empty())
            login->SetLocation(values.location);
        if (!factory.SaveContents())
            throw std::runtime_error("login not stored: " + factory.Error());
        return factory.Uuid();
    }

    // The items of the Logins list, in the order of the uuids.
    std::vector<TQlItem*> Logins(const std::vector<std::string>& uuids) {
        TQlSystemCategory& logins = Vault().Categories().GetLogins();
        logins.Reload();
        std::vector<TQlItem*> items;
        for (const std::string& uuid : uuids)
            for (int i = 0; i < logins.Count(); ++i)
                if (logins.GetItem(i)->GetUuid() == uuid)
                    items.push_back(logins.GetItem(i));
        EXPECT_EQ(items.size(), uuids.size());
        return items;
    }

    // The first secure note, after a reload that frees the items read before.
    TQlItem* Note() {
        TQlSystemCategory& notes = Vault().Categories().GetSecureNotes();
        notes.Reload();
        return notes.Count() ? notes.GetItem(0) : nullptr;
    }

    // The save dialog answers with the path; the information box's text is kept.
    void AnswerSaveWith(const std::string& path) {
        EXPECT_CALL(m_dialogs, SaveFile(_, _)).WillOnce(Invoke([path](QWidget*, TFileDialogRequest& r) {
            EXPECT_EQ(r.title, "Export");
            EXPECT_EQ(r.filter, "Delimited text (*.txt)|*.txt");
            EXPECT_EQ(r.defaultExt, "txt");
            EXPECT_TRUE(r.overwritePrompt);
            r.fileName = QString::fromStdString(path);
            return true;
        }));
    }
    void ExpectInformation() {
        EXPECT_CALL(m_dialogs, MessageBox(_, TMsgDlgType::mtInformation, _, _, mbOK, _))
            .WillOnce(Invoke([this](QWidget*, TMsgDlgType, const QString&, const QString& text,
                                    TMsgDlgButtons, TMsgDlgBtn) {
                m_information = text;
                return mrOk;
            }));
    }

    std::string ExportPath() { return (Environment().Root() / "export.txt").string(); }

    test::MockDialogs m_dialogs;
    test::FakeAutoLock m_autoLock;
    QString m_information;
};

const LoginValues kThree[] = {
    {u"Say \"hi\"", u"https://example.com/login?a=1", u"", u"bob", u"p\"w"},
    {u"Caf\u00e9 \u2615", u"https://www.example.org/", u"tab\there\r\nnext line", u"zo\u00eb", u"p\u00e4ss"},
    {u"Plain", u"", u"", u"", u""},
};

TEST_F(LoginExport, WritesTheExactBytesThatCsvReadsBack) {
    std::vector<std::string> uuids;
    for (const LoginValues& values : kThree)
        uuids.push_back(AddLogin(values));
    AnswerSaveWith(ExportPath());
    ExpectInformation();

    EXPECT_EQ(ExportLogins(m_dialogs, nullptr, FormServices().Beep, Logins(uuids), m_autoLock), 3);

    const std::string expected =
        "title\tnotes\tusername\tpassword\turl"
        "\r\n\"Say \"\"hi\"\"\"\t\"\"\t\"bob\"\t\"p\"\"w\"\t\"https://example.com/login?a=1\""
        "\r\n\"Caf\xC3\xA9 \xE2\x98\x95\"\t\"tab\there\r\nnext line\"\t\"zo\xC3\xAB\"\t\"p\xC3\xA4ss\"\t"
        "\"https://www.example.org/\""
        "\r\n\"Plain\"\t\"\"\t\"\"\t\"\"\t\"\"";
    EXPECT_EQ(test::ReadFile(ExportPath()), expected);
    EXPECT_THAT(m_information.toStdString(), StartsWith("You have exported 3 item(s)."));

    // Another program reads the same values back, the line break inside the notes too.
    const std::string rows = test::Python(
        "__import__('json').dumps(list(__import__('csv').reader(open(sys.argv[1], newline='', "
        "encoding='utf-8'), delimiter='\\t', quotechar='\"')))",
        {ExportPath()});
    EXPECT_EQ(
        rows,
        R"([["title", "notes", "username", "password", "url"], )"
        R"(["Say \"hi\"", "", "bob", "p\"w", "https://example.com/login?a=1"], )"
        R"(["Caf\u00e9 \u2615", "tab\there\r\nnext line", "zo\u00eb", "p\u00e4ss", "https://www.example.org/"], )"
        R"(["Plain", "", "", "", ""]])");

    // Only its owner may read it.
    struct stat st {};
    ASSERT_EQ(::stat(ExportPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(m_autoLock.disabled, 1);
    EXPECT_EQ(m_autoLock.depth, 0);
}

TEST_F(LoginExport, ReplacesAnOlderFileWithOwnerOnlyMode) {
    const std::string uuid = AddLogin(kThree[0]);
    test::WriteFile(ExportPath(), "old text that is longer than the new one will be, by far, really");
    fs::permissions(ExportPath(), fs::perms(0644));
    AnswerSaveWith(ExportPath());
    ExpectInformation();

    EXPECT_EQ(ExportLogins(m_dialogs, nullptr, FormServices().Beep, Logins({uuid}), m_autoLock), 1);

    EXPECT_THAT(test::ReadFile(ExportPath()), StartsWith("title\tnotes"));
    EXPECT_EQ(fs::status(ExportPath()).permissions() & fs::perms::all, fs::perms(0600));
    EXPECT_EQ(fs::directory_iterator(Environment().Root()) == fs::directory_iterator(), false);
    for (const auto& entry : fs::directory_iterator(Environment().Root()))
        EXPECT_THAT(entry.path().filename().string(), ::testing::Not(HasSubstr(".tmp")));
}

TEST_F(LoginExport, SelectionExportsOnlyItsLoginsInRowOrder) {
    const std::string first = AddLogin(kThree[0]);
    const std::string second = AddLogin(kThree[2]);
    const std::vector<TQlItem*> logins = Logins({second, first});
    ASSERT_EQ(logins.size(), 2u);
    // One note for the whole test: each Note() reloads the category and frees the last one.
    TQlItem* const note = Note();
    ASSERT_NE(note, nullptr);
    const std::vector<TQlItem*> selection = {logins[0], note, logins[1]};
    EXPECT_TRUE(CanExportSelection(selection));
    EXPECT_FALSE(CanExportSelection({note}));
    AnswerSaveWith(ExportPath());
    ExpectInformation();

    EXPECT_EQ(ExportSelectedLogins(m_dialogs, nullptr, FormServices().Beep, selection, m_autoLock), 2);

    const std::string text = test::ReadFile(ExportPath());
    EXPECT_EQ(text.find("Door codes"), std::string::npos);
    EXPECT_LT(text.find("\"Plain\""), text.find("\"Say "));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
    EXPECT_THAT(m_information.toStdString(), StartsWith("You have exported 2 item(s)."));
}

TEST_F(LoginExport, AllLoginsReloadsTheListWithoutTheFilter) {
    TQlSystemCategory& logins = Vault().Categories().GetLogins();
    const std::string uuid = AddLogin(kThree[1]);
    logins.Load(u"no such title", false);  // the find filter leaves nothing
    ASSERT_EQ(logins.Count(), 0);
    EXPECT_TRUE(CanExportAll(Vault().Keychain(), logins));
    AnswerSaveWith(ExportPath());
    ExpectInformation();

    // The fixture's "Example & Co" and the new login.
    EXPECT_EQ(ExportAllLogins(m_dialogs, nullptr, FormServices().Beep, logins, m_autoLock), 2);
    EXPECT_NE(test::ReadFile(ExportPath()).find("Example & Co"), std::string::npos);

    Vault().Keychain().Lock();
    EXPECT_FALSE(CanExportAll(Vault().Keychain(), logins));
}

TEST_F(LoginExport, CancelledDialogWritesNothing) {
    const std::string uuid = AddLogin(kThree[0]);
    EXPECT_CALL(m_dialogs, SaveFile(_, _)).WillOnce(Return(false));
    EXPECT_CALL(m_dialogs, MessageBox(_, _, _, _, _, _)).Times(0);
    EXPECT_EQ(ExportLogins(m_dialogs, nullptr, FormServices().Beep, Logins({uuid}), m_autoLock), 0);
    EXPECT_FALSE(fs::exists(ExportPath()));
    EXPECT_EQ(m_autoLock.depth, 0);

    // Without a login among the items the command ends silently once a file was chosen.
    AnswerSaveWith(ExportPath());
    EXPECT_EQ(ExportLogins(m_dialogs, nullptr, FormServices().Beep, {Note()}, m_autoLock), 0);
    EXPECT_FALSE(fs::exists(ExportPath()));
    EXPECT_EQ(m_autoLock.depth, 0);
}

TEST_F(LoginExport, FileInUseAsksToRetryOrCancel) {
    const std::string uuid = AddLogin(kThree[0]);
    // A file in the vault folder while another process writes the vault.
    const std::string path = Vault().Path() + "/export.txt";
    test::WriteFile(path, "old");
    const std::string lockFile = Vault().Path() + "/data/default/.lock";
    test::OtherProcessLock holder(lockFile);
    ASSERT_TRUE(holder.WaitReady());
    const QString inUse =
        QStringLiteral(
            "Cannot export \"%1\". Quillet cannot access the file because it is being used by "
            "another process.")
            .arg(QString::fromStdString(path));

    AnswerSaveWith(path);
    EXPECT_CALL(m_dialogs, MessageBox(_, TMsgDlgType::mtError, _, inUse, mbRetry | mbCancel, _))
        .WillOnce(Return(mrCancel));
    EXPECT_EQ(ExportLogins(m_dialogs, nullptr, FormServices().Beep, Logins({uuid}), m_autoLock), 0);
    EXPECT_EQ(test::ReadFile(path), "old");

    // Retry looks again; once the other process let go the export goes on.
    AnswerSaveWith(path);
    EXPECT_CALL(m_dialogs, MessageBox(_, TMsgDlgType::mtError, _, inUse, mbRetry | mbCancel, _))
        .WillOnce(Return(mrRetry))
        .WillOnce(
            Invoke([&](QWidget*, TMsgDlgType, const QString&, const QString&, TMsgDlgButtons, TMsgDlgBtn) {
                holder.Tell();
                EXPECT_EQ(holder.Wait(), 0);
                return mrRetry;
            }));
    ExpectInformation();
    EXPECT_EQ(ExportLogins(m_dialogs, nullptr, FormServices().Beep, Logins({uuid}), m_autoLock), 1);
    EXPECT_THAT(test::ReadFile(path), StartsWith("title\tnotes"));
    EXPECT_EQ(m_autoLock.depth, 0);
}

// A failure half way, or in the write, leaves no file, no progress window and
// the auto-lock on again, and the error box says what went wrong.
struct FailureCase {
    const char* name;
    const char* error;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class LoginExportFailure : public LoginExport, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(LoginExportFailure, WritesNothing) {
    const std::string first = AddLogin(kThree[0]);
    const std::string second = AddLogin(kThree[1]);
    std::vector<TQlItem*> items = Logins({first, second});
    std::string path = ExportPath();
    const std::string which = GetParam().name;
    if (which == "LockedVault") {
        Vault().Keychain().Lock();
    } else if (which == "DamagedSecondItem") {
        // The second login's secure part no longer decrypts.
        const std::string file = items[1]->GetFilePath();
        std::string text = test::ReadFile(file);
        const size_t at = text.find("\"encrypted\":\"") + 13;
        text.replace(at, text.find('"', at) - at, "bm90IGEgc2VjcmV0IHBhcnQ=");
        test::WriteFile(file, text);
    } else if (which == "FolderInTheWay") {
        fs::create_directory(path);
    }
    AnswerSaveWith(path);
    QString shown;
    bool progressGone = false;
    test::WhenModal<TFrmErrorDlg>([&](TFrmErrorDlg* dlg) {
        shown = test::Control<QLabel>(*dlg, "lblError")->text();
        progressGone = true;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<TFrmProgressDlg*>(w) && w->isVisible())
                progressGone = false;
        dlg->accept();
    });

    EXPECT_EQ(ExportLogins(m_dialogs, nullptr, FormServices().Beep, items, m_autoLock), 0);

    EXPECT_THAT(shown.toStdString(), HasSubstr(GetParam().error));
    EXPECT_TRUE(progressGone);
    EXPECT_EQ(fs::is_regular_file(path), false);
    EXPECT_EQ(m_autoLock.depth, 0);
    EXPECT_EQ(m_autoLock.disabled, 1);
    for (const auto& entry : fs::directory_iterator(Environment().Root()))
        EXPECT_THAT(entry.path().filename().string(), ::testing::Not(HasSubstr(".tmp")));
}

INSTANTIATE_TEST_SUITE_P(Failures, LoginExportFailure,
                         ::testing::Values(FailureCase{"LockedVault", "locked"},
                                           FailureCase{"DamagedSecondItem", ".quillet"},
                                           FailureCase{"FolderInTheWay", "Cannot write"}),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// --- The main window's commands

class ExportFromMainWindow : public test::DesktopTest {};

// Export and Repair ask with the dialogs the window was given, nothing process-wide.
TEST_F(ExportFromMainWindow, ExportAndRepairAskThroughTheWindowsDialogs) {
    test::TBrowseVault browse(Environment().Root(), Settings());
    Settings().Set(setting::Location, browse.Path());
    Settings().Set(setting::DownloadThumbs, false);
    ::testing::StrictMock<test::MockDialogs> dialogs;
    TFrmQlMain form(MainWindowServices(FormServicesWith(dialogs)));
    form.show();
    ASSERT_TRUE(form.Keychain().Unlock(test::TBrowseVault::kPassword));
    QCoreApplication::processEvents();

    const std::string path = (Environment().Root() / "all logins.txt").string();
    EXPECT_CALL(dialogs, SaveFile(&form, _)).WillOnce(Invoke([&path](QWidget*, TFileDialogRequest& r) {
        r.fileName = QString::fromStdString(path);
        return true;
    }));
    QString told;
    EXPECT_CALL(dialogs, MessageBox(&form, TMsgDlgType::mtInformation, QString("Export"), _, mbOK, _))
        .WillOnce(Invoke(
            [&](QWidget*, TMsgDlgType, const QString&, const QString& text, TMsgDlgButtons, TMsgDlgBtn) {
                told = text;
                return mrOk;
            }));
    ASSERT_TRUE(test::Action(form, "actExportAll")->isEnabled());
    test::Action(form, "actExportAll")->trigger();
    const std::string written = test::ReadFile(path);
    EXPECT_THAT(written, StartsWith("title\tnotes\tusername\tpassword\turl\r\n"));
    for (const char* title : {"alpha", "Bravo", "charlie", "Delta"})
        EXPECT_THAT(written, HasSubstr(std::string("\r\n\"") + title + "\"")) << title;
    EXPECT_THAT(told.toStdString(), HasSubstr("exported"));
    test::SaveScreenshot(&form, "main_window_after_export");

    EXPECT_CALL(dialogs,
                MessageBox(&form, _, QString("Quillet"),
                           ::testing::Truly([](const QString& t) { return t.contains("healthy"); }), mbOK, _))
        .WillOnce(Return(mrOk));
    ASSERT_TRUE(test::Action(form, "actRepairKeychain")->isEnabled());
    test::Action(form, "actRepairKeychain")->trigger();
}

// Import and Export start in the documents folder, not wherever another file
// dialog was last (a program's folder), and then where the last file went.
TEST_F(ExportFromMainWindow, ImportAndExportStartInTheDocumentsAndThenWhereTheLastFileWent) {
    namespace fs = std::filesystem;
    test::TBrowseVault browse(Environment().Root(), Settings());
    Settings().Set(setting::Location, browse.Path());
    Settings().Set(setting::DownloadThumbs, false);
    const QString documents = QString::fromStdString((Environment().Home() / "Documents").string());
    const QString elsewhere = QString::fromStdString((Environment().Root() / "exports").string());
    fs::create_directories(documents.toStdString());
    fs::create_directories(elsewhere.toStdString());
    TQlQtDialogs& dialogs = TestDialogs<TQlQtDialogs>();
    TFrmQlMain form(MainWindowServices(FormServicesWith(dialogs)));
    form.show();
    ASSERT_TRUE(form.Keychain().Unlock(test::TBrowseVault::kPassword));
    QCoreApplication::processEvents();

    // Another file dialog picks a program.
    TFileDialogRequest program;
    program.initialDir = QStringLiteral("/usr/bin");
    program.fileName = QStringLiteral("env");
    test::WhenModal<QFileDialog>([](QFileDialog* dialog) { static_cast<QDialog*>(dialog)->accept(); });
    ASSERT_TRUE(dialogs.OpenFile(nullptr, program));

    const auto startOf = [&](const char* action, const QString& choose) {
        QString start;
        test::WhenModal<QFileDialog>([&](QFileDialog* dialog) {
            start = dialog->directory().absolutePath();
            if (choose.isEmpty()) {
                dialog->reject();
                return;
            }
            test::WhenModal<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Ok)->click(); });
            test::ChooseFile(dialog, choose);
            static_cast<QDialog*>(dialog)->accept();
        });
        EXPECT_TRUE(test::Action(form, action)->isEnabled()) << action;
        test::Action(form, action)->trigger();
        return start;
    };
    EXPECT_EQ(startOf("actImport", {}), documents);
    EXPECT_EQ(startOf("actExportAll", elsewhere + "/logins.txt"), documents);
    EXPECT_TRUE(fs::exists(elsewhere.toStdString() + "/logins.txt"));
    EXPECT_EQ(startOf("actImport", {}), elsewhere);
    EXPECT_EQ(startOf("actExportAll", {}), elsewhere);
}

}  // namespace
}  // namespace quillet
