#include "vault/ui/progress_bar.h"

#include <QApplication>
#include <QHeaderView>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionProgressBar>
#include <QTreeView>

namespace quillet {
namespace {

// Themed styles may draw the bar in their own colour and ignore the palette; a plain
// style draws it in the highlight colour, so strength bars use that one.
QStyle* PlainBarStyle() {
    static QPointer<QStyle> style;
    if (!style) {
        style = QStyleFactory::create(QStringLiteral("Fusion"));
        if (style && qApp)
            style->setParent(qApp);  // lives as long as the application's widgets
    }
    return style;
}

}  // namespace

QColor StrengthColor(int position) {
    if (position <= 20)
        return QColor(128, 0, 0);
    if (position <= 40)
        return QColor(128, 128, 0);
    return QColor(0, 128, 0);
}

void SetStrengthBar(QProgressBar* bar, int value) {
    if (!bar)
        return;
    if (value == bar->value() && bar->value() != 0)
        return;
    bar->setValue(value);
    if (QStyle* plain = PlainBarStyle(); plain && bar->style() != plain)
        bar->setStyle(plain);
    QPalette palette = bar->palette();
    palette.setColor(QPalette::Highlight, StrengthColor(bar->value()));
    bar->setPalette(palette);
}

QRect GetListViewHeaderRect(const QTreeView* view) {
    if (!view || view->isHeaderHidden() || !view->header()->isVisible())
        return {};
    const QHeaderView* header = view->header();
    return QRect(view->viewport()->mapFromGlobal(header->mapToGlobal(QPoint(0, 0))), header->size());
}

QRect GetSubItemRect(const QTreeView* view, const QModelIndex& item, int column) {
    if (!view || !item.isValid())
        return {};
    const QRect row = view->visualRect(item.siblingAtColumn(0));
    const QHeaderView* header = view->header();
    return QRect(header->sectionViewportPosition(column), row.top(), header->sectionSize(column),
                 row.height());
}

TStrengthDelegate::TStrengthDelegate(QObject* parent, int role) : QStyledItemDelegate(parent), m_role(role) {}

void TStrengthDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    bool isNumber = false;
    const int strength = index.data(m_role).toInt(&isNumber);
    if (!isNumber) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyle* style = PlainBarStyle();
    if (!style)
        style = option.widget ? option.widget->style() : QApplication::style();

    // The row's selection background first, then the bar over the cell.
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    background.text.clear();
    background.icon = QIcon();
    (option.widget ? option.widget->style() : QApplication::style())
        ->drawControl(QStyle::CE_ItemViewItem, &background, painter, option.widget);

    QStyleOptionProgressBar bar;
    bar.rect = option.rect.adjusted(1, 1, -1, -1);
    bar.state = option.state | QStyle::State_Horizontal;
    bar.direction = option.direction;
    bar.fontMetrics = option.fontMetrics;
    bar.palette = option.palette;
    bar.palette.setColor(QPalette::Highlight, StrengthColor(strength));
    bar.minimum = 0;
    bar.maximum = 100;
    bar.progress = qBound(0, strength, 100);
    bar.textVisible = false;
    style->drawControl(QStyle::CE_ProgressBar, &bar, painter, option.widget);
}

}  // namespace quillet
