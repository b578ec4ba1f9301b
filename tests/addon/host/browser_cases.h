#pragma once

// The pages the extension's tests go through in Chromium and in Firefox, with
// what the site must receive: one table each, which both browsers' programs
// run. A case a browser cannot go through as a person would is marked so.

#include <ostream>
#include <string>
#include <vector>

namespace quillet::addon::test {

inline constexpr char kFilledBody[] = "user=alice&pw=s3cret+%26+more";

// --- Pages of today: the hot key fills the site's one login, and the site receives it

struct TPageFillCase {
    const char* name;
    const char* page;
    const char* postPath;
    const char* body = kFilledBody;
    const char16_t* user = u"alice";  // the saved login's user name
    bool savedCode = false;           // the login holds a one-time code typed when it was saved
    bool autoSubmit = true;           // off: the page's own button is clicked after the fill
    const char* button = "";          // what the person clicks when the fill does not submit
    bool inFirefox = true;            // false: the Chromium program alone runs it
};

inline void PrintTo(const TPageFillCase& c, std::ostream* os) {
    *os << c.name;
}

inline const std::vector<TPageFillCase>& PageFillCases() {
    static const std::vector<TPageFillCase> cases = {
        {.name = "ScriptKeptFormAutoSubmit", .page = "/framework_login.html", .postPath = "/api/login"},
        {.name = "ScriptKeptFormPagesOwnButton",
         .page = "/framework_login.html",
         .postPath = "/api/login",
         .autoSubmit = false,
         .button = "#go",
         .inFirefox = false},
        {.name = "ShadowRootForm",
         .page = "/shadow_login.html",
         .postPath = "/shadowlogin",
         .inFirefox = false},
        {.name = "ShadowRootInTheSitesOwnFrame",
         .page = "/frame_shadow.html",
         .postPath = "/shadowlogin",
         .inFirefox = false},
        {.name = "NoFormTheOneLoginButton",
         .page = "/formless_login.html",
         .postPath = "/api/login",
         .body = "user=alice&pass=s3cret+%26+more",
         .inFirefox = false},
        {.name = "NoFormEnterTakenByThePage",
         .page = "/formless_enter.html",
         .postPath = "/api/login",
         .body = "user=alice&pass=s3cret+%26+more",
         .inFirefox = false},
        {.name = "NoFormEnterTakenByASlowPage",
         .page = "/formless_enter_slow.html",
         .postPath = "/api/login",
         .body = "user=alice&pass=s3cret+%26+more",
         .inFirefox = false},
        {.name = "PhoneNumberUserName",
         .page = "/phone_login.html",
         .postPath = "/login",
         .body = "user=5551234567&pw=s3cret+%26+more",
         .user = u"5551234567"},
        {.name = "PhoneNumberWithAnInputMask",
         .page = "/phone_login.html?mask=1",
         .postPath = "/login",
         .body = "user=%28555%29+123-4567&pw=s3cret+%26+more",
         .user = u"5551234567"},
        {.name = "CustomerNumber",
         .page = "/number_login.html",
         .postPath = "/login",
         .body = "user=12345678&pw=s3cret+%26+more",
         .user = u"12345678"},
        {.name = "PasswordClearedOnFocus", .page = "/cleared_on_focus.html", .postPath = "/login"},
        {.name = "InputsRenderedAnewOnEveryInput",
         .page = "/rerender_login.html?on=input",
         .postPath = "/login"},
        {.name = "InputsRenderedAnewOnFocus",
         .page = "/rerender_login.html?on=focus",
         .postPath = "/login",
         .inFirefox = false},
        {.name = "OneTimeCodeSavedEarlierIsNotSent",
         .page = "/one_time_code.html",
         .postPath = "/login",
         .body = "user=alice&pw=s3cret+%26+more&otp=",
         .savedCode = true},
        {.name = "ClosedShadowRootForm", .page = "/closed_shadow_login.html", .postPath = "/shadowlogin"},
        // A box reading "Password" is the password field once a person clicks into it.
        {.name = "TextBoxThatTurnsIntoThePasswordField",
         .page = "/password_on_focus.html",
         .postPath = "/login"},
        {.name = "TextBoxStandingInForAHiddenPasswordField",
         .page = "/password_on_focus.html?swap=1",
         .postPath = "/login"},
        {.name = "MaxLengthShorterThanThePassword",
         .page = "/short_fields.html",
         .postPath = "/login",
         .body = "user=alice&pw=s3cret"},
    };
    return cases;
}

// --- Each value where a person would type it, and only a sign-in sent

struct TWhereCase {
    const char* name;
    const char* page;
    const char* postPath;  // where the page sends the login; null: the fill must not send it
    const char* body;      // that post's body, or (without one) the page's report of its fields
    // Where the test can read the page (Chromium): a script expression of
    // the page's fields afterwards, and what it must give.
    const char* values = nullptr;
    const char* want = nullptr;
    bool told = false;            // a "Quillet" message asks the person to sign in
    const char* notTo = nullptr;  // a path no post may reach
};

inline void PrintTo(const TWhereCase& c, std::ostream* os) {
    *os << c.name;
}

inline const std::vector<TWhereCase>& WhereCases() {
    static constexpr char kChangeValues[] =
        "['current', 'new', 'confirm'].map((id) => document.getElementById(id).value).join('|')";
    static constexpr char kChangeReport[] = "current=s3cret+%26+more&new=&confirm=";
    static const std::vector<TWhereCase> cases = {
        {.name = "ChangePasswordMarked",
         .page = "/change_password.html",
         .postPath = nullptr,
         .body = kChangeReport,
         .values = kChangeValues,
         .want = "s3cret & more||",
         .notTo = "/change"},
        {.name = "ChangePasswordUnmarked",
         .page = "/change_password.html?marked=0",
         .postPath = nullptr,
         .body = kChangeReport,
         .values = kChangeValues,
         .want = "s3cret & more||",
         .notTo = "/change"},
        {.name = "TrapFieldsBeforeTheRealOnes",
         .page = "/trap_login.html",
         .postPath = "/login",
         .body = "login=&pass_trap=&email=&pw_hidden=&website=&pw_aria=&user=alice&pw=s3cret+%26+more"},
        {.name = "SignInDialogNotYetOpened",
         .page = "/dialog_login.html",
         .postPath = "/login",
         .body = kFilledBody},
        {.name = "SignUpBesideSignIn",
         .page = "/signup_and_login.html",
         .postPath = "/login",
         .body = kFilledBody,
         .notTo = "/join"},
        {.name = "OnlyADivSignsIn",
         .page = "/div_button_login.html",
         .postPath = nullptr,
         .body = nullptr,
         .values = "[user.value, pw.value].join('|')",
         .want = "alice|s3cret & more",
         .told = true,
         .notTo = "/api/login"},
        // Only the one sign-in form of the site gets the login.
        {.name = "InjectedFormOfAnotherSite",
         .page = "/injected_form.html",
         .postPath = "/login",
         .body = kFilledBody,
         .notTo = "/steal"},
        {.name = "InjectedFormOfAnotherSiteVisible",
         .page = "/injected_form.html?visible=1",
         .postPath = "/login",
         .body = kFilledBody,
         .notTo = "/steal"},
        {.name = "SearchBoxesOfThePasswordsName",
         .page = "/search_and_login.html",
         .postPath = "/login",
         .body = "user=alice&pass=&pw=s3cret+%26+more&q="},
        {.name = "TrapBelowTheWindow",
         .page = "/trap_below_login.html",
         .postPath = "/login",
         .body = "pass=&user=alice&pw=s3cret+%26+more"},
        {.name = "PasswordFieldsHiddenEachItsOwnWay",
         .page = "/hidden_ways.html",
         .postPath = "/login",
         .body = "pass=&pass=&pass=&pass=&pass=&pass=&pass=&pass=&user=alice&pw=s3cret+%26+more"},
        {.name = "PasswordClearedOnFocus",
         .page = "/cleared_on_focus.html",
         .postPath = "/login",
         .body = kFilledBody},
        {.name = "TextBoxThatTurnsIntoThePasswordField",
         .page = "/password_on_focus.html",
         .postPath = "/login",
         .body = kFilledBody},
        {.name = "TextBoxStandingInForAHiddenPasswordField",
         .page = "/password_on_focus.html?swap=1",
         .postPath = "/login",
         .body = kFilledBody},
        // A box reading "Password" that its page never turns into a password
        // field: that word is no password to send, and the person is told.
        {.name = "TextBoxThatNeverTurnsIntoThePasswordField",
         .page = "/password_on_focus.html?still=1",
         .postPath = nullptr,
         .body = nullptr,
         .values = "pw.value",
         .want = "Password",
         .told = true},
        // Sent by the form's own means or not at all, and the person told.
        {.name = "HeldPostBesideAnEyeAndAForgotButton",
         .page = "/held_post_login.html",
         .postPath = "/api/login",
         .body = "user=alice&pw=s3cret+%26+more&type=password",
         .told = true,
         .notTo = "/forgot"},
        // The one other button beside the password is no way to send it.
        {.name = "HeldPostBesideAnEyeAlone",
         .page = "/held_post_login.html?only=eye",
         .postPath = "/api/login",
         .body = "user=alice&pw=s3cret+%26+more&type=password",
         .told = true},
        {.name = "HeldPostBesideAForgotButtonAlone",
         .page = "/held_post_login.html?only=forgot",
         .postPath = "/api/login",
         .body = "user=alice&pw=s3cret+%26+more&type=password",
         .told = true,
         .notTo = "/forgot"},
        {.name = "PageSwallowsThePostItLeftToTheBrowser",
         .page = "/swallowed_post.html",
         .postPath = nullptr,
         .body = nullptr,
         .told = true,
         .notTo = "/login"},
        {.name = "RequiredBoxUnticked",
         .page = "/required_login.html",
         .postPath = nullptr,
         .body = nullptr,
         .values = "[user.value, pw.value].join('|')",
         .want = "alice|s3cret & more",
         .told = true,
         .notTo = "/login"},
        {.name = "FormSentByGetToItsOwnPage",
         .page = "/get_login.html",
         .postPath = nullptr,
         .body = nullptr,
         .values = "[user.value, pw.value, location.search].join('|')",
         .want = "alice|s3cret & more|",
         .told = true},
        // No saved password where a new one is chosen, or where the sign-in is done.
        {.name = "ChangeFormOfTwoUnmarkedFields",
         .page = "/change_two.html",
         .postPath = nullptr,
         .body = nullptr,
         .values = "[current.value, document.getElementById('new').value].join('|')",
         .want = "s3cret & more|",
         .notTo = "/change"},
        // The same with nothing but the labels to tell the new field.
        {.name = "ChangeFormOfTwoFieldsToldByTheirLabels",
         .page = "/change_two_plain.html",
         .postPath = nullptr,
         .body = "p1=s3cret+%26+more&p2=",
         .values = "[p1.value, p2.value].join('|')",
         .want = "s3cret & more|",
         .notTo = "/change"},
        {.name = "RegistrationPage",
         .page = "/register.html",
         .postPath = nullptr,
         .body = nullptr,
         .values = "[email.value, pw.value, pw2.value].join('|')",
         .want = "||",
         .told = true,
         .notTo = "/register"},
        {.name = "CodeStepAfterTheSignIn",
         .page = "/code_step.html",
         .postPath = nullptr,
         .body = nullptr,
         .values = "[code.value, pw.value].join('|')",
         .want = "|",
         .told = true,
         .notTo = "/login"},
    };
    return cases;
}

// The page fills Firefox's program runs.
inline std::vector<TPageFillCase> PageFillCasesInFirefox() {
    std::vector<TPageFillCase> chosen;
    for (const TPageFillCase& c : PageFillCases())
        if (c.inFirefox)
            chosen.push_back(c);
    return chosen;
}

}  // namespace quillet::addon::test
