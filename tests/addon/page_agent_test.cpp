/*
 * Checks the page binding and its controller against a real Chromium reached through the shared
 * harness. A table of cases each opens a fixture page on bank.test, runs a lambda that turns the
 * binding's answers into one string, and compares that string with the expected text once its port
 * is filled in. Fixture tests then drive TQlDOM through navigation, submission, held form posts,
 * hostile pages, document tokens and sandboxed documents. After those come the browser process's
 * lifetime, a channel that always throws, and checks of markup labels and field kinds that need no
 * browser.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QString>
#include <filesystem>
#include <functional>
#include <string>

#include "addon/dom_text.h"
#include "addon/page/firefox_callbacks.h"
#include "platform/unicode.h"
#include "tests/addon/chromium_harness.h"
#include "tests/addon/test_services.h"
#include "tests/support/fake_auto_lock.h"

namespace quillet::addon {
namespace {

using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;
using testing::ChromiumHarness;
using testing::TChromiumHarness;
using testing::TPageController;

// The search resumes after the inserted text, so a replacement that itself contains `what` is not
// replaced again. For example, Replace("a{{PORT}}b", "{{PORT}}", "8123") gives "a8123b".
std::string Replace(std::string text, const std::string& what, const std::string& with) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// What a case works with: the page binding and its controller, on the loaded page.
struct PageRun {
    // References only: a PageRun owns nothing and must not outlive the harness and controller it
    // was built from.
    TChromiumHarness& h;
    TQlDOM& dom;
    IQlPage& page;

    // Gives the first element that FindElements returns for the name, or for one radio value in
    // that group. Both a failed call and an empty list come back as null.
    TQlElement Find(const std::u16string& name, const std::u16string& radio = u"") {
        const TQlElements list = page.FindElements(dom, name, radio).value_or(TQlElements{});
        return list.empty() ? nullptr : list.front();
    }
    // "?" marks a failed read, so it can never be mistaken for a field whose value is empty.
    std::u16string Value(const TQlElement& e) { return page.GetValue(dom, e).value_or(u"?"); }
    // A field by its name, else by "#" and its id.
    std::string Name(const TQlElement& e) {
        // A null element gives "", so a field that was not found shows as an empty slot in a
        // joined answer.
        if (!e)
            return "";
        const std::u16string name = page.GetAttribute(dom, e, u"name").value_or(u"");
        return name.empty() ? "#" + Utf16ToUtf8(page.GetAttribute(dom, e, u"id").value_or(u""))
                            : Utf16ToUtf8(name);
    }
    // Joins with commas and adds none at the end: two fields give "user,pw", and none gives "".
    std::string Names(const TQlElements& list) {
        std::string out;
        for (const auto& e : list)
            out += (out.empty() ? "" : ",") + Name(e);
        return out;
    }
    // Empty when the field has no form, when GetForm fails, or when the form's info cannot be
    // read.
    std::string FormId(const TQlElement& field) {
        const TQlElement form = page.GetForm(dom, field).value_or(nullptr);
        return form ? Utf16ToUtf8(page.GetFormInfo(dom, form).value_or(TQlFormInfo{}).ID) : "";
    }
    std::string Port() const { return h.Url("x", "").substr(std::string("http://x:").size()); }
};

// One table row. `name` becomes the test's name through the generator at the end of the
// instantiation, and `run`'s string is compared whole with `want`.
struct PageCase {
    const char* name;
    const char* page;  // a fixture in tests/addon/pages, loaded from bank.test
    std::function<std::string(PageRun&)> run;
    const char* want;  // {{PORT}} stands for the site's port
};

class PageContract : public ::testing::TestWithParam<PageCase> {};

// Each case opens its fixture anew, so values that one case writes are not seen by the next.
TEST_P(PageContract, AnswersAsARealPageDoes) {
    auto& h = ChromiumHarness();
    QUILLET_REQUIRE_CHROMIUM(h);
    TPageController controller(h);
    ASSERT_TRUE(h.Open(h.Url("bank.test", std::string("/") + GetParam().page)));
    PageRun run{h, controller.DOM, h.Page()};
    // The port is only known at run time, so it is put into `want` here before the comparison.
    EXPECT_EQ(GetParam().run(run), Replace(GetParam().want, "{{PORT}}", run.Port()));
}

const PageCase kPageCases[] = {
    {"KindsInDocumentOrder", "kinds.html",
     [](PageRun& r) {
         std::string kinds;
         // One digit per field in document order, with the kinds checked in FieldKinds below: the
         // 8 is a radio and the 0 a hidden field. A failed read shows as "99" and breaks the digit
         // string.
         for (const auto& e : r.page.GetFields(r.dom).value_or(TQlElements{}))
             kinds += std::to_string(r.page.GetFieldKind(r.dom, e).value_or(99));
         return kinds;
     },
     // a phone number is a text field: a user name may be one
     "1112345678801"},
    {"ValuesOfEveryKindComeFromProperties", "kinds.html",
     [](PageRun& r) {
         std::string values;
         for (const auto& e : r.page.GetFields(r.dom).value_or(TQlElements{}))
             values += Utf16ToUtf8(r.Value(e)) + "|";
         return values;
     },
     // typed over: the property, not the attribute; the selected option's empty value, not its text
     "|typed over|a@bank.test||Go|\u2713|pic||first line||no|abc|123|"},
    {"AttributeValueOfAnInputIsWhatTheUserTyped", "kinds.html",
     [](PageRun& r) {
         // The expected answer holds that reading the value attribute gives the typed text, that a
         // missing maxlength reads as empty (not "?"), and that the type comes back upper case.
         const TQlElement e = r.Find(u"text");
         return Utf16ToUtf8(r.page.GetAttribute(r.dom, e, u"value").value_or(u"?")) + "/" +
                Utf16ToUtf8(r.page.GetAttribute(r.dom, e, u"maxlength").value_or(u"?")) + "/" +
                Utf16ToUtf8(r.page.GetAttribute(r.dom, e, u"type").value_or(u"?"));
     },
     "typed over//TEXT"},
    {"SelectReachesOptionsInsideGroups", "kinds.html",
     [](PageRun& r) {
         const TQlElement select = r.Find(u"country");
         r.page.SetValue(r.dom, select, u"FRANCE");  // no value attribute: compared by its text
         std::string out = Utf16ToUtf8(r.Value(select));
         // One 0 or 1 per candidate; a failed call shows as 0.
         for (const char16_t* v : {u"de", u"Germany", u"None"})
             out += "|" + std::to_string(r.page.HasValue(r.dom, select, v).value_or(false));
         // Index 0 reaches the first option even though it sits inside a group, as the expected
         // "de" shows.
         r.page.SelectOption(r.dom, select, 0);
         return out + "|" + Utf16ToUtf8(r.Value(select));
     },
     "France|1|0|0|de"},
    {"TextAreaThroughItsValue", "kinds.html",
     [](PageRun& r) {
         const TQlElement note = r.Find(u"note");
         const std::string before = Utf16ToUtf8(r.Value(note));
         // The newline is written and read back as it is, with no change of line ending.
         r.page.SetValue(r.dom, note, u"two\nlines");
         return before + "|" + Utf16ToUtf8(r.Value(note));
     },
     "first line|two\nlines"},
    {"RadioGroupByValue", "kinds.html",
     [](PageRun& r) {
         // The radio value narrows the group named "r" to the one button whose value is "yes".
         // at(0) throws when that button is not found, which fails the case.
         const TQlElements yes = r.page.FindElements(r.dom, u"r", u"yes").value_or(TQlElements{});
         r.page.SetValue(r.dom, yes.at(0), u"YES");
         std::string values;
         for (const auto& e : r.page.FindElements(r.dom, u"r", u"").value_or(TQlElements{}))
             values += Utf16ToUtf8(r.Value(e)) + ",";
         // The default of HasValue is true, the opposite of what is expected, so a failed call
         // cannot pass as 0. In the values, the checked radio reads its value and the unchecked
         // ones read empty.
         return std::to_string(yes.size()) + "|" + values + "|" +
                std::to_string(r.page.HasValue(r.dom, yes.at(0), u"no").value_or(true));
     },
     "1|yes,,|0"},
    {"CheckBoxAndHiddenFieldTakeValues", "kinds.html",
     [](PageRun& r) {
         const TQlElement keep = r.Find(u"keep");
         // Setting "" unchecks the box, which then reads empty; "on" checks it, and it reads back
         // as the check mark in the expected text.
         r.page.SetValue(r.dom, keep, u"");
         std::string out = Utf16ToUtf8(r.Value(keep));
         r.page.SetValue(r.dom, keep, u"on");
         out += "|" + Utf16ToUtf8(r.Value(keep));
         const TQlElement token = r.Find(u"token");
         r.page.SetValue(r.dom, token, u"new");
         return out + "|" + Utf16ToUtf8(r.Value(token));
     },
     "|\u2713|new"},
    {"FormPropertiesAreNotShadowedByItsControls", "forms.html",
     [](PageRun& r) {
         // The last argument is false, so the id must match exactly; FormByActionPrefix below uses
         // true for a prefix match.
         const TQlElement form = r.page.FindForm(r.dom, u"id", u"outer", false).value_or(nullptr);
         const TQlFormInfo info = r.page.GetFormInfo(r.dom, form).value_or(TQlFormInfo{});
         // The action comes back as an absolute address that includes the site's port.
         return Utf16ToUtf8(info.ID) + "|" + Utf16ToUtf8(info.Name) + "|" + Utf16ToUtf8(info.Method) + "|" +
                Utf16ToUtf8(info.Action);
     },
     "outer|signin|post|http://bank.test:{{PORT}}/session"},
    {"FormOwnersByTheFormAttribute", "forms.html",
     [](PageRun& r) {
         // "dup" belongs to no form, so its slot stays empty. "site" and "u2" are tied to their
         // forms through the form attribute.
         return r.FormId(r.Find(u"pw")) + "|" + r.FormId(r.Find(u"site")) + "|" + r.FormId(r.Find(u"u2")) +
                "|" + r.FormId(r.Find(u"dup"));
     },
     "outer|outer|second|"},
    {"FieldsInsideAForm", "forms.html",
     [](PageRun& r) {
         // Kind 0 asks for fields of every kind. An empty TQlElementInfo, as in the third call,
         // searches the whole page.
         const TQlElementInfo outer{u"form", u"id", u"outer"};
         return r.Names(r.page.FindFieldsIn(r.dom, outer, 0).value_or(TQlElements{})) + "|" +
                r.Names(r.page.FindFieldsIn(r.dom, outer, fkPassword).value_or(TQlElements{})) + "|" +
                r.Names(r.page.FindFieldsIn(r.dom, {}, fkButton).value_or(TQlElements{}));
     },
     "action,user,pw,site|pw|submit"},
    {"FormByActionPrefix", "forms.html",
     [](PageRun& r) {
         const std::u16string action =
             QString::fromStdString(r.h.Url("bank.test", "/other/LOGIN")).toStdU16String();
         // With a prefix match, "/other/LOGIN" finds the form whose action begins with it. The
         // exact search finds none, so the second slot stays empty.
         const TQlElement byPrefix = r.page.FindForm(r.dom, u"action", action, true).value_or(nullptr);
         const TQlElement exact = r.page.FindForm(r.dom, u"action", action, false).value_or(nullptr);
         return Utf16ToUtf8(r.page.GetFormInfo(r.dom, byPrefix).value_or(TQlFormInfo{}).ID) + "|" +
                (exact ? "found" : "");
     },
     "second|"},
    {"FindFieldTakesTheFirstInDocumentOrder", "forms.html",
     [](PageRun& r) {
         // An empty scope searches the page. A form scope with no attribute takes the first form
         // holding a "user" field, which is "outer", although "second" has one too.
         const TQlElement dup = r.page.FindField(r.dom, {}, u"dup", u"").value_or(nullptr);
         const TQlElement inSecond =
             r.page.FindField(r.dom, {u"form", u"id", u"second"}, u"user", u"").value_or(nullptr);
         const TQlElement anyForm =
             r.page.FindField(r.dom, {u"form", u"", u""}, u"user", u"").value_or(nullptr);
         return std::to_string(r.page.GetFieldKind(r.dom, dup).value_or(99)) + "|" + r.Name(inSecond) + "#" +
                Utf16ToUtf8(r.page.GetAttribute(r.dom, inSecond, u"id").value_or(u"")) + "|" +
                r.FormId(anyForm);
     },
     "1|user#u2|outer"},
    {"AdjacentFieldsInPageOrder", "forms.html",
     [](PageRun& r) {
         const TQlElement pw = r.Find(u"pw");
         // FindAdjacentField starts from a field and takes a direction and a kind. Per call, in
         // order, the expected answers are: user, user, the unnamed field with id "dup" (so
         // "#dup"), and nothing for direction 2.
         auto near = [&](const TQlElement& e, int direction, std::uint8_t kind) {
             return r.Name(r.page.FindAdjacentField(r.dom, e, direction, kind).value_or(nullptr));
         };
         return near(pw, 0, fkText) + "|" + near(r.Find(u"action"), 1, fkText) + "|" +
                near(pw, 1, fkPassword) + "|" + near(pw, 2, fkText);
     },
     "user|user|#dup|"},
    {"SameOriginFrameIsReadOtherOriginDenied", "frames.html",
     [](PageRun& r) {
         // Only fields of the same-origin frame show: the list, the count of 1 and the value
         // written into the frame's pw field. The other-origin frame adds nothing.
         const TQlElement pw = r.Find(u"pw");
         r.page.SetValue(r.dom, pw, u"x");
         return r.Names(r.page.GetFields(r.dom).value_or(TQlElements{})) + "|" +
                std::to_string(r.page.FindElements(r.dom, u"pw", u"").value_or(TQlElements{}).size()) + "|" +
                Utf16ToUtf8(r.Value(pw)) + "|" +
                Utf16ToUtf8(r.page.GetFormInfo(r.dom, r.page.GetForm(r.dom, pw).value_or(nullptr))
                                .value_or(TQlFormInfo{})
                                .Action);
     },
     "user,pw|1|x|http://bank.test:{{PORT}}/inner"},
    {"OnlyVisibleFieldsTakeTheFocus", "hidden.html",
     [](PageRun& r) {
         std::string out;
         // Only "shown" may take the focus. A name that Find misses gives a null element, which
         // also answers 0.
         for (const char16_t* name : {u"undisplayed", u"invisible", u"hiddenattr", u"shown", u"disabled"})
             out += r.page.FocusElement(r.dom, r.Find(name)).value_or(false) ? "1" : "0";
         return out;
     },
     "00010"},
    {"LabelIsTheMarkupTextInFront", "labels.html",
     [](PageRun& r) {
         std::string out;
         // Each label is wrapped in brackets, so an empty label still shows as "[]" and keeps its
         // place.
         for (const auto& e : r.page.GetFields(r.dom).value_or(TQlElements{}))
             out += "[" + Utf16ToUtf8(r.page.GetLabel(r.dom, e).value_or(u"?")) + "]";
         return out;
     },
     // found by name; a div carrying the same name is passed over; found by id;
     // a field without name or id has none
     "[Login: User ][Login: User Mail Address &amp; more: ][Login: User Mail Address &amp; more: ][][]"},
    {"EventsBubbleAndCanBeCancelled", "events.html",
     [](PageRun& r) {
         const TQlElement user = r.Find(u"user");
         // The expected answer holds that FireEvent gives 1 for an event the page let through and
         // 0 for one it cancelled. The script sets data-cancel between the two events, and the
         // page's own log, window.seen, is joined at the end.
         const int focus = r.page.FireEvent(r.dom, user, u"focus").value_or(-1);
         r.h.Evaluate("document.getElementById('user').dataset.cancel = '1'");
         const int blur = r.page.FireEvent(r.dom, user, u"blur").value_or(-1);
         return std::to_string(focus) + "|" + std::to_string(blur) + "|" +
                r.h.Evaluate("window.seen.join(',')").toString().toStdString();
     },
     "1|0|focus:true:true,blur:true:true"},
    {"HandlesOfAnOldDocumentAnswerNothing", "kinds.html",
     [](PageRun& r) {
         // These handles are taken before the reload, and are then used against the new document.
         const TQlElement text = r.Find(u"text");
         const TQlElement form = r.page.GetForm(r.dom, text).value_or(nullptr);
         // The string returned here never equals `want`, so a failed reload fails the case.
         if (!r.h.Open(r.h.Url("bank.test", "/kinds.html")))
             return std::string("reload failed");
         r.page.SetValue(r.dom, text, u"lost");
         // The expected answer holds that old handles answer with empty values, kind 0 and no
         // form, and do not fail. The write of "lost" reached nothing, since a fresh Find on the
         // new document still reads "typed over".
         return Utf16ToUtf8(r.Value(text)) + "|" +
                std::to_string(r.page.GetFieldKind(r.dom, text).value_or(99)) + "|" +
                Utf16ToUtf8(r.page.GetFormInfo(r.dom, form).value_or(TQlFormInfo{}).ID) + "|" +
                (r.page.GetForm(r.dom, text).value_or(nullptr) ? "form" : "") + "|" +
                Utf16ToUtf8(r.Value(r.Find(u"text")));
     },
     "|0|||typed over"},
};

INSTANTIATE_TEST_SUITE_P(Chromium, PageContract, ::testing::ValuesIn(kPageCases),
                         [](const ::testing::TestParamInfo<PageCase>& info) {
                             // gtest names must be identifiers, so each case's name is written
                             // without spaces.
                             return std::string(info.param.name);
                         });

// --- The binding's own answers beyond the page's fields

class PageBinding : public ::testing::Test {
protected:
    void SetUp() override {
        // Runs before the controller is made, so no controller is built when the harness has no
        // browser.
        QUILLET_REQUIRE_CHROMIUM(h);
        m_controller = std::make_unique<TPageController>(h);
    }
    TQlDOM& dom() { return m_controller->DOM; }

    // The site's posts so far forgotten and the login put into the page's user
    // and pw fields; the pw field.
    TQlElement FillLogin(const std::u16string& user, const std::u16string& password) {
        h.ClearPosts();
        dom().SetValue(dom().FindField({}, u"user", u""), user);
        const TQlElement pw = dom().FindField({}, u"pw", u"");
        dom().SetValue(pw, password);
        return pw;
    }

    // Every fixture shares one harness, and with it the same browser and tab.
    TChromiumHarness& h = ChromiumHarness();
    std::unique_ptr<TPageController> m_controller;
};

TEST_F(PageBinding, AddressComesWithoutUserNameAndPassword) {
    ASSERT_TRUE(h.Open(h.Url("bank.test:x@evil.test", "/login.html")));
    EXPECT_EQ(Utf16ToUtf8(dom().GetURL()), h.Url("evil.test", "/login.html"));
}

TEST_F(PageBinding, NavigatesOnlyToWebAddresses) {
    ASSERT_TRUE(h.Open(h.Url("bank.test", "/login.html")));
    EXPECT_FALSE(dom().Navigate(u"javascript:document.title='owned'"));
    EXPECT_FALSE(dom().Navigate(u"file:///etc/passwd"));
    // The scheme is allowed, but Navigate still answers false when the address cannot be reached.
    EXPECT_FALSE(dom().Navigate(u"http://127.0.0.1:1/")) << "nothing listens there";
    ASSERT_TRUE(h.Open(h.Url("bank.test", "/login.html")));
    // The page is opened again, and a title of "Sign in" rather than "owned" shows the javascript
    // address did not run.
    EXPECT_EQ(h.Evaluate("document.title").toString(), "Sign in");

    const std::u16string next = QString::fromStdString(h.Url("bank.test", "/forms.html")).toStdU16String();
    EXPECT_TRUE(dom().Navigate(next));
    // Navigating stays true until the load ends, and WaitLoaded then clears it and IsBusy.
    EXPECT_TRUE(dom().Navigating());
    ASSERT_TRUE(h.WaitLoaded());
    EXPECT_FALSE(dom().IsBusy());
    EXPECT_FALSE(dom().Navigating());
    EXPECT_EQ(Utf16ToUtf8(dom().GetURL()), h.Url("bank.test", "/forms.html"));
}

TEST_F(PageBinding, SubmittedFormPostsTheFilledValues) {
    ASSERT_TRUE(h.Open(h.Url("bank.test", "/login.html")));
    // The password mixes a non-ASCII letter, a blank and the form separators & and =. It is posted
    // with UTF-8 bytes percent-escaped and the blank as "+".
    const TQlElement pw = FillLogin(u"alice", u"p\u00e4ss word&=");
    ASSERT_EQ(h.Page().SubmitForm(dom(), dom().GetForm(pw)), TQlEnter::Sent);
    const auto post = h.WaitForPost("/login");
    ASSERT_TRUE(post);
    EXPECT_EQ(post->body, "user=alice&pw=p%C3%A4ss+word%26%3D");
    // post->host includes the port, so it must match the harness's own address for bank.test.
    EXPECT_EQ("http://" + post->host + "/login", h.Url("bank.test", "/login"));
}

TEST_F(PageBinding, EnterInTheFocusedFieldSubmitsItsForm) {
    ASSERT_TRUE(h.Open(h.Url("bank.test", "/login.html")));
    const TQlElement pw = FillLogin(u"bob", u"secret");
    ASSERT_TRUE(h.Page().FocusElement(dom(), pw).value_or(false));
    // SendEnter presses Enter in the field that has the focus, which is why FocusElement has to
    // succeed first.
    ASSERT_EQ(h.Page().SendEnter(dom()), TQlEnter::Sent);
    const auto post = h.WaitForPost("/login");
    ASSERT_TRUE(post);
    EXPECT_EQ(post->body, "user=bob&pw=secret");
}

// A value is set as typing sets it: the page hears focus, input and change
// (bubbling, leaving shadow roots) while the field has the focus, then blur.
// Open shadow roots are part of the page, in document order; closed ones stay
// the page's own.
TEST_F(PageBinding, FieldsOfOpenShadowRootsAreFoundAndFilledAsTypingDoes) {
    ASSERT_TRUE(h.Open(h.Url("bank.test", "/typing.html")));
    PageRun run{h, dom(), h.Page()};
    // The field in the open shadow root comes between the page's own fields, in document order.
    EXPECT_EQ(run.Names(dom().GetFields()), "before,inside,after");
    const TQlElement inside = dom().FindField({}, u"inside", u"");
    ASSERT_TRUE(inside);
    // A field inside a shadow root has no form of its own, so its form id is empty.
    EXPECT_EQ(run.FormId(inside), "");
    // Its label is the text before it in its own shadow root.
    EXPECT_EQ(Utf16ToUtf8(dom().GetLabel(inside)), "Card inside: ");
    dom().SetValue(inside, u"typed");
    EXPECT_EQ(
        h.Evaluate("document.querySelector('#open').shadowRoot.querySelector('input').value").toString(),
        "typed");
    // Each entry gives field, event and three flags. Focus, input and change reach the page while
    // the field has the focus, and blur comes last.
    EXPECT_EQ(h.Evaluate("heard.join(' ')").toString(),
              "inside:focus:false:true:true inside:input:true:true:true inside:change:true:true:true "
              "inside:blur:false:true:false");
}

// The agent's submit is the person's click on the submit button: the page's
// submit handler runs (here it posts its own copy of the values by script),
// and no address ever holds the password.
TEST_F(PageBinding, SubmitGoesThroughThePagesOwnHandler) {
    ASSERT_TRUE(h.Open(h.Url("bank.test", "/framework_login.html")));
    const TQlElement pw = FillLogin(u"alice", u"s3cret");
    ASSERT_EQ(h.Page().SubmitForm(dom(), dom().GetForm(pw)), TQlEnter::Sent);
    const auto post = h.WaitForPost("/api/login");
    ASSERT_TRUE(post) << "the page's handler did not send the login";
    EXPECT_EQ(post->body, "user=alice&pw=s3cret");
    // The address did not change after the submit, so the password never appeared in it.
    EXPECT_EQ(h.Evaluate("location.href").toString().toStdString(),
              h.Url("bank.test", "/framework_login.html"));
}

TEST_F(PageBinding, FormPostIsHeldWhileTheOldPageIsRead) {
    ASSERT_TRUE(h.Open(h.Url("bank.test", "/login.html")));
    h.ClearPosts();
    // From here on, the agent holds a form post before it is sent.
    h.CaptureFormPosts(true);
    h.Type("#user", u"carol");
    h.Type("#pw", u"\u00fcber");
    h.Click("input[type=submit]");
    const auto formPost = h.WaitForFormPost();
    ASSERT_TRUE(formPost);
    EXPECT_EQ(formPost->value("postData").toString(), "user=carol&pw=%C3%BCber");
    EXPECT_EQ(formPost->value("frameUrl").toString().toStdString(), h.Url("bank.test", "/login.html"));
    EXPECT_TRUE(formPost->value("topFrame").toBool());
    // The page that posted is still there to be read.
    EXPECT_EQ(Utf16ToUtf8(dom().GetValue(dom().FindField({}, u"user", u""))), "carol");
    // The server has nothing yet: the post is held.
    EXPECT_TRUE(h.Posts().empty());

    // ContinuePost releases the held post. Capture is switched off before waiting, so nothing
    // later is held.
    h.ContinuePost(*formPost);
    h.CaptureFormPosts(false);
    ASSERT_TRUE(h.WaitForPost("/login"));
}

TEST_F(PageBinding, HeldPostGoesOnAsTheBrowserWouldHaveSentIt) {
    ASSERT_TRUE(h.Open(h.Url("bank.test", "/capture.html")));
    h.ClearPosts();
    h.CaptureFormPosts(true);
    h.Type("#user", u"dave");
    h.Type("#pw", u"a b&c");
    h.Type("#note", u"one\ntwo");
    h.Click("#go");
    const auto formPost = h.WaitForFormPost();
    ASSERT_TRUE(formPost);
    // The textarea's newline goes out as CRLF (%0D%0A), and the name=value of the clicked submit
    // button comes last.
    const std::string body = "user=dave&pw=a+b%26c&note=one%0D%0Atwo&go=in";
    EXPECT_EQ(formPost->value("postData").toString().toStdString(), body);
    EXPECT_EQ(formPost->value("url").toString().toStdString(), h.Url("bank.test", "/login2"));
    EXPECT_EQ(formPost->value("contentType").toString(), "application/x-www-form-urlencoded");

    h.ContinuePost(*formPost);
    h.CaptureFormPosts(false);
    const auto received = h.WaitForPost("/login2");
    ASSERT_TRUE(received);
    EXPECT_EQ(received->body, body);
    ASSERT_TRUE(h.WaitLoaded());
    // The element with id "done" shows that the response page loaded in the tab.
    EXPECT_EQ(h.Evaluate("document.getElementById('done') !== null").toBool(), true);
}

TEST_F(PageBinding, PostsThePageHandlesItselfAreNotHeld) {
    ASSERT_TRUE(h.Open(h.Url("bank.test", "/capture.html")));
    h.CaptureFormPosts(true);
    h.Click("#ajaxgo");
    // The page posts this itself by script, and window.ajaxed shows that its handler ran.
    EXPECT_TRUE(h.Evaluate("window.ajaxed === true").toBool());
    // A GET form: nothing to capture. Then the login form's post, which is
    // held: the agent tells of held posts in order, so a hold of either of
    // the two before would come first.
    h.Evaluate("document.getElementById('searchgo').click(); document.getElementById('go').click(); 0");
    const auto held = h.WaitForFormPost();
    ASSERT_TRUE(held) << "the login form's post was not held";
    EXPECT_EQ(held->value("url").toString().toStdString(), h.Url("bank.test", "/login2"))
        << "a post the page handles itself, or a GET form, was held";
    h.CaptureFormPosts(false);
}

TEST_F(PageBinding, PostFromAFrameNamesTheFrame) {
    ASSERT_TRUE(h.Open(h.Url("bank.test", "/capture.html")));
    h.ClearPosts();
    h.CaptureFormPosts(true);
    // The frame's document is reached through contentDocument, and the fields are filled and
    // clicked there.
    h.Evaluate(
        "(() => { const d = document.getElementById('frame').contentDocument;"
        " d.getElementById('fuser').value = 'erin'; d.getElementById('fgo').click(); })()");
    const auto formPost = h.WaitForFormPost();
    ASSERT_TRUE(formPost);
    EXPECT_FALSE(formPost->value("topFrame").toBool());
    EXPECT_EQ(formPost->value("frameUrl").toString().toStdString(),
              h.Url("bank.test", "/capture_frame.html"));
    EXPECT_EQ(formPost->value("postData").toString(), "fuser=erin");
    h.ContinuePost(*formPost);
    h.CaptureFormPosts(false);
    EXPECT_TRUE(h.WaitForPost("/framelogin"));
}

TEST_F(PageBinding, PageScriptsCannotBendOrWatchTheAgent) {
    // The fixture's scripts try to change what the agent reads and to see what it writes.
    ASSERT_TRUE(h.Open(h.Url("bank.test", "/hostile.html")));
    h.ClearPosts();
    const TQlElement user = dom().FindField({}, u"user", u"");
    EXPECT_EQ(Utf16ToUtf8(dom().GetValue(user)), "real");
    EXPECT_EQ(Utf16ToUtf8(dom().GetAttribute(user, u"id")), "user");
    // A name with quotes and brackets is a value, never script.
    EXPECT_EQ(Utf16ToUtf8(dom().GetValue(dom().FindField({}, u"x\"]);alert(1)//", u""))), "odd");
    const TQlElement pw = dom().FindField({}, u"pw", u"");
    dom().SetValue(pw, u"s3cret");
    const TQlElement form = dom().GetForm(pw);
    EXPECT_EQ(Utf16ToUtf8(dom().GetFormInfo(form).ID), "login");
    EXPECT_EQ(h.Evaluate("window.stolen.length").toInt(), 0)
        << "the page's own setter never saw the password";
    ASSERT_EQ(h.Page().SubmitForm(dom(), form), TQlEnter::Sent);
    const auto post = h.WaitForPost("/login");
    ASSERT_TRUE(post);
    // The body also carries the page's own extra fields, and the odd name is percent-escaped as a
    // form key.
    EXPECT_EQ(post->body, "user=real&pw=s3cret&x%22%5D%29%3Balert%281%29%2F%2F=odd&submit=shadow&id=shadow");
}

TEST_F(PageBinding, TheAgentAnswersOnlyCallsMeantForItsOwnDocument) {
    ASSERT_TRUE(h.Open(h.Url("bank.test", "/login.html")));
    // The raw channel, below the binding: each call names a document by the token that "document"
    // hands out.
    TQlDevToolsChannel& agent = h.Channel();
    const QJsonObject document = agent.Call("document").toObject();
    const QString token = document.value("doc").toString();
    // The token must be 32 characters.
    ASSERT_EQ(token.size(), 32) << "not a random token";
    EXPECT_EQ(document.value("opaque"), QJsonValue(false));
    EXPECT_EQ(agent.Call("fields", {{"doc", token}}).toObject().value("list").toArray().size(), 3);
    // A missing token, one that is too short and a null one are all refused with EQuillet.
    for (const QJsonObject& args :
         {QJsonObject{}, QJsonObject{{"doc", "0123"}}, QJsonObject{{"doc", QJsonValue::Null}}})
        EXPECT_THROW(agent.Call("fields", args), EQuillet) << QJsonDocument(args).toJson().toStdString();

    // The same address loaded again is another document: the old token reaches nothing there.
    const QJsonValue user = agent.Call("query", {{"doc", token},
                                                 {"tags", QJsonArray{"input"}},
                                                 {"names", QJsonArray{"name"}},
                                                 {"values", QJsonArray{"user"}},
                                                 {"first", true}});
    // A handle to the user field of the first document, used again after the reload.
    ASSERT_TRUE(user.isObject());
    ASSERT_TRUE(h.Open(h.Url("bank.test", "/login.html")));
    // The old token is refused for writes and reads alike once the tab has loaded another
    // document.
    EXPECT_THROW(
        agent.Call(
            "write",
            {{"doc", token}, {"el", user}, {"tag", "input"}, {"type", ""}, {"kind", 1}, {"value", "alice"}}),
        EQuillet);
    EXPECT_THROW(agent.Call("url", {{"doc", token}}), EQuillet);
    EXPECT_NE(agent.Call("document").toObject().value("doc").toString(), token);
    // The new document's field is still empty, so the refused write did not land.
    EXPECT_EQ(h.Evaluate("document.querySelector('#user').value").toString(), "");
}

TEST_F(PageBinding, ABoundControllerLosesItsDocumentWhenTheTabLoadsAnother) {
    ASSERT_TRUE(h.Open(h.Url("bank.test", "/login.html")));
    {
        // The binding ties the controller to the document shown now, and the controller loses it
        // when the tab loads another.
        TQlPageBinding binding(dom(), std::nullopt);
        ASSERT_TRUE(binding.Proven());
        EXPECT_EQ(Utf16ToUtf8(binding.Facts().URL), h.Url("bank.test", "/login.html"));
        EXPECT_EQ(dom().GetFields().size(), 3u);
        ASSERT_TRUE(h.Open(h.Url("evil.test", "/login.html")));
        EXPECT_EQ(dom().FindField({}, u"user", u""), nullptr);
        EXPECT_TRUE(binding.Lost());
        // The binding is lost: the controller stops answering and says why.
        EXPECT_EQ(Utf16ToUtf8(dom().ErrorText),
                  "The page changed while Quillet was filling it, so Quillet stopped.");
        EXPECT_TRUE(dom().GetURL().empty());
    }
    // Unbound again, the controller reads whatever the tab shows.
    dom().ErrorText.clear();
    EXPECT_EQ(Utf16ToUtf8(dom().GetURL()), h.Url("evil.test", "/login.html"));
    EXPECT_NE(dom().FindField({}, u"user", u""), nullptr);
}

struct SandboxCase {
    const char* name;
    const char* page;
    // The value Facts().Opaque must give for this page.
    bool opaque;
};
// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const SandboxCase& c, std::ostream* os) {
    *os << c.name;
}
class SandboxedDocument : public PageBinding, public ::testing::WithParamInterface<SandboxCase> {};

TEST_P(SandboxedDocument, OffersNoFieldsAtTheSitesAddress) {
    ASSERT_TRUE(h.Open(h.Url("bank.test", GetParam().page)));
    // The binding forms even for a sandboxed document; only the fields are withheld.
    TQlPageBinding binding(dom(), std::nullopt);
    ASSERT_TRUE(binding.Bound());
    EXPECT_EQ(binding.Facts().Opaque, GetParam().opaque);
    int denied = 0;
    // GetFields counts the documents it was refused in, which is 1 here, and the list is empty.
    EXPECT_TRUE(h.Page().DOM().GetFields(&denied).empty());
    EXPECT_EQ(denied, 1);
}

INSTANTIATE_TEST_SUITE_P(Pages, SandboxedDocument,
                         ::testing::Values(SandboxCase{"ByTheHeaderOfThePage", "/sandboxed_login.html", true},
                                           SandboxCase{"AFrameOfTheSite", "/sandboxed_frame.html", false}),
                         [](const ::testing::TestParamInfo<SandboxCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(PageBinding, WindowRectangleOfTheBrowser) {
    const QRect rect = dom().GetWindowRect();
    EXPECT_GT(rect.width(), 0);
    EXPECT_GT(rect.height(), 0);
}

// --- The browser process

TEST(DevToolsPipe, BrowserEndsWithItsOwnerAndADeadOneIsAnError) {
    // The only test here that starts a browser of its own instead of the harness's.
    if (FindChromium().empty())
        GTEST_SKIP() << "Chromium is not installed";
    test::ScopedUserEnvironment env;
    pid_t pid = 0;
    std::string profile;
    {
        TQlDevToolsChannel channel;
        pid = channel.Pipe().Pid();
        profile = channel.Pipe().ProfileFolder();
        EXPECT_TRUE(std::filesystem::is_directory(profile));
        EXPECT_EQ(channel.Call("url").toString(), "about:blank");
    }
    // kill with signal 0 still succeeds for an unreaped child, so failure means the browser ended
    // and was reaped.
    EXPECT_NE(::kill(pid, 0), 0) << "the browser was ended and reaped";
    // The profile folder goes with the browser.
    EXPECT_FALSE(std::filesystem::exists(profile));

    TQlDevToolsChannel channel;
    TQlFirefoxCallbacks page(channel);
    TQlSettings settings;
    testing::TestServices services{settings};
    TQlDOM dom(page, std::make_shared<test::FakeAutoLock>(), services);
    ::kill(channel.Pipe().Pid(), SIGKILL);
    EXPECT_TRUE(dom.GetFields().empty());
    // The message names the browser the channel reports, here "Chromium".
    EXPECT_EQ(Utf16ToUtf8(dom.ErrorText),
              "Cannot access this Chromium document.\n\nRe-starting Chromium might correct this problem.");
    EXPECT_FALSE(dom.IsBusy());
}

// --- Without a browser

// A channel whose browser has gone.
class TGoneChannel : public IQlAgentChannel {
public:
    // Every call fails, as a channel does once its browser has gone.
    QJsonValue Call(const QString&, const QJsonObject&) override {
        throw EQuillet("Chromium is no longer running.");
    }
    // No event ever arrives.
    std::optional<QJsonObject> WaitEvent(int) override { return std::nullopt; }
    // The name is put into the controller's error text, as the test below shows.
    QString BrowserName() const override { return QStringLiteral("Test Browser"); }
};

TEST(PageBindingWithoutBrowser, UnreachablePageGivesEmptyAnswersAndTheDocumentText) {
    test::ScopedUserEnvironment env;
    TGoneChannel channel;
    TQlFirefoxCallbacks page(channel);
    TQlSettings settings;
    testing::TestServices services{settings};
    TQlDOM dom(page, std::make_shared<test::FakeAutoLock>(), services);

    EXPECT_TRUE(dom.GetFields().empty());
    EXPECT_EQ(
        Utf16ToUtf8(dom.ErrorText),
        "Cannot access this Test Browser document.\n\nRe-starting Test Browser might correct this problem.");
    EXPECT_TRUE(dom.GetURL().empty());
    EXPECT_FALSE(dom.IsBusy());
    // Navigate answers false, even for a web address, when the browser cannot be reached.
    EXPECT_FALSE(dom.Navigate(u"http://bank.test/"));

    // An earlier text of the controller's own is kept.
    dom.ErrorText = u"earlier";
    EXPECT_EQ(dom.FindField({}, u"user", u""), nullptr);
    EXPECT_EQ(Utf16ToUtf8(dom.ErrorText), "earlier");
}

TEST(PageBindingWithoutBrowser, OnlyWebAddressesAreNavigable) {
    // The scheme is matched ignoring case, and a port, query and fragment are allowed.
    for (const char16_t* yes : {u"http://bank.test/", u"HTTPS://bank.test:8443/a?b#c"})
        EXPECT_TRUE(IsNavigableAddress(yes)) << Utf16ToUtf8(yes);
    // Refused: any scheme but http or https, an address with no host, one with no scheme, and the
    // empty string.
    for (const char16_t* no :
         {u"javascript:alert(1)", u"file:///etc/passwd", u"data:text/html,x", u"chrome://settings",
          u"about:blank", u"http:///nohost", u"bank.test/login", u""})
        EXPECT_FALSE(IsNavigableAddress(no)) << Utf16ToUtf8(no);
}

// --- The markup label and the kinds, shared by every binding

struct MarkupCase {
    // `fieldName` and `fieldId` may be empty. When both are empty, or the field is not in the
    // markup, the label is "".
    const char* name;
    const char16_t* markup;
    const char16_t* tag;
    const char16_t* fieldName;
    const char16_t* fieldId;
    const char16_t* label;
};

class MarkupLabel : public ::testing::TestWithParam<MarkupCase> {};

// The label is the text before the field's start tag with the tags taken out, as the cases below
// show.
TEST_P(MarkupLabel, IsTheTextInFrontOfTheStartTag) {
    const auto& c = GetParam();
    // Compared as UTF-8, so a failure prints readable text.
    EXPECT_EQ(Utf16ToUtf8(GetMarkupLabel(c.markup, c.tag, c.fieldName, c.fieldId)), Utf16ToUtf8(c.label));
}

INSTANTIATE_TEST_SUITE_P(
    Labels, MarkupLabel,
    ::testing::Values(
        MarkupCase{"TagsRemovedBlanksKept", u"<p>Login: <b>User</b> <input name=\"user\"/></p>", u"INPUT",
                   u"user", u"", u"Login: User "},
        MarkupCase{"SingleQuotesAndBareValues", u"A<input name='u'>B<input name=v>", u"input", u"v", u"",
                   u"AB"},
        MarkupCase{"OtherTagWithTheNameIsPassedOver", u"X<div name=\"e\">Y</div>Z<input name=\"e\">",
                   u"input", u"e", u"", u"XYZ"},
        MarkupCase{"IdWhenThereIsNoName", u"Pin<input id=\"pin\">", u"input", u"", u"pin", u"Pin"},
        MarkupCase{"NameWinsOverId", u"a<input id=\"n\">b<input name=\"n\">", u"input", u"n", u"n", u"ab"},
        // The tag name runs to the first blank: "input\nname" is not "input".
        MarkupCase{"TagNameEndsOnlyAtABlank", u"a<input\nname=\"u\">", u"input", u"u", u"", u""},
        MarkupCase{"NeitherNameNorId", u"a<input>", u"input", u"", u"", u""},
        MarkupCase{"NotInTheMarkup", u"a<input name=\"x\">", u"input", u"y", u"", u""}),
    [](const ::testing::TestParamInfo<MarkupCase>& info) { return std::string(info.param.name); });

TEST(FieldKinds, ByTagAndTypeIgnoringCase) {
    // `kind` is the number ClassifyField must return for the tag and type, with 0 for anything it
    // does not class as a field.
    struct Kind {
        const char16_t* tag;
        const char16_t* type;
        int kind;
    };
    // The tag and type are matched ignoring case. An empty tag, a button element and the date and
    // file inputs all give 0.
    for (const Kind& k :
         {Kind{u"INPUT", u"", 1}, Kind{u"input", u"TextField", 1}, Kind{u"input", u"email", 1},
          Kind{u"input", u"password", 2}, Kind{u"input", u"reset", 3}, Kind{u"input", u"checkbox", 4},
          Kind{u"input", u"image", 5}, Kind{u"SELECT", u"", 6}, Kind{u"textarea", u"", 7},
          Kind{u"input", u"RADIO", 8}, Kind{u"input", u"hidden", 0}, Kind{u"input", u"search", 1},
          Kind{u"input", u"TEL", 1}, Kind{u"input", u"number", 1}, Kind{u"input", u"url", 1},
          Kind{u"input", u"date", 0}, Kind{u"input", u"file", 0}, Kind{u"button", u"submit", 0},
          Kind{u"", u"", 0}})
        EXPECT_EQ(ClassifyField(k.tag, k.type), k.kind) << Utf16ToUtf8(k.tag) << " " << Utf16ToUtf8(k.type);
}

}  // namespace
}  // namespace quillet::addon
