/*
 * Describes the item templates. Each TDataType reads its JSON resource once with Qt's parser and
 * hands out its sets and fields as wrappers over the parsed objects, each built on first request.
 * Captions come from the localizable strings, keyed by the type name joined with a set or field
 * name. Member values are read through ScriptText, so a number and its digits as text read alike.
 * The account, wallet and software-licence catalogues are built on first request into file-level
 * globals and dropped by FreeDataTypes.
 */
#include "vault/items/data_types.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <cmath>

#include "platform/errors.h"
#include "platform/text.h"
#include "platform/unicode.h"
#include "vault/text/ql_strings.h"
#include "vault/text/script_resources.h"

namespace quillet {

namespace {

// A member as the script engine's string conversion would give it, so that a
// template may write "width": 60 or "width": "60" alike.
QString ScriptText(const QJsonValue& value) {
    switch (value.type()) {
        case QJsonValue::String:
            return value.toString();
        case QJsonValue::Bool:
            return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        case QJsonValue::Double: {
            const double d = value.toDouble();
            // Whole numbers print without a decimal point, so 60.0 gives "60"; others take the
            // shortest form that reads back the same, so 2.5 gives "2.5".
            if (d == std::trunc(d) && std::fabs(d) < 1e21)
                return QString::number(qint64(d));
            return QString::number(d, 'g', QLocale::FloatingPointShortest);
        }
        case QJsonValue::Null:
            return QStringLiteral("null");
        case QJsonValue::Array: {
            QStringList parts;
            for (const QJsonValue& element : value.toArray())
                parts << (element.isNull() || element.isUndefined() ? QString() : ScriptText(element));
            return parts.join(QLatin1Char(','));
        }
        case QJsonValue::Object:
            return QStringLiteral("[object Object]");
        case QJsonValue::Undefined:
            break;
    }
    // Undefined, which is also what a missing member reads as, gives the empty string.
    return QString();
}

std::string Member(const QJsonObject& object, const char* name) {
    return ScriptText(object.value(QLatin1String(name))).toStdString();
}

// Returns whatever GetString leaves in the value, which starts empty; its result is not checked.
std::u16string Localized(const std::string& key) {
    std::u16string value;
    GetLocalizableStrings().GetString(platform::Utf8ToUtf16(key), value);
    return value;
}

}  // namespace

// --- TdtField

TdtField::TdtField(std::string typeName, QJsonObject field)
    : m_typeName(std::move(typeName)), m_field(std::move(field)) {}

std::string TdtField::GetName() const {
    return Member(m_field, "name");
}

std::u16string TdtField::GetCaption() const {
    // For type "wallet.financial.CreditCard" and a field named "number" the key is
    // "wallet.financial.CreditCard.number".
    return Localized(m_typeName + "." + GetName());
}

int TdtField::GetFieldType() const {
    // The position in this array is the returned value: "concealed" in any case gives 2. A type of
    // "" matches position 0; text matching nothing gives dtfPlain.
    static const char* const kTypes[] = {"", "string", "concealed", "menu", "date", "expiration"};
    const QJsonValue type = m_field.value(QLatin1String("type"));
    if (type.isUndefined())
        return dtfPlain;
    const QString text = ScriptText(type);
    for (int i = 0; i < int(std::size(kTypes)); ++i)
        if (platform::SameTextUnicodeFolded(text, QLatin1String(kTypes[i])))
            return i;
    return dtfPlain;
}

int TdtField::GetWidth() const {
    bool ok = false;
    // The member 60, "60" and " 60 " all give 60; "60px", a missing member or any other text gives
    // 0.
    const int width = ScriptText(m_field.value(QLatin1String("width"))).trimmed().toInt(&ok);
    return ok ? width : 0;
}

bool TdtField::GetGrow() const {
    // Only the JSON boolean true counts; the string "true" does not.
    return m_field.value(QLatin1String("grow")) == QJsonValue(true);
}

bool TdtField::GetHref() const {
    return m_field.value(QLatin1String("href")) == QJsonValue(true);
}

void TdtField::GetMenuItems(std::vector<std::u16string>& items, bool localize) const {
    // Cleared first, so a field with no menuitems array leaves the list empty.
    items.clear();
    const QJsonValue menu = m_field.value(QLatin1String("menuitems"));
    if (!menu.isArray())
        return;
    // The key prefix is the field name alone, not the type: field "state" with item "Open" looks
    // up "state.Open".
    const std::u16string prefix = platform::Utf8ToUtf16(GetName()) + u".";
    for (const QJsonValue& element : menu.toArray()) {
        std::u16string value = ScriptText(element).toStdU16String();
        if (localize)
            // Menu texts are shared by every template with a field of that name.
            GetLocalizableStrings().GetString(prefix + value, value);
        items.push_back(std::move(value));
    }
}

TdtFields::TdtFields(const std::string& typeName, const QJsonArray& fields) {
    // Elements that are not objects are skipped, so field positions count objects only.
    for (const QJsonValue& element : fields)
        if (element.isObject())
            m_fields.push_back(std::make_unique<TdtField>(typeName, element.toObject()));
}

// --- TdtSet

TdtSet::TdtSet(std::string typeName, QJsonObject set)
    : m_typeName(std::move(typeName)), m_set(std::move(set)) {}

std::string TdtSet::GetName() const {
    return Member(m_set, "set");
}

std::u16string TdtSet::GetCaption() const {
    const std::string name = GetName();
    // A blank set name gives no caption without a lookup.
    if (QString::fromStdString(name).trimmed().isEmpty())
        return {};
    return Localized(m_typeName + "." + name);
}

bool TdtSet::GetDisclosed() const {
    // A missing member is closed; a value written as the text "undefined" is open.
    const QJsonValue disclosed = m_set.value(QLatin1String("disclosed"));
    if (disclosed.isUndefined())
        return false;
    const QString text = ScriptText(disclosed);
    // A boolean true reads as "true" here and opens; false, numbers and null stay closed.
    for (const char* open : {"yes", "true", "undefined"})
        if (platform::SameTextUnicodeFolded(text, QLatin1String(open)))
            return true;
    return false;
}

const TdtFields& TdtSet::GetFields() const {
    // Built on the first call and kept; a missing or non-array "fields" gives an empty list.
    if (!m_fields)
        m_fields = std::make_unique<TdtFields>(m_typeName, m_set.value(QLatin1String("fields")).toArray());
    return *m_fields;
}

TdtContents::TdtContents(const std::string& typeName, const QJsonArray& contents) {
    for (const QJsonValue& element : contents)
        if (element.isObject())
            m_sets.push_back(std::make_unique<TdtSet>(typeName, element.toObject()));
}

// --- TDataType

TDataType::TDataType(std::string resourceName, bool offered, std::string typeName)
    : m_resourceName(std::move(resourceName)), m_typeName(std::move(typeName)), m_offered(offered) {}

std::u16string TDataType::GetCaption() const {
    return Localized(m_typeName);
}

std::u16string TDataType::GetDescription() const {
    return Localized(m_typeName + ".desc");
}

std::u16string TDataType::GetGroupCaption() const {
    const size_t dot = m_typeName.rfind('.');
    // "wallet.financial.CreditCard" gives the key "wallet.financial"; a name with no dot looks up
    // an empty key.
    return Localized(dot == std::string::npos ? std::string() : m_typeName.substr(0, dot));
}

std::string TDataType::ReadResource() const {
    return ReadScriptResource(m_resourceName);
}

const QJsonObject& TDataType::GetObject() const {
    // A parse failure raises before m_object is set, so the next call reads and parses again.
    if (!m_object) {
        // Shipped data, read as JSON: nothing in it is ever run.
        const std::string text = ReadResource();
        QJsonParseError error;
        const QJsonDocument document =
            QJsonDocument::fromJson(QByteArray::fromRawData(text.data(), qsizetype(text.size())), &error);
        if (error.error != QJsonParseError::NoError)
            throw EQuillet("Error parsing the item template " + m_resourceName + ": " +
                           error.errorString().toStdString() + " at offset " + std::to_string(error.offset) +
                           ".");
        // Valid JSON whose top level is an array or a scalar is rejected too.
        if (!document.isObject())
            throw EQuillet("Error parsing the item template " + m_resourceName + ": not an object.");
        m_object = document.object();
    }
    return *m_object;
}

const TdtContents& TDataType::GetContents() const {
    if (!m_contents)
        m_contents =
            std::make_unique<TdtContents>(m_typeName, GetObject().value(QLatin1String("contents")).toArray());
    return *m_contents;
}

// --- TDataTypes

void TDataTypes::Add(std::string resourceName, std::string typeName, bool offered) {
    // The TDataType constructor takes the offered flag before the type name.
    m_types.push_back(std::make_unique<TDataType>(std::move(resourceName), offered, std::move(typeName)));
}

int TDataTypes::IndexOfTypeName(const std::string& typeName) const {
    // Type names match ignoring ASCII case; the first match wins, and -1 means none.
    for (size_t i = 0; i < m_types.size(); ++i)
        if (platform::SameTextAscii(m_types[i]->GetTypeName(), typeName))
            return int(i);
    return -1;
}

namespace {

struct TWalletItemInfo {
    const char* resourceName;
    const char* typeName;
    bool offered;
};

// Each row gives the resource name, the type name and whether the type is offered; the list keeps
// this order.
const TWalletItemInfo kAccountItems[] = {
    {"Email_kwaccountitem", "wallet.onlineservices.Email", true},
    {"InstantMessenger_kwaccountitem", "wallet.onlineservices.InstantMessenger", true},
    {"FTP_kwaccountitem", "wallet.onlineservices.FTP", true},
    {"GenericAccount_kwaccountitem", "wallet.onlineservices.GenericAccount", true},
    {"MobileMe_kwaccountitem", "wallet.onlineservices.DotMac", true},
    {"iTunes_kwaccountitem", "wallet.onlineservices.iTunes", true},
    {"AmazonS3_kwaccountitem", "wallet.onlineservices.AmazonS3", true},
    {"InternetServiceProvider_kwaccountitem", "wallet.onlineservices.ISP", true},
    {"Database_kwaccountitem", "wallet.computer.Database", true},
    {"Router_kwaccountitem", "wallet.computer.Router", true},
    {"UnixServer_kwaccountitem", "wallet.computer.UnixServer", true},
};

// Bank accounts other than the US one are kept for existing items only.
const TWalletItemInfo kWalletItems[] = {
    {"CreditCard_kwwalletitem", "wallet.financial.CreditCard", true},
    {"BankAccountUS_kwwalletitem", "wallet.financial.BankAccountUS", true},
    {"BankAccountCA_kwwalletitem", "wallet.financial.BankAccountCA", false},
    {"BankAccountDE_kwwalletitem", "wallet.financial.BankAccountDE", false},
    {"BankAccountUK_kwwalletitem", "wallet.financial.BankAccountUK", false},
    {"BankAccountAU_kwwalletitem", "wallet.financial.BankAccountAU", false},
    {"BankAccountCH_kwwalletitem", "wallet.financial.BankAccountCH", false},
    {"Rewards_kwwalletitem", "wallet.membership.RewardProgram", true},
    {"Membership_kwwalletitem", "wallet.membership.Membership", true},
    {"Passport_kwwalletitem", "wallet.government.Passport", true},
    {"DriverLicense_kwwalletitem", "wallet.government.DriversLicense", true},
    {"SSN_kwwalletitem", "wallet.government.SsnUS", true},
    {"HuntingLicense_kwwalletitem", "wallet.government.HuntingLicense", true},
};

std::unique_ptr<TDataTypes> g_accountDataTypes;
std::unique_ptr<TDataTypes> g_walletDataTypes;
std::unique_ptr<TDataType> g_softwareLicenseDataType;

// Built on the first call and returned as the same object afterwards, with the rows in table
// order, so IndexOfTypeName's indexes follow the table.
const TDataTypes& BuildOnce(std::unique_ptr<TDataTypes>& list, const TWalletItemInfo* rows, size_t count) {
    if (!list) {
        list = std::make_unique<TDataTypes>();
        for (size_t i = 0; i < count; ++i)
            list->Add(rows[i].resourceName, rows[i].typeName, rows[i].offered);
    }
    return *list;
}

}  // namespace

const TDataTypes& AccountDataTypes() {
    return BuildOnce(g_accountDataTypes, kAccountItems, std::size(kAccountItems));
}

const TDataTypes& WalletDataTypes() {
    return BuildOnce(g_walletDataTypes, kWalletItems, std::size(kWalletItems));
}

const TDataType& SoftwareLicenseDataType() {
    // The licence type stands alone, outside both lists, and is built on first request the same
    // way.
    if (!g_softwareLicenseDataType)
        g_softwareLicenseDataType =
            std::make_unique<TDataType>("License_kwwalletitem", true, "wallet.computer.License");
    return *g_softwareLicenseDataType;
}

// The next accessor call builds the lists anew; references handed out before this call no longer
// refer to a live object.
void FreeDataTypes() {
    g_accountDataTypes.reset();
    g_walletDataTypes.reset();
    g_softwareLicenseDataType.reset();
}

}  // namespace quillet
