/*
 * Checks the credit-card clue table and the card-type spelling table against a scripted page that
 * serves invented fields by element number. The CardPage fixture wires the page's field-kind,
 * attribute, label and has-value callbacks to a map that Put fills with ids 1, 2, 3 and so on.
 * CluesOf then lists the clues whose Matches accepts one field, in table order. Parameterised
 * cases cover names, ids, labels, kinds and option values. TestTable points a table at another
 * resource, and LogCapture collects Qt log messages, which lets the tests check how a table that
 * fails to load behaves.
 */
#include "addon/credit_card_clues.h"

#include <gtest/gtest.h>

#include <QtGlobal>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "addon/ql_dom.h"
#include "tests/addon/scripted_page.h"
#include "tests/addon/test_services.h"
#include "tests/support/fake_auto_lock.h"
#include "tests/support/test_env.h"
#include "vault/app/settings.h"

namespace quillet::addon {
namespace {

using testing::ElementId;
using testing::MakeElement;
using testing::TScriptedPage;

// A page field as the clues see it.
struct TCardField {
    // fkNone means no kind, which the NoKind case expects no clue to accept.
    std::uint8_t kind = fkNone;
    std::u16string name;
    std::u16string id;
    std::u16string label;
    // Only HasValue reads offers, and it looks for an exact, case-sensitive match.
    std::vector<std::u16string> offers;  // option values of a select, the value of a radio button
};

// A scripted page that serves its fields by element number.
class CardPage : public ::testing::Test {
protected:
    void SetUp() override {
        // Every callback looks its field up by element number, so an element that was never Put
        // makes Field throw std::out_of_range.
        m_page.OnGetFieldKind = [this](const TQlElement& e) -> std::optional<std::uint8_t> {
            return Field(e).kind;
        };
        m_page.OnGetAttribute = [this](const TQlElement& e,
                                       const std::u16string& name) -> std::optional<std::u16string> {
            if (name == u"name")
                return Field(e).name;
            if (name == u"id")
                return Field(e).id;
            // Any attribute other than name or id reads as empty, not as missing.
            return std::u16string();
        };
        m_page.OnGetLabel = [this](const TQlElement& e) -> std::optional<std::u16string> {
            return Field(e).label;
        };
        m_page.OnHasValue = [this](const TQlElement& e, const std::u16string& value) -> std::optional<bool> {
            for (const std::u16string& offer : Field(e).offers)
                if (offer == value)
                    return true;
            return false;
        };
    }

    TQlElement Put(TCardField field) {
        // Ids follow the map's size and the map never shrinks, so they stay unique: the first Put
        // gets 1 and the second gets 2.
        const int id = int(m_fields.size()) + 1;
        m_fields[id] = std::move(field);
        return MakeElement(id);
    }
    const TCardField& Field(const TQlElement& e) { return m_fields.at(ElementId(e)); }

    // The names of the clues that take the field, in the table's order.
    std::vector<std::string> CluesOf(TCardField field) {
        const TQlElement element = Put(std::move(field));
        std::vector<std::string> names;
        for (const auto& clue : m_clues.GetFields())
            if (clue->Matches(&m_dom, element))
                names.push_back(clue->GetName());
        return names;
    }

    test::ScopedUserEnvironment m_env;
    TQlSettings m_settings;  // fresh for each test
    TScriptedPage m_page;
    testing::TestServices m_services{m_settings};
    TQlDOM m_dom{m_page, std::make_shared<test::FakeAutoLock>(), m_services};
    TCreditCardClues m_clues;
    std::map<int, TCardField> m_fields;
};

// Both ends are included: Numbers(1, 3) gives "1", "2", "3", and a from greater than to gives
// nothing.
std::vector<std::u16string> Numbers(int from, int to) {
    std::vector<std::u16string> numbers;
    for (int i = from; i <= to; ++i)
        numbers.push_back(QString::number(i).toStdU16String());
    return numbers;
}

TEST_F(CardPage, TheTableHoldsItsCluesInOrder) {
    std::vector<std::string> names;
    for (const auto& clue : m_clues.GetFields())
        names.push_back(clue->GetName());
    EXPECT_EQ(names, (std::vector<std::string>{"type", "ccnum", "cardholder", "expiry_mm", "expiry_yy",
                                               "validFrom_mm", "validFrom_yy", "cvv", "issuenumber"}));
    // Lookup ignores case, so "CCNUM" and "validfrom_MM" find the clues named ccnum and
    // validFrom_mm. An unknown or empty name gives null.
    ASSERT_NE(m_clues.FieldByName("CCNUM"), nullptr);
    EXPECT_EQ(m_clues.FieldByName("CCNUM")->GetName(), "ccnum");
    EXPECT_EQ(m_clues.FieldByName("validfrom_MM"), m_clues.FieldByName("validFrom_mm"));
    EXPECT_EQ(m_clues.FieldByName("pin"), nullptr);
    EXPECT_EQ(m_clues.FieldByName(""), nullptr);
}

struct ClueCase {
    const char* name;
    TCardField field;
    std::vector<std::string> clues;
};

// Makes gtest print a case by its name rather than by its bytes.
void PrintTo(const ClueCase& c, std::ostream* os) {
    *os << c.name;
}

class CardFieldClues : public CardPage, public ::testing::WithParamInterface<ClueCase> {};

TEST_P(CardFieldClues, MatchTheFieldsTheyDescribe) {
    EXPECT_EQ(CluesOf(GetParam().field), GetParam().clues);
}

// Each case's name becomes the test's suffix, so names must be unique and valid as identifiers.
INSTANTIATE_TEST_SUITE_P(
    Fields, CardFieldClues,
    ::testing::Values(
        ClueCase{"CapitalisedNumberName", {fkText, u"CardNumber", u"", u"", {}}, {"ccnum"}},
        ClueCase{"IdWhenThereIsNoName", {fkText, u"", u"Ecom_Payment_Card_Name", u"", {}}, {"cardholder"}},
        ClueCase{"NameBeforeId", {fkText, u"field7", u"ccnum", u"", {}}, {}},
        ClueCase{"ExpiryLabelWithColonAndLineBreak",
                 {fkSelect, u"sel1", u"", u"Expiration Date:\r\n", {}},
                 {"expiry_mm"}},
        ClueCase{"LabelEndingIgnoresCase", {fkText, u"f", u"", u"Your credit card #  :", {}}, {"ccnum"}},
        ClueCase{"LabelMustEndWithTheText", {fkText, u"f", u"", u"Card number (16 digits)", {}}, {}},
        ClueCase{"LabelShorterThanEveryEnding", {fkText, u"f", u"", u"CC", {}}, {}},
        ClueCase{"NonAsciiLabel", {fkText, u"f", u"", u"NUM\u00c9RO:", {}}, {"ccnum"}},
        ClueCase{"Cvv2Password", {fkPassword, u"cvv2", u"", u"", {}}, {"cvv"}},
        ClueCase{"NumberNameOnAPasswordInput", {fkPassword, u"cardnumber", u"", u"", {}}, {}},
        ClueCase{"NumberNameOnATextArea", {fkTextArea, u"ccnum", u"", u"Card Number", {}}, {}},
        ClueCase{"RadioThroughItsValue", {fkRadio, u"pay", u"", u"", {u"Mastercard"}}, {"type"}},
        ClueCase{"TypeSelectThroughItsLabel", {fkSelect, u"c", u"", u"Card type", {u"AmEx"}}, {"type"}},
        ClueCase{"MonthSelectThroughItsOptions",
                 {fkSelect, u"m", u"", u"", {u"January", u"February"}},
                 {"expiry_mm", "validFrom_mm"}},
        ClueCase{"StartMonthSelectThroughDez", {fkSelect, u"m", u"", u"", {u"DEZ"}}, {"validFrom_mm"}},
        ClueCase{"YearSelectAfterASlash", {fkSelect, u"y", u"", u"Expires (MM / YY) /", {}}, {"expiry_yy"}},
        // The value clues are broad: a day-of-birth select offers "11" and "14"
        // and is taken for the expiry and start dates.
        ClueCase{"DayOfBirthDecoy",
                 {fkSelect, u"dob_day", u"", u"Day of birth", Numbers(1, 31)},
                 {"expiry_mm", "expiry_yy", "validFrom_mm"}},
        ClueCase{"BirthYearDecoy",
                 {fkSelect, u"dob_year", u"", u"Year of birth", Numbers(1920, 2008)},
                 {"validFrom_yy"}},
        ClueCase{"CheckBox", {fkCheckBox, u"ccnum", u"", u"", {u"Visa"}}, {}},
        ClueCase{"NoKind", {fkNone, u"ccnum", u"", u"", {}}, {}}),
    [](const ::testing::TestParamInfo<ClueCase>& info) { return std::string(info.param.name); });

// The same field matches through the controller, while a null controller or a null element gives
// false.
TEST_F(CardPage, NothingMatchesWithoutAControllerOrAnElement) {
    const TQlElement element = Put({fkText, u"ccnum", u"", u"", {}});
    TccField* number = m_clues.FieldByName("ccnum");
    ASSERT_NE(number, nullptr);
    EXPECT_TRUE(number->Matches(&m_dom, element));
    EXPECT_FALSE(number->Matches(nullptr, element));
    EXPECT_FALSE(number->Matches(&m_dom, nullptr));
}

TEST_F(CardPage, ACardTypeReachesASelectThroughItsSpellings) {
    // Offers neither the vault's code nor the clue's values: "amex" becomes "AmEx".
    const TQlElement select = Put({fkSelect, u"brand", u"", u"Card type", {u"VISA", u"AmEx", u"MC"}});
    TCreditCardTypeMapping mapping;
    // Tries the code's spellings in order and returns the first one the select offers, or empty
    // when it offers none.
    auto firstOffered = [&](const char* code) {
        for (const std::u16string& spelling : mapping.Spellings(code))
            if (m_dom.HasValue(select, spelling))
                return spelling;
        return std::u16string();
    };
    EXPECT_FALSE(m_dom.HasValue(select, u"amex"));
    EXPECT_EQ(firstOffered("amex"), u"AmEx");
    EXPECT_EQ(firstOffered("mc"), u"MC");
    EXPECT_EQ(firstOffered("visa"), u"VISA");
    EXPECT_EQ(firstOffered("discover"), u"");
    EXPECT_EQ(mapping.Spellings("visaelectron"),
              (std::vector<std::u16string>{u"VISA Electron", u"Visa Electron"}));
    // Codes are looked up exactly: an upper-case code, a name that a JavaScript object inherits,
    // and the empty string all give no spellings.
    EXPECT_TRUE(mapping.Spellings("AMEX").empty());
    EXPECT_TRUE(mapping.Spellings("toString").empty());
    EXPECT_TRUE(mapping.Spellings("").empty());
}

// A table read from another resource of the test program.
template <typename Base>
class TestTable : public Base {
public:
    explicit TestTable(std::string resource) : m_resource(std::move(resource)) {}
    std::string GetResourceName() const override { return m_resource; }

private:
    std::string m_resource;
};

// Collects the messages of the program's log while it lives.
class LogCapture {
public:
    // The previous handler is saved and put back when the capture ends. Messages is a
    // function-level static because a Qt handler is a plain function pointer with no object to
    // write to, and it is cleared at the start of each capture.
    LogCapture() : m_previous(qInstallMessageHandler(&LogCapture::Handle)) { Messages().clear(); }
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    static std::vector<std::string>& Messages() {
        static std::vector<std::string> messages;
        return messages;
    }

private:
    static void Handle(QtMsgType, const QMessageLogContext&, const QString& text) {
        Messages().push_back(text.toStdString());
    }
    QtMessageHandler m_previous;
};

TEST_F(CardPage, ATableThatDoesNotParseMatchesNothingAndSaysSoInTheLog) {
    const TQlElement element = Put({fkText, u"ccnum", u"", u"Card Number", {}});
    // A malformed table, a table with a null clue and a missing resource must each load as empty.
    for (const char* resource : {"TrailingCommaClue", "NullClue", "NoSuchTable"}) {
        SCOPED_TRACE(resource);
        LogCapture log;
        TestTable<TCreditCardClues> clues(resource);
        EXPECT_TRUE(clues.GetFields().empty());
        EXPECT_EQ(clues.FieldByName("ccnum"), nullptr);
        TestTable<TCreditCardTypeMapping> mapping(resource);
        EXPECT_TRUE(mapping.Spellings("visa").empty());
        EXPECT_TRUE(mapping.Spellings("amex").empty());
        // Once per table, however often it is asked.
        int lines = 0;
        for (const std::string& message : LogCapture::Messages())
            lines += message.find(resource) != std::string::npos;
        EXPECT_EQ(lines, 2) << ::testing::PrintToString(LogCapture::Messages());
    }
    // The fixture's table reads the default resource and still matches, so the failed tables did
    // not change it.
    EXPECT_TRUE(m_clues.FieldByName("ccnum")->Matches(&m_dom, element));
}

}  // namespace
}  // namespace quillet::addon
