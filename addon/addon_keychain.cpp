#include "addon/addon_keychain.h"

#include <QCollator>
#include <QLocale>
#include <QString>

#include "platform/errors.h"
#include "platform/text.h"
#include "vault/items/item_vault.h"
#include "vault/items/open_contents.h"
#include "vault/scan/keychain_scans.h"

namespace quillet::addon {

namespace {

TQlKeychainScans ScansOf(IQlItemVault& vault) {
    return TQlKeychainScans(vault.GetPath(), vault.GetEngine(), vault.Caches(),
                            [&vault] { return vault.Locked(); });
}

constexpr const char* kLoginPrefix = "webforms";

// The text of a string member; empty for anything else.
std::u16string StringMember(const IQlObjectPtr& object, const char* name) {
    std::u16string value;
    if (object && object->GetPropertyType(name) == jsTypeString && object->GetStringW(name, value) &&
        !IsNullText(value))
        return value;
    return {};
}

// Whether value is the start of saved that a field taking at most max
// characters keeps (never half of a character).
bool IsCutOf(const std::u16string& value, const std::u16string& saved, std::size_t max) {
    if (value.empty() || saved.size() <= value.size() || saved.compare(0, value.size(), value) != 0)
        return false;
    if (value.size() == max)
        return true;
    const char16_t next = saved[value.size()];
    return value.size() + 1 == max && next >= 0xDC00 && next <= 0xDFFF;
}

bool HoldsPassword(const IQlObjectPtr& secure, const std::u16string& password, std::size_t cutAt = 0) {
    IQlObjectPtr fields;
    if (!secure || secure->GetPropertyType("fields") != jsTypeObject ||
        !secure->GetObject("fields", fields) || !fields)
        return false;
    const int count = fields->GetLength();
    for (int i = 0; i < count; ++i) {
        const IQlObjectPtr field = fields->GetElementObject(i);
        if (!field ||
            !platform::SameTextUnicodeFoldedReadingBom(StringMember(field, "designation"), u"password"))
            continue;
        std::u16string value;
        const int type = field->GetPropertyType("value");
        if ((type == jsTypeString || type == jsTypeNumber) && field->GetStringW("value", value) &&
            (cutAt == 0 ? value == password : IsCutOf(password, value, cutAt)))
            return true;
    }
    return false;
}

}  // namespace

int IndexOfItemTitle(IQlItemVault& vault, const std::u16string& title) {
    const TQlKeychainItems records = ScansOf(vault).ListItemsByTrashed(false);
    QCollator collator{QLocale()};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    const QString wanted = platform::ToQStringReadingBom(title);
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (records[i].typeName.rfind("system.folder", 0) == 0)
            continue;
        if (collator.compare(platform::ToQStringReadingBom(records[i].title), wanted) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

IQlObjectPtr GetOpenContentsObject(const IQlObjectPtr& itemObject) {
    return TOpenContents::GetItemOpenContents(itemObject);
}

int FindLoginByUsernameHash(IQlItemVault& vault, const std::u16string& userName,
                            const std::u16string& locationKey) {
    TQlKeychainScans scans = ScansOf(vault);
    const TQlKeychainItems records = scans.ListItems(kLoginPrefix);
    if (records.empty())
        return -1;
    // From the given key: a stored key that differs only in letter case still
    // matches the record, and must not change the hash.
    const std::u16string hash = GetOpenContents().GetUsernameHash(locationKey, userName);
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (!platform::SameTextUnicodeFoldedReadingBom(records[i].SiteKey(), locationKey))
            continue;
        try {
            const std::u16string stored =
                StringMember(GetOpenContentsObject(scans.LoadItemObject(records[i])), "usernameHash");
            if (stored.empty())
                continue;
            if (platform::SameTextUnicodeFoldedReadingBom(stored, hash))
                return static_cast<int>(i);
            // A login saved under older rules has its hash made with the key
            // stored beside it.
            const std::u16string& oldKey = records[i].locationKey;
            if (!oldKey.empty() && !platform::SameTextUnicodeFoldedReadingBom(oldKey, locationKey) &&
                platform::SameTextUnicodeFoldedReadingBom(
                    stored, GetOpenContents().GetUsernameHash(oldKey, userName)))
                return static_cast<int>(i);
        } catch (const EQuillet&) {
            // a damaged item file is not the login we look for
        }
    }
    return -1;
}

int FindLoginByPassword(IQlItemVault& vault, const std::u16string& password,
                        const std::u16string& locationKey, std::size_t cutAt) {
    if (vault.Locked())
        return -1;
    TQlKeychainScans scans = ScansOf(vault);
    const TQlKeychainItems records = scans.ListItems(kLoginPrefix);
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (!platform::SameTextUnicodeFoldedReadingBom(records[i].SiteKey(), locationKey))
            continue;
        try {
            if (HoldsPassword(scans.DecryptItemObject(scans.LoadItemObject(records[i])), password, cutAt))
                return static_cast<int>(i);
        } catch (const EQuillet&) {
            // a damaged item file is not the login we look for
        }
    }
    return -1;
}

}  // namespace quillet::addon
