#include "addon/host/captured_login.h"

#include <QJsonArray>

#include <memory>

#include "addon/capture.h"
#include "platform/crypt2.h"
#include "platform/errors.h"
#include "platform/unicode.h"
#include "vault/items/login_fields.h"
#include "vault/items/ql_items.h"
#include "vault/keychain/item_factory.h"
#include "vault/keychain/keychain.h"
#include "vault/text/ql_consts.h"

namespace quillet::addon {

namespace {

std::uint8_t KindOfLetter(const QString& letter) {
    for (std::uint8_t kind = 1; kind <= fkRadio; ++kind)
        if (letter == QString::fromStdString(FieldKindLetter(kind)))
            return kind;
    return fkUnknown;
}

std::u16string Text(const QJsonObject& object, const char* member) {
    return object.value(member).toString().toStdU16String();
}

// The captured password: the value of the password field the save would designate.
platform::crypt2::SecretU16 CapturedPassword(const TQlCapturedFields& fields) {
    const int index = FindLoginField(fields, fdPassword);
    return index < 0 ? platform::crypt2::SecretU16() : fields[std::size_t(index)].Value.Copy();
}

void ApplyCaptured(TQlLogin& login, const TQlCapturedLogin& captured, const std::u16string& title) {
    login.SetTitle(title);
    AssignCapturedFields(login, captured.Fields);
    TQlHTML html = GetHTML(login);
    html.SetHtmlID(captured.HtmlID);
    html.SetHtmlName(captured.HtmlName);
    html.SetHtmlMethod(captured.HtmlMethod);
    html.SetHtmlAction(captured.HtmlAction);
}

}  // namespace

TQlCapturedLogin CapturedLoginFromJson(const QJsonObject& form) {
    TQlCapturedLogin login;
    login.Location = Text(form, "location");
    login.Title = Text(form, "title");
    const QJsonObject secure = form.value("secureContents").toObject();
    for (const QJsonValue& value : secure.value("fields").toArray()) {
        const QJsonObject field = value.toObject();
        if (!field.value("name").isString() || !field.value("value").isString())
            continue;
        login.Fields.push_back(
            {Text(field, "name"), Text(field, "value"), KindOfLetter(field.value("type").toString())});
    }
    login.HtmlID = Text(secure, "htmlID");
    login.HtmlName = Text(secure, "htmlName");
    login.HtmlMethod = Text(secure, "htmlMethod");
    login.HtmlAction = Text(secure, "htmlAction");
    return login;
}

std::string SaveCapturedLogin(TKeychain& keychain, const TQlCapturedLogin& captured,
                              const std::u16string& domain, const std::u16string& title,
                              const std::string& replaceUuid) {
    if (keychain.Locked())
        throw EQuillet("The vault is locked.");
    if (replaceUuid.empty()) {
        TQlLoginFactory factory(keychain, "", platform::Utf16ToUtf8(domain), title);
        auto* login = static_cast<TQlLogin*>(factory.Item());
        if (!login)
            throw EQuillet(factory.Error());
        bool stored = false;
        try {
            TQlItemUpdate update(*login);
            // What was typed stays out of the address, which is kept in the clear.
            login->SetLocation(AddressWithoutTypedValues(captured.Location, captured.Fields));
            ApplyCaptured(*login, captured, title);
            // The fields and the row under one hold of the vault lock.
            stored = factory.SaveContents(update);
        } catch (...) {
            factory.Delete();  // no login file without its row, no half login
            throw;
        }
        if (!stored)
            throw EQuillet(factory.Error().empty() ? "The vault's contents could not be written."
                                                   : factory.Error());
        return factory.Uuid();
    }

    if (!IsValidId(replaceUuid))
        throw EQuillet("Not a login of this vault.");
    std::unique_ptr<TQlItem> item = QlLoginClass.Create(keychain, replaceUuid);
    auto* login = dynamic_cast<TQlLogin*>(item.get());
    if (!login)
        throw EQuillet("Not a login of this vault.");
    // Everything goes into one write at the end: a failure leaves the file as it was.
    try {
        TQlItemUpdate update(*login);
        const platform::crypt2::SecretU16 password = CapturedPassword(captured.Fields);
        if (!password.Empty())
            AddCurrentPassword(*login, &password.Get());
        ApplyCaptured(*login, captured, title);
        update.Commit();
    } catch (...) {
        // Nothing was written; the decrypted copy goes too.
        login->ForgetSecrets();
        throw;
    }
    return replaceUuid;
}

}  // namespace quillet::addon
