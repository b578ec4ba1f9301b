#include "addon/host/chrome_methods.h"

#include <QJsonDocument>
#include <QString>

#include <algorithm>
#include <array>
#include <filesystem>

#include "addon/addon_domain.h"
#include "addon/addon_keychain.h"
#include "addon/capture.h"
#include "addon/host/item_info.h"
#include "platform/crypt2.h"
#include "platform/errors.h"
#include "platform/start_program.h"
#include "platform/text.h"
#include "platform/unicode.h"
#include "vault/app/settings.h"
#include "vault/app/short_cut.h"
#include "vault/crypt/crypt.h"
#include "vault/files/file_procs.h"
#include "vault/items/ql_items.h"
#include "vault/keychain/keychain.h"
#include "vault/net/domain.h"
#include "vault/scan/keychain_scans.h"
#include "vault/text/ql_consts.h"
#include "vault/ui/ql_dialogs.h"

namespace quillet::addon::chrome {

namespace {

constexpr std::array<std::string_view, 10> kMethods = {
    "lock",       "unlock",      "hotKeys",     "isLocked",         "autosave",
    "saveObject", "itemsOfType", "jsonForUuid", "enableAutosubmit", "isAutosubmitEnabled",
};

const QString kCaption = QStringLiteral("Quillet");

std::optional<std::string> StringArg(const QJsonArray& args, int index) {
    if (index >= args.size() || !args.at(index).isString())
        return std::nullopt;
    return args.at(index).toString().toStdString();
}

std::u16string DomainOf(const QString& url) {
    return DomainOfURL(url.toStdU16String());
}

// The members a saved item may carry; anything else the caller sends is dropped.
constexpr std::array<const char*, 8> kItemMembers = {
    "title", "location", "locationKey", "typeName", "folderUuid", "trashed", "faveIndex", "openContents",
};

// The item file's typeName, or empty when there is no readable file.
std::string ExistingTypeName(const std::string& file) {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec))
        return {};
    std::string text;
    try {
        text = ReadTextFile(file);
    } catch (const std::exception&) {
        return {};
    }
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text));
    return document.object().value("typeName").toString().toStdString();
}

}  // namespace

TFrmMain::TFrmMain(TQlDOM& controller) : m_controller(controller) {}

TFrmMain::~TFrmMain() = default;

bool TFrmMain::HasMethod(std::string_view name) {
    return std::find(kMethods.begin(), kMethods.end(), name) != kMethods.end();
}

QJsonValue TFrmMain::Invoke(std::string_view name, const QJsonArray& args) {
    if (name == "lock") {
        Lock();
        return QJsonValue::Null;
    }
    if (name == "unlock") {
        std::optional<std::string> password = StringArg(args, 0);
        return Unlock(password);
    }
    if (name == "hotKeys")
        return HotKeys(m_controller.Settings().GetFresh(setting::ShortCut1));
    if (name == "isLocked")
        return IsLocked();
    if (name == "autosave") {
        if (!args.isEmpty() && args.at(0).isObject())
            AutoSave(args.at(0).toObject());
        return QJsonValue::Null;
    }
    if (name == "saveObject") {
        if (!args.isEmpty() && args.at(0).isObject())
            SaveObject(args.at(0).toObject());
        return QJsonValue::Null;
    }
    if (name == "itemsOfType") {
        if (args.isEmpty())
            return ItemsToJson(ItemsOfType(std::nullopt, std::nullopt));
        const std::optional<std::string> prefix = StringArg(args, 0);
        if (!prefix)
            return QJsonArray();
        return ItemsToJson(ItemsOfType(prefix, args.size() > 1 ? StringArg(args, 1).value_or(std::string())
                                                               : std::optional<std::string>()));
    }
    if (name == "jsonForUuid")
        return JsonForUuid(StringArg(args, 0).value_or(std::string()));
    if (name == "enableAutosubmit") {
        if (!args.isEmpty() && args.at(0).isBool())
            EnableAutosubmit(args.at(0).toBool());
        return QJsonValue::Null;
    }
    if (name == "isAutosubmitEnabled")
        return IsAutosubmitEnabled();
    throw EQuillet("No such method: " + std::string(name));
}

void TFrmMain::Lock() {
    m_controller.LockKeychain();
}

bool TFrmMain::Unlock(std::optional<std::string>& password) {
    // Taken over at once: the caller's copy is wiped, this one when done.
    std::optional<platform::crypt2::SecretUtf8> secret;
    if (password)
        secret.emplace(std::move(*password));

    const TQlStartupEnv& env = m_controller.StartupEnv;
    if (!CryptoInstalled(env)) {
        m_controller.Services().Dialogs.MessageBox(nullptr, TMsgDlgType::mtError, kCaption,
                                                   MissingComponentText(kCaption), mbOK);
        return false;
    }
    if (!m_controller.IsKeychainValid(false)) {
        StartMainProgram(env);
        return false;
    }
    if (!secret)
        return false;
    TKeychain& keychain = m_controller.GetKeychain(false);
    // The slow-down after wrong passwords is the vault's, shared with every
    // other host the browser starts.
    if (!m_throttle || m_throttlePath != keychain.Path()) {
        m_throttlePath = keychain.Path();
        m_throttle = std::make_unique<TQlUnlockThrottle>(m_throttlePath, Clock);
    }
    if (!m_throttle->BeginTry())
        return false;
    const platform::crypt2::SecretU16 password16(platform::Utf8ToUtf16(secret->Get()));
    const bool unlocked = keychain.Unlock(password16.Get());
    if (unlocked)
        m_throttle->Succeeded();
    else
        m_throttle->Failed();
    return unlocked;
}

QJsonObject TFrmMain::HotKeys(int shortCut) {
    QJsonObject key;
    const auto s = static_cast<std::uint16_t>(shortCut);
    if (s != 0) {
        key.insert("key", QString::fromStdString(ShortCutKeyName(s)));
        key.insert("keyCode", int(s & scKeyMask));
        if (s & scShift)
            key.insert("shiftKey", "Y");
        if (s & scAlt)
            key.insert("altKey", "Y");
        if (s & scCtrl)
            key.insert("ctrlKey", "Y");
    }
    return QJsonObject{{"openPopupKey", key}};
}

bool TFrmMain::IsLocked() {
    return !m_controller.HasKeychain() || m_controller.GetKeychain().Locked();
}

void TFrmMain::AutoSave(const QJsonObject& form) {
    if (!CryptoInstalled(m_controller.StartupEnv) || !m_controller.IsKeychainWritable(false))
        return;
    const std::u16string domain = DomainOf(form.value("location").toString());
    if (domain.empty() || !IsAutoSaveAllowed(m_controller.Settings(), domain))
        return;

    // A login the vault already holds is not offered again.
    TKeychain& keychain = m_controller.GetKeychain(false);
    const IQlObjectPtr parsed = TQlItemInfo::ParseObjectJson(
        keychain, QJsonDocument(form).toJson(QJsonDocument::Compact).toStdString());
    if (!parsed)
        return;
    if (keychain.Locked()) {
        if (FindLoginByUsernameHash(keychain, TQlItemInfo::ItemUsername(parsed), domain) >= 0)
            return;
    } else if (FindLoginByPassword(keychain, TQlItemInfo::ItemPassword(parsed), domain) >= 0) {
        return;
    }
    m_controller.Windows().ShowSaveDialog(m_controller, form, domain);
}

bool TFrmMain::SaveObject(const QJsonObject& item) {
    const std::string uuid = item.value("uuid").toString().toStdString();
    if (!IsValidId(uuid) || !m_controller.IsKeychainWritable(false))
        return false;
    TKeychain& keychain = m_controller.GetKeychain(false);
    if (keychain.Locked())
        return false;
    const std::string file = TQlItemInfo(keychain).ItemFileName(uuid);

    QJsonObject out{{"uuid", QString::fromStdString(uuid)}};
    for (const char* member : kItemMembers)
        if (item.contains(member))
            out.insert(member, item.value(member));
    // The key an item is found by is made from its address here, as every
    // other save makes it, never taken from the caller.
    if (out.value("location").isString())
        out.insert("locationKey", QString::fromStdU16String(DomainOf(out.value("location").toString())));
    // The kind of an item never changes through the extension, and a new one
    // must be a kind the vault knows.
    const std::string existing = ExistingTypeName(file);
    const std::string typeName = out.value("typeName").toString().toStdString();
    if (!existing.empty()) {
        if (!typeName.empty() && typeName != existing)
            return false;
        out.insert("typeName", QString::fromStdString(existing));
    } else if (typeName.empty() || !ItemClassOfTypeName(typeName)) {
        return false;
    }
    const std::string folder = out.value("folderUuid").toString().toStdString();
    if (out.contains("folderUuid") && !folder.empty() && !IsValidId(folder))
        return false;

    try {
        const platform::crypt2::SecretUtf8 plain(QJsonDocument(item.value("secureContents").toObject())
                                                     .toJson(QJsonDocument::Compact)
                                                     .toStdString());
        const std::string keyId = keychain.GetSL5KeyID();
        TQlChars bytes = ByteListToChars(keychain.GetCrypt().EncryptItem(plain.Get(), keyId));
        if (bytes.empty())
            return false;
        std::string base64 = EncodeBase64(bytes);
        base64.push_back('\0');
        out.insert("securityLevel", "SL5");
        out.insert("keyID", QString::fromStdString(keyId));
        out.insert("encrypted", QString::fromStdString(base64));
        const qint64 now = LocalDateTimeToUnix(QDateTime::currentDateTime());
        out.insert("createdAt", now);
        out.insert("updatedAt", now);
        return SaveTextFile(file, QJsonDocument(out).toJson(QJsonDocument::Compact).toStdString(),
                            keychain.InUseWait(), keychain.Watch(), keychain.Disk());
    } catch (const std::exception&) {
        return false;
    }
}

std::vector<TQlListedItem> TFrmMain::ItemsOfType(const std::optional<std::string>& prefix,
                                                 const std::optional<std::string>& pageAddress) {
    std::vector<TQlListedItem> listed;
    if (!m_controller.IsKeychainValid(false))
        return listed;
    TKeychain& keychain = m_controller.GetKeychain(false);
    TQlKeychainScans scans = KeychainScans(keychain);
    TQlKeychainItems items = prefix ? scans.ListItems(*prefix) : scans.ListItemsByTrashed(false);

    std::vector<std::u16string> domains;
    if (pageAddress) {
        domains = GetEquivalentDomains(keychain, DomainOfURL(platform::Utf8ToUtf16(*pageAddress)));
        if (domains.empty())
            return listed;
    }
    std::stable_sort(items.begin(), items.end(), [](const TQlKeychainItem& a, const TQlKeychainItem& b) {
        return platform::CompareTextUnicodeFoldedReadingBom(a.title, b.title) < 0;
    });
    for (const TQlKeychainItem& item : items) {
        const std::u16string key = pageAddress ? item.SiteKey() : std::u16string();
        if (pageAddress &&
            (key.empty() || std::none_of(domains.begin(), domains.end(), [&](const std::u16string& d) {
                 return platform::SameTextUnicodeFoldedReadingBom(d, key);
             })))
            continue;
        listed.push_back({item.uuid, item.title, item.location});
    }
    return listed;
}

QJsonObject TFrmMain::JsonForUuid(const std::string& uuid) {
    if (IsLocked() || !IsValidId(uuid))
        return {};
    TKeychain& keychain = m_controller.GetKeychain();
    TQlItemInfo info(keychain);
    const std::string file = info.ItemFileName(uuid);
    std::error_code ec;
    if (!std::filesystem::exists(file, ec))
        return {};
    const IQlObjectPtr item = info.LoadItem(uuid);
    const platform::crypt2::SecretUtf8 secure = info.SecureContentsJson(item);
    QJsonObject result = ToJsonObject(StringifyObject(keychain, item));
    const QJsonDocument secureDocument = QJsonDocument::fromJson(QByteArray::fromStdString(secure.Get()));
    if (result.isEmpty() || !secureDocument.isObject())
        return {};
    result.insert("secureContents", secureDocument.object());
    return result;
}

void TFrmMain::EnableAutosubmit(bool enable) {
    m_controller.Settings().Set(setting::AutoSubmit, enable);
}

bool TFrmMain::IsAutosubmitEnabled() {
    return m_controller.Settings().Get(setting::AutoSubmit);
}

std::string HotKeysText(int shortCut) {
    const auto s = static_cast<std::uint16_t>(shortCut);
    std::string key;
    if (s != 0) {
        key = "\"key\":\"" + EscapeJSString(ShortCutKeyName(s), '"') +
              "\",\"keyCode\":" + std::to_string(s & scKeyMask);
        if (s & scShift)
            key += ",\"shiftKey\":\"Y\"";
        if (s & scAlt)
            key += ",\"altKey\":\"Y\"";
        if (s & scCtrl)
            key += ",\"ctrlKey\":\"Y\"";
    }
    return "{\"openPopupKey\":{" + key + "}}";
}

std::string ItemsOfTypeText(const std::vector<TQlListedItem>& items) {
    std::string text = "[";
    for (const TQlListedItem& item : items) {
        if (text.size() > 1)
            text += ",";
        text += "{uuid:'" + EscapeJSString(item.Uuid, '\'') + "', title:'" +
                EscapeJSString(platform::Utf16ToUtf8(item.Title), '\'') + "', location:'" +
                EscapeJSString(platform::Utf16ToUtf8(item.Location), '\'') + "'}";
    }
    return text + "]";
}

QJsonArray ItemsToJson(const std::vector<TQlListedItem>& items) {
    QJsonArray array;
    for (const TQlListedItem& item : items)
        array.append(QJsonObject{{"uuid", QString::fromStdString(item.Uuid)},
                                 {"title", QString::fromStdU16String(item.Title)},
                                 {"location", QString::fromStdU16String(item.Location)}});
    return array;
}

}  // namespace quillet::addon::chrome
