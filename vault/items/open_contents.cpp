#include "vault/items/open_contents.h"

#include <QCollator>
#include <QLocale>
#include <QString>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <optional>

#include "platform/code_page.h"
#include "platform/crypt2.h"
#include "platform/text.h"
#include "platform/unicode.h"
#include "vault/script/script_engine.h"

namespace quillet {

std::string TOpenContents::GetDefaultOpenContents(const std::string& itemClass) const {
    // By exact class: a class derived from the login gets none.
    if (itemClass == "TQlLogin")
        return R"("openContents":{"autosubmit":"default","passwordStrength":0,"usernameHash":""})";
    if (itemClass == "TQlPassword")
        return R"("openContents":{"passwordStrength":0})";
    return {};
}

std::u16string TOpenContents::GetUsernameHash(const std::u16string& locationKey,
                                              const std::u16string& userName) const {
    const std::u16string joined = locationKey + userName;
    // Other installations hash the Windows-1252 bytes. A name that code page
    // cannot hold is hashed from its UTF-8 bytes rather than from a text with
    // "?" in place of its letters, which would make different names collide.
    std::optional<std::string> bytes = platform::Utf16ToCodePage(joined);
    if (!bytes)
        bytes = platform::Utf16ToUtf8(joined);
    std::string hex = platform::crypt2::Sha256Hex(*bytes);
    std::transform(hex.begin(), hex.end(), hex.begin(),
                   [](char c) { return c >= 'A' && c <= 'F' ? char(c - 'A' + 'a') : c; });
    return platform::Utf8ToUtf16(hex);
}

namespace {

// The member's text, or nothing when there is no openContents object or the
// member cannot be read.
std::optional<std::string> OpenContentsMember(const IQlObjectPtr& itemObject, const char* name) {
    const IQlObjectPtr openContents = TOpenContents::GetItemOpenContents(itemObject);
    std::string value;
    if (!openContents || !openContents->GetStringA(name, value))
        return std::nullopt;
    return value;
}

void Feed(std::uint32_t& crc, std::string_view bytes) {
    if (!bytes.empty())
        crc = std::uint32_t(::crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size())));
}

}  // namespace

IQlObjectPtr TOpenContents::GetItemOpenContents(const IQlObjectPtr& itemObject) {
    IQlObjectPtr openContents;
    if (!itemObject || itemObject->GetPropertyType("openContents") != jsTypeObject ||
        !itemObject->GetObject("openContents", openContents))
        return nullptr;
    return openContents;
}

int TOpenContents::GetPasswordStrength(const IQlObjectPtr& itemObject) const {
    const auto text = OpenContentsMember(itemObject, "passwordStrength");
    if (!text || platform::SameTextLatin1Folded(*text, "null") ||
        platform::SameTextLatin1Folded(*text, "undefined"))
        return 0;
    bool ok = false;
    const int strength = QString::fromStdString(*text).trimmed().toInt(&ok);
    return ok ? strength : 0;
}

int TOpenContents::GetScope(const IQlObjectPtr& itemObject) const {
    const auto text = OpenContentsMember(itemObject, "scope");
    if (text) {
        int code = 1;
        for (const char* scope : {"Regular", "BasicAuth", "Never"}) {
            if (platform::SameTextLatin1Folded(*text, scope))
                return code;
            ++code;
        }
    }
    return 0;  // the forms show it as "Always"
}

int TOpenContents::GetAutosubmit(const IQlObjectPtr& itemObject) const {
    const auto text = OpenContentsMember(itemObject, "autosubmit");
    if (text && platform::SameTextLatin1Folded(*text, "always"))
        return 1;
    if (text && platform::SameTextLatin1Folded(*text, "never"))
        return 2;
    return 0;
}

TQlStringsA TOpenContents::GetNames(const IQlObjectPtr& object) {
    TQlStringsA names = object->GetNamesA();
    // Ignoring case by the rules of one fixed locale: the hash is stored in the
    // vault and compared by other installations, so it must not change with the
    // locale this process happens to run in.
    thread_local QCollator collator = [] {
        QCollator c(QLocale(QLocale::English, QLocale::UnitedStates));
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return collator.compare(QString::fromLatin1(a), QString::fromLatin1(b)) < 0;
    });
    return names;
}

std::uint32_t TOpenContents::HashValue(std::uint32_t crc, const IQlObjectPtr& object) {
    if (!object)
        return crc;
    // An empty array has no names either, so it needs no case of its own.
    if (const int length = object->GetLength(); length > 0) {
        for (int i = 0; i < length; ++i) {
            if (object->GetPropertyType(std::to_string(i)) == jsTypeObject)
                crc = HashValue(crc, object->GetElementObject(i));  // null adds nothing
            else
                Feed(crc, platform::Utf16ToUtf8(object->GetElementW(i)));
        }
        return crc;
    }
    for (const std::string& name : GetNames(object)) {
        Feed(crc, name);
        if (object->GetPropertyType(name) == jsTypeObject) {
            IQlObjectPtr child;
            if (object->GetObject(name, child))
                crc = HashValue(crc, child);
        } else {
            std::u16string value;
            if (object->GetStringW(name, value))
                Feed(crc, platform::Utf16ToUtf8(value));
        }
    }
    return crc;
}

std::string TOpenContents::GetContentsHash(TQlScriptEngine& engine, bool trashed,
                                           const std::string& securityLevel, const std::string& folderUuid,
                                           const std::u16string& location, const std::u16string& title,
                                           const std::string& typeName) const {
    return GetContentsHash(engine, NewJSObject(engine), trashed, securityLevel, folderUuid, location, title,
                           typeName);
}

std::string TOpenContents::GetContentsHash(TQlScriptEngine& engine, const IQlObjectPtr& secure, bool trashed,
                                           const std::string& securityLevel, const std::string& folderUuid,
                                           const std::u16string& location, const std::u16string& title,
                                           const std::string& typeName) const {
    const IQlObjectPtr hashed = NewJSObject(engine);
    if (secure)
        hashed->SetObject("secureContents", secure);
    if (!typeName.empty())
        hashed->SetStringA("typeName", typeName);
    if (!title.empty())
        hashed->SetStringW("title", title);
    if (!location.empty())
        hashed->SetStringW("location", location);
    if (!securityLevel.empty())
        hashed->SetStringA("securityLevel", securityLevel);
    // A trashed item's folder is not part of its contents.
    if (trashed)
        hashed->SetStringA("trashed", "Y");
    else if (!folderUuid.empty())
        hashed->SetStringA("folderUuid", folderUuid);
    char hex[9];
    std::snprintf(hex, sizeof hex, "%x", unsigned(HashValue(0, hashed)));
    return hex;
}

IQlOpenContents& GetOpenContents() {
    static TOpenContents openContents;
    return openContents;
}

}  // namespace quillet
