// The main window's folder tree: renaming, moving and deleting folders,
// moving items between folders and into and out of the Trash by drag and
// drop, emptying the Trash and restoring from it.
#include <QAbstractItemDelegate>
#include <QAction>
#include <QMenu>
#include <QTimer>
#include <QToolButton>

#include "desktop/action_updater.h"
#include "desktop/category_list.h"
#include "desktop/folder_tree.h"
#include "desktop/forms/delete_dlg.h"
#include "desktop/forms/item_form_support.h"
#include "desktop/forms/item_frames.h"
#include "desktop/forms/main_form.h"
#include "desktop/item_list.h"
#include "platform/errors.h"
#include "vault/categories.h"
#include "vault/keychain.h"
#include "vault/keychain_scans.h"
#include "vault/ql_consts.h"
#include "vault/settings.h"
#include "vault/tw_file.h"
#include "vault/ui/ql_dialogs.h"
#include "widgets/error_dlg.h"
#include "widgets/message_beep.h"

#include <set>

namespace quillet {

namespace {

// Column 0 of each node holds a raw category pointer under Qt::UserRole. A null node gives null.
TQlCustomCategory* CategoryOfNode(const QTreeWidgetItem* node) {
    return node ? static_cast<TQlCustomCategory*>(node->data(0, Qt::UserRole).value<void*>()) : nullptr;
}

QString LowerUuid(const std::string& uuid) {
    // Uuids are lowercased so that the set lookups in ReleaseFolderItems ignore case.
    return QString::fromStdString(uuid).toLower();
}

// Runs a command of the window; a failure is shown, a cancelled one is not.
template <typename F>
void Guarded(F&& command) {
    // The two quiet exceptions are caught first. A std::exception handler placed above them would
    // take either one that derives from it, and it would be shown.
    try {
        command();
    } catch (const EQlSilent&) {
    } catch (const EQlLoginCancel&) {
    } catch (const std::exception& e) {
        ShowError(QString::fromStdString(e.what()));
    }
}

// %1 is filled with the count of trashed items found by a vault scan.
const QString kEmptyTrashText = QStringLiteral(
    "Are you sure you want to remove all items in the Trash permanently?\n\n"
    "%1 item(s) will be permanently destroyed. You cannot undo this action.");

// Only pointer comparisons here: a node may outlive the folder object it
// names while the tree is being rebuilt.
TFolderNodeKind KindOfNode(TQlCategories& categories, const QTreeWidgetItem* node) {
    const TQlCustomCategory* category = CategoryOfNode(node);
    if (!category)
        return TFolderNodeKind::None;
    if (category == &categories.GetAll())
        return TFolderNodeKind::All;
    if (category == &categories.GetUnassigned())
        return TFolderNodeKind::Unassigned;
    if (category == &categories.GetTrash())
        return TFolderNodeKind::Trash;
    return TFolderNodeKind::User;
}

TQlUserFolder* UserFolderOfNode(TQlCategories& categories, const QTreeWidgetItem* node) {
    // The static_cast relies on KindOfNode having ruled out the All, Unassigned and Trash nodes.
    return KindOfNode(categories, node) == TFolderNodeKind::User
               ? static_cast<TQlUserFolder*>(CategoryOfNode(node))
               : nullptr;
}

}  // namespace

void TFrmQlMain::ConnectFolders() {
    // Drag-over callbacks answer directly and catch their own exceptions. Drop callbacks run
    // through Guarded, so a failed drop is shown rather than escaping the event handler.
    auto* tree = static_cast<TQlFolderTree*>(tvFolders);
    tree->OnDragOver = [this](QObject* source, QTreeWidgetItem* target) {
        return tvFoldersDragOver(source, target);
    };
    tree->OnDragDrop = [this](QObject* source, QTreeWidgetItem* target) {
        Guarded([&] { tvFoldersDragDrop(source, target); });
    };
    tree->DraggedFolderUuid = [this] {
        // While the vault is locked no uuid is offered, so a folder drag carries nothing.
        return m_keychain->Locked() ? std::string() : GetSelectedFolderUuid();
    };
    tree->OnRename = [this] { RenameSelectedFolder(); };

    // The drop target is parented to the list's viewport, which owns it. Positions are mapped to
    // rows with itemAt, so a drop on empty space is refused.
    auto* categoryDrops = new TQlDropTarget(lbCategories->viewport());
    categoryDrops->setObjectName(QStringLiteral("lbCategoriesDrops"));
    categoryDrops->OnDragOver = [this](QObject* source, const QPoint& pos) {
        const QListWidgetItem* row = lbCategories->itemAt(pos);
        return row && lbCategoriesDragOver(source, lbCategories->row(row));
    };
    categoryDrops->OnDragDrop = [this](QObject* source, const QPoint& pos) {
        if (const QListWidgetItem* row = lbCategories->itemAt(pos))
            Guarded([&] { lbCategoriesDragDrop(source, lbCategories->row(row)); });
    };

    new TQlFolderStrip(pnlFolders, btnAdd, btnDel);

    connect(tvFolders, &QTreeWidget::itemSelectionChanged, this, [this] {
        // m_folderSelecting is raised during SortFolderNodes, which keeps button updates from
        // running while nodes are moved.
        if (m_folderSelecting == 0)
            UpdateFolderButtons();
    });
    connect(tvFolders, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* node, int column) {
        // Only column 0 edits count. The text resets done in tvFoldersEdited are made under a
        // QSignalBlocker, so they do not come back here.
        if (column == 0 && m_folderSelecting == 0)
            tvFoldersEdited(node);
    });
    connect(btnDel, &QToolButton::clicked, this,
            [this] { Guarded([this] { DeleteFolder(CurrentCategory()); }); });
    connect(mnuDel, &QAction::triggered, this,
            [this] { Guarded([this] { DeleteFolder(CurrentCategory()); }); });
    connect(mnuRename, &QAction::triggered, this, [this] { RenameSelectedFolder(); });
    connect(pmFolders, &QMenu::aboutToShow, this, [this] { pmFoldersPopup(); });
    connect(actEmptyTrash, &QAction::triggered, this,
            [this] { Guarded([this] { actEmptyTrashExecute(); }); });
    connect(mnuEmptyTrash2, &QAction::triggered, this,
            [this] { Guarded([this] { actEmptyTrashExecute(); }); });
    connect(actRestoreFromTrash, &QAction::triggered, this,
            [this] { Guarded([this] { actRestoreFromTrashExecute(); }); });
    // Each pass of the updater also refreshes the folder buttons, which keeps them in step with
    // lock state and selection.
    m_updater->Add(actRestoreFromTrash, [this](QAction& action) {
        action.setEnabled(CanRestoreFromTrash());
        UpdateFolderButtons();
    });
    // Delete in a detail frame trashes the selected item; it does not destroy it.
    m_forms->OnDelete = [this](TFrmDetailBase*) { Guarded([this] { TrashSelectedItem(); }); };
}

// ---- Buttons and menu

void TFrmQlMain::UpdateFolderButtons() {
    const bool unlocked = !m_keychain->Locked();
    btnAdd->setEnabled(unlocked);
    const auto selected = tvFolders->selectedItems();
    // Deleting is offered only for a user folder; the All, Unassigned and Trash nodes cannot be
    // deleted.
    btnDel->setEnabled(unlocked && !selected.isEmpty() &&
                       KindOfNode(*m_categories, selected.first()) == TFolderNodeKind::User);
}

void TFrmQlMain::pmFoldersPopup() {
    const bool unlocked = !m_keychain->Locked();
    const auto selected = tvFolders->selectedItems();
    const TFolderNodeKind kind =
        selected.isEmpty() ? TFolderNodeKind::None : KindOfNode(*m_categories, selected.first());
    mnuAdd->setEnabled(unlocked);
    mnuDel->setEnabled(unlocked && kind == TFolderNodeKind::User);
    mnuRename->setEnabled(unlocked && kind == TFolderNodeKind::User);
    mnuEmptyTrash2->setEnabled(unlocked && kind == TFolderNodeKind::Trash);
    // The Empty Trash entry is hidden, not only disabled, on every node but the Trash.
    mnuEmptyTrash2->setVisible(unlocked && kind == TFolderNodeKind::Trash);
}

// ---- Renaming

void TFrmQlMain::RenameSelectedFolder() {
    if (m_keychain->Locked())
        return;
    const auto selected = tvFolders->selectedItems();
    // In-place editing is for user folders only.
    if (selected.isEmpty() || KindOfNode(*m_categories, selected.first()) != TFolderNodeKind::User)
        return;
    QTreeWidgetItem* node = selected.first();
    {
        // Blocked so that the flag change does not emit itemChanged and start tvFoldersEdited.
        QSignalBlocker block(tvFolders);
        node->setFlags(node->flags() | Qt::ItemIsEditable);
    }
    tvFolders->setFocus();
    tvFolders->editItem(node, 0);
    // Asks the updater to re-evaluate the action states.
    m_updater->Request();
}

void TFrmQlMain::tvFoldersEdited(QTreeWidgetItem* node) {
    TQlUserFolder* folder = UserFolderOfNode(*m_categories, node);
    if (!folder || m_keychain->Locked())
        return;
    const QString before = QString::fromStdU16String(folder->GetCaption());
    // The text is trimmed before comparing: "  Bank " becomes "Bank". If the caption is already
    // "Bank", the node is reset to "Bank" and nothing is saved.
    const QString title = node->text(0).trimmed();
    // The text is changed only when it differs, and under a signal blocker so that itemChanged
    // does not fire again.
    const auto show = [&](const QString& text) {
        if (node->text(0) != text) {
            QSignalBlocker block(tvFolders);
            node->setText(0, text);
        }
    };
    if (title == before) {
        show(before);
        return;
    }
    // A blank name is no name: the folder keeps the one it has.
    if (title.isEmpty()) {
        show(before);
        MessageBeep(TBeepType::Error);
        return;
    }
    try {
        // If SetTitle throws, the node shows the old caption again and the error is shown.
        folder->SetTitle(title.toStdU16String());
    } catch (const std::exception& e) {
        show(before);
        ShowError(QString::fromStdString(e.what()));
        return;
    }
    show(title);
    // After the editor has closed: the node must not move under it.
    QTimer::singleShot(0, this, [this] { SortFolderNodes(); });
}

void TFrmQlMain::SortFolderNodes() {
    if (m_keychain->Locked())
        return;
    TQlCategories& categories = *m_categories;
    // The counter silences selection-change handling while SortNodes moves nodes. Folder kind
    // comes first in the comparison, then the caption.
    ++m_folderSelecting;
    static_cast<TQlFolderTree*>(tvFolders)->SortNodes([&categories](QTreeWidgetItem* a, QTreeWidgetItem* b) {
        return CompareFolderNodes(KindOfNode(categories, a), a->text(0).toStdU16String(),
                                  KindOfNode(categories, b), b->text(0).toStdU16String()) < 0;
    });
    --m_folderSelecting;
    // Moving nodes can scroll the selection out of view, so the view is brought back to it.
    if (const auto selected = tvFolders->selectedItems(); !selected.isEmpty())
        tvFolders->scrollToItem(selected.first());
}

// ---- Deleting a folder

bool TFrmQlMain::DeleteFolder(TQlCustomCategory* category) {
    // Returns false only for a category that is not a user folder. Any dialog answer other than
    // the two delete choices counts as a cancel and still returns true.
    auto* folder = dynamic_cast<TQlUserFolder*>(category);
    if (!folder)
        return false;
    const int answer = AskFolderDelete(QString::fromStdU16String(folder->GetCaption()));
    if (answer != kFolderDeleteToTrash && answer != kFolderDeleteToUnassigned)
        return true;
    // The list may show the folder or one below it, whose objects go with the
    // rebuilt tree.
    FillItemList(nullptr, {}, false);
    try {
        ReleaseFolderItems(*folder, answer == kFolderDeleteToTrash);
        folder->DeleteFolder();
    } catch (...) {
        // On failure the tree is rebuilt with the folder selected, and the exception goes on to
        // Guarded.
        FillFolders(folder);
        throw;
    }
    FillFolders(nullptr);
    // After a successful delete the window moves to All, reloads it, and refreshes the counts.
    if (!m_keychain->Locked()) {
        TQlAll& all = m_categories->GetAll();
        SelectCategory(&all);
        ReloadCategory(&all, {});
        RecountCategories();
    }
    return true;
}

void TFrmQlMain::ReleaseFolderItems(TQlUserFolder& folder, bool toTrash) {
    // The items come from a scan of the vault, not from the lists: a subfolder
    // never shown, or a list cut down by the find bar, would leave items
    // pointing at a folder that no longer exists.
    std::set<QString> doomed;
    // Holds the uuids of the folder and all folders below it. Both trashed and live records are
    // scanned.
    for (const std::string& uuid : folder.GetSubtreeUuids())
        doomed.insert(LowerUuid(uuid));
    TQlKeychainScans scans = KeychainScans(*m_keychain);
    for (const bool trashed : {true, false}) {
        for (const TQlKeychainItem& record : scans.ListItemsByTrashed(trashed)) {
            // Records with no folder, or with a folder outside the doomed set, are left alone.
            if (record.folderUuid.empty() || !doomed.count(LowerUuid(record.folderUuid)))
                continue;
            const TQlItemClass* itemClass = TQlCategories::ItemClassOfTypeName(record.typeName);
            // Records of an unknown type or with an invalid id are skipped.
            if (!itemClass || !IsValidId(record.uuid))
                continue;
            std::unique_ptr<TQlItem> item = itemClass->Create(*m_keychain, record.uuid);
            item->AssignKeychainItem(record);
            // Items already in the Trash have their folder cleared outside a TQlItemUpdate and
            // stay trashed whatever toTrash says. Live items are committed through an update scope
            // and are sent to the Trash only when toTrash is set.
            if (trashed) {
                item->SetFolderUuid({});
                continue;
            }
            TQlItemUpdate update(*item);
            item->SetFolderUuid({});
            if (toTrash)
                item->SetTrashed(true);
            update.Commit();
        }
    }
}

// ---- Items into the Trash and out of it

std::string TFrmQlMain::GetNeighbourUuid(TQlItem* item) const {
    TQlItemModel* model = lvItems->ItemModel();
    QItemSelectionModel* selection = lvItems->selectionModel();
    int start = -1;
    // Finds the item's row, then the first unselected row below it, otherwise the first above.
    // Example: with five rows, the item at row 2 and rows 2-3 selected, row 4's uuid is returned;
    // with rows 2-4 selected, row 1's. An item not in the list gives an empty string.
    for (int row = 0; row < model->rowCount() && start < 0; ++row)
        if (item && model->ItemAt(row) == item)
            start = row;
    if (start < 0)
        return {};
    for (int row = start + 1; row < model->rowCount(); ++row)
        if (!selection->isRowSelected(row, QModelIndex()))
            return model->ItemAt(row) ? model->ItemAt(row)->GetUuid() : std::string();
    for (int row = start - 1; row >= 0; --row)
        if (!selection->isRowSelected(row, QModelIndex()))
            return model->ItemAt(row) ? model->ItemAt(row)->GetUuid() : std::string();
    return {};
}

void TFrmQlMain::TrashSelectedItem() {
    TQlItem* item = SelectedItem();
    // Beeps when nothing is selected or the item is already trashed.
    if (!item || item->IsTrashed()) {
        MessageBeep(TBeepType::Error);
        return;
    }
    // The neighbour is found before trashing, because the reload drops the item from the list.
    const std::string neighbour = GetNeighbourUuid(item);
    item->SetTrashed(true);
    if (TQlCustomCategory* category = CurrentCategory())
        ReloadCategory(category, neighbour);
    RecountCategories();
}

bool TFrmQlMain::FolderExists(const std::string& uuid) const {
    // Existence is judged by the folder's file under the vault path, and an invalid id is rejected
    // before the path is built.
    return IsValidId(uuid) && FileExistsQuiet(m_keychain->Path() + "/data/default/" + uuid + ".quillet");
}

void TFrmQlMain::RestoreItem(TQlItem& item) {
    // One update scope covers both changes, so they are committed together.
    TQlItemUpdate update(item);
    item.SetTrashed(false);
    // Back where it was, or Unassigned when that folder is gone.
    if (!item.GetFolderUuid().empty() && !FolderExists(item.GetFolderUuid()))
        item.SetFolderUuid({});
    update.Commit();
}

void TFrmQlMain::RecountCategories() {
    // The counts the list shows are remembered ones: one pass finds them again.
    if (GetSettingBool(kSettingViewItemCounts) && !m_keychain->Locked() && lbCategories->count() > 0)
        m_categories->CountSystemItems();
    lbCategories->viewport()->update();
}

bool TFrmQlMain::CanRestoreFromTrash() const {
    // Any exception gives false, so the updater callback that calls this never throws.
    try {
        if (m_keychain->Locked() || CurrentCategory() != &m_categories->GetTrash())
            return false;
        TQlItem* item = SelectedItem();
        return item && item->IsTrashed();
    } catch (const std::exception&) {
        return false;
    }
}

void TFrmQlMain::actRestoreFromTrashExecute() {
    if (!CanRestoreFromTrash())
        return;
    for (TQlItem* item : SelectedItems())
        RestoreItem(*item);
    if (TQlCustomCategory* category = CurrentCategory())
        ReloadCategory(category, {});
    RecountCategories();
}

void TFrmQlMain::actEmptyTrashExecute() {
    if (m_keychain->Locked())
        return;
    // The count comes from a vault scan, not from the list, so items hidden by the find bar are
    // included. Zero trashed items ends the method with no dialog.
    const int count = KeychainScans(*m_keychain).CountItemsByTrashed(true);
    if (count < 1)
        return;
    if (Dialogs().MessageBox(this, TMsgDlgType::mtConfirmation, QStringLiteral("Confirmation"),
                             kEmptyTrashText.arg(count), mbOK | mbCancel, mbCancel) != mrOk)
        return;
    TQlTrash& trash = m_categories->GetTrash();
    // The Trash is treated as shown when it is either the current category or the category of the
    // list's model.
    const bool shown = CurrentCategory() == &trash || lvItems->ItemModel()->Category() == &trash;
    if (shown)
        FillItemList(nullptr, {}, false);  // its items go with the files
    try {
        trash.EmptyTrash();
    } catch (...) {
        if (shown)
            ReloadCategory(&trash, {});
        throw;
    }
    if (shown)
        FillItemList(&trash, {}, false);
    lbCategories->viewport()->update();
}

// ---- Drag and drop

bool TFrmQlMain::tvFoldersDragOver(QObject* source, QTreeWidgetItem* target) {
    if (m_keychain->Locked())
        return false;
    try {
        // Only the first selected item is checked against the target, and its trashed state and
        // current folder are passed along. Any exception gives false.
        if (source == lvItems) {
            TQlItem* item = SelectedItem();
            const TFolderNodeKind kind = KindOfNode(*m_categories, target);
            if (!item || kind == TFolderNodeKind::None)
                return false;
            const TQlUserFolder* folder = UserFolderOfNode(*m_categories, target);
            return AcceptsItemDrop(kind, folder ? folder->GetUuid() : std::string(), item->IsTrashed(),
                                   item->GetFolderUuid());
        }
        if (source == tvFolders) {
            const auto selected = tvFolders->selectedItems();
            TQlUserFolder* dragged =
                selected.isEmpty() ? nullptr : UserFolderOfNode(*m_categories, selected.first());
            if (!dragged)
                return false;
            const TQlUserFolder* folder = UserFolderOfNode(*m_categories, target);
            std::vector<std::string> ancestors;
            // Collects the uuids of every user folder above the target, nearest first, for
            // AcceptsFolderDrop.
            for (QTreeWidgetItem* up = target ? target->parent() : nullptr; up; up = up->parent())
                if (const TQlUserFolder* above = UserFolderOfNode(*m_categories, up))
                    ancestors.push_back(above->GetUuid());
            return AcceptsFolderDrop(dragged->GetUuid(), dragged->GetFolderUuid(),
                                     KindOfNode(*m_categories, target),
                                     folder ? folder->GetUuid() : std::string(), ancestors);
        }
    } catch (const std::exception&) {
    }
    return false;
}

void TFrmQlMain::tvFoldersDragDrop(QObject* source, QTreeWidgetItem* target) {
    // The drop repeats the drag-over check, so it follows the same rule.
    if (!tvFoldersDragOver(source, target))
        return;
    if (source == tvFolders) {
        auto* dragged = UserFolderOfNode(*m_categories, tvFolders->selectedItems().first());
        const TQlUserFolder* folder = UserFolderOfNode(*m_categories, target);
        const std::string parent = folder ? folder->GetUuid() : std::string();
        // Dropping a folder on the parent it already has changes nothing. Otherwise the tree is
        // rebuilt with the moved folder selected, whether the move succeeds or fails.
        if (parent == dragged->GetFolderUuid())
            return;
        try {
            dragged->SetFolderUuid(parent);
        } catch (...) {
            FillFolders(dragged);
            throw;
        }
        FillFolders(dragged);
        return;
    }

    const TFolderNodeKind kind = KindOfNode(*m_categories, target);
    const std::vector<TQlItem*> items = SelectedItems();
    TQlCustomCategory* current = CurrentCategory();
    // True when the list shows Unassigned, the Trash or a user folder, whose contents change when
    // an item's folder or trashed state changes.
    const bool currentIsFolder =
        current && (current == &m_categories->GetUnassigned() || current == &m_categories->GetTrash() ||
                    dynamic_cast<TQlUserFolder*>(current));
    if (kind == TFolderNodeKind::Unassigned) {
        // Each item is taken out of its folder and out of the Trash in one committed update. The
        // list is reloaded unless it already shows Unassigned.
        for (TQlItem* item : items) {
            TQlItemUpdate update(*item);
            item->SetFolderUuid({});
            item->SetTrashed(false);
            update.Commit();
        }
        if (currentIsFolder && current != &m_categories->GetUnassigned())
            ReloadCategory(current, {});
    } else if (kind == TFolderNodeKind::Trash) {
        // Only the trashed flag is set; the folder is kept, so RestoreItem can put the item back
        // where it was.
        for (TQlItem* item : items)
            item->SetTrashed(true);
        if (current)
            ReloadCategory(current, {});
    } else if (kind == TFolderNodeKind::User) {
        const std::string uuid = UserFolderOfNode(*m_categories, target)->GetUuid();
        // Each item is taken out of the Trash and into the target folder in one committed update.
        for (TQlItem* item : items) {
            TQlItemUpdate update(*item);
            item->SetTrashed(false);
            item->SetFolderUuid(uuid);
            update.Commit();
        }
        if (currentIsFolder)
            ReloadCategory(current, {});
    }
    RecountCategories();
}

bool TFrmQlMain::lbCategoriesDragOver(QObject* source, int row) {
    // Accepted only from the item list, and only when the first selected item is trashed and has
    // the row's item class.
    if (m_keychain->Locked() || source != lvItems)
        return false;
    try {
        TQlItem* item = SelectedItem();
        TQlSystemCategory* category =
            row >= 0 && row < lbCategories->count() ? lbCategories->CategoryAt(row) : nullptr;
        return item && category && &item->GetClass() == &category->GetItemClass() && item->IsTrashed();
    } catch (const std::exception&) {
        return false;
    }
}

void TFrmQlMain::lbCategoriesDragDrop(QObject* source, int row) {
    if (!lbCategoriesDragOver(source, row))
        return;
    TQlSystemCategory* category = lbCategories->CategoryAt(row);
    // Dropping trashed items on their category takes them out of the Trash.
    for (TQlItem* item : SelectedItems())
        if (&item->GetClass() == &category->GetItemClass())
            RestoreItem(*item);
    if (TQlCustomCategory* current = CurrentCategory())
        ReloadCategory(current, {});
    category->GetItemCount(false);
    lbCategories->viewport()->update();
}

}  // namespace quillet
