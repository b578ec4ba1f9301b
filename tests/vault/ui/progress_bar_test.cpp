/*
 * Tests the strength bar helpers. StrengthColor and SetStrengthBar choose a colour band from a
 * value. TStrengthDelegate paints a cell's value as a bar in that colour and keeps painted bars
 * for reuse. GetListViewHeaderRect and GetSubItemRect give header and cell geometry. The delegate
 * is compared pixel for pixel with a reference delegate that draws every bar through the Fusion
 * style, and its count of kept bars is checked to stay below the row count when rows share a
 * picture and to drop to zero when the palette changes.
 */
#include "vault/ui/progress_bar.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QProgressBar>
#include <QStandardItemModel>
#include <QStyleFactory>
#include <QStyleOptionProgressBar>
#include <QTreeView>

#include <memory>
#include <vector>

namespace quillet {
namespace {

// One position with the colour expected for it; the cases lie on both sides of each band edge.
struct ColourCase {
    int position;
    QColor want;
};

TEST(StrengthBar, ColourChangesAtTwentyAndForty) {
    const QColor darkRed(128, 0, 0), olive(128, 128, 0), darkGreen(0, 128, 0);
    // The pairs 20/21 and 40/41 pin the edges: values up to 20 are dark red, 21 to 40 olive, and
    // above 40 dark green. The bar must take the value itself and carry the colour in its
    // Highlight role.
    for (const ColourCase& c :
         {ColourCase{0, darkRed}, ColourCase{20, darkRed}, ColourCase{21, olive}, ColourCase{40, olive},
          ColourCase{41, darkGreen}, ColourCase{100, darkGreen}}) {
        EXPECT_EQ(StrengthColor(c.position), c.want) << c.position;
        QProgressBar bar;
        SetStrengthBar(&bar, c.position);
        EXPECT_EQ(bar.value(), c.position);
        EXPECT_EQ(bar.palette().color(QPalette::Highlight), c.want) << c.position;
    }
}

TEST(StrengthBar, SameNonZeroValueIsLeftAloneButZeroIsSetAgain) {
    QProgressBar bar;
    auto paintBlue = [&bar] {
        QPalette p = bar.palette();
        p.setColor(QPalette::Highlight, Qt::blue);
        bar.setPalette(p);
    };
    // After the blue repaint, setting the same 50 again must leave the palette alone, so blue
    // survives. Setting 0 a second time still resets Highlight to dark red, so 0 never counts as
    // an unchanged value.
    SetStrengthBar(&bar, 50);
    paintBlue();
    SetStrengthBar(&bar, 50);
    EXPECT_EQ(bar.palette().color(QPalette::Highlight), QColor(Qt::blue));

    SetStrengthBar(&bar, 0);
    paintBlue();
    SetStrengthBar(&bar, 0);
    EXPECT_EQ(bar.palette().color(QPalette::Highlight), QColor(128, 0, 0));
}

// A 100 x 20 cell holding the value as the delegate paints it on white.
QImage PaintedCell(const QVariant& value) {
    // A one-cell model and an option whose widget stays null, so the delegate paints straight into
    // the image with no view behind it.
    QStandardItemModel model(1, 1);
    model.setData(model.index(0, 0), value);
    TStrengthDelegate delegate;
    QImage image(100, 20, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 100, 20);
    option.state = QStyle::State_Enabled;
    delegate.paint(&painter, option, model.index(0, 0));
    painter.end();
    return image;
}

// The colour that dominates the painted cell, away from its frame.
QColor PaintedCellColour(int strength) {
    // At strength 15 the fill of a cell about 100 px wide reaches roughly x = 15, so x = 5 lies
    // inside the filled part for every strength tested.
    return PaintedCell(strength).pixelColor(5, 10);
}

TEST(StrengthDelegate, PaintsTheCellInTheStrengthColour) {
    const QColor weak = PaintedCellColour(15);
    // Channels are compared with a margin of 40 rather than exactly, because the style may shade
    // the fill. Red must lead for weak, red and green must beat blue for the olive fair band, and
    // green must lead for strong.
    EXPECT_GT(weak.red(), weak.green() + 40);
    EXPECT_GT(weak.red(), weak.blue() + 40);
    const QColor fair = PaintedCellColour(30);
    EXPECT_GT(fair.red(), fair.blue() + 40);
    EXPECT_GT(fair.green(), fair.blue() + 40);
    const QColor strong = PaintedCellColour(80);
    EXPECT_GT(strong.green(), strong.red() + 40);
    EXPECT_GT(strong.green(), strong.blue() + 40);
}

TEST(StrengthDelegate, LeavesCellsWithoutAStrengthToTheUsualPainting) {
    // A string is not a strength, so the delegate leaves the cell to the usual painting, and x =
    // 95, past where any bar would end, keeps the white fill.
    EXPECT_EQ(PaintedCell(QStringLiteral("note")).pixelColor(95, 10), QColor(Qt::white));
}

// The bar drawn straight by the style on every paint, as a plain delegate would.
class TDrawnBarDelegate : public QStyledItemDelegate {
public:
    // Reference paint. The view's style draws the item background with text and icon removed, then
    // the owned Fusion style draws a bar inset by one pixel, with range 0 to 100, no text and the
    // strength colour as Highlight. The kept pictures of TStrengthDelegate must match this
    // exactly.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem background = option;
        initStyleOption(&background, index);
        background.text.clear();
        background.icon = QIcon();
        option.widget->style()->drawControl(QStyle::CE_ItemViewItem, &background, painter, option.widget);
        const int strength = index.data().toInt();
        QStyleOptionProgressBar bar;
        bar.rect = option.rect.adjusted(1, 1, -1, -1);
        bar.state = option.state | QStyle::State_Horizontal;
        bar.direction = option.direction;
        bar.fontMetrics = option.fontMetrics;
        bar.palette = option.palette;
        bar.palette.setColor(QPalette::Highlight, StrengthColor(strength));
        bar.minimum = 0;
        bar.maximum = 100;
        bar.progress = strength;
        bar.textVisible = false;
        m_fusion->drawControl(QStyle::CE_ProgressBar, &bar, painter, option.widget);
    }

private:
    // A style owned here, so the reference bars do not depend on the platform's default style.
    std::unique_ptr<QStyle> m_fusion{QStyleFactory::create(QStringLiteral("Fusion"))};
};

TEST(StrengthDelegate, KeptCellsPaintTheSamePixelsAsTheStyle) {
    // 37 sits on rows 4 and 6, both even, so they share an alternating colour and can share one
    // kept picture. Rows 3 and 9 are selected below, so selected backgrounds are covered too.
    const std::vector<int> strengths = {0, 1, 20, 21, 37, 40, 37, 99, 100, 64};
    QStandardItemModel model(static_cast<int>(strengths.size()), 1);
    for (size_t row = 0; row < strengths.size(); ++row)
        model.setData(model.index(static_cast<int>(row), 0), strengths[row]);
    QTreeView view;
    view.setModel(&model);
    view.setAlternatingRowColors(true);
    view.setSelectionMode(QAbstractItemView::ExtendedSelection);
    view.resize(220, 300);
    view.show();
    view.selectionModel()->select(model.index(3, 0), QItemSelectionModel::Select);
    view.selectionModel()->select(model.index(9, 0), QItemSelectionModel::Select);

    // grab() renders the viewport at once, so the reference image is complete before the delegate
    // under test is installed.
    view.setItemDelegate(new TDrawnBarDelegate);
    const QImage drawn = view.viewport()->grab().toImage();
    auto* kept = new TStrengthDelegate(&view);
    view.setItemDelegate(kept);
    // The first paint draws and keeps each cell, the second shows the kept pictures.
    EXPECT_EQ(view.viewport()->grab().toImage(), drawn);
    EXPECT_EQ(view.viewport()->grab().toImage(), drawn);
    // At least one picture must have been kept after the two paints.
    EXPECT_GT(kept->CachedBars(), 0);
    EXPECT_LT(kept->CachedBars(), static_cast<int>(strengths.size()));  // 37 on two like rows
}

TEST(StrengthDelegate, BarsOfAListAreDrawnAgainAfterItsPaletteChanges) {
    QStandardItemModel model(3, 1);
    for (int row = 0; row < 3; ++row)
        model.setData(model.index(row, 0), 10);  // mostly the bar's empty groove
    QTreeView view;
    view.setModel(&model);
    auto* delegate = new TStrengthDelegate(&view);
    view.setItemDelegate(delegate);
    view.resize(200, 120);
    view.show();

    const QRect cell = view.visualRect(model.index(1, 0));
    // A quarter width right of centre lies past the 10% fill, in the empty groove, which shows the
    // Base colour.
    const QPoint groove = cell.center() + QPoint(cell.width() / 4, 0);
    const QImage before = view.viewport()->grab().toImage();
    EXPECT_LT(delegate->CachedBars(), 3);  // rows alike share a picture

    QPalette yellow = view.palette();
    yellow.setColor(QPalette::Base, QColor(250, 240, 0));
    view.setPalette(yellow);
    // The palette change alone must empty the kept pictures, before any repaint, so no bar drawn
    // in the old colours is reused.
    EXPECT_EQ(delegate->CachedBars(), 0);
    const QImage after = view.viewport()->grab().toImage();
    EXPECT_NE(before.pixelColor(groove), after.pixelColor(groove));
    // The groove now shows the new Base yellow exactly.
    EXPECT_EQ(after.pixelColor(groove), QColor(250, 240, 0));
}

TEST(CellRectangles, CellLiesInItsColumnAndBelowTheHeader) {
    QStandardItemModel model(3, 3);
    QTreeView view;
    view.setModel(&model);
    view.resize(400, 200);
    view.setColumnWidth(0, 100);
    view.setColumnWidth(1, 70);
    view.show();

    const QRect header = GetListViewHeaderRect(&view);
    ASSERT_FALSE(header.isEmpty());
    // The row comes from the column 0 index and the column is passed separately. Column 2 starts
    // after columns 0 and 1: 100 + 70 = 170.
    const QRect cell = GetSubItemRect(&view, model.index(1, 0), 2);
    EXPECT_EQ(cell.left(), 170);
    EXPECT_EQ(cell.width(), view.columnWidth(2));
    EXPECT_EQ(cell.top(), view.visualRect(model.index(1, 0)).top());
    EXPECT_GE(cell.top(), header.bottom());

    view.setHeaderHidden(true);
    // With the header hidden, its rectangle is empty.
    EXPECT_TRUE(GetListViewHeaderRect(&view).isEmpty());
}

}  // namespace
}  // namespace quillet
