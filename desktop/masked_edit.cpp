#include "desktop/masked_edit.h"

#include <QApplication>
#include <QFocusEvent>
#include <QPointer>
#include <QProxyStyle>

namespace quillet {
namespace {

// The application's look with the bullet as password character.
class TBulletStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_LineEdit_PasswordCharacter)
            return 0x2022;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

QStyle* BulletStyle() {
    static QPointer<QStyle> style;
    if (!style) {
        style = new TBulletStyle;
        style->setParent(qApp);
    }
    return style;
}

}  // namespace

TQlEdit::TQlEdit(QWidget* parent) : QLineEdit(parent) {
    setStyle(BulletStyle());
}

void TQlEdit::SetPasswordChar(bool on) {
    m_passwordChar = on;
    ApplyEchoMode();
}

void TQlEdit::SetMasked(bool masked) {
    if (masked == m_masked)
        return;
    m_masked = masked;
    ApplyEchoMode();
}

void TQlEdit::SetRevealWhileFocused(bool on) {
    m_revealWhileFocused = on;
    ApplyEchoMode();
}

void TQlEdit::ApplyEchoMode() {
    const bool revealed = m_revealWhileFocused && hasFocus();
    setEchoMode(m_passwordChar && m_masked && !revealed ? QLineEdit::Password : QLineEdit::Normal);
}

void TQlEdit::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    if (m_revealWhileFocused)
        ApplyEchoMode();
}

void TQlEdit::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    if (m_revealWhileFocused)
        ApplyEchoMode();
}

}  // namespace quillet
