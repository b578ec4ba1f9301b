#include "vault/ui/progress_bar.h"

#include <QApplication>
#include <QEvent>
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

// Enough for every strength in a few sizes and states; a list never shows more.
constexpr qsizetype kMaxCachedBars = 1024;

}  // namespace

size_t qHash(const TStrengthDelegate::TBarKey& key, size_t seed) {
    return qHashMulti(seed, key.Strength, key.Size.width(), key.Size.height(), key.State, key.Features,
                      key.Position, key.Direction, key.ColorGroup, key.Palette, key.ViewStyle, key.BarStyle,
                      key.Ratio);
}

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
    TCell cell;
    cell.ViewStyle = option.widget ? option.widget->style() : QApplication::style();
    cell.BarStyle = PlainBarStyle();
    if (!cell.BarStyle)
        cell.BarStyle = cell.ViewStyle;
    cell.Background = option;
    initStyleOption(&cell.Background, index);
    cell.Background.text.clear();
    cell.Background.icon = QIcon();
    cell.Bar.rect = option.rect.adjusted(1, 1, -1, -1);
    cell.Bar.state = option.state | QStyle::State_Horizontal;
    cell.Bar.direction = option.direction;
    cell.Bar.fontMetrics = option.fontMetrics;
    cell.Bar.palette = option.palette;
    cell.Bar.palette.setColor(QPalette::Highlight, StrengthColor(strength));
    cell.Bar.minimum = 0;
    cell.Bar.maximum = 100;
    cell.Bar.progress = qBound(0, strength, 100);
    cell.Bar.textVisible = false;

    // A kept picture is the whole cell on the view's own backdrop, so it lands
    // on the pixels exactly as drawing it there would; a backdrop that is not
    // one colour is drawn on each time.
    const QBrush& base = option.palette.brush(QPalette::Base);
    if (!option.widget || option.rect.isEmpty() || base.style() != Qt::SolidPattern ||
        cell.Background.backgroundBrush.style() != Qt::NoBrush) {
        DrawCell(painter, cell, option.widget);
        return;
    }
    Watch(option.widget);
    const TBarKey key{cell.Bar.progress,
                      option.rect.size(),
                      static_cast<int>(option.state),
                      static_cast<int>(option.features),
                      static_cast<int>(option.viewItemPosition),
                      static_cast<int>(option.direction),
                      static_cast<int>(option.palette.currentColorGroup()),
                      option.palette.cacheKey(),
                      cell.ViewStyle,
                      cell.BarStyle,
                      painter->device() ? painter->device()->devicePixelRatio() : 1.0};
    auto it = m_bars.constFind(key);
    if (it == m_bars.cend()) {
        if (m_bars.size() >= kMaxCachedBars)
            m_bars.clear();
        QPixmap pixmap(option.rect.size() * key.Ratio);
        pixmap.setDevicePixelRatio(key.Ratio);
        QPainter kept(&pixmap);
        kept.translate(-option.rect.topLeft());
        // What the view paints under a cell before the cell itself.
        kept.fillRect(option.rect, base);
        cell.ViewStyle->drawPrimitive(QStyle::PE_PanelItemViewRow, &option, &kept, option.widget);
        DrawCell(&kept, cell, option.widget);
        kept.end();
        it = m_bars.insert(key, pixmap);
    }
    painter->drawPixmap(option.rect.topLeft(), *it);
}

void TStrengthDelegate::DrawCell(QPainter* painter, const TCell& cell, const QWidget* widget) {
    // The row's selection background first, then the bar over the cell.
    cell.ViewStyle->drawControl(QStyle::CE_ItemViewItem, &cell.Background, painter, widget);
    if (!cell.Bar.rect.isEmpty())
        cell.BarStyle->drawControl(QStyle::CE_ProgressBar, &cell.Bar, painter, widget);
}

void TStrengthDelegate::Watch(const QWidget* widget) const {
    if (!widget || m_watched == widget)
        return;
    if (m_watched)
        m_watched->removeEventFilter(const_cast<TStrengthDelegate*>(this));
    m_watched = const_cast<QWidget*>(widget);
    m_watched->installEventFilter(const_cast<TStrengthDelegate*>(this));
}

bool TStrengthDelegate::eventFilter(QObject* watched, QEvent* event) {
    // The base class takes what it filters for an editor: the list itself only
    // tells of a new style or palette, which draws every bar anew.
    if (watched != m_watched)
        return QStyledItemDelegate::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::StyleChange:
        case QEvent::PaletteChange:
        case QEvent::ApplicationPaletteChange:
        case QEvent::ThemeChange:
            m_bars.clear();
            break;
        default:
            break;
    }
    return false;
}

}  // namespace quillet
