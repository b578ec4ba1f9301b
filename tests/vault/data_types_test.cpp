/*
 * Checks the shipped item templates: the account list, the wallet list and the single software
 * license template, each reached through Template by list kind and row index. Parameterized suites
 * compare each template's row texts, chosen sets and chosen fields against fixed tables. The row
 * suite also walks every set, field and menu value, requiring a caption and a localizable string
 * for each. Further tests cover case-insensitive type-name lookup, rebuilding the lists after
 * FreeDataTypes, empty or fallback texts for unknown keys, and how sets and fields read loosely
 * typed JSON members.
 */
#include "vault/items/data_types.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

#include "platform/errors.h"
#include "platform/unicode.h"
#include "vault/text/ql_strings.h"

namespace quillet {
namespace {

using platform::Utf16ToUtf8;

// Picks which source Template reads; Software has no list of its own, so its index is not used.
enum ListKind { Account, Wallet, Software };

// Account and Wallet index into their lists, while Software breaks out of the switch to the single
// license template. The return after the switch also serves any value outside the enum, so every
// case names Software with index 0.
const TDataType& Template(ListKind list, int index) {
    switch (list) {
        case Account:
            return AccountDataTypes().GetDataType(index);
        case Wallet:
            return WalletDataTypes().GetDataType(index);
        case Software:
            break;
    }
    return SoftwareLicenseDataType();
}

// One expected row per shipped template; the UTF-16 caption, group and description are converted
// to UTF-8 before they are compared with these strings.
struct RowCase {
    ListKind list;
    int index;
    const char* resource;
    const char* typeName;
    bool offered;
    const char* caption;
    const char* group;
    const char* description;
};

// Names a failing parameter by its type name, so the report shows which template broke instead of
// a dump of the struct's bytes.
void PrintTo(const RowCase& c, std::ostream* os) {
    *os << c.typeName;
}

class TemplateRowTest : public ::testing::TestWithParam<RowCase> {};

// Checks the row's own members and texts first, then loads the template's contents and checks
// every part of it.
TEST_P(TemplateRowTest, HasItsRowAndTextsAndLoads) {
    const auto& c = GetParam();
    const TDataType& t = Template(c.list, c.index);
    EXPECT_EQ(t.GetResourceName(), c.resource);
    EXPECT_EQ(t.GetTypeName(), c.typeName);
    EXPECT_EQ(t.GetOffered(), c.offered);
    EXPECT_EQ(Utf16ToUtf8(t.GetCaption()), c.caption);
    EXPECT_EQ(Utf16ToUtf8(t.GetGroupCaption()), c.group);
    EXPECT_EQ(Utf16ToUtf8(t.GetDescription()), c.description);

    // Every set, field and menu entry of the shipped template has its texts.
    EXPECT_EQ(t.GetObject().value("class").toString().toStdString(), c.typeName);
    // ASSERT stops this case on an empty template before the loops below run.
    const TdtContents& contents = t.GetContents();
    ASSERT_GT(contents.Count(), 0);
    for (int s = 0; s < contents.Count(); ++s) {
        const TdtSet& set = contents.GetSet(s);
        // A set has a caption exactly when it has a name: both empty, or both present.
        EXPECT_EQ(set.GetCaption().empty(), set.GetName().empty()) << set.GetName();
        // Every set must hold at least one field; ASSERT skips the inner loop for this case when
        // one does not.
        ASSERT_GT(set.GetFields().Count(), 0);
        for (int f = 0; f < set.GetFields().Count(); ++f) {
            const TdtField& field = set.GetFields().GetField(f);
            EXPECT_FALSE(field.GetName().empty());
            EXPECT_FALSE(field.GetCaption().empty()) << field.GetName();
            // Unknown or missing types read as dtfPlain (see ReadAsTheTemplateWritesThem), so this
            // requires each shipped field to name a known type.
            EXPECT_NE(field.GetFieldType(), dtfPlain) << field.GetName();
            std::vector<std::u16string> values, shown;
            // false returns the stored values and true the shown texts, filled into separate
            // vectors so both can be compared.
            field.GetMenuItems(values, false);
            field.GetMenuItems(shown, true);
            // Only menu fields have values, and every menu field has at least one.
            EXPECT_EQ(values.empty(), field.GetFieldType() != dtfMenu) << field.GetName();
            // Each stored value must have exactly one shown text; the ASSERT keeps a mismatch from
            // going further.
            ASSERT_EQ(values.size(), shown.size());
            for (const auto& value : values) {
                std::u16string text;
                // The key is the field name, a dot and the stored value, for example "type.visa"
                // for a field named type; a value with no entry fails here even though
                // GetMenuItems would fall back to showing the raw value.
                EXPECT_TRUE(GetLocalizableStrings().GetString(
                    platform::Utf8ToUtf16(field.GetName()) + u"." + value, text))
                    << field.GetName() << "." << Utf16ToUtf8(value);
            }
        }
    }
}

// Indices run 0 to 10 for accounts and 0 to 12 for wallets; together with the counts checked in
// HoldTheirRowsInOrder, this pins each template to its position.
INSTANTIATE_TEST_SUITE_P(
    AllTemplates, TemplateRowTest,
    ::testing::Values(
        RowCase{Account, 0, "Email_kwaccountitem", "wallet.onlineservices.Email", true, "Email Account",
                "Online Services", "Email account information."},
        RowCase{Account, 1, "InstantMessenger_kwaccountitem", "wallet.onlineservices.InstantMessenger", true,
                "Instant Messenger", "Online Services",
                "Account and connection information for all your various Instant Messengers."},
        RowCase{Account, 2, "FTP_kwaccountitem", "wallet.onlineservices.FTP", true, "FTP Account",
                "Online Services", "Login information for FTP accounts."},
        RowCase{Account, 3, "GenericAccount_kwaccountitem", "wallet.onlineservices.GenericAccount", true,
                "Generic Account", "Online Services", "Username and password information"},
        RowCase{Account, 4, "MobileMe_kwaccountitem", "wallet.onlineservices.DotMac", true, "MobileMe",
                "Online Services", "Signup and login information for Apple's MobileMe service."},
        RowCase{Account, 5, "iTunes_kwaccountitem", "wallet.onlineservices.iTunes", true, "iTunes",
                "Online Services", "iTunes account information."},
        RowCase{Account, 6, "AmazonS3_kwaccountitem", "wallet.onlineservices.AmazonS3", true, "Amazon S3",
                "Online Services", "Account information for Amazon's Simple Storage Service (S3) service."},
        RowCase{
            Account, 7, "InternetServiceProvider_kwaccountitem", "wallet.onlineservices.ISP", true,
            "Internet Provider", "Online Services",
            "Connection information provided by your Internet Service Provider (ISP) for connecting to the "
            "Internet."},
        RowCase{Account, 8, "Database_kwaccountitem", "wallet.computer.Database", true, "Database",
                "Computer and Network Information", "Database connection information."},
        RowCase{Account, 9, "Router_kwaccountitem", "wallet.computer.Router", true, "AirPort Extreme",
                "Computer and Network Information",
                "Account information for your AirPort Extreme or other routers."},
        RowCase{Account, 10, "UnixServer_kwaccountitem", "wallet.computer.UnixServer", true, "Server",
                "Computer and Network Information",
                "Account information for dedicated Linux and FreeBSD servers, VPS systems, etc."},
        RowCase{Wallet, 0, "CreditCard_kwwalletitem", "wallet.financial.CreditCard", true, "Credit Card",
                "Financial Information", "Credit card information"},
        RowCase{Wallet, 1, "BankAccountUS_kwwalletitem", "wallet.financial.BankAccountUS", true,
                "Bank Account", "Financial Information", "Bank Account information."},
        RowCase{Wallet, 2, "BankAccountCA_kwwalletitem", "wallet.financial.BankAccountCA", false,
                "Bank Account (CA)", "Financial Information",
                "Canadian Bank Account, including transit and institution numbers."},
        RowCase{Wallet, 3, "BankAccountDE_kwwalletitem", "wallet.financial.BankAccountDE", false,
                "Bank Account (DE)", "Financial Information", "German Bank Account information."},
        RowCase{Wallet, 4, "BankAccountUK_kwwalletitem", "wallet.financial.BankAccountUK", false,
                "Bank Account (UK)", "Financial Information", "UK Bank Account information."},
        RowCase{Wallet, 5, "BankAccountAU_kwwalletitem", "wallet.financial.BankAccountAU", false,
                "Bank Account (AU)", "Financial Information", "Australian Bank Account information."},
        RowCase{Wallet, 6, "BankAccountCH_kwwalletitem", "wallet.financial.BankAccountCH", false,
                "Bank Account (CH)", "Financial Information", "Swiss Bank Account information."},
        RowCase{Wallet, 7, "Rewards_kwwalletitem", "wallet.membership.RewardProgram", true, "Reward Program",
                "Membership Information",
                "Customer loyalty programs, including frequent flyer and hotel rewards"},
        RowCase{Wallet, 8, "Membership_kwwalletitem", "wallet.membership.Membership", true, "Membership",
                "Membership Information", "Community or club membership"},
        RowCase{Wallet, 9, "Passport_kwwalletitem", "wallet.government.Passport", true, "Passport",
                "Government Certificates and Licenses", "Government issued Passport."},
        RowCase{Wallet, 10, "DriverLicense_kwwalletitem", "wallet.government.DriversLicense", true,
                "Driver's License", "Government Certificates and Licenses",
                "Automobile / Driver's license information."},
        RowCase{Wallet, 11, "SSN_kwwalletitem", "wallet.government.SsnUS", true, "Social Security Number",
                "Government Certificates and Licenses",
                "Social Security Number or Social Insurance Number information"},
        RowCase{Wallet, 12, "HuntingLicense_kwwalletitem", "wallet.government.HuntingLicense", true,
                "Hunting License", "Government Certificates and Licenses",
                "Wildlife, Game, and Fishing license information."},
        RowCase{Software, 0, "License_kwwalletitem", "wallet.computer.License", true, "Software License",
                "Computer and Network Information",
                "Software product license, registration code or serial number."}));

// The counts match the highest indices in AllTemplates plus one, so no list can gain or lose a row
// without a test change.
TEST(TemplateLists, HoldTheirRowsInOrder) {
    EXPECT_EQ(AccountDataTypes().Count(), 11);
    EXPECT_EQ(WalletDataTypes().Count(), 13);
}

// Expected name, caption, disclosed flag and field count for one chosen set of one template.
struct SetCase {
    ListKind list;
    int index;
    int set;
    const char* name;
    const char* caption;
    bool disclosed;
    int fieldCount;
};

// Prints the list as a number, since ListKind has no printer of its own.
void PrintTo(const SetCase& c, std::ostream* os) {
    *os << "list " << static_cast<int>(c.list) << " template " << c.index << " set " << c.set << " "
        << c.name;
}

class TemplateSetTest : public ::testing::TestWithParam<SetCase> {};

// ASSERT_LT keeps GetSet from being called with an index past the end of the contents.
TEST_P(TemplateSetTest, HasItsNameCaptionAndFields) {
    const auto& c = GetParam();
    const TdtContents& contents = Template(c.list, c.index).GetContents();
    ASSERT_LT(c.set, contents.Count());
    const TdtSet& set = contents.GetSet(c.set);
    EXPECT_EQ(set.GetName(), c.name);
    EXPECT_EQ(Utf16ToUtf8(set.GetCaption()), c.caption);
    EXPECT_EQ(set.GetDisclosed(), c.disclosed);
    EXPECT_EQ(set.GetFields().Count(), c.fieldCount);
}

// The table mixes sets whose caption equals their name with sets such as admin_console, whose
// caption differs, and unnamed sets with empty captions.
INSTANTIATE_TEST_SUITE_P(
    Shipped, TemplateSetTest,
    ::testing::Values(
        SetCase{Account, 0, 0, "", "", true, 7}, SetCase{Account, 0, 1, "SMTP", "SMTP", true, 6},
        SetCase{Account, 0, 2, "Contact Information", "Contact Information", false, 4},
        SetCase{Account, 3, 0, "", "", false, 2},  // GenericAccount: no "disclosed", so closed
        SetCase{Account, 8, 2, "", "", false, 3},
        SetCase{Account, 10, 1, "admin_console", "Administration Console", true, 3},
        SetCase{Account, 10, 2, "hosting_provider_details", "Hosting Provider Details", true, 4},
        SetCase{Wallet, 0, 1, "contactInfo", "Contact Information", false, 5},
        SetCase{Wallet, 0, 2, "details", "Additional Details", false, 5},
        SetCase{Wallet, 7, 1, "extra", "More Information", false, 5},
        SetCase{Software, 0, 1, "", "", true, 4}, SetCase{Software, 0, 3, "order", "Order", true, 3}));

// grow and href default to false, so only rows that expect them set need to give them.
struct FieldCase {
    ListKind list;
    int index;
    int set;
    int field;
    const char* name;
    int type;
    int width;
    const char* caption;
    bool grow = false;
    bool href = false;
};

// Prints the template, set and field name so a failing row can be found in the table.
void PrintTo(const FieldCase& c, std::ostream* os) {
    *os << "list " << static_cast<int>(c.list) << " template " << c.index << " set " << c.set << " "
        << c.name;
}

class TemplateFieldTest : public ::testing::TestWithParam<FieldCase> {};

// No bounds check here: every index in the table must exist in the shipped template.
TEST_P(TemplateFieldTest, HasItsMemberKindWidthAndCaption) {
    const auto& c = GetParam();
    // Reads list, template, set and field in turn; set and field are zero-based positions within
    // their parents.
    const TdtField& field =
        Template(c.list, c.index).GetContents().GetSet(c.set).GetFields().GetField(c.field);
    EXPECT_EQ(field.GetName(), c.name);
    EXPECT_EQ(field.GetFieldType(), c.type);
    EXPECT_EQ(field.GetWidth(), c.width);
    EXPECT_EQ(Utf16ToUtf8(field.GetCaption()), c.caption);
    EXPECT_EQ(field.GetGrow(), c.grow);
    EXPECT_EQ(field.GetHref(), c.href);
}

// A width of 0 is expected wherever the template gives none; cvv at 40 and routingNo at 80 show
// widths read from the template.
INSTANTIATE_TEST_SUITE_P(
    Shipped, TemplateFieldTest,
    ::testing::Values(
        FieldCase{Account, 0, 0, 0, "pop_type", dtfMenu, 0, "Type"},
        FieldCase{Account, 0, 0, 3, "pop_port", dtfString, 60, "Port Number"},
        FieldCase{Account, 0, 1, 3, "smtp_password", dtfConcealed, 0, "Password"},
        FieldCase{Account, 4, 0, 4, "renewal_date", dtfDate, 0, "Renewal Date"},
        FieldCase{Account, 6, 0, 4, "access_key", dtfConcealed, 0, "Access Key"},
        FieldCase{Account, 8, 1, 1, "port", dtfString, 60, "Port"},
        FieldCase{Account, 9, 0, 6, "wireless_password", dtfConcealed, 0, "Wireless Network Password"},
        FieldCase{Wallet, 0, 0, 2, "ccnum", dtfString, 0, "Number"},
        FieldCase{Wallet, 0, 0, 3, "cvv", dtfConcealed, 40, "Verification Number"},
        FieldCase{Wallet, 0, 0, 4, "expiry", dtfExpiration, 0, "Expiry Date"},
        FieldCase{Wallet, 0, 0, 5, "validFrom", dtfExpiration, 0, "Valid From"},
        FieldCase{Wallet, 0, 2, 4, "issuenumber", dtfString, 0, "Issue Number"},
        FieldCase{Wallet, 1, 0, 3, "routingNo", dtfString, 80, "Routing Number"},
        FieldCase{Wallet, 1, 0, 7, "telephonePin", dtfConcealed, 70, "PIN"},
        FieldCase{Wallet, 2, 0, 4, "instNo", dtfString, 50, "Institution Number"},
        FieldCase{Wallet, 2, 0, 8, "telephonePin", dtfConcealed, 70, "Telephone PIN"},
        FieldCase{Wallet, 4, 0, 2, "accountTypeUK", dtfMenu, 0, "Type"},
        FieldCase{Wallet, 4, 0, 3, "bankNo", dtfString, 110, "Bank Branch Sort Number"},
        FieldCase{Wallet, 5, 0, 3, "bankNo", dtfString, 100, "BSB"},
        FieldCase{Wallet, 7, 0, 3, "pin", dtfConcealed, 60, "PIN"},
        FieldCase{Wallet, 8, 0, 7, "pin", dtfConcealed, 80, "Password"},
        FieldCase{Wallet, 9, 0, 9, "expiry_date", dtfDate, 0, "Expiry Date"},
        FieldCase{Wallet, 10, 0, 10, "expiry_date", dtfExpiration, 0, "Expiry Date"},
        FieldCase{Wallet, 11, 0, 1, "number", dtfConcealed, 110, "Number"},
        FieldCase{Wallet, 12, 0, 0, "name", dtfString, 0, "Full name"},
        FieldCase{Software, 0, 0, 1, "reg_code", dtfString, 0, "License Key", true, false},
        FieldCase{Software, 0, 1, 3, "download_link", dtfString, 0, "Download Page", false, true},
        FieldCase{Software, 0, 2, 2, "retail_price", dtfString, 100, "Retail Price"}));

// Field 1 of the first set of the credit card template is its menu of card kinds.
TEST(TemplateMenus, ShowLocalizedTextsAndStoreValues) {
    const TdtField& type = WalletDataTypes().GetDataType(0).GetContents().GetSet(0).GetFields().GetField(1);
    // Starting with a stale entry shows that GetMenuItems replaces the vector's contents rather
    // than appending to them.
    std::vector<std::u16string> items{u"stale"};
    type.GetMenuItems(items, false);
    EXPECT_EQ(items,
              (std::vector<std::u16string>{u"visa", u"mc", u"amex", u"diners", u"discover", u"jcb", u"solo",
                                           u"switch", u"maestro", u"visaelectron", u"carteblanche"}));
    // The same vector is reused for the shown texts, in the same order as the stored values above.
    type.GetMenuItems(items, true);
    EXPECT_EQ(items, (std::vector<std::u16string>{
                         u"VISA", u"MasterCard", u"American Express", u"Diners Club", u"Discover", u"JCB",
                         u"Solo", u"Switch", u"MasterCard Maestro", u"VISA Electron", u"Carte Blanche"}));

    // The security menu of the router template, to check a second list's menu texts.
    const TdtField& security =
        AccountDataTypes().GetDataType(9).GetContents().GetSet(0).GetFields().GetField(5);
    security.GetMenuItems(items, true);
    EXPECT_EQ(items, (std::vector<std::u16string>{u"No Security", u"WEP", u"WPA", u"WPA2 Personal",
                                                  u"WPA2 Enterprise"}));
}

// Lookup ignores case in the whole type name and returns the row index, or -1 when no row matches.
TEST(TemplateLists, FindTypeNamesIgnoringCase) {
    EXPECT_EQ(WalletDataTypes().IndexOfTypeName("WALLET.FINANCIAL.CREDITCARD"), 0);
    EXPECT_EQ(WalletDataTypes().IndexOfTypeName("wallet.government.huntinglicense"), 12);
    EXPECT_EQ(AccountDataTypes().IndexOfTypeName("Wallet.Computer.UnixServer"), 10);
    // A type name is found only in the list that holds it.
    EXPECT_EQ(AccountDataTypes().IndexOfTypeName("wallet.financial.CreditCard"), -1);
    // A prefix of a type name is no match, so the comparison is on the whole name.
    EXPECT_EQ(WalletDataTypes().IndexOfTypeName("wallet.financial.CreditCar"), -1);
    EXPECT_EQ(WalletDataTypes().IndexOfTypeName(""), -1);
}

// before is read only before FreeDataTypes, not after it; afterwards the accessors are called
// again and must give a full template and a full wallet list.
TEST(TemplateLists, AreBuiltAgainAfterBeingFreed) {
    const TDataType* before = &SoftwareLicenseDataType();
    EXPECT_EQ(before->GetContents().Count(), 4);
    // After this call every list accessor is expected to rebuild its templates on use.
    FreeDataTypes();
    EXPECT_EQ(SoftwareLicenseDataType().GetContents().Count(), 4);
    EXPECT_EQ(WalletDataTypes().Count(), 13);
}

// Builds a list by hand with Add taking resource name, type name and offered flag, using keys that
// have no localizable texts.
TEST(TemplateTexts, UnknownKeysGiveNoText) {
    TDataTypes list;
    // A type name with no dot, so it yields no group part.
    list.Add("Unknown_kwwalletitem", "nodots", false);
    list.Add("Unknown_kwwalletitem", "wallet.other.Thing", true);
    EXPECT_EQ(list.GetDataType(0).GetGroupCaption(), u"");  // no "." looks up the empty key
    EXPECT_EQ(list.GetDataType(1).GetCaption(), u"");
    EXPECT_EQ(list.GetDataType(1).GetDescription(), u"");
    EXPECT_EQ(list.GetDataType(1).GetGroupCaption(), u"");
    // A hand-built list is searched the same way, ignoring case.
    EXPECT_EQ(list.IndexOfTypeName("WALLET.OTHER.THING"), 1);

    // A missing template is an error, and is tried again on the next call.
    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_THROW(list.GetDataType(1).GetContents(), EQuillet);

    // A menu entry without a text shows its value.
    const TdtField field(
        "wallet.financial.CreditCard",
        QJsonDocument::fromJson(R"({"name":"type","menuitems":["visa","newcard"]})").object());
    // "visa" has a localized text and shows as VISA, while "newcard" has none and shows its stored
    // value.
    std::vector<std::u16string> items;
    field.GetMenuItems(items, true);
    EXPECT_EQ(items, (std::vector<std::u16string>{u"VISA", u"newcard"}));
    // The caption comes from the field name under the template's type name; an object with no name
    // gives an empty caption.
    EXPECT_EQ(field.GetCaption(), u"Type");
    EXPECT_EQ(TdtField("wallet.financial.CreditCard", QJsonObject()).GetCaption(), u"");
}

// A text that fails to parse gives an empty object, since object() on a null document returns one.
QJsonObject Json(const char* text) {
    return QJsonDocument::fromJson(text).object();
}

// Feeds loose JSON members straight to TdtSet, TdtField and TdtContents to pin how each member is
// read.
TEST(TemplateMembers, ReadAsTheTemplateWritesThem) {
    struct {
        const char* set;
        bool disclosed;
        bool captioned;
    } const sets[] = {
        {R"({"set":"x"})", false, true},                         // missing: closed
        {R"({"set":"x","disclosed":"undefined"})", true, true},  // the literal text: open
        {R"({"set":"x","disclosed":"YES"})", true, true},
        {R"({"set":"x","disclosed":"True"})", true, true},
        {R"({"set":"x","disclosed":true})", true, true},
        {R"({"set":"x","disclosed":""})", false, true},
        {R"({"set":"x","disclosed":"no"})", false, true},
        {R"({"set":"x","disclosed":null})", false, true},
        {R"({"set":"x","disclosed":1})", false, true},
        {R"({"set":"   ","disclosed":"yes"})", true, false},  // a blank name has no caption
        {R"({"disclosed":"yes"})", true, false},
    };
    // disclosed is open for true or the strings yes, true or undefined in any case, and closed
    // when it is missing, empty, no, null or a number.
    for (const auto& c : sets) {
        const TdtSet set("wallet.financial.CreditCard", Json(c.set));
        EXPECT_EQ(set.GetDisclosed(), c.disclosed) << c.set;
        // Captions of named sets depend on the text tables, so only the blank and missing names
        // are checked here.
        if (!c.captioned) {
            EXPECT_EQ(set.GetCaption(), u"") << c.set;
        }
    }
    // The caption is looked up from the set name under the type name, matching the credit card's
    // details set in the Shipped table.
    EXPECT_EQ(TdtSet("wallet.financial.CreditCard", Json(R"({"set":"details"})")).GetCaption(),
              u"Additional Details");
    // Of the four array entries only the two objects become fields; the string and the null are
    // skipped.
    EXPECT_EQ(TdtSet("t", Json(R"({"fields":[{"name":"a"},"b",null,{"name":"c"}]})")).GetFields().Count(), 2);
    // The number 7 is skipped, leaving the two set objects.
    EXPECT_EQ(TdtContents("t", QJsonDocument::fromJson(R"([{"set":"a"},7,{"set":"b"}])").array()).Count(), 2);

    struct {
        const char* field;
        int type;
        int width;
        bool grow;
    } const fields[] = {
        {R"({"type":"STRING","width":"60","grow":true})", dtfString, 60, true},
        {R"({"type":"Concealed","width":60,"grow":"true"})", dtfConcealed, 60, false},
        {R"({"type":"menu","width":"null"})", dtfMenu, 0, false},
        {R"({"type":"date","width":"undefined"})", dtfDate, 0, false},
        {R"({"type":"expiration","width":"wide"})", dtfExpiration, 0, false},
        {R"({"type":"","width":"12px"})", dtfPlain, 0, false},
        {R"({"type":"unknown"})", dtfPlain, 0, false},
        {R"({})", dtfPlain, 0, false},
    };
    // type matches ignoring case, and empty or unknown gives dtfPlain; width takes a number or a
    // numeric string and gives 0 for any other text; grow is set only by JSON true, not by the
    // string "true".
    for (const auto& c : fields) {
        const TdtField field("t", Json(c.field));
        EXPECT_EQ(field.GetFieldType(), c.type) << c.field;
        EXPECT_EQ(field.GetWidth(), c.width) << c.field;
        EXPECT_EQ(field.GetGrow(), c.grow) << c.field;
        // None of these objects has an href member, so every one must read as false.
        EXPECT_FALSE(field.GetHref()) << c.field;
    }
}

}  // namespace
}  // namespace quillet
