#pragma once

#include <QLineEdit>

#include <string>

#include "platform/crypt2.h"

namespace quillet {

// Password edits show a bullet (U+2022) for each character, whatever the style's own
// password character is.
inline void SetPasswordEcho(QLineEdit* edit) {
    edit->setEchoMode(QLineEdit::Password);
    edit->setStyleSheet(QStringLiteral("lineedit-password-character: 8226;"));
}

// The text of a password edit as the vault takes it, wiped when it goes.
inline platform::crypt2::SecretU16 PasswordText(const QLineEdit* edit) {
    const QString text = edit->text();
    return platform::crypt2::SecretU16(
        std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size())));
}

}  // namespace quillet
