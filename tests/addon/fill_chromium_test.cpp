// Filling and capturing in real pages: headless Chromium with the page agent,
// and the local web site (bank.test and evil.test both map to it).

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "addon/addon_items.h"
#include "addon/capture.h"
#include "addon/fill.h"
#include "addon/page_snapshot.h"
#include "addon/ql_dom.h"
#include "platform/unicode.h"
#include "tests/addon/chromium_harness.h"
#include "tests/support/quiet_keychain.h"
#include "tests/support/wait_until.h"
#include "vault/app/settings.h"
#include "vault/items/ql_items.h"
#include "vault/keychain/item_factory.h"
#include "vault/keychain/keychain.h"
#include "vault/keychain/keychain_keys.h"
#include "vault/net/domain.h"

namespace quillet::addon {
namespace {

using platform::Utf16ToUtf8;
using testing::ChromiumHarness;
using testing::TChromiumHarness;
using testing::TPageController;

// A vault with one bank.test login, and a controller over the browser's tab.
class FillInChromium : public ::testing::Test {
protected:
    // Skips when the browser harness is not ready. Otherwise it builds a controller over the
    // shared browser with thumbnails off and auto-save on, points it at a new vault made from the
    // template with password pw, and unlocks that vault.
    void SetUp() override {
        if (!m_h.Ready())
            GTEST_SKIP() << m_h.SkipReason();
        m_c = std::make_unique<TPageController>(m_h, test::QuietKeychain());
        m_c->Settings.Set(setting::DownloadThumbs, false);
        m_c->Settings.Set(setting::AutoSave, true);
        m_c->Settings.Set(setting::Location, CreateKeychainFromTemplate(m_dir / "Vault", u"pw"));
        ASSERT_TRUE(Vault().Unlock(u"pw"));
        m_c->Windows.CaptureForReal();
        // Each save offer the controller makes is appended to m_offers, so the capture tests can
        // check its address, domain, fields and form.
        m_c->Windows.OnOfferSave = [this](TQlDOM&, const std::u16string& url, const std::u16string& domain,
                                          const TQlCapturedFields& fields, const TQlFormInfo& form) {
            m_offers.push_back({url, domain, fields, form});
        };
        // The harness is one browser shared by every test, so posts left over from an earlier test
        // would otherwise satisfy this test's waits.
        m_h.ClearPosts();
    }
    // Form-post capture is switched off only when SetUp got as far as making the controller. The
    // factories are dropped before the controller, whose vault they were made over.
    void TearDown() override {
        if (m_c)
            m_h.CaptureFormPosts(false);
        m_factories.clear();
        m_c.reset();
    }

    TQlDOM& DOM() { return m_c->DOM; }
    TKeychain& Vault() { return DOM().GetKeychain(false); }

    // Saves a new login under the given location, copies the captured fields into it, and sets its
    // auto-submit choice inside an update that is then committed. It throws when the login cannot
    // be made. The factory is kept until TearDown so that the returned reference stays valid.
    TQlLogin& MakeLogin(const TQlCapturedFields& fields, int autosubmit,
                        const std::string& location = "bank.test") {
        auto factory = std::make_unique<TQlLoginFactory>(Vault(), "", location, u"Bank");
        if (!factory->Item() || !factory->SaveContents())
            throw std::runtime_error("login not made: " + factory->Error());
        auto& login = static_cast<TQlLogin&>(*factory->Item());
        AssignCapturedFields(login, fields);
        TQlItemUpdate update(login);
        login.SetAutosubmit(autosubmit);
        update.Commit();
        m_factories.push_back(std::move(factory));
        return login;
    }

    // The selector is pasted inside a single-quoted script string, so it must not itself contain a
    // single quote.
    std::string Value(const std::string& selector) {
        return m_h.Evaluate("document.querySelector('" + selector + "').value").toString().toStdString();
    }

    // One recorded save offer: the page address and domain the controller reported, the captured
    // fields and the form they came from.
    struct TOffer {
        std::u16string url;
        std::u16string domain;
        TQlCapturedFields fields;
        TQlFormInfo form;
    };

    // ChromiumHarness returns the same shared browser to every caller, including
    // LoginPostedBeforeAMarker below.
    TChromiumHarness& m_h = ChromiumHarness();
    std::unique_ptr<TPageController> m_c;
    test::TempDir m_dir;
    std::vector<std::unique_ptr<TQlLoginFactory>> m_factories;
    std::vector<TOffer> m_offers;
};

// The page sends a post of its own after the fill and the site receives it:
// a post of the login the fill started would have come first. True when
// the login was posted, or the page was gone so the marker never came.
bool LoginPostedBeforeAMarker() {
    TChromiumHarness& h = ChromiumHarness();
    h.Evaluate("fetch('/api/marker', { method: 'POST', body: 'marker=1' }); 0");
    // No marker means the page could not send it, and that counts as the login having been sent,
    // so a page that navigated away cannot pass for one that sent nothing.
    if (!h.WaitForPost("/api/marker"))
        return true;
    // The list is read only after the marker arrived; the marker was sent after the fill, so any
    // /login post the fill started is already here.
    for (const testing::TReceivedPost& post : h.Posts())
        if (post.path == "/login")
            return true;
    return false;
}

// The password holds &, =, +, a blank and é, so the posted body shows the form encoding: & becomes
// %26, = %3D, + %2B, the blank +, and é its UTF-8 bytes %C3%A9.
const TQlCapturedFields kBankLogin = {{u"user", u"alice", fkText}, {u"pw", u"s3cret&=+ \u00e9", fkPassword}};

TEST_F(FillInChromium, FilledLoginIsSubmittedAndTheServerReceivesIt) {
    ASSERT_TRUE(m_h.Open(m_h.Url("bank.test", "/login.html")));
    TQlLogin& login = MakeLogin(kBankLogin, 1);
    // ErrorText is printed on failure to show why the fill was refused.
    ASSERT_TRUE(FillLogin(DOM(), login)) << Utf16ToUtf8(DOM().ErrorText);
    const auto post = m_h.WaitForPost("/login");
    ASSERT_TRUE(post);
    EXPECT_EQ(post->body, "user=alice&pw=s3cret%26%3D%2B+%C3%A9");
    EXPECT_EQ(post->contentType, "application/x-www-form-urlencoded");
}

// With the login's auto-submit choice set to 2, both fields are filled but no /login post reaches
// the site ahead of the marker.
TEST_F(FillInChromium, AutoSubmitNeverLeavesTheFilledFormUnsent) {
    ASSERT_TRUE(m_h.Open(m_h.Url("bank.test", "/login.html")));
    ASSERT_TRUE(FillLogin(DOM(), MakeLogin(kBankLogin, 2)));
    EXPECT_EQ(Value("#user"), "alice");
    EXPECT_EQ(Value("#pw"), "s3cret&=+ \u00e9");
    EXPECT_FALSE(LoginPostedBeforeAMarker());
}

// frames.html holds a frame of the same site (id same) and a frame of evil.test, and each frame
// has a field named pw.
TEST_F(FillInChromium, AFrameOfAnotherSiteKeepsItsSameNamedPasswordFieldEmpty) {
    ASSERT_TRUE(m_h.Open(m_h.Url("bank.test", "/frames.html")));
    ASSERT_TRUE(FillLogin(DOM(), MakeLogin(kBankLogin, 2)));
    // The page's own frame got the password; evil.test's frame did not.
    EXPECT_EQ(m_h.Evaluate("document.getElementById('same').contentDocument.querySelector('[name=pw]').value")
                  .toString()
                  .toStdString(),
              "s3cret&=+ \u00e9");
    // The controller finds exactly one pw field, the one in the same-site frame.
    EXPECT_EQ(DOM().FindElements(u"pw", u"").size(), 1u);
    // Ask evil.test's frame itself: it runs apart from the top page, as a
    // target of its own.
    auto& pipe = m_h.Channel().Pipe();
    QString frameTarget;
    // The cross-site frame is listed as its own target, so it is picked out of the browser's
    // target list by the type iframe and an address containing evil.test.
    for (const auto& info : pipe.Call("Target.getTargets")["targetInfos"].toArray()) {
        const QJsonObject target = info.toObject();
        if (target["type"].toString() == "iframe" && target["url"].toString().contains("evil.test"))
            frameTarget = target["targetId"].toString();
    }
    ASSERT_FALSE(frameTarget.isEmpty());
    // With flatten, the new session is addressed by its id over the same pipe, which the evaluate
    // call below relies on.
    const QString session =
        pipe.Call("Target.attachToTarget", {{"targetId", frameTarget}, {"flatten", true}})["sessionId"]
            .toString();
    const auto value = pipe.Call(
        "Runtime.evaluate",
        {{"expression",
          "(() => { const e = document.querySelector('[name=pw]'); return e ? e.value : null; })()"},
         {"returnByValue", true}},
        session);
    // returnByValue brings the result back as JSON: null would mean the frame has no such field, a
    // string is the field's value.
    const QJsonValue frameValue = value["result"].toObject()["value"];
    EXPECT_TRUE(frameValue.isString()) << "the frame's password field is there";
    // An empty string shows that the field exists and that the fill wrote nothing into it.
    EXPECT_EQ(frameValue.toString(), "");
    // Detaching keeps the shared browser from carrying an extra session into the next test.
    pipe.Call("Target.detachFromTarget", {{"sessionId", session}});
}

TEST_F(FillInChromium, CredentialsInTheAddressDoNotMakeAnotherSiteTheBank) {
    TQlLogin& login = MakeLogin(kBankLogin, 1);
    std::string url = m_h.Url("evil.test", "/login.html");
    url.insert(url.find("//") + 2, "bank.test:x@");
    ASSERT_TRUE(m_h.Open(url));
    EXPECT_EQ(DomainOfURL(DOM().GetURL()), u"evil.test");
    EXPECT_FALSE(FillLogin(DOM(), login));
    EXPECT_EQ(Value("#user"), "");
    EXPECT_EQ(Value("#pw"), "");
}

TEST_F(FillInChromium, AnAddressThatRedirectsToAnotherSiteGetsNothing) {
    TQlLogin& login = MakeLogin(kBankLogin, 1);
    const std::string evil = m_h.Url("evil.test", "/login.html");
    // The bank.test address answers with a redirect to evil.test, so the page the fill meets
    // belongs to evil.test even though the navigation began at the bank.
    ASSERT_TRUE(DOM().Navigate(platform::Utf8ToUtf16(m_h.Url("bank.test", "/redirect?to=" + evil))));
    ASSERT_TRUE(m_h.WaitLoaded());
    EXPECT_EQ(DomainOfURL(DOM().GetURL()), u"evil.test");
    EXPECT_FALSE(FillLogin(DOM(), login));
    EXPECT_EQ(Value("#user"), "");
    EXPECT_EQ(Value("#pw"), "");
    EXPECT_FALSE(LoginPostedBeforeAMarker());
}

// --- Pages that change under the fill, as a person's typing meets them

struct TRefusalCase {
    // One page that makes the fill stop, and the error text the fill must leave in ErrorText.
    const char* name;
    const char* page;
    const char16_t* text;  // the one text the person is told
};

// Records every message told to the person, so the tests can check that a stop is reported through
// ErrorText alone.
class PagesThatChangeInChromium : public FillInChromium {
protected:
    void SetUp() override {
        FillInChromium::SetUp();
        // The base SetUp may have skipped or failed fatally, and m_c would then be missing.
        if (IsSkipped() || HasFatalFailure())
            return;
        m_c->Windows.OnTellUser = [this](TQlDOM&, const std::u16string& text) { m_told.push_back(text); };
    }
    std::vector<std::u16string> m_told;
};

// A person typing into these pages signs in: the fill does too, exactly once,
// and says nothing else.
TEST_F(PagesThatChangeInChromium, EachPageIsFilledAndSentOnceWithoutAWord) {
    const char* pages[] = {"/rerender_login.html?on=input", "/rerender_login.html?on=focus",
                           "/cleared_on_focus.html"};
    // Each page is opened afresh with posts and told messages cleared, so one page's results
    // cannot count for the next.
    for (const char* path : pages) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(m_h.Open(m_h.Url("bank.test", path)));
        m_h.ClearPosts();
        m_told.clear();
        EXPECT_TRUE(FillLogin(DOM(), MakeLogin(kBankLogin, 1))) << Utf16ToUtf8(DOM().ErrorText);
        const auto post = m_h.WaitForPost("/login");
        ASSERT_TRUE(post);
        EXPECT_EQ(post->body, "user=alice&pw=s3cret%26%3D%2B+%C3%A9");
        // gtest evaluates the streamed message only when the check fails, so front() is read only
        // when the list holds a message.
        EXPECT_TRUE(m_told.empty()) << Utf16ToUtf8(m_told.front());
        // The site's answer page, loaded: the page the login was sent from is gone.
        ASSERT_TRUE(quillet::test::WaitUntil(
            [&] {
                // Evaluate throws while the tab is between documents, so a throw counts as not
                // loaded yet and the wait goes on.
                try {
                    return m_h.Evaluate("!!document.getElementById('done')").toBool();
                } catch (const std::exception&) {
                    return false;
                }
            },
            "the site's answer to load", quillet::test::kWaitLimit, std::chrono::milliseconds(100)));
        // A post of the page's own comes after any second sending of the login.
        m_h.Evaluate("fetch('/api/marker', { method: 'POST', body: 'marker=1' }); 0");
        ASSERT_TRUE(m_h.WaitForPost("/api/marker"));
        // Counting /login posts after the marker shows the login reached the site exactly once,
        // not a second time from a rebuilt form.
        int sent = 0;
        for (const testing::TReceivedPost& p : m_h.Posts())
            sent += p.path == "/login" ? 1 : 0;
        EXPECT_EQ(sent, 1);
    }
}

// Where the page takes a filled field away for good, the fill stops and says
// so, and never adds that it filled the login.
TEST_F(PagesThatChangeInChromium, AFieldTakenAwayIsToldAsAStopAndNothingIsSent) {
    // Each page takes a filled field away; each must end with fsRefused and exactly its own text.
    const TRefusalCase cases[] = {
        {"NoSuccessor", "/rerender_login.html?on=drop",
         u"The page changed while Quillet was filling it, so Quillet stopped."},
        {"EmptiedOnThePasswordsFocus", "/cleared_on_focus.html?user=1", kPageEmptiedText},
    };
    for (const TRefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(m_h.Open(m_h.Url("bank.test", c.page)));
        m_h.ClearPosts();
        m_told.clear();
        // ErrorText is cleared so that a text left by the previous case cannot pass for this one.
        DOM().ErrorText.clear();
        TQlFillStop stop = TQlFillStop::fsNone;
        // frNone asks for no missing-field reports, {} names no site for the popup, and stop
        // receives the reason the fill ended.
        EXPECT_FALSE(FillLogin(DOM(), MakeLogin(kBankLogin, 1), frNone, {}, &stop));
        EXPECT_EQ(stop, TQlFillStop::fsRefused);
        EXPECT_EQ(DOM().ErrorText, c.text);
        EXPECT_TRUE(m_told.empty()) << Utf16ToUtf8(m_told.front());
        EXPECT_FALSE(LoginPostedBeforeAMarker());
    }
}

// --- Capture

TEST_F(FillInChromium, TypedLoginIsOfferedWhenItIsPosted) {
    ASSERT_TRUE(m_h.Open(m_h.Url("bank.test", "/login.html")));
    // The harness holds each form post, so the test can give its data to the controller before
    // letting it go on to the site.
    m_h.CaptureFormPosts(true);
    m_h.Type("#user", u"bob");
    m_h.Type("#pw", u"hunter2");
    m_h.Click("[type=submit]");
    const auto post = m_h.WaitForFormPost();
    ASSERT_TRUE(post);
    // CaptureSubmit receives the raw post body and the address of the frame that sent it.
    DOM().CaptureSubmit((*post)["postData"].toString().toStdU16String(),
                        (*post)["frameUrl"].toString().toStdU16String());
    // The held post is released only after capture has read it.
    m_h.ContinuePost(*post);
    ASSERT_TRUE(m_h.WaitForPost("/login"));

    ASSERT_EQ(m_offers.size(), 1u);
    const TOffer& offer = m_offers[0];
    EXPECT_EQ(offer.domain, u"bank.test");
    ASSERT_EQ(offer.fields.size(), 2u);
    EXPECT_EQ(offer.fields[0].Name, u"user");
    EXPECT_EQ(offer.fields[0].Value.Get(), u"bob");
    EXPECT_EQ(offer.fields[0].Kind, fkText);
    EXPECT_EQ(offer.fields[1].Name, u"pw");
    EXPECT_EQ(offer.fields[1].Value.Get(), u"hunter2");
    EXPECT_EQ(offer.fields[1].Kind, fkPassword);
    // The form is expected as id login, no name, method post, and the action as the browser
    // resolved it to a full address.
    EXPECT_EQ(offer.form,
              (TQlFormInfo{u"login", u"", u"post", platform::Utf8ToUtf16(m_h.Url("bank.test", "/login"))}));
}

TEST_F(FillInChromium, NonAsciiPasswordPostedUrlencodedIsCapturedExactly) {
    ASSERT_TRUE(m_h.Open(m_h.Url("bank.test", "/login.html")));
    m_h.CaptureFormPosts(true);
    // The password mixes accented letters, a euro sign, a character outside the basic plane, a
    // blank, + and %, all changed by form encoding, so only an exact decoding of the post gives it
    // back.
    const std::u16string password = u"p\u00e4ss w\u00f6rd\u20ac\U0001F511+%";
    m_h.Type("#user", u"j\u00fcrgen");
    m_h.Type("#pw", password);
    m_h.Click("[type=submit]");
    const auto post = m_h.WaitForFormPost();
    ASSERT_TRUE(post);
    // The page forgets the field before the capture reads it: only the post
    // can tell the password now.
    m_h.Evaluate("document.getElementById('pw').value = ''");
    DOM().CaptureSubmit((*post)["postData"].toString().toStdU16String(),
                        (*post)["frameUrl"].toString().toStdU16String());
    m_h.ContinuePost(*post);
    // There is no wait for the site here: the offer is already recorded once CaptureSubmit has
    // returned.
    ASSERT_EQ(m_offers.size(), 1u);
    ASSERT_EQ(m_offers[0].fields.size(), 2u);
    EXPECT_EQ(m_offers[0].fields[0].Value.Get(), u"j\u00fcrgen");
    EXPECT_EQ(m_offers[0].fields[1].Value.Get(), password);
    EXPECT_EQ(m_offers[0].fields[1].Kind, fkPassword);
}

}  // namespace
}  // namespace quillet::addon
