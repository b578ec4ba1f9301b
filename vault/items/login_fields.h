#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QDateTime>

#include "platform/crypt2.h"

#include "vault/script/java_script.h"

namespace quillet {

class TQlScriptEngine;

// What the field list and the password history need from the login they
// belong to. The login implements it.
class IQlFieldsOwner {
public:
    virtual ~IQlFieldsOwner() = default;

    virtual TQlScriptEngine& GetEngine() = 0;
    // The secure part decoded to UTF-16 text, for reading.
    virtual IQlObjectPtr GetSecureObject() = 0;
    // The secure variable that saving serialises (its strings hold the text
    // decoded to UTF-16, as GetSecureObject gives it), defined from the file when
    // not defined, or always when anew is true. Raises when the secure part
    // cannot be read.
    virtual IQlObjectPtr DefineSecureVar(bool anew) = 0;
    virtual void DropSecureVar() = 0;
    // Marks the secure part changed (dirty bit 4) and saves the login; raises
    // when the save fails.
    virtual void SaveSecureChange() = 0;
    virtual std::u16string GetLocationKey() = 0;
    virtual void SetUsernameHash(const std::string& hash) = 0;
    virtual void SetPasswordStrength(int strength) = 0;
};

enum : std::uint8_t {
    fkUnknown = 0,
    fkText = 1,
    fkPassword = 2,
    fkButton = 3,
    fkCheckbox = 4,
    fkImage = 5,
    fkSelect = 6,
    fkTextarea = 7,
    fkRadio = 8,
};
enum : std::uint8_t { fdNone = 0, fdUsername = 1, fdPassword = 2 };

// The "type" letter of a kind (empty for 0 and out of range) and the listed name.
std::string FieldKindLetter(std::uint8_t kind);
std::string FieldKindName(std::uint8_t kind);
// "none", "username", "password"; "none" out of range.
std::string FieldDesignationName(std::uint8_t designation);

// Whether a field's name says it holds a password ("pass..." or "...password...")
// or a user name ("user..." or "...username..."), in any case. A leading
// byte-order mark is left by the file the name was read from, never part of it.
bool NamedLikePassword(std::u16string_view name);
bool NamedLikeUsername(std::u16string_view name);

// Appends the UTF-8 text as a JSON string: the quote, the backslash and
// control characters escaped, everything else as it is.
void AppendJsonString(std::string& out, std::string_view text);
// The same into a secret, which grows without leaving copies behind.
void AppendJsonString(platform::crypt2::SecretUtf8& out, std::string_view text);

// Appends {value, time now} to the secure object's "passwordHistory" array,
// creating the array when missing; a member that is no array is left alone.
// The value reaches the engine as data, never as script text.
bool AppendPasswordHistory(TQlScriptEngine& engine, const IQlObjectPtr& secure, const std::u16string& value);

class TQlField {
public:
    bool GetModified() const { return m_modified; }
    bool GetDeleted() const { return m_deleted; }
    const std::u16string& GetName() const { return m_name; }
    const std::u16string& GetValue() const { return m_value; }
    std::uint8_t GetKind() const { return m_kind; }
    std::uint8_t GetDesignation() const { return m_designation; }

    void SetKind(std::uint8_t kind);
    void SetDesignation(std::uint8_t designation);
    void SetName(const std::u16string& name);
    void SetValue(const std::u16string& value);
    void SetDeleted(bool deleted);
    void SetModified(bool modified) { m_modified = modified; }

private:
    bool m_modified = false;
    bool m_deleted = false;
    std::u16string m_name;
    std::u16string m_value;
    std::uint8_t m_kind = fkUnknown;
    std::uint8_t m_designation = fdNone;
};

// One field of an imported login. Its value (a password, say) is held as a
// secret; a copy of the record copies it into a secret of its own.
struct TQlImportField {
    std::u16string name;
    platform::crypt2::SecretU16 value;
    std::uint8_t designation = fdNone;

    TQlImportField() = default;
    TQlImportField(std::u16string name, std::u16string value, std::uint8_t designation = fdNone)
        : name(std::move(name)), value(std::move(value)), designation(designation) {}
    TQlImportField(const TQlImportField& other)
        : name(other.name), value(other.value.Copy()), designation(other.designation) {}
    TQlImportField& operator=(const TQlImportField& other) {
        if (this != &other) {
            name = other.name;
            value = other.value.Copy();
            designation = other.designation;
        }
        return *this;
    }
    TQlImportField(TQlImportField&&) = default;
    TQlImportField& operator=(TQlImportField&&) = default;
    ~TQlImportField() = default;
};
using TQlImportFields = std::vector<TQlImportField>;

// Index of the first record with the designation; -1 when none.
int ImportFieldIndexOf(const TQlImportFields& fields, std::uint8_t designation);

class TQlFields {
public:
    explicit TQlFields(IQlFieldsOwner& login) : m_login(login) {}

    TQlScriptEngine& GetEngine() { return m_login.GetEngine(); }
    int GetCount() const { return static_cast<int>(m_items.size()); }
    TQlField& GetField(int index) { return *m_items.at(static_cast<std::size_t>(index)); }
    TQlField& Add(bool modified);
    void Clear() { m_items.clear(); }

    int IndexOfDesignation(std::uint8_t designation) const;
    std::u16string GetUsername() const;
    std::u16string GetPassword() const;
    void SetUsername(const std::u16string& value);
    void SetPassword(const std::u16string& value);
    bool IsModified() const;
    // Exactly a "username" and a "password" field, names ignoring case.
    bool IsSimpleLogin() const;

    void Load();
    // Writes the list when modified, then the user-name hash and strength. A
    // changed password puts the one it replaces into "passwordHistory". A
    // failed write raises and leaves the hash and strength as they were.
    void Save();
    void CreateDefaultFields();
    void AssignImportFields(const TQlImportFields& records);

private:
    void SetHashAndStrength(const std::u16string* userName, const std::u16string* password);

    IQlFieldsOwner& m_login;
    std::vector<std::unique_ptr<TQlField>> m_items;
};

struct TQlHistoryItem {
    QDateTime time;  // invalid when the file gave none
    std::u16string value;
};

class TQlHistory {
public:
    explicit TQlHistory(IQlFieldsOwner& item) : m_item(item) {}

    TQlScriptEngine& GetEngine() { return m_item.GetEngine(); }
    int GetCount() const { return static_cast<int>(m_items.size()); }
    TQlHistoryItem& GetEntry(int index) { return *m_items.at(static_cast<std::size_t>(index)); }
    TQlHistoryItem& Add();
    void Load();

private:
    IQlFieldsOwner& m_item;
    std::vector<std::unique_ptr<TQlHistoryItem>> m_items;
};

}  // namespace quillet
