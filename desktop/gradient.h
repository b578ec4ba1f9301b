#pragma once

#include <QColor>
#include <QRect>
#include <QWidget>
#include <cstdint>

class QPainter;
class QPaintEvent;

namespace quillet {

// Fills the rectangle from the start colour at its top (vertical) or left edge
// to the end colour at the opposite edge.
void GradientFillRect(QPainter& painter, const QRect& rect, const QColor& start, bool vertical,
                      const QColor& end);

// The button face a little lighter and a little darker: the two ends of the
// main window's gradient panels.
QColor GradientLightColor();
QColor GradientDarkColor();

// A panel that paints the main window's gradient: style 0 as a plain panel,
// 2 from light at the top to dark at the bottom, any other value left to right.
class TQlGradientPanel : public QWidget {
public:
    explicit TQlGradientPanel(QWidget* parent = nullptr) : QWidget(parent) {}
    std::uint8_t GradientStyle = 0;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace quillet
