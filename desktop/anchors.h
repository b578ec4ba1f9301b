#pragma once

#include <QFlags>

class QWidget;

namespace quillet {

// Which edges of its parent a control keeps its distance to when the parent is
// resized. Left and top alone is a fixed place; left and right stretch it.
enum TAnchorKind { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
Q_DECLARE_FLAGS(TAnchors, TAnchorKind)
Q_DECLARE_OPERATORS_FOR_FLAGS(TAnchors)

// Sets the control's anchors; its parent then moves or stretches it on every
// resize. Controls never anchored count as left and top.
void SetAnchors(QWidget* control, TAnchors anchors);
TAnchors GetAnchors(const QWidget* control);

}  // namespace quillet
