#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/crypt2.h"

namespace quillet {
class TQlLogin;
}

namespace quillet::addon {

// One field of a submitted form, as the capture of a form post or "Save
// Login..." gives it, in page order. Kind is the page field kind (fkText,
// fkPassword... of vault/items/login_fields.h).
// Mark is what the page's autocomplete attribute says the field holds.
enum TQlFieldMark : std::uint8_t {
    fmNone,
    fmUsername,
    fmEmail,
    fmCurrentPassword,
    fmNewPassword,
    fmOneTimeCode
};

// Any field's value may be a secret: it is held as one, and a copy of the
// record copies it into a secret of its own.
struct TQlCapturedField {
    std::u16string Name;
    platform::crypt2::SecretU16 Value;
    std::uint8_t Kind = 0;
    TQlFieldMark Mark = fmNone;

    TQlCapturedField() = default;
    TQlCapturedField(std::u16string name, std::u16string value, std::uint8_t kind = 0,
                     TQlFieldMark mark = fmNone)
        : Name(std::move(name)), Value(std::move(value)), Kind(kind), Mark(mark) {}
    TQlCapturedField(const TQlCapturedField& other)
        : Name(other.Name), Value(other.Value.Copy()), Kind(other.Kind), Mark(other.Mark) {}
    TQlCapturedField& operator=(const TQlCapturedField& other) {
        if (this != &other) {
            Name = other.Name;
            Value = other.Value.Copy();
            Kind = other.Kind;
            Mark = other.Mark;
        }
        return *this;
    }
    TQlCapturedField(TQlCapturedField&&) = default;
    TQlCapturedField& operator=(TQlCapturedField&&) = default;
    ~TQlCapturedField() = default;
};
using TQlCapturedFields = std::vector<TQlCapturedField>;

// The mark of an autocomplete attribute's value ("section-a username",
// "current-password"...); fmNone for anything else.
TQlFieldMark FieldMarkOf(std::u16string_view autocomplete);

// Whether a field holds a one-time code (marked "one-time-code", or named as
// pages name such fields: "otp", "totp", "mfa_code"...). A code is spent at
// its sign-in: it is never saved with a login nor filled again.
bool IsOneTimeCodeField(std::u16string_view name, TQlFieldMark mark = fmNone);

// Whether the field at the index is the login's user-name or password field.
// Where the page marks them, the marks decide: the text field marked
// "username" (or, with one password, "email") is the user name, and a
// "current-password" field is the password, never a "new-password" one.
// Otherwise: the password whose name says so (or the only non-empty one), and
// the non-empty text field that a password follows before any other text
// field, or, with no password after it, whose name says it is a user name.
bool IsLoginField(const TQlCapturedFields& fields, int index);
// The first login field of the wanted kind (1 user name, 2 password); -1 when none.
int FindLoginField(const TQlCapturedFields& fields, int wanted);
// "password", "username" or "none".
std::string GetFieldDesignation(const TQlCapturedFields& fields, int index);

// The login's "fields" array for the captured fields, as JSON text: type
// letter, name, value, and the designation of the two login fields.
platform::crypt2::SecretUtf8 BuildCapturedFieldsJSON(const TQlCapturedFields& fields);

// Replaces the login's saved fields by the captured ones, sets its user-name
// hash and password strength from them and saves it (nothing is written while
// an update is open). The field list is loaded again afterwards. Raises
// EQuillet when the secure part cannot be read or written.
void AssignCapturedFields(TQlLogin& login, const TQlCapturedFields& fields);

// The web form a login was saved from: the id, name, method and action of the
// form, kept in the login's secure part.
class TQlHTML {
public:
    explicit TQlHTML(TQlLogin& login) : m_login(login) {}

    // Empty for a missing, null or undefined member.
    std::u16string GetHtmlID() const;
    std::u16string GetHtmlName() const;
    std::u16string GetHtmlAction() const;
    // Each saves the login when the member was set.
    void SetHtmlID(const std::u16string& value);
    void SetHtmlName(const std::u16string& value);
    void SetHtmlMethod(const std::u16string& value);
    void SetHtmlAction(const std::u16string& value);

private:
    std::u16string Get(const char* member) const;
    void Set(const char* member, const std::u16string& value);

    TQlLogin& m_login;
};

inline TQlHTML GetHTML(TQlLogin& login) {
    return TQlHTML(login);
}

// Puts the login's current password (the value of its first field designated
// "password" that has one) into its password history and saves it; run before
// the password is changed. False, changing nothing, when it has no such value
// or when it equals the new password that is about to replace it.
bool AddCurrentPassword(TQlLogin& login, const std::u16string* newPassword = nullptr);

}  // namespace quillet::addon
