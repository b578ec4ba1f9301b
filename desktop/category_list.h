#pragma once

#include <QListWidget>
#include <QStyledItemDelegate>

namespace quillet {

class TImageList;
class TQlCategories;
class TQlSystemCategory;

// Loads the category pictures ("Forms" ... "Password", scaled to the list's
// size) and writes each one's index into the category image table.
void LoadCategoryImages(TImageList& images);
// Loads the item kind pictures ("LoginItem" ... "PasswordItem", unscaled) and
// writes each one's index into the kind image table.
void LoadItemImages(TImageList& images);

// The text of a category row: "caption (count)" when counts are shown and the
// category's last known count is 1 or more, else the caption alone.
QString CategoryRowText(TQlSystemCategory& category, bool viewItemCounts);

// The left pane's list of system categories: a picture and a caption per row,
// each row 38 pixels high.
class TQlCategoryList : public QListWidget {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 38;

    explicit TQlCategoryList(QWidget* parent = nullptr);
    ~TQlCategoryList() override;

    // The category pictures (not owned), indexed by TQlCategories::GetCategoryImageIndex.
    void SetImages(TImageList* images);
    TImageList* Images() const { return m_images; }
    void SetViewItemCounts(bool view);
    bool ViewItemCounts() const { return m_viewItemCounts; }

    // A row per system category in the program's order, the generated passwords
    // last and only when asked; then the list is exactly as high as its rows.
    void Fill(TQlCategories& categories, bool withGeneratedPasswords);
    TQlSystemCategory* CategoryAt(int row) const;
    int RowOf(const TQlSystemCategory* category) const;
    // The height that shows every row and nothing more.
    int RowsHeight() const;

    QSize sizeHint() const override;

private:
    TImageList* m_images = nullptr;
    bool m_viewItemCounts = false;
};

// Paints a category row: the picture at (3, 3), the text after a margin as
// wide as the row is high, one line, centred vertically.
class TQlCategoryDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit TQlCategoryDelegate(TQlCategoryList* list);
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    TQlCategoryList* m_list;
};

}  // namespace quillet
