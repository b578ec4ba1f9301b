#include "desktop/gradient.h"

#include <QApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPalette>

#include <algorithm>

namespace quillet {
namespace {

// A luminance step of 30 on a scale of 1000, as a lightness step on Qt's 0-255.
constexpr int kLumaStep = 30 * 255 / 1000 + 1;

QColor AdjustLightness(const QColor& colour, int step) {
    const QColor hsl = colour.toHsl();
    return QColor::fromHsl(hsl.hslHue(), hsl.hslSaturation(), std::clamp(hsl.lightness() + step, 0, 255));
}

}  // namespace

void GradientFillRect(QPainter& painter, const QRect& rect, const QColor& start, bool vertical,
                      const QColor& end) {
    if (rect.isEmpty())
        return;
    const QPointF from = rect.topLeft();
    const QPointF to =
        vertical ? QPointF(rect.left(), rect.bottom() + 1) : QPointF(rect.right() + 1, rect.top());
    QLinearGradient gradient(from, to);
    gradient.setColorAt(0, start);
    gradient.setColorAt(1, end);
    painter.fillRect(rect, gradient);
}

QColor GradientLightColor() {
    return AdjustLightness(QApplication::palette().color(QPalette::Button), kLumaStep);
}

QColor GradientDarkColor() {
    return AdjustLightness(QApplication::palette().color(QPalette::Button), -kLumaStep);
}

void TQlGradientPanel::paintEvent(QPaintEvent* event) {
    if (GradientStyle == 0)
        return QWidget::paintEvent(event);
    QPainter painter(this);
    GradientFillRect(painter, rect(), GradientLightColor(), GradientStyle == 2, GradientDarkColor());
}

}  // namespace quillet
