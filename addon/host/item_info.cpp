#include "addon/host/item_info.h"

#include <QJsonDocument>

#include "platform/crypt2.h"
#include "platform/text.h"
#include "platform/unicode.h"
#include "vault/crypt/crypt.h"
#include "vault/keychain/keychain.h"
#include "vault/scan/keychain_scans.h"
#include "vault/script/script_engine.h"
#include "vault/text/ql_consts.h"

namespace quillet::addon {

namespace {

std::u16string Member(const IQlObjectPtr& object, std::string_view name) {
    std::u16string value;
    if (!object || !TextMember(*object, name, value))
        value.clear();
    return value;
}

// The first secure field whose designation is the one asked for, ignoring case.
std::u16string DesignatedValue(const IQlObjectPtr& item, const std::u16string& designation) {
    IQlObjectPtr secure, fields;
    if (!item || !item->GetObject("secureContents", secure) || !secure ||
        !secure->GetObject("fields", fields) || !fields)
        return {};
    const int count = fields->GetLength();
    for (int i = 0; i < count; ++i) {
        const IQlObjectPtr field = fields->GetElementObject(i);
        if (field && platform::SameTextUnicodeFoldedReadingBom(Member(field, "designation"), designation))
            return Member(field, "value");
    }
    return {};
}

}  // namespace

IQlObjectPtr TQlItemInfo::ParseObjectJson(TKeychain& keychain, const std::string& jsonText) {
    // The strict parser decides what counts as an object; the engine gets only
    // text that passed it, as data.
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(jsonText), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return nullptr;
    IQlObjectPtr object;
    try {
        if (!keychain.GetEngine().ParseJSON(platform::Utf8ToUtf16(jsonText), object))
            return nullptr;
    } catch (const std::exception&) {
        return nullptr;
    }
    return object;
}

std::string TQlItemInfo::ItemFileName(const std::string& uuid) const {
    if (!IsValidId(uuid))
        return {};
    return m_keychain.GetPath() + "/data/default/" + uuid + ".quillet";
}

IQlObjectPtr TQlItemInfo::LoadItem(const std::string& uuid) {
    const std::string file = ItemFileName(uuid);
    IQlObjectPtr item;
    try {
        if (!file.empty())
            item = LoadJSObjectFromFile(m_keychain.GetEngine(), file, "{}");
    } catch (const std::exception&) {
        item = nullptr;
    }
    if (!item)
        m_keychain.GetEngine().ParseJSON(u"{}", item);
    return item;
}

std::u16string TQlItemInfo::Title(const IQlObjectPtr& item) const {
    return Member(item, "title");
}

std::u16string TQlItemInfo::Location(const IQlObjectPtr& item) const {
    return Member(item, "location");
}

std::string TQlItemInfo::Encrypted(const IQlObjectPtr& item) const {
    return platform::Utf16ToUtf8(Member(item, "encrypted"));
}

std::string TQlItemInfo::ItemKeyId(const IQlObjectPtr& item) {
    std::string level = platform::Utf16ToUtf8(Member(item, "securityLevel"));
    if (IsNullText(level)) {
        IQlObjectPtr open;
        level = item && item->GetObject("openContents", open) && open
                    ? platform::Utf16ToUtf8(Member(open, "securityLevel"))
                    : std::string();
    }
    if (!IsNullText(level)) {
        // keychain.keyIDs[level], read member by member: the level is never script text.
        IQlObjectPtr keychain, ids;
        std::u16string id;
        if (m_keychain.GetEngine().Global()->GetObject("keychain", keychain) && keychain &&
            keychain->GetObject("keyIDs", ids) && ids && TextMember(*ids, level, id))
            return platform::Utf16ToUtf8(id);
        return {};
    }
    return platform::Utf16ToUtf8(Member(item, "keyID"));
}

platform::crypt2::SecretUtf8 TQlItemInfo::SecureContentsJson(const IQlObjectPtr& item) {
    using platform::crypt2::SecretUtf8;
    if (m_keychain.Locked() || !item)
        return SecretUtf8("{}");
    const std::string keyId = ItemKeyId(item);
    if (keyId.empty() || !KeychainScans(m_keychain).IsCurrentKeyID(keyId, false))
        return SecretUtf8("{}");
    std::string data = Encrypted(item);
    while (!data.empty() && data.back() == '\0')
        data.pop_back();
    if (IsNullText(data))
        return SecretUtf8("{}");
    SecretUtf8 plain;
    try {
        if (!m_keychain.GetCrypt().DecryptItem(data, keyId, plain.Edit()))
            return {};
    } catch (const std::exception&) {
        return {};
    }
    const std::string& text = plain.Get();
    if (IsNullText(text) || text.front() != '{' || text.back() != '}')
        return SecretUtf8("{}");
    return plain;
}

std::u16string TQlItemInfo::ItemUsername(const IQlObjectPtr& item) {
    return DesignatedValue(item, u"username");
}

std::u16string TQlItemInfo::ItemPassword(const IQlObjectPtr& item) {
    return DesignatedValue(item, u"password");
}

std::u16string StringifyObject(TKeychain& keychain, const IQlObjectPtr& object) {
    static constexpr char kVariable[] = "qlHostObject";
    TQlScriptEngine& engine = keychain.GetEngine();
    const IQlObjectPtr global = engine.Global();
    std::u16string text;
    if (!object || !global->SetObject(kVariable, object))
        return text;
    try {
        if (!engine.EvalStringW(std::string("JSON.toString(") + kVariable + ");", text))
            text.clear();
    } catch (const std::exception&) {
        text.clear();
    }
    engine.Execute(std::string(kVariable) + " = undefined;");
    return text;
}

QJsonObject ToJsonObject(const std::u16string& json) {
    const QJsonDocument document = QJsonDocument::fromJson(QString::fromStdU16String(json).toUtf8());
    return document.isObject() ? document.object() : QJsonObject();
}

}  // namespace quillet::addon
