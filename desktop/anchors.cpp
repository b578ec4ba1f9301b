/*
 * SetAnchors stores each control's anchor flags and the parent size it was placed for as dynamic
 * properties, and gives the parent a single event filter, found again by its object name. On every
 * resize of that parent the filter walks its direct children, skips those never anchored, measures
 * the change from each child's stored size, stores the new size and moves or stretches the child.
 * GetAnchors only reads the flags back.
 */
#include "desktop/anchors.h"

#include <QEvent>
#include <QPointer>
#include <QVariant>
#include <QWidget>

namespace quillet {
namespace {

constexpr const char* kAnchorsProperty = "qlAnchors";
constexpr const char* kFilterName = "qlAnchorFilter";
constexpr const char* kBaseProperty = "qlAnchorBase";

// Lives as a child of the parent it watches, so it goes with it.
class TAnchorFilter : public QObject {
public:
    // Being a child of the watched parent, the filter is deleted with it, which also ends the
    // event filtering.
    explicit TAnchorFilter(QWidget* parent) : QObject(parent) {
        setObjectName(kFilterName);
        parent->installEventFilter(this);
    }

    // Always returns false, so the parent still gets and handles its own resize.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Resize || watched != parent())
            return false;
        // Each control remembers the parent size it was last placed for, so
        // resizes of a hidden parent, which Qt reports late and once, count too.
        const QSize size = static_cast<QWidget*>(parent())->size();
        for (QObject* object : parent()->children()) {
            auto* child = qobject_cast<QWidget*>(object);
            if (!child || !child->property(kAnchorsProperty).isValid())
                continue;
            const QSize base = child->property(kBaseProperty).toSize();
            child->setProperty(kBaseProperty, size);
            // Example: anchored at 400x300, parent now 500x300 gives dx 100, dy 0; right alone
            // moves the left edge 100 pixels over, left and right widen it by 100.
            const int dx = size.width() - base.width();
            const int dy = size.height() - base.height();
            const TAnchors anchors = GetAnchors(child);
            QRect bounds = child->geometry();
            if (anchors & akRight) {
                if (anchors & akLeft)
                    bounds.setWidth(bounds.width() + dx);
                else
                    bounds.moveLeft(bounds.left() + dx);
            }
            if (anchors & akBottom) {
                if (anchors & akTop)
                    bounds.setHeight(bounds.height() + dy);
                else
                    bounds.moveTop(bounds.top() + dy);
            }
            // Skipping unchanged geometry avoids needless move and resize events on children.
            if (bounds != child->geometry())
                child->setGeometry(bounds);
        }
        return false;
    }
};

}  // namespace

void SetAnchors(QWidget* control, TAnchors anchors) {
    if (!control)
        return;
    control->setProperty(kAnchorsProperty, int(anchors));
    QWidget* parent = control->parentWidget();
    // The first resize is measured from the size at anchoring time; a control without a parent
    // gets no base and no filter.
    if (parent)
        control->setProperty(kBaseProperty, parent->size());
    // One filter per parent, however many of its children are anchored.
    if (parent && !parent->findChild<QObject*>(kFilterName, Qt::FindDirectChildrenOnly))
        new TAnchorFilter(parent);
}

TAnchors GetAnchors(const QWidget* control) {
    const QVariant value = control ? control->property(kAnchorsProperty) : QVariant();
    // Unanchored controls read as left and top, which the filter would leave where they are
    // anyway.
    return value.isValid() ? TAnchors(value.toInt()) : TAnchors(akLeft | akTop);
}

}  // namespace quillet
