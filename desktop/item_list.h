#pragma once

#include <QAbstractTableModel>
#include <QCollatorSortKey>
#include <QDateTime>
#include <QPixmap>
#include <QTreeView>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "vault/keychain/categories.h"

class QHeaderView;

namespace quillet {

class IQlThumbs;
class TImageList;

// What the list's comparator needs of one row: its caption, the texts of its
// other cells, the item's strength and the item's stored modification time.
struct TQlSortRow {
    std::u16string Caption;
    std::vector<std::u16string> SubItems;
    int Strength = 0;
    QDateTime UpdatedAt;  // invalid: no date
};

// The order of two rows by a column of the given kind: below zero when a comes
// first, zero when equal. Column 0 is the caption; a date column compares the
// stored times (no date sorts first), a strength column the strengths, any
// other column its text, ignoring case.
int CompareListRows(const TQlSortRow& a, const TQlSortRow& b, int column, std::uint8_t kind, bool descending);

// The rows of one category's list: filled from the category's own row painter,
// sorted by a permutation of the category's item indexes, so a row always
// names its item.
class TQlItemModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum TRole {
        StrengthRole = Qt::UserRole + 1,  // the strength column only: 0-100
        SortValueRole,                    // the raw value a column sorts by
        UuidRole,
    };

    explicit TQlItemModel(QObject* parent = nullptr);
    ~TQlItemModel() override;

    // The category whose items the rows show (not owned; null: no rows), in
    // the order of the column given (-1: the category's order). The columns are
    // the category's.
    void SetCategory(TQlCustomCategory* category, int sortColumn = -1, bool descending = false);
    TQlCustomCategory* Category() const { return m_category; }
    // The small images of the rows (not owned) and the site icons of the rows.
    void SetImages(TImageList* images);
    void SetThumbs(IQlThumbs* thumbs) { m_thumbs = thumbs; }

    // Rows for the category's items as they are now, in the category's order.
    void Refill();
    // Fills one row again from its item, after an edit.
    void RefillRow(int row);
    // A row for the item the category just appended at this index, in its
    // place in the order shown; the row, or -1 when the index is not the new last.
    int InsertItem(int itemIndex);
    // Takes the item at this index out of the category and its row out of the
    // list; the others keep their order. Null for an index without a row.
    std::unique_ptr<TQlItem> RemoveItem(int itemIndex);

    // The category's index of the row's item; -1 outside the rows.
    int ItemIndexAt(int row) const;
    TQlItem* ItemAt(int row) const;
    // The row of the item with exactly this uuid (letter case counts); -1 for none.
    int RowOfUuid(const std::string& uuid) const;
    // The row of the item at this index of the category; -1 for none.
    int RowOfItemIndex(int index) const;

    // Orders the rows by the column, of the kind its category gives.
    void Sort(int column, bool descending);
    int SortColumn() const { return m_sortColumn; }
    bool SortDescending() const { return m_descending; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    // A row as the category fills it, made on first need.
    struct TCachedRow {
        bool Filled = false;
        std::uint64_t Load = 0;  // the category's load the row was filled from
        TQlListRow Row;
    };
    const TQlListRow& RowData(int row) const;
    // The row's small image as a pixmap, converted once per image rather than
    // at each paint of a row.
    QPixmap RowPixmap(int imageIndex) const;
    const TQlListRow& ItemRowData(int itemIndex) const;
    // Whether the item at index a comes before the one at b in the order shown.
    bool SortsBefore(int a, int b) const;
    // The category's item indexes in the order of the column; equal rows keep
    // the category's order.
    std::vector<int> SortedOrder(int column, bool descending);
    void RebuildRowOfIndex();

    TQlCustomCategory* m_category = nullptr;
    const TQlCustomCategory* m_columnsOnly = nullptr;  // columns without rows, inside SetCategory
    TImageList* m_images = nullptr;
    IQlThumbs* m_thumbs = nullptr;
    std::vector<int> m_order;       // row -> the category's item index
    std::vector<int> m_rowOfIndex;  // item index -> row
    // By item index; a row never shown costs a pointer, not a whole row.
    mutable std::vector<std::unique_ptr<TCachedRow>> m_rows;
    struct TPixmap {
        qint64 ImageKey = 0;
        QPixmap Pixmap;
    };
    mutable std::unordered_map<int, TPixmap> m_pixmaps;  // by image index
    int m_sortColumn = -1;
    bool m_descending = false;
    // The collation keys of the titles last sorted: a list loaded again
    // (after an unlock, a save) mostly has the same titles.
    std::unordered_map<std::u16string, QCollatorSortKey> m_titleKeys;
    // The titles of the last list sorted by title, in the category's order,
    // and the order the sort gave: a list loaded again with the same titles in
    // the same order (after an unlock, mostly) takes it without a sort.
    struct TTitleOrder {
        bool Descending = false;
        std::u16string Titles;  // one after another
        std::vector<size_t> Ends;
        std::vector<int> Order;
        // Rows whose title another shares, ordered among them by id: each with its id.
        std::vector<std::pair<int, std::string>> Tied;

        bool Matches(const TQlCustomCategory& category, bool descending) const;
        void Keep(const TQlCustomCategory& category, bool descending, const std::vector<int>& order,
                  const std::vector<QCollatorSortKey>& keys);
    };
    TTitleOrder m_titleOrder;
};

// The main window's item list: rows selected whole, several at once, read
// only, dragged automatically. Strength bars are painted in their cells, so
// they follow sorting and scrolling by themselves.
class TQlListView : public QTreeView {
    Q_OBJECT
public:
    explicit TQlListView(QWidget* parent = nullptr);
    ~TQlListView() override;

    // The list's own model, over the category the form shows.
    TQlItemModel* ItemModel() const { return m_model; }

    // While locked nothing of the list is painted; the last unlock repaints it.
    void BeginPaintLock();
    void EndPaintLock();
    int PaintLockCount() const { return m_paintLock; }

    // The rows' small images (not owned).
    void SetSmallImages(TImageList* images);
    TImageList* SmallImages() const { return m_smallImages; }
    // Sorts by the column and shows the direction on the header; then Sorted.
    void ShowSortColumn(int column, bool descending);
    // The category's rows and columns (not owned; null: nothing), sorted by the
    // column given (-1: unsorted), shown on the header; then Sorted when sorted.
    void ShowCategory(TQlCustomCategory* category, int sortColumn = -1, bool descending = false);
    // No category, no rows, no columns.
    void Clear();

    // Shows the category's columns, each as wide as the category stored or, when
    // it stored none, an even share of the list's width.
    void ApplyColumns();
    // The width a column without a stored width gets.
    static int DefaultColumnWidth(int listWidth, int columnCount, const QStyle* style = nullptr);
    // The columns' widths as shown now, in column order.
    std::vector<int> ColumnWidths() const;

signals:
    void BeginTrack();
    void Track();
    void EndTrack();
    void Sorted();
    void Scroll();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    TQlItemModel* m_model;
    TImageList* m_smallImages = nullptr;
    int m_paintLock = 0;
    bool m_headerPressed = false;
    bool m_tracking = false;
};

}  // namespace quillet
