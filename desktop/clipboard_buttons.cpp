#include "desktop/clipboard_buttons.h"

#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>

#include "desktop/auto_type.h"
#include "vault/ui/clipboard.h"
#include "vault/ui/ql_dialogs.h"

namespace quillet {
namespace {

constexpr int kGlyphSize = 16;

QIcon Glyph(void (*draw)(QPainter&)) {
    QPixmap pixmap(kGlyphSize, kGlyphSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    draw(painter);
    return QIcon(pixmap);
}

// Two sheets, one over the other.
void DrawCopy(QPainter& painter) {
    painter.setPen(QPen(QColor(60, 60, 60), 1));
    painter.setBrush(QColor(250, 250, 250));
    painter.drawRect(QRectF(1.5, 1.5, 9, 10));
    painter.drawRect(QRectF(5.5, 4.5, 9, 10));
    painter.setPen(QPen(QColor(120, 120, 120), 1));
    for (double y = 7.5; y < 13; y += 2)
        painter.drawLine(QPointF(7.5, y), QPointF(12.5, y));
}

// A key cap with an arrow into it.
void DrawAutoType(QPainter& painter) {
    painter.setPen(QPen(QColor(60, 60, 60), 1));
    painter.setBrush(QColor(235, 235, 235));
    painter.drawRoundedRect(QRectF(4.5, 5.5, 10, 9), 2, 2);
    painter.setPen(QPen(QColor(30, 110, 30), 1.6));
    painter.drawLine(QPointF(1, 1), QPointF(8, 8));
    QPainterPath head;
    head.moveTo(9, 9);
    head.lineTo(8.5, 4);
    head.lineTo(4, 8.5);
    head.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(30, 110, 30));
    painter.drawPath(head);
}

}  // namespace

TClipboardButton::TClipboardButton(QWidget* parent) : QToolButton(parent) {
    setObjectName("btnCopy");
    setAutoRaise(true);
    setFocusPolicy(Qt::NoFocus);
    setToolTip(QStringLiteral("Copy to Clipboard"));
    setIcon(Glyph(DrawCopy));
}

TAutoTypeButton::TAutoTypeButton(QWidget* parent) : QToolButton(parent) {
    setObjectName("btnAutoType");
    setAutoRaise(true);
    setFocusPolicy(Qt::NoFocus);
    setToolTip(QStringLiteral("Auto-Type"));
    setIcon(Glyph(DrawAutoType));
}

TClipboardButtons::TClipboardButtons(TQlClipboard& clipboard, IQlAutoType& autoType, QWidget* parent)
    : QWidget(parent),
      m_clipboard(clipboard),
      m_autoTypeService(autoType),
      m_copy(new TClipboardButton(this)),
      m_autoType(new TAutoTypeButton(this)) {
    connect(m_copy, &QToolButton::clicked, this, &TClipboardButtons::CopyClicked);
    connect(m_autoType, &QToolButton::clicked, this, &TClipboardButtons::AutoTypeClicked);
}

void TClipboardButtons::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int half = width() / 2;
    m_copy->setGeometry(0, 0, half, height());
    m_autoType->setGeometry(half, 0, half, height());
}

QString TClipboardButtons::EditText() const {
    if (auto* edit = qobject_cast<QLineEdit*>(m_edit.data()))
        return edit->text();
    if (auto* memo = qobject_cast<QPlainTextEdit*>(m_edit.data()))
        return memo->toPlainText();
    return {};
}

void TClipboardButtons::CopyClicked() {
    if (!m_edit)
        return;
    const QString text = EditText();
    m_clipboard.CopyText(text.toStdU16String());
}

void TClipboardButtons::AutoTypeClicked() {
    if (!m_edit)
        return;
    TWindowHandle target = m_autoTypeService.FindAutoTypeTarget();
    if (!target)
        return;
    if (m_autoTypeService.ConfirmAutoType(window(), QString::fromStdU16String(m_whatText), target) != mrOk)
        return;
    m_autoTypeService.TypeText(target, EditText());
}

}  // namespace quillet
