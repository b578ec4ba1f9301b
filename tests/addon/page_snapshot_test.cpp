// The page read in one call and written in one call: the fill's calls to a
// page, and the write refused whenever the page is no longer the one read
// (another document, another site, fields rendered anew). A scripted agent
// shows what the engine sends and does with a refusal; real Chromium shows
// the agent refusing.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "addon/addon_items.h"
#include "addon/fill.h"
#include "addon/page/firefox_callbacks.h"
#include "addon/page_snapshot.h"
#include "addon/ql_dom.h"
#include "platform/errors.h"
#include "platform/unicode.h"
#include "tests/addon/chromium_harness.h"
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
using testing::ChromiumHarness;
using testing::TChromiumHarness;
using testing::TPageController;

const TQlCapturedFields kBankLogin = {{u"user", u"alice", fkText}, {u"pw", u"s3cret", fkPassword}};

// An agent that answers the batch calls for one login form, refusing calls
// meant for another document as the real one does. Between the read and the
// write, BeforeWrite may change the page.
class TScriptedAgent : public IQlAgentChannel {
public:
    QString Token = "doc-1";
    QString Url = "https://bank.test/login";
    std::vector<QString> Calls;
    std::vector<QJsonObject> Batches;  // what applyBatch was asked to do
    std::function<void()> BeforeWrite;
    bool Sent = false;  // Enter or a submit reached the page
    QJsonValue EnterAnswer = true;
    std::function<QJsonValue()> SubmitAnswer;  // unset: sent

    QJsonValue Call(const QString& method, const QJsonObject& args) override {
        Calls.push_back(method);
        if (args.contains("doc") && args.value("doc").toString() != Token)
            throw EQuillet("another document");
        if (method == "document")
            return QJsonObject{{"doc", Token}, {"url", Url}, {"opaque", false}};
        if (method == "url")
            return Url;
        if (method == "snapshot")
            return Snapshot();
        if (method == "applyBatch") {
            if (BeforeWrite)
                BeforeWrite();
            if (args.value("doc").toString() != Token)
                throw EQuillet("another document");
            Batches.push_back(args);
            if (args.value("site").toString() != SiteOfAddress(Url.toStdU16String()))
                return QJsonObject{{"refused", "site"}};
            return QJsonObject{{"done", true}, {"focus", QJsonObject{{"node", true}, {"focused", true}}}};
        }
        if (method == "sendEnter" || method == "submit") {
            Sent = true;
            if (method == "sendEnter")
                return EnterAnswer;
            return SubmitAnswer ? SubmitAnswer() : QJsonValue(true);
        }
        return QJsonValue();
    }
    std::optional<QJsonObject> WaitEvent(int) override { return std::nullopt; }
    QString BrowserName() const override { return "Chromium"; }

private:
    QJsonObject Snapshot() const {
        const auto field = [](int id, const char* name, const char* type) {
            return QJsonObject{
                {"i", id},
                {"tag", "input"},
                {"type", type},
                {"attrs", QJsonObject{{"id", name}, {"name", name}, {"autocomplete", ""}, {"onfocus", ""}}},
                {"value", ""},
                {"checked", false},
                {"options", QJsonArray()},
                {"visible", true},
                {"form", 0},
                {"forms", QJsonArray{0}}};
        };
        return {{"doc", Token},
                {"url", Url},
                {"opaque", false},
                {"fields", QJsonArray{field(2, "user", "text"), field(3, "pw", "password")}},
                {"forms",
                 QJsonArray{QJsonObject{
                     {"i", 1},
                     {"listed", true},
                     {"attrs", QJsonObject{{"id", "login"}, {"name", ""}, {"action", Url}}},
                     {"info",
                      QJsonObject{{"id", "login"}, {"name", ""}, {"method", "post"}, {"action", Url}}}}}}};
    }
};

class SnapshotFill : public ::testing::Test {
protected:
    void SetUp() override {
        m_settings.Set(setting::Location, CreateKeychainFromTemplate(m_dir / "Vault", u"pw"));
        ASSERT_TRUE(m_dom.GetKeychain(false).Unlock(u"pw"));
    }

    TQlLogin& MakeLogin(int autosubmit) {
        m_factory = std::make_unique<TQlLoginFactory>(m_dom.GetKeychain(false), "", "bank.test", u"Bank");
        if (!m_factory->Item() || !m_factory->SaveContents())
            throw std::runtime_error("login not made: " + m_factory->Error());
        auto& login = static_cast<TQlLogin&>(*m_factory->Item());
        AssignCapturedFields(login, kBankLogin);
        TQlItemUpdate update(login);
        login.SetAutosubmit(autosubmit);
        update.Commit();
        return login;
    }

    // The values the batches carried, field number to value.
    std::map<int, QString> Written() const {
        std::map<int, QString> values;
        for (const QJsonObject& batch : m_agent.Batches)
            for (const QJsonValue& op : batch.value("ops").toArray())
                if (op.toObject().value("op").toString() == "value")
                    values[op.toObject().value("el").toObject().value("i").toInt()] =
                        op.toObject().value("value").toString();
        return values;
    }

    test::ScopedUserEnvironment m_env;
    TQlSettings m_settings;
    test::TempDir m_dir;
    TScriptedAgent m_agent;
    TQlFirefoxCallbacks m_page{m_agent};
    testing::TestServices m_services{m_settings};
    TQlDOM m_dom{m_page, std::make_shared<test::FakeAutoLock>(), m_services, test::QuietKeychain()};
    std::unique_ptr<TQlLoginFactory> m_factory;
};

TEST_F(SnapshotFill, AFillReadsOnceWritesOnceAndPressesEnter) {
    TQlLogin& login = MakeLogin(1);
    ASSERT_TRUE(FillLogin(m_dom, login)) << Utf16ToUtf8(m_dom.ErrorText);
    EXPECT_EQ(m_agent.Calls, (std::vector<QString>{"snapshot", "applyBatch", "sendEnter"}));
    ASSERT_EQ(m_agent.Batches.size(), 1u);
    const QJsonObject& batch = m_agent.Batches[0];
    EXPECT_EQ(batch.value("doc").toString(), "doc-1");
    EXPECT_EQ(batch.value("site").toString(), "https://bank.test");
    EXPECT_EQ(batch.value("focus").toObject().value("i").toInt(), 3);  // the password field
    EXPECT_EQ(Written(), (std::map<int, QString>{{2, "alice"}, {3, "s3cret"}}));
    EXPECT_TRUE(m_agent.Sent);
}

// The page changed between the read and the write: nothing is written or
// sent, and the person is told why.
TEST_F(SnapshotFill, TheWriteIsRefusedWhenThePageIsNoLongerTheOneRead) {
    struct TCase {
        const char* what;
        std::function<void(TScriptedAgent&)> change;
    };
    const TCase cases[] = {
        {"another document", [](TScriptedAgent& a) { a.Token = "doc-2"; }},
        {"another site", [](TScriptedAgent& a) { a.Url = "https://evil.test/login"; }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        m_agent = TScriptedAgent();
        m_agent.BeforeWrite = [&] {
            c.change(m_agent);
            m_agent.BeforeWrite = nullptr;
        };
        EXPECT_FALSE(FillLogin(m_dom, MakeLogin(1)));
        EXPECT_EQ(m_dom.ErrorText, u"The page changed while Quillet was filling it, so Quillet stopped.");
        EXPECT_FALSE(m_agent.Sent);
        // No second try: the one list was refused as a whole.
        EXPECT_EQ(std::count(m_agent.Calls.begin(), m_agent.Calls.end(), "applyBatch"), 1);
        EXPECT_EQ(std::count(m_agent.Calls.begin(), m_agent.Calls.end(), "write"), 0);
    }
}

// A fake page that renders its form anew (new fields) as the password is
// about to be written, whichever call carries it: the fields take all of a
// list or none of it, as the agent applies them, and single writes at once.
// A fill that wrote the user name in a call of its own would leave it here.
TEST_F(SnapshotFill, AFormRenderedAnewBeforeThePasswordIsWrittenKeepsNoHalfOfTheLogin) {
    struct TRenderingAgent : TScriptedAgent {
        std::map<int, QString> Values{{2, ""}, {3, ""}};  // the page's fields by number
        std::function<void(std::map<int, QString>&)> Render;

        static int Target(const QJsonObject& op) { return op.value("el").toObject().value("i").toInt(); }
        QJsonValue Call(const QString& method, const QJsonObject& args) override {
            QJsonArray ops = args.value("ops").toArray();
            if (method != "applyBatch")
                ops = method == "write" ? QJsonArray{args} : QJsonArray();
            if (Render && std::any_of(ops.begin(), ops.end(),
                                      [](const QJsonValue& op) { return Target(op.toObject()) == 3; }))
                std::exchange(Render, nullptr)(Values);
            if (method == "write") {
                Calls.push_back(method);
                if (!Values.count(Target(args)))
                    return QJsonValue();
                Values[Target(args)] = args.value("value").toString();
                return QJsonObject{{"done", true}};
            }
            QJsonValue answer = TScriptedAgent::Call(method, args);
            if (method != "applyBatch" || !answer.toObject().value("done").toBool())
                return answer;
            for (const QJsonValue& op : ops)
                if (!Values.count(Target(op.toObject())))
                    return QJsonObject{{"refused", "gone"}};
            for (const QJsonValue& op : ops)
                if (op.toObject().value("op").toString() == "value")
                    Values[Target(op.toObject())] = op.toObject().value("value").toString();
            return answer;
        }
    };
    struct TCase {
        const char* what;
        std::function<void(std::map<int, QString>&)> render;
    };
    const TCase cases[] = {
        {"the password's field replaced", [](auto& v) { v.erase(3), v[4] = ""; }},
        {"the password's field removed", [](auto& v) { v.erase(3); }},
        {"the whole form rendered anew",
         [](auto& v) {
             v = {{4, ""}, {5, ""}};
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TRenderingAgent agent;
        agent.Render = c.render;
        TQlFirefoxCallbacks page(agent);
        TQlSettings settings;
        testing::TestServices services{settings};
        TQlDOM dom(page, std::make_shared<test::FakeAutoLock>(), services, test::QuietKeychain());
        ASSERT_TRUE(dom.GetKeychain(false).Unlock(u"pw"));
        auto factory = std::make_unique<TQlLoginFactory>(dom.GetKeychain(false), "", "bank.test", u"Bank");
        ASSERT_TRUE(factory->Item() && factory->SaveContents());
        AssignCapturedFields(static_cast<TQlLogin&>(*factory->Item()), kBankLogin);
        EXPECT_FALSE(FillLogin(dom, static_cast<TQlLogin&>(*factory->Item())));
        EXPECT_FALSE(agent.Render);  // the page did render anew
        EXPECT_EQ(dom.ErrorText, u"The page changed while Quillet was filling it, so Quillet stopped.");
        for (const auto& [id, value] : agent.Values)
            EXPECT_EQ(value, "") << "field " << id;
        EXPECT_FALSE(agent.Sent);
    }
}

// A page that refuses Enter gets its form submitted, once. The browser's
// answer decides what the person hears: nothing once the request was seen or
// the tab left the page, that the page may not have been sent when the
// submit was made but nothing showed it go (never that it cannot be sent),
// and to sign in themselves only when the submit surely did nothing.
TEST_F(SnapshotFill, TheSubmitsAnswerDecidesWhatThePersonIsTold) {
    struct TCase {
        const char* what;
        std::function<QJsonValue(TScriptedAgent&)> answer;
        const char16_t* told;  // null: nothing
    };
    const TCase cases[] = {
        {"sent", [](TScriptedAgent&) { return QJsonValue(true); }, nullptr},
        {"unsure", [](TScriptedAgent&) { return QJsonValue(QStringLiteral("unsure")); },
         kEnterUnconfirmedText},
        {"refused", [](TScriptedAgent&) { return QJsonValue(false); }, kSubmitYourselfText},
        {"no answer from the page", [](TScriptedAgent&) -> QJsonValue { throw EQuillet("no answer"); },
         kEnterUnconfirmedText},
        {"the tab moved on",
         [](TScriptedAgent& agent) -> QJsonValue {
             agent.Token = "doc-2";
             throw EQuillet("another document");
         },
         nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TScriptedAgent agent;
        agent.EnterAnswer = false;
        agent.SubmitAnswer = [&] { return c.answer(agent); };
        TQlFirefoxCallbacks page(agent);
        testing::TTestWindows windows;
        std::vector<std::u16string> told;
        windows.OnTellUser = [&](TQlDOM&, const std::u16string& text) { told.push_back(text); };
        TQlDOM dom(page, windows, std::make_shared<test::FakeAutoLock>(), m_services, test::QuietKeychain());
        ASSERT_TRUE(dom.GetKeychain(false).Unlock(u"pw"));
        auto factory = std::make_unique<TQlLoginFactory>(dom.GetKeychain(false), "", "bank.test", u"Bank");
        ASSERT_TRUE(factory->Item() && factory->SaveContents());
        auto& login = static_cast<TQlLogin&>(*factory->Item());
        AssignCapturedFields(login, kBankLogin);
        TQlItemUpdate update(login);
        login.SetAutosubmit(1);
        update.Commit();
        FillLogin(dom, login);
        EXPECT_EQ(std::count(agent.Calls.begin(), agent.Calls.end(), "sendEnter"), 1);
        EXPECT_EQ(std::count(agent.Calls.begin(), agent.Calls.end(), "submit"), 1);
        ASSERT_EQ(told.size(), c.told ? 1u : 0u);
        if (c.told) {
            EXPECT_EQ(told.front(), c.told);
        }
    }
}

// A page binding without the batch calls (an older agent) is served call by
// call, and the fill still works.
TEST_F(SnapshotFill, AnAgentWithoutSnapshotsIsServedCallByCall) {
    struct TOldAgent : TScriptedAgent {
        QJsonValue Call(const QString& method, const QJsonObject& args) override {
            if (method == "snapshot" || method == "applyBatch") {
                Calls.push_back(method);
                throw EQuillet("no such method: " + method.toStdString());
            }
            return TScriptedAgent::Call(method, args);
        }
    } old;
    TQlFirefoxCallbacks page(old);
    TQlSettings settings;
    testing::TestServices services{settings};
    TQlDOM dom(page, std::make_shared<test::FakeAutoLock>(), services, test::QuietKeychain());
    ASSERT_TRUE(dom.GetKeychain(false).Unlock(u"pw"));
    auto factory = std::make_unique<TQlLoginFactory>(dom.GetKeychain(false), "", "bank.test", u"Bank");
    ASSERT_TRUE(factory->Item() && factory->SaveContents());
    AssignCapturedFields(static_cast<TQlLogin&>(*factory->Item()), kBankLogin);
    FillLogin(dom, static_cast<TQlLogin&>(*factory->Item()));
    // One try at the snapshot, then the calls of old.
    EXPECT_EQ(std::count(old.Calls.begin(), old.Calls.end(), "snapshot"), 1);
    EXPECT_EQ(std::count(old.Calls.begin(), old.Calls.end(), "applyBatch"), 0);
    EXPECT_GT(std::count(old.Calls.begin(), old.Calls.end(), "document"), 0);
}

// --- Real Chromium: the agent's own refusals

class SnapshotInChromium : public ::testing::Test {
protected:
    void SetUp() override {
        if (!m_h.Ready())
            GTEST_SKIP() << m_h.SkipReason();
        m_c = std::make_unique<TPageController>(m_h, test::QuietKeychain());
        ASSERT_TRUE(m_h.Open(m_h.Url("bank.test", "/login.html")));
    }
    TQlDOM& DOM() { return m_c->DOM; }
    std::string Value(const std::string& selector) {
        return m_h.Evaluate("document.querySelector('" + selector + "').value").toString().toStdString();
    }
    // Reads the page into a snapshot, lets change() act on the page, then
    // writes both fields and commits; the commit's answer.
    bool ReadChangeWrite(const std::function<void()>& change) {
        TQlPageSnapshotLayer layer(DOM());
        TQlPageBinding binding(DOM(), std::nullopt);
        const TQlElements user = DOM().FindElements(u"user", {});
        const TQlElements pw = DOM().FindElements(u"pw", {});
        EXPECT_EQ(user.size(), 1u);
        EXPECT_EQ(pw.size(), 1u);
        if (user.size() != 1 || pw.size() != 1)
            return false;
        change();
        DOM().SetValue(user[0], u"alice");
        DOM().SetValue(pw[0], u"s3cret");
        return layer.Commit();
    }

    TChromiumHarness& m_h = ChromiumHarness();
    std::unique_ptr<TPageController> m_c;
};

TEST_F(SnapshotInChromium, ValuesReadOnceAreWrittenInOneCall) {
    ASSERT_TRUE(ReadChangeWrite([] {}));
    EXPECT_EQ(Value("#user"), "alice");
    EXPECT_EQ(Value("#pw"), "s3cret");
}

TEST_F(SnapshotInChromium, AnotherDocumentGetsNothing) {
    ASSERT_FALSE(ReadChangeWrite([&] { ASSERT_TRUE(m_h.Open(m_h.Url("bank.test", "/login.html"))); }));
    EXPECT_EQ(Value("#user"), "");
    EXPECT_EQ(Value("#pw"), "");
    EXPECT_EQ(DOM().ErrorText, u"The page changed while Quillet was filling it, so Quillet stopped.");
}

// What each field is for comes with the one read: traps a person never sees
// (while the form has a field of that kind they do), and current and new
// passwords told apart by marks, then by count and values, then names.
TEST_F(SnapshotInChromium, WhatEachFieldIsForComesWithTheRead) {
    ASSERT_TRUE(m_h.Open(m_h.Url("bank.test", "/purposes.html")));
    TQlPageSnapshotLayer layer(DOM());
    std::string out;
    for (const TQlElement& e : DOM().GetFields()) {
        const TQlFieldPurpose p = DOM().GetFieldPurpose(e);
        out += platform::Utf16ToUtf8(DOM().GetAttribute(e, u"name")) + ":" + (p.Trap ? "T" : "") +
               (p.NewPassword ? "N" : "") +
               (p.InChangeForm        ? "c"
                : p.InNewPasswordForm ? "n"
                                      : "") +
               " ";
    }
    EXPECT_EQ(out,
              "a1:Nn a2:Nn "           // the same (empty) text twice: a sign-up
              "b1:c b2:Nc "            // two texts: the current password and a new one
              "old_password:c c2:Nc "  // both empty, the first named as the old one
              "d_user: d1: "           // a form nobody sees yet keeps every field
              "e1:c e2:Nc e3:Nc "      // marked, and a repeat after the new one
              "f_user:T f_seen: f_far:T f_dot:T f_inert:T f_tab:T f1: ");
}

// A field the page took away with nothing in its place: the user name's field
// stayed, the password's went, and neither is written.
TEST_F(SnapshotInChromium, AFieldGoneWithoutASuccessorGetsNoHalfOfTheLogin) {
    ASSERT_FALSE(ReadChangeWrite([&] { m_h.Evaluate("document.getElementById('pw').remove(); 0"); }));
    EXPECT_EQ(DOM().ErrorText, u"The page changed while Quillet was filling it, so Quillet stopped.");
    EXPECT_EQ(Value("#user"), "");
}

// A page built as script frameworks build them renders its form anew (new
// elements from its own state): before the write, as on a timer, or while the
// write runs, from a field's focus or input handler. As a person's typing
// goes on in the new fields, the write goes to each field's successor (same
// form, name, type and place), and the page's own copy holds the login.
TEST_F(SnapshotInChromium, AFormRenderedAnewDuringTheFillIsFilledInItsNewFields) {
    struct TCase {
        const char* page;
        const char* change;  // run between the read and the write
    };
    const TCase cases[] = {
        {"/login.html",
         "(() => { const old = document.getElementById('pw'); old.replaceWith(old.cloneNode()); })()"},
        {"/rerender_login.html", "renderAgain()"},
        {"/rerender_login.html?on=focus", ""},
        {"/rerender_login.html?on=input", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.page);
        ASSERT_TRUE(m_h.Open(m_h.Url("bank.test", c.page)));
        DOM().ErrorText.clear();
        EXPECT_TRUE(ReadChangeWrite([&] {
            if (*c.change)
                m_h.Evaluate(c.change);
        })) << platform::Utf16ToUtf8(DOM().ErrorText);
        EXPECT_EQ(Value("#user"), "alice");
        EXPECT_EQ(Value("#pw"), "s3cret");
        if (std::string(c.page) != "/login.html") {
            EXPECT_GE(m_h.Evaluate("state.renders").toInt(), 2);  // the form was rendered anew
            EXPECT_EQ(m_h.Evaluate("state.user + '|' + state.pw").toString().toStdString(), "alice|s3cret");
        }
    }
}

// The agent checks the site the write carries against its own document's.
TEST_F(SnapshotInChromium, TheAgentRefusesAWriteCheckedForAnotherSite) {
    const QJsonObject snapshot = m_h.Channel().Call("snapshot", {}).toObject();
    const QString doc = snapshot.value("doc").toString();
    int user = 0;
    for (const QJsonValue& f : snapshot.value("fields").toArray())
        if (f.toObject().value("attrs").toObject().value("name").toString() == "user")
            user = f.toObject().value("i").toInt();
    ASSERT_NE(user, 0);
    const auto write = [&](const QString& site) {
        return m_h.Channel()
            .Call("applyBatch", {{"doc", doc},
                                 {"site", site},
                                 {"ops", QJsonArray{QJsonObject{{"op", "value"},
                                                                {"el", QJsonObject{{"c", doc}, {"i", user}}},
                                                                {"tag", "input"},
                                                                {"type", ""},
                                                                {"kind", fkText},
                                                                {"value", "alice"}}}}})
            .toObject();
    };
    const QString own = SiteOfAddress(platform::Utf8ToUtf16(m_h.Url("bank.test", "/")));
    const QString other = SiteOfAddress(platform::Utf8ToUtf16(m_h.Url("evil.test", "/")));
    EXPECT_EQ(write(other).value("refused").toString(), "site");
    EXPECT_EQ(Value("#user"), "");
    EXPECT_TRUE(write(own).value("done").toBool());
    EXPECT_EQ(Value("#user"), "alice");
}

}  // namespace
}  // namespace quillet::addon
