#include "desktop/forms/item_browser.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <algorithm>

#include "desktop/action_updater.h"
#include "desktop/gradient.h"
#include "desktop/item_list.h"
#include "vault/app/settings.h"
#include "vault/keychain/categories.h"
#include "vault/keychain/keychain.h"
#include "vault/ui/thumb_images.h"

namespace quillet {
namespace {

// The column a list is ordered by: the one the user chose, else the title, so a
// list nobody sorted yet reads alphabetically rather than in the files' order.
int OrderColumn(const TQlCustomCategory& category) {
    const int chosen = category.GetSortColumn();
    const int count = static_cast<int>(category.GetColumns().size());
    if (chosen >= 0 && chosen < count)
        return chosen;
    return count > 0 ? 0 : -1;
}

}  // namespace

TQlItemBrowser::TQlItemBrowser(TQlSettings& settings, IQlItemBrowserHost& host, TKeychain& keychain,
                               int& listUpdating, QWidget* parent)
    : m_settings(settings), m_host(host), m_keychain(keychain), m_listUpdating(listUpdating) {
    pnlFind = new TQlGradientPanel(parent);
    pnlFind->setObjectName(QStringLiteral("pnlFind"));
    pnlFind->setFixedHeight(25);
    pnlFind->GradientStyle = 2;
    auto* find = new QHBoxLayout(pnlFind);
    find->setContentsMargins(4, 1, 4, 1);
    chkSearchNotes = new QCheckBox(QStringLiteral("Include notes field in search"), pnlFind);
    chkSearchNotes->setObjectName(QStringLiteral("chkSearchNotes"));
    edtFind = new QLineEdit(pnlFind);
    edtFind->setObjectName(QStringLiteral("edtFind"));
    edtFind->setFixedWidth(134);
    btnDone = new QPushButton(QStringLiteral("Done"), pnlFind);
    btnDone->setObjectName(QStringLiteral("btnDone"));
    find->addWidget(chkSearchNotes);
    find->addStretch(1);
    find->addWidget(edtFind);
    find->addWidget(btnDone);
}

TQlItemBrowser::~TQlItemBrowser() = default;

void TQlItemBrowser::AddFindBarTo(QBoxLayout& layout) {
    layout.addWidget(pnlFind);
}

void TQlItemBrowser::AddListTo(QSplitter& splitter) {
    lvItems = new TQlListView(&splitter);
    lvItems->setObjectName(QStringLiteral("lvItems"));
    splitter.insertWidget(0, lvItems);

    // The window's, like its controls.
    tmrFind = new QTimer(splitter.window());
    tmrFind->setObjectName(QStringLiteral("tmrFind"));
    tmrItems = new QTimer(splitter.window());
    tmrItems->setObjectName(QStringLiteral("tmrItems"));
    for (QTimer* t : {tmrFind, tmrItems}) {
        t->setInterval(500);
        t->setSingleShot(true);
    }
}

void TQlItemBrowser::Connect(TQlActionUpdater& updater, QObject* keyFilter) {
    m_updater = &updater;
    connect(edtFind, &QLineEdit::textChanged, this, [this] { edtFindChange(); });
    connect(tmrFind, &QTimer::timeout, this, [this] { tmrFindTimer(); });
    connect(chkSearchNotes, &QCheckBox::clicked, this,
            [this] { m_host.ReloadCategory(m_host.CurrentCategory(), {}); });
    connect(btnDone, &QAbstractButton::clicked, this, [this] { ShowFind(false); });
    edtFind->installEventFilter(keyFilter);

    lvItems->header()->setSectionsClickable(true);
    connect(lvItems->header(), &QHeaderView::sectionClicked, this,
            [this](int column) { lvItemsColumnClick(column); });
    connect(lvItems, &TQlListView::EndTrack, this, [this] { StoreColumnWidths(); });
    connect(lvItems, &QAbstractItemView::doubleClicked, this, [this] { emit Activated(); });
    connect(lvItems->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection& selected, const QItemSelection&) {
                lvItemsSelectionChanged(!selected.isEmpty());
            });
    connect(tmrItems, &QTimer::timeout, this, [this] { tmrItemsTimer(); });
    lvItems->installEventFilter(keyFilter);
}

void TQlItemBrowser::FillItemList(TQlCustomCategory* category, const std::string& selectUuid, bool focus) {
    ++m_listUpdating;
    tmrItems->stop();
    lvItems->setUpdatesEnabled(false);
    lvItems->Clear();
    m_host.ForgetShownItem();
    int row = -1;
    if (category) {
        if (!lvItems->SmallImages())
            lvItems->SetSmallImages(m_host.GetItemImages());
        TQlItemModel* model = lvItems->ItemModel();
        model->SetThumbs(m_host.GetThumbs());
        // Sorted as the rows are shown: the view lays them out once.
        const int column = OrderColumn(*category);
        lvItems->ShowCategory(category, column,
                              column >= 0 && category->GetColumns()[static_cast<size_t>(column)].Descending);
        row = selectUuid.empty() ? -1 : model->RowOfUuid(selectUuid);
        if (row < 0 && model->rowCount() > 0 && m_settings.Get(setting::SelectFirstItem))
            row = 0;
    }
    lvItems->setUpdatesEnabled(true);
    SelectListRow(row, focus);
    --m_listUpdating;
    m_updater->Request();
}

void TQlItemBrowser::ShowAddedItem(int itemIndex, bool focus) {
    ++m_listUpdating;
    tmrItems->stop();
    SelectListRow(lvItems->ItemModel()->InsertItem(itemIndex), focus);
    --m_listUpdating;
    m_updater->Request();
}

void TQlItemBrowser::RemoveItems(const std::vector<TQlItem*>& items, const std::string& selectUuid,
                                 bool focus) {
    ++m_listUpdating;
    tmrItems->stop();
    // The pane lets go of the item before it goes.
    m_host.ForgetShownItem();
    m_host.ShowItemDetail(nullptr);
    TQlItemModel* model = lvItems->ItemModel();
    // Let go of the selected and current rows while the view's layout still
    // holds: a selected or current row that goes makes the view lay out every
    // row at once, and the removal makes it lay them out again.
    lvItems->selectionModel()->clear();
    if (TQlCustomCategory* category = model->Category())
        for (TQlItem* item : items)
            if (const int i = category->IndexOfItem(item); i >= 0)
                model->RemoveItem(i);
    const int row = selectUuid.empty() ? -1 : model->RowOfUuid(selectUuid);
    if (row < 0)
        lvItems->selectionModel()->clearSelection();
    SelectListRow(row, focus);
    --m_listUpdating;
    m_updater->Request();
}

void TQlItemBrowser::SelectListRow(int row, bool focus) {
    TQlItemModel* model = lvItems->ItemModel();
    TQlItem* item = row >= 0 ? model->ItemAt(row) : nullptr;
    QModelIndex index;
    if (item) {
        index = model->index(row, 0);
        lvItems->selectionModel()->select(index,
                                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        lvItems->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        if (focus)
            lvItems->setFocus();
    }
    m_host.ShowItemDetail(item);
    // Once the pane has its place: showing it may have made the list shorter.
    if (index.isValid())
        lvItems->scrollTo(index, QAbstractItemView::EnsureVisible);
}

void TQlItemBrowser::ShowFind(bool visible) {
    if (visible != IsFindVisible()) {
        tmrFind->stop();
        pnlFind->setVisible(visible);
        emit FindVisibilityChanged(visible);
        if (!edtFind->text().isEmpty() && !m_keychain.Locked())
            m_host.ReloadCategory(m_host.CurrentCategory(), {});
    }
    if (visible && edtFind->isVisible()) {
        // The old text selected: what is typed now replaces it.
        edtFind->selectAll();
        edtFind->setFocus();
    }
}

bool TQlItemBrowser::IsFindVisible() const {
    return !pnlFind->isHidden();
}

std::u16string TQlItemBrowser::GetFindText() const {
    return IsFindVisible() ? edtFind->text().toStdU16String() : std::u16string();
}

void TQlItemBrowser::edtFindChange() {
    tmrFind->start();
}

void TQlItemBrowser::tmrFindTimer() {
    tmrFind->stop();
    m_host.ReloadCategory(m_host.CurrentCategory(), {});
}

void TQlItemBrowser::lvItemsColumnClick(int column) {
    TQlCustomCategory* category = m_host.CurrentCategory();
    if (!category || column < 0 || column >= static_cast<int>(category->GetColumns().size()))
        return;
    TQlColumn& clicked = category->Columns()[static_cast<size_t>(column)];
    // The column the list shows its arrow on turns round, whether chosen or the default.
    clicked.Descending = column == OrderColumn(*category) ? !clicked.Descending : false;
    category->SetSortColumn(column);
    // Stored under the category's key: its caption, or a user folder's uuid.
    category->SetDescending(clicked.Descending);
    lvItems->ShowSortColumn(column, clicked.Descending);
}

void TQlItemBrowser::StoreColumnWidths() {
    TQlCustomCategory* category = m_host.CurrentCategory();
    if (!category)
        return;
    const std::vector<int> widths = lvItems->ColumnWidths();
    TQlColumns& columns = category->Columns();
    for (size_t i = 0; i < widths.size() && i < columns.size(); ++i)
        columns[i].Width = widths[i];
}

TQlItem* TQlItemBrowser::SelectedItem() const {
    if (m_keychain.Locked())
        return nullptr;
    const QModelIndexList rows = lvItems->selectionModel()->selectedRows();
    int first = -1;
    for (const QModelIndex& index : rows)
        if (first < 0 || index.row() < first)
            first = index.row();
    return first < 0 ? nullptr : lvItems->ItemModel()->ItemAt(first);
}

std::vector<TQlItem*> TQlItemBrowser::SelectedItems() const {
    std::vector<TQlItem*> items;
    if (m_keychain.Locked())
        return items;
    QModelIndexList rows = lvItems->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    for (const QModelIndex& index : rows)
        if (TQlItem* item = lvItems->ItemModel()->ItemAt(index.row()))
            items.push_back(item);
    return items;
}

void TQlItemBrowser::lvItemsSelectionChanged(bool selected) {
    if (m_listUpdating > 0)
        return;
    m_updater->Request();
    tmrItems->stop();
    if (SelectedItem() == m_host.ShownItem())
        return;
    // A row that was only deselected waits a moment: moving through the list
    // must not flash an empty pane between rows.
    if (selected)
        m_host.ShowItemDetail(SelectedItem());
    else
        tmrItems->start();
}

void TQlItemBrowser::tmrItemsTimer() {
    tmrItems->stop();
    if (SelectedItem() != m_host.ShownItem())
        m_host.ShowItemDetail(SelectedItem());
}

std::string TQlItemBrowser::GetNeighbourUuid(TQlItem* item) const {
    TQlItemModel* model = lvItems->ItemModel();
    QItemSelectionModel* selection = lvItems->selectionModel();
    int start = -1;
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

TQlCustomCategory* TQlItemBrowser::ListedCategory() const {
    return lvItems->ItemModel()->Category();
}

bool TQlItemBrowser::IsItemList(const QObject* object) const {
    return object == lvItems;
}

std::string TQlItemBrowser::NeighbourOfSelection() const {
    TQlItemModel* model = lvItems->ItemModel();
    QItemSelectionModel* selection = lvItems->selectionModel();
    const QModelIndexList rows = selection->selectedRows();
    if (rows.isEmpty())
        return {};
    int first = rows.first().row();
    int last = first;
    for (const QModelIndex& index : rows) {
        first = std::min(first, index.row());
        last = std::max(last, index.row());
    }
    // The next row that stays, else the one before the selection.
    for (int row = last + 1; row < model->rowCount(); ++row)
        if (!selection->isRowSelected(row, QModelIndex()))
            if (TQlItem* item = model->ItemAt(row))
                return item->GetUuid();
    for (int row = first - 1; row >= 0; --row)
        if (!selection->isRowSelected(row, QModelIndex()))
            if (TQlItem* item = model->ItemAt(row))
                return item->GetUuid();
    return {};
}

bool TQlItemBrowser::SearchNotes() const {
    return chkSearchNotes->isChecked();
}

bool TQlItemBrowser::IsFindBox(const QObject* object) const {
    return object == edtFind;
}

bool TQlItemBrowser::HasRows() const {
    return lvItems->ItemModel()->rowCount() > 0;
}

void TQlItemBrowser::SelectAll() {
    lvItems->selectAll();
}

void TQlItemBrowser::Clear() {
    ++m_listUpdating;
    tmrItems->stop();
    lvItems->Clear();
    --m_listUpdating;
}

void TQlItemBrowser::RefreshSelectedRow(TQlCustomCategory* category) {
    TQlItemModel* model = lvItems->ItemModel();
    if (category && model->Category() == category) {
        const QModelIndexList rows = lvItems->selectionModel()->selectedRows();
        if (!rows.isEmpty())
            model->RefillRow(rows.first().row());
        SortList(*category);
    }
}

void TQlItemBrowser::SortList(const TQlCustomCategory& category) {
    const int column = OrderColumn(category);
    if (column >= 0)
        lvItems->ShowSortColumn(column, category.GetColumns()[static_cast<size_t>(column)].Descending);
}

int TQlItemBrowser::ListHeight() const {
    return lvItems->height();
}

int TQlItemBrowser::ListTopIn(const QWidget* ancestor) const {
    return lvItems->mapTo(ancestor, QPoint(0, 0)).y();
}

}  // namespace quillet
