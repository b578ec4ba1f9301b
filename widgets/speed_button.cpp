#include "widgets/speed_button.h"

#include <QGroupBox>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QStyleOptionToolButton>
#include <QStylePainter>

#include <algorithm>
#include <array>

namespace quillet {
namespace {

constexpr const char* kFrameProperty = "qlFrame";
constexpr int kBitmapSize = 11;

QImage DrawStateBitmap(int index) {
    QImage image(kBitmapSize, kBitmapSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(64, 64, 64));
    QPainterPath path;
    const double s = kBitmapSize;
    if (index == 0) {  // folded: pointing right
        path.moveTo(3, 1);
        path.lineTo(s - 2, s / 2);
        path.lineTo(3, s - 1);
    } else if (index == 1) {  // unfolded: pointing down
        path.moveTo(1, 3);
        path.lineTo(s - 1, 3);
        path.lineTo(s / 2, s - 2);
    } else {  // on its way: pointing down and right
        path.moveTo(s - 2, 2);
        path.lineTo(s - 2, s - 2);
        path.lineTo(2, s - 2);
    }
    path.closeSubpath();
    painter.drawPath(path);
    return image;
}

}  // namespace

void MarkAsFrame(QWidget* frame) {
    if (frame)
        frame->setProperty(kFrameProperty, true);
}

TParentForms GetParentForms(QWidget* control) {
    TParentForms forms;
    for (QWidget* w = control ? control->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (w->isWindow() || w->property(kFrameProperty).toBool())
            forms.push_back(w);
        if (w->isWindow())
            break;
    }
    return forms;
}

void KeepWindowOnScreen(QWidget* window) {
    if (!window || !window->isVisible() ||
        (window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
        return;
    const QScreen* screen = window->screen();
    if (!screen)
        return;
    const QRect room = screen->availableGeometry();
    const QRect frame = window->frameGeometry();
    const int up = std::min(frame.bottom() - room.bottom(), frame.top() - room.top());
    if (up > 0)
        window->move(window->x(), window->y() - up);
}

TQlSpeedButton::TQlSpeedButton(QWidget* parent) : QToolButton(parent) {
    setAutoRaise(true);
    // A speed button never takes the focus.
    setFocusPolicy(Qt::NoFocus);
    connect(this, &QToolButton::clicked, this, [this] {
        if (m_box)
            SetCollapsed(!IsCollapsed());
    });
}

void TQlSpeedButton::SetGroupBox(QGroupBox* box) {
    m_box = box;
    m_fullHeight = box ? box->height() : 0;
    update();
}

bool TQlSpeedButton::IsCollapsed() const {
    return m_box && height() >= m_box->height();
}

void TQlSpeedButton::SetCollapsed(bool collapsed) {
    if (!m_box || collapsed == IsCollapsed())
        return;
    const int d = collapsed ? height() - m_fullHeight : m_fullHeight - m_box->height();
    const int boxTop = m_box->y();
    for (QWidget* form : GetParentForms(m_box)) {
        form->resize(form->width(), form->height() + d);
        for (QObject* object : form->children()) {
            auto* other = qobject_cast<QGroupBox*>(object);
            if (other && other != m_box && !other->isWindow() && other->y() > boxTop)
                other->move(other->x(), other->y() + d);
        }
    }
    m_box->resize(m_box->width(), collapsed ? height() : m_fullHeight);
    // The box's controls leave the tab order while folded and take their own
    // focus policy back when unfolded.
    for (QWidget* child : m_box->findChildren<QWidget*>()) {
        if (child == this)
            continue;
        if (collapsed) {
            if (child->focusPolicy() & Qt::TabFocus) {
                m_focusPolicies[child] = child->focusPolicy();
                child->setFocusPolicy(Qt::NoFocus);
            }
        } else if (auto it = m_focusPolicies.find(child); it != m_focusPolicies.end()) {
            child->setFocusPolicy(it->second);
        }
    }
    if (!collapsed)
        m_focusPolicies.clear();
    update();
    QPointer<TQlSpeedButton> self(this);
    if (OnChange)
        OnChange(this);
    // OK and Cancel at the window's foot stay within reach.
    if (!collapsed && self)
        KeepWindowOnScreen(window());
}

QImage TQlSpeedButton::GetStateBitmap(int index) {
    static std::array<QImage, 3> bitmaps;
    if (index < 0 || index > 2)
        return {};
    if (bitmaps[size_t(index)].isNull())
        bitmaps[size_t(index)] = DrawStateBitmap(index);
    return bitmaps[size_t(index)];
}

void TQlSpeedButton::paintEvent(QPaintEvent* event) {
    if (!m_box) {
        QToolButton::paintEvent(event);
        return;
    }
    QStylePainter painter(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    option.text.clear();
    option.icon = QIcon();
    painter.drawComplexControl(QStyle::CC_ToolButton, option);
    const QImage bitmap = GetStateBitmap(isDown() ? 2 : IsCollapsed() ? 0 : 1);
    painter.drawImage((width() - bitmap.width()) / 2, (height() - bitmap.height()) / 2, bitmap);
}

}  // namespace quillet
