#pragma once

#include <QJsonObject>
#include <string>

#include "platform/crypt2.h"
#include "vault/script/java_script.h"

namespace quillet {
class TKeychain;
}

namespace quillet::addon {

// Reads item files and the extension's JSON objects for the browser host:
// file names, titles, key ids, decrypted secure parts, user names and
// passwords. Everything from the extension is parsed as JSON data; nothing of
// it is ever run.
class TQlItemInfo {
public:
    explicit TQlItemInfo(TKeychain& keychain) : m_keychain(keychain) {}

    // The text parsed into an object of the vault's engine; null when it is
    // not JSON or not an object (an array is not one).
    static IQlObjectPtr ParseObjectJson(TKeychain& keychain, const std::string& jsonText);

    // data/default/<uuid>.quillet of the vault; empty for an id that is not 32
    // hexadecimal digits, so no caller's text ever becomes a path.
    std::string ItemFileName(const std::string& uuid) const;
    // The item file parsed; an empty object when it is missing, the id is
    // malformed or the file does not parse.
    IQlObjectPtr LoadItem(const std::string& uuid);

    std::u16string Title(const IQlObjectPtr& item) const;
    std::u16string Location(const IQlObjectPtr& item) const;
    std::string Encrypted(const IQlObjectPtr& item) const;
    // The key id of the item's security level (its own, else its open
    // contents'), else its "keyID".
    std::string ItemKeyId(const IQlObjectPtr& item);
    // The decrypted secure part as JSON text: "{}" while locked, without an
    // item, for a key that is not the vault's or for a value that is no object
    // text; empty text when decryption fails.
    platform::crypt2::SecretUtf8 SecureContentsJson(const IQlObjectPtr& item);
    // The value of the first secure field designated "username" / "password".
    static std::u16string ItemUsername(const IQlObjectPtr& item);
    static std::u16string ItemPassword(const IQlObjectPtr& item);

private:
    TKeychain& m_keychain;
};

// The object's JSON text as the vault's engine writes it; empty on failure.
std::u16string StringifyObject(TKeychain& keychain, const IQlObjectPtr& object);

// An object's JSON text (from the engine) as a Qt JSON object; empty when it
// is no object text.
QJsonObject ToJsonObject(const std::u16string& json);

}  // namespace quillet::addon
