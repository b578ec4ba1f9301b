#include "vault/items/identity.h"

#include <optional>

#include "platform/code_page.h"
#include "platform/errors.h"
#include "platform/unicode.h"
#include "vault/script/script_engine.h"

namespace quillet {

namespace {

const char* const kMessengerMembers[] = {"icq", "skype", "aim", "yahoo", "msn"};

void AppendNamePart(std::u16string& name, const std::u16string& part, bool last) {
    name += part;
    if (!last && !part.empty() && part.back() != u' ')
        name += u' ';
}

// The old values of a group of secure members, kept in the engine so that no
// value ever appears in script text. Dropped when it goes.
class TOldMembers {
public:
    TOldMembers(TQlScriptEngine& engine, std::string holder, const std::vector<std::string>& names)
        : m_engine(engine), m_holder(std::move(holder)) {
        m_names = "[";
        for (const std::string& name : names)
            m_names += (m_names.size() > 1 ? ",'" : "'") + name + "'";
        m_names += "]";
    }
    ~TOldMembers() {
        try {
            m_engine.Execute("delete " + m_holder + ";");
        } catch (const EQuillet&) {
        }
    }
    TOldMembers(const TOldMembers&) = delete;
    TOldMembers& operator=(const TOldMembers&) = delete;

    // Copies the members the source has; members it lacks stay missing.
    void Take(const IQlObjectPtr& source) {
        if (!source || !m_engine.Global()->SetObject(m_holder, source) ||
            !m_engine.Execute(m_holder +
                              " = (function (s, n) { var h = {}; n.forEach(function (k) {"
                              " if (Object.prototype.hasOwnProperty.call(s, k)) h[k] = s[k]; });"
                              " return h; })(" +
                              m_holder + ", " + m_names + ");"))
            throw EQuillet("Error evaluating " + m_holder + ".");
    }

    // Sets each member of the variable back; a member that was missing is deleted.
    void PutBack(const std::string& variable) {
        m_engine.Execute(
            "(function (b, h, n) { n.forEach(function (k) {"
            " if (Object.prototype.hasOwnProperty.call(h, k)) b[k] = h[k]; else delete b[k]; });"
            " })(" +
            variable + ", " + m_holder + ", " + m_names + ");");
    }

private:
    TQlScriptEngine& m_engine;
    std::string m_holder;
    std::string m_names;
};

}  // namespace

std::string TQlIdentity::MemberError(const std::string& member) const {
    return "Error evaluating " + GetUuid() + ".quillet.encrypted." + member;
}

void TQlIdentity::SetWide(const std::string& member, const std::u16string& value) {
    if (!SetSecureString(member, value))
        throw EQuillet(MemberError(member));
    Save();
}

void TQlIdentity::Set8Bit(const std::string& member, const std::string& value) {
    SetWide(member, platform::Utf8OrCodePageToUtf16(value));
}

std::u16string TQlIdentity::GetFullName() const {
    std::u16string name;
    AppendNamePart(name, GetFirstName(), false);
    AppendNamePart(name, GetInitial(), false);
    AppendNamePart(name, GetLastName(), true);
    return name;
}

QDate TQlIdentity::GetBirthDate() const {
    const int year = GetSecureInteger("birthdate_yy");
    const int month = GetSecureInteger("birthdate_mm");
    const int day = GetSecureInteger("birthdate_dd");
    // Years outside 1-9999 make no date for the other readers of the file either.
    if (year < 1 || year > 9999)
        return QDate();
    return QDate(year, month, day);  // invalid for a day or month out of range
}

void TQlIdentity::SetBirthDate(const QDate& date) {
    if (!date.isValid() || date.year() < 1 || date.year() > 9999)
        return;
    SetMembers({{"birthdate_dd", date.day()}, {"birthdate_mm", date.month()}, {"birthdate_yy", date.year()}});
}

TQlPhone TQlIdentity::GetPhone(const std::string& prefix) const {
    return {Get8Bit(prefix + "_country"), Get8Bit(prefix + "_area"), Get8Bit(prefix + "_exchange"),
            Get8Bit(prefix + "_local")};
}

void TQlIdentity::SetPhone(const std::string& prefix, const TQlPhone& phone) {
    SetMembers({{prefix + "_country", platform::Utf8OrCodePageToUtf16(phone.Country)},
                {prefix + "_area", platform::Utf8OrCodePageToUtf16(phone.Area)},
                {prefix + "_exchange", platform::Utf8OrCodePageToUtf16(phone.Exchange)},
                {prefix + "_local", platform::Utf8OrCodePageToUtf16(phone.Local)}});
}

bool TQlIdentity::GetMessenger(int kind, std::u16string& text) const {
    if (kind < mkICQ || kind > mkMSN)
        return false;
    text = GetWide(kMessengerMembers[kind]);
    return true;
}

void TQlIdentity::SetMessenger(int kind, const std::u16string& text) {
    if (kind < mkICQ || kind > mkMSN)
        return;
    SetWide(kMessengerMembers[kind], text);
}

void TQlIdentity::SetMembers(const std::vector<TMember>& members) {
    // Outside an update every raw setter reads the file again, which would drop
    // the members set before it: the first setter reads the secure part into the
    // secure variable, and the others are written to that variable directly.
    TQlScriptEngine& engine = m_vault.GetEngine();
    const std::string variable = GetSecureVarName();
    std::vector<std::string> names;
    for (const TMember& member : members)
        names.push_back(member.Name);

    // What the group holds before, to put back when a later member fails: the
    // unsaved state inside an update, else the file as the first setter reads
    // it (a new item object, which holds no cached copy).
    TOldMembers old(engine, variable + "_old", names);
    IQlObjectPtr source;
    if (GetUpdateCount() > 0 && IsSecureVarDefined()) {
        engine.EvalObject(variable, source);
    } else {
        TQlIdentity fromFile(m_vault, GetUuid());
        source = fromFile.GetSecureObject();
    }
    old.Take(source);

    const TMember& first = members.front();
    const bool firstDone = std::holds_alternative<std::u16string>(first.Value)
                               ? SetSecureString(first.Name, std::get<std::u16string>(first.Value))
                               : SetSecureInteger(first.Name, std::get<std::int32_t>(first.Value));
    if (!firstDone)
        throw EQuillet(MemberError(first.Name));  // nothing changed yet

    const std::string* failed = nullptr;
    try {
        IQlObjectPtr secure;
        if (!engine.EvalObject(variable, secure) || !secure)
            failed = &first.Name;
        for (size_t i = 1; !failed && i < members.size(); ++i) {
            const TMember& member = members[i];
            const bool done = std::holds_alternative<std::u16string>(member.Value)
                                  ? secure->SetStringW(member.Name, std::get<std::u16string>(member.Value))
                                  : secure->SetInteger(member.Name, std::get<std::int32_t>(member.Value));
            if (!done)
                failed = &member.Name;
        }
    } catch (const EQuillet&) {
        old.PutBack(variable);
        throw;
    }
    if (failed) {
        old.PutBack(variable);
        throw EQuillet(MemberError(*failed));
    }
    Save();
}

const TQlItemClass QlIdentityClass{
    "TQlIdentity", "IdentityItem", "identities", [](const std::string&) { return false; },
    [](IQlItemVault& vault, const std::string& uuid) -> std::unique_ptr<TQlItem> {
        return std::make_unique<TQlIdentity>(vault, uuid);
    }};

}  // namespace quillet
