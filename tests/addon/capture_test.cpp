/*
 * Tests the capture side of the add-on: decoding posted bodies, choosing password entries,
 * stripping typed values from the saved address, the auto-save ignore list, login titles, and the
 * whole CaptureSubmit path from a post to an offer to save. The CaptureVault fixture wires a
 * TFormPage, test services and a TTestWindows double into a TQlDOM, and records each OnOfferSave
 * call in m_offers, so each capture test reads what would have been offered. Pages are built form
 * first: AddForm, then Add with each field's form index pointing at it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "addon/addon_items.h"
#include "addon/capture.h"
#include "addon/ql_dom.h"
#include "platform/errors.h"
#include "platform/unicode.h"
#include "tests/addon/form_page.h"
#include "tests/addon/test_services.h"
#include "tests/addon/windows_double.h"
#include "tests/support/fake_auto_lock.h"
#include "tests/support/quiet_keychain.h"
#include "tests/support/test_env.h"
#include "vault/app/settings.h"
#include "vault/items/ql_items.h"
#include "vault/keychain/item_factory.h"
#include "vault/keychain/keychain.h"
#include "vault/keychain/keychain_keys.h"

namespace quillet::addon {
namespace {

using platform::Utf16ToUtf8;
using testing::TFormPage;

// Renders fields as "name=value:kind" with the numeric kind, each followed by a blank, so one
// expected string fixes order, values and kinds together; an empty list gives an empty string.
std::string Describe(const TQlCapturedForm& fields) {
    std::string text;
    for (const auto& f : fields)
        text += Utf16ToUtf8(f.Name) + "=" + Utf16ToUtf8(f.Value.Get()) + ":" + std::to_string(f.Kind) + " ";
    return text;
}

// --- Decoding

struct DecodeCase {
    const char* name;
    std::u16string encoded;
    std::u16string want;
};

void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.name;
}

class URLDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

// Per the cases, "+" is a blank and %XX pairs are bytes, read as UTF-8 where they form it and as
// Windows-1252 otherwise. A malformed escape with two characters after it drops all three, a lone
// digit at the end is taken as the byte, and a bare % at the end is dropped.
TEST_P(URLDecodeTest, Decodes) {
    EXPECT_EQ(URLDecode(GetParam().encoded), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, URLDecodeTest,
    ::testing::Values(
        DecodeCase{"HexPair", u"%41%62", u"Ab"}, DecodeCase{"PlusIsABlank", u"a+b%2Bc", u"a b+c"},
        DecodeCase{"OneDigitAtTheEnd", u"ab%4", u"ab\u0004"}, DecodeCase{"PercentAtTheEnd", u"ab%", u"ab"},
        DecodeCase{"NonHexDropsThree", u"a%zzb", u"ab"}, DecodeCase{"HalfHexDropsThree", u"a%4gb", u"ab"},
        DecodeCase{"Utf8TwoBytes", u"%C3%A9t%C3%A9", u"\u00e9t\u00e9"},
        DecodeCase{"Utf8ThreeBytes", u"%E2%82%AC5", u"\u20ac5"},
        DecodeCase{"Utf8FourBytes", u"%F0%9F%98%80", u"\U0001F600"},
        DecodeCase{"LowerCaseHex", u"%c3%bc", u"\u00fc"},
        DecodeCase{"Windows1252WhenNotUtf8", u"caf%E9+cr%E8me", u"caf\u00e9 cr\u00e8me"},
        DecodeCase{"Windows1252Euro", u"%80%9F", u"\u20ac\u0178"},
        DecodeCase{"PlainNonAsciiStays", u"\u00e9%41\u4e2d", u"\u00e9A\u4e2d"},
        DecodeCase{"Empty", u"", u""}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

// Entries end at & and at blanks or line breaks; a doubled or trailing & leaves an empty entry,
// and a missing = gives an empty value. Only the first = splits, values stay encoded, and
// surrounding quotes are stripped with the & inside them kept.
TEST(SplitPostData, EntriesEndAtAmpersandsAndBlanks) {
    struct {
        std::u16string body;
        std::string want;
    } const cases[] = {
        {u"user=alice&pass=x%3D", "user=alice:0 pass=x%3D:0 "},
        {u"a=1&&b", "a=1:0 =:0 b=:0 "},
        {u"a=1&", "a=1:0 =:0 "},
        {u"a=1 b=2\r\n&c=3", "a=1:0 b=2:0 c=3:0 "},
        {u"\"x&y=1\"&z=2", "x&y=1:0 z=2:0 "},
        {u"a==b", "a==b:0 "},
        {u"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Describe(SplitPostData(c.body)), c.want) << Utf16ToUtf8(c.body);
}

// --- Entry routines

TEST(CapturedEntries, PasswordEntryIsTheFirstUnlessALaterOneIsNamedLikeOne) {
    const TQlCapturedForm fields = {
        {u"user", u"a", fkText},      {u"pin", u"", fkPassword}, {u"new", u"x", fkPassword},
        {u"again", u"x", fkPassword}, {u"q", u"", fkNone},       {u"Password2", u"x", fkPassword},
    };
    // The first password entry with a value is "new" at 2, but the later "Password2" at 5 wins by
    // its name. Cut to four entries, 2 stays; a lone empty password gives -1.
    EXPECT_EQ(PickPasswordEntry(fields), 5);
    EXPECT_EQ(PickPasswordEntry({fields.begin(), fields.begin() + 4}), 2);
    EXPECT_EQ(PickPasswordEntry({{u"password", u"", fkPassword}}), -1);
    EXPECT_EQ(PickPasswordEntry({}), -1);
    // Three password entries hold values; the empty "pin" isn't counted.
    EXPECT_EQ(CountPasswordValues(fields), 3);
    EXPECT_EQ(IndexOfKindFrom(fields, fkPassword, 0), 1);
    EXPECT_EQ(IndexOfKindFrom(fields, fkPassword, 4), 5);
    // The search runs from the given index on, so text from 1 finds nothing because "user" is at
    // 0.
    EXPECT_EQ(IndexOfKindFrom(fields, fkText, 1), -1);
    EXPECT_EQ(IndexOfKindFrom(fields, fkNone, 0), 4);
}

// A byte-order mark a file left before a name does not hide what the name
// says: the capture and the add-on's records read it alike.
TEST(CapturedEntries, ANameAfterAByteOrderMarkStillSaysPassword) {
    const TQlCapturedForm fields = {{u"pin", u"1", fkPassword}, {u"\uFEFFpasscode", u"x", fkPassword}};
    // Both PickPasswordEntry and GetFieldDesignation must see past the leading U+FEFF for the two
    // to agree.
    EXPECT_EQ(PickPasswordEntry(fields), 1);
    EXPECT_EQ(GetFieldDesignation(fields, 1), "password");
}

// Empty and all-star values count as masked; any other character, even a blank, makes the value
// real.
TEST(CapturedEntries, OnlyStarsIsAMaskedValue) {
    EXPECT_FALSE(HasNonStarChar(u""));
    EXPECT_FALSE(HasNonStarChar(u"********"));
    EXPECT_TRUE(HasNonStarChar(u"**x**"));
    EXPECT_TRUE(HasNonStarChar(u" "));
}

// The address kept with a captured login leaves out what the person typed.
TEST(CapturedAddress, LosesTheParametersAndFragmentHoldingATypedValueAndKeepsTheRest) {
    // The user name holds a hyphen, and the password a blank and an ampersand, so the cases test
    // matching through +, %20 and %26 encodings and through letter case.
    const TQlCapturedForm fields{{u"user", u"carol-c", fkText}, {u"pw", u"p w&1", fkPassword}};
    const struct {
        const char16_t* url;
        const char16_t* kept;
    } cases[] = {
        {u"https://bank.test/c2.html?u=carol-c", u"https://bank.test/c2.html"},
        {u"https://bank.test/c2.html?step=2&u=carol-c&lang=en", u"https://bank.test/c2.html?step=2&lang=en"},
        {u"https://bank.test/c2.html?u=Carol-C&step=2#carol-c", u"https://bank.test/c2.html?step=2"},
        {u"https://bank.test/c2.html?step=2#u=carol-c", u"https://bank.test/c2.html?step=2"},
        {u"https://bank.test/c2.html?pw=p+w%261&next=%2Fhome", u"https://bank.test/c2.html?next=%2Fhome"},
        {u"https://bank.test/c2.html?pw=p%20w%261", u"https://bank.test/c2.html"},
        // Nothing typed in it: the address as it was, to the letter.
        {u"https://bank.test/c2.html?step=2&u=&ref=carol#top",
         u"https://bank.test/c2.html?step=2&u=&ref=carol#top"},
        {u"https://bank.test/login", u"https://bank.test/login"},
        {u"", u""},
    };
    // Per the cases, a parameter or fragment is dropped when it holds a typed value, while an
    // empty parameter or one holding only part of a value, such as ref=carol, is kept.
    for (const auto& c : cases)
        EXPECT_EQ(AddressWithoutTypedValues(c.url, fields), c.kept) << Utf16ToUtf8(c.url);
}

// --- Settings and titles

class CaptureVault : public ::testing::Test {
protected:
    // AutoSave is on and the vault location points at the template vault with password "pw", so
    // captures reach the vault; CaptureForReal and the OnOfferSave hook make offers land in
    // m_offers, each checked to come from this fixture's TQlDOM.
    void SetUp() override {
        m_settings.Set(setting::DownloadThumbs, false);
        m_settings.Set(setting::AutoSave, true);
        m_path = CreateKeychainFromTemplate(m_dir / "Vault", u"pw");
        m_settings.Set(setting::Location, m_path);
        m_page.controller = &m_dom;
        m_page.url = u"https://www.example.com/login";
        m_windows.CaptureForReal();
        m_windows.OnOfferSave = [this](TQlDOM& sender, const std::u16string& url,
                                       const std::u16string& domain, const TQlCapturedFields& fields,
                                       const TQlFormInfo& form) {
            EXPECT_EQ(&sender, &m_dom);
            m_offers.push_back({url, domain, fields, form});
        };
    }

    // The DOM's keychain as it holds it, without unlocking; UnlockedVault unlocks it with the
    // template's password for creating items.
    TKeychain& Vault() { return m_dom.GetKeychain(false); }
    TKeychain& UnlockedVault() {
        TKeychain& vault = Vault();
        EXPECT_TRUE(vault.Unlock(u"pw"));
        return vault;
    }

    // Saves a login with the title and, when given, captured fields; the factory is local, so the
    // item is written and then released.
    void MakeItem(const std::u16string& title, const TQlCapturedFields& fields = {},
                  const std::string& locationKey = "example.com") {
        TQlLoginFactory factory(UnlockedVault(), "", locationKey, title);
        ASSERT_TRUE(factory.Item() && factory.SaveContents()) << factory.Error();
        if (!fields.empty())
            AssignCapturedFields(static_cast<TQlLogin&>(*factory.Item()), fields);
    }

    // Form "login" posts to /session with a hidden token, a text user name and a password, all in
    // form 0.
    void AddLoginForm() {
        m_page.AddForm({u"login", u"", u"post", u"/session"});
        m_page.Add({u"hidden", u"", u"csrf", u"tok", 0});
        m_page.Add({u"text", u"", u"user", u"alice", 0});
        m_page.Add({u"password", u"", u"pass", u"s3cret", 0});
    }

    struct TOffer {
        std::u16string url;
        std::u16string domain;
        TQlCapturedFields fields;
        TQlFormInfo form;
    };

    test::ScopedUserEnvironment m_env;
    TQlSettings m_settings;  // fresh for each test
    test::TempDir m_dir;
    std::string m_path;
    TFormPage m_page;
    // The services read the same settings object the tests change.
    testing::TestServices m_services{m_settings};
    testing::TTestWindows m_windows;
    // Built from the page, windows and services declared above it, which are therefore constructed
    // first.
    TQlDOM m_dom{m_page, m_windows, std::make_shared<test::FakeAutoLock>(), m_services,
                 test::QuietKeychain()};
    std::vector<TOffer> m_offers;
};

// Per the cases, an entry matches the exact domain, or with a trailing star any domain starting
// with the rest, in any letter case, non-ASCII included. Unicode entries match the domain's ASCII
// key, and an empty entry matches nothing. With AutoSave off every domain is refused, and the DOM
// overload follows the same setting.
TEST_F(CaptureVault, IgnoreListStopsExactDomainsAndStarredPrefixesInAnyCase) {
    struct {
        std::vector<std::string> ignore;
        const char16_t* domain;
        bool want;
    } const cases[] = {
        {{}, u"example.com", true},
        {{"Example.COM"}, u"example.com", false},
        {{"example.com"}, u"www-example.com", true},
        {{"example"}, u"example.com", true},  // without a star only the exact domain
        {{"EXAM*"}, u"example.com", false},
        {{"exam*"}, u"other.com", true},
        {{"example.com.*"}, u"example.com", true},  // longer than the domain
        {{"", "b*"}, u"bank.test", false},
        {{""}, u"bank.test", true},
        {{"\u00e9t\u00e9*"}, u"\u00c9T\u00c9.fr", false},
        // An entry saved in Unicode names the site whose key is its ASCII form.
        {{"b\u00fccher.example"}, u"xn--bcher-kva.example", false},
    };
    for (const auto& c : cases) {
        // Each case rewrites the whole list, so no case leaks into the next.
        ASSERT_TRUE(m_settings.WriteIgnoreList(c.ignore));
        EXPECT_EQ(IsAutoSaveAllowed(m_settings, std::u16string(c.domain)), c.want) << Utf16ToUtf8(c.domain);
    }
    ASSERT_TRUE(m_settings.WriteIgnoreList({}));
    m_settings.Set(setting::AutoSave, false);
    EXPECT_FALSE(IsAutoSaveAllowed(m_settings, std::u16string(u"example.com")));
    EXPECT_FALSE(IsAutoSaveAllowed(m_dom));
}

TEST_F(CaptureVault, TitleIsTheSiteNameNumberedPastTakenTitles) {
    EXPECT_EQ(MakeLoginTitle(Vault(), u"https://www.example.co.uk/login"), u"Example");
    EXPECT_EQ(MakeLoginTitle(Vault(), u"https://mail.example.com/"), u"Example");
    EXPECT_EQ(MakeLoginTitle(Vault(), u"http://localhost:8080/"), u"Localhost");
    EXPECT_EQ(MakeLoginTitle(Vault(), u"https://www.school.k12.ak.us/"), u"School");
    EXPECT_EQ(MakeLoginTitle(Vault(), u"https://alice.github.io/blog"), u"Alice");
    EXPECT_EQ(MakeLoginTitle(Vault(), u"https://www.xn--bcher-kva.example/"), u"B\u00fccher");
    // A look-alike of another site's name is titled by its ASCII form.
    EXPECT_EQ(MakeLoginTitle(Vault(), u"https://www.xn--pypal-4ve.com/"), u"Xn--pypal-4ve");

    MakeItem(u"example");
    MakeItem(u"Example 1");
    // Taken titles compare without case: "example" blocks "Example", and "Example 1" moves the
    // count to 2.
    EXPECT_EQ(MakeLoginTitle(Vault(), u"https://www.example.co.uk/login"), u"Example 2");

    MakeItem(u"Shop9");
    // A name already ending in digits is counted on from that number with no blank; with 099 and
    // 100 both taken, the next free one is 101.
    EXPECT_EQ(MakeLoginTitle(Vault(), u"https://shop9.com/"), u"Shop10");
    MakeItem(u"Club099");
    MakeItem(u"Club100");
    EXPECT_EQ(MakeLoginTitle(Vault(), u"https://club099.org/"), u"Club101");

    // A digit run far longer than any integer.
    MakeItem(u"123456789012345678901234567899");
    // The digits are incremented as text, carrying through ...899 to ...900, so no integer width
    // limits them.
    EXPECT_EQ(MakeLoginTitle(Vault(), u"https://123456789012345678901234567899.net/"),
              u"123456789012345678901234567900");
}

// --- The capture

TEST_F(CaptureVault, PostedLoginIsOfferedWithTheKindsOfItsPageFieldsInPostOrder) {
    AddLoginForm();
    m_dom.CaptureSubmit(u"csrf=tok&pass=s3cret&user=alice&remember=");
    ASSERT_EQ(m_offers.size(), 1u);
    EXPECT_EQ(Describe(m_offers[0].fields), "pass=s3cret:2 user=alice:1 ");
    EXPECT_EQ(m_offers[0].url, u"https://www.example.com/login");
    EXPECT_EQ(m_offers[0].domain, u"example.com");
    EXPECT_EQ(m_offers[0].form, (TQlFormInfo{u"login", u"", u"post", u"/session"}));
}

// A field with the page's autocomplete mark.
testing::TPageField Marked(std::u16string type, std::u16string name, std::u16string value,
                           std::u16string autocomplete) {
    // A page field with no id whose autocomplete value the capture reads as the field's mark.
    testing::TPageField field(std::move(type), u"", std::move(name), std::move(value));
    field.autocomplete = std::move(autocomplete);
    return field;
}

struct CaptureCase {
    const char* name;
    std::vector<testing::TPageField> page;  // all in one form "f"
    std::u16string body;
    std::string want;  // the offered lines; empty: nothing offered
    // Where set, the names of the fields the saved login takes as its user name and password.
    std::u16string user = {};
    std::u16string password = {};
    // The fields the agent saw the person type a password into that read as text when sent.
    std::vector<std::u16string> typed = {};
};

void PrintTo(const CaptureCase& c, std::ostream* os) {
    *os << c.name;
}

// The capture fixture, run once for each CaptureCase.
class CaptureChoice : public CaptureVault, public ::testing::WithParamInterface<CaptureCase> {};

TEST_P(CaptureChoice, OffersTheLoginLines) {
    const CaptureCase& c = GetParam();
    m_page.AddForm({u"f", u"", u"post", u"/x"});
    // Every field is put in the one form, whatever form the case set.
    for (auto field : c.page) {
        field.form = 0;
        m_page.Add(field);
    }
    // An empty second argument means no frame address; the third names the fields the agent saw
    // typed into.
    m_dom.CaptureSubmit(c.body, {}, c.typed);
    if (c.want.empty()) {
        // On failure, prints what was offered.
        EXPECT_TRUE(m_offers.empty())
            << Describe(m_offers.empty() ? TQlCapturedFields() : m_offers[0].fields);
    } else {
        ASSERT_EQ(m_offers.size(), 1u);
        EXPECT_EQ(Describe(m_offers[0].fields), c.want);
        const TQlCapturedFields& offered = m_offers[0].fields;
        // The name of the offered field FindLoginField picks for the designation, or empty when it
        // picks none.
        const auto nameOf = [&](int wanted) {
            const int at = FindLoginField(offered, wanted);
            return at < 0 ? std::u16string() : offered[std::size_t(at)].Name;
        };
        if (!c.user.empty()) {
            EXPECT_EQ(Utf16ToUtf8(nameOf(fdUsername)), Utf16ToUtf8(c.user));
        }
        if (!c.password.empty()) {
            EXPECT_EQ(Utf16ToUtf8(nameOf(fdPassword)), Utf16ToUtf8(c.password));
        }
    }
}

// Per the cases, a text field counts as a password only when listed as typed, and page values
// replace encoded post values. With no page fields, entries named like a user name and password
// are taken, or else the unmatched entry just before the password becomes the user name. A masked
// value or no password offers nothing.
INSTANTIATE_TEST_SUITE_P(
    Posts, CaptureChoice,
    ::testing::Values(
        // Shown with the eye button, or masked by the page's style: a text
        // field at submit time that held the typed password. Without the
        // agent's word a text field named so stays the user name's company.
        CaptureCase{"PasswordShownAsText",
                    {{u"text", u"", u"login", u"alice"}, {u"text", u"", u"secret", u"s3cret"}},
                    u"login=alice&secret=s3cret",
                    "login=alice:1 secret=s3cret:2 ",
                    u"login",
                    u"secret",
                    {u"secret"}},
        CaptureCase{"TextFieldsWithoutATypedPassword",
                    {{u"text", u"", u"login", u"alice"}, {u"text", u"", u"secret", u"s3cret"}},
                    u"login=alice&secret=s3cret",
                    ""},
        CaptureCase{"PasswordAndConfirmation",
                    {{u"text", u"", u"email", u"a@b.c"},
                     {u"password", u"", u"pw1", u"x"},
                     {u"password", u"", u"pw2", u"x"}},
                    u"email=a%40b.c&pw1=x&pw2=x",
                    "email=a@b.c:1 pw1=x:2 pw2=x:2 "},
        // A hint field between the account and the password, and names that
        // say nothing: the page's autocomplete marks pick the login's fields.
        CaptureCase{"MarkedUserNameBeforeAHint",
                    {Marked(u"text", u"acct", u"alice", u"username"),
                     {u"text", u"", u"password_hint", u"pet"},
                     Marked(u"password", u"secret", u"x", u"current-password")},
                    u"acct=alice&password_hint=pet&secret=x",
                    "acct=alice:1 password_hint=pet:1 secret=x:2 ",
                    u"acct",
                    u"secret"},
        CaptureCase{"CurrentPasswordWinsOverANewOneNamedPassword",
                    {Marked(u"text", u"login", u"bob", u"email"),
                     Marked(u"password", u"old", u"was", u"current-password"),
                     Marked(u"password", u"password", u"now", u"new-password")},
                    u"login=bob&old=was&password=now",
                    "login=bob:1 old=was:2 password=now:2 ",
                    u"login",
                    u"old"},
        CaptureCase{"WithoutMarksTheTextBeforeThePasswordStays",
                    {{u"text", u"", u"acct", u"alice"},
                     {u"text", u"", u"password_hint", u"pet"},
                     {u"password", u"", u"secret", u"x"}},
                    u"acct=alice&password_hint=pet&secret=x",
                    "acct=alice:1 password_hint=pet:1 secret=x:2 ",
                    u"password_hint",
                    u"secret"},
        CaptureCase{"MaskedPasswordOffersNothing",
                    {{u"text", u"", u"user", u"alice"}, {u"password", u"", u"pass", u"****"}},
                    u"user=alice&pass=****",
                    ""},
        CaptureCase{"NoPasswordOffersNothing", {{u"text", u"", u"q", u"shoes"}}, u"q=shoes&page=2", ""},
        CaptureCase{"UnmatchedEntriesNamedLikeALogin",
                    {},
                    u"session=1&username=bob&passwd=hunter2&go=Sign+in",
                    "username=bob:1 passwd=hunter2:2 "},
        CaptureCase{"UserNameIsTheUnmatchedEntryBeforeThePassword",
                    {{u"password", u"", u"pin", u"1234"}},
                    u"token=abc&acct=99887&pin=1234",
                    "acct=99887:1 pin=1234:2 "},
        CaptureCase{"OfTwoPasswordsTheOneNamedLikeAUserName",
                    {{u"password", u"", u"userid", u"bob"}, {u"password", u"", u"pass", u"x"}},
                    u"userid=bob&pass=x",
                    "userid=bob:1 pass=x:2 "},
        CaptureCase{"PageValueReplacesAnEncodedPost",
                    {{u"text", u"", u"user", u"alice"}, {u"password", u"", u"pass", u"Tr0ub4dor"}},
                    u"user=ALICE&pass=5f4dcc3b5aa765d61d8327deb882cf99",
                    "user=ALICE:1 pass=Tr0ub4dor:2 "},
        CaptureCase{"NonAsciiPasswordNotOnThePage",
                    {{u"text", u"", u"user", u"j\u00fcrgen"}},
                    u"user=j%C3%BCrgen&password=%C3%A9t%C3%A9%E2%82%AC",
                    "user=j\u00fcrgen:1 password=\u00e9t\u00e9\u20ac:2 "},
        CaptureCase{"RadioButtonsMatchByValue",
                    {{u"radio", u"", u"realm", u"", -1, false, u"", u"staff"},
                     {u"text", u"", u"user", u"alice"},
                     {u"password", u"", u"pass", u"x"}},
                    u"realm=staff&user=alice&pass=x",
                    "realm=staff:8 user=alice:1 pass=x:2 "}),
    [](const ::testing::TestParamInfo<CaptureCase>& info) { return std::string(info.param.name); });

// Nothing is offered when the vault already holds the login: unlocked, one of the site with the
// same password; locked, one with the same user name, whatever the password. A login saved under
// another site does not silence the offer.
TEST_F(CaptureVault, ALoginTheVaultHoldsIsNotOfferedAgain) {
    AddLoginForm();
    for (auto& field : m_page.fields)
        field.value.clear();  // the post alone says what was typed
    MakeItem(u"Example", {{u"user", u"alice", fkText}, {u"pass", u"s3cret", fkPassword}});

    // Unlocked: by the password.
    m_dom.CaptureSubmit(u"user=alice&pass=s3cret");
    EXPECT_TRUE(m_offers.empty());
    m_dom.CaptureSubmit(u"user=alice&pass=changed");
    EXPECT_EQ(m_offers.size(), 1u);
    m_offers.clear();

    // Locked: by the user name, whatever the password.
    Vault().Lock();
    ASSERT_TRUE(Vault().Locked());
    m_dom.CaptureSubmit(u"user=alice&pass=changed");
    EXPECT_TRUE(m_offers.empty());
    m_dom.CaptureSubmit(u"user=bob&pass=changed");
    EXPECT_EQ(m_offers.size(), 1u);

    // Another site's login is no reason to stay quiet.
    m_offers.clear();
    // example.org is a different domain from the saved example.com login.
    m_page.url = u"https://example.org/";
    m_dom.CaptureSubmit(u"user=alice&pass=s3cret");
    EXPECT_EQ(m_offers.size(), 1u);
}

// Each refusal leaves the capture quiet and without a throw, and undoing it lets the next capture
// offer again, so each case proves its own cause.
TEST_F(CaptureVault, RefusalsAreSilent) {
    AddLoginForm();
    const std::u16string body = u"user=alice&pass=s3cret";
    std::vector<std::u16string> raised;
    struct {
        const char* name;
        std::function<void()> refuse;
        std::function<void()> undo;
    } const cases[] = {
        {"IgnoredSite", [this] { ASSERT_TRUE(m_settings.WriteIgnoreList({"exa*"})); },
         [this] { ASSERT_TRUE(m_settings.WriteIgnoreList({})); }},
        {"AutoSaveOff", [this] { m_settings.Set(setting::AutoSave, false); },
         [this] { m_settings.Set(setting::AutoSave, true); }},
        // A save dialog of the site is open already: it comes forward instead.
        {"DialogOpen",
         [&] {
             // Returning true says the site's dialog was brought forward, which stops a new offer;
             // the domain is kept for the final check.
             m_windows.OnRaiseAutoSave = [&](TQlDOM&, const std::u16string& domain) {
                 raised.push_back(domain);
                 return true;
             };
         },
         [&] { m_windows.OnRaiseAutoSave = nullptr; }},
        {"CryptoMissing", [&] { m_dom.StartupEnv.CryptoInstalled = [] { return false; }; },
         [&] { m_dom.StartupEnv.CryptoInstalled = nullptr; }},
        {"NoSite", [&] { m_page.url = u""; }, [&] { m_page.url = u"https://www.example.com/login"; }},
        {"NoVault", [&] { m_settings.Set(setting::Location, m_dir / "nowhere"); },
         [&] { m_settings.Set(setting::Location, m_path); }},
    };
    for (const auto& c : cases) {
        c.refuse();
        EXPECT_NO_THROW(m_dom.CaptureSubmit(body)) << c.name;
        EXPECT_TRUE(m_offers.empty()) << c.name;
        c.undo();
        // With the cause gone the offer comes.
        m_dom.CaptureSubmit(body);
        EXPECT_EQ(m_offers.size(), 1u) << c.name;
        m_offers.clear();
    }
    // Only the DialogOpen case raised a dialog, once, for the page's domain.
    EXPECT_EQ(raised, (std::vector<std::u16string>{u"example.com"}));
}

// A post from a frame of another origin is offered under the frame's address and domain, with the
// posted values and no page form. A frame of the page's own origin uses the page's fields and
// form. The ignore list is checked against the frame's domain.
TEST_F(CaptureVault, APostFromAFrameCountsForTheFramesOwnSite) {
    // The page's own login form, same names, other values.
    AddLoginForm();
    // Renaming the page's field to "password" makes the frame post's names match the page, so the
    // result below shows that matching stays within the page's own origin.
    m_page.fields[2].name = u"password";
    m_page.url = u"https://news.example.com/";
    m_dom.CaptureSubmit(u"user=alice2&password=p%C3%A4rtner", u"https://login.partner.net/frame");
    ASSERT_EQ(m_offers.size(), 1u);
    EXPECT_EQ(m_offers[0].url, u"https://login.partner.net/frame");
    EXPECT_EQ(m_offers[0].domain, u"partner.net");
    EXPECT_EQ(Describe(m_offers[0].fields), "user=alice2:1 password=p\u00e4rtner:2 ");
    EXPECT_EQ(m_offers[0].form, TQlFormInfo());

    // A frame of the page's own origin is the page's.
    m_offers.clear();
    m_dom.CaptureSubmit(u"user=alice&password=typed", u"https://news.example.com/frame");
    ASSERT_EQ(m_offers.size(), 1u);
    // The page's value "s3cret" replaces the posted "typed".
    EXPECT_EQ(Describe(m_offers[0].fields), "user=alice:1 password=s3cret:2 ");
    EXPECT_EQ(m_offers[0].form.ID, u"login");
    m_offers.clear();

    ASSERT_TRUE(m_settings.WriteIgnoreList({"partner.net"}));
    // partner.net is ignored, so the frame post offers nothing, even though the page's own domain
    // is not listed.
    m_dom.CaptureSubmit(u"user=bob&password=s3cret", u"https://login.partner.net/frame");
    EXPECT_TRUE(m_offers.empty());
}

TEST_F(CaptureVault, WithoutASaveDialogTheOfferRaises) {
    AddLoginForm();
    m_windows.OnOfferSave = nullptr;
    // With the OnOfferSave hook cleared, CaptureSubmit throws EQuillet, unlike the refusals above,
    // which stay silent.
    EXPECT_THROW(m_dom.CaptureSubmit(u"user=alice&pass=s3cret"), EQuillet);
}

}  // namespace
}  // namespace quillet::addon
