/*
 * Tests filling a saved login into a page double and saving one from it, with no browser involved.
 * FillTest creates and unlocks a vault and builds a TQlDOM over the page, a window double and test
 * services. Each test lays out forms and fields on the page, runs FillLogin or SaveLoginFromPage,
 * and then reads the field values and the page's log of focus, set, blur, enter and submit steps.
 * Parameterized suites cover which fields receive each value, how the purposes a page gives its
 * fields steer the fill, and the refusals. Single tests cover the order of writes, the auto-submit
 * choice, site checks, error texts, save offers and FormScore.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "addon/addon_items.h"
#include "addon/fill.h"
#include "addon/ql_dom.h"
#include "platform/unicode.h"
#include "tests/addon/captured_fields.h"
#include "tests/addon/form_page.h"
#include "tests/addon/test_services.h"
#include "tests/addon/windows_double.h"
#include "tests/support/fake_auto_lock.h"
#include "tests/support/quiet_keychain.h"
#include "tests/support/test_env.h"
#include "vault/app/settings.h"
#include "vault/items/login_fields.h"
#include "vault/items/ql_items.h"
#include "vault/keychain/item_factory.h"
#include "vault/keychain/keychain.h"
#include "vault/keychain/keychain_keys.h"
#include "vault/net/domain.h"

namespace quillet::addon {
namespace {

using platform::Utf16ToUtf8;
using testing::P;
using testing::T;
using testing::TFormPage;
using testing::TPageField;
using testing::TPageForm;

// A vault with logins and a controller over a page of forms.
class FillTest : public ::testing::Test {
protected:
    // Each test gets a new vault in its own temporary directory, unlocked with pw, and auto-submit
    // on unless the test changes it.
    void SetUp() override {
        m_settings.Set(setting::DownloadThumbs, false);
        m_settings.Set(setting::AutoSubmit, true);
        m_settings.Set(setting::Location, CreateKeychainFromTemplate(m_dir / "Vault", u"pw"));
        ASSERT_TRUE(Vault().Unlock(u"pw"));
        m_page.controller = &m_dom;
    }
    // The factories are dropped while the vault their logins were saved in is still open.
    void TearDown() override { m_factories.clear(); }

    TKeychain& Vault() { return m_dom.GetKeychain(false); }

    // Saves a login under the location key, with its fields and the saved form's id, name and
    // action. A non-zero autosubmit is written in a committed update, while 0 leaves the new
    // login's value as it is. The login cannot be made, the call throws. The factory is kept so
    // that the returned reference stays valid.
    TQlLogin& MakeLogin(const TQlCapturedFields& fields, const TQlFormInfo& form = {}, int autosubmit = 0,
                        const std::string& locationKey = "example.com") {
        auto factory = std::make_unique<TQlLoginFactory>(Vault(), "", locationKey, u"Example");
        if (!factory->Item() || !factory->SaveContents())
            throw std::runtime_error("login not made: " + factory->Error());
        auto& login = static_cast<TQlLogin&>(*factory->Item());
        AssignCapturedFields(login, fields);
        TQlHTML html = GetHTML(login);
        html.SetHtmlID(form.ID);
        html.SetHtmlName(form.Name);
        html.SetHtmlAction(form.Action);
        if (autosubmit != 0) {
            TQlItemUpdate update(login);
            login.SetAutosubmit(autosubmit);
            update.Commit();
        }
        m_factories.push_back(std::move(factory));
        return login;
    }

    // The page's values, one per field.
    std::vector<std::u16string> Values() const {
        std::vector<std::u16string> values;
        for (const auto& f : m_page.fields)
            values.push_back(f.value);
        return values;
    }

    // The last submit step: "enter" after focusing a field, "submit N" of a form, or "".
    std::string Submitted() const {
        for (auto it = m_page.log.rbegin(); it != m_page.log.rend(); ++it)
            if (*it == "enter" || it->rfind("submit ", 0) == 0)
                return *it;
        return "";
    }
    // The field that was focused for the submit; 0 when none.
    int Focused() const {
        for (auto it = m_page.log.rbegin(); it != m_page.log.rend(); ++it)
            if (it->rfind("focus-element ", 0) == 0)
                return std::stoi(it->substr(14));
        return 0;
    }

    test::ScopedUserEnvironment m_env;
    TQlSettings m_settings;  // fresh for each test
    test::TempDir m_dir;
    TFormPage m_page;
    // The services are built over the fixture's settings, and a setting changed during a test, as
    // the auto-submit tests do, is seen by the fill.
    testing::TestServices m_services{m_settings};
    testing::TTestWindows m_windows;
    // Declared after the page, the window double and the services it is built over, so those exist
    // before it and are destroyed after it.
    TQlDOM m_dom{m_page, m_windows, std::make_shared<test::FakeAutoLock>(), m_services,
                 test::QuietKeychain()};
    std::vector<std::unique_ptr<TQlLoginFactory>> m_factories;
};

// --- Which page fields get the login

struct FillCase {
    const char* name;
    std::function<void(TFormPage&)> build;
    TQlCapturedFields saved;
    TQlFormInfo savedForm;
    std::vector<std::u16string> want;  // every field's value afterwards
    int focused;                       // the field the submit goes through
};

void PrintTo(const FillCase& c, std::ostream* os) {
    *os << c.name;
}

// Combines the fixture with the case parameter, so each case gets its own vault and its own page.
class FillChoice : public FillTest, public ::testing::WithParamInterface<FillCase> {};

TEST_P(FillChoice, PutsTheLoginIntoTheRightFields) {
    const FillCase& c = GetParam();
    c.build(m_page);
    TQlLogin& login = MakeLogin(c.saved, c.savedForm);
    ASSERT_TRUE(FillLogin(m_dom, login)) << Utf16ToUtf8(m_dom.ErrorText);
    EXPECT_EQ(Values(), c.want);
    EXPECT_EQ(Focused(), c.focused);
    // Every form in these cases sends by POST and auto-submit is on, so each case ends with enter
    // on the focused field.
    EXPECT_EQ(Submitted(), "enter");
}

// The login most cases save: user alice and pass s3cret.
const TQlCapturedFields kAlice = {T(u"user", u"alice"), P(u"pass", u"s3cret")};

INSTANTIATE_TEST_SUITE_P(
    Pages, FillChoice,
    ::testing::Values(
        FillCase{"PlainForm",
                 [](TFormPage& p) {
                     p.AddForm({u"login", u"", u"post", u"/session"});
                     // The field outside any form (-1) stays empty; the submit goes through field
                     // 3, the password.
                     p.Add({u"text", u"", u"q", u"", -1});
                     p.Add({u"text", u"user", u"user", u"", 0});
                     p.Add({u"password", u"", u"pass", u"", 0});
                 },
                 kAlice,
                 {},
                 {u"", u"alice", u"s3cret"},
                 3},
        FillCase{"PasswordAndConfirmationTakeTheFormFromTheUserName",
                 [](TFormPage& p) {
                     p.AddForm({u"signup", u"", u"post", u"/join"});
                     p.Add({u"text", u"", u"user", u"", 0});
                     // Both password fields are named pass and both receive it; the submit goes
                     // through field 2, the first of them.
                     p.Add({u"password", u"", u"pass", u"", 0});
                     p.Add({u"password", u"", u"pass", u"", 0});
                 },
                 kAlice,
                 {},
                 {u"alice", u"s3cret", u"s3cret"},
                 2},
        FillCase{"FirstOfSeveralNamedFieldsThatIsAPassword",
                 [](TFormPage& p) {
                     p.AddForm({u"login", u"", u"post", u"/session"});
                     p.Add({u"text", u"pass", u"", u"", -1});  // a field with the id, outside
                     p.Add({u"text", u"", u"user", u"", 0});
                     // The password field named pass wins over the text field whose id is pass.
                     p.Add({u"password", u"", u"pass", u"", 0});
                 },
                 kAlice,
                 {},
                 {u"", u"alice", u"s3cret"},
                 3},
        FillCase{"UserNameFieldMissingGoesToTheTextFieldBeforeThePassword",
                 [](TFormPage& p) {
                     p.AddForm({u"login", u"", u"post", u"/session"});
                     p.Add({u"text", u"", u"email", u"old@x", 0});
                     // No field is named user, so alice goes to remember, the text field just
                     // before the password, and email keeps old@x.
                     p.Add({u"text", u"", u"remember", u"", 0});
                     p.Add({u"password", u"", u"pass", u"", 0});
                 },
                 kAlice,
                 {},
                 {u"old@x", u"alice", u"s3cret"},
                 3},
        FillCase{"HiddenUserNameFieldLeavesItToTheEmptyTextFieldBefore",
                 [](TFormPage& p) {
                     p.AddForm({u"login", u"", u"post", u"/session"});
                     p.Add({u"text", u"", u"login", u"", 0});
                     // The field named user is hidden and keeps its token, so the empty text field
                     // before it takes alice.
                     p.Add({u"hidden", u"", u"user", u"token", 0});
                     p.Add({u"password", u"", u"pass", u"", 0});
                 },
                 kAlice,
                 {},
                 {u"alice", u"token", u"s3cret"},
                 3},
        FillCase{"SavedActionWithAQueryFindsTheFormByItsPrefix",
                 [](TFormPage& p) {
                     p.AddForm({u"", u"", u"post", u"https://www.example.com/register"});
                     p.AddForm({u"", u"", u"post", u"https://www.example.com/session/new?step=1"});
                     p.Add({u"text", u"", u"new_user", u"", 0});
                     p.Add({u"password", u"", u"new_pass", u"", 0});
                     p.Add({u"text", u"", u"login", u"", 1});
                     p.Add({u"password", u"", u"secret", u"", 1});
                 },
                 kAlice,
                 {u"", u"", u"", u"https://www.example.com/session?next=%2Fhome"},
                 {u"", u"", u"alice", u"s3cret"},
                 4},
        FillCase{"SavedFormIdChoosesAmongFormsWithoutNamedFields",
                 [](TFormPage& p) {
                     p.AddForm({u"signup", u"", u"post", u"/join"});
                     // No field is named user or pass, so the saved id signin picks the second
                     // form.
                     p.AddForm({u"signin", u"", u"post", u"/session"});
                     p.Add({u"text", u"", u"a", u"", 0});
                     p.Add({u"password", u"", u"b", u"", 0});
                     p.Add({u"text", u"", u"c", u"", 1});
                     p.Add({u"password", u"", u"d", u"", 1});
                 },
                 kAlice,
                 {u"signin", u"", u"", u""},
                 {u"", u"", u"alice", u"s3cret"},
                 4},
        FillCase{"OfTwoPasswordFieldsInTheFormTheEmptyOne",
                 [](TFormPage& p) {
                     p.AddForm({u"login", u"", u"post", u"/session"});
                     p.Add({u"text", u"", u"u", u"", 0});
                     // The saved id login picks the form. Of its two password fields, old already
                     // holds kept, so s3cret goes to the empty one named new.
                     p.Add({u"password", u"", u"old", u"kept", 0});
                     p.Add({u"password", u"", u"new", u"", 0});
                 },
                 kAlice,
                 {u"login", u"", u"", u""},
                 {u"alice", u"kept", u"s3cret"},
                 3},
        FillCase{"TheSameFormTwiceGetsTheLoginInTheFirstOnly",
                 [](TFormPage& p) {
                     p.AddForm({u"", u"", u"post", u"/session"});
                     // The two forms look alike; only the first, fields 1 and 2, is filled, and
                     // the field outside a form between them stays empty.
                     p.AddForm({u"", u"", u"post", u"/session"});
                     p.Add({u"text", u"", u"user", u"", 0});
                     p.Add({u"password", u"", u"pass", u"", 0});
                     p.Add({u"text", u"", u"q", u"", -1});
                     p.Add({u"text", u"", u"user", u"", 1});
                     p.Add({u"password", u"", u"pass", u"", 1});
                 },
                 kAlice,
                 {},
                 {u"alice", u"s3cret", u"", u"", u""},
                 2},
        FillCase{
            "OtherSavedFieldsAreFilledButNotHiddenOnes",
            [](TFormPage& p) {
                p.AddForm({u"login", u"", u"post", u"/session"});
                // The saved csrf is of kind fkNone and the page's csrf field is hidden, so fresh
                // is kept; pin is a saved text field and gets 1234.
                p.Add({u"hidden", u"", u"csrf", u"fresh", 0});
                p.Add({u"text", u"", u"pin", u"", 0});
                p.Add({u"text", u"", u"user", u"", 0});
                p.Add({u"password", u"", u"pass", u"", 0});
            },
            {{u"csrf", u"stale", fkNone}, T(u"pin", u"1234"), T(u"user", u"alice"), P(u"pass", u"s3cret")},
            {},
            {u"fresh", u"1234", u"alice", u"s3cret"},
            4}),
    [](const ::testing::TestParamInfo<FillCase>& info) { return std::string(info.param.name); });

// --- Where a person would type each value, as the page tells what its fields are for

struct PurposeCase {
    // Pages whose fields carry purposes: the expected values, the field focused at the end, and
    // whether enter followed.
    const char* name;
    std::function<void(TFormPage&)> build;
    std::vector<std::u16string> want;  // every field's value afterwards
    int focused;                       // the field focused at the end
    const char* submitted;             // "enter", or "" when the form waits for the person
};

void PrintTo(const PurposeCase& c, std::ostream* os) {
    *os << c.name;
}

class FillByPurpose : public FillTest, public ::testing::WithParamInterface<PurposeCase> {};

TEST_P(FillByPurpose, WritesOnlyWhereAPersonTypesAndSendsOnlyASignIn) {
    const PurposeCase& c = GetParam();
    c.build(m_page);
    m_settings.Set(setting::AutoSubmit, true);
    ASSERT_TRUE(FillLogin(m_dom, MakeLogin(kAlice))) << Utf16ToUtf8(m_dom.ErrorText);
    EXPECT_EQ(Values(), c.want);
    EXPECT_EQ(Focused(), c.focused);
    EXPECT_EQ(Submitted(), c.submitted);
}

// Each constant is one set of purpose flags given to a field with p.Purpose. Flags left out take
// the type's defaults, and kUnseen and kMasked spell out their fifth and sixth flags.
constexpr TQlFieldPurpose kTrap{true, false, false, false};
constexpr TQlFieldPurpose kCurrentOfChange{false, false, true, true};
constexpr TQlFieldPurpose kNewOfChange{false, true, true, true};
constexpr TQlFieldPurpose kOfSignUp{false, false, true, false};
constexpr TQlFieldPurpose kNewOfSignUp{false, true, true, false};
constexpr TQlFieldPurpose kUnseen{false, false, false, false, false};
constexpr TQlFieldPurpose kMasked{false, false, false, false, true, true};

INSTANTIATE_TEST_SUITE_P(
    Pages, FillByPurpose,
    ::testing::Values(
        PurposeCase{"ChangeFormTakesOnlyTheCurrentPasswordAndWaits",
                    [](TFormPage& p) {
                        p.AddForm({u"change", u"", u"post", u"/change"});
                        // On a change form only the current password gets the secret; the new and
                        // confirm fields stay empty and nothing is sent.
                        p.Purpose(p.Add({u"password", u"", u"current", u"", 0}), kCurrentOfChange);
                        p.Purpose(p.Add({u"password", u"", u"pass", u"", 0}), kNewOfChange);
                        p.Purpose(p.Add({u"password", u"", u"confirm", u"", 0}), kNewOfChange);
                    },
                    {u"s3cret", u"", u""},
                    1,
                    ""},
        PurposeCase{"TrapsBeforeTheRealFieldsStayEmpty",
                    [](TFormPage& p) {
                        p.AddForm({u"login", u"", u"post", u"/session"});
                        // Trap fields come first and share names with the real ones, and the real
                        // pair after them, fields 4 and 5, gets the login.
                        p.Purpose(p.Add({u"text", u"", u"user", u"", 0}), kTrap);
                        p.Purpose(p.Add({u"password", u"", u"pass", u"", 0}), kTrap);
                        p.Purpose(p.Add({u"password", u"", u"pass_hp", u"", 0}), kTrap);
                        p.Add({u"text", u"", u"user", u"", 0});
                        p.Add({u"password", u"", u"pass", u"", 0});
                    },
                    {u"", u"", u"", u"alice", u"s3cret"},
                    5,
                    "enter"},
        PurposeCase{"TheUserNameSkipsATrapBeforeThePassword",
                    [](TFormPage& p) {
                        p.AddForm({u"login", u"", u"post", u"/session"});
                        p.Add({u"email", u"", u"email", u"", 0});
                        // The email field takes alice even though a trap text field stands between
                        // it and the password.
                        p.Purpose(p.Add({u"text", u"", u"website", u"", 0}), kTrap);
                        p.Add({u"password", u"", u"pass", u"", 0});
                    },
                    {u"alice", u"", u"s3cret"},
                    3,
                    "enter"},
        PurposeCase{"ASignUpBesideTheSignInStaysEmpty",
                    [](TFormPage& p) {
                        p.AddForm({u"join", u"", u"post", u"/join"});
                        p.AddForm({u"login", u"", u"post", u"/session"});
                        // The sign-up fields in form 0 have the same names as the sign-in fields
                        // in form 1, and they stay empty.
                        p.Purpose(p.Add({u"text", u"", u"user", u"", 0}), kOfSignUp);
                        p.Purpose(p.Add({u"password", u"", u"pass", u"", 0}), kNewOfSignUp);
                        p.Purpose(p.Add({u"password", u"", u"pass2", u"", 0}), kNewOfSignUp);
                        p.Add({u"text", u"", u"user", u"", 1});
                        p.Add({u"password", u"", u"pass", u"", 1});
                    },
                    {u"", u"", u"", u"alice", u"s3cret"},
                    5,
                    "enter"},
        PurposeCase{"AFormOfAnotherSiteBeforeTheLoginFormGetsNothing",
                    [](TFormPage& p) {
                        p.AddForm({u"", u"", u"post", u"https://evil.test/steal"});
                        p.AddForm({u"login", u"", u"post", u"https://www.example.com/session"});
                        p.Purpose(p.Add({u"password", u"", u"pass", u"", 0}), kUnseen);
                        p.Add({u"text", u"", u"user", u"", 1});
                        p.Add({u"password", u"", u"pass", u"", 1});
                    },
                    {u"", u"alice", u"s3cret"},
                    3,
                    "enter"},
        PurposeCase{"ASavedFormOfAnotherSiteIsPassedOver",
                    [](TFormPage& p) {
                        p.AddForm({u"login", u"", u"post", u"https://evil.test/steal"});
                        p.AddForm({u"", u"", u"post", u"/session"});
                        // The field named pass is in a form that posts to evil.test, so the
                        // password goes to pw in form 1 instead.
                        p.Add({u"password", u"", u"pass", u"", 0});
                        p.Add({u"text", u"", u"user", u"", 1});
                        p.Add({u"password", u"", u"pw", u"", 1});
                    },
                    {u"", u"alice", u"s3cret"},
                    3,
                    "enter"},
        PurposeCase{"ASearchBoxOfThePasswordsNameGetsNothing",
                    [](TFormPage& p) {
                        p.AddForm({u"search", u"", u"get", u"/search"});
                        p.AddForm({u"login", u"", u"post", u"/session"});
                        p.Add({u"text", u"", u"pass", u"", 0});
                        p.Add({u"text", u"", u"user", u"", 1});
                        // The text field and the search field named pass get nothing; the password
                        // goes to pw, the only field of password type.
                        p.Add({u"search", u"", u"pass", u"", 1});
                        p.Add({u"password", u"", u"pw", u"", 1});
                    },
                    {u"", u"alice", u"", u"s3cret"},
                    4,
                    "enter"},
        PurposeCase{"AFieldHiddenFromPeopleGetsNothing",
                    [](TFormPage& p) {
                        p.AddForm({u"login", u"", u"post", u"/session"});
                        p.Add({u"text", u"", u"user", u"", 0});
                        // The unseen field named pass is skipped, and pw, the visible password
                        // field after it, gets the password.
                        p.Purpose(p.Add({u"password", u"", u"pass", u"", 0}), kUnseen);
                        p.Add({u"password", u"", u"pw", u"", 0});
                    },
                    {u"alice", u"", u"s3cret"},
                    3,
                    "enter"},
        PurposeCase{"ATextFieldThePageMasksTakesThePassword",
                    [](TFormPage& p) {
                        p.AddForm({u"login", u"", u"post", u"/session"});
                        p.Add({u"text", u"", u"user", u"", 0});
                        // There is no field of password type; the text field flagged as masked
                        // takes s3cret and is where enter goes.
                        p.Purpose(p.Add({u"text", u"", u"pin", u"", 0}), kMasked);
                    },
                    {u"alice", u"s3cret"},
                    2,
                    "enter"},
        PurposeCase{"AFormSentByGetIsFilledButNotSent",
                    [](TFormPage& p) {
                        p.AddForm({u"login", u"", u"get", u"/session"});
                        // A form sent by GET is filled and its password focused, but no enter
                        // follows.
                        p.Add({u"text", u"", u"user", u"", 0});
                        p.Add({u"password", u"", u"pass", u"", 0});
                    },
                    {u"alice", u"s3cret"},
                    2,
                    ""},
        PurposeCase{"TheOnlyFormHiddenOnAPageThatShowsNoFieldIsFilled",
                    [](TFormPage& p) {
                        p.AddForm({u"login", u"", u"post", u"/session"});
                        // Every field on the page is unseen, and the one form is still filled and
                        // sent; compare the refusal below where another form shows a field.
                        p.Purpose(p.Add({u"text", u"", u"user", u"", 0}), kUnseen);
                        p.Purpose(p.Add({u"password", u"", u"pass", u"", 0}), kUnseen);
                    },
                    {u"alice", u"s3cret"},
                    2,
                    "enter"}),
    [](const ::testing::TestParamInfo<PurposeCase>& info) { return std::string(info.param.name); });

// --- Pages with no form a saved login may go into: nothing written, the person told why

struct RefusalCase {
    // A page with no form the login may go into, and the exact text the person is told.
    const char* name;
    std::function<void(TFormPage&)> build;
    const char16_t* told;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class FillRefusal : public FillTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(FillRefusal, WritesNothingAndSaysWhy) {
    const RefusalCase& c = GetParam();
    c.build(m_page);
    m_settings.Set(setting::AutoSubmit, true);
    TQlFillStop stop = TQlFillStop::fsNone;
    EXPECT_FALSE(FillLogin(m_dom, MakeLogin(kAlice), frNone, {}, &stop));
    EXPECT_EQ(stop, TQlFillStop::fsRefused);
    EXPECT_EQ(m_dom.ErrorText, c.told);
    // Every field must stay empty, whichever one the fill might have picked.
    for (const auto& f : m_page.fields)
        EXPECT_EQ(f.value, u"") << Utf16ToUtf8(f.name);
    EXPECT_EQ(Submitted(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Pages, FillRefusal,
    ::testing::Values(
        RefusalCase{
            "TheLoginFormSendsToAnotherSite",
            [](TFormPage& p) {
                p.AddForm({u"login", u"", u"post", u"https://evil.test/steal"});
                p.Add({u"text", u"", u"user", u"", 0});
                p.Add({u"password", u"", u"pass", u"", 0});
            },
            u"The sign-in form on this page sends to another site (evil.test), so Quillet did not fill it."},
        RefusalCase{
            "ASignUpAlone",
            [](TFormPage& p) {
                p.AddForm({u"join", u"", u"post", u"/join"});
                p.Purpose(p.Add({u"text", u"", u"user", u"", 0}), kOfSignUp);
                p.Purpose(p.Add({u"password", u"", u"pass", u"", 0}), kNewOfSignUp);
                p.Purpose(p.Add({u"password", u"", u"pass2", u"", 0}), kNewOfSignUp);
            },
            u"This page asks for a new password. Quillet fills a saved login only into a sign-in form."},
        RefusalCase{"TheSignInFormHiddenAfterItsStepBesideAVisibleCode",
                    [](TFormPage& p) {
                        // The sign-in form is unseen while another form shows a field, so nothing
                        // is filled, unlike the page where every field is unseen.
                        p.AddForm({u"login", u"", u"post", u"/session"});
                        p.AddForm({u"code", u"", u"post", u"/verify"});
                        p.Purpose(p.Add({u"text", u"", u"user", u"", 0}), kUnseen);
                        p.Purpose(p.Add({u"password", u"", u"pass", u"", 0}), kUnseen);
                        p.Add({u"text", u"", u"code", u"", 1});
                    },
                    u"Quillet found no sign-in form on this page that it can fill."}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// --- How a value goes in

TEST_F(FillTest, EachValueGoesInBetweenFocusAndBlurWithTheOnfocusHandlerOutOfTheBlur) {
    m_page.AddForm({u"login", u"", u"post", u"/session"});
    // false means the field is not in a denied frame; the last item is the field's onfocus script,
    // which would empty it.
    m_page.Add({u"text", u"", u"user", u"", 0, false, u"this.value=''"});
    m_page.Add({u"password", u"", u"pass", u"", 0});
    TQlLogin& login = MakeLogin(kAlice, {}, 2);
    ASSERT_TRUE(FillLogin(m_dom, login));

    // Each field is focused, set and blurred before the next one is touched, user first.
    const std::vector<std::string> want = {"focus 1 onfocus", "set 1=alice",  "blur 1",
                                           "focus 2",         "set 2=s3cret", "blur 2"};
    std::vector<std::string> got;
    // Only focus, set and blur entries are compared; steps such as focus-element and enter are
    // left out.
    for (const auto& entry : m_page.log)
        if (entry.rfind("focus ", 0) == 0 || entry.rfind("set ", 0) == 0 || entry.rfind("blur ", 0) == 0)
            got.push_back(entry);
    EXPECT_EQ(got, want);
    EXPECT_EQ(m_page.fields[0].onfocus, u"this.value=''");  // put back afterwards
}

TEST_F(FillTest, AutoSubmitChoiceDecidesBetweenEnterAndFocusOnly) {
    m_page.AddForm({u"login", u"", u"post", u"/session"});
    m_page.Add({u"text", u"", u"user", u"", 0});
    m_page.Add({u"password", u"", u"pass", u"", 0});
    struct {
        int autosubmit;
        bool setting;
        std::string want;
    } const cases[] = {{2, true, ""}, {1, false, "enter"}, {0, false, ""}, {0, true, "enter"}};
    for (const auto& c : cases) {
        m_settings.Set(setting::AutoSubmit, c.setting);
        // The log and the values are cleared for each case, so the submit read back belongs to
        // this case and the fields are empty again.
        m_page.log.clear();
        for (auto& f : m_page.fields)
            f.value.clear();
        ASSERT_TRUE(FillLogin(m_dom, MakeLogin(kAlice, {}, c.autosubmit)));
        EXPECT_EQ(Submitted(), c.want) << c.autosubmit << " " << c.setting;
        EXPECT_EQ(Focused(), 2) << "the password field is focused in every case";
    }
}

TEST_F(FillTest, WithoutAPasswordFieldTheUserNameFieldSubmits) {
    m_page.AddForm({u"step1", u"", u"post", u"/identify"});
    // The form's only field is an email field named user; it gets alice and takes the enter.
    m_page.Add({u"email", u"", u"user", u"", 0});
    TQlLogin& login = MakeLogin(kAlice);
    ASSERT_TRUE(FillLogin(m_dom, login));
    EXPECT_EQ(Values(), (std::vector<std::u16string>{u"alice"}));
    EXPECT_EQ(Focused(), 1);
    EXPECT_EQ(Submitted(), "enter");
}

// --- When the fill stops

TEST_F(FillTest, APageOffTheLoginsSiteGetsNothing) {
    m_page.AddForm({u"login", u"", u"post", u"/session"});
    m_page.Add({u"text", u"", u"user", u"", 0});
    m_page.Add({u"password", u"", u"pass", u"", 0});
    TQlLogin& login = MakeLogin(kAlice);
    // Every address is off example.com: another site, a host that merely starts with example.com,
    // credentials before another host, example.com only in the query, about:blank, and an empty
    // address.
    for (const char16_t* url : {u"https://evil.test/login", u"https://example.com.evil.test/",
                                u"https://www.example.com:x@evil.test:8443/",
                                u"https://evil.test/?https://example.com/", u"about:blank", u""}) {
        m_page.url = url;
        m_page.log.clear();
        EXPECT_FALSE(FillLogin(m_dom, login)) << Utf16ToUtf8(url);
        EXPECT_EQ(m_dom.ErrorText, u"This page is not on example.com. Quillet did not fill it.");
        // An empty Writes() shows that no value at all was set on the page.
        EXPECT_TRUE(m_page.Writes().empty()) << Utf16ToUtf8(url);
        EXPECT_EQ(Submitted(), "");
    }
    // Letter case in the host does not matter, and a subdomain of example.com is filled.
    m_page.url = u"https://accounts.EXAMPLE.com/x";
    EXPECT_TRUE(FillLogin(m_dom, login));
    // The site the popup was opened for counts, not the login's own.
    m_page.url = u"https://www.example.com/";
    // The popup was opened for other.org, which is not this page's site, so the fill is refused
    // even though the page is on the login's own site.
    EXPECT_FALSE(FillLogin(m_dom, login, frNone, u"other.org"));
}

TEST_F(FillTest, APageThatMovesToAnotherSiteDuringTheFillGetsNothingMore) {
    // A page that cannot tell its documents apart: its address is checked before each value.
    m_page.AddForm({u"login", u"", u"post", u"/session"});
    m_page.Add({u"text", u"", u"user", u"", 0});
    m_page.Add({u"password", u"", u"pass", u"", 0});
    TQlLogin& login = MakeLogin(kAlice);
    // The page's own writer is kept and wrapped, so each value is still written before the address
    // changes.
    const auto write = m_page.OnSetValue;
    m_page.OnSetValue = [&](const TQlElement& e, const std::u16string& value) {
        const bool done = write(e, value);
        m_page.url = u"https://evil.test/login";  // the tab went elsewhere right after
        return done;
    };
    EXPECT_FALSE(FillLogin(m_dom, login));
    EXPECT_EQ(m_dom.ErrorText, u"This page is no longer on example.com, so Quillet stopped filling it.");
    // The first value went in before the move; the password was not written once the address no
    // longer matched.
    EXPECT_EQ(Values(), (std::vector<std::u16string>{u"alice", u""}));
    EXPECT_EQ(Submitted(), "");
}

TEST_F(FillTest, APageOfASiteTheVaultCountsAsTheSameIsFilled) {
    // The vault's domain list counts example-login.net as example.com, so a page on its subdomain
    // sso.example-login.net is filled.
    ASSERT_TRUE(SaveDomainList(Vault().GetPath(), std::nullopt, {{"example.com", {"example-login.net"}}}, 1));
    m_page.AddForm({u"login", u"", u"post", u"/session"});
    m_page.Add({u"text", u"", u"user", u"", 0});
    m_page.Add({u"password", u"", u"pass", u"", 0});
    TQlLogin& login = MakeLogin(kAlice);
    m_page.url = u"https://sso.example-login.net/";
    ASSERT_TRUE(FillLogin(m_dom, login)) << Utf16ToUtf8(m_dom.ErrorText);
    EXPECT_EQ(Values(), (std::vector<std::u16string>{u"alice", u"s3cret"}));
}

TEST_F(FillTest, ALoginWithoutFieldsSaysSo) {
    m_page.Add({u"password", u"", u"pass", u"", -1});
    TQlLogin& login = MakeLogin({});
    // A login without fields fails before the page is touched, so the log stays empty, and
    // FillErrorText gives back the same text.
    EXPECT_FALSE(FillLogin(m_dom, login));
    EXPECT_EQ(m_dom.ErrorText, u"Login 'Example' does not appear to contain any fields.");
    EXPECT_EQ(FillErrorText(m_dom), m_dom.ErrorText);
    EXPECT_TRUE(m_page.log.empty());
}

TEST_F(FillTest, MissingFieldsAreReportedOnlyWhenAskedFor) {
    m_page.AddForm({u"", u"", u"post", u"/find"});
    m_page.Add({u"select", u"", u"country", u"", 0});
    TQlLogin& login = MakeLogin(kAlice);

    // Not asked: no sign-in form, and nothing written.
    EXPECT_FALSE(FillLogin(m_dom, login));
    EXPECT_EQ(m_dom.ErrorText, u"Quillet found no sign-in form on this page that it can fill.");
    EXPECT_TRUE(m_page.log.empty());

    // Missing fields are named only when frMissingPassword or frMissingUsername asks for them;
    // otherwise the general no-form text is given.
    EXPECT_FALSE(FillLogin(m_dom, login, frMissingPassword));
    EXPECT_EQ(m_dom.ErrorText, u"We could not find a password field named 'pass'.");
    EXPECT_FALSE(FillLogin(m_dom, login, frMissingUsername));
    EXPECT_EQ(m_dom.ErrorText, u"We could not find a username field named 'user'.");
}

TEST_F(FillTest, ADeniedFrameStopsTheFillWhenThePasswordIsNotFoundOutsideIt) {
    m_page.AddForm({u"login", u"", u"post", u"/session"});
    m_page.Add({u"text", u"", u"user", u"", 0});
    // The password field sits in a frame the page cannot read, and there is no other password
    // field.
    m_page.Add({u"password", u"", u"pass", u"", -1, true});  // the frame of another site
    TQlLogin& login = MakeLogin(kAlice);
    EXPECT_FALSE(FillLogin(m_dom, login));
    EXPECT_EQ(m_dom.ErrorText, TFormPage::kDenied);
    EXPECT_EQ(FillErrorText(m_dom), TFormPage::kDenied);
    EXPECT_EQ(m_page.fields[1].value, u"");
    // The page's denial text becomes the fill's error, and the user field is left unwritten as
    // well.
    EXPECT_TRUE(m_page.Writes().empty());
}

TEST_F(FillTest, ADeniedFrameKeepsItsSameNamedPasswordFieldEmpty) {
    m_page.AddForm({u"login", u"", u"post", u"/session"});
    m_page.Add({u"text", u"", u"user", u"", 0});
    m_page.Add({u"password", u"", u"pass", u"", 0});
    m_page.Add({u"password", u"", u"pass", u"", -1, true});
    TQlLogin& login = MakeLogin(kAlice);
    // A field of the same name in the page's own form and in a denied frame: only the readable one
    // gets s3cret.
    EXPECT_TRUE(FillLogin(m_dom, login));
    EXPECT_EQ(Values(), (std::vector<std::u16string>{u"alice", u"s3cret", u""}));
}

TEST(FillError, WithoutAPageErrorTheGeneralMessageShows) {
    TFormPage page;
    TQlSettings settings;
    testing::TestServices services{settings};
    // Built without the window double, and over a page that reported no error, so the general
    // error text is given.
    TQlDOM dom(page, std::make_shared<test::FakeAutoLock>(), services, test::QuietKeychain());
    EXPECT_EQ(FillErrorText(dom),
              u"Oops! An error has occurred.\n\nRe-starting your web browser might correct this problem.");
}

// --- Saving from the page

TEST_F(FillTest, SaveLoginOffersTheFilledLoginFormLeavingSearchBoxAndViewStateOut) {
    // Form 1 holds the filled password, so it is the one offered: its hidden csrf as kind fkNone,
    // user once even though two fields repeat it, and pass. The search boxes, __VIEWSTATE and the
    // checkbox are left out.
    m_page.AddForm({u"", u"", u"get", u"/search"});
    m_page.AddForm({u"login", u"", u"post", u"/session"});
    m_page.Add({u"text", u"", u"q", u"shoes", 0});
    m_page.Add({u"text", u"", u"q", u"Search the web", 1});
    m_page.Add({u"hidden", u"", u"__VIEWSTATE", u"dDwtMTA4", 1});
    m_page.Add({u"hidden", u"csrf", u"", u"tok", 1});
    m_page.Add({u"text", u"", u"user", u"alice", 1});
    m_page.Add({u"text", u"", u"user", u"alice", 1});  // the same line once
    m_page.Add({u"password", u"", u"pass", u"s3cret", 1});
    m_page.Add({u"checkbox", u"", u"remember", u"", 1});

    std::vector<TQlCapturedFields> offered;
    TQlFormInfo offeredForm;
    std::u16string offeredDomain;
    // Fields are kept from every offer but form and domain only from the last, so the count check
    // below still sees a second offer.
    m_windows.OnOfferSave = [&](TQlDOM&, const std::u16string&, const std::u16string& domain,
                                const TQlCapturedFields& fields, const TQlFormInfo& form) {
        offered.push_back(fields);
        offeredForm = form;
        offeredDomain = domain;
    };
    ASSERT_TRUE(SaveLoginFromPage(m_dom));
    ASSERT_EQ(offered.size(), 1u);
    const TQlCapturedFields want = {{u"csrf", u"tok", fkNone}, T(u"user", u"alice"), P(u"pass", u"s3cret")};
    ASSERT_EQ(offered[0].size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(offered[0][i].Name, want[i].Name) << i;
        EXPECT_EQ(offered[0][i].Value.Get(), want[i].Value.Get()) << i;
        EXPECT_EQ(offered[0][i].Kind, want[i].Kind) << i;
    }
    // The offered form keeps the page's relative action as written.
    EXPECT_EQ(offeredForm, (TQlFormInfo{u"login", u"", u"post", u"/session"}));
    EXPECT_EQ(offeredDomain, u"example.com");
}

TEST_F(FillTest, SaveLoginWithoutAFilledPasswordTakesTheBestScoredForm) {
    m_page.AddForm({u"", u"", u"get", u"/search"});
    // No password is filled, so the form with the best score is offered; it is the one named
    // signin.
    m_page.AddForm({u"", u"signin", u"post", u"/session"});
    m_page.Add({u"text", u"", u"user", u"alice", 1});
    m_page.Add({u"text", u"", u"account", u"123456", 1});
    m_page.Add({u"text", u"", u"otp", u"654321", 1});  // a one-time code is never offered
    m_page.Add({u"text", u"", u"q", u"shoes", 0});     // noted first, then outscored
    TQlFormInfo offeredForm;
    TQlCapturedFields offered;
    m_windows.OnOfferSave = [&](TQlDOM&, const std::u16string&, const std::u16string&,
                                const TQlCapturedFields& fields, const TQlFormInfo& form) {
        offered = fields;
        offeredForm = form;
    };
    ASSERT_TRUE(SaveLoginFromPage(m_dom));
    EXPECT_EQ(offeredForm.Name, u"signin");
    ASSERT_EQ(offered.size(), 2u);
    EXPECT_EQ(offered[0].Name, u"user");
    // user and account are offered in page order, and otp is not.
    EXPECT_EQ(offered[1].Name, u"account");
}

TEST_F(FillTest, SaveLoginOnAnEmptyPageSaysThereIsNoLogin) {
    // There are only fields outside any form, and one has no name, so there is no login to offer.
    m_page.Add({u"text", u"", u"q", u"", -1});
    m_page.Add({u"text", u"", u"", u"no name", -1});
    bool offered = false;
    m_windows.OnOfferSave = [&](TQlDOM&, const std::u16string&, const std::u16string&,
                                const TQlCapturedFields&, const TQlFormInfo&) { offered = true; };
    EXPECT_FALSE(SaveLoginFromPage(m_dom));
    EXPECT_FALSE(offered);
    EXPECT_EQ(m_dom.ErrorText, u"Quillet cannot find a login on this page.");

    // A page error that came first is the one shown.
    m_page.Add({u"password", u"", u"pass", u"x", -1, true});
    // The denied-frame field added last makes the page report an error, and that text replaces the
    // no-login one.
    EXPECT_FALSE(SaveLoginFromPage(m_dom));
    EXPECT_EQ(m_dom.ErrorText, TFormPage::kDenied);
}

// --- Form score

struct ScoreCase {
    // A form, how many visible fields in it hold a value, and its expected score.
    const char* name;
    TPageForm form;
    int filledFields;  // visible fields of the form holding a value
    int want;
};

class FormScoreTest : public ::testing::TestWithParam<ScoreCase> {};

// A second form with two filled fields, and a hidden field in the form under test, show that only
// the form's own visible values count.
TEST_P(FormScoreTest, CountsTheSignsOfALoginForm) {
    const ScoreCase& c = GetParam();
    TFormPage page;
    TQlSettings settings;
    testing::TestServices services{settings};
    TQlDOM dom(page, std::make_shared<test::FakeAutoLock>(), services, test::QuietKeychain());
    page.AddForm(c.form);
    page.AddForm({u"other", u"other", u"post", u"/other"});
    page.Add({u"hidden", u"", u"h", u"x", 0});  // hidden fields never count
    for (int i = 0; i < c.filledFields; ++i)
        page.Add({u"text", u"", u"f" + std::u16string(1, char16_t(u'0' + i)), u"v", 0});
    page.Add({u"text", u"", u"o1", u"v", 1});
    page.Add({u"text", u"", u"o2", u"v", 1});
    EXPECT_EQ(FormScore(dom, {c.form.id, c.form.name, c.form.method, c.form.action}), c.want);
}

// An id or a name gives 1, and the two together no more; POST in any letter case gives 1; two or
// more filled fields give 1, one gives nothing. So IdAndPost scores 1+1 = 2 and AllSigns scores
// 1+1+1 = 3.
INSTANTIATE_TEST_SUITE_P(
    Forms, FormScoreTest,
    ::testing::Values(ScoreCase{"IdAndPost", {u"f", u"", u"post", u"/a"}, 0, 2},
                      ScoreCase{"IdAndGet", {u"f", u"n", u"get", u"/a"}, 0, 1},
                      ScoreCase{"IdPostAndTwoValues", {u"f", u"", u"POST", u"/a"}, 2, 3},
                      ScoreCase{"NameAndPost", {u"", u"n", u"Post", u"/a"}, 0, 2},
                      ScoreCase{"NameOnly", {u"", u"n", u"", u"/a"}, 0, 1},
                      ScoreCase{"PostOnly", {u"", u"", u"post", u"/a"}, 0, 1},
                      ScoreCase{"NothingButTwoValues", {u"", u"", u"get", u"/a"}, 2, 1},
                      ScoreCase{"OneValueIsNotEnough", {u"", u"n", u"post", u"/a"}, 1, 2},
                      ScoreCase{"AllSigns", {u"", u"n", u"post", u"/a"}, 3, 3}),
    [](const ::testing::TestParamInfo<ScoreCase>& info) { return std::string(info.param.name); });

// An id is used when present, else the name, else the action; a form with none of them gives an
// empty attribute and value.
TEST(ContainerOfForm, NamesTheFormByIdElseNameElseAction) {
    EXPECT_EQ(ContainerOfForm({u"i", u"n", u"post", u"/a"}), (TQlElementInfo{u"form", u"id", u"i"}));
    EXPECT_EQ(ContainerOfForm({u"", u"n", u"post", u"/a"}), (TQlElementInfo{u"form", u"name", u"n"}));
    EXPECT_EQ(ContainerOfForm({u"", u"", u"post", u"/a"}), (TQlElementInfo{u"form", u"action", u"/a"}));
    EXPECT_EQ(ContainerOfForm({}), (TQlElementInfo{u"form", u"", u""}));
}

}  // namespace
}  // namespace quillet::addon
