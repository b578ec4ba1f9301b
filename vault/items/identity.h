#pragma once

#include <QDate>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "vault/items/ql_items.h"

namespace quillet {

// A telephone number as an identity keeps it, in four 8-bit parts.
struct TQlPhone {
    std::string Country;
    std::string Area;
    std::string Exchange;
    std::string Local;

    bool operator==(const TQlPhone&) const = default;
};

// The messenger kinds of GetMessenger and SetMessenger.
enum TQlMessengerKind : int { mkICQ = 0, mkSkype = 1, mkAIM = 2, mkYahoo = 3, mkMSN = 4 };

// A person's data for filling forms. Everything is a flat member of the secure
// part: getters read one member ("null", "undefined" and a missing member read
// as empty), setters write it and save, unless an update is open. Wide texts
// are Unicode; 8-bit texts are UTF-8 (text that is not UTF-8 is taken as the
// system code page). A value of several members (a phone, the birth date) is
// written whole or not at all.
class TQlIdentity : public TQlItem {
public:
    using TQlItem::TQlItem;
    const TQlItemClass& GetClass() const override { return QlIdentityClass; }

    std::u16string GetFirstName() const { return GetWide("firstname"); }
    void SetFirstName(const std::u16string& value) { SetWide("firstname", value); }
    std::u16string GetInitial() const { return GetWide("initial"); }
    void SetInitial(const std::u16string& value) { SetWide("initial", value); }
    std::u16string GetLastName() const { return GetWide("lastname"); }
    void SetLastName(const std::u16string& value) { SetWide("lastname", value); }
    // First name, initial and last name, each but the last followed by one
    // blank when it is not empty and does not end with one.
    std::u16string GetFullName() const;

    std::string GetEmail() const { return Get8Bit("email"); }
    void SetEmail(const std::string& value) { Set8Bit("email", value); }
    std::string GetSex() const { return Get8Bit("sex"); }
    void SetSex(const std::string& value) { Set8Bit("sex", value); }

    // An invalid date when the stored members make no date (none stored, say).
    QDate GetBirthDate() const;
    // Only a valid date with a year of 1 to 9999 is written; any other changes nothing.
    void SetBirthDate(const QDate& date);

    std::u16string GetOccupation() const { return GetWide("occupation"); }
    void SetOccupation(const std::u16string& value) { SetWide("occupation", value); }
    std::u16string GetCompany() const { return GetWide("company"); }
    void SetCompany(const std::u16string& value) { SetWide("company", value); }
    std::u16string GetDepartment() const { return GetWide("department"); }
    void SetDepartment(const std::u16string& value) { SetWide("department", value); }
    std::u16string GetJobTitle() const { return GetWide("jobtitle"); }
    void SetJobTitle(const std::u16string& value) { SetWide("jobtitle", value); }

    std::u16string GetAddress1() const { return GetWide("address1"); }
    void SetAddress1(const std::u16string& value) { SetWide("address1", value); }
    std::u16string GetAddress2() const { return GetWide("address2"); }
    void SetAddress2(const std::u16string& value) { SetWide("address2", value); }
    std::u16string GetCity() const { return GetWide("city"); }
    void SetCity(const std::u16string& value) { SetWide("city", value); }
    std::u16string GetState() const { return GetWide("state"); }
    void SetState(const std::u16string& value) { SetWide("state", value); }
    std::string GetCountry() const { return Get8Bit("country"); }
    void SetCountry(const std::string& value) { Set8Bit("country", value); }
    std::string GetZip() const { return Get8Bit("zip"); }
    void SetZip(const std::string& value) { Set8Bit("zip", value); }

    TQlPhone GetDefaultPhone() const { return GetPhone("defphone"); }
    void SetDefaultPhone(const TQlPhone& phone) { SetPhone("defphone", phone); }
    TQlPhone GetHomePhone() const { return GetPhone("homephone"); }
    void SetHomePhone(const TQlPhone& phone) { SetPhone("homephone", phone); }
    TQlPhone GetCellPhone() const { return GetPhone("cellphone"); }
    void SetCellPhone(const TQlPhone& phone) { SetPhone("cellphone", phone); }
    TQlPhone GetBusinessPhone() const { return GetPhone("busphone"); }
    void SetBusinessPhone(const TQlPhone& phone) { SetPhone("busphone", phone); }

    std::u16string GetUsername() const { return GetWide("username"); }
    void SetUsername(const std::u16string& value) { SetWide("username", value); }
    std::u16string GetReminderQuestion() const { return GetWide("reminderq"); }
    void SetReminderQuestion(const std::u16string& value) { SetWide("reminderq", value); }
    std::u16string GetReminderAnswer() const { return GetWide("remindera"); }
    void SetReminderAnswer(const std::u16string& value) { SetWide("remindera", value); }
    std::string GetWebsite() const { return Get8Bit("website"); }
    void SetWebsite(const std::string& value) { Set8Bit("website", value); }

    // Kinds 0-4 (TQlMessengerKind). Any other kind reads nothing (false, the
    // text as it was) and writes nothing.
    bool GetMessenger(int kind, std::u16string& text) const;
    void SetMessenger(int kind, const std::u16string& text);

    std::u16string GetForumSignature() const { return GetWide("forumsig"); }
    void SetForumSignature(const std::u16string& value) { SetWide("forumsig", value); }

private:
    using TMemberValue = std::variant<std::u16string, std::int32_t>;
    struct TMember {
        std::string Name;
        TMemberValue Value;
    };

    std::u16string GetWide(const std::string& member) const { return GetSecureWideString(member); }
    std::string Get8Bit(const std::string& member) const { return GetSecureString(member); }
    void SetWide(const std::string& member, const std::u16string& value);
    void Set8Bit(const std::string& member, const std::string& value);
    TQlPhone GetPhone(const std::string& prefix) const;
    void SetPhone(const std::string& prefix, const TQlPhone& phone);
    void SetMembers(const std::vector<TMember>& members);
    std::string MemberError(const std::string& member) const;
};

}  // namespace quillet
