#include "vault/items/login_fields.h"

#include <QDateTime>

#include <cmath>
#include <cstdio>

#include "platform/errors.h"
#include "platform/text.h"
#include "platform/unicode.h"
#include "vault/crypt/password_generator.h"
#include "vault/items/open_contents.h"
#include "vault/script/script_engine.h"

namespace quillet {

namespace {

const char* const kKindLetters[] = {"", "T", "P", "B", "C", "I", "S", "A", "R"};
const char* const kKindNames[] = {"unknown", "text",   "password", "button", "checkbox",
                                  "image",   "select", "textarea", "radio"};
const char* const kDesignationNames[] = {"none", "username", "password"};

bool IsNullField(std::u16string_view text) {
    return platform::SameTextAscii(text, "null") || platform::SameTextAscii(text, "undefined");
}

std::u16string ReadText(const IQlObjectPtr& object, std::string_view name) {
    std::u16string value;
    if (!object->GetStringW(name, value) || IsNullField(value))
        return {};
    return value;
}

void AppendElement(std::string& out, const std::string& type, std::u16string_view name,
                   std::u16string_view value, const char* designation) {
    if (out.size() > 1)
        out += ',';
    out += "{\"type\":";
    AppendJsonString(out, type);
    out += ",\"name\":";
    AppendJsonString(out, platform::Utf16ToUtf8(name));
    out += ",\"value\":";
    AppendJsonString(out, platform::Utf16ToUtf8(value));
    if (designation) {
        out += ",\"designation\":";
        AppendJsonString(out, designation);
    }
    out += '}';
}

IQlObjectPtr ParseOrRaise(TQlScriptEngine& engine, const std::string& json) {
    IQlObjectPtr value;
    if (!engine.ParseJSON(platform::Utf8ToUtf16(json), value) || !value)
        throw EQuillet("The login's fields could not be written.");
    return value;
}

void WriteFieldsOrRaise(TQlScriptEngine& engine, const IQlObjectPtr& secure, const std::string& json) {
    if (!secure || !secure->SetObject("fields", ParseOrRaise(engine, json)))
        throw EQuillet("The login's fields could not be written.");
}

// The stored password, or false.
bool StoredPassword(const IQlObjectPtr& secure, std::u16string& password) {
    IQlObjectPtr fields;
    if (!secure || !secure->GetObject("fields", fields) || !fields)
        return false;
    const int count = fields->GetLength();
    for (int i = 0; i < count; ++i) {
        const IQlObjectPtr element = fields->GetElementObject(i);
        std::u16string designation;
        if (element && element->GetStringW("designation", designation) &&
            platform::SameTextAscii(designation, "password"))
            return element->GetStringW("value", password);
    }
    return false;
}

template <typename Put>
void WriteJsonString(std::string_view text, Put put) {
    put("\"");
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        const auto byte = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') {
            put("\\");
            put(text.substr(i, 1));
        } else if (byte < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            put(escape);
        } else {
            put(text.substr(i, 1));
        }
    }
    put("\"");
}

}  // namespace

// A JSON string literal of UTF-8 text; the list is parsed from UTF-16, so the
// secure variable holds the same Unicode text the item decoded from its file.
void AppendJsonString(std::string& out, std::string_view text) {
    WriteJsonString(text, [&out](std::string_view part) { out.append(part); });
}

void AppendJsonString(platform::crypt2::SecretUtf8& out, std::string_view text) {
    WriteJsonString(text, [&out](std::string_view part) { out.Append(part); });
}

// Appends the entry to the secure variable's "passwordHistory" array, which is
// created when missing; a member that is no array is left alone. The script
// is fixed text: the values reach it as objects, never as script source.
bool AppendPasswordHistory(TQlScriptEngine& engine, const IQlObjectPtr& secure, const std::u16string& value) {
    platform::crypt2::SecretUtf8 json;
    json.Append("{\"value\":");
    AppendJsonString(json, platform::crypt2::SecretUtf8(platform::Utf16ToUtf8(value)).Get());
    json.Append(",\"time\":" + std::to_string(QDateTime::currentSecsSinceEpoch()) + "}");
    IQlObjectPtr entry;
    if (!engine.ParseJSON(platform::crypt2::SecretU16(platform::Utf8ToUtf16(json.Get())).Get(), entry) ||
        !entry)
        return false;
    const IQlObjectPtr global = engine.Global();
    if (!global->SetObject("qlHistoryOwner", secure) || !global->SetObject("qlHistoryEntry", entry))
        return false;
    bool done = false;
    try {
        done = engine.Execute(
            "(function (s, e) {"
            " if (s.passwordHistory === undefined || s.passwordHistory === null) s.passwordHistory = [];"
            " if (Array.isArray(s.passwordHistory)) s.passwordHistory.push(e);"
            "})(qlHistoryOwner, qlHistoryEntry);");
    } catch (...) {
        engine.Execute("delete qlHistoryOwner; delete qlHistoryEntry;");
        throw;
    }
    engine.Execute("delete qlHistoryOwner; delete qlHistoryEntry;");
    return done;
}

std::string FieldKindLetter(std::uint8_t kind) {
    return kind < std::size(kKindLetters) ? kKindLetters[kind] : "";
}

std::string FieldKindName(std::uint8_t kind) {
    return kind < std::size(kKindNames) ? kKindNames[kind] : "";
}

std::string FieldDesignationName(std::uint8_t designation) {
    return designation < std::size(kDesignationNames) ? kDesignationNames[designation] : "none";
}

namespace {

QString LowerFieldName(std::u16string_view name) {
    if (!name.empty() && name.front() == u'\uFEFF')
        name.remove_prefix(1);
    return platform::ToQString(name).toLower();
}

}  // namespace

bool NamedLikePassword(std::u16string_view name) {
    const QString lower = LowerFieldName(name);
    return lower.startsWith(u"pass") || lower.contains(u"password");
}

bool NamedLikeUsername(std::u16string_view name) {
    const QString lower = LowerFieldName(name);
    return lower.startsWith(u"user") || lower.contains(u"username");
}

void TQlField::SetKind(std::uint8_t kind) {
    if (kind != m_kind) {
        m_kind = kind;
        m_modified = true;
    }
}

void TQlField::SetDesignation(std::uint8_t designation) {
    if (designation != m_designation) {
        m_designation = designation;
        m_modified = true;
    }
}

void TQlField::SetName(const std::u16string& name) {
    if (name != m_name) {
        m_name = name;
        m_modified = true;
    }
}

void TQlField::SetValue(const std::u16string& value) {
    if (value != m_value) {
        m_value = value;
        m_modified = true;
    }
}

void TQlField::SetDeleted(bool deleted) {
    if (deleted != m_deleted) {
        m_deleted = deleted;
        m_modified = true;
    }
}

int ImportFieldIndexOf(const TQlImportFields& fields, std::uint8_t designation) {
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i].designation == designation)
            return static_cast<int>(i);
    return -1;
}

TQlField& TQlFields::Add(bool modified) {
    m_items.push_back(std::make_unique<TQlField>());
    m_items.back()->SetModified(modified);
    return *m_items.back();
}

int TQlFields::IndexOfDesignation(std::uint8_t designation) const {
    for (std::size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i]->GetDesignation() == designation && !m_items[i]->GetDeleted())
            return static_cast<int>(i);
    return -1;
}

std::u16string TQlFields::GetUsername() const {
    const int index = IndexOfDesignation(fdUsername);
    return index < 0 ? std::u16string() : m_items[static_cast<std::size_t>(index)]->GetValue();
}

std::u16string TQlFields::GetPassword() const {
    const int index = IndexOfDesignation(fdPassword);
    return index < 0 ? std::u16string() : m_items[static_cast<std::size_t>(index)]->GetValue();
}

void TQlFields::SetUsername(const std::u16string& value) {
    const int index = IndexOfDesignation(fdUsername);
    if (index < 0)
        throw EQuillet("Username does not exist.");
    m_items[static_cast<std::size_t>(index)]->SetValue(value);
}

void TQlFields::SetPassword(const std::u16string& value) {
    const int index = IndexOfDesignation(fdPassword);
    if (index < 0)
        throw EQuillet("Password does not exist.");
    m_items[static_cast<std::size_t>(index)]->SetValue(value);
}

bool TQlFields::IsModified() const {
    for (const auto& field : m_items)
        if (field->GetModified())
            return true;
    return false;
}

bool TQlFields::IsSimpleLogin() const {
    if (m_items.size() != 2)
        return false;
    const int user = IndexOfDesignation(fdUsername);
    const int password = IndexOfDesignation(fdPassword);
    return user >= 0 && password >= 0 &&
           platform::SameTextAscii(m_items[static_cast<std::size_t>(user)]->GetName(), "username") &&
           platform::SameTextAscii(m_items[static_cast<std::size_t>(password)]->GetName(), "password");
}

void TQlFields::Load() {
    m_items.clear();
    const IQlObjectPtr secure = m_login.GetSecureObject();
    IQlObjectPtr fields;
    if (!secure || !secure->GetObject("fields", fields) || !fields)
        return;
    const int count = fields->GetLength();
    for (int i = 0; i < count; ++i) {
        const IQlObjectPtr element = fields->GetElementObject(i);
        if (!element)
            continue;
        TQlField& field = Add(false);
        field.SetName(ReadText(element, "name"));
        field.SetValue(ReadText(element, "value"));
        const std::u16string type = ReadText(element, "type");
        if (!type.empty())
            for (std::uint8_t kind = 1; kind < std::size(kKindLetters); ++kind)
                if (type[0] == static_cast<char16_t>(kKindLetters[kind][0]))
                    field.SetKind(kind);
        const std::u16string designation = ReadText(element, "designation");
        for (std::uint8_t d = 0; d < std::size(kDesignationNames); ++d)
            if (platform::SameTextAscii(designation, kDesignationNames[d]))
                field.SetDesignation(d);
        field.SetModified(false);
    }
}

void TQlFields::Save() {
    if (!IsModified())
        return;
    const IQlObjectPtr secure = m_login.DefineSecureVar(false);
    std::string json = "[";
    for (const auto& field : m_items) {
        if (field->GetDeleted())
            continue;
        const std::uint8_t designation = field->GetDesignation();
        const std::string designationName = FieldDesignationName(designation);
        AppendElement(json, FieldKindLetter(field->GetKind()), field->GetName(), field->GetValue(),
                      designation != fdNone ? designationName.c_str() : nullptr);
    }
    json += "]";

    std::u16string oldPassword;
    const bool hadPassword = StoredPassword(secure, oldPassword);
    WriteFieldsOrRaise(GetEngine(), secure, json);
    const int passwordIndex = IndexOfDesignation(fdPassword);
    if (hadPassword && !oldPassword.empty() &&
        (passwordIndex < 0 || oldPassword != m_items[static_cast<std::size_t>(passwordIndex)]->GetValue()))
        AppendPasswordHistory(GetEngine(), secure, oldPassword);
    m_login.SaveSecureChange();

    const int userIndex = IndexOfDesignation(fdUsername);
    const std::u16string user = userIndex < 0 ? std::u16string() : GetField(userIndex).GetValue();
    const std::u16string password = passwordIndex < 0 ? std::u16string() : GetField(passwordIndex).GetValue();
    SetHashAndStrength(userIndex < 0 ? nullptr : &user, passwordIndex < 0 ? nullptr : &password);
}

void TQlFields::SetHashAndStrength(const std::u16string* userName, const std::u16string* password) {
    if (userName)
        m_login.SetUsernameHash(
            platform::Utf16ToLatin1(GetOpenContents().GetUsernameHash(m_login.GetLocationKey(), *userName)));
    else
        m_login.SetUsernameHash({});
    m_login.SetPasswordStrength(password ? GetPasswordStrength(platform::Utf16ToUtf8(*password)) : 0);
}

void TQlFields::CreateDefaultFields() {
    m_items.clear();
    const IQlObjectPtr secure = m_login.DefineSecureVar(true);
    struct TDrop {
        IQlFieldsOwner& login;
        ~TDrop() { login.DropSecureVar(); }
    } drop{m_login};
    std::string json = "[";
    AppendElement(json, "T", u"username", u"", "username");
    AppendElement(json, "P", u"password", u"", "password");
    json += "]";
    WriteFieldsOrRaise(GetEngine(), secure, json);
    m_login.SaveSecureChange();
    Load();
}

void TQlFields::AssignImportFields(const TQlImportFields& records) {
    m_items.clear();
    const IQlObjectPtr secure = m_login.DefineSecureVar(false);
    bool anyValue = false;
    for (const auto& record : records)
        anyValue = anyValue || !record.value.Empty();
    std::string json = "[";
    if (anyValue)
        for (const auto& record : records) {
            switch (record.designation) {
                case fdUsername:
                    AppendElement(json, "T", record.name, record.value.Get(), "username");
                    break;
                case fdPassword:
                    AppendElement(json, "P", record.name, record.value.Get(), "password");
                    break;
                case fdNone:
                    AppendElement(json, "", record.name, record.value.Get(), nullptr);
                    break;
                default:
                    AppendElement(json, "", record.name, record.value.Get(), "none");
                    break;
            }
        }
    json += "]";
    WriteFieldsOrRaise(GetEngine(), secure, json);
    m_login.SaveSecureChange();
    Load();

    const int user = ImportFieldIndexOf(records, fdUsername);
    const int password = ImportFieldIndexOf(records, fdPassword);
    SetHashAndStrength(user < 0 ? nullptr : &records[static_cast<std::size_t>(user)].value.Get(),
                       password < 0 ? nullptr : &records[static_cast<std::size_t>(password)].value.Get());
}

TQlHistoryItem& TQlHistory::Add() {
    m_items.push_back(std::make_unique<TQlHistoryItem>());
    return *m_items.back();
}

void TQlHistory::Load() {
    m_items.clear();
    const IQlObjectPtr secure = m_item.GetSecureObject();
    IQlObjectPtr history;
    if (!secure || !secure->GetObject("passwordHistory", history) || !history)
        return;
    const int count = history->GetLength();
    for (int i = 0; i < count; ++i) {
        const IQlObjectPtr element = history->GetElementObject(i);
        if (!element)
            continue;
        TQlHistoryItem& entry = Add();
        entry.value = ReadText(element, "value");
        double seconds = 0;
        // A time no date has (NaN, 1e400) is no time, and never reaches the cast.
        if (element->GetPropertyType("time") == jsTypeNumber && element->GetNumber("time", seconds) &&
            std::fabs(seconds) < 1e12)
            entry.time = UnixToLocalDateTime(static_cast<std::int64_t>(seconds));
    }
}

}  // namespace quillet
