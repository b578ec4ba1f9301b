/*
 * Tests the auto-save dialog TFrmAutoSave: which rows its replace and folder boxes offer, and what
 * saving a new login or replacing a saved one writes to the vault's item files and its index,
 * contents.js. They also check that failed saves leave files as they were, and cover keys, the
 * ignore list and notices to the desktop program's window. The AutoSave fixture builds a shown
 * dialog over the controller's keychain and reads items back as JSON. FolderEvents watches the
 * vault folder through inotify to count lock holds and file renames. DesktopNotices runs a second
 * process that owns the main-window class and prints each message it receives.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <sys/inotify.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "addon/capture.h"
#include "addon/ui/auto_save_form.h"
#include "platform/global_atoms.h"
#include "platform/message_window.h"
#include "tests/addon/ui/addon_ui_fixture.h"
#include "tests/desktop/harness/modal_driver.h"
#include "tests/desktop/harness/screenshot.h"
#include "tests/desktop/harness/second_process.h"
#include "tests/desktop/item_peer.h"
#include "tests/support/mock_dialogs.h"
#include "vault/app/desktop_messages.h"
#include "widgets/error_dlg.h"

namespace quillet::addon::test {
namespace {

namespace fs = std::filesystem;
using quillet::test::ReadFile;
using ::testing::_;
using ::testing::Return;

// The captured address, path and query included; saved logins are expected to store exactly this
// as their location, not the address they had before.
const std::u16string kUrl = u"https://bank.test/login?step=2";
const std::u16string kDomain = u"bank.test";
// Its four values, in order id, name, method and action, come back as htmlID, htmlName, htmlMethod
// and htmlAction in a saved login's secure part.
const TQlFormInfo kForm{u"f1", u"login", u"post", u"https://bank.test/session"};

// Three fields in a fixed order: text, password, checkbox. Saved logins are expected to hold them
// in that order, as the username field, type "P" and type "C".
TQlCapturedFields Captured(const std::u16string& user, const std::u16string& password) {
    return {{u"user", user, fkText}, {u"pass", password, fkPassword}, {u"remember", u"on", fkCheckBox}};
}

// Item texts in index order, including the fixed first row ("Create new Login" or "Unassigned").
QStringList Rows(const QComboBox* box) {
    QStringList rows;
    for (int i = 0; i < box->count(); ++i)
        rows << box->itemText(i);
    return rows;
}

class AutoSave : public AddonWindowsTest {
protected:
    // The dialog is created with new and shown, and a raw pointer is returned. Tests that check it
    // after a save or close hold it in a QPointer, since it may be gone by then.
    TFrmAutoSave* Offer(const TQlCapturedFields& fields, const std::u16string& url = kUrl,
                        const std::u16string& domain = kDomain) {
        TKeychain& keychain = Controller().GetKeychain();
        auto* form = new TFrmAutoSave(Windows(), {}, keychain, Controller().Services().Dialogs,
                                      Controller().Services().Beep, url, domain, fields, kForm);
        form->show();
        return form;
    }
    // Reads one password item from the vault's folder as JSON with "item", "secure" and "row"
    // parts.
    QJsonObject Peer(const std::string& uuid) {
        return quillet::test::PeerReadItem(MakeVault().Path(), TAddonVault::kPassword, uuid);
    }
    // Sorted, so an unchanged folder gives an equal list and a new login's file is found as the
    // one name missing from the earlier list.
    std::vector<std::string> ItemFiles() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(MakeVault().Path() + "/data/default"))
            if (entry.path().extension() == ".quillet")
                names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // setCurrentIndex alone does not emit activated, which Qt sends only for user choices, so the
    // signal is emitted to run the dialog's handler as a user pick would.
    static void Choose(QComboBox* box, int row) {
        box->setCurrentIndex(row);
        emit box->activated(row);
    }
};

// --- Rows

struct TRowsCase {
    const char* name;
    std::vector<std::u16string> siteLogins;  // saved on bank.test
    // Expected texts, with everything after the first row in sorted order (see the sort in the
    // test).
    QStringList rows;
    // Whether cboReplace is enabled; false when only the create row is offered.
    bool enabled;
};
// Lets gtest print a failing case by its name instead of its bytes.
void PrintTo(const TRowsCase& c, std::ostream* os) {
    *os << c.name;
}

class ReplaceRows : public AutoSave, public ::testing::WithParamInterface<TRowsCase> {};

TEST_P(ReplaceRows, OfferTheSitesSavedLogins) {
    const TRowsCase& c = GetParam();
    MakeVault().AddLogin({u"Mail", u"https://mail.test/"});
    for (const std::u16string& title : c.siteLogins)
        MakeVault().AddLogin({title, u"https://www.bank.test/"});
    TFrmAutoSave* form = Offer(Captured(u"ada", u"pw"));
    QStringList rows = Rows(form->cboReplace);
    std::sort(rows.begin() + 1, rows.end());  // the vault's own order after the first row
    EXPECT_EQ(rows, c.rows);
    EXPECT_EQ(form->cboReplace->isEnabled(), c.enabled);
    EXPECT_EQ(form->cboReplace->currentIndex(), 0);
}

// Cases are named by their name field, for example
// SavedLogins/ReplaceRows.OfferTheSitesSavedLogins/Two.
INSTANTIATE_TEST_SUITE_P(
    SavedLogins, ReplaceRows,
    ::testing::Values(TRowsCase{"None", {}, {"Create new Login"}, false},
                      TRowsCase{"One", {u"Bank"}, {"Create new Login", "Replace Bank"}, true},
                      TRowsCase{"Two",
                                {u"Bank", u"Bank & Co"},
                                {"Create new Login", "Replace Bank", "Replace Bank & Co"},
                                true}),
    [](const ::testing::TestParamInfo<TRowsCase>& info) { return std::string(info.param.name); });

// A login of another site under the same hosting domain is never one to
// replace, also when its stored key says "github.io" as older rules made it.
TEST_F(AutoSave, ReplaceRowsHoldOnlyTheSitesOwnUnderAHostingDomain) {
    // Both logins carry the stored key github.io as their last argument, so only the address tells
    // alice's login from bob's.
    MakeVault().AddLogin({u"Alice", u"https://alice.github.io/", u"ada", u"pw", false, "", u"github.io"});
    MakeVault().AddLogin({u"Bob", u"https://bob.github.io/", u"bob", u"pw", false, "", u"github.io"});
    TFrmAutoSave* form =
        Offer(Captured(u"ada", u"new"), u"https://alice.github.io/login", u"alice.github.io");
    EXPECT_EQ(Rows(form->cboReplace), QStringList({"Create new Login", "Replace Alice"}));
    form->close();
    // A site under the same hosting domain with no login of its own gets only the create row,
    // although two logins share the key github.io.
    form = Offer(Captured(u"eve", u"x"), u"https://mallory.github.io/login", u"mallory.github.io");
    EXPECT_EQ(Rows(form->cboReplace), QStringList({"Create new Login"}));
}

// With no folders, the box holds only "Unassigned" and is disabled.
TEST_F(AutoSave, FolderRowsFollowTheTreeDepthFirst) {
    TFrmAutoSave* bare = Offer(Captured(u"ada", u"pw"));
    EXPECT_EQ(Rows(bare->cboFolders), QStringList({"Unassigned"}));
    EXPECT_FALSE(bare->cboFolders->isEnabled());
    bare->close();

    TAddonVault& vault = MakeVault();
    const std::string work = vault.AddFolder(u"Work");
    vault.AddFolder(u"Inner", work);
    vault.AddFolder(u"Home");
    TFrmAutoSave* form = Offer(Captured(u"ada", u"pw"));
    // Home comes before Work although it was added later, and Inner directly follows its parent
    // Work.
    EXPECT_EQ(Rows(form->cboFolders), QStringList({"Unassigned", "Home", "Work", "Inner"}));
    QList<int> depths;
    for (int i = 0; i < form->cboFolders->count(); ++i)
        depths << form->cboFolders->itemData(i, Qt::UserRole + 1).toInt();
    EXPECT_EQ(depths, QList<int>({0, 0, 0, 1}));
    EXPECT_TRUE(form->cboFolders->isEnabled());
    EXPECT_EQ(form->cboFolders->currentIndex(), 0);
    EXPECT_EQ(form->windowTitle(), "Save this bank.test Login in Quillet?");
    // The proposed title is the one MakeLoginTitle derives from the captured address.
    EXPECT_EQ(form->edtTitle->text().toStdU16String(), MakeLoginTitle(Controller().GetKeychain(), kUrl));
    quillet::test::SaveScreenshot(form, "addon_auto_save");
}

TEST_F(AutoSave, ChoosingALoginToReplaceTakesItsTitleAndFolder) {
    TAddonVault& vault = MakeVault();
    const std::string work = vault.AddFolder(u"Work");
    vault.AddFolder(u"Home");
    vault.AddLogin({u"Bank", u"https://bank.test/", u"ada", u"old", false, work});
    TFrmAutoSave* form = Offer(Captured(u"ada", u"new"));
    // Kept so that choosing row 0 again can be shown to restore it.
    const QString proposed = form->edtTitle->text();
    Choose(form->cboReplace, 1);
    EXPECT_EQ(form->edtTitle->text(), "Bank");
    EXPECT_EQ(form->cboFolders->currentText(), "Work");
    Choose(form->cboReplace, 0);
    EXPECT_EQ(form->edtTitle->text(), proposed);
    EXPECT_EQ(form->cboFolders->currentIndex(), 0);
}

// --- Replacing

TEST_F(AutoSave, ReplaceKeepsTitleAndFolderAndWritesFieldsFormAndHistory) {
    TAddonVault& vault = MakeVault();
    const std::string work = vault.AddFolder(u"Work");
    const std::string uuid =
        vault.AddLogin({u"Bank", u"https://bank.test/", u"ada", u"old-pass", false, work});
    // Unlocked beforehand, so the save does not prompt (compare SavingWhileLockedAsks..., which
    // skips this).
    UnlockedAddonVault();
    // The user name changes too (ada to ada2), so the replace must write the captured user, not
    // only the password.
    TFrmAutoSave* form = Offer(Captured(u"ada2", u"new-pass"));
    QPointer<TFrmAutoSave> guard(form);
    Choose(form->cboReplace, 1);
    form->btnSave->click();

    const QJsonObject peer = Peer(uuid);
    const QJsonObject item = peer["item"].toObject();
    const QJsonObject secure = peer["secure"].toObject();
    EXPECT_EQ(item["title"].toString(), "Bank");
    EXPECT_EQ(item["folderUuid"].toString().toStdString(), work);
    EXPECT_EQ(item["location"].toString().toStdU16String(), kUrl);
    const QJsonArray fields = secure["fields"].toArray();
    ASSERT_EQ(fields.size(), 3);
    EXPECT_EQ(fields[0].toObject()["value"].toString(), "ada2");
    EXPECT_EQ(fields[0].toObject()["designation"].toString(), "username");
    EXPECT_EQ(fields[1].toObject()["value"].toString(), "new-pass");
    EXPECT_EQ(fields[1].toObject()["type"].toString(), "P");
    EXPECT_EQ(fields[2].toObject()["type"].toString(), "C");
    EXPECT_EQ(secure["htmlID"].toString(), "f1");
    EXPECT_EQ(secure["htmlName"].toString(), "login");
    EXPECT_EQ(secure["htmlMethod"].toString(), "post");
    EXPECT_EQ(secure["htmlAction"].toString(), "https://bank.test/session");
    // The old password is moved into the history as its single entry.
    const QJsonArray history = secure["passwordHistory"].toArray();
    ASSERT_EQ(history.size(), 1);
    EXPECT_EQ(history[0].toObject()["value"].toString(), "old-pass");
    // The index row has a non-empty second entry after the save.
    EXPECT_EQ(peer["row"].toArray().at(1).toString().isEmpty(), false);
    // After a successful save, the dialog is either deleted or hidden.
    EXPECT_TRUE(guard.isNull() || !guard->isVisible());
}

TEST_F(AutoSave, ReplacingWithTheSamePasswordAddsNoHistory) {
    const std::string uuid = MakeVault().AddLogin({u"Bank", u"https://bank.test/", u"ada", u"same-pass"});
    UnlockedAddonVault();
    TFrmAutoSave* form = Offer(Captured(u"ada", u"same-pass"));
    Choose(form->cboReplace, 1);
    form->btnSave->click();
    const QJsonObject secure = Peer(uuid)["secure"].toObject();
    // The form data is written even though the password is unchanged.
    EXPECT_EQ(secure["htmlID"].toString(), "f1");  // saved all the same
    EXPECT_TRUE(secure["passwordHistory"].toArray().isEmpty());
}

TEST_F(AutoSave, AFailureMidReplaceLeavesTheLoginAsItWas) {
    const std::string uuid = MakeVault().AddLogin({u"Bank", u"https://bank.test/", u"ada", u"old-pass"});
    UnlockedAddonVault();
    // Byte snapshots of the item file and the index, compared after the failed save.
    const std::string file = MakeVault().ItemFile(uuid);
    const std::string contents = MakeVault().Path() + "/data/default/contents.js";
    const std::string before = ReadFile(file);
    const std::string rowsBefore = ReadFile(contents);
    TFrmAutoSave* form = Offer(Captured(u"eve", u"new-pass"));
    Choose(form->cboReplace, 1);
    form->edtTitle->setText("Renamed");
    // Arms a closer for the next error box; message later holds that box's text.
    auto message = CloseNextErrorBox();
    {
        // While full exists, the disk refuses files and the save fails. The braces end that before
        // the checks, so the reads and the later write work.
        const auto full = Disk().FilesHold(0);
        form->btnSave->click();
    }
    EXPECT_TRUE(message->contains("The login was not saved"));
    EXPECT_EQ(ReadFile(file), before);
    EXPECT_EQ(ReadFile(contents), rowsBefore);
    // Nothing of the failed save lingers to be written by a later one.
    TQlLogin login(Controller().GetKeychain(), uuid);
    login.AssignIndexRow();
    login.SetNotes(u"a later change");
    const QJsonObject peer = Peer(uuid);
    EXPECT_EQ(peer["item"].toObject()["title"].toString(), "Bank");
    EXPECT_EQ(peer["secure"].toObject()["fields"].toArray().at(0).toObject()["value"].toString(), "ada");
}

TEST_F(AutoSave, ALoginGoneMeanwhileIsReportedAndTheDialogStays) {
    quillet::test::MockDialogs dialogs;
    // The mock replaces the real dialogs, so the exact error box can be expected and answered
    // without showing it.
    GiveDialogs(dialogs);
    const std::string uuid = MakeVault().AddLogin({u"Bank", u"https://bank.test/", u"ada", u"old"});
    UnlockedAddonVault();
    TFrmAutoSave* form = Offer(Captured(u"ada", u"new"));
    Choose(form->cboReplace, 1);
    // The item file goes after the row was chosen and before Save is pressed.
    fs::remove(MakeVault().ItemFile(uuid));
    EXPECT_CALL(dialogs, MessageBox(_, TMsgDlgType::mtError, QString("Login not found"),
                                    QString("Cannot Replace Bank. Login not found."), mbOK, _))
        .WillOnce(Return(mrOk));
    form->btnSave->click();
    // On this error the dialog stays open for another try.
    EXPECT_TRUE(form->isVisible());
}

// --- New logins

TEST_F(AutoSave, NewLoginGetsTheFieldsTheFormAndItsIndexRow) {
    TAddonVault& vault = MakeVault();
    const std::string home = vault.AddFolder(u"Home");
    UnlockedAddonVault();
    const auto before = ItemFiles();
    TFrmAutoSave* form = Offer(Captured(u"ada", u"pw-1"));
    form->edtTitle->setText("My bank");
    // Row 1 is Home, the only folder after Unassigned.
    form->cboFolders->setCurrentIndex(1);
    form->btnSave->click();

    const auto after = ItemFiles();
    ASSERT_EQ(after.size(), before.size() + 1);
    std::string uuid;
    // A new file's name is the 32-character uuid followed by ".quillet".
    for (const std::string& name : after)
        if (std::find(before.begin(), before.end(), name) == before.end())
            uuid = name.substr(0, 32);
    const QJsonObject peer = Peer(uuid);
    EXPECT_EQ(peer["item"].toObject()["title"].toString(), "My bank");
    EXPECT_EQ(peer["item"].toObject()["folderUuid"].toString().toStdString(), home);
    // The location key is the domain passed to the dialog, not taken from the full address.
    EXPECT_EQ(peer["item"].toObject()["locationKey"].toString(), "bank.test");
    EXPECT_EQ(peer["item"].toObject()["location"].toString().toStdU16String(), kUrl);
    EXPECT_EQ(peer["secure"].toObject()["fields"].toArray().size(), 3);
    EXPECT_EQ(peer["secure"].toObject()["htmlAction"].toString(), "https://bank.test/session");
    EXPECT_FALSE(peer["row"].isNull());
}

// What happens in a folder, as the kernel reports it to an outside watcher:
// each hold of the vault lock (its lock file open, nested opens inside) and
// each file replaced there.
class FolderEvents {
public:
    // Nonblocking, so Read stops once the queue is empty. The watch covers only entries directly
    // in the folder: opens, closes and renames into it.
    explicit FolderEvents(const std::string& folder) : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        ::inotify_add_watch(m_fd, folder.c_str(), IN_OPEN | IN_CLOSE | IN_MOVED_TO);
    }
    // Closing the descriptor also drops its watch.
    ~FolderEvents() { ::close(m_fd); }
    FolderEvents(const FolderEvents&) = delete;
    FolderEvents& operator=(const FolderEvents&) = delete;

    // Reads what was reported so far: the holds of the lock and the names
    // files were replaced under, in order.
    void Read(int& lockHolds, std::vector<std::string>& replaced) {
        // Aligned so the records can be read through inotify_event pointers in place.
        alignas(inotify_event) char buffer[65536];
        // With IN_NONBLOCK, read returns -1 once no events are left, which ends the loop.
        for (ssize_t n; (n = ::read(m_fd, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                const std::string name = event->len ? event->name : "";
                // Only the open that takes the count from 0 to 1 starts a hold: open, open, close,
                // close gives 1 hold; open, close, open, close gives 2.
                if (name == ".lock" && (event->mask & IN_OPEN) && m_lockOpen++ == 0)
                    ++lockHolds;
                if (name == ".lock" && (event->mask & IN_CLOSE))
                    --m_lockOpen;
                // A rename into the folder reports the target name, which is how files replaced by
                // rename show up.
                if (event->mask & IN_MOVED_TO)
                    replaced.push_back(name);
                // Records vary in length: the fixed header plus len bytes of padded name.
                at += sizeof(inotify_event) + event->len;
            }
        }
    }

private:
    int m_fd;
    // Kept across Read calls, so a hold still open at one read is not counted twice by the next.
    int m_lockOpen = 0;
};

// After the new login's first file, its fields, its store under its own name
// and its row are written under one hold of the vault lock, and the index once.
TEST_F(AutoSave, ANewLoginIsStoredUnderOneHoldOfTheLock) {
    TAddonVault& vault = MakeVault();
    UnlockedAddonVault();
    TFrmAutoSave* form = Offer(Captured(u"ada", u"pw-1"));
    form->edtTitle->setText("My bank");
    // Made after the dialog opens and right before the click, so only events of the save are
    // counted.
    FolderEvents events(vault.Path() + "/data/default");
    form->btnSave->click();

    int holds = 0;
    std::vector<std::string> replaced;
    events.Read(holds, replaced);
    std::string uuid;
    // 40 characters: a 32-character uuid plus ".quillet".
    for (const std::string& name : replaced)
        if (name.size() == 40 && name.ends_with(".quillet"))
            uuid = name.substr(0, 32);
    ASSERT_FALSE(uuid.empty()) << ::testing::PrintToString(replaced);
    // Names beginning with "." + uuid + ".quillet." are the hidden name the new login is written
    // under before it takes its own.
    const auto hidden = [&](const std::string& name) { return name.starts_with("." + uuid + ".quillet."); };
    // The first file and the edit go to the hidden name, then it takes its own.
    EXPECT_EQ(std::count_if(replaced.begin(), replaced.end(), hidden), 2)
        << ::testing::PrintToString(replaced);
    // The login takes its final name once and the index is replaced once.
    EXPECT_EQ(std::count(replaced.begin(), replaced.end(), uuid + ".quillet"), 1);
    EXPECT_EQ(std::count(replaced.begin(), replaced.end(), "contents.js"), 1);
    // One hold for the first file, one for all the rest.
    EXPECT_EQ(holds, 2);
    const QJsonObject peer = Peer(uuid);
    EXPECT_EQ(peer["item"].toObject()["title"].toString(), "My bank");
    EXPECT_EQ(peer["item"].toObject()["location"].toString().toStdU16String(), kUrl);
    EXPECT_EQ(peer["secure"].toObject()["fields"].toArray().size(), 3);
    EXPECT_FALSE(peer["row"].isNull());
}

// A new login whose row cannot be written leaves nothing behind, neither its
// file nor its fields, and the dialog stays for another try.
TEST_F(AutoSave, ANewLoginWhoseRowCannotBeWrittenLeavesNothing) {
    TAddonVault& vault = MakeVault();
    UnlockedAddonVault();
    const auto before = ItemFiles();
    TFrmAutoSave* form = Offer(Captured(u"ada", u"pw-1"));
    // Where the index should be written, a folder nobody writes over.
    const std::string contents = vault.Path() + "/data/default/contents.js";
    // A directory under the index's name makes writing the index fail.
    fs::remove(contents);
    fs::create_directory(contents);
    auto message = CloseNextErrorBox();
    form->btnSave->click();
    EXPECT_TRUE(message->contains("The login was not saved")) << message->toStdString();
    EXPECT_TRUE(form->isVisible());
    // Neither the new login's file nor any leftover .tmp file may remain.
    EXPECT_EQ(ItemFiles(), before);
    for (const auto& entry : fs::directory_iterator(vault.Path() + "/data/default"))
        EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
}

// The second step of a sign-in whose address carries the typed user name: the
// login is stored at that address without it (the address is in the clear).
TEST_F(AutoSave, ACapturedLoginIsStoredWithoutTheTypedValuesItsAddressCarried) {
    // Called for its effect of creating the vault; the result is not needed here.
    MakeVault();
    UnlockedAddonVault();
    // With auto-save on, the captured submit offers the dialog.
    Settings().Set(setting::AutoSave, true);
    // The typed user name appears both in the query (u=) and in the fragment.
    m_page.Model = LoginPage(u"https://bank.test/c2.html?step=2&u=carol-c&lang=en#carol-c");
    m_page.Model.fields[0].value = u"carol-c";
    m_page.Model.fields[1].value = u"pw-9";
    CaptureSubmit(Controller(), u"user=carol-c&password=pw-9");
    // The offered dialog is looked up by its domain.
    TFrmAutoSave* form = FindAutoSaveForm(Windows(), kDomain);
    ASSERT_TRUE(form) << "the login was not offered";
    const auto before = ItemFiles();
    form->btnSave->click();

    const auto after = ItemFiles();
    ASSERT_EQ(after.size(), before.size() + 1);
    std::string uuid;
    for (const std::string& name : after)
        if (std::find(before.begin(), before.end(), name) == before.end())
            uuid = name.substr(0, 32);
    const QJsonObject item = Peer(uuid)["item"].toObject();
    // The u= parameter and the fragment are dropped; step and lang stay in their order.
    EXPECT_EQ(item["location"].toString(), "https://bank.test/c2.html?step=2&lang=en");
    EXPECT_EQ(item["locationKey"].toString(), "bank.test");
    // The whole clear item part, as JSON text, must not contain the user name.
    EXPECT_FALSE(QJsonDocument(item).toJson().contains("carol-c")) << "the user name is in the clear part";
}

TEST_F(AutoSave, ANewLoginThatCannotBeStoredLeavesNoFileAndTheDialogStays) {
    MakeVault();
    UnlockedAddonVault();
    const auto before = ItemFiles();
    const std::string rows = ReadFile(MakeVault().Path() + "/data/default/contents.js");
    TFrmAutoSave* form = Offer(Captured(u"ada", u"pw-1"));
    auto message = CloseNextErrorBox();
    {
        const auto full = Disk().FilesHold(0);
        form->btnSave->click();
    }
    // Only that some error was shown is checked, not its wording.
    EXPECT_FALSE(message->isEmpty());
    EXPECT_EQ(ItemFiles(), before);
    EXPECT_EQ(ReadFile(MakeVault().Path() + "/data/default/contents.js"), rows);
    EXPECT_TRUE(form->isVisible());
}

// The vault is not unlocked here, so saving must prompt.
TEST_F(AutoSave, SavingWhileLockedAsksAndARefusalClosesTheDialog) {
    // The comma operator creates the vault first, then keeps the file list.
    const auto before = (MakeVault(), ItemFiles());
    int asked = 0;
    // Answering false refuses the unlock.
    AddonWindows().OnPromptUnlock = [&asked](TKeychain&, TWindowHandle) {
        ++asked;
        return false;
    };
    TFrmAutoSave* form = Offer(Captured(u"ada", u"pw"));
    QPointer<TFrmAutoSave> guard(form);
    form->btnSave->click();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(guard.isNull() || !guard->isVisible());
    EXPECT_EQ(ItemFiles(), before);
}

TEST_F(AutoSave, NeverForThisSiteIgnoresTheDomainOnce) {
    MakeVault();
    // Two dialogs for the same site, each answered with "Never for this site".
    for (int i = 0; i < 2; ++i)
        Offer(Captured(u"ada", u"pw"))->btnIgnore->click();
    std::vector<std::string> ignored;
    Settings().ReadIgnoreList(ignored);
    // The domain is listed once although it was ignored twice.
    EXPECT_EQ(ignored, std::vector<std::string>({"bank.test"}));
    EXPECT_FALSE(IsAutoSaveAllowed(Settings(), kDomain));
}

// Enter saves and Escape closes; with Alt held, Enter is a caption's key
// and does neither.
TEST_F(AutoSave, EnterSavesEscapeClosesAndAltEnterDoesNeither) {
    MakeVault();
    UnlockedAddonVault();
    const std::size_t files = ItemFiles().size();
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        // Whether the dialog is still shown after the key.
        bool open;
        // How many item files the key adds, counted from before the loop. Only the last case
        // saves, so every earlier case expects 0.
        std::size_t added;
    } cases[] = {{Qt::Key_Return, Qt::AltModifier, true, 0},
                 {Qt::Key_Escape, Qt::NoModifier, false, 0},
                 {Qt::Key_Enter, Qt::NoModifier, false, 1}};
    for (const auto& c : cases) {
        // Labels any failure with the key pressed, for example Alt+Return.
        SCOPED_TRACE(QKeySequence(c.key | c.modifiers).toString().toStdString());
        QPointer<TFrmAutoSave> form = Offer(Captured(u"ada", u"pw"));
        QTest::keyClick(form.data(), c.key, c.modifiers);
        EXPECT_EQ(!form.isNull() && form->isVisible(), c.open);
        EXPECT_EQ(ItemFiles().size(), files + c.added);
        // Deleting a null pointer does nothing, so this is safe to reach when the dialog already
        // went; each case starts with a fresh one.
        delete form.data();
    }
}

TEST_F(AutoSave, OneDialogPerSiteIsFound) {
    MakeVault();
    TFrmAutoSave* form = Offer(Captured(u"ada", u"pw"));
    // The lookup ignores case in the domain.
    EXPECT_EQ(FindAutoSaveForm(Windows(), u"BANK.test"), form);
    EXPECT_EQ(FindAutoSaveForm(Windows(), u"mail.test"), nullptr);
    form->close();
    // Delivers pending deferred deletions, so any deletion queued by the close has happened before
    // the last lookup.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(FindAutoSaveForm(Windows(), kDomain), nullptr);
}

// --- The desktop program hears of the save

constexpr int kStandInLifetimeMs = 120000;

// A stand-in for the desktop program's main window, in a process of its own:
// prints each message it gets with what the item file held at that moment,
// and ends after the "saved" notice.
QUILLET_SECOND_PROCESS_STEP(DesktopStandIn) {
    const std::string folder = qEnvironmentVariable("QUILLET_STANDIN_VAULT").toStdString();
    // A window of the main-window class, so platform::FindWindow finds it and the desktop messages
    // reach it.
    platform::MessageWindow window(kMainWindowClass);
    QEventLoop loop;
    // The first 12 hex characters of the SHA-256 of the item file as it is when the message
    // arrives. State computes the same, so the two can be compared.
    auto fileState = [&folder](const std::string& uuid) {
        const std::string text = ReadFile(folder + "/data/default/" + uuid + ".quillet");
        return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256)
            .toHex()
            .left(12)
            .toStdString();
    };
    std::string lastUuid = qEnvironmentVariable("QUILLET_STANDIN_ITEM").toStdString();
    window.OnMessage = [&](const platform::WindowMessage& message) -> std::int64_t {
        // Messages that fail AcceptDesktopMessage get 0 and print nothing.
        if (!AcceptDesktopMessage(message.msg, message.connection != 0, ProcessUid(message.senderPid)))
            return 0;
        if (message.msg == SuspendWatchMessage) {
            std::printf("suspend\n");
        } else if (message.msg == ItemSavedMessage) {
            // lParam carries a global atom named by the uuid; the atom is read and then deleted. A
            // missing name gives an empty uuid.
            const auto atom = static_cast<std::uint16_t>(message.lParam);
            const std::string uuid = platform::GlobalAtoms::GetName(atom).value_or("");
            platform::GlobalAtoms::Delete(atom);
            // An id that IsItemId rejects is printed with "-" in place of a file state.
            const bool known = IsItemId(uuid);
            if (known)
                lastUuid = uuid;
            std::printf("saved %s %s\n", uuid.c_str(), known ? fileState(uuid).c_str() : "-");
            // The quit is queued so this message's reply goes out first; the process ends after
            // the first saved notice.
            QTimer::singleShot(0, &loop, &QEventLoop::quit);
        }
        // Flushed at once so the test, reading the pipe, sees each line as it is printed.
        std::fflush(stdout);
        return 1;
    };
    // Gives up only when the test has failed to send; the test waits longer.
    QTimer::singleShot(kStandInLifetimeMs, &loop, &QEventLoop::quit);
    // Printed only after OnMessage is set, so "ready" means messages are handled.
    std::printf("ready\n");
    std::fflush(stdout);
    loop.exec();
    return 0;
}

class DesktopNotices : public AutoSave {
protected:
    // Starts the stand-in and waits until its window can be found: it says
    // "ready" once the window listens (a busy machine may take long to start it).
    void StartStandIn(const std::string& itemUuid = {}) {
        // The second process learns the vault folder and the item uuid from these variables.
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("QUILLET_STANDIN_VAULT", QString::fromStdString(MakeVault().Path()));
        env.insert("QUILLET_STANDIN_ITEM", QString::fromStdString(itemUuid));
        m_standIn.setProcessEnvironment(env);
        // Runs this same test binary, with the option that selects the DesktopStandIn step.
        m_standIn.start(QCoreApplication::applicationFilePath(),
                        {QString(quillet::test::kSecondProcessOption) + "DesktopStandIn"});
        ASSERT_TRUE(m_standIn.waitForStarted(120000));
        QElapsedTimer timer;
        timer.start();
        // Polls every 100 ms and gathers output until "ready" appears, the process ends or 120 s
        // pass.
        while (!m_output.contains("ready\n") && m_standIn.state() != QProcess::NotRunning &&
               timer.elapsed() < 120000) {
            m_standIn.waitForReadyRead(100);
            m_output += m_standIn.readAllStandardOutput();
        }
        ASSERT_NE(platform::FindWindow(kMainWindowClass), 0u) << m_output.toStdString();
    }
    // Waits for the second process to end (after its saved notice, or its lifetime) and returns
    // its lines without "ready".
    QStringList Heard() {
        // It may have ended already, while the test ran the event loop.
        EXPECT_TRUE(m_standIn.state() == QProcess::NotRunning ||
                    m_standIn.waitForFinished(kStandInLifetimeMs + 60000));
        m_output += m_standIn.readAllStandardOutput();
        QStringList lines = QString::fromUtf8(m_output).split('\n', Qt::SkipEmptyParts);
        lines.removeAll("ready");
        return lines;
    }
    // Same hash and length as the second process prints, so the two states compare as strings.
    static QString State(const std::string& file) {
        return QCryptographicHash::hash(QByteArray::fromStdString(ReadFile(file)), QCryptographicHash::Sha256)
            .toHex()
            .left(12);
    }

    QProcess m_standIn;
    QByteArray m_output;  // what the stand-in printed so far
};

TEST_F(DesktopNotices, ANewLoginIsAnnouncedBeforeItsFieldsAndReportedAfterThem) {
    MakeVault();
    UnlockedAddonVault();
    StartStandIn();
    TFrmAutoSave* form = Offer(Captured(u"ada", u"pw-1"));
    form->btnSave->click();
    const QStringList heard = Heard();
    // Exactly two lines: "suspend" first, then the saved notice.
    ASSERT_EQ(heard.size(), 2) << heard.join('|').toStdString();
    EXPECT_EQ(heard[0], "suspend");
    // The notice reads "saved <uuid> <state>".
    const QStringList saved = heard[1].split(' ');
    ASSERT_EQ(saved.size(), 3);
    const std::string uuid = saved[1].toStdString();
    EXPECT_TRUE(IsItemId(uuid));
    // The file the desktop program saw after the notice is the finished one.
    EXPECT_EQ(saved[2], State(MakeVault().ItemFile(uuid)));
    EXPECT_EQ(Peer(uuid)["secure"].toObject()["fields"].toArray().size(), 3);
}

TEST_F(DesktopNotices, AFailedReplaceIsStillReported) {
    const std::string uuid = MakeVault().AddLogin({u"Bank", u"https://bank.test/", u"ada", u"old"});
    UnlockedAddonVault();
    // The file's state before the replace; the failure must leave it unchanged.
    const QString before = State(MakeVault().ItemFile(uuid));
    StartStandIn(uuid);
    TFrmAutoSave* form = Offer(Captured(u"eve", u"new"));
    Choose(form->cboReplace, 1);
    auto message = CloseNextErrorBox();
    {
        const auto full = Disk().FilesHold(0);
        form->btnSave->click();
    }
    // The notice still follows the suspend, and the file state it reports is the unchanged one.
    EXPECT_EQ(Heard(),
              QStringList({"suspend", QString("saved %1 %2").arg(QString::fromStdString(uuid), before)}));
}

}  // namespace
}  // namespace quillet::addon::test
