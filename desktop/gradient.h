#pragma once

#include <QColor>
#include <QRect>

class QPainter;

namespace quillet {

// Fills the rectangle from the start colour at its top (vertical) or left edge
// to the end colour at the opposite edge.
void GradientFillRect(QPainter& painter, const QRect& rect, const QColor& start, bool vertical,
                      const QColor& end);

// The button face a little lighter and a little darker: the two ends of the
// main window's gradient panels.
QColor GradientLightColor();
QColor GradientDarkColor();

}  // namespace quillet
