#pragma once

#include <QColor>
#include <QHash>
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QStyleOptionProgressBar>
#include <QStyledItemDelegate>

class QModelIndex;
class QProgressBar;
class QTreeView;

namespace quillet {

// The colour of a password-strength bar at a position of 0-100.
QColor StrengthColor(int position);

// Sets the bar to the strength and colours it by the strength.
void SetStrengthBar(QProgressBar* bar, int value);

// The header's rectangle in the view's viewport coordinates; empty without a visible header.
QRect GetListViewHeaderRect(const QTreeView* view);

// The rectangle of one column's cell in the row of the item, in viewport coordinates.
QRect GetSubItemRect(const QTreeView* view, const QModelIndex& item, int column);

// Paints a strength bar in a list cell whose data (in the given role) is a strength of 0-100.
// Cells without a number are painted as usual. Each cell of a view is drawn once per
// strength, size, state and palette and kept as a picture: the style's drawing of
// the bars is the dearest part of a list's repaint.
class TStrengthDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit TStrengthDelegate(QObject* parent = nullptr, int role = Qt::DisplayRole);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

    // How many cell pictures are kept, for tests.
    int CachedBars() const { return static_cast<int>(m_bars.size()); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct TBarKey {
        int Strength = 0;
        QSize Size;
        int State = 0;
        int Features = 0;
        int Position = 0;
        int Direction = 0;
        int ColorGroup = 0;
        qint64 Palette = 0;
        const void* ViewStyle = nullptr;
        const void* BarStyle = nullptr;
        qreal Ratio = 1;
        bool operator==(const TBarKey&) const = default;
    };
    friend size_t qHash(const TBarKey& key, size_t seed);

    struct TCell {
        QStyle* ViewStyle = nullptr;
        QStyle* BarStyle = nullptr;
        QStyleOptionViewItem Background;
        QStyleOptionProgressBar Bar;
    };
    static void DrawCell(QPainter* painter, const TCell& cell, const QWidget* widget);
    void Watch(const QWidget* widget) const;

    int m_role;
    mutable QHash<TBarKey, QPixmap> m_bars;
    mutable QPointer<QWidget> m_watched;
};

}  // namespace quillet
