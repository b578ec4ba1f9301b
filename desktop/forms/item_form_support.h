#pragma once

#include <QDateTime>
#include <QLocale>
#include <QPlainTextEdit>
#include <QString>

#include <string>

#include "desktop/field_editors.h"
#include "platform/crypt2.h"
#include "platform/text.h"
#include "vault/items/ql_items.h"

namespace quillet {

// What the item forms share: wiping the secrets they read, the item's secure
// part decrypted only while a form reads it, and times as the forms show them.

using platform::crypt2::WipeText;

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

// Notes as stored: without trailing blanks and line breaks.
inline std::u16string TrimmedNotes(const QPlainTextEdit* memo) {
    return EditorTextToItem(platform::TrimEndSpaces(memo->toPlainText()));
}

}  // namespace quillet
