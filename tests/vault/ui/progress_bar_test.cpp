#include "vault/ui/progress_bar.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QProgressBar>
#include <QStandardItemModel>
#include <QTreeView>

namespace quillet {
namespace {

struct ColourCase {
    int position;
    QColor want;
};

TEST(StrengthBar, ColourChangesAtTwentyAndForty) {
    const QColor darkRed(128, 0, 0), olive(128, 128, 0), darkGreen(0, 128, 0);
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
    return PaintedCell(strength).pixelColor(5, 10);
}

TEST(StrengthDelegate, PaintsTheCellInTheStrengthColour) {
    const QColor weak = PaintedCellColour(15);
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
    EXPECT_EQ(PaintedCell(QStringLiteral("note")).pixelColor(95, 10), QColor(Qt::white));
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
    const QRect cell = GetSubItemRect(&view, model.index(1, 0), 2);
    EXPECT_EQ(cell.left(), 170);
    EXPECT_EQ(cell.width(), view.columnWidth(2));
    EXPECT_EQ(cell.top(), view.visualRect(model.index(1, 0)).top());
    EXPECT_GE(cell.top(), header.bottom());

    view.setHeaderHidden(true);
    EXPECT_TRUE(GetListViewHeaderRect(&view).isEmpty());
}

}  // namespace
}  // namespace quillet
