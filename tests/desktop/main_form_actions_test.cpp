/*
 * Drives the vault's main window through its actions and keys, then checks what each one leaves in
 * the item list, the category list, the stored files, the clipboard and the settings. The
 * MainActions fixture first builds a browsing vault under the test root and points the Location
 * setting at it. MakeForm then creates the window, shows it, unlocks the keychain with the vault's
 * password and runs queued events. The other helpers pick categories, folders and rows the way the
 * widgets do, and run events after each change so the form's slots have finished before a check
 * reads the model. A handler for a modal dialog is armed before the action that opens it, because
 * the checks after trigger() expect that dialog to be answered already.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QTextEdit>
#include <QTreeWidget>
#include <QUrl>

#include <filesystem>
#include <memory>

#include "crash/crash_report.h"
#include "desktop/action_updater.h"
#include "desktop/category_list.h"
#include "desktop/forms/about_form.h"
#include "desktop/forms/again_message_dlg.h"
#include "desktop/forms/detail_base.h"
#include "desktop/forms/edit_base.h"
#include "desktop/forms/identity_forms.h"
#include "desktop/forms/login_forms.h"
#include "desktop/forms/main_form.h"
#include "desktop/forms/note_forms.h"
#include "desktop/forms/password_forms.h"
#include "desktop/forms/wallet_forms.h"
#include "desktop/hyperlink.h"
#include "desktop/item_list.h"
#include "desktop/masked_edit.h"
#include "desktop/tray.h"
#include "platform/errors.h"
#include "tests/desktop/harness/browse_vault.h"
#include "tests/desktop/harness/desktop_fixture.h"
#include "tests/desktop/harness/find_control.h"
#include "tests/desktop/harness/main_window_services.h"
#include "tests/desktop/harness/modal_driver.h"
#include "tests/support/fake_auto_lock.h"
#include "tests/support/in_use_clock.h"
#include "tests/support/lock_holder.h"
#include "tests/support/mock_dialogs.h"
#include "tests/support/qt_print.h"
#include "tests/support/quiet_keychain.h"
#include "vault/app/settings.h"
#include "vault/items/login_fields.h"
#include "vault/items/ql_items.h"
#include "vault/keychain/categories.h"
#include "vault/keychain/keychain.h"
#include "vault/ui/clipboard.h"
#include "vault/ui/ql_dialogs.h"
#include "widgets/message_beep.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using test::Action;
using test::Control;

// Records each target instead of opening it, so a test can compare the requested pages in order.
// Both methods always report success.
class RecordingUrlOpener : public IQlUrlOpener {
public:
    // Only the arguments are recorded, each as its own entry in order. The program name is
    // ignored.
    bool StartProgram(const std::string& program, const std::vector<std::string>& arguments) override {
        for (const std::string& a : arguments)
            opened << QString::fromStdString(a);
        (void)program;
        return true;
    }
    bool OpenUrl(const QUrl& url) override {
        // Stored in string form, which is how HelpCommandsOpenTheirPages compares it with the
        // form's URL constants.
        opened << url.toString();
        return true;
    }
    QStringList opened;
};

class MainActions : public test::DesktopTest {
protected:
    MainActions() {
        // The vault exists before any form, so the window that MakeForm builds finds it through
        // the Location setting. Turning GeneratedPasswords on means that category and
        // actNewPassword exist unless a test turns them off.
        m_browse = std::make_unique<test::TBrowseVault>(Environment().Root(), Settings());
        Settings().Set(setting::Location, m_browse->Path());
        Settings().Set(setting::GeneratedPasswords, true);
    }

    // A test's own dialogs (TestDialogs()) answer it when given.
    TFrmQlMain& MakeForm(IQlDialogs* dialogs = nullptr) {
        // With no dialogs given, the fixture's default form services are used. The form is owned
        // by m_form so it lives past this call and the helpers can find its controls.
        m_form = std::make_unique<TFrmQlMain>(
            MainWindowServices(dialogs ? FormServicesWith(*dialogs) : FormServices()));
        m_form->show();
        // EXPECT rather than ASSERT, because a function that returns a reference can't use ASSERT;
        // a failed unlock is recorded and the form is still returned.
        EXPECT_TRUE(m_form->Keychain().Unlock(test::TBrowseVault::kPassword));
        // Lets the slots queued by show and unlock fill the lists before the caller reads them.
        QCoreApplication::processEvents();
        return *m_form;
    }

    // Found by object name and used without a null check, so every test assumes the list exists.
    TQlListView& List() { return *Control<TQlListView>(*m_form, "lvItems"); }
    TQlItemModel& Model() { return *List().ItemModel(); }

    // Reads column 0 of each model row in display order, so the result is the list as the user
    // sees it, after any sort or filter.
    QStringList Titles() {
        QStringList titles;
        for (int row = 0; row < Model().rowCount(); ++row)
            titles << Model().data(Model().index(row, 0)).toString();
        return titles;
    }

    QString SelectedTitle() {
        TQlItem* item = m_form->SelectedItem();
        // Empty when nothing is selected, so a comparison with a title fails instead of
        // dereferencing null.
        return item ? QString::fromStdU16String(item->GetTitle()) : QString();
    }

    QString CurrentCaption() {
        // Empty when there is no current category, as after the shown category is removed.
        TQlCustomCategory* c = m_form->CurrentCategory();
        return c ? QString::fromStdU16String(c->GetCaption()) : QString();
    }

    void ShowCategory(const QString& caption) {
        // Rows whose CategoryAt is null are skipped, and the first system category with the
        // caption wins. An ASSERT inside this void helper only returns from the helper, so the
        // calling test goes on with the failure recorded.
        TQlCategoryList* list = Control<TQlCategoryList>(*m_form, "lbCategories");
        for (int row = 0; row < list->count(); ++row)
            if (TQlSystemCategory* c = list->CategoryAt(row);
                c && QString::fromStdU16String(c->GetCaption()) == caption) {
                list->setCurrentRow(row);
                QCoreApplication::processEvents();
                ASSERT_EQ(CurrentCaption(), caption);
                return;
            }
        // Reached only when no row matched. This failure is non-fatal, so the test keeps running
        // in whatever category was current.
        ADD_FAILURE() << "no category " << caption.toStdString();
    }

    void ShowFolder(const QString& caption) {
        QTreeWidget* tree = Control<QTreeWidget>(*m_form, "tvFolders");
        // Searches every depth for an exact caption. If several nested folders share a caption,
        // the first one found is made current.
        const auto nodes = tree->findItems(caption, Qt::MatchExactly | Qt::MatchRecursive);
        ASSERT_FALSE(nodes.isEmpty()) << caption.toStdString();
        tree->setCurrentItem(nodes.first());
        QCoreApplication::processEvents();
        ASSERT_EQ(CurrentCaption(), caption);
    }

    void SelectTitle(const QString& title) {
        // The index comes from Titles(), so it matches the model only when titles are unique; the
        // first row with the title is taken.
        const int row = static_cast<int>(Titles().indexOf(title));
        ASSERT_GE(row, 0) << title.toStdString();
        // ClearAndSelect with Rows replaces any earlier selection with the whole row, as a plain
        // click would.
        List().selectionModel()->select(Model().index(row, 0),
                                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        QCoreApplication::processEvents();
    }

    // Every file of the vault folder.
    std::size_t AllFiles() {
        std::size_t count = 0;
        // Counts only regular files and leaves out every file named .lock at any depth, so a lock
        // held during one count but not another does not change the result.
        for (const auto& entry : fs::recursive_directory_iterator(fs::path(m_browse->Path())))
            count += entry.is_regular_file() && entry.path().filename() != ".lock" ? 1 : 0;
        return count;
    }

    // Owns the vault folder for the whole fixture. m_form stays null until MakeForm runs.
    std::unique_ptr<test::TBrowseVault> m_browse;
    std::unique_ptr<TFrmQlMain> m_form;
};

// ---- New items

struct NewItemCase {
    // Becomes the suffix of the generated test name.
    const char* name;
    const char* action;  // its object name
    // The caption that should be current after OK. It is also the category where a cancelled item
    // must not appear.
    const char* category;
    bool accept;
};

// Each parameter runs one kind of new item through its action and answers its dialog with OK or
// Cancel.
class NewItemTest : public MainActions, public ::testing::WithParamInterface<NewItemCase> {
protected:
    // Fills the new item's title and ends its dialog with OK or Cancel.
    template <typename W>
    void ArmDialog(const QString& title, bool accept) {
        // title and accept are captured by value, because the handler runs later, when the dialog
        // opens, after this function has returned.
        test::WhenModal<W>([title, accept](W* dialog) {
            dialog->edtTitle->setText(title);
            (accept ? dialog->btnOK : dialog->btnCancel)->click();
        });
    }

    void Arm(QAction* action, const QString& title, bool accept) {
        const QString name = action->objectName();
        // The handlers are chosen by the action's object name. A new login first shows the
        // recommendation box, answered with OK, and only then the login dialog.
        if (name == "actNewLogin") {
            test::ClickWhenModal<TFrmAgainMessageDlg>(QStringLiteral("btnOK"));
            ArmDialog<TFrmLoginNew>(title, accept);
        } else if (name == "actNewNote") {
            ArmDialog<TFrmNoteEdit>(title, accept);
        } else if (name == "actNewIdentity") {
            ArmDialog<TFrmIdentityEdit>(title, accept);
        } else if (name == "actNewSoftwareItem") {
            ArmDialog<TFrmWalletItemEdit>(title, accept);
        } else if (name == "actNewWalletItem" || name == "actNewAccountItem") {
            // The template chooser first, with its first template.
            test::ClickWhenModal<TFrmWalletItemAdd>(QStringLiteral("btnAdd"));
            ArmDialog<TFrmWalletItemEdit>(title, accept);
        } else {
            // Every other name, here only actNewPassword, opens the generated-password dialog.
            ArmDialog<TFrmPasswordNew>(title, accept);
        }
    }
};

TEST_P(NewItemTest, OkShowsAndSelectsTheItemCancelLeavesNothing) {
    // Each case starts in Identities. After OK the form should switch to the item's category and
    // select the new row; after Cancel the category, rows and files stay as they were.
    const NewItemCase c = GetParam();
    TFrmQlMain& form = MakeForm();
    ShowCategory(QStringLiteral("Identities"));
    const QStringList before = Titles();
    const std::size_t files = AllFiles();
    QAction* action = Action(form, c.action);
    // The action must be enabled while a category other than the item's own is shown, as it is for
    // every case except the identity cases.
    ASSERT_TRUE(action->isEnabled());

    Arm(action, QStringLiteral("Brand new"), c.accept);
    // Runs the armed dialogs before returning, so every check below sees the finished result.
    action->trigger();

    if (c.accept) {
        EXPECT_EQ(CurrentCaption(), QString::fromUtf8(c.category));
        EXPECT_TRUE(Titles().contains(QStringLiteral("Brand new")));
        EXPECT_EQ(SelectedTitle(), QStringLiteral("Brand new"));
        // Greater than, not exactly one more, because storing a new item can write more than one
        // file; the failed-write test waits on both the note's file and the index.
        EXPECT_GT(AllFiles(), files);
    } else {
        EXPECT_EQ(CurrentCaption(), QStringLiteral("Identities"));
        EXPECT_EQ(Titles(), before);
        EXPECT_EQ(AllFiles(), files);
        // Nor is it listed under its own category.
        ShowCategory(QString::fromUtf8(c.category));
        EXPECT_FALSE(Titles().contains(QStringLiteral("Brand new")));
    }
}

// The lambda names each instance after its name field, giving names such as
// Kinds/NewItemTest.OkShowsAndSelectsTheItemCancelLeavesNothing/LoginOk.
INSTANTIATE_TEST_SUITE_P(
    Kinds, NewItemTest,
    ::testing::Values(NewItemCase{"LoginOk", "actNewLogin", "Logins", true},
                      NewItemCase{"LoginCancel", "actNewLogin", "Logins", false},
                      NewItemCase{"WalletOk", "actNewWalletItem", "Wallet", true},
                      NewItemCase{"AccountCancel", "actNewAccountItem", "Accounts", false},
                      NewItemCase{"SoftwareOk", "actNewSoftwareItem", "Software", true},
                      NewItemCase{"IdentityOk", "actNewIdentity", "Identities", true},
                      NewItemCase{"IdentityCancel", "actNewIdentity", "Identities", false},
                      NewItemCase{"NoteOk", "actNewNote", "Secure Notes", true},
                      NewItemCase{"NoteCancel", "actNewNote", "Secure Notes", false},
                      NewItemCase{"PasswordOk", "actNewPassword", "Generated Passwords", true},
                      NewItemCase{"PasswordCancel", "actNewPassword", "Generated Passwords", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NewItemTest, ItemMadeInAFolderIsListedThereAndCounted) {
    // A note made while a user folder is shown should keep that folder current rather than jump to
    // Secure Notes. The folder's other notes stay listed, and the category's cached count grows by
    // one without a reload.
    TFrmQlMain& form = MakeForm();
    ShowFolder(QStringLiteral("Home"));
    TQlSystemCategory& notes = form.Categories().GetSecureNotes();
    const int count = notes.GetItemCount(false);

    Arm(Action(form, "actNewNote"), QStringLiteral("Alarm"), true);
    Action(form, "actNewNote")->trigger();

    EXPECT_EQ(CurrentCaption(), QStringLiteral("Home"));
    EXPECT_EQ(SelectedTitle(), QStringLiteral("Alarm"));
    EXPECT_TRUE(Titles().contains(QStringLiteral("Door codes")));
    EXPECT_EQ(notes.CachedItemCount(), count + 1);
}

TEST_F(NewItemTest, FailedIndexWriteThenCancelLeavesNoFileAndNoRow) {
    // The in-use clock stands in for real waiting, so giving up on a held lock takes no time. The
    // recording dialogs keep each error instead of showing it.
    test::InUseClock& clock = DriveInUseWait();
    auto& dialogs = TestDialogs<test::RecordingDialogs>();
    TFrmQlMain& form = MakeForm(&dialogs);
    ShowCategory(QStringLiteral("Secure Notes"));
    const QStringList before = Titles();
    const std::size_t files = AllFiles();
    // Held by a second process, so the vault sees its folder as in use by another program while it
    // stores.
    const std::string lockFile = m_browse->Path() + "/data/default/.lock";

    // Declared outside the handler so the lock outlives it and can be released after trigger()
    // returns.
    std::unique_ptr<test::OtherProcessLock> holder;
    // Runs when the save error is reported. It arms the note dialog again, so that if the dialog
    // opens a second time it gets Cancel.
    dialogs.onError = [this] { ArmDialog<TFrmNoteEdit>(QStringLiteral("Never stored"), false); };
    test::WhenModal<TFrmNoteEdit>([&](TFrmNoteEdit* dialog) {
        // Another program holds the vault while OK is pressed.
        holder = std::make_unique<test::OtherProcessLock>(lockFile);
        // The lock must be in place before OK is pressed; otherwise the save could succeed and the
        // test would prove nothing.
        ASSERT_TRUE(holder->WaitReady());
        dialog->edtTitle->setText(QStringLiteral("Never stored"));
        dialog->btnOK->click();
    });
    Action(form, "actNewNote")->trigger();
    ASSERT_TRUE(holder);
    // Tells the other process to let go, then expects it to exit with status 0.
    holder->Tell();
    EXPECT_EQ(holder->Wait(), 0);

    EXPECT_EQ(dialogs.errors.size(), 1u);
    // Two waits given up, as the comment names them. Only one error reaches the dialogs.
    EXPECT_EQ(clock.Waited(), test::InUseClock::GaveUp(2));  // the note's file and the index
    EXPECT_EQ(Titles(), before);
    // An equal file count means no note file is left behind after the failed write.
    EXPECT_EQ(AllFiles(), files);
    // Reloading and then switching away and back rebuilds the list from storage, not from rows
    // kept in memory.
    form.Categories().GetSecureNotes().Reload();
    ShowCategory(QStringLiteral("Identities"));
    ShowCategory(QStringLiteral("Secure Notes"));
    EXPECT_FALSE(Titles().contains(QStringLiteral("Never stored")));
}

// More logins than the list shows at once: the new one, sorting last, is
// selected in its sorted place and scrolled into view, the pane beside it.
TEST_F(NewItemTest, NewLoginSortingLastIsSelectedAndInView) {
    TQlCategories& categories = m_browse->Categories();
    std::vector<std::unique_ptr<TQlLoginFactory>> made;
    // Forty logins titled "m " plus two letters, i % 26 then i / 26. For example i = 3 gives "m
    // da" and i = 27 gives "m bb". All titles are distinct and sort before "zz last".
    for (int i = 0; i < 40; ++i) {
        made.push_back(std::make_unique<TQlLoginFactory>(
            m_browse->Keychain(), "", "m.example",
            u"m " + std::u16string(1, char16_t(u'a' + i % 26)) + std::u16string(1, char16_t(u'a' + i / 26)),
            categories.GetLogins()));
        // Each login is stored before the form opens, so the list loads all forty.
        ASSERT_TRUE(made.back()->SaveContents());
    }
    // The stored answer skips the recommendation box, so only the login dialog needs a handler.
    StoreAgainAnswer(Settings(), kAgainCreateNewLogin, 1);
    TFrmQlMain& form = MakeForm();
    ShowCategory(QStringLiteral("Logins"));
    const int before = Model().rowCount();
    // Rows times row height must exceed the viewport height. Otherwise every row is visible anyway
    // and the in-view check below proves nothing.
    ASSERT_GT(before * List().sizeHintForRow(0), List().viewport()->height());

    ArmDialog<TFrmLoginNew>(QStringLiteral("zz last"), true);
    Action(form, "actNewLogin")->trigger();

    ASSERT_EQ(SelectedTitle(), QStringLiteral("zz last"));
    EXPECT_EQ(Model().rowCount(), before + 1);
    EXPECT_EQ(Titles().last(), QStringLiteral("zz last"));
    const QModelIndex selected = List().selectionModel()->selectedRows().value(0);
    ASSERT_TRUE(selected.isValid());
    // Scrolling to the new row may be queued, so events run before its geometry is read.
    QCoreApplication::processEvents();
    // The whole visual rectangle of the selected row must lie inside the viewport, not just part
    // of it.
    EXPECT_TRUE(List().viewport()->rect().contains(List().visualRect(selected)))
        << "row at " << List().visualRect(selected).y() << " in a list " << List().viewport()->height()
        << " high";
    // The detail pane beside the list shows the new login, not the one shown before.
    ASSERT_NE(form.ShownItem(), nullptr);
    EXPECT_EQ(form.ShownItem()->GetTitle(), u"zz last");
    test::SaveScreenshot(&form, QStringLiteral("new_login_in_view"));
    // The counts follow without a pass over the vault.
    EXPECT_EQ(form.Categories().GetLogins().CachedItemCount(), before + 1);
}

TEST_F(NewItemTest, RecommendationTurnedOffGoesStraightToTheDialog) {
    // With the answer stored, the login dialog opens directly. The form still switches to Logins
    // from the category shown at start.
    StoreAgainAnswer(Settings(), kAgainCreateNewLogin, 1);
    TFrmQlMain& form = MakeForm();
    ArmDialog<TFrmLoginNew>(QStringLiteral("Unasked"), true);
    Action(form, "actNewLogin")->trigger();
    EXPECT_EQ(CurrentCaption(), QStringLiteral("Logins"));
    EXPECT_EQ(SelectedTitle(), QStringLiteral("Unasked"));
}

TEST_F(NewItemTest, DeclinedRecommendationMakesNoLogin) {
    TFrmQlMain& form = MakeForm();
    const std::size_t files = AllFiles();
    // A watch with no handler. Its own comment says the one modal is closed with Cancel, so
    // exactly one title is seen and no login dialog follows.
    test::TModalWatch watch;  // the recommendation, closed: Cancel
    Action(form, "actNewLogin")->trigger();
    ASSERT_EQ(watch.Titles().size(), 1u);
    EXPECT_EQ(AllFiles(), files);
}

TEST_F(MainActions, NewFolderIsSelectedAndNamedInPlace) {
    TFrmQlMain& form = MakeForm();
    // The new folder becomes current under its default caption, and an in-place editor opens
    // inside the tree's viewport.
    Action(form, "actNewFolder")->trigger();
    ASSERT_EQ(CurrentCaption(), QStringLiteral("New Folder"));
    auto* editor = Control<QLineEdit>(*Control<QTreeWidget>(form, "tvFolders")->viewport());
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(editor->isVisible());
    // While the folder name is being edited, the form reports text editing, so the edit commands
    // act on the editor.
    EXPECT_TRUE(form.CanEditText());
    editor->setText(QStringLiteral("Travel"));
    // Return commits the new name.
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents();

    // Stored: a fresh list of folders has it under its name.
    TQlCategories fresh(form.Keychain());
    TQlUserFolders& folders = fresh.GetUserFolders();
    folders.Load();
    QStringList names;
    for (int i = 0; i < folders.Count(); ++i)
        names << QString::fromStdU16String(folders.GetFolder(i)->GetCaption());
    EXPECT_TRUE(names.contains(QStringLiteral("Travel"))) << names.join(',').toStdString();
    EXPECT_FALSE(names.contains(QStringLiteral("New Folder")));
}

// ---- Clipboard

TEST_F(MainActions, CopyOnALoginAlternatesPasswordAndUserName) {
    // Repeated Ctrl+C on a login alternates between password and user name, starting with the
    // password. Each copy carries the secret hint format.
    TFrmQlMain& form = MakeForm();
    ShowCategory(QStringLiteral("Logins"));
    SelectTitle(QStringLiteral("Bravo"));
    // Action states follow the selection only after an update, so UpdateAll runs before actCopy's
    // state is read.
    form.ActionUpdater().UpdateAll();
    ASSERT_TRUE(Action(form, "actCopy")->isEnabled());

    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    List().setFocus();
    // Focus and an active window are needed so the key press reaches the list.
    QApplication::setActiveWindow(&form);
    QCoreApplication::processEvents();
    for (const char* want : {"bravo12", "user", "bravo12"}) {
        // Ctrl+C as the user presses it in the item list.
        QTest::keyClick(&List(), Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(clipboard->text(), QString::fromUtf8(want));
        EXPECT_TRUE(clipboard->mimeData()->hasFormat(QString::fromUtf8(TQlClipboard::kSecretHintFormat)));
    }
    // Clears the copied secret so it does not remain on the shared clipboard for later tests.
    Clipboard().Clear();
}

TEST_F(MainActions, CopyOnAGeneratedPasswordCopiesIt) {
    TFrmQlMain& form = MakeForm();
    ShowCategory(QStringLiteral("Generated Passwords"));
    SelectTitle(QStringLiteral("Router"));
    // A row in Generated Passwords has to be a password item; its stored password is what Copy
    // should place on the clipboard.
    auto* item = dynamic_cast<TQlPassword*>(form.SelectedItem());
    ASSERT_NE(item, nullptr);
    Action(form, "actCopy")->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromStdString(item->GetPassword()));
    Clipboard().Clear();
}

// With focus in the find field, the edit actions act on its text, not on the selected login.
TEST_F(MainActions, EditCommandsActOnTheFocusedEditFirst) {
    TFrmQlMain& form = MakeForm();
    ShowCategory(QStringLiteral("Logins"));
    SelectTitle(QStringLiteral("Bravo"));
    Action(form, "actFind")->trigger();
    QLineEdit* find = Control<QLineEdit>(form, "edtFind");
    find->setFocus();
    QApplication::setActiveWindow(&form);
    find->setText(QStringLiteral("ravo"));
    QCoreApplication::processEvents();
    ASSERT_TRUE(form.CanEditText());

    Action(form, "actSelectAll")->trigger();
    EXPECT_EQ(find->selectedText(), QStringLiteral("ravo"));
    Action(form, "actCopy")->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("ravo"));
    EXPECT_FALSE(Clipboard().Pending());

    // Del deletes a character, not the selected item.
    find->setCursorPosition(0);
    Action(form, "actDelete")->trigger();
    EXPECT_EQ(find->text(), QStringLiteral("avo"));
    // The logins are still there, and none of the selected items went to the trash.
    EXPECT_FALSE(form.Categories().GetLogins().Count() == 0);
    for (TQlItem* item : form.SelectedItems())
        EXPECT_FALSE(item->IsTrashed());

    Action(form, "actCut")->trigger();  // nothing selected after the delete: nothing cut
    EXPECT_EQ(find->text(), QStringLiteral("avo"));
    find->selectAll();
    Action(form, "actCut")->trigger();
    EXPECT_EQ(find->text(), QString());
    // Paste is enabled from the clipboard's contents, so the states are refreshed after the cut.
    form.ActionUpdater().UpdateAll();  // the clipboard holds text now
    ASSERT_TRUE(Action(form, "actPaste")->isEnabled());
    Action(form, "actPaste")->trigger();
    EXPECT_EQ(find->text(), QStringLiteral("avo"));
}

// ---- Delete and select all

TEST_F(MainActions, DeleteMovesTheSelectionToTheTrash) {
    TFrmQlMain& form = MakeForm();
    ShowCategory(QStringLiteral("Logins"));
    const QStringList before = Titles();
    // The row after Bravo depends on where Bravo sits, so its index is taken before the delete.
    const qsizetype bravo = before.indexOf(QStringLiteral("Bravo"));
    ASSERT_GE(bravo, 0) << before.join(',').toStdString();
    SelectTitle(QStringLiteral("Bravo"));
    List().setFocus();
    QApplication::setActiveWindow(&form);
    QCoreApplication::processEvents();
    EXPECT_TRUE(form.CanDelete());

    QTest::keyClick(&List(), Qt::Key_Delete);  // Del in the item list

    EXPECT_FALSE(Titles().contains(QStringLiteral("Bravo")));
    EXPECT_EQ(Titles().size(), before.size() - 1);
    // The row after it, untouched, is selected now; the row before when it was the last.
    // (Without a sort order the list keeps the vault's order, so either can happen.)
    const QString next = before.at(bravo + 1 < before.size() ? bravo + 1 : bravo - 1);
    EXPECT_EQ(SelectedTitle(), next);
    // No beep means the delete did not fail or get refused.
    EXPECT_TRUE(Beeps().empty());

    // Kept, in the Trash, also for a fresh look at the vault.
    TQlCategories fresh(form.Keychain());
    TQlCustomCategory& trash = fresh.GetTrash();
    trash.Reload();
    QStringList trashed;
    for (int i = 0; i < trash.Count(); ++i)
        trashed << QString::fromStdU16String(trash.GetItem(i)->GetTitle());
    EXPECT_TRUE(trashed.contains(QStringLiteral("Bravo"))) << trashed.join(',').toStdString();
}

// Edit from the detail pane, Enter in the dialog, then Del: the row the edit
// was about goes to the trash, without a click on it first.
TEST_F(MainActions, DeleteActsOnTheRowAfterAnEditFromThePane) {
    TFrmQlMain& form = MakeForm();
    ShowCategory(QStringLiteral("Logins"));
    const int row = static_cast<int>(Titles().indexOf(QStringLiteral("Bravo")));
    ASSERT_GE(row, 0);
    QApplication::setActiveWindow(&form);
    // A real mouse click on Bravo's row, so selection and focus arrive as they do for a user.
    QTest::mouseClick(List().viewport(), Qt::LeftButton, {},
                      List().visualRect(Model().index(row, 0)).center());
    QCoreApplication::processEvents();
    ASSERT_EQ(SelectedTitle(), QStringLiteral("Bravo"));

    // Return in the title field accepts the edit dialog with the new title.
    test::WhenModal<TFrmLoginEdit>([](TFrmLoginEdit* dialog) {
        dialog->edtTitle->setText(QStringLiteral("Bravo edited"));
        QTest::keyClick(dialog->edtTitle, Qt::Key_Return);
    });
    TFrmDetailBase* pane = nullptr;
    // The visible frame among those created is taken as the pane; if several were visible, the
    // last one would be used.
    for (TFrmDetailBase* frame : form.CreatedDetailFrames())
        if (frame->isVisible())
            pane = frame;
    ASSERT_NE(pane, nullptr);
    QTest::mouseClick(Control<QPushButton>(*pane, "btnEdit"), Qt::LeftButton);
    QCoreApplication::processEvents();
    ASSERT_EQ(SelectedTitle(), QStringLiteral("Bravo edited"));

    // The action update is deferred, so Request is followed by running events.
    form.ActionUpdater().Request();
    QCoreApplication::processEvents();
    EXPECT_TRUE(Action(form, "actDelete")->isEnabled());
    // Delete goes to whatever widget holds focus after the dialog closes, without clicking the row
    // first.
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    QTest::keyClick(focus, Qt::Key_Delete);
    EXPECT_FALSE(Titles().contains(QStringLiteral("Bravo edited")));
    EXPECT_TRUE(Beeps().empty());
}

// The first credit card after the start is laid out for the pane it shows in:
// nothing runs under the scroll bar, and the concealed Verification Number
// has its copy and Auto-Type buttons, as on every later showing.
TEST_F(MainActions, FirstCreditCardFitsThePane) {
    TFrmQlMain& form = MakeForm();
    // A fixed window size makes the pane width the same on every run.
    form.resize(1024, 700);
    QCoreApplication::processEvents();
    ShowCategory(QStringLiteral("Wallet"));
    SelectTitle(QStringLiteral("Visa card"));
    auto* pane = Control<QScrollArea>(form, "sbItem");
    const auto check = [&](const char* when) {
        // Tags each failure with "first" or "again". An ASSERT inside the lambda only leaves the
        // lambda.
        SCOPED_TRACE(when);
        TFrmDetailBase* frame = nullptr;
        for (TFrmDetailBase* f : form.CreatedDetailFrames())
            if (f->isVisible())
                frame = f;
        ASSERT_NE(frame, nullptr);
        const int room = pane->viewport()->width();
        // The frame and every visible direct child must fit in the viewport width, so nothing sits
        // under the vertical scroll bar.
        EXPECT_LE(frame->width(), room);
        for (QWidget* child : frame->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (child->isVisibleTo(frame)) {
                EXPECT_LE(child->geometry().right(), room) << child->objectName().toStdString();
            }
        }
        auto* cvv = frame->findChild<QWidget*>(QStringLiteral("cvv"));
        ASSERT_NE(cvv, nullptr);
        auto* buttons = frame->findChild<QWidget*>(QStringLiteral("cvv_buttons"));
        ASSERT_NE(buttons, nullptr);
        EXPECT_TRUE(buttons->isVisibleTo(frame));
        // QRect::right() is left + width - 1, so buttons placed right against the field start at
        // right() + 1 and pass.
        EXPECT_GE(buttons->x(), cvv->geometry().right());
    };
    check("first");
    test::SaveScreenshot(&form, QStringLiteral("first_credit_card"));
    // Leaving for another category and coming back shows the card again, which must be laid out
    // the same way.
    SelectTitle(QStringLiteral("Visa card"));
    ShowCategory(QStringLiteral("Logins"));
    SelectTitle(QStringLiteral("alpha"));
    ShowCategory(QStringLiteral("Wallet"));
    SelectTitle(QStringLiteral("Visa card"));
    check("again");
}

// Ctrl+F again: the old text is selected, so what is typed replaces it.
TEST_F(MainActions, FindBarOpenedAgainSelectsItsOldText) {
    TFrmQlMain& form = MakeForm();
    ShowCategory(QStringLiteral("Logins"));
    QApplication::setActiveWindow(&form);
    auto* find = Control<QLineEdit>(form, "edtFind");
    Action(form, "actFind")->trigger();
    QTest::keyClicks(find, QStringLiteral("al"));
    // Escape hides the find bar but keeps its text for the next opening.
    QTest::keyClick(find, Qt::Key_Escape);
    ASSERT_FALSE(form.Items().IsFindVisible());

    Action(form, "actFind")->trigger();
    ASSERT_TRUE(form.Items().IsFindVisible());
    // Opening the bar again selects the old text, so typing "br" replaces "al" instead of adding
    // to it.
    EXPECT_EQ(find->selectedText(), QStringLiteral("al"));
    QTest::keyClicks(find, QStringLiteral("br"));
    EXPECT_EQ(find->text(), QStringLiteral("br"));
}

// Del in a folder's list: the category list's count follows, not only the
// list of the folder shown.
class DeleteFromFolderTest : public MainActions, public ::testing::WithParamInterface<const char*> {};

TEST_P(DeleteFromFolderTest, CategoryCountFollows) {
    // Item counts are turned on so the category row reads "Logins (N)".
    Settings().Set(setting::ViewItemCounts, true);
    TFrmQlMain& form = MakeForm();
    TQlSystemCategory& logins = form.Categories().GetLogins();
    // Counted from a fresh category set, so the figure reflects storage and not the form's cache.
    const int before = TQlCategories(form.Keychain()).GetLogins().GetItemCount(false);
    ASSERT_EQ(CategoryRowText(logins, true), QStringLiteral("Logins (%1)").arg(before));
    ShowFolder(QString::fromUtf8(GetParam()));
    SelectTitle(QStringLiteral("alpha"));
    List().setFocus();
    QApplication::setActiveWindow(&form);
    QCoreApplication::processEvents();

    QTest::keyClick(&List(), Qt::Key_Delete);

    EXPECT_FALSE(Titles().contains(QStringLiteral("alpha")));
    EXPECT_EQ(TQlCategories(form.Keychain()).GetLogins().GetItemCount(false), before - 1);
    // For example, 5 logins before the delete should show "Logins (4)" after it, whichever folder
    // was shown.
    EXPECT_EQ(CategoryRowText(logins, true), QStringLiteral("Logins (%1)").arg(before - 1));
}

// Instances are named after the folder, such as
// Folders/DeleteFromFolderTest.CategoryCountFollows/Work.
INSTANTIATE_TEST_SUITE_P(Folders, DeleteFromFolderTest, ::testing::Values("Work", "All"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

TEST_F(MainActions, DeleteWithNothingSelectedIsOffAndKeepsEverything) {
    TFrmQlMain& form = MakeForm();
    ShowCategory(QStringLiteral("Logins"));
    List().clearSelection();
    List().setFocus();
    QApplication::setActiveWindow(&form);
    QCoreApplication::processEvents();
    const QStringList before = Titles();
    form.ActionUpdater().UpdateAll();
    // With no selection, Delete is disabled once the action states are refreshed.
    EXPECT_FALSE(Action(form, "actDelete")->isEnabled());

    // Triggered anyway; nothing may change in the list or in the items.
    Action(form, "actDelete")->trigger();

    EXPECT_EQ(Titles(), before);
    for (const QString& title : {QStringLiteral("Bravo"), QStringLiteral("charlie")}) {
        SelectTitle(title);
        EXPECT_FALSE(form.SelectedItem()->IsTrashed());
    }
}

// No multi-line box of an item dialog keeps Tab for itself.
TEST(ItemDialogs, EveryMultiLineBoxPassesTabOn) {
    // Real desktop services are built outside any fixture. The dialogs are created but never
    // shown, and only their child widgets are inspected.
    TQlSettings settings;
    TQlDesktopBeep beep;
    TQlDesktopUrlOpener opener;
    TQlQtDialogs qtDialogs;
    TQlClipboard clipboard;
    const auto autoType = CreateDesktopAutoType(settings, qtDialogs, nullptr);
    const TQlFormServices services{settings, clipboard, qtDialogs, beep, opener, *autoType};
    std::vector<std::unique_ptr<QDialog>> dialogs;
    dialogs.push_back(std::make_unique<TFrmLoginNew>(services));
    dialogs.push_back(std::make_unique<TFrmLoginEdit>(services));
    dialogs.push_back(std::make_unique<TFrmNoteEdit>(services));
    dialogs.push_back(std::make_unique<TFrmPasswordNew>(services));
    dialogs.push_back(std::make_unique<TFrmPasswordEdit>(services));
    dialogs.push_back(std::make_unique<TFrmWalletItemEdit>(services));
    dialogs.push_back(std::make_unique<TFrmIdentityEdit>(services));
    int boxes = 0;
    for (const auto& dialog : dialogs) {
        for (QPlainTextEdit* box : dialog->findChildren<QPlainTextEdit*>()) {
            // Read-only boxes are left out of the count, because they take no typing.
            if (box->isReadOnly())
                continue;
            ++boxes;
            EXPECT_TRUE(box->tabChangesFocus())
                << dialog->objectName().toStdString() << ": " << box->objectName().toStdString();
        }
        // Any editable rich-text box must also pass Tab on to the next control.
        for (QTextEdit* box : dialog->findChildren<QTextEdit*>())
            EXPECT_TRUE(box->isReadOnly() || box->tabChangesFocus())
                << dialog->objectName().toStdString() << ": " << box->objectName().toStdString();
    }
    // Counts only the editable plain-text boxes, so this fails if those boxes stop being found.
    EXPECT_GE(boxes, 4);  // the notes of both login dialogs, the note's and the wallet item's
}

TEST_F(MainActions, SelectAllSelectsEveryRowOfTheList) {
    TFrmQlMain& form = MakeForm();
    ShowCategory(QStringLiteral("Logins"));
    List().setFocus();
    QApplication::setActiveWindow(&form);
    QCoreApplication::processEvents();
    // Select All needs focus in the list; with focus in an edit it would select that edit's text.
    ASSERT_TRUE(form.CanSelectAll());

    Action(form, "actSelectAll")->trigger();

    EXPECT_EQ(List().selectionModel()->selectedRows().size(), Model().rowCount());
    EXPECT_GT(Model().rowCount(), 1);
}

// ---- View

TEST_F(MainActions, ShowItemCountsIsStored) {
    TFrmQlMain& form = MakeForm();
    // Toggled twice from its current value, so the test does not depend on where the setting
    // started.
    const bool before = Settings().Get(setting::ViewItemCounts);
    Action(form, "actShowItemCounts")->trigger();
    EXPECT_EQ(Settings().Get(setting::ViewItemCounts), !before);
    EXPECT_EQ(Control<TQlCategoryList>(form, "lbCategories")->ViewItemCounts(), !before);
    Action(form, "actShowItemCounts")->trigger();
    EXPECT_EQ(Settings().Get(setting::ViewItemCounts), before);
    EXPECT_EQ(Control<TQlCategoryList>(form, "lbCategories")->ViewItemCounts(), before);
}

TEST_F(MainActions, GeneratedPasswordsAddsAndRemovesItsCategory) {
    TFrmQlMain& form = MakeForm();
    QAction* actNewPassword = Action(form, "actNewPassword");
    // Compares the address of each row's category with the form's Generated Passwords object, not
    // its caption.
    const auto hasRow = [&form] {
        TQlCategoryList* list = Control<TQlCategoryList>(form, "lbCategories");
        for (int row = 0; row < list->count(); ++row)
            if (list->CategoryAt(row) == &form.Categories().GetGeneratedPasswords())
                return true;
        return false;
    };
    ShowCategory(QStringLiteral("Generated Passwords"));
    ASSERT_TRUE(hasRow());

    // Turning it off while it is shown removes its row, hides and disables the new-password
    // action, and leaves no current category and an empty list.
    Action(form, "actGeneratedPasswords")->trigger();  // off while it is shown
    EXPECT_FALSE(Settings().Get(setting::GeneratedPasswords));
    EXPECT_FALSE(hasRow());
    EXPECT_FALSE(actNewPassword->isVisible());
    EXPECT_FALSE(actNewPassword->isEnabled());
    EXPECT_EQ(form.CurrentCategory(), nullptr);
    EXPECT_EQ(Model().rowCount(), 0);

    ShowCategory(QStringLiteral("Logins"));
    // Turning it back on adds the row again without changing the category that is shown.
    Action(form, "actGeneratedPasswords")->trigger();  // on again: the shown category stays
    EXPECT_TRUE(Settings().Get(setting::GeneratedPasswords));
    EXPECT_TRUE(hasRow());
    EXPECT_TRUE(actNewPassword->isEnabled());
    EXPECT_EQ(CurrentCaption(), QStringLiteral("Logins"));
    EXPECT_TRUE(Titles().contains(QStringLiteral("Bravo")));
}

// ---- Help, about and diagnostics

TEST_F(MainActions, HelpCommandsOpenTheirPages) {
    RecordingUrlOpener opener;
    // Set before the form is made, so the form uses the recording opener. The expected list is in
    // the order the actions were triggered.
    UseUrlOpener(opener);
    TFrmQlMain& form = MakeForm();
    Action(form, "mnuUserGuide")->trigger();
    Action(form, "actVisitHomePage")->trigger();
    Action(form, "actVisitOnlineSupport")->trigger();
    EXPECT_EQ(opener.opened,
              QStringList({TFrmQlMain::kUserGuideUrl, TFrmQlMain::kHomePageUrl, TFrmQlMain::kSupportUrl}));
}

TEST_F(MainActions, AboutShowsTheAboutBoxOwnedByTheWindow) {
    TFrmQlMain& form = MakeForm();
    QWidget* owner = nullptr;
    test::WhenModal<TFrmAbout>([&owner](TFrmAbout* about) {
        // The about box is answered by its handler, which records its parent and closes it with
        // reject.
        owner = about->parentWidget();
        about->reject();
    });
    Action(form, "actAbout")->trigger();
    EXPECT_EQ(owner, &form);
}

TEST_F(MainActions, DiagnosticsReportGoesToTheCrashReporter) {
    TFrmQlMain& form = MakeForm();
    std::vector<std::pair<std::string, EQlErrorReport::Kind>> reports;
    // Each crash record carrying an EQlErrorReport adds its message and kind to the list; other
    // records are ignored.
    SetCrashHandler([&reports](TCrashRecord& record) {
        if (const auto* report = ExceptionAs<EQlErrorReport>(record))
            reports.emplace_back(report->what(), report->ReportKind());
    });
    Action(form, "mnuEmailToTamber")->trigger();
    Action(form, "mnuExportToFile")->trigger();
    // Removed before the checks, because the handler refers to the local list and must not stay
    // installed if an assertion returns early.
    SetCrashHandler(nullptr);
    ASSERT_EQ(reports.size(), 2u);
    // The first report's message is the vault path. The two kinds follow the order in which the
    // menu items were triggered.
    EXPECT_EQ(reports[0].first, m_browse->Path());
    EXPECT_EQ(reports[0].second, EQlErrorReport::MailReport);
    EXPECT_EQ(reports[1].second, EQlErrorReport::SaveReport);
}

}  // namespace
}  // namespace quillet
