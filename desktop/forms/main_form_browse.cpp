// The browsing half of the main window: the categories, the detail pane, and
// how the folder pane and the item list follow them.
#include <QAction>
#include <QCheckBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>

#include "desktop/action_updater.h"
#include "desktop/category_list.h"
#include "desktop/forms/detail_base.h"
#include "desktop/forms/edit_base.h"
#include "desktop/forms/item_frames.h"
#include "desktop/forms/main_form.h"
#include "desktop/hyperlink.h"
#include "desktop/item_list.h"
#include "platform/errors.h"
#include "vault/app/settings.h"
#include "vault/keychain/categories.h"
#include "vault/keychain/keychain.h"
#include "vault/ui/images.h"
#include "vault/ui/thumb_images.h"
#include "widgets/error_dlg.h"
#include "widgets/window_names.h"

namespace quillet {

namespace {}  // namespace

// Builds the item forms holder with the ConcealPasswords setting, then wires the category list,
// the folder pane and the item browser to the reload methods below. The event filter on sbItem
// sends that widget's events through this window's eventFilter.
void TFrmQlMain::ConnectBrowsing() {
    m_forms = new TItemForms(this, sbItem, m_settings.Get(setting::ConcealPasswords),
                             StandardItemForms(FormServices()));
    m_forms->OnEdit = [this](TFrmDetailBase*) { EditSelectedItem(); };

    connect(lbCategories, &QListWidget::itemClicked, this, [this] { lbCategoriesClick(); });
    // currentRowChanged also fires for setCurrentRow calls made in code. m_listUpdating counts
    // those calls and the folder pane reports its own, so only a user's move reloads. Row -1,
    // which comes when the list is cleared, and a locked vault are ignored.
    connect(lbCategories, &QListWidget::currentRowChanged, this, [this](int row) {
        // Keyboard moves through the list select like a click.
        if (m_listUpdating == 0 && !m_folders->Selecting() && row >= 0 && !m_keychain->Locked())
            lbCategoriesClick();
    });
    connect(m_folders.get(), &TQlFolderPane::FolderSelected, this, [this] { tvFoldersChange(); });

    m_items->Connect(*m_updater, this);
    connect(m_items.get(), &TQlItemBrowser::Activated, this, [this] { lvItemsActivate(); });
    connect(m_items.get(), &TQlItemBrowser::FindVisibilityChanged, this, [this](bool visible) {
        // TB may be null, and the find button is looked up by object name; the button's checked
        // state and actHideFind follow the find bar whichever way it was opened or closed.
        if (auto* button = TB ? TB->findChild<QToolButton*>(QStringLiteral("btnFind")) : nullptr)
            button->setChecked(visible);
        actHideFind->setEnabled(!m_keychain->Locked() && visible);
    });
    sbItem->installEventFilter(this);
}

// The list is built on the first call at 32x32 and reused after that; the window owns it.
TImageList* TFrmQlMain::GetCategoryImages() {
    if (!m_categoryImages) {
        m_categoryImages = std::make_unique<TImageList>(32, 32);
        LoadCategoryImages(*m_categoryImages);
    }
    return m_categoryImages.get();
}

TImageList* TFrmQlMain::GetItemImages() {
    if (!m_itemImages) {
        // The list is held in a shared_ptr because the thumbs object is given a share of it in
        // GetThumbs.
        m_itemImages = std::make_shared<TImageList>(16, 16);
        LoadItemImages(*m_itemImages);
    }
    return m_itemImages.get();
}

TQlThumbs* TFrmQlMain::GetThumbs() {
    if (!m_thumbs) {
        // Called first so that m_itemImages exists before it is handed to the thumbs.
        GetItemImages();
        m_thumbs = new TQlThumbs(this, -1, m_itemImages);
    }
    return m_thumbs;
}

// A list row counts only when its item is also selected. SelectCategory and tvFoldersChange clear
// the selection, so a folder chosen in the tree falls through to the folder pane. Returns null
// while the vault is locked.
TQlCustomCategory* TFrmQlMain::CurrentCategory() const {
    if (m_keychain->Locked())
        return nullptr;
    if (const int row = lbCategories->currentRow();
        row >= 0 && lbCategories->currentItem() && lbCategories->currentItem()->isSelected())
        return lbCategories->CategoryAt(row);
    return m_folders->SelectedCategory();
}

void TFrmQlMain::FillCategories() {
    lbCategories->SetImages(GetCategoryImages());
    lbCategories->SetViewItemCounts(m_settings.Get(setting::ViewItemCounts));
    // The bracket keeps the rows added by Fill from firing currentRowChanged reloads.
    ++m_listUpdating;
    lbCategories->Fill(*m_categories, m_settings.Get(setting::GeneratedPasswords));
    --m_listUpdating;
    // The list is fixed to the height of its rows, so it never scrolls inside its pane.
    lbCategories->setFixedHeight(lbCategories->RowsHeight());
    if (m_settings.Get(setting::ViewItemCounts))
        // After the first paint: one pass over the vault counts every category.
        QTimer::singleShot(0, this, [this] {
            // Checked again at run time, because the list may have been cleared or the vault
            // locked between scheduling and the timer firing.
            if (lbCategories->count() == 0 || m_keychain->Locked())
                return;
            m_categories->CountSystemItems();
            lbCategories->viewport()->update();
        });
}

void TFrmQlMain::SelectRow(int row) {
    // The folder selection is cleared first so that CurrentCategory resolves to the row. The
    // guarded setCurrentRow followed by one explicit click gives exactly one reload.
    m_folders->ClearSelection();
    ++m_listUpdating;
    lbCategories->setCurrentRow(row);
    --m_listUpdating;
    lbCategoriesClick();
    if (lbCategories->isVisible())
        lbCategories->setFocus();
}

// Matches against system category rows by caption first, then against folders by caption, then
// falls back to row 0. With an empty setting, row 0 matches on the first pass of the loop.
void TFrmQlMain::SelectDefaultCategory() {
    if (lbCategories->count() == 0)
        FillCategories();
    const QString wanted = QString::fromStdString(m_settings.Get(setting::DefaultCategory));
    for (int row = 0; row < lbCategories->count(); ++row) {
        // No default yet names no folder either: the first row.
        if (TQlSystemCategory* category = lbCategories->CategoryAt(row);
            (wanted.isEmpty() && row == 0) ||
            (category && QString::fromStdU16String(category->GetCaption()) == wanted)) {
            SelectRow(row);
            // The folder tree right after the first paint: its listing is a scan of its own.
            QTimer::singleShot(0, this, [this] {
                if (!m_keychain->Locked() && m_folders->IsEmpty())
                    m_folders->FillFolders(nullptr);
            });
            return;
        }
    }
    // The tree is filled synchronously here because FindByCaption searches its nodes.
    m_folders->FillFolders(nullptr);
    if (TQlCustomCategory* category = m_folders->FindByCaption(wanted)) {
        // Selected once the window is shown; by uuid (or caption for the
        // system folders), since the folder objects may be rebuilt before.
        auto* folder = dynamic_cast<TQlUserFolder*>(category);
        const QString key = folder ? QString::fromStdString(folder->GetUuid()) : wanted;
        // The queued call runs once control is back in the event loop, after the window has been
        // shown.
        QMetaObject::invokeMethod(this, "RefreshCategoryMessage", Qt::QueuedConnection, Q_ARG(QString, key),
                                  Q_ARG(bool, true));
        return;
    }
    SelectRow(0);
}

// Uses the same rule as CurrentCategory: a selected list row first, then the folder pane. The
// caption is stored, not a uuid, which is what SelectDefaultCategory compares against.
void TFrmQlMain::SaveDefaultCategory() {
    TQlCustomCategory* category = nullptr;
    if (lbCategories->currentRow() >= 0 && lbCategories->currentItem() &&
        lbCategories->currentItem()->isSelected())
        category = lbCategories->CategoryAt(lbCategories->currentRow());
    else
        category = m_folders->SelectedCategory();
    // Stored as UTF-8, so folder names in any script survive.
    if (category)
        m_settings.Set(setting::DefaultCategory,
                       QString::fromStdU16String(category->GetCaption()).toStdString());
}

// The key may name a folder by uuid, a system folder by caption, or an item. When FindFolder finds
// nothing, the key is taken as an item uuid to reselect in the list shown now.
void TFrmQlMain::RefreshCategoryMessage(const QString& uuid, bool focus) {
    if (m_keychain->Locked())
        return;
    TQlCustomCategory* category = m_folders->FindFolder(uuid);
    if (!category) {
        // An item: the list shown now, with that item selected when it is there.
        ReloadCategory(CurrentCategory(), uuid.toStdString());
        return;
    }
    SelectCategory(category);
    ReloadCategory(category, {});
    if (focus)
        m_folders->FocusIfVisible();
}

void TFrmQlMain::SelectCategory(TQlCustomCategory* category) {
    // Throws EQlLoginCancel when the unlock is cancelled, and EQuillet when the vault is still
    // locked afterwards. Callers such as Guarded treat these two differently.
    if (m_keychain->Locked()) {
        if (!m_keychain->RequestUnlock())
            throw EQlLoginCancel();
        if (m_keychain->Locked())
            throw EQuillet(QStringLiteral("%1 is locked.").arg(kVaultName).toStdString());
    }
    int row = -1;
    // A category that is not a system one gets row -1, and the list selection is cleared, so that
    // CurrentCategory falls through to the folder pane.
    if (auto* system = dynamic_cast<TQlSystemCategory*>(category))
        row = lbCategories->RowOf(system);
    m_items->ShowFind(false);
    ++m_listUpdating;
    lbCategories->setCurrentRow(row);
    if (row < 0)
        lbCategories->clearSelection();
    --m_listUpdating;
    m_folders->SelectNode(category);
}

void TFrmQlMain::lbCategoriesClick() {
    m_items->ShowFind(false);
    // The folder selection is cleared so that CurrentCategory returns the clicked row's category.
    m_folders->ClearSelection();
    ReloadCategory(CurrentCategory(), {});
}

void TFrmQlMain::tvFoldersChange() {
    m_items->ShowFind(false);
    ++m_listUpdating;
    // This is the mirror of lbCategoriesClick: the list loses its row so the folder selection
    // decides the category.
    lbCategories->setCurrentRow(-1);
    lbCategories->clearSelection();
    --m_listUpdating;
    ReloadCategory(CurrentCategory(), {});
}

void TFrmQlMain::ReloadCategory(TQlCustomCategory* category, const std::string& selectUuid) {
    // The category is loaded with the current find text and the notes flag. A null category skips
    // the load, and FillItemList is then given null.
    if (category)
        category->Load(m_items->GetFindText(), m_items->SearchNotes());
    FillItemList(category, selectUuid, false);
    // The counts may have changed with the load.
    lbCategories->viewport()->update();
}

void TFrmQlMain::ClearLists() {
    // The bracket keeps the list clearing from firing reloads. ShowItemDetail(nullptr) hides the
    // detail pane before the categories go.
    ++m_listUpdating;
    m_items->Clear();
    ShowItemDetail(nullptr);
    m_categories->ClearAll();
    m_folders->Clear();
    lbCategories->clear();
    --m_listUpdating;
}

void TFrmQlMain::lvItemsActivate() {
    // Activation opens the item's location when OpensLocation agrees and edits the item otherwise.
    // Failures are shown with a beep rather than propagated.
    TQlItem* item = SelectedItem();
    if (!item)
        return;
    try {
        if (OpensLocation(item))
            OpenLocation(item);
        else
            EditItem(item);
    } catch (const std::exception& e) {
        ShowError(*m_beep, QString::fromStdString(e.what()));
    }
}

void TFrmQlMain::ShowItemDetail(TQlItem* item) {
    m_shownItem = item;
    // With nothing to show, the list has the whole height rather than sitting
    // above an empty pane; the pane comes back at the height it had. It is in
    // its place before the frame loads: the frame lays out its fields for the
    // room it has then, and the first frame of a kind would otherwise be made
    // for the hidden pane's size.
    if (QWidget* detail = Splitter2 ? Splitter2->widget(1) : nullptr) {
        const bool show = m_shownItem != nullptr;
        // isHidden() equal to show means the pane's visibility must flip. Example: Splitter2
        // height 600 and m_listHeight 400 give sizes {400, 200}; with m_listHeight 650 the pane
        // gets 1.
        if (detail->isHidden() == show) {
            if (!show && detail->isVisible())
                m_listHeight = m_items->ListHeight();
            detail->setVisible(show);
            if (show) {
                const int total = Splitter2->height();
                Splitter2->setSizes({m_listHeight, std::max(1, total - m_listHeight)});
            }
        }
    }
    try {
        // A failure to show the frame is reported but leaves m_shownItem set to the item.
        m_forms->ShowItem(item);
    } catch (const std::exception& e) {
        ShowError(*m_beep, QString::fromStdString(e.what()));
    }
}

TFrmDetailBase* TFrmQlMain::GetDetailFrame(TQlItem* item) {
    return m_forms->GetDetailFrame(item);
}

TFrmEditBase* TFrmQlMain::GetEditForm(TQlItem* item) {
    return m_forms->GetEditForm(item);
}

std::vector<TFrmDetailBase*> TFrmQlMain::CreatedDetailFrames() const {
    return m_forms->CreatedFrames();
}

void TFrmQlMain::EditItem(TQlItem* item) {
    if (!item)
        return;
    // The edit scope lasts for the whole edit. The selected row is refreshed only when the forms
    // report that the edit went through.
    TEditScope edit(*this);
    if (!m_forms->EditItem(item, *m_keychain))
        return;
    m_items->RefreshSelectedRow(CurrentCategory());
}

void TFrmQlMain::EditSelectedItem() {
    try {
        EditItem(SelectedItem());
    } catch (const std::exception& e) {
        ShowError(*m_beep, QString::fromStdString(e.what()));
    }
}

bool TFrmQlMain::OpensLocation(TQlItem* item) {
    // Needs a DoubleClick setting above zero and a location containing "://". A bare host name
    // without a scheme separator is edited instead.
    return m_settings.Get(setting::DoubleClick) > 0 && item &&
           QString::fromStdU16String(item->GetLocation()).contains(QStringLiteral("://"));
}

void TFrmQlMain::OpenLocation(TQlItem* item) {
    if (item)
        OpenURL(LinkServices(), QString::fromStdU16String(item->GetLocation()), TUrlOrigin::VaultData);
}

void TFrmQlMain::ConnectFolders() {
    m_folders->Connect({mnuAdd, mnuDel, mnuRename, mnuEmptyTrash2, actEmptyTrash, actRestoreFromTrash},
                       *m_updater, *m_forms);
}

std::string TFrmQlMain::GetNeighbourUuid(TQlItem* item) const {
    return m_items->GetNeighbourUuid(item);
}

TQlCustomCategory* TFrmQlMain::ListedCategory() const {
    return m_items->ListedCategory();
}

bool TFrmQlMain::IsItemList(const QObject* source) const {
    return m_items->IsItemList(source);
}

void TFrmQlMain::FillItemList(TQlCustomCategory* category, const std::string& selectUuid, bool focus) {
    m_items->FillItemList(category, selectUuid, focus);
}

TQlItem* TFrmQlMain::SelectedItem() const {
    return m_items->SelectedItem();
}

std::vector<TQlItem*> TFrmQlMain::SelectedItems() const {
    return m_items->SelectedItems();
}

void TFrmQlMain::ForgetShownItem() {
    // Only the pointer is dropped; the forms and the detail pane are left as they are.
    m_shownItem = nullptr;
}

}  // namespace quillet
