// What the repair of another process may do while a dialog is open, and what
// a dialog does when its save fails: nothing typed is lost, and nothing fails
// without a word.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "desktop/forms/item_frames.h"
#include "desktop/forms/login_forms.h"
#include "desktop/forms/note_forms.h"
#include "desktop/masked_edit.h"
#include "tests/desktop/harness/desktop_fixture.h"
#include "tests/desktop/harness/modal_driver.h"
#include "tests/desktop/harness/second_process.h"
#include "tests/support/file_times.h"
#include "tests/support/quiet_keychain.h"
#include "vault/items/ql_items.h"
#include "vault/keychain/keychain.h"
#include "vault/keychain/keychain_keys.h"
#include "vault/keychain/keychain_repair.h"
#include "vault/text/ql_consts.h"
#include "vault/ui/ql_dialogs.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Repairs the test's vault as another program of the same person would.
QUILLET_SECOND_PROCESS_STEP(RepairsTheVault) {
    const char* vault = std::getenv("QUILLET_TEST_VAULT");
    TQlSettings settings;
    TKeychain keychain(test::QuietKeychain(settings));
    if (!vault || !keychain.Open(vault) || !keychain.Unlock(test::TFixtureVault::kPassword))
        return 2;
    RepairKeychainFolder(keychain, GetKeychainTemplateFolder());
    return 0;
}

// Notes the error boxes instead of showing them.
struct RecordingDialogs : IQlDialogs {
    QStringList errors;
    TModalResult MessageBox(QWidget*, TMsgDlgType type, const QString&, const QString& text, TMsgDlgButtons,
                            TMsgDlgBtn) override {
        if (type == TMsgDlgType::mtError)
            errors << text;
        return mrOk;
    }
    bool OpenFile(QWidget*, TFileDialogRequest&) override { return false; }
    bool SaveFile(QWidget*, TFileDialogRequest&) override { return false; }
    bool SelectFolder(QWidget*, const QString&, QString&) override { return false; }
};

class OpenDialogs : public test::DesktopTest {
protected:
    std::string Data(const std::string& name = {}) { return Vault().Path() + "/data/default/" + name; }

    // The hidden first files of new items in the data folder.
    std::vector<std::string> HiddenFiles() {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(Data())) {
            const std::string name = entry.path().filename().string();
            if (name.front() == '.' && name.find(".quillet.") != std::string::npos && name.size() > 4 &&
                name.substr(name.size() - 4) == ".tmp")
                found.push_back(entry.path().string());
        }
        return found;
    }
    // The one hidden file of the open dialog; empty, with a failure, when
    // there is not exactly one.
    std::string HiddenFile() {
        const std::vector<std::string> found = HiddenFiles();
        EXPECT_EQ(found.size(), 1u);
        return found.size() == 1 ? found[0] : std::string();
    }

    static void TypeLogin(TFrmLoginNew* dialog) {
        dialog->edtTitle->setText("Bank");
        dialog->edtUserName->setText("m\u00e4rta");
        dialog->edtPassword->setText("Gen-3rated-pw");
        dialog->edtLocation->setText("https://bank.example");
        dialog->edtNotes->setPlainText("PIN letter in the drawer");
    }
    void ExpectLoginStored(const std::string& uuid) {
        ASSERT_FALSE(uuid.empty());
        const QJsonObject peer = Peer(uuid);
        const QJsonObject item = peer["item"].toObject();
        EXPECT_EQ(item["title"].toString(), "Bank");
        EXPECT_EQ(item["location"].toString(), "https://bank.example");
        EXPECT_EQ(peer["row"].toArray().at(2).toString(), "Bank");
        const QJsonObject secure = peer["secure"].toObject();
        QString user, password;
        for (const QJsonValue field : secure["fields"].toArray()) {
            if (field["designation"].toString() == "username")
                user = field["value"].toString();
            if (field["designation"].toString() == "password")
                password = field["value"].toString();
        }
        EXPECT_EQ(user, "m\u00e4rta");
        EXPECT_EQ(password, "Gen-3rated-pw");
        EXPECT_EQ(secure["notesPlain"].toString(), "PIN letter in the drawer");
        EXPECT_THAT(HiddenFiles(), IsEmpty());
    }

    // The forms of these tests answer through m_dialogs.
    TQlFormServices FormServices() { return FormServicesWith(m_dialogs); }

    RecordingDialogs m_dialogs;
    // Closes any dialog that shows again after the one the test drove.
    std::unique_ptr<test::TModalWatch> m_after;
};

// --- A new item's dialog open longer than the repair's limit

TEST_F(OpenDialogs, RepairInAnotherProcessLeavesAnOpenNewLoginsFile) {
    qputenv("QUILLET_TEST_VAULT", QByteArray::fromStdString(Vault().Path()));
    // A hidden file nobody holds any more (its program ended), as old.
    const std::string abandoned = Data("." + NewGuidString() + ".quillet.Ab4nd0n3.tmp");
    test::WriteFile(abandoned, "{}");
    test::Age(abandoned, std::chrono::hours(1));
    int repaired = -1;
    bool kept = false, closed = false;
    test::WhenModal<TFrmLoginNew>([&](TFrmLoginNew* dialog) {
        TypeLogin(dialog);
        std::vector<std::string> hidden = HiddenFiles();
        std::erase(hidden, abandoned);
        EXPECT_EQ(hidden.size(), 1u);
        // The dialog has been open for an hour.
        for (const std::string& file : hidden)
            test::Age(file, std::chrono::hours(1));
        repaired = test::RunInSecondProcess("RepairsTheVault").exitCode;
        kept = hidden.size() == 1 && fs::exists(hidden[0]);
        dialog->btnOK->click();
        closed = !dialog->isVisible();
        m_after = std::make_unique<test::TModalWatch>();
        if (!closed)
            dialog->reject();
    });
    const std::string uuid = NewLogin(FormServices(), nullptr, Vault().Keychain(), Vault().Categories(), "");

    EXPECT_EQ(repaired, 0);
    EXPECT_TRUE(kept) << "the repair removed the open dialog's file";
    EXPECT_FALSE(fs::exists(abandoned)) << "the repair keeps what nobody holds";
    EXPECT_TRUE(closed);
    EXPECT_THAT(m_dialogs.errors, IsEmpty());
    EXPECT_THAT(m_after->Titles(), IsEmpty());
    ExpectLoginStored(uuid);
}

// --- The hidden file gone all the same: OK writes the item afresh

TEST_F(OpenDialogs, ANewLoginWhoseFileWasDeletedIsStoredWhole) {
    bool closed = false;
    test::WhenModal<TFrmLoginNew>([&](TFrmLoginNew* dialog) {
        TypeLogin(dialog);
        const std::string hidden = HiddenFile();
        EXPECT_TRUE(fs::remove(hidden));
        dialog->btnOK->click();
        closed = !dialog->isVisible();
        m_after = std::make_unique<test::TModalWatch>();
        if (!closed)
            dialog->reject();
    });
    const std::string uuid = NewLogin(FormServices(), nullptr, Vault().Keychain(), Vault().Categories(), "");

    EXPECT_TRUE(closed) << "OK did nothing";
    EXPECT_THAT(m_dialogs.errors, IsEmpty());
    EXPECT_THAT(m_after->Titles(), IsEmpty());
    ExpectLoginStored(uuid);
}

TEST_F(OpenDialogs, ANewNoteWhoseFileWasDeletedIsStoredAtTheFirstOK) {
    test::WhenModal<TFrmNoteEdit>([&](TFrmNoteEdit* dialog) {
        dialog->edtTitle->setText("Alarm");
        dialog->edtNote->setPlainText("code 4711\nthen #");
        EXPECT_TRUE(fs::remove(HiddenFile()));
        dialog->btnOK->click();
        m_after = std::make_unique<test::TModalWatch>();
    });
    const std::string uuid = NewNote(FormServices(), nullptr, Vault().Keychain(), Vault().Categories(), "");

    EXPECT_THAT(m_dialogs.errors, IsEmpty());
    EXPECT_THAT(m_after->Titles(), IsEmpty()) << "the dialog came back";
    ASSERT_FALSE(uuid.empty());
    const QJsonObject peer = Peer(uuid);
    EXPECT_EQ(peer["item"].toObject()["title"].toString(), "Alarm");
    EXPECT_EQ(peer["secure"].toObject()["notesPlain"].toString(), "code 4711\r\nthen #");
    EXPECT_THAT(HiddenFiles(), IsEmpty());
}

// --- A save that fails is told, and the dialog keeps every value

// The new login's file cannot be written again (a folder took its name): the
// cause is told, the dialog stays with what was typed, and once the way is
// clear the next OK stores it.
TEST_F(OpenDialogs, ANewLoginThatCannotBeWrittenAgainSaysWhyAndKeepsItsValues) {
    bool stayed = false, closed = false;
    test::WhenModal<TFrmLoginNew>([&](TFrmLoginNew* dialog) {
        TypeLogin(dialog);
        const std::string hidden = HiddenFile();
        fs::remove(hidden);
        fs::create_directory(hidden);
        dialog->btnOK->click();
        stayed = dialog->isVisible() && dialog->edtTitle->text() == "Bank" &&
                 dialog->edtUserName->text() == "m\u00e4rta" &&
                 dialog->edtPassword->text() == "Gen-3rated-pw" &&
                 dialog->edtLocation->text() == "https://bank.example" &&
                 dialog->edtNotes->toPlainText() == "PIN letter in the drawer";
        fs::remove(hidden);
        dialog->btnOK->click();
        closed = !dialog->isVisible();
        if (!closed)
            dialog->reject();
    });
    const std::string uuid = NewLogin(FormServices(), nullptr, Vault().Keychain(), Vault().Categories(), "");

    EXPECT_TRUE(stayed);
    ASSERT_EQ(m_dialogs.errors.size(), 1);
    EXPECT_THAT(m_dialogs.errors[0].toStdString(), HasSubstr("Cannot write"));
    EXPECT_TRUE(closed);
    ExpectLoginStored(uuid);
}

// An item's file deleted while its edit dialog is open (by a sync tool, say).
// The login's dialog saves on OK itself; the note's is saved by the item
// forms after it closed and shown again.
TEST_F(OpenDialogs, AnEditOfAnItemWhoseFileWentMissingSaysSoAndKeepsTheValues) {
    QWidget window;
    auto* pane = new QScrollArea(&window);
    TItemForms forms(&window, pane, true, StandardItemForms(FormServices()));
    TQlItem& login = *Vault().Categories().GetLogins().GetItem(0);
    const std::string loginFile = login.GetFilePath();
    const std::string loginText = test::ReadFile(loginFile);
    bool stayed = false;
    test::WhenModal<TFrmLoginEdit>([&](TFrmLoginEdit* dialog) {
        dialog->edtTitle->setText("Renamed login");
        dialog->edtNotes->setPlainText("new notes");
        fs::remove(loginFile);
        dialog->btnOK->click();
        stayed = dialog->isVisible() && dialog->edtTitle->text() == "Renamed login" &&
                 dialog->edtNotes->toPlainText() == "new notes";
        test::WriteFile(loginFile, loginText);
        dialog->btnOK->click();
        if (dialog->isVisible())
            dialog->reject();
    });
    EXPECT_TRUE(forms.EditItem(&login, Vault().Keychain()));
    EXPECT_TRUE(stayed);
    ASSERT_EQ(m_dialogs.errors.size(), 1);
    EXPECT_EQ(m_dialogs.errors[0].toStdString(), loginFile + " does not exist.");
    const QJsonObject loginPeer = Peer(login.GetUuid());
    EXPECT_EQ(loginPeer["item"].toObject()["title"].toString(), "Renamed login");
    EXPECT_EQ(loginPeer["secure"].toObject()["notesPlain"].toString(), "new notes");

    m_dialogs.errors.clear();
    TQlItem& note = *Vault().Categories().GetSecureNotes().GetItem(0);
    const std::string noteFile = note.GetFilePath();
    const std::string noteText = test::ReadFile(noteFile);
    bool shownAgain = false;
    test::WhenModal<TFrmNoteEdit>([&](TFrmNoteEdit* dialog) {
        dialog->edtTitle->setText("Gate codes");
        dialog->edtNote->setPlainText("1234");
        fs::remove(noteFile);
        // After the failed save the dialog comes back with the values.
        test::WhenModal<TFrmNoteEdit>([&](TFrmNoteEdit* again) {
            shownAgain = again->edtTitle->text() == "Gate codes" && again->edtNote->toPlainText() == "1234";
            test::WriteFile(noteFile, noteText);
            again->btnOK->click();
        });
        dialog->btnOK->click();
    });
    EXPECT_TRUE(forms.EditItem(&note, Vault().Keychain()));
    EXPECT_TRUE(shownAgain);
    ASSERT_EQ(m_dialogs.errors.size(), 1);
    EXPECT_EQ(m_dialogs.errors[0].toStdString(), noteFile + " does not exist.");
    const QJsonObject notePeer = Peer(note.GetUuid());
    EXPECT_EQ(notePeer["item"].toObject()["title"].toString(), "Gate codes");
    EXPECT_EQ(notePeer["secure"].toObject()["notesPlain"].toString(), "1234");
}

// --- What the repair writes or renames is private

// Sets the process's umask for its life.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : m_old(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_old); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t m_old;
};

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST_F(OpenDialogs, FilesTheRepairWritesOrRenamesAre0600) {
    const std::string root = Vault().Path();
    const std::string note = Vault().NoteUuid(), password = Vault().PasswordUuid();
    // An item file left under its temporary name, with another computer's mode.
    const std::string passwordText = test::ReadFile(Data(password + ".quillet"));
    fs::remove(Data(password + ".quillet"));
    test::WriteFile(Data("restore0777"), passwordText);
    fs::permissions(Data("restore0777"), fs::perms(0644));
    // A blank new item without a row, long left: it goes to the Trash.
    QJsonObject blank =
        QJsonDocument::fromJson(QByteArray::fromStdString(test::ReadFile(Data(note + ".quillet")))).object();
    const std::string blankId = NewGuidString();
    blank["uuid"] = QString::fromStdString(blankId);
    blank["encrypted"] = "";
    test::WriteFile(Data(blankId + ".quillet"),
                    QJsonDocument(blank).toJson(QJsonDocument::Compact).toStdString());
    fs::permissions(Data(blankId + ".quillet"), fs::perms(0755));
    test::Age(Data(blankId + ".quillet"), std::chrono::hours(1));
    // The index, written again for the blank item's row, with a foreign mode.
    fs::permissions(Data("contents.js"), fs::perms(0755));
    // Template files: one missing, the viewer page old and foreign.
    fs::remove(root + "/desktop.ini");
    fs::permissions(root + "/Quillet.html", fs::perms(0755));
    test::Age(root + "/Quillet.html", std::chrono::hours(24 * 365 * 20));

    TKeychainRepairResult result;
    {
        const ScopedUmask permissive(0);
        result = RepairKeychainFolder(Vault().Keychain(), GetKeychainTemplateFolder());
    }

    EXPECT_THAT(result.Problems, IsEmpty());
    ASSERT_EQ(test::ReadFile(Data(password + ".quillet")), passwordText);
    EXPECT_TRUE(QJsonDocument::fromJson(QByteArray::fromStdString(test::ReadFile(Data(blankId + ".quillet"))))
                    .object()["trashed"]
                    .toBool());
    for (const std::string& file : {Data(password + ".quillet"), Data(blankId + ".quillet"),
                                    Data("contents.js"), root + "/desktop.ini", root + "/Quillet.html"})
        EXPECT_EQ(ModeOf(file), 0600u) << file;
}

}  // namespace
}  // namespace quillet
