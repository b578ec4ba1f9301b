/*
 * Shows one category's items as a flat, sortable, read-only table. TQlItemModel maps rows to the
 * category's item indexes through m_order, and maps them back through m_rowOfIndex. Row data is
 * filled from the category only when a row is first needed, then cached per item index and checked
 * against the category's load number. Sorting builds a whole new permutation from keys computed
 * once per row, and a sort by title can reuse the last title order when the titles have not
 * changed. TQlListView sets the model up in a tree view, keeps the header's arrow in step with the
 * model's order, and turns header drags, keys and wheel scrolling into signals. InsertItem expects
 * the category to have appended the item already, while RemoveItem takes the item out of the
 * category itself.
 */
#include "desktop/item_list.h"

#include <QApplication>
#include <QCollator>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPixmap>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>
#include <limits>
#include <numeric>

#include "vault/items/ql_items.h"
#include "vault/ui/images.h"
#include "vault/ui/progress_bar.h"

namespace quillet {
namespace {

// Direct comparisons and sort keys both come from this collator. This keeps SortsBefore and
// SortedOrder in agreement on the order of text.
QCollator& CaptionCollator() {
    // Made once per thread: building a collator costs far more than a comparison.
    thread_local QCollator collator = [] {
        // The C locale collates code points and keeps case apart in its sort
        // keys; a real language's rules then stand in for the user's.
        QLocale locale;
        if (locale.language() == QLocale::C)
            locale = QLocale(QLocale::English, QLocale::UnitedStates);
        QCollator c(locale);
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    return collator;
}

// Seconds since the epoch, so the sub-second part is dropped and two times within the same second
// compare equal.
std::int64_t DateValue(const QDateTime& time) {
    // No date sorts before every real one.
    return time.isValid() ? time.toSecsSinceEpoch() : std::numeric_limits<std::int64_t>::min();
}

// Needs only operator< on T, and gives -1, 0 or 1 so its results can be negated and mixed with
// Sign's.
template <typename T>
int ThreeWay(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Column 1 is SubItems[0], because column 0 is the caption. Column 0, a negative column or a
// column past the end gets the static empty string; for example, column 3 with two sub-items is
// empty. The result is returned by reference, so the fallback must outlive the call.
const std::u16string& SubItemOf(const std::vector<std::u16string>& subItems, int column) {
    static const std::u16string none;
    const size_t index = static_cast<size_t>(column - 1);
    return column >= 1 && index < subItems.size() ? subItems[index] : none;
}

// The collator may return any negative or positive value; this folds it to -1, 0 or 1 like
// ThreeWay.
int Sign(int value) {
    return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

}  // namespace

// A negative column means unsorted, so every pair is equal. Equal captions are not broken by id
// here, unlike in the model's own sort.
int CompareListRows(const TQlSortRow& a, const TQlSortRow& b, int column, std::uint8_t kind,
                    bool descending) {
    if (column < 0)
        return 0;
    int result = 0;
    // Column 0 is always compared as caption text, whatever kind the column declares.
    if (column == 0) {
        result = Sign(CaptionCollator().compare(QString::fromStdU16String(a.Caption),
                                                QString::fromStdU16String(b.Caption)));
    } else if (kind == TQlColumn::kindDate) {
        result = ThreeWay(DateValue(a.UpdatedAt), DateValue(b.UpdatedAt));
    } else if (kind == TQlColumn::kindStrength) {
        result = ThreeWay(a.Strength, b.Strength);
    } else {
        result = Sign(CaptionCollator().compare(QString::fromStdU16String(SubItemOf(a.SubItems, column)),
                                                QString::fromStdU16String(SubItemOf(b.SubItems, column))));
    }
    // Descending negates the whole result, so equal rows stay at 0. For example, "abc" against
    // "ABD" gives -1 ascending and 1 descending.
    return descending ? -result : result;
}

// --- TQlItemModel

TQlItemModel::TQlItemModel(QObject* parent) : QAbstractTableModel(parent) {}

TQlItemModel::~TQlItemModel() = default;

void TQlItemModel::SetCategory(TQlCustomCategory* category, int sortColumn, bool descending) {
    // New columns first, without rows: the header, told of new columns by a
    // reset, lays out every row then, and the view's own reset throws that
    // away. So the rows are laid out once, when they are first painted.
    if (category && category->Count() > 0 &&
        static_cast<int>(category->GetColumns().size()) != columnCount()) {
        beginResetModel();
        m_category = nullptr;
        m_order.clear();
        m_rowOfIndex.clear();
        m_rows.clear();
        // During this reset columnCount and headerData read the columns from m_columnsOnly, since
        // m_category is null. Clearing it afterwards leaves m_category as the only source.
        m_columnsOnly = category;
        endResetModel();
        m_columnsOnly = nullptr;
    }
    // This reset runs even without the one above, because the row count and order always change
    // here.
    beginResetModel();
    m_category = category;
    m_order.clear();
    m_rowOfIndex.clear();
    m_rows.clear();
    // With a null category the model is left unsorted and without rows.
    m_sortColumn = -1;
    m_descending = false;
    if (m_category) {
        const int count = m_category->Count();
        // One empty slot per item; a row is filled only when painted, or when it is needed for a
        // sort by a text column.
        m_rows.resize(static_cast<size_t>(count));
        // Sorted before the view hears of the rows: a sort after the reset
        // would lay out every row a second time.
        m_sortColumn = sortColumn;
        m_descending = descending;
        m_order = SortedOrder(sortColumn, descending);
        RebuildRowOfIndex();
    }
    endResetModel();
}

void TQlItemModel::SetImages(TImageList* images) {
    // The same list again keeps the converted pixmaps; a new list drops them all and repaints
    // column 0's decorations.
    if (images == m_images)
        return;
    m_images = images;
    m_pixmaps.clear();
    if (!m_order.empty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, 0), {Qt::DecorationRole});
}

void TQlItemModel::Refill() {
    // The defaults reset the sort column to -1, so the rows come back in the category's order and
    // the current sort is dropped.
    SetCategory(m_category);
}

void TQlItemModel::RefillRow(int row) {
    const int itemIndex = ItemIndexAt(row);
    if (itemIndex < 0)
        return;
    // A row never filled has no cache and needs nothing. A filled one is refilled on its next
    // data() call.
    if (auto& cached = m_rows[static_cast<size_t>(itemIndex)])
        cached->Filled = false;
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

int TQlItemModel::ItemIndexAt(int row) const {
    if (row < 0 || row >= static_cast<int>(m_order.size()))
        return -1;
    return m_order[static_cast<size_t>(row)];
}

TQlItem* TQlItemModel::ItemAt(int row) const {
    const int itemIndex = ItemIndexAt(row);
    // m_category is non-null whenever m_order has rows. The Count check covers a category loaded
    // again with fewer items before the rows were refilled.
    if (itemIndex < 0 || itemIndex >= m_category->Count())
        return nullptr;
    return m_category->GetItem(itemIndex);
}

int TQlItemModel::RowOfUuid(const std::string& uuid) const {
    if (!m_category || uuid.empty())
        return -1;
    const int i = m_category->IndexOfUuid(uuid);
    // An item the category holds but the model has not yet inserted lies past m_rowOfIndex and
    // gets -1.
    return i >= 0 && i < static_cast<int>(m_rowOfIndex.size()) ? m_rowOfIndex[static_cast<size_t>(i)] : -1;
}

int TQlItemModel::RowOfItemIndex(int itemIndex) const {
    if (itemIndex < 0 || itemIndex >= static_cast<int>(m_rowOfIndex.size()))
        return -1;
    return m_rowOfIndex[static_cast<size_t>(itemIndex)];
}

void TQlItemModel::RebuildRowOfIndex() {
    // m_order is a permutation of 0..n-1, so every slot is set; this is rebuilt in full after each
    // insert, removal and sort.
    m_rowOfIndex.assign(m_order.size(), -1);
    for (size_t row = 0; row < m_order.size(); ++row)
        m_rowOfIndex[static_cast<size_t>(m_order[row])] = static_cast<int>(row);
}

const TQlListRow& TQlItemModel::RowData(int row) const {
    // at() throws for a row out of range; data() checks the row before it gets here.
    return ItemRowData(m_order.at(static_cast<size_t>(row)));
}

const TQlListRow& TQlItemModel::ItemRowData(int itemIndex) const {
    // The cache is filled through a const method because m_rows is mutable. The unique_ptr keeps
    // the returned reference valid when m_rows grows, until this slot is erased.
    std::unique_ptr<TCachedRow>& slot = m_rows.at(static_cast<size_t>(itemIndex));
    if (!slot)
        slot = std::make_unique<TCachedRow>();
    TCachedRow& cached = *slot;
    // A category loaded again before the rows were refilled has new items: a
    // cached row must never hand out an item that is gone. A new item may sit
    // where a gone one was, so the load is compared too.
    if (!cached.Filled || cached.Load != m_category->LoadNumber() ||
        cached.Row.Item != m_category->GetItem(itemIndex)) {
        m_category->FillListItem(itemIndex, cached.Row, m_thumbs);
        cached.Filled = true;
        cached.Load = m_category->LoadNumber();
    }
    // Set on every call rather than cached, because sorts, inserts and removals move rows without
    // refilling them.
    cached.Row.Row = RowOfItemIndex(itemIndex);
    return cached.Row;
}

QPixmap TQlItemModel::RowPixmap(int imageIndex) const {
    const QImage image = m_images ? m_images->Image(imageIndex) : QImage();
    if (image.isNull())
        return {};
    // The image's key tells a list cleared and filled again from the one converted.
    TPixmap& kept = m_pixmaps[imageIndex];
    // A default entry just made by operator[] has a null pixmap, so it is converted on first use.
    if (kept.ImageKey != image.cacheKey() || kept.Pixmap.isNull()) {
        kept.ImageKey = image.cacheKey();
        kept.Pixmap = QPixmap::fromImage(image);
    }
    return kept.Pixmap;
}

// InsertItem's binary search relies on this giving the same order as SortedOrder. Titles are
// compared directly here rather than through sort keys. The caller must make sure m_sortColumn is
// a valid column.
bool TQlItemModel::SortsBefore(int a, int b) const {
    const int column = m_sortColumn;
    const std::uint8_t kind = m_category->GetColumns()[static_cast<size_t>(column)].Kind;
    int c = 0;
    if (column == 0) {
        c = CaptionCollator().compare(QString::fromStdU16String(m_category->TitleAt(a)),
                                      QString::fromStdU16String(m_category->TitleAt(b)));
    } else if (kind == TQlColumn::kindDate) {
        c = ThreeWay(DateValue(m_category->UpdatedAtAt(a)), DateValue(m_category->UpdatedAtAt(b)));
    } else if (kind == TQlColumn::kindStrength) {
        // Items that are not logins count as strength 0, as they do in SortedOrder.
        const auto strength = [this](int i) {
            const auto* login = dynamic_cast<const TQlLogin*>(m_category->GetItem(i));
            return login ? login->GetPasswordStrength() : 0;
        };
        c = ThreeWay(strength(a), strength(b));
    } else {
        // Text columns fill both rows through ItemRowData, so the new item's row is cached as a
        // side effect.
        c = CaptionCollator().compare(QString::fromStdU16String(SubItemOf(ItemRowData(a).SubItems, column)),
                                      QString::fromStdU16String(SubItemOf(ItemRowData(b).SubItems, column)));
    }
    // Equal titles by id either way, as a full sort orders them.
    if (c == 0 && column == 0)
        return m_category->UuidAt(a) < m_category->UuidAt(b);
    // For columns other than the title, equal rows give false in either direction, so neither
    // comes before the other.
    return m_descending ? c > 0 : c < 0;
}

int TQlItemModel::InsertItem(int itemIndex) {
    // Only the index just past the known items is accepted, meaning the category grew by exactly
    // this item. For example, with 5 rows and 6 items, InsertItem(5) adds a row and InsertItem(4)
    // returns -1.
    if (!m_category || itemIndex != static_cast<int>(m_rows.size()) || itemIndex >= m_category->Count())
        return -1;
    // This must come before the search, because SortsBefore may call ItemRowData(itemIndex) and
    // m_rows.at would throw without the new slot.
    m_rows.emplace_back();
    // After the rows it equals, as a sort keeps equal rows in the category's order.
    int row = static_cast<int>(m_order.size());
    // When unsorted, or when the stored column lies beyond the columns, the row goes at the end.
    if (m_sortColumn >= 0 && m_sortColumn < columnCount())
        row = static_cast<int>(std::upper_bound(m_order.begin(), m_order.end(), itemIndex,
                                                [this](int a, int b) { return SortsBefore(a, b); }) -
                               m_order.begin());
    beginInsertRows({}, row, row);
    m_order.insert(m_order.begin() + row, itemIndex);
    // Every later row moves down by one, so the inverse map is rebuilt before the view hears of
    // the new row.
    RebuildRowOfIndex();
    endInsertRows();
    return row;
}

std::unique_ptr<TQlItem> TQlItemModel::RemoveItem(int itemIndex) {
    const int row = RowOfItemIndex(itemIndex);
    // RowOfItemIndex already returns -1 for an index without a row, including when the model is
    // empty.
    if (!m_category || row < 0 || itemIndex >= m_category->Count())
        return nullptr;
    beginRemoveRows({}, row, row);
    // Once the category drops the item, every item index above it shifts down by one. The loop
    // below and the erase of m_rows keep the model aligned with that shift. For example, order
    // [2,0,1] after removing item 0 becomes [2,1], then [1,0].
    std::unique_ptr<TQlItem> item = m_category->TakeItem(itemIndex);
    m_order.erase(m_order.begin() + row);
    for (int& index : m_order)
        if (index > itemIndex)
            --index;
    m_rows.erase(m_rows.begin() + itemIndex);
    RebuildRowOfIndex();
    endRemoveRows();
    return item;
}

void TQlItemModel::Sort(int column, bool descending) {
    // The column and direction are kept even when nothing is sorted, since the header arrow and
    // InsertItem read them.
    m_sortColumn = column;
    m_descending = descending;
    if (!m_category || column < 0 || column >= columnCount() || m_order.size() < 2)
        return;

    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Each persistent index, such as the current one or a selected one, is remembered by its item,
    // then pointed at that item's new row after the reorder.
    const QModelIndexList before = persistentIndexList();
    std::vector<int> beforeItems;
    beforeItems.reserve(static_cast<size_t>(before.size()));
    for (const QModelIndex& index : before)
        beforeItems.push_back(ItemIndexAt(index.row()));

    m_order = SortedOrder(column, descending);
    RebuildRowOfIndex();

    QModelIndexList after;
    after.reserve(before.size());
    for (qsizetype i = 0; i < before.size(); ++i) {
        const int row = RowOfItemIndex(beforeItems[size_t(i)]);
        // The column of each persistent index is kept; only its row moves.
        after.push_back(row < 0 ? QModelIndex() : index(row, before[i].column()));
    }
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// Not const, because it updates the title caches. Strength, title and other text each get their
// own path below, and dates go to the last branch.
std::vector<int> TQlItemModel::SortedOrder(int column, bool descending) {
    // The order by the category's item indexes first, so equal rows keep the
    // category's order whatever the rows' order was before.
    std::vector<int> order(m_category ? static_cast<size_t>(m_category->Count()) : 0);
    std::iota(order.begin(), order.end(), 0);
    if (column < 0 || column >= columnCount() || order.size() < 2)
        return order;
    const std::uint8_t kind = m_category->GetColumns()[static_cast<size_t>(column)].Kind;
    // Column 0 always takes this branch, so a title is sorted as text even when its column claims
    // the date kind.
    if (column == 0 || kind != TQlColumn::kindDate) {
        // Sort keys once per row rather than a collation per comparison.
        std::vector<QCollatorSortKey> keys;
        std::vector<int> strengths;
        if (column != 0 && kind == TQlColumn::kindStrength) {
            strengths.reserve(order.size());
            // The strength alone: filling whole rows would format every date too.
            for (int i : order) {
                const auto* login = dynamic_cast<const TQlLogin*>(m_category->GetItem(i));
                strengths.push_back(login ? login->GetPasswordStrength() : 0);
            }
            std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
                return descending ? strengths[size_t(a)] > strengths[size_t(b)]
                                  : strengths[size_t(a)] < strengths[size_t(b)];
            });
        } else if (column == 0 && m_titleOrder.Matches(*m_category, descending)) {
            // Same titles in the same places, and the same direction: the order from the last
            // title sort is taken without comparing anything.
            order = m_titleOrder.Order;
        } else {
            keys.reserve(order.size());
            // Titles that went are not kept for ever.
            if (column == 0 && m_titleKeys.size() > 2 * order.size() + 1024)
                m_titleKeys.clear();
            for (int i : order) {
                if (column == 0) {
                    const std::u16string& title = m_category->TitleAt(i);
                    auto it = m_titleKeys.find(title);
                    if (it == m_titleKeys.end())
                        it = m_titleKeys
                                 .try_emplace(title,
                                              CaptionCollator().sortKey(QString::fromStdU16String(title)))
                                 .first;
                    keys.push_back(it->second);
                    continue;
                }
                // Filling rows for their text also caches them for display.
                const std::u16string& text = SubItemOf(ItemRowData(i).SubItems, column);
                keys.push_back(CaptionCollator().sortKey(QString::fromStdU16String(text)));
            }
            std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
                const int c = keys[size_t(a)].compare(keys[size_t(b)]);
                // Equal titles by id: the folder's listing order differs from
                // one file system, and one scan, to the next.
                if (c == 0 && column == 0)
                    return m_category->UuidAt(a) < m_category->UuidAt(b);
                return descending ? c > 0 : c < 0;
            });
            // The order and the tie groups are kept so the next load with the same titles can skip
            // this sort.
            if (column == 0)
                m_titleOrder.Keep(*m_category, descending, order, keys);
        }
    } else {
        // Dates are read straight from the category, without filling rows, and sorted by whole
        // seconds.
        std::vector<std::int64_t> dates;
        dates.reserve(order.size());
        for (int i : order)
            dates.push_back(DateValue(m_category->UpdatedAtAt(i)));
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            return descending ? dates[size_t(a)] > dates[size_t(b)] : dates[size_t(a)] < dates[size_t(b)];
        });
    }
    return order;
}

bool TQlItemModel::TTitleOrder::Matches(const TQlCustomCategory& category, bool descending) const {
    // Ends[i] is where title i stops in Titles. For example, titles "ab" and "c" are stored as
    // "abc" with Ends [2,3].
    if (descending != Descending || static_cast<size_t>(category.Count()) != Ends.size())
        return false;
    size_t at = 0;
    for (size_t i = 0; i < Ends.size(); ++i) {
        const std::u16string& title = category.TitleAt(static_cast<int>(i));
        // A title differing in length or text from the stored one means a fresh sort is needed.
        if (title.size() != Ends[i] - at || Titles.compare(at, title.size(), title) != 0)
            return false;
        at = Ends[i];
    }
    // Equal titles that changed places keep the order by id.
    for (const auto& [row, uuid] : Tied)
        if (category.UuidAt(row) != uuid)
            return false;
    return true;
}

void TQlItemModel::TTitleOrder::Keep(const TQlCustomCategory& category, bool descending,
                                     const std::vector<int>& order,
                                     const std::vector<QCollatorSortKey>& keys) {
    Descending = descending;
    Tied.clear();
    // Equal keys lie next to each other after the sort. Checking both neighbours therefore records
    // every member of every tie group, and only those.
    for (size_t i = 0; i < order.size(); ++i) {
        const int row = order[i];
        if ((i > 0 && keys[size_t(row)].compare(keys[size_t(order[i - 1])]) == 0) ||
            (i + 1 < order.size() && keys[size_t(row)].compare(keys[size_t(order[i + 1])]) == 0))
            Tied.emplace_back(row, category.UuidAt(row));
    }
    Titles.clear();
    Ends.clear();
    // Titles are stored in the category's order rather than the sorted one, which is the order
    // Matches reads them back in.
    Ends.reserve(static_cast<size_t>(category.Count()));
    for (int i = 0; i < category.Count(); ++i) {
        Titles += category.TitleAt(i);
        Ends.push_back(Titles.size());
    }
    Order = order;
}

int TQlItemModel::rowCount(const QModelIndex& parent) const {
    // A flat table: no index has child rows.
    return parent.isValid() ? 0 : static_cast<int>(m_order.size());
}

int TQlItemModel::columnCount(const QModelIndex& parent) const {
    // While SetCategory shows the columns on their own, they come from m_columnsOnly.
    const TQlCustomCategory* category = m_category ? m_category : m_columnsOnly;
    if (parent.isValid() || !category)
        return 0;
    return static_cast<int>(category->GetColumns().size());
}

QVariant TQlItemModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || !m_category || index.row() >= rowCount() || index.column() >= columnCount())
        return {};
    if (ItemIndexAt(index.row()) >= m_category->Count())
        return {};  // the category was loaded again and the rows not yet
    const int column = index.column();
    switch (role) {
        case Qt::DisplayRole: {
            const TQlListRow& row = RowData(index.row());
            // The strength cell shows no text; the delegate paints its bar from StrengthRole.
            if (column == row.StrengthColumn)
                return QString();
            return QString::fromStdU16String(column == 0 ? row.Caption : SubItemOf(row.SubItems, column));
        }
        case Qt::DecorationRole: {
            if (column != 0 || !m_images)
                return {};
            const QPixmap pixmap = RowPixmap(RowData(index.row()).ImageIndex);
            return pixmap.isNull() ? QVariant() : QVariant(pixmap);
        }
        case StrengthRole: {
            const TQlListRow& row = RowData(index.row());
            return column == row.StrengthColumn ? QVariant(row.Strength) : QVariant();
        }
        case SortValueRole: {
            const TQlListRow& row = RowData(index.row());
            if (column == 0)
                return QString::fromStdU16String(row.Caption);
            // Column 0 returned above, so a date column returns a QDateTime here, invalid when the
            // row has no item.
            const std::uint8_t kind = m_category->GetColumns()[static_cast<size_t>(column)].Kind;
            if (kind == TQlColumn::kindDate)
                return row.Item ? row.Item->GetUpdatedAt() : QDateTime();
            if (kind == TQlColumn::kindStrength)
                return row.Strength;
            return QString::fromStdU16String(SubItemOf(row.SubItems, column));
        }
        case UuidRole:
            return QString::fromStdString(RowData(index.row()).Uuid);
        default:
            return {};
    }
}

QVariant TQlItemModel::headerData(int section, Qt::Orientation orientation, int role) const {
    const TQlCustomCategory* category = m_category ? m_category : m_columnsOnly;
    // Only horizontal display text comes from the category; everything else is left to the base
    // class.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || !category || section < 0 ||
        section >= columnCount())
        return QAbstractTableModel::headerData(section, orientation, role);
    return QString::fromStdString(category->GetColumns()[static_cast<size_t>(section)].Caption);
}

Qt::ItemFlags TQlItemModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    // No edit flag: rows can be selected and dragged, never edited in place.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemNeverHasChildren;
}

// --- TQlListView

TQlListView::TQlListView(QWidget* parent) : QTreeView(parent), m_model(new TQlItemModel(this)) {
    setModel(m_model);
    // The delegate is told which role carries the strength, so it can paint the bar in that
    // column.
    setItemDelegate(new TStrengthDelegate(this, TQlItemModel::StrengthRole));
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setSortingEnabled(false);  // the form decides the order on a header click

    QHeaderView* head = header();
    head->setSectionsClickable(true);
    head->setSectionsMovable(false);
    // The last column takes what the others leave: no date cut short beside empty space.
    head->setStretchLastSection(true);
    head->setSortIndicatorShown(false);
    head->viewport()->installEventFilter(this);
    // A resize during a mouse press on the header starts one track. Every resize emits Track,
    // including widths set by code such as ApplyColumns.
    connect(head, &QHeaderView::sectionResized, this, [this] {
        if (m_headerPressed && !m_tracking) {
            m_tracking = true;
            emit BeginTrack();
        }
        emit Track();
    });
    // A click flips the header's arrow by itself; the arrow shows only the order
    // the rows have, which the form sets through ShowSortColumn.
    connect(head, &QHeaderView::sortIndicatorChanged, this, [this](int section, Qt::SortOrder order) {
        const int column = m_model->SortColumn();
        const Qt::SortOrder shown = m_model->SortDescending() ? Qt::DescendingOrder : Qt::AscendingOrder;
        // Resetting the arrow fires this handler again, but then the arrow matches the model and
        // nothing more happens.
        if (section != column || order != shown)
            header()->setSortIndicator(column, shown);
    });
    // Scroll bar moves, from dragging or from code, are passed on as the Scroll signal.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &TQlListView::Scroll);
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, &TQlListView::Scroll);
}

TQlListView::~TQlListView() = default;

void TQlListView::BeginPaintLock() {
    // Locks nest: only the first Begin turns painting off.
    if (m_paintLock++ == 0)
        setUpdatesEnabled(false);
}

void TQlListView::EndPaintLock() {
    // An End without a Begin is ignored. Only the last End turns painting back on and repaints
    // both the rows and the header.
    if (m_paintLock <= 0)
        return;
    if (--m_paintLock == 0) {
        setUpdatesEnabled(true);
        viewport()->update();
        header()->viewport()->update();
    }
}

void TQlListView::SetSmallImages(TImageList* images) {
    if (images == m_smallImages)
        return;
    m_smallImages = images;
    m_model->SetImages(images);
    if (images)
        setIconSize(QSize(images->Width(), images->Height()));
}

void TQlListView::ShowSortColumn(int column, bool descending) {
    m_model->Sort(column, descending);
    QHeaderView* head = header();
    // An out-of-range column hides the arrow, but the model still stores that column.
    if (column >= 0 && column < m_model->columnCount()) {
        head->setSortIndicator(column, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
        head->setSortIndicatorShown(true);
    } else {
        head->setSortIndicatorShown(false);
    }
    // Sorted is emitted even when nothing moved, for example with fewer than two rows.
    emit Sorted();
}

void TQlListView::ShowCategory(TQlCustomCategory* category, int sortColumn, bool descending) {
    m_model->SetCategory(category, sortColumn, descending);
    QHeaderView* head = header();
    // The model's columnCount already reflects the new category here, so the range check uses its
    // columns.
    if (category && sortColumn >= 0 && sortColumn < m_model->columnCount()) {
        head->setSortIndicator(sortColumn, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
        head->setSortIndicatorShown(true);
    } else {
        head->setSortIndicatorShown(false);
    }
    // Runs after the reset, so the widths land on the new columns.
    ApplyColumns();
    // A sort column past the columns still counts as sorted here.
    if (category && sortColumn >= 0)
        emit Sorted();
}

void TQlListView::Clear() {
    // A null category leaves no rows and no columns, and ApplyColumns then does nothing.
    ShowCategory(nullptr);
}

int TQlListView::DefaultColumnWidth(int listWidth, int columnCount, const QStyle* style) {
    if (columnCount <= 0)
        return 0;
    if (!style)
        style = QApplication::style();
    const int scrollBar = style ? style->pixelMetric(QStyle::PM_ScrollBarExtent) : 0;
    // For example, a width of 600 with a 16-pixel scroll bar and 3 columns gives (600 - 16 - 4) /
    // 3 = 193. Too narrow a list gives 0 rather than a negative width.
    return std::max(0, (listWidth - scrollBar - 4) / columnCount);
}

void TQlListView::ApplyColumns() {
    const TQlCustomCategory* category = m_model->Category();
    if (!category)
        return;
    const TQlColumns& columns = category->GetColumns();
    const int fallback = DefaultColumnWidth(width(), static_cast<int>(columns.size()), style());
    for (size_t i = 0; i < columns.size(); ++i)
        setColumnWidth(static_cast<int>(i), columns[i].Width >= 1 ? columns[i].Width : fallback);
}

std::vector<int> TQlListView::ColumnWidths() const {
    std::vector<int> widths;
    for (int i = 0; i < m_model->columnCount(); ++i)
        widths.push_back(header()->sectionSize(i));
    return widths;
}

bool TQlListView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == header()->viewport()) {
        if (event->type() == QEvent::MouseButtonPress) {
            // A press and a release on the header's viewport bracket a drag. Only a resize between
            // them starts a track.
            m_headerPressed = true;
        } else if (event->type() == QEvent::MouseButtonRelease) {
            m_headerPressed = false;
            if (m_tracking) {
                m_tracking = false;
                emit EndTrack();  // the widths were set while the mouse moved
            }
        }
    }
    // The event always passes on, so the header still handles clicks and drags itself.
    return QTreeView::eventFilter(watched, event);
}

void TQlListView::keyPressEvent(QKeyEvent* event) {
    // The base class moves first, so Scroll fires after the view has scrolled. Scroll is emitted
    // for these keys even when nothing moved, and a moving scroll bar can emit it a second time.
    QTreeView::keyPressEvent(event);
    switch (event->key()) {
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
        case Qt::Key_Home:
        case Qt::Key_End:
        case Qt::Key_Up:
        case Qt::Key_Down:
            emit Scroll();
            break;
        default:
            break;
    }
}

void TQlListView::wheelEvent(QWheelEvent* event) {
    // As with keys, Scroll follows the view's own handling and may also arrive from the scroll
    // bar.
    QTreeView::wheelEvent(event);
    emit Scroll();
}

}  // namespace quillet
