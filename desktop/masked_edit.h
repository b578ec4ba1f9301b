#pragma once

#include <QLineEdit>

namespace quillet {

// An edit whose password character can be switched off and on. A password
// character is the bullet U+2022.
class TQlEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TQlEdit(QWidget* parent = nullptr);

    bool HasPasswordChar() const { return m_passwordChar; }
    void SetPasswordChar(bool on);
    // Unmasked, an edit with a password character shows its text; an edit that
    // never had one is unaffected either way.
    bool IsMasked() const { return m_masked; }
    void SetMasked(bool masked);
    // Shows what the person types, from the first key that starts the text
    // anew (an empty edit, or all of it selected), until the focus leaves.
    // Focus alone shows nothing, nor does adding to a stored value.
    void SetRevealWhileTyping(bool on);

protected:
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;

private:
    void ApplyEchoMode();
    template <typename F>
    void AsTyping(F&& edit);

    bool m_passwordChar = false;
    bool m_masked = true;
    bool m_revealWhileTyping = false;
    bool m_typing = false;  // the text now is what was typed since the focus came
};

// The Unicode edit of the field editors; on Qt every edit is Unicode.
class TQlTntEdit : public TQlEdit {
    Q_OBJECT
public:
    using TQlEdit::TQlEdit;
};

}  // namespace quillet
