#include "addon/fill_target.h"

#include <gtest/gtest.h>

namespace quillet::addon {
namespace {

// action is the form's address as the page writes it, savedAction the action stored with the
// login, and sends the expected answer.
struct SendsCase {
    const char* name;
    const char16_t* action;
    const char16_t* savedAction;
    bool sends;
};

// Lets gtest print a case by its name instead of by its bytes.
void PrintTo(const SendsCase& c, std::ostream* os) {
    *os << c.name;
}

class FormAction : public ::testing::TestWithParam<SendsCase> {};

TEST_P(FormAction, SendsToTheSiteOnlyWhereItsRegistrableDomainIsThePagesOrTheSavedActions) {
    const SendsCase& c = GetParam();
    // An empty or relative action stays on the page's site, and so does a script address; mailto
    // and data addresses do not.
    EXPECT_EQ(SendsToSite(c.action, u"https://www.bank.co.uk/login", c.savedAction), c.sends);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, FormAction,
    ::testing::Values(SendsCase{"None", u"", u"", true}, SendsCase{"Relative", u"/session", u"", true},
                      SendsCase{"AnotherHostOfTheSite", u"https://auth.bank.co.uk/s", u"", true},
                      SendsCase{"AScript", u"javascript:void(0)", u"", true},
                      SendsCase{"AnotherSite", u"https://evil.test/steal", u"", false},
                      SendsCase{"AnotherSiteUnderTheSameSuffix", u"https://evil.co.uk/login", u"", false},
                      SendsCase{"AnotherSiteThroughCredentials", u"https://bank.co.uk@evil.test/", u"",
                                false},
                      SendsCase{"AnotherSchemeRelative", u"//evil.test/steal", u"", false},
                      SendsCase{"TheSiteTheLoginSavedAsItsAction", u"https://sso.bank-login.com/post",
                                u"https://sso.bank-login.com/post?x=1", true},
                      SendsCase{"NotAWebAddress", u"mailto:thief@evil.test", u"", false},
                      SendsCase{"DataAddress", u"data:text/html,hi", u"", false}),
    [](const ::testing::TestParamInfo<SendsCase>& info) { return std::string(info.param.name); });

// The cases read: a POST form with choice 0 gives 0 and with 1 gives 1, while the second argument
// true, or a form sent by GET, turns choice 1 into 2.
TEST(SendChoice, AFormSentByGetOrAskingForANewPasswordIsNeverSent) {
    TQlFillTarget post;
    post.Found = TQlTargetFound::tfForm;
    // get is a copy of post that differs only in ByGet.
    TQlFillTarget get = post;
    get.ByGet = true;
    EXPECT_EQ(SendChoice(post, false, 0), 0);
    EXPECT_EQ(SendChoice(post, false, 1), 1);
    EXPECT_EQ(SendChoice(post, true, 1), 2);
    EXPECT_EQ(SendChoice(get, false, 1), 2);
}

// The method the browser reads is "get" for a form without one: a form that
// sends to the page itself (a script's form, as a rule) is not counted as sent
// by GET; one that names another address of the site is.
TEST(ChooseTargetForm, OnlyAFormSendingElsewhereByGetCountsAsSentByGet) {
    TQlFillPage page;
    // Form a sends to this page's own address without the fragment, b to another address of the
    // site, c to a script, and all three by GET; d sends by POST.
    page.Url = u"https://bank.test/#top";
    page.Forms = {{{u"a", u"", u"get", u"https://bank.test/"}},
                  {{u"b", u"", u"get", u"https://bank.test/login"}},
                  {{u"c", u"", u"get", u"javascript:void(0)"}},
                  {{u"d", u"", u"post", u"https://bank.test/login"}}};
    // Each round puts a single password field into form number form, so that form is the target;
    // only b, at index 1, is expected to be counted as sent by GET.
    for (int form = 0; form < 4; ++form) {
        page.Fields = {{form, fkPassword, {}}};
        const TQlFillTarget target = ChooseTargetForm(page, {});
        ASSERT_EQ(target.Found, TQlTargetFound::tfForm);
        EXPECT_EQ(target.ByGet, form == 1) << form;
    }
}

}  // namespace
}  // namespace quillet::addon
