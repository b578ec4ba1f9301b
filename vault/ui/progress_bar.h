#pragma once

#include <QColor>
#include <QRect>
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
// Cells without a number are painted as usual.
class TStrengthDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit TStrengthDelegate(QObject* parent = nullptr, int role = Qt::DisplayRole);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

private:
    int m_role;
};

}  // namespace quillet
