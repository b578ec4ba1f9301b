#include "desktop/forms/folder_pane.h"

#include <QAbstractItemDelegate>
#include <QAction>
#include <QBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <functional>

#include "desktop/action_updater.h"
#include "desktop/category_list.h"
#include "desktop/folder_tree.h"
#include "desktop/forms/delete_dlg.h"
#include "desktop/forms/item_form_support.h"
#include "desktop/forms/item_frames.h"
#include "desktop/item_list.h"
#include "platform/errors.h"
#include "platform/text.h"
#include "vault/app/settings.h"
#include "vault/files/tw_file.h"
#include "vault/keychain/categories.h"
#include "vault/keychain/keychain.h"
#include "vault/scan/keychain_scans.h"
#include "vault/text/ql_consts.h"
#include "vault/ui/images.h"
#include "vault/ui/ql_dialogs.h"
#include "widgets/error_dlg.h"
#include "widgets/message_beep.h"

#include <set>

namespace quillet {

namespace {

enum TFolderImage { fiSystem = 0, fiTrash = 1, fiUser = 2 };

TQlCustomCategory* CategoryOfNode(const QTreeWidgetItem* node) {
    return node ? static_cast<TQlCustomCategory*>(node->data(0, Qt::UserRole).value<void*>()) : nullptr;
}

QString LowerUuid(const std::string& uuid) {
    return QString::fromStdString(uuid).toLower();
}

// Runs a command of the window; a failure is shown, sounding on the beep, a
// cancelled one is not.
template <typename F>
void Guarded(IQlBeep& beep, F&& command) {
    try {
        command();
    } catch (const EQlSilent&) {
    } catch (const EQlLoginCancel&) {
    } catch (const std::exception& e) {
        ShowError(beep, QString::fromStdString(e.what()));
    }
}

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
    return KindOfNode(categories, node) == TFolderNodeKind::User
               ? static_cast<TQlUserFolder*>(CategoryOfNode(node))
               : nullptr;
}

}  // namespace

TQlFolderPane::TQlFolderPane(TQlFormServices services, IQlFolderPaneHost& host, TKeychain& keychain,
                             TQlCategoryList& categories, QWidget* parent)
    : m_services(services), m_host(host), m_keychain(keychain), m_categoryList(categories) {
    tvFolders = new TQlFolderTree(parent);
    tvFolders->setObjectName(QStringLiteral("tvFolders"));
    tvFolders->setHeaderHidden(true);
    tvFolders->setIndentation(19);
    tvFolders->setRootIsDecorated(true);
    tvFolders->setSelectionBehavior(QAbstractItemView::SelectRows);
    tvFolders->setContextMenuPolicy(Qt::CustomContextMenu);
    pnlFolders = new QWidget(parent);
    pnlFolders->setObjectName(QStringLiteral("pnlFolders"));
    pnlFolders->setFixedHeight(22);
    auto* folders = new QHBoxLayout(pnlFolders);
    folders->setContentsMargins(0, 0, 0, 0);
    folders->setSpacing(0);
    btnAdd = new QToolButton(pnlFolders);
    btnAdd->setObjectName(QStringLiteral("btnAdd"));
    btnAdd->setText(QStringLiteral("  Add"));
    btnAdd->setToolTip(QStringLiteral("New Folder"));
    btnDel = new QToolButton(pnlFolders);
    btnDel->setObjectName(QStringLiteral("btnDel"));
    btnDel->setText(QStringLiteral("  Delete"));
    btnDel->setToolTip(QStringLiteral("Delete Folder"));
    for (QToolButton* b : {btnAdd, btnDel}) {
        b->setAutoRaise(true);
        b->setEnabled(false);
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        b->setFixedHeight(22);
        b->setFocusPolicy(Qt::NoFocus);
        folders->addWidget(b);
    }

    // A folder the user selects is shown before the strip follows it.
    connect(tvFolders, &QTreeWidget::itemSelectionChanged, this, [this] {
        if (m_selecting > 0 || m_keychain.Locked() || tvFolders->selectedItems().isEmpty())
            return;
        emit FolderSelected();
    });
}

TQlFolderPane::~TQlFolderPane() = default;

void TQlFolderPane::AddTo(QBoxLayout& layout) {
    layout.addWidget(tvFolders, 1);
    layout.addSpacing(2);
    layout.addWidget(pnlFolders);
}

void TQlFolderPane::Connect(const TCommands& commands, TQlActionUpdater& updater, TItemForms& forms) {
    m_commands = commands;
    m_updater = &updater;
    pmFolders = new QMenu(tvFolders->window());
    pmFolders->setObjectName(QStringLiteral("pmFolders"));
    pmFolders->addActions({commands.Add, commands.Delete, commands.Rename, commands.EmptyTrashMenu});
    connect(tvFolders, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { pmFolders->popup(tvFolders->viewport()->mapToGlobal(pos)); });
    connect(btnAdd, &QToolButton::clicked, this, &TQlFolderPane::AddClicked);

    auto* tree = static_cast<TQlFolderTree*>(tvFolders);
    tree->OnDragOver = [this](QObject* source, QTreeWidgetItem* target) {
        return tvFoldersDragOver(source, target);
    };
    tree->OnDragDrop = [this](QObject* source, QTreeWidgetItem* target) {
        Guarded(m_services.Beep, [&] { tvFoldersDragDrop(source, target); });
    };
    tree->DraggedFolderUuid = [this] {
        return m_keychain.Locked() ? std::string() : GetSelectedFolderUuid();
    };
    tree->OnRename = [this] { RenameSelectedFolder(); };

    auto* categoryDrops = new TQlDropTarget(m_categoryList.viewport());
    categoryDrops->setObjectName(QStringLiteral("lbCategoriesDrops"));
    categoryDrops->OnDragOver = [this](QObject* source, const QPoint& pos) {
        const QListWidgetItem* row = m_categoryList.itemAt(pos);
        return row && lbCategoriesDragOver(source, m_categoryList.row(row));
    };
    categoryDrops->OnDragDrop = [this](QObject* source, const QPoint& pos) {
        if (const QListWidgetItem* row = m_categoryList.itemAt(pos))
            Guarded(m_services.Beep, [&] { lbCategoriesDragDrop(source, m_categoryList.row(row)); });
    };

    new TQlFolderStrip(pnlFolders, btnAdd, btnDel);

    connect(tvFolders, &QTreeWidget::itemSelectionChanged, this, [this] {
        if (m_selecting == 0)
            UpdateFolderButtons();
    });
    connect(tvFolders, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* node, int column) {
        if (column == 0 && m_selecting == 0)
            tvFoldersEdited(node);
    });
    connect(btnDel, &QToolButton::clicked, this,
            [this] { Guarded(m_services.Beep, [this] { DeleteFolder(m_host.CurrentCategory()); }); });
    connect(commands.Delete, &QAction::triggered, this,
            [this] { Guarded(m_services.Beep, [this] { DeleteFolder(m_host.CurrentCategory()); }); });
    connect(commands.Rename, &QAction::triggered, this, [this] { RenameSelectedFolder(); });
    connect(pmFolders, &QMenu::aboutToShow, this, [this] { pmFoldersPopup(); });
    connect(commands.EmptyTrash, &QAction::triggered, this,
            [this] { Guarded(m_services.Beep, [this] { actEmptyTrashExecute(); }); });
    connect(commands.EmptyTrashMenu, &QAction::triggered, this,
            [this] { Guarded(m_services.Beep, [this] { actEmptyTrashExecute(); }); });
    connect(commands.RestoreFromTrash, &QAction::triggered, this,
            [this] { Guarded(m_services.Beep, [this] { actRestoreFromTrashExecute(); }); });
    updater.Add(commands.RestoreFromTrash, [this](QAction& action) {
        action.setEnabled(CanRestoreFromTrash());
        UpdateFolderButtons();
    });
    forms.OnDelete = [this](TFrmDetailBase*) { Guarded(m_services.Beep, [this] { TrashSelectedItem(); }); };
}

void TQlFolderPane::SetAddEnabled(bool enabled) {
    btnAdd->setEnabled(enabled);
}

// ---- The tree

void TQlFolderPane::FillFolders(TQlCustomCategory* select) {
    ++m_selecting;
    const std::string selectUuid =
        dynamic_cast<TQlUserFolder*>(select) ? static_cast<TQlUserFolder*>(select)->GetUuid() : std::string();
    QTreeWidgetItem* selected = nullptr;
    try {
        tvFolders->setUpdatesEnabled(false);
        tvFolders->clear();
        if (!m_folderImages) {
            m_folderImages = std::make_unique<TImageList>(16, 16);
            for (const char* name : {"SystemFolder", "TrashFolder", "UserFolder"})
                m_folderImages->AddPngResource(QString::fromUtf8(name), false);
        }
        auto addNode = [this](QTreeWidgetItem* parent, TQlCustomCategory* category, int image) {
            auto* node = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tvFolders);
            node->setText(0, QString::fromStdU16String(category->GetCaption()));
            node->setData(0, Qt::UserRole, QVariant::fromValue<void*>(category));
            if (image < m_folderImages->Count())
                node->setIcon(0, m_folderImages->Icon(image));
            return node;
        };
        TQlCategories& categories = Categories();
        for (TQlCustomCategory* system : std::initializer_list<TQlCustomCategory*>{
                 &categories.GetAll(), &categories.GetUnassigned(), &categories.GetTrash()}) {
            QTreeWidgetItem* node =
                addNode(nullptr, system, system == &categories.GetTrash() ? fiTrash : fiSystem);
            if (system == select)
                selected = node;
        }
        TQlUserFolders& top = categories.GetUserFolders();
        top.Load();
        std::function<void(QTreeWidgetItem*, TQlUserFolders&)> addFolders = [&](QTreeWidgetItem* parent,
                                                                                TQlUserFolders& folders) {
            for (int i = 0; i < folders.Count(); ++i) {
                TQlUserFolder* folder = folders.GetFolder(i);
                QTreeWidgetItem* node = addNode(parent, folder, fiUser);
                if (!selectUuid.empty() && platform::SameTextUtf8Folded(folder->GetUuid(), selectUuid))
                    selected = node;
                addFolders(node, folder->GetSubfolders());
            }
        };
        addFolders(nullptr, top);
    } catch (...) {
        // A folder file that cannot be read leaves the nodes made so far.
    }
    tvFolders->expandAll();
    if (selected) {
        tvFolders->setCurrentItem(selected);
        selected->setSelected(true);
        tvFolders->scrollToItem(selected);
    } else {
        tvFolders->clearSelection();
        tvFolders->setCurrentItem(nullptr);
    }
    tvFolders->setUpdatesEnabled(true);
    --m_selecting;
    if (selected)
        m_host.ReloadCategory(CategoryOfNode(selected), {});
}

void TQlFolderPane::Clear() {
    ++m_selecting;
    tvFolders->clear();
    --m_selecting;
}

bool TQlFolderPane::IsEmpty() const {
    return tvFolders->topLevelItemCount() == 0;
}

TQlCustomCategory* TQlFolderPane::SelectedCategory() const {
    const auto selected = tvFolders->selectedItems();
    return selected.isEmpty() ? nullptr : CategoryOfNode(selected.first());
}

std::string TQlFolderPane::GetSelectedFolderUuid() const {
    auto* folder = dynamic_cast<TQlUserFolder*>(SelectedCategory());
    return folder ? folder->GetUuid() : std::string();
}

void TQlFolderPane::SelectNode(TQlCustomCategory* category) {
    QTreeWidgetItem* node = nullptr;
    if (auto* folder = dynamic_cast<TQlUserFolder*>(category)) {
        const QString uuid = QString::fromStdString(folder->GetUuid());
        for (QTreeWidgetItemIterator it(tvFolders); *it && !node; ++it)
            if (auto* f = dynamic_cast<TQlUserFolder*>(CategoryOfNode(*it));
                f && platform::SameTextUnicodeFolded(QString::fromStdString(f->GetUuid()), uuid))
                node = *it;
    } else if (!dynamic_cast<TQlSystemCategory*>(category)) {
        for (QTreeWidgetItemIterator it(tvFolders); *it && !node; ++it)
            if (CategoryOfNode(*it) == category)
                node = *it;
    }
    ++m_selecting;
    tvFolders->clearSelection();
    tvFolders->setCurrentItem(node);
    if (node) {
        node->setSelected(true);
        tvFolders->scrollToItem(node);
    }
    --m_selecting;
}

void TQlFolderPane::ClearSelection() {
    ++m_selecting;
    tvFolders->clearSelection();
    tvFolders->setCurrentItem(nullptr);
    --m_selecting;
}

TQlCustomCategory* TQlFolderPane::FindFolder(const QString& uuidOrCaption) const {
    for (QTreeWidgetItemIterator it(tvFolders); *it; ++it) {
        TQlCustomCategory* category = CategoryOfNode(*it);
        auto* folder = dynamic_cast<TQlUserFolder*>(category);
        if (folder ? platform::SameTextUnicodeFolded(QString::fromStdString(folder->GetUuid()), uuidOrCaption)
                   : (category && QString::fromStdU16String(category->GetCaption()) == uuidOrCaption))
            return category;
    }
    return nullptr;
}

TQlCustomCategory* TQlFolderPane::FindByCaption(const QString& caption) const {
    for (QTreeWidgetItemIterator it(tvFolders); *it; ++it)
        if (TQlCustomCategory* category = CategoryOfNode(*it);
            category && QString::fromStdU16String(category->GetCaption()) == caption)
            return category;
    return nullptr;
}

bool TQlFolderPane::IsTree(const QObject* object) const {
    return object == tvFolders;
}

void TQlFolderPane::FocusIfVisible() {
    if (tvFolders->isVisible())
        tvFolders->setFocus();
}

QWidget* TQlFolderPane::Editor() const {
    // A closed editor is hidden at once and deleted later.
    for (QLineEdit* editor : tvFolders->viewport()->findChildren<QLineEdit*>())
        if (editor->isVisible())
            return editor;
    return nullptr;
}

void TQlFolderPane::NameNewFolder(const std::string& uuid) {
    QTreeWidgetItem* node = nullptr;
    for (QTreeWidgetItemIterator it(tvFolders); *it && !node; ++it)
        if (auto* folder = dynamic_cast<TQlUserFolder*>(CategoryOfNode(*it));
            folder && folder->GetUuid() == uuid)
            node = *it;
    if (!node)
        return;
    auto* folder = static_cast<TQlUserFolder*>(CategoryOfNode(node));
    m_host.SelectCategory(folder);
    m_host.FillItemList(folder, {}, false);

    // The user names the folder at once; the name is stored when the editor closes.
    node->setFlags(node->flags() | Qt::ItemIsEditable);
    auto connection = std::make_shared<QMetaObject::Connection>();
    auto closed = std::make_shared<QMetaObject::Connection>();
    const std::string folderUuid = uuid;
    *connection = connect(tvFolders, &QTreeWidget::itemChanged, this,
                          [this, node, connection, closed, folderUuid](QTreeWidgetItem* changed) {
                              if (changed != node)
                                  return;
                              disconnect(*connection);
                              disconnect(*closed);
                              auto* renamed = dynamic_cast<TQlUserFolder*>(CategoryOfNode(node));
                              if (!renamed || renamed->GetUuid() != folderUuid)
                                  return;
                              const QString title = node->text(0).trimmed();
                              const QString before = QString::fromStdU16String(renamed->GetCaption());
                              if (title.isEmpty()) {
                                  QSignalBlocker block(tvFolders);
                                  node->setText(0, before);
                                  return;
                              }
                              try {
                                  renamed->SetTitle(title.toStdU16String());
                              } catch (const std::exception& e) {
                                  {
                                      QSignalBlocker block(tvFolders);
                                      node->setText(0, before);
                                  }
                                  ShowError(m_services.Beep, QString::fromStdString(e.what()));
                              }
                          });
    *closed = connect(tvFolders->itemDelegate(), &QAbstractItemDelegate::closeEditor, this,
                      [this, connection, closed] {
                          // itemChanged, when the name changed, has already run.
                          disconnect(*connection);
                          disconnect(*closed);
                      });
    tvFolders->setFocus();
    tvFolders->editItem(node, 0);
    m_updater->Request();
}

// ---- Buttons and menu

void TQlFolderPane::UpdateFolderButtons() {
    const bool unlocked = !m_keychain.Locked();
    btnAdd->setEnabled(unlocked);
    const auto selected = tvFolders->selectedItems();
    btnDel->setEnabled(unlocked && !selected.isEmpty() &&
                       KindOfNode(Categories(), selected.first()) == TFolderNodeKind::User);
}

void TQlFolderPane::pmFoldersPopup() {
    const bool unlocked = !m_keychain.Locked();
    const auto selected = tvFolders->selectedItems();
    const TFolderNodeKind kind =
        selected.isEmpty() ? TFolderNodeKind::None : KindOfNode(Categories(), selected.first());
    m_commands.Add->setEnabled(unlocked);
    m_commands.Delete->setEnabled(unlocked && kind == TFolderNodeKind::User);
    m_commands.Rename->setEnabled(unlocked && kind == TFolderNodeKind::User);
    m_commands.EmptyTrashMenu->setEnabled(unlocked && kind == TFolderNodeKind::Trash);
    m_commands.EmptyTrashMenu->setVisible(unlocked && kind == TFolderNodeKind::Trash);
}

// ---- Renaming

void TQlFolderPane::RenameSelectedFolder() {
    if (m_keychain.Locked())
        return;
    const auto selected = tvFolders->selectedItems();
    // In-place editing is for user folders only.
    if (selected.isEmpty() || KindOfNode(Categories(), selected.first()) != TFolderNodeKind::User)
        return;
    QTreeWidgetItem* node = selected.first();
    {
        QSignalBlocker block(tvFolders);
        node->setFlags(node->flags() | Qt::ItemIsEditable);
    }
    tvFolders->setFocus();
    tvFolders->editItem(node, 0);
    m_updater->Request();
}

void TQlFolderPane::tvFoldersEdited(QTreeWidgetItem* node) {
    TQlUserFolder* folder = UserFolderOfNode(Categories(), node);
    if (!folder || m_keychain.Locked())
        return;
    const QString before = QString::fromStdU16String(folder->GetCaption());
    const QString title = node->text(0).trimmed();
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
        m_services.Beep.Beep(TBeepType::Error);
        return;
    }
    try {
        folder->SetTitle(title.toStdU16String());
    } catch (const std::exception& e) {
        show(before);
        ShowError(m_services.Beep, QString::fromStdString(e.what()));
        return;
    }
    show(title);
    // After the editor has closed: the node must not move under it.
    QTimer::singleShot(0, this, [this] { SortFolderNodes(); });
}

void TQlFolderPane::SortFolderNodes() {
    if (m_keychain.Locked())
        return;
    TQlCategories& categories = Categories();
    ++m_selecting;
    static_cast<TQlFolderTree*>(tvFolders)->SortNodes([&categories](QTreeWidgetItem* a, QTreeWidgetItem* b) {
        return CompareFolderNodes(KindOfNode(categories, a), a->text(0).toStdU16String(),
                                  KindOfNode(categories, b), b->text(0).toStdU16String()) < 0;
    });
    --m_selecting;
    if (const auto selected = tvFolders->selectedItems(); !selected.isEmpty())
        tvFolders->scrollToItem(selected.first());
}

// ---- Deleting a folder

bool TQlFolderPane::DeleteFolder(TQlCustomCategory* category) {
    auto* folder = dynamic_cast<TQlUserFolder*>(category);
    if (!folder)
        return false;
    const int answer = AskFolderDelete(m_services.Beep, QString::fromStdU16String(folder->GetCaption()));
    if (answer != kFolderDeleteToTrash && answer != kFolderDeleteToUnassigned)
        return true;
    // The list may show the folder or one below it, whose objects go with the
    // rebuilt tree.
    m_host.FillItemList(nullptr, {}, false);
    try {
        ReleaseFolderItems(*folder, answer == kFolderDeleteToTrash);
        folder->DeleteFolder();
    } catch (...) {
        FillFolders(folder);
        throw;
    }
    FillFolders(nullptr);
    if (!m_keychain.Locked()) {
        TQlAll& all = Categories().GetAll();
        m_host.SelectCategory(&all);
        m_host.ReloadCategory(&all, {});
        RecountCategories();
    }
    return true;
}

void TQlFolderPane::ReleaseFolderItems(TQlUserFolder& folder, bool toTrash) {
    // The items come from a scan of the vault, not from the lists: a subfolder
    // never shown, or a list cut down by the find bar, would leave items
    // pointing at a folder that no longer exists.
    std::set<QString> doomed;
    for (const std::string& uuid : folder.GetSubtreeUuids())
        doomed.insert(LowerUuid(uuid));
    TQlKeychainScans scans = KeychainScans(m_keychain);
    for (const bool trashed : {true, false}) {
        for (const TQlKeychainItem& record : scans.ListItemsByTrashed(trashed)) {
            if (record.folderUuid.empty() || !doomed.count(LowerUuid(record.folderUuid)))
                continue;
            const TQlItemClass* itemClass = TQlCategories::ItemClassOfTypeName(record.typeName);
            if (!itemClass || !IsValidId(record.uuid))
                continue;
            std::unique_ptr<TQlItem> item = itemClass->Create(m_keychain, record.uuid);
            item->AssignKeychainItem(record);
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

void TQlFolderPane::TrashSelectedItem() {
    TQlItem* item = m_host.SelectedItem();
    if (!item || item->IsTrashed()) {
        m_services.Beep.Beep(TBeepType::Error);
        return;
    }
    const std::string neighbour = m_host.GetNeighbourUuid(item);
    item->SetTrashed(true);
    if (TQlCustomCategory* category = m_host.CurrentCategory())
        m_host.ReloadCategory(category, neighbour);
    RecountCategories();
}

bool TQlFolderPane::FolderExists(const std::string& uuid) const {
    return IsValidId(uuid) && FileExistsQuiet(m_keychain.Path() + "/data/default/" + uuid + ".quillet");
}

void TQlFolderPane::RestoreItem(TQlItem& item) {
    TQlItemUpdate update(item);
    item.SetTrashed(false);
    // Back where it was, or Unassigned when that folder is gone.
    if (!item.GetFolderUuid().empty() && !FolderExists(item.GetFolderUuid()))
        item.SetFolderUuid({});
    update.Commit();
}

void TQlFolderPane::RecountCategories() {
    // The counts the list shows are remembered ones: one pass finds them again.
    if (m_services.Settings.Get(setting::ViewItemCounts) && !m_keychain.Locked() &&
        m_categoryList.count() > 0)
        Categories().CountSystemItems();
    m_categoryList.viewport()->update();
}

bool TQlFolderPane::CanRestoreFromTrash() const {
    try {
        if (m_keychain.Locked() || m_host.CurrentCategory() != &Categories().GetTrash())
            return false;
        TQlItem* item = m_host.SelectedItem();
        return item && item->IsTrashed();
    } catch (const std::exception&) {
        return false;
    }
}

void TQlFolderPane::actRestoreFromTrashExecute() {
    if (!CanRestoreFromTrash())
        return;
    for (TQlItem* item : m_host.SelectedItems())
        RestoreItem(*item);
    if (TQlCustomCategory* category = m_host.CurrentCategory())
        m_host.ReloadCategory(category, {});
    RecountCategories();
}

void TQlFolderPane::actEmptyTrashExecute() {
    if (m_keychain.Locked())
        return;
    const int count = KeychainScans(m_keychain).CountItemsByTrashed(true);
    if (count < 1)
        return;
    if (m_services.Dialogs.MessageBox(tvFolders->window(), TMsgDlgType::mtConfirmation,
                                      QStringLiteral("Confirmation"), kEmptyTrashText.arg(count),
                                      mbOK | mbCancel, mbCancel) != mrOk)
        return;
    TQlTrash& trash = Categories().GetTrash();
    const bool shown = m_host.CurrentCategory() == &trash || m_host.ListedCategory() == &trash;
    if (shown)
        m_host.FillItemList(nullptr, {}, false);  // its items go with the files
    try {
        trash.EmptyTrash();
    } catch (...) {
        if (shown)
            m_host.ReloadCategory(&trash, {});
        throw;
    }
    if (shown)
        m_host.FillItemList(&trash, {}, false);
    m_categoryList.viewport()->update();
}

// ---- Drag and drop

bool TQlFolderPane::tvFoldersDragOver(QObject* source, QTreeWidgetItem* target) {
    if (m_keychain.Locked())
        return false;
    try {
        if (m_host.IsItemList(source)) {
            TQlItem* item = m_host.SelectedItem();
            const TFolderNodeKind kind = KindOfNode(Categories(), target);
            if (!item || kind == TFolderNodeKind::None)
                return false;
            const TQlUserFolder* folder = UserFolderOfNode(Categories(), target);
            return AcceptsItemDrop(kind, folder ? folder->GetUuid() : std::string(), item->IsTrashed(),
                                   item->GetFolderUuid());
        }
        if (source == tvFolders) {
            const auto selected = tvFolders->selectedItems();
            TQlUserFolder* dragged =
                selected.isEmpty() ? nullptr : UserFolderOfNode(Categories(), selected.first());
            if (!dragged)
                return false;
            const TQlUserFolder* folder = UserFolderOfNode(Categories(), target);
            std::vector<std::string> ancestors;
            for (QTreeWidgetItem* up = target ? target->parent() : nullptr; up; up = up->parent())
                if (const TQlUserFolder* above = UserFolderOfNode(Categories(), up))
                    ancestors.push_back(above->GetUuid());
            return AcceptsFolderDrop(dragged->GetUuid(), dragged->GetFolderUuid(),
                                     KindOfNode(Categories(), target),
                                     folder ? folder->GetUuid() : std::string(), ancestors);
        }
    } catch (const std::exception&) {
    }
    return false;
}

void TQlFolderPane::tvFoldersDragDrop(QObject* source, QTreeWidgetItem* target) {
    if (!tvFoldersDragOver(source, target))
        return;
    if (source == tvFolders) {
        auto* dragged = UserFolderOfNode(Categories(), tvFolders->selectedItems().first());
        const TQlUserFolder* folder = UserFolderOfNode(Categories(), target);
        const std::string parent = folder ? folder->GetUuid() : std::string();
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

    const TFolderNodeKind kind = KindOfNode(Categories(), target);
    const std::vector<TQlItem*> items = m_host.SelectedItems();
    TQlCustomCategory* current = m_host.CurrentCategory();
    const bool currentIsFolder =
        current && (current == &Categories().GetUnassigned() || current == &Categories().GetTrash() ||
                    dynamic_cast<TQlUserFolder*>(current));
    if (kind == TFolderNodeKind::Unassigned) {
        for (TQlItem* item : items) {
            TQlItemUpdate update(*item);
            item->SetFolderUuid({});
            item->SetTrashed(false);
            update.Commit();
        }
        if (currentIsFolder && current != &Categories().GetUnassigned())
            m_host.ReloadCategory(current, {});
    } else if (kind == TFolderNodeKind::Trash) {
        for (TQlItem* item : items)
            item->SetTrashed(true);
        if (current)
            m_host.ReloadCategory(current, {});
    } else if (kind == TFolderNodeKind::User) {
        const std::string uuid = UserFolderOfNode(Categories(), target)->GetUuid();
        for (TQlItem* item : items) {
            TQlItemUpdate update(*item);
            item->SetTrashed(false);
            item->SetFolderUuid(uuid);
            update.Commit();
        }
        if (currentIsFolder)
            m_host.ReloadCategory(current, {});
    }
    RecountCategories();
}

bool TQlFolderPane::lbCategoriesDragOver(QObject* source, int row) {
    if (m_keychain.Locked() || !m_host.IsItemList(source))
        return false;
    try {
        TQlItem* item = m_host.SelectedItem();
        TQlSystemCategory* category =
            row >= 0 && row < m_categoryList.count() ? m_categoryList.CategoryAt(row) : nullptr;
        return item && category && &item->GetClass() == &category->GetItemClass() && item->IsTrashed();
    } catch (const std::exception&) {
        return false;
    }
}

void TQlFolderPane::lbCategoriesDragDrop(QObject* source, int row) {
    if (!lbCategoriesDragOver(source, row))
        return;
    TQlSystemCategory* category = m_categoryList.CategoryAt(row);
    // Dropping trashed items on their category takes them out of the Trash.
    for (TQlItem* item : m_host.SelectedItems())
        if (&item->GetClass() == &category->GetItemClass())
            RestoreItem(*item);
    if (TQlCustomCategory* current = m_host.CurrentCategory())
        m_host.ReloadCategory(current, {});
    category->GetItemCount(false);
    m_categoryList.viewport()->update();
}

}  // namespace quillet
