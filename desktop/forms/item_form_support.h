#pragma once

#include <openssl/crypto.h>

#include <QDateTime>
#include <QLocale>
#include <QString>

#include "vault/ql_items.h"

namespace quillet {

// What the item forms share: wiping the secrets they read, the item's secure
// part decrypted only while a form reads it, and times as the forms show them.

// Overwrites text that held a secret, then empties it.
template <typename Text>
void Wipe(Text& text) {
    if (!text.empty())
        OPENSSL_cleanse(text.data(), text.size() * sizeof(typename Text::value_type));
    text.clear();
}

// Decrypts the item's secure part for as long as it lives; none does nothing.
class TSecureContents {
public:
    explicit TSecureContents(TQlItem* item) : m_item(item) {
        if (m_item)
            m_item->LoadSecureContents();
    }
    explicit TSecureContents(TQlItem& item) : TSecureContents(&item) {}
    ~TSecureContents() {
        if (m_item)
            m_item->ReleaseSecureContents();
    }
    TSecureContents(const TSecureContents&) = delete;
    TSecureContents& operator=(const TSecureContents&) = delete;

private:
    TQlItem* m_item;
};

// The short date and the long time of the system's locale; empty for none.
inline QString TimeText(const QDateTime& time) {
    if (!time.isValid())
        return QString();
    const QLocale locale = QLocale::system();
    return locale.toString(time.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           locale.toString(time.time(), QLocale::LongFormat);
}

}  // namespace quillet
