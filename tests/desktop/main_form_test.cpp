/*
 * Drives the desktop main window through GoogleTest and Qt Test. Each test builds a browse vault
 * on disk and writes the settings it needs. It then makes a TFrmQlMain with a fake tray and a fake
 * auto-lock through MakeForm, unlocks it with the vault's password, and clicks, types or posts
 * events before checking actions, model rows, settings and items read back from disk. The MainForm
 * fixture owns the vault, the window and the fakes; Browse must run before MakeForm because it
 * writes the Location setting the window opens, and Unlock only works after MakeForm because it
 * goes through the window's keychain. Parameterised suites replay one test over small tables of
 * lock states, captions, edit outcomes and tray availability, and one test runs a second process
 * on a private X server to see where the keyboard lands.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QDragEnterEvent>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <ostream>

#include "desktop/category_list.h"
#include "desktop/forms/change_password_form.h"
#include "desktop/forms/detail_base.h"
#include "desktop/forms/edit_base.h"
#include "desktop/forms/main_form.h"
#include "desktop/forms/preferences_form.h"
#include "desktop/forms/unlock_frame.h"
#include "desktop/hyperlink.h"
#include "desktop/item_list.h"
#include "desktop/masked_edit.h"
#include "desktop/tray.h"
#include "desktop/update_check_service.h"
#include "desktop/update_service.h"
#include "platform/errors.h"
#include "tests/desktop/harness/browse_vault.h"
#include "tests/desktop/harness/desktop_fixture.h"
#include "tests/desktop/harness/find_control.h"
#include "tests/desktop/harness/main_window_services.h"
#include "tests/desktop/harness/modal_driver.h"
#include "tests/desktop/harness/second_process.h"
#include "tests/desktop/item_peer.h"
#include "tests/desktop/x_session.h"
#include "tests/support/fake_auto_lock.h"
#include "tests/support/mock_dialogs.h"
#include "tests/support/qt_print.h"
#include "tests/support/quiet_keychain.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"
#include "vault/app/settings.h"
#include "vault/files/directory_watch.h"
#include "vault/keychain/categories.h"
#include "vault/keychain/keychain.h"
#include "vault/keychain/keychain_keys.h"
#include "vault/ui/clipboard.h"

namespace quillet {
namespace {

using test::Action;
using test::Control;

// Sorting follows the user's language; the tests' machines often run in the C
// locale, which compares by code point whatever the case rule.
const bool kEnglishCollation = [] {
    // Runs once during static initialisation, before any test makes a window, so every model built
    // later compares titles with English rules; the bool only gives the lambda a variable to fill.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    return true;
}();

// Fixture for every test below; it owns the vault, the window and the fakes, so a second MakeForm
// or the end of a test destroys the previous window first.
class MainForm : public test::DesktopTest {
protected:
    // Makes the vault lazily on the first call under the environment root, so later calls return
    // the same vault and a window made afterwards opens it; tests call it before MakeForm for that
    // reason.
    test::TBrowseVault& Browse() {
        if (!m_browse) {
            m_browse = std::make_unique<test::TBrowseVault>(Environment().Root(), Settings());
            // Written only when the vault is first made, so a test that sets Location afterwards
            // keeps its own choice on later calls.
            Settings().Set(setting::Location, m_browse->Path());
        }
        return *m_browse;
    }

    // A main window on the browse vault (unless Location was set otherwise),
    // with a fake tray and auto-lock; no update or backup is posted.
    // A test's own dialogs (TestDialogs()) answer it when given.
    TFrmQlMain& MakeForm(bool trayAvailable = true, IQlDialogs* dialogs = nullptr) {
        // The earlier window goes first: it owns the earlier tray, so m_tray is rewritten only
        // once that window and its tray are gone.
        m_form.reset();
        auto tray = std::make_unique<TFakeTray>(trayAvailable);
        // Kept before the move below, after which the window owns the tray; the pointer is valid
        // only while m_form lives.
        m_tray = tray.get();
        // Shared with the window, so a test can read the options the window gave it and Fire it as
        // if the idle time had run out.
        m_autoLock = std::make_shared<test::FakeAutoLock>();
        m_form = std::make_unique<TFrmQlMain>(MainWindowServices(
            dialogs ? FormServicesWith(*dialogs) : FormServices(), std::move(tray), m_autoLock));
        // Shown so isVisible checks and mouse clicks on its children behave as they would for a
        // user.
        m_form->show();
        return *m_form;
    }

    // Unlocks through the window's own keychain, then runs pending events so queued work from the
    // unlock is done before the test looks at the window.
    void Unlock() {
        ASSERT_TRUE(m_form->Keychain().Unlock(test::TBrowseVault::kPassword));
        QCoreApplication::processEvents();
    }

    // The model behind the item list, whose rows are the current category's or folder's items in
    // shown order.
    TQlItemModel& Model() { return *Control<TQlListView>(*m_form, "lvItems")->ItemModel(); }

    // Reads column 0 row by row in view order, so one comparison checks sorting and filtering
    // together.
    QStringList Titles() {
        QStringList titles;
        for (int row = 0; row < Model().rowCount(); ++row)
            titles << Model().data(Model().index(row, 0)).toString();
        return titles;
    }

    // Clicks the row whose caption matches exactly, at the centre of its rectangle, so the choice
    // goes through the list's mouse handling rather than a direct call; rows where CategoryAt
    // gives null are passed over.
    void ClickCategory(const QString& caption) {
        TQlCategoryList* list = Control<TQlCategoryList>(*m_form, "lbCategories");
        for (int row = 0; row < list->count(); ++row)
            if (TQlSystemCategory* c = list->CategoryAt(row);
                c && QString::fromStdU16String(c->GetCaption()) == caption) {
                QListWidgetItem* item = list->item(row);
                QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
                return;
            }
        // A non-fatal failure: the test goes on after a missing caption, so its later checks still
        // report.
        ADD_FAILURE() << "no category " << caption.toStdString();
    }

    // Finds the node by exact caption at any depth and clicks the first match's centre; no match
    // stops the test here.
    void ClickFolder(const QString& caption) {
        QTreeWidget* tree = Control<QTreeWidget>(*m_form, "tvFolders");
        const auto nodes = tree->findItems(caption, Qt::MatchExactly | Qt::MatchRecursive);
        ASSERT_FALSE(nodes.isEmpty()) << caption.toStdString();
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(nodes.first()).center());
    }

    // Clicks the middle of a header section in viewport coordinates, the same path a user's click
    // takes to change the sort.
    void ClickColumn(int column) {
        QHeaderView* header = Control<TQlListView>(*m_form, "lvItems")->header();
        // Centre of the section: a section starting at x 200 with width 100 is clicked at x 250,
        // half the header's height down.
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                                 header->height() / 2));
    }

    // Declared before m_form, so members go in reverse order and the window is destroyed before
    // the vault object.
    std::unique_ptr<test::TBrowseVault> m_browse;
    // Replaced by each MakeForm and destroyed before the vault at the fixture's end.
    std::unique_ptr<TFrmQlMain> m_form;
    // Not owned: points at the tray inside m_form, so it is valid only while that window lives.
    TFakeTray* m_tray = nullptr;
    // Also held by the window; the fixture's share keeps it readable after the window is gone.
    std::shared_ptr<test::FakeAutoLock> m_autoLock;
};

// The actions the lock state switches on and off.
std::vector<QAction*> LockedActions(TFrmQlMain& f) {
    // Fourteen actions; actNewPassword and actHideFind are checked apart since a setting and the
    // find bar also decide them.
    return {Action(f, "actPreferences"),      Action(f, "actShowItemCounts"),
            Action(f, "actConcealPasswords"), Action(f, "actGeneratedPasswords"),
            Action(f, "actNewLogin"),         Action(f, "actNewWalletItem"),
            Action(f, "actNewAccountItem"),   Action(f, "actNewSoftwareItem"),
            Action(f, "actNewNote"),          Action(f, "actNewIdentity"),
            Action(f, "actNewFolder"),        Action(f, "actEmptyTrash"),
            Action(f, "actImport"),           Action(f, "actFind")};
}

// One row of the lock table: the state the window ends in, and the Generated Passwords setting
// that decides actNewPassword and the seventh category row.
struct LockCase {
    // True: the test stops after unlocking; false: it locks again.
    bool unlocked;
    // Written to the setting before the window is made.
    bool generatedPasswords;
};
// Runs WindowFollowsTheLock once for each LockCase in the table below.
class LockStateTest : public MainForm, public ::testing::WithParamInterface<LockCase> {};

// Checks every lock-dependent part of the window in one state: actions, lock caption, tray icon,
// directory watch, auto-lock options and which pane shows.
TEST_P(LockStateTest, WindowFollowsTheLock) {
    const LockCase c = GetParam();
    Browse();
    // Auto-lock on, screen saver off and session lock on, so an unlocked window must give the fake
    // exactly the idle and session options.
    Settings().Set(setting::GeneratedPasswords, c.generatedPasswords);
    Settings().Set(setting::AutoLock, true);
    Settings().Set(setting::AutoLockScreenSaver, false);
    Settings().Set(setting::AutoLockSessionLock, true);
    TFrmQlMain& form = MakeForm();
    QAction* actLock = Action(form, "actLock");
    // Every row unlocks first and the locked rows lock again, so the locked state checked is the
    // one reached from unlocked; the start-up state is covered by StartsLockedAsDesigned.
    Unlock();
    if (!c.unlocked)
        actLock->trigger();

    for (QAction* action : LockedActions(form))
        EXPECT_EQ(action->isEnabled(), c.unlocked) << action->objectName().toStdString();
    // The find bar is never opened here, so its hide action is off in both states.
    EXPECT_FALSE(Action(form, "actHideFind")->isEnabled());
    // Needs both: the setting shows the action and the lock enables it, so LockCase{false, true}
    // gives an action that is visible but disabled.
    EXPECT_EQ(Action(form, "actNewPassword")->isEnabled(), c.unlocked && c.generatedPasswords);
    EXPECT_EQ(Action(form, "actNewPassword")->isVisible(), c.generatedPasswords);
    EXPECT_EQ(actLock->text(), c.unlocked ? "&Lock" : "&Unlock");
    EXPECT_EQ(actLock->toolTip(), c.unlocked ? "Lock Quillet Data" : "Unlock Quillet Data");
    // Compares cache keys, so the tray must show the very icon GetTrayIcon gives for that state,
    // not merely one that looks alike.
    EXPECT_EQ(m_tray->Icon.cacheKey(), form.GetTrayIcon(c.unlocked).cacheKey());
    // The folder watch runs only while the vault is unlocked.
    EXPECT_EQ(Watch().Active(), c.unlocked);
    // Idle follows AutoLock and session follows AutoLockSessionLock, with the screen saver flag
    // left out; locked, the fake is given no options at all, 0.
    EXPECT_EQ(m_autoLock->GetOptions(), c.unlocked ? (kAutoLockIdle | kAutoLockSession) : 0);
    EXPECT_EQ(Control<TFrmLogin>(form, "FrmLogin")->isVisible(), !c.unlocked);
    EXPECT_EQ(Control<TQlListView>(form, "lvItems")->isVisible(), c.unlocked);
    // Actions that do not depend on the lock stay as they were made.
    EXPECT_TRUE(Action(form, "actNewKeychain")->isEnabled());
    EXPECT_TRUE(Action(form, "actOpenKeychain")->isEnabled());
    EXPECT_TRUE(Action(form, "actRepairKeychain")->isEnabled());
    EXPECT_TRUE(Action(form, "actExit")->isEnabled());
    // Generated Passwords is a category row only with its setting.
    if (c.unlocked) {
        // Six fixed categories, plus Generated Passwords when its setting is on; checked only
        // unlocked.
        EXPECT_EQ(Control<TQlCategoryList>(form, "lbCategories")->count(), c.generatedPasswords ? 7 : 6);
    }
}
// The lambda names each row, e.g. LockedWithGenerated, so output shows what a failing row means
// rather than its index.
INSTANTIATE_TEST_SUITE_P(Table, LockStateTest,
                         ::testing::Values(LockCase{false, false}, LockCase{false, true},
                                           LockCase{true, false}, LockCase{true, true}),
                         [](const auto& info) {
                             return std::string(info.param.unlocked ? "Unlocked" : "Locked") +
                                    (info.param.generatedPasswords ? "WithGenerated" : "WithoutGenerated");
                         });

// No Unlock here: the window must come up locked by itself, with every lock-dependent action off.
TEST_F(MainForm, StartsLockedAsDesigned) {
    Browse();
    Settings().Set(setting::GeneratedPasswords, true);
    TFrmQlMain& form = MakeForm();
    QAction* actLock = Action(form, "actLock");
    EXPECT_TRUE(form.Keychain().Locked());
    EXPECT_TRUE(Control<TFrmLogin>(form, "FrmLogin")->isVisible());
    for (QAction* action : LockedActions(form))
        EXPECT_FALSE(action->isEnabled()) << action->objectName().toStdString();
    // The setting is on, yet a fresh locked window keeps actNewPassword hidden, whereas a window
    // locked after an unlock shows it.
    EXPECT_FALSE(Action(form, "actNewPassword")->isVisible());
    EXPECT_EQ(actLock->text(), "&Unlock");
    EXPECT_EQ(actLock->toolTip(), "Unlock Quillet Data");
    EXPECT_EQ(m_tray->Icon.cacheKey(), form.GetTrayIcon(false).cacheKey());
    EXPECT_FALSE(Watch().Active());
    EXPECT_EQ(Action(form, "actNewKeychain")->text(), "&New Quillet Data Folder...");
    EXPECT_EQ(Action(form, "actNewKeychain")->toolTip(), "New Quillet Data Folder");
    EXPECT_EQ(Action(form, "actOpenKeychain")->text(), "&Open Quillet Data Folder...");
    EXPECT_EQ(Action(form, "actRepairKeychain")->text(), "&Repair Quillet Data");
    EXPECT_EQ(Action(form, "actBackupKeychain")->text(), "&Back Up Quillet Data...");
    EXPECT_EQ(Action(form, "actRestoreBackup")->text(), "&Restore Quillet Data from Backup...");
    EXPECT_EQ(actLock->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_L));
    EXPECT_EQ(Action(form, "actHideFind")->shortcut(), QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_F));
    // Picture lookup ignores case, gives Lock and Unlock different pictures, and answers -1 for a
    // name it does not know.
    EXPECT_GE(form.GetToolbarImageIndex("Search"), 0);
    EXPECT_EQ(form.GetToolbarImageIndex("search"), form.GetToolbarImageIndex("Search"));
    EXPECT_NE(form.GetToolbarImageIndex("Lock"), form.GetToolbarImageIndex("Unlock"));
    EXPECT_EQ(form.GetToolbarImageIndex("NoSuchPicture"), -1);
    // The folder strip is there, waiting for its commands.
    EXPECT_EQ(Control<QToolButton>(form, "btnAdd")->text(), "  Add");
    EXPECT_EQ(Control<QToolButton>(form, "btnDel")->text(), "  Delete");
    // Locked, neither folder button can be pressed.
    EXPECT_FALSE(Control<QToolButton>(form, "btnAdd")->isEnabled());
    EXPECT_FALSE(Control<QToolButton>(form, "btnDel")->isEnabled());
}

// One caption row: a folder name under the environment root, and the text expected in both the
// window title and the tray tooltip.
struct CaptionCase {
    const char* folder;  // empty: no vault
    // Compared whole, so any extra text around the name fails.
    const char* want;
};
class CaptionTest : public MainForm, public ::testing::WithParamInterface<CaptionCase> {};

// The same text must reach the title and the tray tooltip, whether or not a vault is open.
TEST_P(CaptionTest, NamesTheVaultFolder) {
    // An empty name leaves Location unset, so no vault opens and the title is the bare name;
    // otherwise a vault made from the template follows " - ", and My.Vault keeps its dot, so
    // nothing after it is cut off as an extension.
    if (*GetParam().folder)
        Settings().Set(
            setting::Location,
            CreateKeychainFromTemplate((Environment().Root() / GetParam().folder).string(), u"caption pw"));
    TFrmQlMain& form = MakeForm();
    EXPECT_EQ(form.windowTitle(), GetParam().want);
    EXPECT_EQ(m_tray->ToolTip, GetParam().want);
}
// Test names must be letters, digits or underscores, so rows are named Folder or NoVault plus the
// row index, e.g. Folder2 for My.Vault.
INSTANTIATE_TEST_SUITE_P(Table, CaptionTest,
                         ::testing::Values(CaptionCase{"", "Quillet"},
                                           CaptionCase{"Personal", "Quillet - Personal"},
                                           CaptionCase{"My.Vault", "Quillet - My.Vault"}),
                         [](const auto& info) {
                             // The index keeps the two Folder rows apart.
                             return std::string(*info.param.folder ? "Folder" : "NoVault") +
                                    std::to_string(info.index);
                         });

// Clicks every category row and folder node in turn and checks the current category, its row
// count, that both selections exclude each other and, with counts on, each row's text.
TEST_F(MainForm, CategoriesAndFoldersListTheirItems) {
    Browse();
    Settings().Set(setting::GeneratedPasswords, true);
    Settings().Set(setting::ViewItemCounts, true);
    TFrmQlMain& form = MakeForm();
    Unlock();
    struct Row {
        const char* caption;
        bool folder;
        int count;
    };
    // Counts come from the browse vault's contents; the table ends with Home, which the title
    // check after the loop relies on.
    for (const Row& r :
         {Row{"Logins", false, 4}, Row{"Wallet", false, 1}, Row{"Accounts", false, 1},
          Row{"Software", false, 1}, Row{"Secure Notes", false, 1}, Row{"Identities", false, 1},
          Row{"Generated Passwords", false, 1}, Row{"All", true, 10}, Row{"Unassigned", true, 8},
          Row{"Trash", true, 1}, Row{"Work", true, 1}, Row{"Home", true, 1}}) {
        // Folders and categories sit in different widgets, so each takes its own click helper.
        if (r.folder)
            ClickFolder(r.caption);
        else
            ClickCategory(r.caption);
        TQlCustomCategory* current = form.CurrentCategory();
        ASSERT_NE(current, nullptr) << r.caption;
        EXPECT_EQ(QString::fromStdU16String(current->GetCaption()), r.caption);
        EXPECT_EQ(Model().rowCount(), r.count) << r.caption;
        // A category row and a folder node are never selected together.
        EXPECT_EQ(Control<QTreeWidget>(form, "tvFolders")->selectedItems().isEmpty(), !r.folder) << r.caption;
        if (!r.folder) {
            // With item counts on, a category row reads "caption (count)", e.g. "Logins (4)";
            // folder nodes are not checked for that form.
            EXPECT_EQ(CategoryRowText(*dynamic_cast<TQlSystemCategory*>(current), true),
                      QStringLiteral("%1 (%2)").arg(r.caption).arg(r.count));
        }
    }
    EXPECT_EQ(Titles(), QStringList{"Door codes"});  // Home
    ClickFolder("Trash");
    EXPECT_EQ(Titles(), QStringList{"Old login"});
}

// The key files' tidy reads the whole folder: it waits until the list shows,
// and still runs.
TEST_F(MainForm, TheKeyFilesTidyRunsOnceTheListShows) {
    // The vault's default data folder, where the key file lives.
    const std::string data = Browse().Path() + "/data/default/";
    // A temporary-looking copy of the key file, written before the window exists so the tidy has
    // something to remove.
    const std::string copy = data + ".encryptionKeys.js.Ab12Cd34.tmp";
    test::WriteFile(copy, test::ReadFile(data + "encryptionKeys.js"));
    MakeForm();
    // Unlocked without running events, so the list has not shown yet and the copy must still be
    // there right after.
    ASSERT_TRUE(m_form->Keychain().Unlock(test::TBrowseVault::kPassword));
    EXPECT_TRUE(std::filesystem::exists(copy));
    // WaitUntil runs events until the copy is gone, which shows the tidy ran once the list had
    // shown.
    EXPECT_TRUE(test::WaitUntil([&] { return !std::filesystem::exists(copy); }, "the copy removed"));
}

// Checks header clicks against the list order and the stored choice, then that a new window
// restores the last choice for Logins.
TEST_F(MainForm, SortingFollowsClicksAndIsKept) {
    Browse();
    {
        TFrmQlMain& form = MakeForm();
        Unlock();
        ClickCategory("Logins");
        ClickColumn(3);  // Modified: another column starts ascending
        // The browse vault's modification times put Bravo first; the titles' mixed case lets the
        // title sort below show it ignores case.
        EXPECT_EQ(Titles(), (QStringList{"Bravo", "alpha", "Delta", "charlie"}));
        ClickColumn(3);  // the same column again: descending
        EXPECT_EQ(Titles(), (QStringList{"charlie", "Delta", "alpha", "Bravo"}));
        // The chosen column is stored under the category's settings key, the same key a new window
        // reads back.
        EXPECT_EQ(Settings().Get(setting::SortColumn, form.CurrentCategory()->GetSettingsKey()), 3);
        EXPECT_TRUE(Settings().Get(setting::Descending, "Logins"));
        ClickColumn(0);  // the title column starts ascending, ignoring case
        EXPECT_EQ(Titles(), (QStringList{"alpha", "Bravo", "charlie", "Delta"}));
        EXPECT_FALSE(Settings().Get(setting::Descending, "Logins"));
        // Title turns descending, then Modified starts ascending and turns descending, so Modified
        // descending is the last choice for Logins.
        ClickColumn(0);
        ClickColumn(3);
        ClickColumn(3);

        // A user folder keeps its direction under its uuid; shown by title before any
        // click, one click on the title turns it round.
        ClickFolder("Unassigned");
        // A user folder shown by title, with nothing stored for it yet.
        ClickFolder("Work");
        // One click on a column that already shows ascending turns it descending, stored under
        // Work's uuid rather than a caption.
        ClickColumn(0);
        EXPECT_TRUE(Settings().Get(setting::Descending, Browse().WorkUuid()));
    }
    // A new window shows the Logins as they were left: by date, descending.
    MakeForm();
    // Nothing is clicked in the new window; the order below comes only from the stored column and
    // direction.
    Unlock();
    ClickCategory("Logins");
    EXPECT_EQ(Titles(), (QStringList{"charlie", "Delta", "alpha", "Bravo"}));
}

// Before anyone chose a column, every list reads by title, ascending, and its
// header says so; that default is not stored as a choice.
TEST_F(MainForm, AListNobodySortedReadsByTitle) {
    Browse();
    TFrmQlMain& form = MakeForm();
    Unlock();
    QHeaderView* header = Control<TQlListView>(form, "lvItems")->header();
    // True when the titles are already in case-insensitive order, e.g. alpha, Bravo, charlie,
    // Delta; a code-point sort would give Bravo, Delta, alpha, charlie instead.
    const auto byTitle = [](const QStringList& titles) {
        QStringList sorted = titles;
        std::sort(sorted.begin(), sorted.end(),
                  [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
        return titles == sorted;
    };
    // One category and one folder, so both kinds of list are checked for the default.
    for (const QString& list : {QStringLiteral("Logins"), QStringLiteral("All")}) {
        SCOPED_TRACE(list.toStdString());
        // All is a folder node and Logins a category row, so each needs its own click helper.
        if (list == "All")
            ClickFolder(list);
        else
            ClickCategory(list);
        // More than three rows, so the order check cannot pass on a trivially short list.
        EXPECT_GT(Titles().size(), 3);
        EXPECT_TRUE(byTitle(Titles())) << Titles().join(", ").toStdString();
        EXPECT_TRUE(header->isSortIndicatorShown());
        EXPECT_EQ(header->sortIndicatorSection(), 0);
        EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
        // -1 means no stored column: the title order is the default, not a saved choice.
        EXPECT_EQ(Settings().Get(setting::SortColumn, form.CurrentCategory()->GetSettingsKey()), -1);
    }
    // An edited title takes its place in that order at once.
    ClickCategory("Logins");
    // The uuid picks which item is selected, so EditItem below works on that login.
    form.Items().FillItemList(form.CurrentCategory(), Browse().Logins().front().Uuid, true);  // "alpha"
    // Registered before EditItem, which does not return until the dialog closes; the handler
    // replaces the selected title with zulu and presses OK.
    test::ClickWhenModal<TFrmEditBase>("btnOK", [](TFrmEditBase* dialog) {
        dialog->edtTitle->selectAll();
        QTest::keyClicks(dialog->edtTitle, "zulu");
    });
    form.EditItem(form.SelectedItem());
    // zulu moves to the end at once, with no click or reload by the test.
    EXPECT_EQ(Titles(), (QStringList{"Bravo", "charlie", "Delta", "zulu"}));
    // The first click on the title turns the order round; that is a choice, and kept.
    ClickColumn(0);
    EXPECT_EQ(Titles(), (QStringList{"zulu", "Delta", "charlie", "Bravo"}));
    EXPECT_EQ(Settings().Get(setting::SortColumn, "Logins"), 0);
    EXPECT_TRUE(Settings().Get(setting::Descending, "Logins"));
}

// Checks that the find bar filters only after typing pauses, that one burst costs one reload, and
// which fields each search covers.
TEST_F(MainForm, FindFiltersAfterTypingStops) {
    Browse();
    {
        // A note whose text only the notes search finds.
        TQlSystemCategory& notes = Browse().Categories().GetSecureNotes();
        // Reload loads the notes from the vault before the first one is changed; the ASSERT makes
        // sure exactly one note is there to change.
        notes.Reload();
        ASSERT_EQ(notes.Count(), 1);
        notes.GetItem(0)->SetNotes(u"gate 4711");
        // A login whose address only the location search finds (a new login
        // keeps its domain in the locationKey alone).
        Settings().Set(setting::DownloadThumbs, false);
        TQlSystemCategory& logins = Browse().Categories().GetLogins();
        logins.Reload();
        for (int i = 0; i < logins.Count(); ++i)
            if (logins.GetItem(i)->GetTitle() == u"charlie")
                logins.GetItem(i)->SetLocation(u"https://sign-in.charlie.example/");
    }
    TFrmQlMain& form = MakeForm();
    QLineEdit* edtFind = Control<QLineEdit>(form, "edtFind");
    Unlock();
    ClickCategory("Logins");
    ASSERT_EQ(Model().rowCount(), 4);

    // What one reload does to the model, to compare a burst of typing with.
    QSignalSpy resets(&Model(), &QAbstractItemModel::modelReset);
    // One direct reload counts the model resets it causes, so the burst check below does not
    // depend on how many resets a reload makes.
    form.ReloadCategory(form.CurrentCategory(), {});
    const qsizetype perReload = resets.count();
    ASSERT_GT(perReload, 0);
    resets.clear();

    // Opening the find bar also enables its hide action.
    Action(form, "actFind")->trigger();
    ASSERT_TRUE(Control<QWidget>(form, "pnlFind")->isVisible());
    EXPECT_TRUE(Action(form, "actHideFind")->isEnabled());
    // Three keystrokes typed within the timer's delay; the model must stay unfiltered until the
    // timer fires.
    QTest::keyClicks(edtFind, "RAV");
    EXPECT_EQ(Model().rowCount(), 4) << "filtered before the typing stopped";
    EXPECT_TRUE(Control<QTimer>(form, "tmrFind")->isActive());
    // qWaitFor runs events for up to 60 s until the timer's reload leaves only Bravo, which
    // contains rav when case is ignored.
    EXPECT_TRUE(QTest::qWaitFor([&] { return Titles() == QStringList{"Bravo"}; }, 60000));
    ASSERT_EQ(Titles(), QStringList{"Bravo"});
    // Equal to one reload's resets: each keystroke restarted the timer instead of reloading.
    EXPECT_EQ(resets.count(), perReload) << "more than one reload for one burst";

    // Locations match too.
    edtFind->setText("charlie.ex");
    // charlie.ex is found only in the location set on charlie above, not in any title.
    EXPECT_TRUE(QTest::qWaitFor([&] { return Titles() == QStringList{"charlie"}; }, 60000));
    ASSERT_EQ(Titles(), QStringList{"charlie"});

    // Esc hides the bar and shows everything again.
    QTest::keyClick(edtFind, Qt::Key_Escape);
    // Esc both hides the bar and switches its hide action off.
    EXPECT_FALSE(Control<QWidget>(form, "pnlFind")->isVisible());
    EXPECT_FALSE(Action(form, "actHideFind")->isEnabled());
    EXPECT_EQ(Model().rowCount(), 4);

    // Notes only when asked.
    ClickCategory("Secure Notes");
    // The bar opens again in the notes category, with the notes checkbox still unticked.
    Action(form, "actFind")->trigger();
    edtFind->setText("4711");
    // With the notes search off, text that only the note holds matches nothing.
    EXPECT_TRUE(QTest::qWaitFor([&] { return Model().rowCount() == 0; }, 60000));
    ASSERT_EQ(Model().rowCount(), 0);
    // Ticking the box filters again at once, with no wait, to the note holding 4711; unticking
    // returns to no rows.
    Control<QCheckBox>(form, "chkSearchNotes")->click();
    EXPECT_EQ(Titles(), QStringList{"Door codes"});
    Control<QCheckBox>(form, "chkSearchNotes")->click();
    EXPECT_EQ(Model().rowCount(), 0);
}

TEST_F(MainForm, LockEmptiesTheWindowAndUnlockComesBackToTheCategory) {
    Browse();
    // SelectFirstItem makes a category click select and show its first item, so the lock has a
    // selection and a shown item to clear.
    Settings().Set(setting::SelectFirstItem, true);
    TFrmQlMain& form = MakeForm();
    Unlock();
    ClickCategory("Wallet");
    ASSERT_NE(form.SelectedItem(), nullptr);
    ASSERT_NE(form.ShownItem(), nullptr);

    ClickCategory("Logins");  // by title before any click
    form.Items().FillItemList(form.CurrentCategory(), Browse().Logins()[2].Uuid, true);
    // Screenshots are saved for a person to look at; nothing checks them.
    test::SaveScreenshot(&form, "main_unlocked");
    Action(form, "actFind")->trigger();
    Control<QLineEdit>(form, "edtFind")->setText("a");
    test::SaveScreenshot(&form, "main_find");
    // The find bar is closed and Wallet chosen again, so Wallet is the category in view when the
    // lock comes.
    form.Items().ShowFind(false);
    ClickCategory("Wallet");

    // Locking empties the model, the selection, the shown item, the current category and the
    // folder tree.
    Action(form, "actLock")->trigger();
    EXPECT_TRUE(form.Keychain().Locked());
    EXPECT_TRUE(Control<TFrmLogin>(form, "FrmLogin")->isVisible());
    test::SaveScreenshot(&form, "main_locked");
    EXPECT_FALSE(Control<TQlListView>(form, "lvItems")->isVisible());
    EXPECT_FALSE(Control<QScrollArea>(form, "sbItem")->isVisible());
    EXPECT_EQ(Model().rowCount(), 0);
    EXPECT_EQ(form.ShownItem(), nullptr);
    EXPECT_EQ(form.SelectedItem(), nullptr);
    EXPECT_EQ(form.CurrentCategory(), nullptr);
    EXPECT_EQ(Control<QTreeWidget>(form, "tvFolders")->topLevelItemCount(), 0);
    // The lock stores the current category's caption as the default, which the next unlock uses.
    EXPECT_EQ(Settings().Get(setting::DefaultCategory), "Wallet");

    // Unlocking returns to the stored category with its items loaded again.
    Unlock();
    ASSERT_NE(form.CurrentCategory(), nullptr);
    EXPECT_EQ(QString::fromStdU16String(form.CurrentCategory()->GetCaption()), "Wallet");
    EXPECT_EQ(Titles(), QStringList{"Visa card"});
}

TEST_F(MainForm, DefaultCategoryNamesAFolderOrNothing) {
    Browse();
    // A user folder named by its caption.
    Settings().Set(setting::DefaultCategory, std::string("Work"));
    TFrmQlMain& form = MakeForm();
    QAction* actLock = Action(form, "actLock");
    // Unlocked without running events: the folder is chosen by a posted refresh, hence the wait.
    ASSERT_TRUE(form.Keychain().Unlock(test::TBrowseVault::kPassword));
    // The folder is selected once the posted refresh is handled.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return dynamic_cast<TQlUserFolder*>(form.CurrentCategory()) != nullptr; }, 60000));
    EXPECT_EQ(dynamic_cast<TQlUserFolder*>(form.CurrentCategory())->GetUuid(), Browse().WorkUuid());
    EXPECT_EQ(Titles(), QStringList{"alpha"});

    // A lock and unlock before a posted refresh is handled rebuilds the folder
    // objects; the refresh still finds its folder by uuid.
    actLock->trigger();
    // The second lock and unlock follows at once, without running events in between.
    ASSERT_TRUE(form.Keychain().Unlock(test::TBrowseVault::kPassword));
    actLock->trigger();
    ASSERT_TRUE(form.Keychain().Unlock(test::TBrowseVault::kPassword));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return dynamic_cast<TQlUserFolder*>(form.CurrentCategory()) != nullptr; }, 60000));
    // One more pass, so anything still queued runs before the titles are read.
    QCoreApplication::processEvents();
    EXPECT_EQ(Titles(), QStringList{"alpha"});

    // The lock stores a user folder by the same caption that selects it.
    actLock->trigger();  // which stores the folder as the default
    EXPECT_EQ(Settings().Get(setting::DefaultCategory), "Work");
    // A caption no category or folder has: the unlock falls back to Logins.
    Settings().Set(setting::DefaultCategory, std::string("Nothing of that name"));
    Unlock();
    ASSERT_NE(form.CurrentCategory(), nullptr);
    EXPECT_EQ(QString::fromStdU16String(form.CurrentCategory()->GetCaption()), "Logins");
}

TEST_F(MainForm, FillItemListSelectsOnlyTheExactUuid) {
    Browse();
    // Kept as the reference uuid for the table below.
    const std::string uuid = Browse().Logins()[2].Uuid;  // charlie
    // The same uuid in another case: lower case, or upper if it was already all lower; a uuid with
    // no letters would stay the same, which the ASSERT rules out.
    std::string otherCase = QString::fromStdString(uuid).toLower().toStdString();
    if (otherCase == uuid)
        otherCase = QString::fromStdString(uuid).toUpper().toStdString();
    ASSERT_NE(otherCase, uuid);

    struct Case {
        bool selectFirst;
        std::string select;
        const char* want;  // null: nothing selected
    };
    TFrmQlMain& form = MakeForm();
    Unlock();
    ClickCategory("Logins");  // by title before any click
    TQlCustomCategory* logins = form.CurrentCategory();
    // An exact uuid selects its item; one differing only in case selects nothing, or the first row
    // when SelectFirstItem is on, just as an empty uuid does; alpha is first because the list is
    // by title.
    for (const Case& c :
         {Case{false, uuid, "charlie"}, Case{false, otherCase, nullptr}, Case{true, otherCase, "alpha"},
          Case{false, {}, nullptr}, Case{true, {}, "alpha"}}) {
        // Written before each fill, since the fill reads it to decide whether the first row stands
        // in for a missing match.
        Settings().Set(setting::SelectFirstItem, c.selectFirst);
        form.Items().FillItemList(logins, c.select, false);
        TQlItem* selected = form.SelectedItem();
        if (!c.want) {
            EXPECT_EQ(selected, nullptr) << c.select;
            EXPECT_EQ(form.ShownItem(), nullptr);
        } else {
            ASSERT_NE(selected, nullptr) << c.select;
            EXPECT_EQ(QString::fromStdU16String(selected->GetTitle()), c.want);
            // Whatever is selected is also the shown item.
            EXPECT_EQ(form.ShownItem(), selected);
        }
    }
}

TEST_F(MainForm, CtrlRRevealsWhileHeld) {
    Browse();
    // Concealed by default, so holding Ctrl+R has something to reveal.
    Settings().Set(setting::ConcealPasswords, true);
    Settings().Set(setting::SelectFirstItem, true);
    TFrmQlMain& form = MakeForm();
    TQlListView* lvItems = Control<TQlListView>(form, "lvItems");
    Unlock();
    // Visiting two categories makes at least two detail frames, so the reveal must reach a frame
    // that is not on screen as well.
    ClickCategory("Logins");
    ClickCategory("Secure Notes");
    // Copied only to count the frames; the lambda below asks for the list again each time.
    const std::vector<TFrmDetailBase*> frames = form.CreatedDetailFrames();
    ASSERT_GE(frames.size(), 2u);
    // True only when every frame made so far is in the wanted state, not just the one on screen.
    auto allConcealed = [&](bool concealed) {
        for (TFrmDetailBase* frame : form.CreatedDetailFrames())
            if (frame->Concealed() != concealed)
                return false;
        return true;
    };
    ASSERT_TRUE(allConcealed(true));
    // The key events go to the list, so it holds the focus.
    lvItems->setFocus();

    // Released by either key.
    for (Qt::Key release : {Qt::Key_R, Qt::Key_Control}) {
        // Ctrl+R pressed reveals at once and stays revealed until a release.
        QTest::keyPress(lvItems, Qt::Key_R, Qt::ControlModifier);
        EXPECT_TRUE(allConcealed(false));
        QTest::keyRelease(lvItems, release, Qt::ControlModifier);
        EXPECT_TRUE(allConcealed(true));
    }
    // R alone or with Shift too reveals nothing.
    QTest::keyPress(lvItems, Qt::Key_R);
    // Plain R changes nothing, and neither does Ctrl+Shift+R while held.
    QTest::keyRelease(lvItems, Qt::Key_R);
    QTest::keyPress(lvItems, Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(allConcealed(true));
    QTest::keyRelease(lvItems, Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);

    // Holding the keys repeats them: a repeated release is no release.
    QTest::keyPress(lvItems, Qt::Key_R, Qt::ControlModifier);
    // The last argument marks the release as auto-repeated, which a held key sends and which must
    // not conceal.
    QKeyEvent repeatRelease(QEvent::KeyRelease, Qt::Key_R, Qt::ControlModifier, QStringLiteral("r"), true);
    QCoreApplication::sendEvent(lvItems, &repeatRelease);
    EXPECT_TRUE(allConcealed(false));
    QTest::keyRelease(lvItems, Qt::Key_R, Qt::ControlModifier);
    EXPECT_TRUE(allConcealed(true));

    // The setting as it is at the release counts.
    QTest::keyPress(lvItems, Qt::Key_R, Qt::ControlModifier);
    // The setting is switched off while the keys are held, so at the release every frame stays
    // revealed.
    Settings().Set(setting::ConcealPasswords, false);
    QTest::keyRelease(lvItems, Qt::Key_R, Qt::ControlModifier);
    EXPECT_TRUE(allConcealed(false));
    Settings().Set(setting::ConcealPasswords, true);

    // The window losing the focus conceals: the release may never come.
    QTest::keyPress(lvItems, Qt::Key_R, Qt::ControlModifier);
    // Held again after the setting is restored, so the frames are revealed when the window loses
    // focus.
    EXPECT_TRUE(allConcealed(false));
    // Sent straight to the form, the event stands for the user switching windows with the keys
    // still down.
    QEvent deactivate(QEvent::WindowDeactivate);
    QCoreApplication::sendEvent(&form, &deactivate);
    EXPECT_TRUE(allConcealed(true));
    EXPECT_FALSE(form.PasswordsRevealed());

    // The View menu's switch is kept and applies to every frame.
    ASSERT_TRUE(Action(form, "actConcealPasswords")->isChecked());
    // Triggering a checked action unticks it, which stores false and reveals every frame with no
    // key held.
    Action(form, "actConcealPasswords")->trigger();
    EXPECT_FALSE(Settings().Get(setting::ConcealPasswords));
    EXPECT_TRUE(allConcealed(false));
}

// A dialog that fails to close the ordinary way.
class TStubbornDialog : public QDialog {
public:
    using QDialog::QDialog;
    // Throws instead of closing, so the lock has to close this dialog by some path other than
    // reject.
    void reject() override { throw EQuillet("will not close"); }
};

TEST_F(MainForm, AutoLockClosesEveryDialogAndLocks) {
    Browse();
    TFrmQlMain& form = MakeForm();
    Unlock();
    // QPointer turns null if the dialog is deleted, so later reads do not touch a freed object.
    QPointer<QDialog> outer = new QDialog(&form);
    QPointer<TStubbornDialog> inner = new TStubbornDialog(outer);
    bool outerOpen = false, innerOpen = false;
    // The zero-delay timers run inside each exec's event loop: the outer one opens the inner
    // dialog from within outer->exec, and the inner one fires the lock once both are showing.
    QTimer::singleShot(0, outer, [&] {
        QTimer::singleShot(0, inner, [&] {
            outerOpen = outer->isVisible();
            innerOpen = inner->isVisible();
            // The auto-lock runs out with two modal dialogs open, one of which refuses to be
            // rejected.
            m_autoLock->Fire();
        });
        inner->exec();
    });
    // Returns only when both event loops have ended, outer last.
    outer->exec();  // returns once both are closed
    EXPECT_TRUE(outerOpen);
    EXPECT_TRUE(innerOpen);
    EXPECT_TRUE(form.Keychain().Locked());
    EXPECT_FALSE(outer->isVisible());
    EXPECT_FALSE(inner->isVisible());
    EXPECT_TRUE(Control<TFrmLogin>(form, "FrmLogin")->isVisible());
    // No modal widget is left, so no dialog's event loop is still running after the lock.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    // Locked already: nothing to do.
    m_autoLock->Fire();
    EXPECT_TRUE(form.Keychain().Locked());
}

// An automatic lock while an edit dialog holds a change the person typed
// waits for the dialog: OK stores the change and Cancel drops it, and the vault
// locks as the dialog closes. A dialog without a change closes on the lock.
struct EditLockCase {
    // Used for the test's name, for PrintTo and for the screenshot's name.
    const char* name;
    // Whether text is typed into the title before the lock comes.
    bool typed;
    const char* button;  // what the person clicks once the lock has come; none when it closed the dialog
    // The title read back from the vault on disk at the end.
    const char* storedTitle;
};
// GoogleTest prints a parameter with PrintTo in failure messages; the name alone tells the rows
// apart.
void PrintTo(const EditLockCase& c, std::ostream* os) {
    *os << c.name;
}
// Runs NeverDropsATypedChange once for each EditLockCase.
class AutoLockDuringEdit : public MainForm, public ::testing::WithParamInterface<EditLockCase> {};

TEST_P(AutoLockDuringEdit, NeverDropsATypedChange) {
    const EditLockCase& c = GetParam();
    Browse();
    TFrmQlMain& form = MakeForm();
    Unlock();
    TQlSystemCategory& logins = form.Categories().GetLogins();
    form.SelectCategory(&logins);
    const std::string uuid = Browse().Logins().front().Uuid;  // "alpha"
    form.Items().FillItemList(&logins, uuid, true);
    ASSERT_NE(form.SelectedItem(), nullptr);

    bool openAfterLock = false, unlockedAfterLock = false, answered = false;
    // Registered before EditItem, which blocks in the dialog's event loop; the handler runs once
    // the edit dialog is modal.
    test::WhenModal<TFrmEditBase>([&](TFrmEditBase* dialog) {
        if (c.typed) {
            // Moves the cursor to the end without selecting, so the typed text is appended, giving
            // "alpha renamed".
            dialog->edtTitle->end(false);
            QTest::keyClicks(dialog->edtTitle, " renamed");
        }
        m_autoLock->Fire();  // the idle time is up
        // Read straight after the first Fire: with a typed change the dialog stays open and the
        // vault unlocked; untouched, the dialog has already closed and the vault locked.
        openAfterLock = dialog->isVisible();
        unlockedAfterLock = !form.Keychain().Locked();
        test::SaveScreenshot(dialog, QStringLiteral("edit_lock_waits_") + QString::fromLatin1(c.name));
        // A second Fire changes nothing while a typed change is still waiting.
        m_autoLock->Fire();  // and again, as the timer does: still waiting
        // In the untouched row the dialog is gone and no button is given, so nothing is clicked.
        if (dialog->isVisible() && c.button) {
            answered = true;
            QTest::mouseClick(test::Control<QPushButton>(*dialog, c.button), Qt::LeftButton);
        }
    });
    form.EditItem(form.SelectedItem());

    // Open and unlocked after the lock only when text was typed; answered only when the row names
    // a button.
    EXPECT_EQ(openAfterLock, c.typed);
    EXPECT_EQ(unlockedAfterLock, c.typed);
    EXPECT_EQ(answered, c.button != nullptr);
    EXPECT_TRUE(form.Keychain().Locked());
    EXPECT_TRUE(Control<TFrmLogin>(form, "FrmLogin")->isVisible());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // Read from the vault folder by a separate reader with the password, so the title checked is
    // the one stored, not the one the window holds.
    const QJsonObject stored = test::PeerReadItem(Browse().Path(), test::TBrowseVault::kPassword, uuid);
    EXPECT_EQ(stored["item"].toObject()["title"].toString(), c.storedTitle);
}
// Three rows: OK stores the appended title; Cancel and no typing leave "alpha".
INSTANTIATE_TEST_SUITE_P(Cases, AutoLockDuringEdit,
                         ::testing::Values(EditLockCase{"TypedThenOK", true, "btnOK", "alpha renamed"},
                                           EditLockCase{"TypedThenCancel", true, "btnCancel", "alpha"},
                                           EditLockCase{"Untouched", false, nullptr, "alpha"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The same dialog shown again after a save: what the last item filled in is
// not a change, and a new edit counts again.
TEST_F(MainForm, AnEditDialogShownAgainStartsWithoutAChange) {
    Browse();
    TFrmQlMain& form = MakeForm();
    Unlock();
    // Logins is selected directly rather than clicked.
    TQlSystemCategory& logins = form.Categories().GetLogins();
    form.SelectCategory(&logins);
    const auto& list = Browse().Logins();
    form.Items().FillItemList(&logins, list[0].Uuid, true);
    // The first edit types and saves with OK, so the dialog has held a change before it is shown
    // again.
    test::ClickWhenModal<TFrmEditBase>("btnOK", [](TFrmEditBase* dialog) {
        dialog->edtTitle->end(false);
        QTest::keyClicks(dialog->edtTitle, " renamed");
    });
    form.EditItem(form.SelectedItem());
    ASSERT_FALSE(form.Keychain().Locked());

    // The next login, edited with nothing typed.
    form.Items().FillItemList(&logins, list[1].Uuid, true);  // "Bravo"
    // Starts true, so a handler that never ran fails the check below.
    bool openAfterLock = true;
    test::WhenModal<TFrmEditBase>([&](TFrmEditBase* dialog) {
        // Nothing typed this time, so the lock must close the dialog straight away.
        m_autoLock->Fire();
        openAfterLock = dialog->isVisible();
    });
    form.EditItem(form.SelectedItem());
    EXPECT_FALSE(openAfterLock);
    EXPECT_TRUE(form.Keychain().Locked());
}

TEST_F(MainForm, PreferenceChangesAreApplied) {
    Browse();
    TFrmQlMain& form = MakeForm();
    Unlock();

    Settings().Set(setting::TrayIcon, true);
    // Each flag applies only its group of settings; the settings are written first because the
    // window reads them when it applies.
    form.ApplyPreferenceChanges(kPrefChangedTray);
    EXPECT_TRUE(m_tray->Visible());
    Settings().Set(setting::TrayIcon, false);
    form.ApplyPreferenceChanges(kPrefChangedTray);
    EXPECT_FALSE(m_tray->Visible());

    Settings().Set(setting::AutoLockTime, 7);
    // AutoLock off drops the idle flag, so the options are the screen saver and session flags ORed
    // together.
    Settings().Set(setting::AutoLock, false);
    Settings().Set(setting::AutoLockScreenSaver, true);
    Settings().Set(setting::AutoLockSessionLock, true);
    form.ApplyPreferenceChanges(kPrefChangedAutoLock);
    EXPECT_EQ(m_autoLock->GetTimeoutMinutes(), 7);
    // The timeout follows the minutes setting unchanged: 7 gives 7.
    EXPECT_EQ(m_autoLock->GetOptions(), kAutoLockScreenSaver | kAutoLockSession);

    Settings().Set(setting::ClearClipboard, false);
    Settings().Set(setting::ClearClipboardTime, 30);
    Settings().Set(setting::MinimizeOnCopy, true);
    form.ApplyPreferenceChanges(kPrefChangedClipboard);
    EXPECT_FALSE(Clipboard().GetAutoClear());
    // The time comes back multiplied by 1000: 30 gives 30000.
    EXPECT_EQ(Clipboard().GetClearTime(), 30000);
    EXPECT_TRUE(Clipboard().GetMinimizeOnCopy());

    // Backup: posted only when due.
    QSignalSpy backups(&form, &TFrmQlMain::BackupDue);
    Settings().Set(setting::AutoBackup, true);
    // An interval of 0 with a last check of 1.0 makes a backup due now.
    Settings().Set(setting::BackupInterval, 0);
    Settings().Set(setting::BackupLastCheck, 1.0);  // long ago
    form.ApplyPreferenceChanges(kPrefChangedBackup);
    EXPECT_EQ(backups.count(), 0) << "not posted";
    // The signal is posted, so it shows only after events run.
    QCoreApplication::processEvents();
    EXPECT_EQ(backups.count(), 1);
    Settings().Set(setting::AutoBackup, false);
    // With the setting off, applying again posts nothing, even after events run.
    form.ApplyPreferenceChanges(kPrefChangedBackup);
    QCoreApplication::processEvents();
    EXPECT_EQ(backups.count(), 1);

    // A new location opens that vault, locked.
    const std::string other =
        CreateKeychainFromTemplate((Environment().Root() / "Other").string(), u"other pw");
    Settings().Set(setting::Location, other);
    // A new path reopens: the keychain moves to the new folder, locked; the title follows it and
    // the folder watch moves to its data/default folder.
    form.ApplyPreferenceChanges(kPrefChangedPath);
    EXPECT_EQ(form.Keychain().Path(), other);
    EXPECT_TRUE(form.Keychain().Locked());
    EXPECT_TRUE(Control<TFrmLogin>(form, "FrmLogin")->isVisible());
    EXPECT_EQ(form.windowTitle(), "Quillet - Other");
    // The watched folder ends in a slash, the vault path plus data/default/.
    EXPECT_EQ(Watch().Folder(), other + "/data/default/");
}

TEST_F(MainForm, PreferencesDialogChangesReachTheWindow) {
    Browse();
    Settings().Set(setting::TrayIcon, false);
    TFrmQlMain& form = MakeForm();
    Unlock();
    ASSERT_FALSE(m_tray->Visible());
    // Registered before the action is triggered; ticking the box and pressing OK must both store
    // the setting and show the tray.
    test::ClickWhenModal<TFrmPreferences>("btnOK", [](TFrmPreferences* dialog) {
        auto* tray = test::Control<QCheckBox>(*dialog, "chkTrayIcon");
        ASSERT_NE(tray, nullptr);
        tray->setChecked(true);
    });
    Action(form, "actPreferences")->trigger();
    EXPECT_TRUE(Settings().Get(setting::TrayIcon));
    EXPECT_TRUE(m_tray->Visible());

    // Cancel changes nothing.
    test::ClickWhenModal<TFrmPreferences>("btnCancel", [](TFrmPreferences* dialog) {
        test::Control<QCheckBox>(*dialog, "chkTrayIcon")->setChecked(false);
    });
    // The box unticked, then Cancel: the tray stays visible.
    Action(form, "actPreferences")->trigger();
    EXPECT_TRUE(m_tray->Visible());
}

// Changing the master password from Preferences closes it; the security
// choices made beside it are kept and reach the window, ticked or unticked.
class PasswordChangeKeepsPreferencesTest : public MainForm, public ::testing::WithParamInterface<bool> {};

TEST_P(PasswordChangeKeepsPreferencesTest, TheClipboardChoiceSurvivesThePasswordChange) {
    // The parameter is the wanted clear-clipboard state; the setting starts as its opposite, so
    // one click on the box reaches the wanted state.
    const bool clear = GetParam();
    Browse();
    // Stored before the window is made, so the clipboard starts with the opposite choice.
    Settings().Set(setting::ClearClipboard, !clear);
    TFrmQlMain& form = MakeForm();
    Unlock();
    ASSERT_EQ(Clipboard().GetAutoClear(), !clear);
    bool changed = false;
    // On the security page, the clipboard box is flipped and then the master password button
    // pressed while that change has not been saved yet.
    test::WhenModal<TFrmPreferences>([](TFrmPreferences* dialog) {
        QTest::mouseClick(test::Control<QToolButton>(*dialog, "tbnSecurity"), Qt::LeftButton);
        QTest::mouseClick(test::Control<QCheckBox>(*dialog, "chkClipboard"), Qt::LeftButton);
        QTest::mouseClick(test::Control<QPushButton>(*dialog, "btnChangeMasterPassword"), Qt::LeftButton);
    });
    // The current password is the vault's, and the new one is typed twice the same.
    test::WhenModal<TFrmChangePassword>([&](TFrmChangePassword* dialog) {
        dialog->edtCurrent->setText(QString::fromStdU16String(test::TBrowseVault::kPassword));
        dialog->edtNew->setText(QStringLiteral("a new master password"));
        dialog->edtVerify->setText(QStringLiteral("a new master password"));
        // Registered before the OK click that shows the message box, and answered with Ok from
        // inside this handler.
        test::WhenModal<QMessageBox>([](QMessageBox* told) { told->button(QMessageBox::Ok)->click(); });
        QTest::mouseClick(dialog->btnOK, Qt::LeftButton);
        // Set after the click returns, so it shows this handler ran to the end.
        changed = true;
    });
    Action(form, "actPreferences")->trigger();
    ASSERT_TRUE(changed);
    EXPECT_TRUE(form.Keychain().Locked());
    // Read through a newly made settings object, so the value checked is the stored one.
    EXPECT_EQ(TQlSettings().Get(setting::ClearClipboard), clear);  // as stored
    EXPECT_EQ(Clipboard().GetAutoClear(), clear);
}

INSTANTIATE_TEST_SUITE_P(TickedAndUnticked, PasswordChangeKeepsPreferencesTest, ::testing::Bool());

TEST_F(MainForm, MinimisingHidesOnlyWithATray) {
    Browse();
    Settings().Set(setting::TrayIcon, true);
    // The same steps without and with a tray area: minimising hides the window only when one is
    // there, and the tray click shows it again in both cases.
    for (bool available : {false, true}) {
        TFrmQlMain& form = MakeForm(available);
        ASSERT_TRUE(m_tray->Visible());
        form.showMinimized();
        // Two event passes give the minimise and the work it sets off time to run.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        // Without a tray area the window stays visible, so it cannot be lost with nothing to bring
        // it back.
        EXPECT_EQ(form.isVisible(), !available) << "tray available: " << available;
        // The fake tray's click shows the window again.
        m_tray->Click();
        EXPECT_TRUE(form.isVisible());
    }
}

TEST_F(MainForm, APanelThatLeavesBeforeTheWindowGoesKeepsTheWindow) {
    Browse();
    Settings().Set(setting::TrayIcon, true);
    TFrmQlMain& form = MakeForm(true);
    ASSERT_TRUE(m_tray->Visible());
    form.showMinimized();
    // The panel goes while the minimise is on its way.
    m_tray->SetAvailable(false);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    // The window stays visible, since there is no tray left to bring it back from.
    EXPECT_TRUE(form.isVisible());
}

class TrayOptionTest : public MainForm, public ::testing::WithParamInterface<bool> {};

TEST_P(TrayOptionTest, SaysWhetherTheDesktopHasATray) {
    const bool available = GetParam();
    Browse();
    Settings().Set(setting::TrayIcon, false);
    // The tray setting starts off, so the box's state comes only from whether the desktop has a
    // tray.
    TFrmQlMain& form = MakeForm(available);
    Unlock();
    bool seen = false;
    test::ClickWhenModal<TFrmPreferences>("btnCancel", [&](TFrmPreferences* dialog) {
        auto* tray = test::Control<QCheckBox>(*dialog, "chkTrayIcon");
        ASSERT_NE(tray, nullptr);
        EXPECT_EQ(tray->isEnabled(), available);
        EXPECT_EQ(tray->text(), "Show Quillet icon in the notification area");
        // The note is made only on a desktop without a tray.
        auto* note = test::HasControl<QLabel>(*dialog, "lblNoTray")
                         ? test::Control<QLabel>(*dialog, "lblNoTray")
                         : nullptr;
        // The label may be absent with a tray, so a missing label counts as not shown.
        EXPECT_EQ(note != nullptr && note->isVisible(), !available);
        if (!available) {
            EXPECT_EQ(note->text(), "No notification area is available on this desktop.");
            EXPECT_EQ(tray->toolTip(), note->text());
            // The note fits in the page, beside nothing else.
            const QRect noteRect(note->mapTo(dialog, QPoint()), note->size());
            EXPECT_TRUE(dialog->rect().contains(noteRect));
            test::SaveScreenshot(dialog, "preferences_no_tray");
        }
        seen = true;
    });
    Action(form, "actPreferences")->trigger();
    EXPECT_TRUE(seen);
}

INSTANTIATE_TEST_SUITE_P(Desktops, TrayOptionTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "WithTray" : "WithoutTray");
                         });

TEST_F(MainForm, CtrlQQuits) {
    Browse();
    TFrmQlMain& form = MakeForm();
    // Made the active window so the key press reaches its shortcuts.
    QApplication::setActiveWindow(&form);
    ASSERT_TRUE(form.isVisible());
    // Alt+F4 is among the exit shortcuts; Ctrl+Q, sent next, must close the window as well.
    EXPECT_TRUE(Action(form, "actExit")->shortcuts().contains(QKeySequence(Qt::ALT | Qt::Key_F4)));
    QTest::keyClick(&form, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(form.isVisible());
}

// Every menu's entries can be reached by a letter, and no two of one menu
// share it.
TEST_F(MainForm, MenusHaveMnemonics) {
    Browse();
    Settings().Set(setting::GeneratedPasswords, true);
    TFrmQlMain& form = MakeForm();
    Unlock();
    std::vector<QMenu*> menus;
    for (QAction* top : form.menuBar()->actions())
        if (top->menu())
            menus.push_back(top->menu());
    // The folders popup is not on the menu bar, so it is added by its object name.
    menus.push_back(test::Control<QMenu>(form, "pmFolders"));
    QStringList topLetters;
    for (QAction* top : form.menuBar()->actions())
        topLetters << QKeySequence::mnemonic(top->text()).toString();
    // A set drops repeats, so equal sizes mean no letter is used twice: letters A, B, A give a
    // list of 3 but a set of 2.
    EXPECT_EQ(topLetters.size(), QSet<QString>(topLetters.begin(), topLetters.end()).size())
        << topLetters.join(' ').toStdString();
    // An index loop rather than range-for: submenus are appended while walking, and the growing
    // vector is visited to its end, so nested menus are checked too.
    for (std::size_t i = 0; i < menus.size(); ++i) {
        QMenu* menu = menus[i];
        ASSERT_NE(menu, nullptr);
        // Submenus go on the end of the list and get their own pass.
        for (QAction* a : menu->actions())
            if (a->menu())
                menus.push_back(a->menu());
        QStringList letters;
        for (QAction* a : menu->actions()) {
            if (a->isSeparator())
                continue;
            // An entry with no & letter gives an empty sequence and fails the check below.
            const QKeySequence key = QKeySequence::mnemonic(a->text());
            EXPECT_FALSE(key.isEmpty())
                << menu->objectName().toStdString() << ": " << a->text().toStdString();
            letters << key.toString();
        }
        EXPECT_EQ(letters.size(), QSet<QString>(letters.begin(), letters.end()).size())
            << menu->objectName().toStdString() << ": " << letters.join(' ').toStdString();
    }
}

TEST_F(MainForm, AFailedUpdateCheckSaysWhatFailedInWords) {
    Browse();
    // A port nobody listens on.
    int port = 0;
    {
        // Binds a loopback socket to port 0 so the system picks a free port, reads that port back,
        // then closes the socket, leaving a port with nothing listening.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), size), 0);
        ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size), 0);
        // The port comes back in network byte order and is turned into host order.
        port = ntohs(address.sin_port);
        ::close(fd);
    }
    ::testing::StrictMock<test::MockDialogs> dialogs;
    TQlDesktopUrlOpener opener;
    // The update check is pointed at that port over https, so the connection is refused.
    TQlServiceUpdateCheck service({{"https://127.0.0.1:" + std::to_string(port), "", ""},
                                   CreateProxySettings(Settings()),
                                   Settings(),
                                   dialogs,
                                   opener});
    // The real update check replaces the one the helper provides.
    TFrmQlMain::TServices services = MainWindowServices(FormServicesWith(dialogs));
    services.UpdateCheck = &service;
    TFrmQlMain form(std::move(services));
    form.show();
    QString text;
    // StrictMock fails any other dialog call; the single error box's text, argument 3, is saved
    // for the checks below.
    EXPECT_CALL(dialogs,
                MessageBox(&form, TMsgDlgType::mtError, QString("Quillet"), ::testing::_, mbOK, ::testing::_))
        .WillOnce(::testing::DoAll(::testing::SaveArg<3>(&text), ::testing::Return(mrOk)));

    Action(form, "acCheckForNewVersion")->trigger();

    // The message starts with the fixed text, followed by the library's reason.
    EXPECT_TRUE(text.startsWith("Could not reach the update server: ")) << text.toStdString();
    // onnect matches the library's wording whatever the case of its first letter.
    EXPECT_TRUE(text.contains("onnect")) << text.toStdString();  // the library's reason
    // Neither the request path's word, the platform query key nor the platform value may show in
    // the message.
    for (const std::string& detail : {std::string("autoupdate"), std::string("platform="), PlatformParam()})
        EXPECT_FALSE(text.contains(QString::fromStdString(detail))) << text.toStdString();
}

// The window X gives the keyboard to, as the window manager names it.
unsigned long ActiveXWindow() {
    // Asks xprop for the root window's _NET_ACTIVE_WINDOW and reads the last hex number in its
    // output, e.g. "window id # 0x1a00007" gives 0x1a00007.
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_ACTIVE_WINDOW")});
    // A timeout gives 0, which never equals a real window id.
    if (!xprop.waitForFinished(60000))
        return 0;
    const QString text = QString::fromLatin1(xprop.readAllStandardOutput());
    // Unreadable text also gives 0, since toULong returns 0 when it fails.
    return text.mid(text.lastIndexOf(QStringLiteral("0x"))).trimmed().toULong(nullptr, 16);
}

// On a real X server with a window manager: Preferences, Change Master Password,
// and where the keyboard is afterwards. Prints "ours" when it is back with the
// main window.
QUILLET_SECOND_PROCESS_STEP(MasterPasswordChangeFocus) {
    // Builds the window from the desktop's real services rather than the fixture's fakes, since
    // this runs in its own process on the X server.
    TQlSettings settings;
    TQlDesktopBeep beep;
    TQlDesktopUrlOpener opener;
    TQlQtDialogs dialogs;
    TQlClipboard clipboard;
    // Made with no third service, as the real main window would get it here.
    const auto autoType = CreateDesktopAutoType(settings, dialogs, nullptr);
    TQlBrowserAddons addons(settings, dialogs);
    test::TUnavailableUpdateCheck check;
    TDirectoryWatch watch;
    TFrmQlMain form(test::MainWindowServices({settings, clipboard, dialogs, beep, opener, *autoType}, addons,
                                             check, watch));
    form.show();
    form.activateWindow();
    // Exit codes tell the parent which step failed: 2 for no active window or a failed unlock.
    if (!QTest::qWaitForWindowActive(&form, 60000) || !form.Keychain().Unlock(test::TBrowseVault::kPassword))
        return 2;
    // Lets the unlock's queued work run before Preferences opens.
    QCoreApplication::processEvents();
    test::WhenModal<TFrmPreferences>([](TFrmPreferences* dialog) {
        QTest::mouseClick(test::Control<QPushButton>(*dialog, "btnChangeMasterPassword"), Qt::LeftButton);
    });
    test::WhenModal<TFrmChangePassword>([](TFrmChangePassword* dialog) {
        QTest::keyClicks(dialog->edtCurrent, QString::fromStdU16String(test::TBrowseVault::kPassword));
        QTest::keyClicks(dialog->edtNew, QStringLiteral("a new master password"));
        QTest::keyClicks(dialog->edtVerify, QStringLiteral("a new master password"));
        // Told that the vault locked, the person presses Enter.
        test::WhenModal<QMessageBox>([](QMessageBox* told) { QTest::keyClick(told, Qt::Key_Return); });
        QTest::mouseClick(dialog->btnOK, Qt::LeftButton);
    });
    // Both handlers above are already registered when Preferences opens, so each dialog is
    // answered in turn.
    Action(form, "actPreferences")->trigger();
    // Without the lock the rest cannot tell anything, so 3 is returned.
    if (!form.Keychain().Locked())
        return 3;  // the change did not happen
    QElapsedTimer waited;
    waited.start();
    // Polls every 50 ms for up to 60 s until X and Qt both agree the main window is active.
    while (waited.elapsed() < 60000 &&
           (ActiveXWindow() != form.winId() || QApplication::activeWindow() != &form))
        QTest::qWait(50);
    // Prints two words, ours or lost then password or elsewhere, which the parent compares whole.
    std::printf("%s",
                ActiveXWindow() == form.winId() && QApplication::activeWindow() == &form ? "ours" : "lost");
    std::printf(" %s",
                Control<TFrmLogin>(form, "FrmLogin")->edtPassword->hasFocus() ? "password" : "elsewhere");
    return 0;
}

TEST_F(MainForm, TheKeyboardComesBackAfterTheMasterPasswordChange) {
    // A private X server at 1280x800, 24 bits deep; the test skips where one cannot be started.
    test::XSession x("1280x800x24");
    if (!x.SkipReason().empty())
        GTEST_SKIP() << x.SkipReason();
    Browse();
    // Another program's window on the same desktop, which the keyboard must not go to.
    QProcess other;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), QString::fromStdString(x.Display()));
    other.setProcessEnvironment(env);
    other.start(QStringLiteral("xmessage"),
                {QStringLiteral("-geometry"), QStringLiteral("+600+500"), QStringLiteral("Another program")});
    ASSERT_TRUE(other.waitForStarted());
    // xdotool waits until the other window is mapped, so it is there before the main window
    // starts.
    ASSERT_EQ(x.Run("xdotool search --sync --name xmessage"), 0);

    // The private display is set for the second process, and the platform plugin is forced to xcb
    // for it and put back right after.
    test::ScopedDisplay display(x.Display().c_str());
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    // The second process gets this variable from its parent, so the change must come before
    // RunInSecondProcess.
    qputenv("QT_QPA_PLATFORM", "xcb");
    const test::TStepResult result = test::RunInSecondProcess("MasterPasswordChangeFocus");
    qputenv("QT_QPA_PLATFORM", platform);
    other.kill();
    other.waitForFinished();
    // A non-zero code is the step's own 2 or 3, or a crash; the output is shown for either.
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // The keyboard is back with the main window and on the login frame's password box.
    EXPECT_EQ(result.output, "ours password");
}

TEST_F(MainForm, DropWithoutSelectedItemIsRefused) {
    Browse();
    // SelectFirstItem off, so clicking Logins leaves nothing selected.
    Settings().Set(setting::SelectFirstItem, false);
    TFrmQlMain& form = MakeForm();
    Unlock();
    ClickCategory("Logins");
    ASSERT_EQ(form.SelectedItem(), nullptr);
    // Records the titles of any dialogs shown while it lives; none may appear.
    test::TModalWatch watch;
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(Browse().Path()) + "/x.txt")});
    QScrollArea* sbItem = Control<QScrollArea>(form, "sbItem");
    // The centre of the detail area in form coordinates, where a dropped file would go to the
    // selected item.
    const QPoint at = sbItem->mapTo(&form, sbItem->rect().center());
    // Sent straight to the form, as a drag from another program would arrive.
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(&form, &enter);
    // Refused on entering, since no item is selected to take the file.
    EXPECT_FALSE(enter.isAccepted());
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(&form, &drop);
    EXPECT_FALSE(drop.isAccepted());
    EXPECT_TRUE(watch.Titles().isEmpty());
}

TEST_F(MainForm, DeferredWorkIsPostedOnce) {
    Browse();
    Settings().Set(setting::AutoUpdate, true);
    // Builds a window with the given command line, destroying the old one first; it is never
    // shown.
    auto make = [this](const QString& commandLine) {
        m_form.reset();
        m_form = std::make_unique<TFrmQlMain>(
            MainWindowServices(FormServices(), std::make_unique<TFakeTray>(),
                               std::make_shared<test::FakeAutoLock>(), commandLine));
        return m_form.get();
    };
    // With no options, an enabled update check is posted, not sent at once, and comes out exactly
    // once when events run.
    TFrmQlMain* form = make("TamberQuillet");
    QSignalSpy updates(form, &TFrmQlMain::UpdateCheckDue);
    EXPECT_EQ(updates.count(), 0) << "not posted";
    QCoreApplication::processEvents();
    EXPECT_EQ(updates.count(), 1);

    // A backup is made due before the second window.
    Settings().Set(setting::AutoBackup, true);
    Settings().Set(setting::BackupLastCheck, 1.0);
    // -no-update stops the update post, while the due backup is still posted once.
    form = make("TamberQuillet -no-update");
    QSignalSpy updates2(form, &TFrmQlMain::UpdateCheckDue);
    QSignalSpy backups(form, &TFrmQlMain::BackupDue);
    QCoreApplication::processEvents();
    EXPECT_EQ(updates2.count(), 0);
    EXPECT_EQ(backups.count(), 1);
}

}  // namespace
}  // namespace quillet

namespace quillet {
namespace {

using test::Action;
using test::Control;

using ::testing::_;
using ::testing::Return;

// Records instead of launching; both calls return true, so the window sees success.
class RecordingOpener : public IQlUrlOpener {
public:
    // Keeps only the program's name; the arguments are ignored.
    bool StartProgram(const std::string& program, const std::vector<std::string>&) override {
        started.push_back(program);
        return true;
    }
    bool OpenUrl(const QUrl& url) override {
        opened << url.toString();
        return true;
    }
    // Names of programs the window asked to start.
    std::vector<std::string> started;
    // Every address the window asked to open, in order.
    QStringList opened;
};

// Checks that Return on a login opens a web address at once, asks before any other scheme, and
// edits instead when the setting is off.
TEST_F(MainForm, EnterOpensOnlyWebLocationsWithoutAsking) {
    {
        // Locations are set on the vault before any window exists: a web address on alpha and a
        // file URL on Bravo.
        TQlSystemCategory& logins = Browse().Categories().GetLogins();
        logins.Reload();
        for (int i = 0; i < logins.Count(); ++i) {
            TQlItem* item = logins.GetItem(i);
            if (item->GetTitle() == u"alpha")
                item->SetLocation(u"https://alpha.example/login");
            if (item->GetTitle() == u"Bravo")
                item->SetLocation(u"file:///etc/passwd");
        }
    }
    Settings().Set(setting::SelectFirstItem, false);
    // 1 makes Enter open the selected login's location; 0, set later, makes it open the edit
    // dialog.
    Settings().Set(setting::DoubleClick, 1);
    RecordingOpener opener;
    // Installed before MakeForm, so the window opens addresses through the recorder.
    UseUrlOpener(opener);
    // The mock answers the window's dialogs instead of real ones.
    auto& dialogs = TestDialogs<test::MockDialogs>();
    TFrmQlMain& form = MakeForm(true, &dialogs);
    Unlock();
    ClickCategory("Logins");  // by title before any click
    // Selects the row's item by its uuid, then presses Return in the list.
    auto enterOn = [&](int row) {
        form.Items().FillItemList(form.CurrentCategory(), Model().ItemAt(row)->GetUuid(), true);
        QTest::keyClick(Control<TQlListView>(form, "lvItems"), Qt::Key_Return);
    };

    enterOn(0);  // alpha
    EXPECT_EQ(opener.opened, QStringList{"https://alpha.example/login"});

    // Another scheme from vault data is opened only when the user agrees.
    EXPECT_CALL(dialogs, MessageBox(_, TMsgDlgType::mtWarning, _, _, _, _)).WillOnce(Return(mrNo));
    // The warning for the file scheme is answered No, so the opened list keeps its single entry.
    enterOn(1);  // Bravo
    EXPECT_EQ(opener.opened.size(), 1);

    // Without the setting a location is never opened: Enter edits the login.
    Settings().Set(setting::DoubleClick, 0);
    // Starts false, so a dialog that never opened fails the check.
    bool edited = false;
    // Cancel closes the edit dialog unchanged after its title is read.
    test::ClickWhenModal<TFrmEditBase>(
        "btnCancel", [&](TFrmEditBase* dialog) { edited = dialog->edtTitle->text() == "alpha"; });
    enterOn(0);
    EXPECT_TRUE(edited);
    EXPECT_EQ(opener.opened.size(), 1);
    // No program was started at any point either.
    EXPECT_TRUE(opener.started.empty());
}

TEST_F(MainForm, WithNothingShownTheListTakesTheWholeHeightAndTheShownItemGetsItsPane) {
    Browse();
    Settings().Set(setting::SelectFirstItem, false);
    TFrmQlMain& form = MakeForm();
    TQlListView* lvItems = Control<TQlListView>(form, "lvItems");
    Unlock();
    ClickCategory("Logins");
    ASSERT_EQ(form.ShownItem(), nullptr);
    // Widget 1 of the vertical splitter is the detail pane.
    QWidget* detail = Control<QSplitter>(form, "Splitter2")->widget(1);
    EXPECT_TRUE(detail->isHidden());
    // With the pane hidden, the list fills the splitter's whole height.
    EXPECT_EQ(lvItems->height(), Control<QSplitter>(form, "Splitter2")->height());

    // Making a row current selects it; the shown item may follow through posted work, hence the
    // wait.
    lvItems->setCurrentIndex(lvItems->model()->index(0, 0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.ShownItem() != nullptr; }, 60000));
    EXPECT_FALSE(detail->isHidden());
    // Once shown, the pane is taller than half the list's height.
    EXPECT_GT(detail->height(), lvItems->height() / 2);
    test::SaveScreenshot(&form, "main_one_shown");
}

TEST_F(MainForm, PaneSizesAndTheCategoryAreKept) {
    Browse();
    Settings().Set(setting::SelectFirstItem, true);  // the detail pane is shown
    // Stored sizes in pixels: 230 for the left panel's width and 140 for the list's height.
    Settings().Set(setting::SplitVert, 230);
    Settings().Set(setting::SplitHorz, 140);
    {
        TFrmQlMain& form = MakeForm();
        Unlock();
        EXPECT_EQ(Control<QWidget>(form, "pnlLeft")->width(), 230);
        EXPECT_EQ(Control<TQlListView>(form, "lvItems")->height(), 140);

        // Dragging the splitter stores where it was left.
        QWidget* handle = Control<QSplitter>(form, "Splitter1")->handle(1);
        // The drag starts at the handle's centre and moves 40 pixels right.
        const QPoint start = handle->rect().center();
        QTest::mousePress(handle, Qt::LeftButton, {}, start);
        // The move is built by hand with the left button held, and its global position is mapped
        // from the handle as well.
        QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(40, 0)),
                         handle->mapToGlobal(QPointF(start + QPoint(40, 0))), Qt::LeftButton, Qt::LeftButton,
                         {});
        QCoreApplication::sendEvent(handle, &move);
        QTest::mouseRelease(handle, Qt::LeftButton, {}, start + QPoint(40, 0));
        // The stored width is the panel's new width, and differs from 230, so the drag was stored.
        EXPECT_EQ(Settings().Get(setting::SplitVert), Control<QWidget>(form, "pnlLeft")->width());
        // A drag that stored nothing would leave 230 in place.
        EXPECT_NE(Settings().Get(setting::SplitVert), 230);
        ClickCategory("Identities");
    }
    m_form.reset();  // closing the window keeps the category it showed
    EXPECT_EQ(Settings().Get(setting::DefaultCategory), "Identities");
}

TEST_F(MainForm, OpenVaultAsksUntilAFolderIsUsable) {
    Browse();
    const std::string other =
        CreateKeychainFromTemplate((Environment().Root() / "Other").string(), u"other pw");
    const std::string missing = (Environment().Root() / "missing").string();
    const std::string plain = Environment().Root().string();  // a folder, but no vault
    auto& dialogs = TestDialogs<test::MockDialogs>();
    TFrmQlMain& form = MakeForm(true, &dialogs);
    Unlock();

    // Cancel changes nothing.
    EXPECT_CALL(dialogs, SelectFolder(_, QString("Open Quillet Data Folder"), _)).WillOnce(Return(false));
    // Cancelling the folder dialog leaves the same vault open and unlocked.
    Action(form, "actOpenKeychain")->trigger();
    EXPECT_EQ(form.Keychain().Path(), Browse().Path());
    EXPECT_FALSE(form.Keychain().Locked());

    QStringList errors;
    // Builds a SelectFolder action that writes the given path into the out parameter and reports
    // OK.
    auto pick = [](const std::string& path) {
        return [path](QWidget*, const QString&, QString& folder) {
            folder = QString::fromStdString(path);
            return true;
        };
    };
    // The picker is asked three times: a missing folder, then a folder with no vault, then a real
    // vault; the window keeps asking after each error.
    EXPECT_CALL(dialogs, SelectFolder(_, _, _))
        .WillOnce(pick(missing))
        .WillOnce(pick(plain))
        .WillOnce(pick(other));
    // Two error dialogs are expected, one for each unusable folder; each handler gathers the
    // dialog's label texts and closes it.
    for (int i = 0; i < 2; ++i)
        test::WhenModal<QDialog>([&errors](QDialog* box) {
            for (QLabel* label : box->findChildren<QLabel*>())
                if (!label->text().isEmpty())
                    errors << label->text();
            box->close();
        });
    Action(form, "actOpenKeychain")->trigger();
    ASSERT_GE(errors.size(), 2);
    // The missing folder's error names its full path.
    EXPECT_TRUE(errors.join('\n').contains(QString::fromStdString(missing) + " does not exist."));
    EXPECT_EQ(form.Keychain().Path(), other);
    // The usable folder is stored as Location and opened locked, with its name in the title.
    EXPECT_EQ(Settings().Get(setting::Location), other);
    EXPECT_TRUE(form.Keychain().Locked());
    EXPECT_TRUE(Control<TFrmLogin>(form, "FrmLogin")->isVisible());
    EXPECT_EQ(form.windowTitle(), "Quillet - Other");
}

}  // namespace
}  // namespace quillet
