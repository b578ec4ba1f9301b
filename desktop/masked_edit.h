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
    // Shows the text while the edit has the focus and masks it again when the
    // focus leaves: for fields the user is typing into.
    void SetRevealWhileFocused(bool on);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void ApplyEchoMode();

    bool m_passwordChar = false;
    bool m_masked = true;
    bool m_revealWhileFocused = false;
};

// The Unicode edit of the field editors; on Qt every edit is Unicode.
class TQlTntEdit : public TQlEdit {
    Q_OBJECT
public:
    using TQlEdit::TQlEdit;
};

}  // namespace quillet
