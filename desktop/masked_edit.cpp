#include "desktop/masked_edit.h"

#include <QApplication>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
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

void TQlEdit::SetRevealWhileTyping(bool on) {
    m_revealWhileTyping = on;
    m_typing = false;
    ApplyEchoMode();
}

void TQlEdit::ApplyEchoMode() {
    const bool revealed = m_revealWhileTyping && m_typing && hasFocus();
    setEchoMode(m_passwordChar && m_masked && !revealed ? QLineEdit::Password : QLineEdit::Normal);
}

template <typename F>
void TQlEdit::AsTyping(F&& edit) {
    // Fresh text is all the person's own: nothing stored shows with it.
    const bool fresh = text().isEmpty() || selectionLength() == text().size();
    const QString before = text();
    edit();
    if (m_revealWhileTyping && !m_typing && fresh && !text().isEmpty() && text() != before) {
        m_typing = true;
        ApplyEchoMode();
    }
}

void TQlEdit::keyPressEvent(QKeyEvent* event) {
    AsTyping([&] { QLineEdit::keyPressEvent(event); });
}

void TQlEdit::inputMethodEvent(QInputMethodEvent* event) {
    AsTyping([&] { QLineEdit::inputMethodEvent(event); });
}

void TQlEdit::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    if (m_typing) {
        m_typing = false;
        ApplyEchoMode();
    }
}

}  // namespace quillet
