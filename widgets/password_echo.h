#pragma once

#include <QLineEdit>

namespace quillet {

// Password edits show a bullet (U+2022) for each character, whatever the style's own
// password character is.
inline void SetPasswordEcho(QLineEdit* edit) {
    edit->setEchoMode(QLineEdit::Password);
    edit->setStyleSheet(QStringLiteral("lineedit-password-character: 8226;"));
}

}  // namespace quillet
