/*
 * Tests the folder tree of the main window in two layers. Table-driven cases check the pure rules
 * for item drops, folder drops and node order without any window. The FolderTree fixture then
 * builds a browse vault on disk and opens the main form on it. Tests drive the tree, item list and
 * category list with synthetic drag events, key clicks and actions. Outcomes are read back from
 * disk through keychain scans, so they don't rely only on what the window shows.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDropEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSplitter>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "desktop/action_updater.h"
#include "desktop/category_list.h"
#include "desktop/folder_tree.h"
#include "desktop/forms/delete_dlg.h"
#include "desktop/forms/detail_base.h"
#include "desktop/forms/main_form.h"
#include "desktop/item_list.h"
#include "desktop/tray.h"
#include "tests/desktop/harness/browse_vault.h"
#include "tests/desktop/harness/desktop_fixture.h"
#include "tests/desktop/harness/find_control.h"
#include "tests/desktop/harness/main_window_services.h"
#include "tests/desktop/harness/modal_driver.h"
#include "tests/support/fake_auto_lock.h"
#include "tests/support/mock_dialogs.h"
#include "tests/support/quiet_keychain.h"
#include "vault/app/auto_lock.h"
#include "vault/app/settings.h"
#include "vault/keychain/categories.h"
#include "vault/keychain/item_factory.h"
#include "vault/keychain/keychain.h"
#include "vault/scan/keychain_scans.h"
#include "vault/ui/ql_dialogs.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using test::Action;
using test::Control;
using ::testing::_;
using ::testing::Return;

// ---- The drop rules, as tables

struct TItemDropCase {
    // Also serves as the gtest case name through the naming lambda, so it must be a unique
    // identifier.
    const char* Name;
    // Kind of node under the drop; TargetUuid matters only for a User node.
    TFolderNodeKind Target;
    std::string TargetUuid;
    // Whether the dragged item is in the Trash.
    bool Trashed;
    // Folder uuid the dragged item is filed in; empty means unassigned.
    std::string ItemFolder;
    bool Accepted;
};

// Fixed uuids used only by the rule tables, which need no vault.
const std::string kWork = "0123456789abcdef0123456789abcdef";
const std::string kHome = "fedcba9876543210fedcba9876543210";
const std::string kSub = "11111111111111111111111111111111";
const std::string kSubSub = "22222222222222222222222222222222";

class ItemDropRule : public ::testing::TestWithParam<TItemDropCase> {};

// Every row is accepted only when the drop would change the item's state. The own-folder row
// passes kWork in upper case, so folder uuids must compare without regard to case. A trashed item
// dropped on the folder it is still filed in is accepted, because the drop takes it out of the
// Trash.
TEST_P(ItemDropRule, AcceptsOnlyWhatChangesSomething) {
    const TItemDropCase& c = GetParam();
    EXPECT_EQ(AcceptsItemDrop(c.Target, c.TargetUuid, c.Trashed, c.ItemFolder), c.Accepted);
}

// The naming lambda names each instance after its row. A failure then reads as
// Cases/ItemDropRule.AcceptsOnlyWhatChangesSomething/TrashRefusesTrashedItem, not by index.
INSTANTIATE_TEST_SUITE_P(
    Cases, ItemDropRule,
    ::testing::Values(
        TItemDropCase{"UnassignedTakesFiledItem", TFolderNodeKind::Unassigned, "", false, kWork, true},
        TItemDropCase{"UnassignedTakesTrashedItem", TFolderNodeKind::Unassigned, "", true, "", true},
        TItemDropCase{"UnassignedRefusesUnassignedItem", TFolderNodeKind::Unassigned, "", false, "", false},
        TItemDropCase{"TrashTakesLiveItem", TFolderNodeKind::Trash, "", false, kWork, true},
        TItemDropCase{"TrashRefusesTrashedItem", TFolderNodeKind::Trash, "", true, "", false},
        TItemDropCase{"FolderTakesItemOfOtherFolder", TFolderNodeKind::User, kHome, false, kWork, true},
        TItemDropCase{"FolderTakesUnassignedItem", TFolderNodeKind::User, kHome, false, "", true},
        TItemDropCase{"FolderRefusesItsOwnItemInAnyCase", TFolderNodeKind::User, kWork, false,
                      "0123456789ABCDEF0123456789ABCDEF", false},
        TItemDropCase{"FolderTakesBackItsTrashedItem", TFolderNodeKind::User, kWork, true, kWork, true},
        TItemDropCase{"AllRefusesEverything", TFolderNodeKind::All, "", true, kWork, false},
        TItemDropCase{"NoNodeRefusesEverything", TFolderNodeKind::None, "", false, kWork, false}),
    [](const ::testing::TestParamInfo<TItemDropCase>& info) { return std::string(info.param.Name); });

struct TFolderDropCase {
    const char* Name;
    // DraggedParent is empty when the dragged folder sits at the top level.
    std::string Dragged, DraggedParent;
    // None stands for empty space under the folders, meaning a move to the top level.
    TFolderNodeKind Target;
    std::string TargetUuid;
    // Target's ancestors from nearest upward, e.g. SubSub has {kSub, kWork}; the rule finds the
    // dragged folder's descendants through this list.
    std::vector<std::string> TargetAncestors;
    bool Accepted;
};

class FolderDropRule : public ::testing::TestWithParam<TFolderDropCase> {};

// Refused: a drop onto the folder itself (any case), onto its current parent, onto any node whose
// ancestors include it, and onto system nodes. A move to the top level is accepted only from a
// subfolder.
TEST_P(FolderDropRule, KeepsTheTreeATree) {
    const TFolderDropCase& c = GetParam();
    EXPECT_EQ(AcceptsFolderDrop(c.Dragged, c.DraggedParent, c.Target, c.TargetUuid, c.TargetAncestors),
              c.Accepted);
}

// Work holds Sub, which holds SubSub; Home is another top-level folder.
INSTANTIATE_TEST_SUITE_P(
    Cases, FolderDropRule,
    ::testing::Values(
        TFolderDropCase{"IntoAnotherFolder", kWork, "", TFolderNodeKind::User, kHome, {}, true},
        TFolderDropCase{"SubfolderIntoAnotherTree", kSub, kWork, TFolderNodeKind::User, kHome, {}, true},
        TFolderDropCase{"OntoItself", kWork, "", TFolderNodeKind::User, kWork, {}, false},
        TFolderDropCase{"OntoItselfOtherCase",
                        kWork,
                        "",
                        TFolderNodeKind::User,
                        "0123456789ABCDEF0123456789ABCDEF",
                        {},
                        false},
        TFolderDropCase{"OntoItsParent", kSub, kWork, TFolderNodeKind::User, kWork, {}, false},
        TFolderDropCase{"IntoItsChild", kWork, "", TFolderNodeKind::User, kSub, {kWork}, false},
        TFolderDropCase{"IntoItsGrandchild", kWork, "", TFolderNodeKind::User, kSubSub, {kSub, kWork}, false},
        TFolderDropCase{"SubfolderToTopLevel", kSub, kWork, TFolderNodeKind::None, "", {}, true},
        TFolderDropCase{"TopLevelToTopLevel", kWork, "", TFolderNodeKind::None, "", {}, false},
        TFolderDropCase{"OntoTrash", kSub, kWork, TFolderNodeKind::Trash, "", {}, false},
        TFolderDropCase{"OntoAll", kSub, kWork, TFolderNodeKind::All, "", {}, false}),
    [](const ::testing::TestParamInfo<TFolderDropCase>& info) { return std::string(info.param.Name); });

// System nodes sort before user folders. Trash and All compare equal so a stable sort keeps their
// order. User captions compare without case, so "apple" comes before "Banana" although 'B' < 'a'
// in code order. None compares equal to User.
TEST(FolderNodeOrder, SystemFoldersFirstThenCaptionsIgnoringCase) {
    using K = TFolderNodeKind;
    EXPECT_LT(CompareFolderNodes(K::Trash, u"Trash", K::User, u"A"), 0);
    EXPECT_GT(CompareFolderNodes(K::User, u"A", K::All, u"All"), 0);
    EXPECT_EQ(CompareFolderNodes(K::Trash, u"Trash", K::All, u"All"), 0);  // they keep their order
    EXPECT_LT(CompareFolderNodes(K::User, u"apple", K::User, u"Banana"), 0);
    EXPECT_GT(CompareFolderNodes(K::User, u"b", K::User, u"A"), 0);
    EXPECT_EQ(CompareFolderNodes(K::None, u"", K::User, u"A"), 0);
}

// ---- The window on a vault

// What an item file says, read back from the disk.
struct TFileFacts {
    // Default value means the item was not found; Facts returns it for an unknown uuid.
    bool Exists = false;
    bool Trashed = false;
    std::string Folder;
};

class FolderTree : public test::DesktopTest {
protected:
    // Points the Location setting at the new vault so the form made later by MakeForm opens it.
    FolderTree() {
        m_browse = std::make_unique<test::TBrowseVault>(Environment().Root(), Settings());
        Settings().Set(setting::Location, m_browse->Path());
    }

    // Saves a folder record straight through the vault's keychain; an empty parent files it at the
    // top level. Tests call this before MakeForm so the tree built from disk includes it.
    std::string MakeFolder(const std::u16string& title, const std::string& parent) {
        TQlFolderFactory factory(m_browse->Keychain(), parent, title, m_browse->Categories());
        EXPECT_TRUE(factory.SaveContents());
        return factory.Uuid();
    }

    // Saves a login filed in folder, again before the form exists.
    std::string MakeLogin(const std::u16string& title, const std::string& folder) {
        TQlLoginFactory factory(m_browse->Keychain(), folder, "site.example", title,
                                m_browse->Categories().GetLogins());
        EXPECT_TRUE(factory.SaveContents());
        return factory.Uuid();
    }

    // A test's own dialogs (TestDialogs()) answer it when given.
    TFrmQlMain& MakeForm(IQlDialogs* dialogs = nullptr) {
        // Without dialogs the fixture's default services are used.
        m_form = std::make_unique<TFrmQlMain>(
            MainWindowServices(dialogs ? FormServicesWith(*dialogs) : FormServices()));
        m_form->resize(900, 600);
        m_form->show();
        EXPECT_TRUE(m_form->Keychain().Unlock(test::TBrowseVault::kPassword));
        // A second pass lets work posted during the first pass run before the test looks at the
        // window.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        // Drags made by a test have no source of their own.
        Tree().DragSourceOf = [this](const QDropEvent&) { return m_dragSource; };
        // The category list's drop handling lives in a child of its viewport and needs the same
        // redirect.
        auto* drops = Control<TQlDropTarget>(*Control<TQlCategoryList>(*m_form, "lbCategories")->viewport(),
                                             "lbCategoriesDrops");
        EXPECT_NE(drops, nullptr);
        if (drops)
            drops->DragSourceOf = [this](const QDropEvent&) { return m_dragSource; };
        return *m_form;
    }

    // The tree's open name editor; null when none.
    QLineEdit* Editor() {
        // A closed editor is only scheduled for deletion; flushing deferred deletes first keeps it
        // from being returned.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (QLineEdit* editor : Tree().viewport()->findChildren<QLineEdit*>())
            if (editor->isVisible())
                return editor;
        return nullptr;
    }

    // These lookups go through m_form, so they are valid only after MakeForm.
    TQlFolderTree& Tree() { return *Control<TQlFolderTree>(*m_form, "tvFolders"); }
    TQlListView& List() { return *Control<TQlListView>(*m_form, "lvItems"); }
    TQlItemModel& Model() { return *List().ItemModel(); }

    // Depth-first search over every node; with duplicate captions, the first match wins.
    QTreeWidgetItem* Node(const QString& caption) {
        for (QTreeWidgetItemIterator it(&Tree()); *it; ++it)
            if ((*it)->text(0) == caption)
                return *it;
        return nullptr;
    }

    // Direct children of parent, or the top-level nodes when parent is null, in displayed order;
    // used to check sorting.
    QStringList Captions(QTreeWidgetItem* parent = nullptr) {
        QStringList captions;
        const int count = parent ? parent->childCount() : Tree().topLevelItemCount();
        for (int i = 0; i < count; ++i)
            captions << (parent ? parent->child(i) : Tree().topLevelItem(i))->text(0);
        return captions;
    }

    void SelectNode(const QString& caption) {
        QTreeWidgetItem* node = Node(caption);
        // The ASSERT ends only this helper; the calling test carries on.
        ASSERT_NE(node, nullptr) << caption.toStdString();
        Tree().setCurrentItem(node);
        QCoreApplication::processEvents();
    }

    void SelectItems(const std::vector<std::string>& uuids) {
        // Clears first, so the selection is exactly uuids. Each uuid must have a row in the list
        // as currently shown.
        List().selectionModel()->clearSelection();
        for (const std::string& uuid : uuids) {
            const int row = Model().RowOfUuid(uuid);
            ASSERT_GE(row, 0) << uuid;
            List().selectionModel()->select(Model().index(row, 0),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        QCoreApplication::processEvents();
    }

    QStringList ListTitles() {
        QStringList titles;
        for (int row = 0; row < Model().rowCount(); ++row)
            titles << Model().data(Model().index(row, 0)).toString();
        // Sorted so comparisons don't depend on the list's own order.
        titles.sort();
        return titles;
    }

    // Sends a drag to a point of a list's viewport as coming from source;
    // whether it was taken, and, with drop, drops it there.
    bool Drag(QWidget* viewport, const QPoint& pos, QObject* source, bool drop,
              const QMimeData* mime = nullptr) {
        // A missing mime becomes an empty QMimeData that lives for this call only.
        QMimeData empty;
        m_dragSource = source;
        const QMimeData* data = mime ? mime : &empty;
        QDragEnterEvent enter(pos, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &enter);
        QDragMoveEvent move(pos, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &move);
        // The answer is the move event's acceptance, which is what the target decides while
        // hovering at pos.
        const bool accepted = move.isAccepted();
        if (drop) {
            QDropEvent event(QPointF(pos), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton,
                             Qt::NoModifier);
            QCoreApplication::sendEvent(viewport, &event);
            // The drop must be taken exactly when the hover was.
            EXPECT_EQ(event.isAccepted(), accepted);
        } else {
            // The application keeps the drag's target until the drag leaves it:
            // a drag left open here would reach the next case's (deleted) window.
            QDragLeaveEvent leave;
            QCoreApplication::sendEvent(viewport, &leave);
        }
        QCoreApplication::processEvents();
        return accepted;
    }

    // Aims at the centre of the node's row; a missing node fails the test and counts as refused.
    bool DragOnto(const QString& caption, QObject* source, bool drop) {
        QTreeWidgetItem* node = Node(caption);
        EXPECT_NE(node, nullptr) << caption.toStdString();
        if (!node)
            return false;
        return Drag(Tree().viewport(), Tree().visualItemRect(node).center(), source, drop);
    }

    std::map<std::string, TFileFacts> ReadFacts() {
        std::map<std::string, TFileFacts> facts;
        // Read by the vault that made the fixture: the window may not exist yet.
        TQlKeychainScans scans = KeychainScans(m_browse->Keychain());
        // Live records are read first, then trashed ones. A uuid found in both passes would keep
        // the trashed entry.
        for (const bool trashed : {false, true})
            for (const TQlKeychainItem& record : scans.ListItemsByTrashed(trashed))
                facts[record.uuid] = {true, trashed, record.folderUuid};
        return facts;
    }

    TFileFacts Facts(const std::string& uuid) {
        auto facts = ReadFacts();
        auto it = facts.find(uuid);
        return it == facts.end() ? TFileFacts{} : it->second;
    }

    bool FolderFileExists(const std::string& uuid) {
        // Where a folder's record file lies on disk; used to check that deleted folders are really
        // removed.
        return fs::exists(fs::path(m_browse->Path()) / "data" / "default" / (uuid + ".quillet"));
    }

    std::unique_ptr<test::TBrowseVault> m_browse;
    std::unique_ptr<TFrmQlMain> m_form;
    // Reported as the source of every synthetic drag; set by Drag.
    QObject* m_dragSource = nullptr;
};

TEST_F(FolderTree, ButtonsAndPopupFollowTheSelectedNode) {
    TFrmQlMain& form = MakeForm();
    QToolButton* btnAdd = Control<QToolButton>(form, "btnAdd");
    QToolButton* btnDel = Control<QToolButton>(form, "btnDel");
    // For each splitter width, the two buttons split the strip with a 2-pixel gap. A 201-wide
    // strip gives (201-2)/2 = 99 each, with Del at x=101.
    for (const int width : {201, 240}) {
        Control<QSplitter>(form, "Splitter1")->setSizes({width, 600});
        QCoreApplication::processEvents();
        const int strip = Control<QWidget>(form, "pnlFolders")->width();
        EXPECT_EQ(btnAdd->width(), (strip - 2) / 2) << strip;
        EXPECT_EQ(btnDel->x(), btnAdd->width() + 2);
        EXPECT_EQ(btnDel->width(), btnAdd->width());
    }

    struct {
        const char* Node;
        bool Delete;
        bool EmptyTrash;
    } const cases[] = {{"All", false, false}, {"Trash", false, true}, {"Work", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Node);
        SelectNode(c.Node);
        EXPECT_TRUE(btnAdd->isEnabled());
        EXPECT_EQ(btnDel->isEnabled(), c.Delete);
        // The menu's enabled states are set when it is about to show, so the signal is emitted by
        // hand.
        emit Control<QMenu>(form, "pmFolders")->aboutToShow();
        EXPECT_TRUE(Action(form, "mnuAdd")->isEnabled());
        EXPECT_EQ(Action(form, "mnuDel")->isEnabled(), c.Delete);
        EXPECT_EQ(Action(form, "mnuRename")->isEnabled(), c.Delete);
        EXPECT_EQ(Action(form, "mnuEmptyTrash2")->isVisible(), c.EmptyTrash);
    }

    form.Keychain().Lock();
    QCoreApplication::processEvents();
    // Called directly so the check does not depend on the lock's notification; a locked vault
    // disables both buttons.
    form.Folders().UpdateFolderButtons();
    EXPECT_FALSE(btnAdd->isEnabled());
    EXPECT_FALSE(btnDel->isEnabled());
}

TEST_F(FolderTree, RenameResortsSiblingsAndRefusesABlankName) {
    MakeFolder(u"Alpha", "");
    TFrmQlMain& form = MakeForm();
    // Order is All, Unassigned and Trash, then user folders alphabetically.
    ASSERT_EQ(Captions(), (QStringList{"All", "Unassigned", "Trash", "Alpha", "Home", "Work"}));

    const auto rename = [&](const QString& from, const QString& to) {
        SelectNode(from);
        QTest::keyClick(&Tree(), Qt::Key_F2);
        QLineEdit* editor = Editor();
        ASSERT_NE(editor, nullptr);
        editor->setText(to);
        QTest::keyClick(editor, Qt::Key_Return);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    };
    // "b folder" now sorts between Alpha and Home without regard to case, proving siblings are
    // re-sorted after a rename.
    rename("Work", "b folder");
    EXPECT_EQ(Captions(), (QStringList{"All", "Unassigned", "Trash", "Alpha", "b folder", "Home"}));
    EXPECT_TRUE(Node("b folder")->isSelected());
    // The name is on disk: a tree made anew shows it.
    form.Folders().FillFolders(nullptr);
    EXPECT_EQ(Captions(), (QStringList{"All", "Unassigned", "Trash", "Alpha", "b folder", "Home"}));

    // A name of only spaces is refused, so Home keeps its name in the tree and on disk.
    rename("Home", "   ");
    EXPECT_EQ(Captions(), (QStringList{"All", "Unassigned", "Trash", "Alpha", "b folder", "Home"}));
    form.Folders().FillFolders(nullptr);
    EXPECT_NE(Node("Home"), nullptr);

    // System folders are not renamed.
    SelectNode("Trash");
    // F2 on a system node opens no editor.
    QTest::keyClick(&Tree(), Qt::Key_F2);
    EXPECT_EQ(Editor(), nullptr);
}

TEST_F(FolderTree, ItemsDraggedOntoFoldersMoveThere) {
    TFrmQlMain& form = MakeForm();
    TQlListView* lvItems = &List();
    const std::string alpha = m_browse->Logins()[0].Uuid;  // in Work
    const std::string bravo = m_browse->Logins()[1].Uuid;
    SelectNode("Work");
    ASSERT_EQ(ListTitles(), QStringList{"alpha"});
    SelectItems({alpha});

    // The item already sits in Work, so hovering there is refused.
    EXPECT_FALSE(DragOnto("Work", lvItems, false));  // already there
    // All refuses the drop; the item's folder on disk stays Work.
    EXPECT_FALSE(DragOnto("All", lvItems, true));
    EXPECT_EQ(Facts(alpha).Folder, m_browse->WorkUuid());

    EXPECT_TRUE(DragOnto("Home", lvItems, true));
    EXPECT_TRUE(SameUuid(Facts(alpha).Folder, m_browse->HomeUuid()));
    // Work is still the selected node, so the moved item drops out of the list.
    EXPECT_TRUE(ListTitles().isEmpty());  // Work shown again without it

    // Several at once from a category, onto the Trash, then back to Unassigned.
    form.SelectCategory(&form.Categories().GetLogins());
    form.ReloadCategory(form.CurrentCategory(), {});
    SelectItems({alpha, bravo});
    EXPECT_TRUE(DragOnto("Trash", lvItems, true));
    EXPECT_TRUE(Facts(alpha).Trashed);
    EXPECT_TRUE(Facts(bravo).Trashed);
    EXPECT_FALSE(ListTitles().contains("alpha"));

    SelectNode("Trash");
    SelectItems({alpha, bravo});
    // From the Trash onto Unassigned: each item is untrashed and loses its folder.
    EXPECT_TRUE(DragOnto("Unassigned", lvItems, true));
    for (const std::string& uuid : {alpha, bravo}) {
        EXPECT_FALSE(Facts(uuid).Trashed);
        EXPECT_EQ(Facts(uuid).Folder, "");
    }
    EXPECT_FALSE(ListTitles().contains("alpha"));
}

TEST_F(FolderTree, FoldersMoveButNeverIntoTheirOwnSubtree) {
    const std::string sub = MakeFolder(u"Sub", m_browse->WorkUuid());
    const std::string subSub = MakeFolder(u"SubSub", sub);
    TFrmQlMain& form = MakeForm();
    QTreeWidget* tvFolders = &Tree();
    // Reads folder records from the form's keychain; "missing" stays distinct from "", which means
    // top level.
    const auto parentOf = [&](const std::string& uuid) {
        for (const TQlKeychainItem& record : KeychainScans(form.Keychain()).ListItems("system.folder"))
            if (record.uuid == uuid)
                return record.folderUuid;
        return std::string("missing");
    };

    SelectNode("Work");
    // Each drop is made, not just hovered, to show that a refused drop changes nothing.
    for (const char* target : {"Work", "Sub", "SubSub", "All", "Trash"}) {
        SCOPED_TRACE(target);
        EXPECT_FALSE(DragOnto(target, tvFolders, true));
    }
    EXPECT_EQ(parentOf(m_browse->WorkUuid()), "");
    // Onto empty space: already at the top.
    const QPoint below(5, tvFolders->viewport()->height() - 3);
    ASSERT_EQ(tvFolders->itemAt(below), nullptr);
    EXPECT_FALSE(Drag(tvFolders->viewport(), below, tvFolders, true));

    EXPECT_TRUE(DragOnto("Home", tvFolders, true));
    EXPECT_EQ(parentOf(m_browse->WorkUuid()), m_browse->HomeUuid());
    // The moved folder stays selected, its subtree with it.
    ASSERT_NE(Node("Work"), nullptr);
    EXPECT_TRUE(Node("Work")->isSelected());
    EXPECT_EQ(Node("Work")->parent(), Node("Home"));
    EXPECT_EQ(Node("SubSub")->parent(), Node("Sub"));

    // SubSub now sits under Home > Work > Sub; dropping it on empty space lifts it to the top
    // level.
    SelectNode("SubSub");
    const QPoint stillBelow(5, tvFolders->viewport()->height() - 3);
    ASSERT_EQ(tvFolders->itemAt(stillBelow), nullptr);
    EXPECT_TRUE(Drag(tvFolders->viewport(), stillBelow, tvFolders, true));
    EXPECT_EQ(parentOf(subSub), "");
    EXPECT_EQ(Node("SubSub")->parent(), nullptr);
}

TEST_F(FolderTree, FolderDragCarriesOnlyTheSelectedUserFolder) {
    TFrmQlMain& form = MakeForm();
    SelectNode("Trash");
    // System nodes carry no folder uuid to drag.
    EXPECT_EQ(Tree().DraggedFolderUuid(), "");
    SelectNode("Work");
    EXPECT_EQ(Tree().DraggedFolderUuid(), m_browse->WorkUuid());
    // A drag from elsewhere (another program) is refused everywhere.
    QMimeData foreign;
    foreign.setData(kFolderMimeType, QByteArray::fromStdString(m_browse->WorkUuid()));
    EXPECT_FALSE(
        Drag(Tree().viewport(), Tree().visualItemRect(Node("Home")).center(), nullptr, true, &foreign));
    EXPECT_FALSE(DragOnto("Home", Control<TQlCategoryList>(form, "lbCategories"), true));
}

// Work > Level2 > Level3, each with an item; a trashed item of Level3; an item
// of Work that the find bar hides.
class FolderDelete : public FolderTree, public ::testing::WithParamInterface<int> {};

// Parameter is the answer clicked in the delete dialog.
TEST_P(FolderDelete, ReleasesEveryItemOfTheSubtree) {
    const int answer = GetParam();
    const std::string work = m_browse->WorkUuid();
    const std::string level2 = MakeFolder(u"Level2", work);
    const std::string level3 = MakeFolder(u"Level3", level2);
    const std::string inWork = m_browse->Logins()[0].Uuid;  // "alpha"
    const std::string hidden = MakeLogin(u"zulu hidden", work);
    const std::string in2 = MakeLogin(u"in level 2", level2);
    const std::string in3 = MakeLogin(u"in level 3", level3);
    const std::string trashed3 = MakeLogin(u"trashed in level 3", level3);
    // The category objects are cleared and reloaded so the trashed flag is set on fresh items and
    // written to disk, as the assert then checks.
    m_browse->Categories().ClearAll();
    auto& logins = m_browse->Categories().GetLogins();
    logins.Reload();
    for (int i = 0; i < logins.Count(); ++i)
        if (logins.GetItem(i)->GetUuid() == trashed3)
            logins.GetItem(i)->SetTrashed(true);
    ASSERT_TRUE(Facts(trashed3).Trashed);
    const std::string outside = m_browse->Logins()[1].Uuid;
    // Snapshot used by the Cancel case to prove nothing changed.
    const auto before = ReadFacts();

    TFrmQlMain& form = MakeForm();
    SelectNode("Work");
    // Filtering on "alpha" hides the other Work items, so the test shows that items not in the
    // list are released too.
    form.Items().ShowFind(true);
    Control<QLineEdit>(form, "edtFind")->setText("alpha");
    // Lets the find field's handlers run before the reload.
    QTest::qWait(0);
    form.ReloadCategory(form.CurrentCategory(), {});
    ASSERT_EQ(ListTitles(), QStringList{"alpha"});

    const char* button = answer == kFolderDeleteToTrash        ? "btnSendToTrash"
                         : answer == kFolderDeleteToUnassigned ? "btnMoveToUnassigned"
                                                               : "btnCancel";
    // Set up before the click, since the dialog blocks inside it; the named button answers it.
    test::ClickWhenModal<TFrmDeleteDlg>(button, [](TFrmDeleteDlg*) {});
    Control<QToolButton>(form, "btnDel")->click();

    const auto after = ReadFacts();
    // Cancel leaves every item, folder file and node as it was.
    if (answer == kFolderDeleteCancel) {
        for (const auto& [uuid, facts] : before) {
            EXPECT_EQ(after.at(uuid).Trashed, facts.Trashed) << uuid;
            EXPECT_EQ(after.at(uuid).Folder, facts.Folder) << uuid;
        }
        for (const std::string& uuid : {work, level2, level3})
            EXPECT_TRUE(FolderFileExists(uuid));
        EXPECT_NE(Node("Level3"), nullptr);
        return;
    }
    for (const std::string& uuid : {work, level2, level3})
        EXPECT_FALSE(FolderFileExists(uuid)) << uuid;
    for (const auto& [uuid, facts] : after)
        for (const std::string& gone : {work, level2, level3})
            EXPECT_FALSE(SameUuid(facts.Folder, gone)) << uuid << " still points at a deleted folder";
    // Live items of the whole subtree become unassigned, and are trashed only for the Trash
    // answer.
    for (const std::string& uuid : {inWork, hidden, in2, in3}) {
        SCOPED_TRACE(uuid);
        EXPECT_EQ(after.at(uuid).Trashed, answer == kFolderDeleteToTrash);
        EXPECT_EQ(after.at(uuid).Folder, "");
    }
    // The already-trashed item stays trashed, and an item outside the subtree is untouched.
    EXPECT_TRUE(after.at(trashed3).Trashed);
    EXPECT_FALSE(after.at(outside).Trashed);
    // The tree lost the three, and All is shown.
    for (const char* gone : {"Work", "Level2", "Level3"})
        EXPECT_EQ(Node(gone), nullptr) << gone;
    EXPECT_EQ(form.CurrentCategory(), &form.Categories().GetAll());
}

INSTANTIATE_TEST_SUITE_P(Answers, FolderDelete,
                         ::testing::Values(kFolderDeleteToTrash, kFolderDeleteToUnassigned,
                                           kFolderDeleteCancel),
                         [](const ::testing::TestParamInfo<int>& info) {
                             // Case names per answer, e.g.
                             // Answers/FolderDelete.ReleasesEveryItemOfTheSubtree/Cancel.
                             return std::string(info.param == kFolderDeleteToTrash        ? "SendToTrash"
                                                : info.param == kFolderDeleteToUnassigned ? "MoveToUnassigned"
                                                                                          : "Cancel");
                         });

TEST_F(FolderTree, RestoreReturnsItemsToTheirFolderOrUnassigned) {
    const std::string gone = MakeFolder(u"Gone", "");
    const std::string inWork = MakeLogin(u"work thing", m_browse->WorkUuid());
    const std::string inGone = MakeLogin(u"gone thing", gone);
    {
        // Both items are trashed on disk, then their folder Gone is deleted outside the window.
        TQlCategories& c = m_browse->Categories();
        c.ClearAll();
        c.GetLogins().Reload();
        for (int i = 0; i < c.GetLogins().Count(); ++i)
            if (TQlItem* item = c.GetLogins().GetItem(i);
                item->GetUuid() == inWork || item->GetUuid() == inGone)
                item->SetTrashed(true);
        // Removed by someone else, its items left behind.
        c.GetUserFolders().Load();
        for (int i = 0; i < c.GetUserFolders().Count(); ++i)
            if (c.GetUserFolders().GetFolder(i)->GetUuid() == gone)
                c.GetUserFolders().GetFolder(i)->DeleteFolder();
    }
    TFrmQlMain& form = MakeForm();
    QAction* actRestoreFromTrash = Action(form, "actRestoreFromTrash");
    ASSERT_EQ(Node("Gone"), nullptr);
    SelectNode("Trash");
    // "Old login" is a trashed item the vault starts with.
    EXPECT_EQ(ListTitles(), (QStringList{"Old login", "gone thing", "work thing"}));
    SelectItems({inWork, inGone});
    // Refreshes the actions so their enabled state matches the new selection.
    form.ActionUpdater().UpdateAll();
    ASSERT_TRUE(actRestoreFromTrash->isEnabled());
    actRestoreFromTrash->trigger();

    EXPECT_FALSE(Facts(inWork).Trashed);
    // An item goes back to its folder while that still exists; an item of the deleted Gone becomes
    // unassigned.
    EXPECT_EQ(Facts(inWork).Folder, m_browse->WorkUuid());
    EXPECT_FALSE(Facts(inGone).Trashed);
    EXPECT_EQ(Facts(inGone).Folder, "");
    // The Trash is still shown, so only "Old login" is left.
    EXPECT_EQ(ListTitles(), QStringList{"Old login"});

    // Only in the Trash, with a trashed item selected.
    SelectNode("Work");
    form.ActionUpdater().UpdateAll();
    EXPECT_FALSE(actRestoreFromTrash->isEnabled());
}

TEST_F(FolderTree, TrashedItemDroppedOnItsCategoryComesBack) {
    TFrmQlMain& form = MakeForm();
    TQlListView* lvItems = &List();
    SelectNode("Trash");
    SelectItems({m_browse->TrashedUuid()});
    TQlCategoryList& list = *Control<TQlCategoryList>(form, "lbCategories");
    const int logins = list.RowOf(&form.Categories().GetLogins());
    const int notes = list.RowOf(&form.Categories().GetSecureNotes());
    const QPoint notesRow = list.visualItemRect(list.item(notes)).center();
    const QPoint loginsRow = list.visualItemRect(list.item(logins)).center();
    // Refused onto a different category, and refused from the folder tree as a source.
    EXPECT_FALSE(Drag(list.viewport(), notesRow, lvItems, true));
    EXPECT_FALSE(Drag(list.viewport(), loginsRow, &Tree(), true));
    EXPECT_TRUE(Facts(m_browse->TrashedUuid()).Trashed);

    const int count = form.Categories().GetLogins().GetItemCount(false);
    // Onto its own category from the item list, the trashed login is restored; the Trash view
    // loses it and the Logins count grows by one.
    EXPECT_TRUE(Drag(list.viewport(), loginsRow, lvItems, true));
    EXPECT_FALSE(Facts(m_browse->TrashedUuid()).Trashed);
    EXPECT_TRUE(ListTitles().isEmpty());
    EXPECT_EQ(form.Categories().GetLogins().CachedItemCount(), count + 1);
    // Untrashed now: no second restore.
    SelectNode("Unassigned");
    SelectItems({m_browse->TrashedUuid()});
    // Once untrashed, the same drop is refused.
    EXPECT_FALSE(Drag(list.viewport(), loginsRow, lvItems, false));
}

TEST_F(FolderTree, EmptyTrashAsksWithTheCountAndRemovesFilesAndAttachments) {
    auto& dialogs = TestDialogs<test::MockDialogs>();
    const std::string trashed = m_browse->TrashedUuid();
    // Attachment file placed under the trashed item's uuid, to check that emptying the Trash
    // removes it.
    const fs::path attachment = fs::path(m_browse->Path()) / "a" / "default" / "files" / trashed / "scan.txt";
    fs::create_directories(attachment.parent_path());
    std::ofstream(attachment) << "attached";
    TFrmQlMain& form = MakeForm(&dialogs);
    const std::string second = m_browse->Logins()[2].Uuid;
    form.SelectCategory(&form.Categories().GetLogins());
    form.ReloadCategory(form.CurrentCategory(), {});
    SelectItems({second});
    // A second login is trashed, so the Trash holds 2.
    EXPECT_TRUE(DragOnto("Trash", &List(), true));
    SelectNode("Trash");
    ASSERT_EQ(Model().rowCount(), 2);

    // The confirmation must state the count of 2. The first answer is Cancel and the second is OK.
    EXPECT_CALL(dialogs,
                MessageBox(_, TMsgDlgType::mtConfirmation, _, ::testing::Truly([](const QString& text) {
                               return text.contains("2 item(s) will be permanently");
                           }),
                           mbOK | mbCancel, _))
        .WillOnce(Return(mrCancel))
        .WillOnce(Return(mrOk));
    // Cancel keeps the records, the attachment and both rows.
    Action(form, "actEmptyTrash")->trigger();
    EXPECT_TRUE(Facts(trashed).Exists);
    EXPECT_TRUE(fs::exists(attachment));
    EXPECT_EQ(Model().rowCount(), 2);

    // The folder menu's Empty Trash entry takes the OK answer.
    emit Control<QMenu>(form, "pmFolders")->aboutToShow();
    ASSERT_TRUE(Action(form, "mnuEmptyTrash2")->isEnabled());
    Action(form, "mnuEmptyTrash2")->trigger();
    EXPECT_FALSE(Facts(trashed).Exists);
    EXPECT_FALSE(Facts(second).Exists);
    EXPECT_FALSE(fs::exists(fs::path(m_browse->Path()) / "data" / "default" / (trashed + ".quillet")));
    // The whole attachment folder of the item goes, not just the file.
    EXPECT_FALSE(fs::exists(attachment.parent_path()));
    EXPECT_EQ(Model().rowCount(), 0);
    // A live login is not touched.
    EXPECT_TRUE(Facts(m_browse->Logins()[0].Uuid).Exists);

    // Nothing left: no question at all.
    ::testing::Mock::VerifyAndClearExpectations(&dialogs);
    EXPECT_CALL(dialogs, MessageBox).Times(0);
    Action(form, "actEmptyTrash")->trigger();
}

TEST_F(FolderTree, DetailDeleteSelectsTheNeighbour) {
    TFrmQlMain& form = MakeForm();
    form.SelectCategory(&form.Categories().GetLogins());
    form.ReloadCategory(form.CurrentCategory(), {});
    ASSERT_EQ(Model().rowCount(), 4);
    const auto uuidAt = [&](int row) { return Model().ItemAt(row)->GetUuid(); };
    const std::string first = uuidAt(0), second = uuidAt(1), third = uuidAt(2), last = uuidAt(3);

    // Below, skipping selected rows; then above; then nothing.
    SelectItems({second, third});
    // Rows 1 and 2 are selected, so the neighbour below row 1 that isn't selected is row 3.
    EXPECT_EQ(form.Items().GetNeighbourUuid(Model().ItemAt(1)), last);
    SelectItems({second, last});
    // Row 3 has nothing below, so the search turns upward and skips selected row 1: row 2
    // ("third").
    EXPECT_EQ(form.Items().GetNeighbourUuid(Model().ItemAt(3)), third);

    // The detail pane's Delete button.
    SelectItems({last});
    QPushButton* button = nullptr;
    // The Delete button is taken from whichever created detail frame is visible.
    for (TFrmDetailBase* frame : form.CreatedDetailFrames())
        if (frame->isVisible())
            button = frame->btnDelete;
    ASSERT_NE(button, nullptr);
    button->click();
    EXPECT_TRUE(Facts(last).Trashed);
    ASSERT_NE(form.SelectedItem(), nullptr);
    // After the last row is trashed, its neighbour above is selected.
    EXPECT_EQ(form.SelectedItem()->GetUuid(), third);

    SelectItems({first});
    form.Folders().TrashSelectedItem();
    // From the first row, the neighbour below is selected.
    EXPECT_EQ(form.SelectedItem()->GetUuid(), second);

    // A trashed item, or none: a beep and no change.
    SelectNode("Trash");
    SelectItems({first});
    // In the Trash the selected item is already trashed, so trashing beeps once and changes
    // nothing.
    const size_t beeps = Beeps().size();
    form.Folders().TrashSelectedItem();
    EXPECT_EQ(Beeps().size(), beeps + 1);
}

TEST_F(FolderTree, NestedTreeWhileRenaming) {
    const std::string level2 = MakeFolder(u"Projects", m_browse->WorkUuid());
    MakeFolder(u"Archive 2025", level2);
    MakeFolder(u"Receipts", m_browse->HomeUuid());
    TFrmQlMain& form = MakeForm();
    SelectNode("Projects");
    QTest::keyClick(&Tree(), Qt::Key_F2);
    QLineEdit* editor = Editor();
    ASSERT_NE(editor, nullptr);
    // Text is set but not committed, so the tree is checked while the editor is still open.
    editor->setText("Projects renamed");
    QCoreApplication::processEvents();
    EXPECT_TRUE(Node("Archive 2025")->parent() == Node("Projects"));
    // Saves an image of the nested tree with the editor open.
    test::SaveScreenshot(&form, "folder_tree_renaming");
}

}  // namespace
}  // namespace quillet
