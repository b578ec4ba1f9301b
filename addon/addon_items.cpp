#include "addon/addon_items.h"

#include <algorithm>
#include <string_view>

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include "platform/crypt2.h"
#include "platform/errors.h"
#include "platform/text.h"
#include "platform/unicode.h"
#include "vault/crypt/password_generator.h"
#include "vault/items/login_fields.h"
#include "vault/items/open_contents.h"
#include "vault/items/ql_items.h"
#include "vault/script/script_engine.h"

namespace quillet::addon {

namespace {

using platform::crypt2::SecretU16;
using platform::crypt2::SecretUtf8;

bool IsFilledOfKind(const TQlCapturedField& field, std::uint8_t kind) {
    return field.Kind == kind && !field.Value.Empty();
}

// The first filled field of the kind with the mark; -1 when none.
int MarkedField(const TQlCapturedFields& fields, std::uint8_t kind, TQlFieldMark mark) {
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (IsFilledOfKind(fields[i], kind) && fields[i].Mark == mark)
            return static_cast<int>(i);
    return -1;
}

bool IsPasswordField(const TQlCapturedFields& fields, std::size_t index) {
    if (MarkedField(fields, fkPassword, fmCurrentPassword) >= 0)
        return fields[index].Mark == fmCurrentPassword;
    if (NamedLikePassword(fields[index].Name))
        return true;
    // A password field whose name does not say so counts only when no other
    // one does (a PIN beside a "new_password").
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (i != index && IsFilledOfKind(fields[i], fkPassword) && NamedLikePassword(fields[i].Name))
            return false;
    return true;
}

bool IsUserNameField(const TQlCapturedFields& fields, std::size_t index) {
    if (MarkedField(fields, fkText, fmUsername) >= 0)
        return fields[index].Mark == fmUsername;
    const auto passwords = std::count_if(fields.begin(), fields.end(), [](const TQlCapturedField& f) {
        return IsFilledOfKind(f, fkPassword);
    });
    if (passwords == 1 && MarkedField(fields, fkText, fmEmail) >= 0)
        return fields[index].Mark == fmEmail;
    // The user name is the last filled text field before the password.
    for (std::size_t i = index + 1; i < fields.size(); ++i) {
        if (IsFilledOfKind(fields[i], fkText))
            return false;
        if (IsFilledOfKind(fields[i], fkPassword))
            return true;
    }
    return NamedLikeUsername(fields[index].Name);
}

// The text of a member of the secure object; empty for a missing, null or
// undefined one.
std::u16string MemberText(const IQlObjectPtr& object, const char* name) {
    std::u16string value;
    const int type = object ? object->GetPropertyType(name) : jsTypeVoid;
    if (type == jsTypeString || type == jsTypeNumber || type == jsTypeBoolean)
        object->GetStringW(name, value);
    return value;
}

}  // namespace

TQlFieldMark FieldMarkOf(std::u16string_view autocomplete) {
    // Other tokens (a section, "shipping", "webauthn") are passed over.
    const QStringList tokens =
        QString::fromStdU16String(std::u16string(autocomplete)).toLower().simplified().split(u' ');
    for (const QString& token : tokens) {
        if (token == u"username")
            return fmUsername;
        if (token == u"email")
            return fmEmail;
        if (token == u"current-password")
            return fmCurrentPassword;
        if (token == u"new-password")
            return fmNewPassword;
        if (token == u"one-time-code")
            return fmOneTimeCode;
    }
    return fmNone;
}

bool IsOneTimeCodeField(std::u16string_view name, TQlFieldMark mark) {
    if (mark == fmOneTimeCode)
        return true;
    // The name's words run together: "one_time_code", "oneTimeCode" and
    // "one-time-code" read alike; a word "otp" or "totp" anywhere says it too.
    static const QStringList kNames = {QStringLiteral("onetimecode"),
                                       QStringLiteral("onetimepassword"),
                                       QStringLiteral("onetimepasscode"),
                                       QStringLiteral("otp"),
                                       QStringLiteral("totp"),
                                       QStringLiteral("hotp"),
                                       QStringLiteral("otpcode"),
                                       QStringLiteral("totpcode"),
                                       QStringLiteral("mfacode"),
                                       QStringLiteral("2facode"),
                                       QStringLiteral("tfacode"),
                                       QStringLiteral("twofactorcode"),
                                       QStringLiteral("verificationcode"),
                                       QStringLiteral("smscode"),
                                       QStringLiteral("authcode"),
                                       QStringLiteral("authenticationcode")};
    const QString text = QString::fromStdU16String(std::u16string(name)).toLower();
    QString joined;
    for (const QChar c : text)
        if (c.isLetterOrNumber())
            joined += c;
    if (kNames.contains(joined))
        return true;
    static const QRegularExpression kWords(QStringLiteral("[^a-z0-9]+"));
    const QStringList words = text.split(kWords, Qt::SkipEmptyParts);
    return words.contains(QStringLiteral("otp")) || words.contains(QStringLiteral("totp"));
}

bool IsLoginField(const TQlCapturedFields& fields, int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= fields.size())
        return false;
    const auto at = static_cast<std::size_t>(index);
    const TQlCapturedField& field = fields[at];
    if (IsFilledOfKind(field, fkPassword))
        return IsPasswordField(fields, at);
    if (IsFilledOfKind(field, fkText))
        return IsUserNameField(fields, at);
    return false;
}

int FindLoginField(const TQlCapturedFields& fields, int wanted) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const bool password = fields[i].Kind == fkPassword;
        if ((wanted == fdPassword) == password && IsLoginField(fields, static_cast<int>(i)))
            return static_cast<int>(i);
    }
    return -1;
}

std::string GetFieldDesignation(const TQlCapturedFields& fields, int index) {
    if (!IsLoginField(fields, index))
        return FieldDesignationName(fdNone);
    return FieldDesignationName(fields[static_cast<std::size_t>(index)].Kind == fkPassword ? fdPassword
                                                                                           : fdUsername);
}

SecretUtf8 BuildCapturedFieldsJSON(const TQlCapturedFields& fields) {
    // Built as JSON data, never as script: names and values come from a web
    // page and must stay data whatever they hold. Members in the order the
    // other writers of the fields use. The text holds the values, so it grows
    // inside a secret.
    SecretUtf8 json;
    json.Append("[");
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const TQlCapturedField& field = fields[i];
        if (i > 0)
            json.Append(",");
        json.Append("{\"type\":");
        AppendJsonString(json, FieldKindLetter(field.Kind));
        json.Append(",\"name\":");
        AppendJsonString(json, platform::Utf16ToUtf8(field.Name));
        json.Append(",\"value\":");
        const SecretUtf8 value(platform::Utf16ToUtf8(field.Value.Get()));
        AppendJsonString(json, value.Get());
        if (IsLoginField(fields, static_cast<int>(i))) {
            json.Append(",\"designation\":");
            AppendJsonString(json, GetFieldDesignation(fields, static_cast<int>(i)));
        }
        json.Append("}");
    }
    json.Append("]");
    return json;
}

void AssignCapturedFields(TQlLogin& login, const TQlCapturedFields& fields) {
    TQlFields& list = login.GetFields();
    list.Clear();
    const IQlObjectPtr secure = login.DefineSecureVar(false);
    IQlObjectPtr array;
    bool parsed = false;
    {
        const SecretUtf8 json = BuildCapturedFieldsJSON(fields);
        const SecretU16 text(platform::Utf8ToUtf16(json.Get()));
        parsed = login.GetEngine().ParseJSON(text.Get(), array) && array;
    }
    if (!parsed || !secure->SetObject("fields", array))
        throw EQuillet("The login's fields could not be written.");

    // The hash and strength are set first, so one save writes them with the fields.
    const int user = FindLoginField(fields, fdUsername);
    if (user < 0)
        login.SetUsernameHash({});
    else
        login.SetUsernameHash(platform::Utf16ToLatin1(GetOpenContents().GetUsernameHash(
            login.GetLocationKey(), fields[static_cast<std::size_t>(user)].Value.Get())));
    const int password = FindLoginField(fields, fdPassword);
    if (password < 0) {
        login.SetPasswordStrength(0);
    } else {
        const SecretUtf8 utf8(platform::Utf16ToUtf8(fields[static_cast<std::size_t>(password)].Value.Get()));
        login.SetPasswordStrength(GetPasswordStrength(utf8.Get()));
    }
    login.SaveSecureChange();
    list.Load();
}

std::u16string TQlHTML::Get(const char* member) const {
    return MemberText(m_login.GetSecureObject(), member);
}

void TQlHTML::Set(const char* member, const std::u16string& value) {
    if (m_login.SetSecureString(member, value))
        m_login.Save();
}

std::u16string TQlHTML::GetHtmlID() const {
    return Get("htmlID");
}

std::u16string TQlHTML::GetHtmlName() const {
    return Get("htmlName");
}

std::u16string TQlHTML::GetHtmlAction() const {
    return Get("htmlAction");
}

void TQlHTML::SetHtmlID(const std::u16string& value) {
    Set("htmlID", value);
}

void TQlHTML::SetHtmlName(const std::u16string& value) {
    Set("htmlName", value);
}

void TQlHTML::SetHtmlMethod(const std::u16string& value) {
    Set("htmlMethod", value);
}

void TQlHTML::SetHtmlAction(const std::u16string& value) {
    Set("htmlAction", value);
}

bool AddCurrentPassword(TQlLogin& login, const std::u16string* newPassword) {
    const IQlObjectPtr secure = login.DefineSecureVar(false);
    IQlObjectPtr fields;
    if (secure->GetPropertyType("fields") != jsTypeObject || !secure->GetObject("fields", fields) || !fields)
        return false;
    SecretU16 current;
    const int count = fields->GetLength();
    for (int i = 0; i < count && current.Empty(); ++i) {
        const IQlObjectPtr field = fields->GetElementObject(i);
        if (field && platform::SameTextUnicodeFoldedReadingBom(MemberText(field, "designation"), u"password"))
            current = SecretU16(MemberText(field, "value"));
    }
    if (current.Empty() || (newPassword && *newPassword == current.Get()))
        return false;
    const bool added = AppendPasswordHistory(login.GetEngine(), secure, current.Get());
    if (added)
        login.SaveSecureChange();
    return added;
}

}  // namespace quillet::addon
