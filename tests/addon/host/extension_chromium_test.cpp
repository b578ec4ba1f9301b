#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <tuple>

#include "tests/addon/host/browser_cases.h"
#include "tests/addon/host/extension_browser.h"
#include "tests/addon/host/host_vault.h"
#include "tests/addon/host/suite_browser.h"
#include "tests/addon/host/x_screen.h"
#include "tests/desktop/x_session.h"
#include "tests/support/wait_until.h"
#include "tests/support/xvfb.h"
#include "vault/app/settings.h"

// Readable JSON values in failure messages.
inline void PrintTo(const QJsonValue& value, std::ostream* os) {
    *os << QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).toStdString();
}

namespace quillet::addon::test {
namespace {

using quillet::addon::testing::TReceivedPost;
using quillet::test::WaitUntil;

// Real Chromium with the extension loaded and the real host program behind it.
// The cases of a suite share one browser (see TSuiteBrowser), each with a
// vault, a host program and tabs of its own.
class ExtensionInChromium : public HostVault {
protected:
    void SetUp() override {
        HostVault::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        TExtensionBrowser::TOptions options;
        options.HostProgram = QUILLET_HOST_PROGRAM;
        options.ExtensionDir = QUILLET_EXTENSION_DIR;
        Configure(options);
        if (!m_skip.empty())
            GTEST_SKIP() << m_skip;
        try {
            if (!SharesBrowser()) {
                m_own = std::make_unique<TExtensionBrowser>(options);
                m_x = m_own.get();
                return;
            }
            TSuiteBrowser& suite = Suite();
            suite.EnterCase(m_env.Root());
            if (!suite.ReadyForCase())
                suite.Drop();
            m_x = suite.Get() ? suite.Get() : &suite.Start(options);
            // Late posts of the case before (a beacon of a closed page) are not this case's.
            m_x->Site().ClearPosts();
        } catch (const std::exception& e) {
            GTEST_SKIP() << "Chromium cannot start here: " << e.what();
        }
    }
    void TearDown() override {
        // A case that failed may have left the browser in any state: the next starts another.
        if (m_x && !m_own && (HasFailure() || !Suite().LeaveCase()))
            Suite().Drop();
        m_x = nullptr;
        m_own.reset();
        HostVault::TearDown();
    }
    // Made before any case points TMPDIR at a folder of its own.
    static void SetUpTestSuite() { Suite(); }
    static void TearDownTestSuite() { Suite().Drop(); }

    // False: each case has a browser of its own (what it checks needs a fresh install or profile).
    virtual bool SharesBrowser() const { return true; }
    static TSuiteBrowser& Suite() {
        static TSuiteBrowser suite(QUILLET_HOST_PROGRAM);
        return suite;
    }

    // What the browser, and so the host, starts with; m_skip set: the test skips.
    virtual void Configure(TExtensionBrowser::TOptions&) {}

    std::string Url(const std::string& host, const std::string& path) const { return m_x->Url(host, path); }
    std::string OpenTab(const std::string& url) { return m_x->OpenTab(url); }
    QString Worker() { return m_x->Worker(); }

    // Runs an expression in the extension's background (or a page) and awaits it.
    QJsonValue InWorker(const QString& session, const QString& expression) {
        const TExtensionBrowser::TEvaluated answer = m_x->Evaluate(session, expression);
        if (!answer.Exception.empty())
            ADD_FAILURE() << expression.toStdString() << ": " << answer.Exception;
        return answer.Value;
    }

    // The tab's id in the extension's terms, once it sees the tab's address
    // (an extension that has just come may not yet); none: it never did.
    std::optional<int> FindTabId(const QString& worker, const std::string& host) {
        QJsonValue tab;
        if (!WaitUntil(
                [&] {
                    tab = InWorker(
                        worker,
                        QString("api.tabs.query({url: '*://%1/*'}).then((t) => t.length ? t[0].id : null)")
                            .arg(host.c_str()));
                    return tab.isDouble();
                },
                "a tab of " + host, std::chrono::seconds(30)))
            return std::nullopt;
        return tab.toInt();
    }
    int TabId(const QString& worker, const std::string& host) {
        const std::optional<int> tab = FindTabId(worker, host);
        EXPECT_TRUE(tab) << "no tab of " << host;
        return tab.value_or(-1);
    }

    // The page's own session, once its document has loaded. A new tab shows
    // an empty document first, which is "complete" at once: the loaded
    // document is the one at the page's address.
    QString PageSession(const std::string& url) {
        const std::string target = m_x->FindTarget("page", QString::fromStdString(url));
        if (target.empty())
            return {};
        const QString page = m_x->Attach(target);
        const QString loaded = "document.readyState === 'complete' && location.href.startsWith(" +
                               TExtensionBrowser::Literal(QString::fromStdString(url)) + ")";
        if (!WaitUntil([&] { return AcrossLoads(page, loaded) == QJsonValue(true); }, "the page to load"))
            return {};
        return page;
    }

    // The same for a page the browser may list a moment after it loaded.
    QString ListedPageSession(const std::string& url) {
        QString page;
        WaitUntil(
            [&] {
                page = PageSession(url);
                return !page.isEmpty();
            },
            "the page listed and loaded", quillet::test::kWaitLimit, std::chrono::milliseconds(100));
        return page;
    }

    // The page open in a tab and loaded, and the vault unlocked through the
    // extension: the background's session and the page's.
    void OpenPageUnlocked(const std::string& url, QString& worker, QString& page) {
        OpenTab(url);
        worker = Worker();
        ASSERT_FALSE(worker.isEmpty()) << "the extension's background did not start";
        ASSERT_EQ(InWorker(worker, "request('unlock', ['right'])"), QJsonValue(true));
        page = PageSession(url);
        ASSERT_FALSE(page.isEmpty()) << "the page did not load";
    }

    std::optional<TReceivedPost> WaitForPost(const std::string& path, int nth = 1) {
        return m_x->WaitForPost(path, 60000, nth);
    }

    // From now on the background keeps the bodies of the posts it hands the
    // host (globalThis.postsToHost).
    void RecordPostsToHost(const QString& worker) {
        InWorker(worker,
                 "globalThis.postsToHost = []; const send = request; request = (method, args) => { "
                 "if (method === 'StateChange' && args[1] && args[1].method === 'POST') "
                 "postsToHost.push(args[3].postData); return send(method, args); }; 0");
    }

    // A marker after what the background may have handed on so far: the script
    // of the tab's page at the address sends a form post without a login, and
    // this waits until the background handed it to the host (it comes through
    // the same steps as any post before it), then takes it out of the record.
    // False when it never came.
    bool MarkerHandedToHost(const QString& worker, const std::string& pageUrl) {
        // The browser may list the tab's page a moment after it loaded.
        const QString page = ListedPageSession(pageUrl);
        if (page.isEmpty())
            return false;
        m_x->Evaluate(
            page,
            "fetch('/api/marker', { method: 'POST', body: new URLSearchParams({ marker: 'seen' }) })"
            ".then(() => 0)");
        if (!WaitUntil(
                [&] { return InWorker(worker, "postsToHost.includes('marker=seen')") == QJsonValue(true); },
                "the marker handed to the host"))
            return false;
        InWorker(worker, "postsToHost.splice(postsToHost.indexOf('marker=seen'), 1).length");
        return true;
    }

    // The page sends a post of its own and waits for the site's answer: every
    // post started before it has reached the site by then. False when it
    // did not come back.
    bool MarkerReachedTheSite(const QString& page) {
        // A page the post replaces may be between two documents: asked again.
        TExtensionBrowser::TEvaluated sent;
        const ::testing::AssertionResult back = WaitUntil(
            [&] {
                sent = m_x->Evaluate(
                    page,
                    "fetch('/api/marker', { method: 'POST', body: new URLSearchParams({ marker: 'seen' }) })"
                    ".then((answer) => answer.ok)");
                return sent.Value == QJsonValue(true);
            },
            "the page's own post to come back", quillet::test::kWaitLimit, std::chrono::milliseconds(100));
        if (!back)
            ADD_FAILURE() << back.message() << sent.Exception;
        return bool(back);
    }
    // The value in a page that loads itself again: an evaluation its next load
    // cuts short ("navigated or closed"), or one asked before the new document
    // has its context, gives an empty value, and the caller tries again.
    QJsonValue AcrossLoads(const QString& page, const QString& expression) {
        try {
            return m_x->Evaluate(page, expression).Value;
        } catch (const EQuillet& e) {
            const std::string what = e.what();
            if (what.find("navigated or closed") == std::string::npos &&
                what.find("Cannot find default execution context") == std::string::npos)
                throw;
            return {};
        }
    }
    // The same for a page that may go away at any moment: a beacon, which
    // the browser sends on when the page is gone, asked for until one was.
    bool BeaconReachedTheSite(const QString& page) {
        if (!WaitUntil(
                [&] {
                    return AcrossLoads(page, "navigator.sendBeacon('/api/marker', 'marker=seen')") ==
                           QJsonValue(true);
                },
                "the beacon sent"))
            return false;
        return m_x->WaitForPostWhere([](const TReceivedPost& p) { return p.path == "/api/marker"; }, 60000)
            .has_value();
    }
    // A page that loads itself again (counting in its session storage) has done so times times.
    bool Reloaded(const QString& page, int times) {
        return bool(
            WaitUntil([&] { return AcrossLoads(page, "Number(sessionStorage.loads ?? 0)").toInt() >= times; },
                      "the page's loads"));
    }
    int PostsTo(const std::string& path) {
        int count = 0;
        for (const TReceivedPost& p : m_x->Site().Posts())
            count += p.path == path ? 1 : 0;
        return count;
    }

    // From now on the background keeps, for the failure messages, the host's
    // calls to the page that failed (globalThis.agentErrors), and every call
    // to the page and to the host with what it carried (a write's steps,
    // without their values) and its answer (globalThis.agentCalls).
    void RecordAgentErrors(const QString& worker) {
        InWorker(worker,
                 "if (!globalThis.agentErrors) { globalThis.agentErrors = []; globalThis.agentCalls = []; "
                 "const said = (v) => v && Array.isArray(v.fields) ? 'doc ' + String(v.doc).slice(0, 6) + "
                 "' fields ' + v.fields.map((f) => f.attrs.name || f.tag).join(',') : "
                 "String(JSON.stringify(v)).slice(0, 60); "
                 "const steps = (a) => a && Array.isArray(a.ops) ? ' [' + a.ops.map((o) => o.op + ':' + "
                 "(o.name ?? o.kind ?? '') + '@' + (o.el ? o.el.i : '')).join(' ') + ']' : ''; "
                 "const wrap = (call, kind) => (tab, method, args) => { "
                 "const n = agentCalls.push(kind + method + (kind ? '' : steps(args))); "
                 "return call(tab, method, args).then((r) => { agentCalls[n - 1] += ' -> ' + said(r); return "
                 "r; }, "
                 "(e) => { agentCalls[n - 1] += ' failed'; if (!kind) agentErrors.push(method + ': ' + "
                 "e.message); "
                 "throw e; }); }; "
                 "agentCall = wrap(agentCall, ''); "
                 "const ask = request; request = (method, args) => wrap((t, m, a) => ask(m, a), 'host:')(0, "
                 "method, "
                 "args); } 0");
    }
    std::string AgentErrors(const QString& worker) {
        const QJsonValue errors = InWorker(worker,
                                           "api.tabs.query({}).then((tabs) => [agentErrors, "
                                           "tabs.map((t) => t.status + ' ' + t.url), agentCalls])");
        return "\nfailed calls to the page, the tabs, and every call to the page with its answer: " +
               QJsonDocument(errors.toArray()).toJson(QJsonDocument::Compact).toStdString();
    }

    std::set<std::string> ItemFiles() const {
        std::set<std::string> uuids;
        for (const auto& entry : std::filesystem::directory_iterator(m_path + "/data/default"))
            if (entry.path().extension() == ".quillet")
                uuids.insert(entry.path().stem().string());
        return uuids;
    }
    // Whether the item's file holds its encrypted part: a new login's first
    // file has none, and the save of its fields writes it a moment later.
    bool ItemFileComplete(const std::string& uuid) const {
        std::ifstream file(m_path + "/data/default/" + uuid + ".quillet");
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        return text.find("\"encrypted\":\"U2FsdGVk") != std::string::npos;  // "Salted__" in Base64
    }

    std::string m_skip;
    TExtensionBrowser* m_x = nullptr;          // the suite's browser, or m_own
    std::unique_ptr<TExtensionBrowser> m_own;  // the case's own browser
};

TEST_F(ExtensionInChromium, TheHotKeyFillsAndSubmitsTheSiteLoginThroughTheHost) {
    MakeLogin(u"Bank", "bank.test", u"alice", u"s3cret & more");
    m_vault.Lock();
    OpenTab(Url("bank.test", "/login.html"));
    // The key pressed on a page still loading fills what is there so far.
    ASSERT_FALSE(PageSession(Url("bank.test", "/login.html")).isEmpty()) << "the page did not load";
    const QString worker = Worker();
    ASSERT_FALSE(worker.isEmpty()) << "the extension's background did not start";

    // The extension's own requests: the vault opens in the host for this browser.
    EXPECT_EQ(InWorker(worker, "request('isLocked', [])"), QJsonValue(true));
    EXPECT_EQ(InWorker(worker, "request('unlock', ['wrong'])"), QJsonValue(false));
    EXPECT_EQ(InWorker(worker, "request('unlock', ['right'])"), QJsonValue(true));
    const QJsonArray listed = InWorker(worker, "request('itemsOfType', ['webforms', '" +
                                                   QString::fromStdString(Url("bank.test", "/")) + "'])")
                                  .toArray();
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed.at(0).toObject().value("title").toString(), "Bank");

    // The hot key on the page: one login for the site, filled and sent.
    const int tab = TabId(worker, "bank.test");
    RecordAgentErrors(worker);
    EXPECT_EQ(InWorker(worker, QString("request('ShowPopup', [%1, true])").arg(tab)), QJsonValue(0))
        << AgentErrors(worker);
    const std::optional<TReceivedPost> post = WaitForPost("/login");
    ASSERT_TRUE(post) << "the page was not submitted" << AgentErrors(worker);
    EXPECT_EQ(post->body, "user=alice&pw=s3cret+%26+more") << AgentErrors(worker);

    // The same tab on a fresh page: the extension reaches the new page's agent.
    // The answer to the post may still be loading, and its own "complete"
    // must not count as the new page's.
    RecordAgentErrors(worker);
    InWorker(worker,
             QString("new Promise((done) => { const seen = (id, change, now) => {"
                     " if (id === %1 && change.status === 'complete' && now.url === %2) {"
                     " api.tabs.onUpdated.removeListener(seen); done(0); } };"
                     " api.tabs.onUpdated.addListener(seen);"
                     " api.tabs.update(%1, {url: %2}); })")
                 .arg(tab)
                 .arg(TExtensionBrowser::Literal(QString::fromStdString(Url("bank.test", "/login.html")))));
    EXPECT_EQ(InWorker(worker, QString("request('ShowPopup', [%1, true])").arg(tab)), QJsonValue(0))
        << AgentErrors(worker);
    ASSERT_TRUE(WaitForPost("/login", 2))
        << "the page loaded afterwards was not submitted" << AgentErrors(worker);

    EXPECT_EQ(InWorker(worker, "request('lock', [])"), QJsonValue());
    EXPECT_EQ(InWorker(worker, "request('isLocked', [])"), QJsonValue(true));
}

// A person presses the hot key again while its fill still runs (a slow
// machine): the login is filled and sent once.
TEST_F(ExtensionInChromium, TheHotKeyPressedAgainWhileItsFillRunsSendsTheLoginOnce) {
    MakeLogin(u"Bank", "bank.test", u"alice", u"s3cret & more");
    m_settings.Set(setting::AutoSubmit, true);
    const std::string url = Url("bank.test", "/framework_login.html");
    QString worker, page;
    ASSERT_NO_FATAL_FAILURE(OpenPageUnlocked(url, worker, page));
    const int tab = TabId(worker, "bank.test");
    RecordAgentErrors(worker);

    // Both presses as the browser hands them on, the second before the host answered the first.
    EXPECT_EQ(InWorker(worker, QString("Promise.all([onHotKey('open-popup', {id: %1}), "
                                       "onHotKey('open-popup', {id: %1})]).then(() => 0)")
                                   .arg(tab)),
              QJsonValue(0))
        << AgentErrors(worker);
    const std::optional<TReceivedPost> post = WaitForPost("/api/login");
    ASSERT_TRUE(post) << "the site received no login" << AgentErrors(worker);
    EXPECT_EQ(post->body, "user=alice&pw=s3cret+%26+more");
    ASSERT_TRUE(MarkerReachedTheSite(page));
    EXPECT_EQ(PostsTo("/api/login"), 1) << "the login was sent more than once";
}

// A login saved, by an older version, at an address typed in Unicode and keyed
// by it; the browser reports the page's host in its ASCII form.
TEST_F(ExtensionInChromium, ALoginSavedAtAUnicodeAddressIsOfferedAndFilledOnThePageTheBrowserNamesInAscii) {
    TQlLogin& login = MakeLogin(u"B\u00fccher", "b\u00fccher.test", u"alice", u"s3cret");
    {
        TQlItemUpdate update(login);
        login.SetLocation(QString::fromStdString(Url("b\u00fccher.test", "/login.html")).toStdU16String());
        login.SetLocationKey(u"b\u00fccher.test");
        update.Commit();
    }
    m_vault.Lock();
    OpenTab(Url("xn--bcher-kva.test", "/login.html"));
    ASSERT_FALSE(PageSession(Url("xn--bcher-kva.test", "/login.html")).isEmpty()) << "the page did not load";
    const QString worker = Worker();
    ASSERT_FALSE(worker.isEmpty()) << "the extension's background did not start";
    ASSERT_EQ(InWorker(worker, "request('unlock', ['right'])"), QJsonValue(true));

    const QJsonArray listed =
        InWorker(worker, "request('itemsOfType', ['webforms', '" +
                             QString::fromStdString(Url("xn--bcher-kva.test", "/")) + "'])")
            .toArray();
    ASSERT_EQ(listed.size(), 1) << "the login is not offered on its site's page";
    const int tab = TabId(worker, "xn--bcher-kva.test");
    RecordAgentErrors(worker);
    EXPECT_EQ(InWorker(worker, QString("request('ShowPopup', [%1, true])").arg(tab)), QJsonValue(0))
        << AgentErrors(worker);
    const std::optional<TReceivedPost> post = WaitForPost("/login");
    ASSERT_TRUE(post) << "the page was not filled and sent" << AgentErrors(worker);
    EXPECT_EQ(post->body, "user=alice&pw=s3cret");
    EXPECT_EQ(post->host.rfind("xn--bcher-kva.test", 0), 0u) << post->host;
}

// The browser starts without the extension, as before a person adds it.
class ExtensionAddedLater : public ExtensionInChromium {
protected:
    bool SharesBrowser() const override { return false; }
    void Configure(TExtensionBrowser::TOptions& options) override { options.InstallLater = true; }
};

TEST_F(ExtensionAddedLater, APageOpenBeforeTheExtensionCameIsFilledToo) {
    MakeLogin(u"Bank", "bank.test", u"alice", u"s3cret");
    m_vault.Lock();
    const std::string url = Url("bank.test", "/login.html");
    OpenTab(url);
    ASSERT_FALSE(PageSession(url).isEmpty()) << "the page did not load";
    m_x->InstallExtension();
    const QString worker = Worker();
    ASSERT_FALSE(worker.isEmpty()) << "the extension's background did not start";

    // A busy browser may show the open page to the new extension without its
    // address: then no extension can fill it.
    const std::optional<int> tab = FindTabId(worker, "bank.test");
    if (!tab)
        GTEST_SKIP()
            << "the browser does not show the open page's address to the extension it just installed";
    EXPECT_EQ(InWorker(worker, "request('unlock', ['right'])"), QJsonValue(true));
    RecordAgentErrors(worker);
    EXPECT_EQ(InWorker(worker, QString("request('ShowPopup', [%1, true])").arg(*tab)), QJsonValue(0))
        << AgentErrors(worker);
    const std::optional<TReceivedPost> post = WaitForPost("/login");
    ASSERT_TRUE(post) << "the page was not submitted" << AgentErrors(worker);
    EXPECT_EQ(post->body, "user=alice&pw=s3cret");
}

// "Load unpacked", then what chrome://extensions and its shortcuts page show
// for the extension: no warnings about its manifest, and the fill key set.
TEST_F(ExtensionAddedLater, LoadedUnpackedItHasNoManifestWarningsAndItsKeySet) {
    m_x->InstallExtension();
    const QString page = m_x->Attach(m_x->OpenTab("chrome://extensions"));
    QJsonValue shown;
    ASSERT_TRUE(WaitUntil(
        [&] {
            shown = m_x->Evaluate(page,
                                  "chrome.developerPrivate.getExtensionsInfo().then((all) => all"
                                  ".filter((e) => e.name === 'Quillet').map((e) => [e.installWarnings, "
                                  "e.manifestErrors, e.commands.filter((c) => c.name === 'open-popup')"
                                  ".map((c) => c.keybinding)]))")
                        .Value;
            return shown.isArray();
        },
        "chrome://extensions to list the extension"));
    ASSERT_EQ(shown.toArray().size(), 1);
    const QJsonArray quillet = shown.toArray().at(0).toArray();
    EXPECT_EQ(quillet.at(0), QJsonValue(QJsonArray{})) << "warnings about the manifest";
    EXPECT_EQ(quillet.at(1), QJsonValue(QJsonArray{})) << "errors in the manifest";
    EXPECT_EQ(quillet.at(2), QJsonValue(QJsonArray{"Alt+Shift+L"})) << "the fill key is not set";
}

// Another extension already holds the key Quillet suggests: Chromium leaves
// Quillet without one, and Quillet says so on a page of its own and in its
// button's tool tip.
class ExtensionAfterOneHoldingItsKey : public ExtensionInChromium {
protected:
    bool SharesBrowser() const override { return false; }
    void Configure(TExtensionBrowser::TOptions& options) override {
        options.InstallLater = true;
        const std::filesystem::path other = m_env.Root() / "other-extension";
        std::filesystem::create_directories(other);
        std::ofstream(other / "manifest.json") << R"({"manifest_version": 3, "name": "Other", "version": "1",
                  "commands": {"go": {"suggested_key": {"default": "Alt+Shift+L"}, "description": "Go"}}})";
        options.ExtraArguments = {QString::fromStdString("--load-extension=" + other.string())};
    }
};

TEST_F(ExtensionAfterOneHoldingItsKey, ItOpensThePageThatSaysWhereToSetAKey) {
    m_x->InstallExtension();
    const QString worker = Worker();
    ASSERT_FALSE(worker.isEmpty()) << "the extension's background did not start";
    EXPECT_EQ(InWorker(worker, "keyState()"), QJsonValue(""));
    const QString prefix = QString("chrome-extension://") + kChromiumExtensionId + "/setup.html";
    std::string page;
    ASSERT_TRUE(WaitUntil(
        [&] {
            page = m_x->FindTarget("page", prefix);
            return !page.empty();
        },
        "a page that tells the person where to set the key"));
    const QString session = m_x->Attach(page);
    QJsonValue text;
    WaitUntil(
        [&] {
            text = m_x->Evaluate(session, "document.body ? document.body.innerText : ''").Value;
            return text.toString().contains("shortcuts");
        },
        "the page's text");
    EXPECT_TRUE(text.toString().contains("chrome://extensions/shortcuts")) << text.toString().toStdString();
    const int tab = InWorker(worker, "api.tabs.query({}).then((t) => t[0].id)").toInt();
    EXPECT_EQ(InWorker(worker, QString("action.getTitle({tabId: %1})").arg(tab)),
              QJsonValue("Quillet (no key set to fill a login)"));
}

TEST_F(ExtensionInChromium, TheBrowserGoingIdleLocksTheVaultInTheHost) {
    m_settings.Set(setting::AutoLock, true);
    m_settings.Set(setting::AutoLockTime, 7);
    m_vault.Lock();
    const QString worker = Worker();
    ASSERT_FALSE(worker.isEmpty()) << "the extension's background did not start";

    // A new connection, with the idle API watched: the host names its interval.
    InWorker(worker,
             "globalThis.qlIntervals = [];"
             "api.idle.setDetectionInterval = (seconds) => { qlIntervals.push(seconds); };"
             "if (port) { port.disconnect(); port = null; }");
    EXPECT_EQ(InWorker(worker, "request('unlock', ['right'])"), QJsonValue(true));
    EXPECT_EQ(InWorker(worker, "qlIntervals"), QJsonValue(QJsonArray{420}));

    // The browser cannot be made idle for real here: its listener is called as the browser would.
    InWorker(worker, "onIdleStateChanged('active')");
    EXPECT_EQ(InWorker(worker, "request('isLocked', [])"), QJsonValue(false));
    InWorker(worker, "onIdleStateChanged('idle')");
    EXPECT_EQ(InWorker(worker, "request('isLocked', [])"), QJsonValue(true));
}

// A page opens windows at a person's clicks, one of them opens another, and
// each posts by script: the host is told each post's share is the first
// page's tab, so together they take one tab's place in its queue.
TEST_F(ExtensionInChromium, WindowsAPageOpenedShareItsPlaceInTheHostsQueue) {
    const std::string url = Url("offers.test", "/opener_posts.html");
    OpenTab(url);
    const QString first = PageSession(url);
    ASSERT_FALSE(first.isEmpty()) << "the page did not load";
    const QString worker = Worker();
    ASSERT_FALSE(worker.isEmpty()) << "the extension's background did not start";
    InWorker(worker,
             "globalThis.qlShares = []; { const p = connect(); const send = p.postMessage.bind(p); "
             "p.postMessage = (m) => { if (m && m.method === 'StateChange' && m.args && m.args[3]) "
             "qlShares.push([m.args[0], m.share ?? null]); return send(m); }; } 0");
    const int firstTab = TabId(worker, "offers.test");
    const auto tabs = [&] {
        return InWorker(worker, "api.tabs.query({url: '*://offers.test/*'}).then((t) => t.length)").toInt();
    };
    // The targets of every page at the address, the first one among them.
    const auto windows = [&] {
        std::vector<QString> found;
        for (const QJsonValue& t : m_x->Browser().Call("Target.getTargets").value("targetInfos").toArray()) {
            const QJsonObject info = t.toObject();
            if (info.value("type") == "page" &&
                info.value("url").toString().startsWith(QString::fromStdString(url)))
                found.push_back(info.value("targetId").toString());
        }
        return found;
    };

    m_x->Click(first, "#open");
    ASSERT_TRUE(WaitUntil([&] { return tabs() == 2; }, "the first window"));
    m_x->Click(first, "#open");
    ASSERT_TRUE(WaitUntil([&] { return tabs() == 3; }, "the second window"));
    // The loaded windows for which the expression holds, once there are as many as wanted.
    const auto loadedWindows = [&](const QString& expression, std::size_t wanted) {
        std::vector<QString> found;
        WaitUntil(
            [&] {
                found.clear();
                for (const QString& target : windows()) {
                    const QString session = m_x->Attach(target.toStdString());
                    if (m_x->Evaluate(session, "document.readyState === 'complete' && (" + expression + ")")
                            .Value == QJsonValue(true))
                        found.push_back(session);
                }
                return found.size() == wanted;
            },
            "the windows to load");
        return found;
    };
    std::vector<QString> pages{first};
    for (const QString& window : loadedWindows("window.opener !== null", 2))
        pages.push_back(window);
    ASSERT_EQ(pages.size(), 3u) << "the windows the page opened were not found";
    m_x->Click(pages[1], "#open");  // a window that a window opened
    ASSERT_TRUE(WaitUntil([&] { return tabs() == 4; }, "the window's window"));
    const std::vector<QString> third =
        loadedWindows("window.opener !== null && window.opener.opener !== null", 1);
    ASSERT_EQ(third.size(), 1u) << "the window's window was not found";
    pages.push_back(third[0]);

    for (const QString& page : pages)
        ASSERT_EQ(m_x->Evaluate(page, "sendEvents(3)").Value, QJsonValue(3));
    QJsonArray shares;
    ASSERT_TRUE(WaitUntil(
        [&] {
            shares = InWorker(worker, "qlShares").toArray();
            return shares.size() >= 12;
        },
        "the posts handed to the host"))
        << shares.size() << " posts handed";
    // One share for all: the first page's (or that of the tab it was opened from).
    std::set<int> postingTabs, given;
    for (const QJsonValue& entry : shares) {
        postingTabs.insert(entry.toArray().at(0).toInt());
        given.insert(entry.toArray().at(1).toInt(-1));
    }
    EXPECT_EQ(postingTabs.size(), 4u) << "not every window posted";
    ASSERT_EQ(given.size(), 1u) << "a window was given a share of its own";
    ASSERT_NE(*given.begin(), -1) << "the host was told no share";
    postingTabs.erase(firstTab);
    EXPECT_FALSE(postingTabs.count(*given.begin())) << "the share is one of the windows'";
}

// A page's answer longer than the host reads (a huge text area read whole)
// is answered as an error at once, never left for the host to wait out.
TEST_F(ExtensionInChromium, AnAnswerTooLongForTheHostIsAnsweredAsAnError) {
    const std::string url = Url("notes.test", "/huge_text.html");
    OpenTab(url);
    ASSERT_FALSE(PageSession(url).isEmpty()) << "the page did not load";
    const QString worker = Worker();
    ASSERT_FALSE(worker.isEmpty()) << "the extension's background did not start";
    const int tab = TabId(worker, "notes.test");
    InWorker(
        worker,
        "globalThis.qlAnswers = []; { const p = connect(); const send = p.postMessage.bind(p); "
        "p.postMessage = (m) => { if (m && m.reply === 999999) qlAnswers.push(m); return send(m); }; } 0");
    InWorker(worker, QString("answerCall({call: 999999, tab: %1, method: 'snapshot', args: {}})").arg(tab));
    const QJsonArray answers = InWorker(worker, "qlAnswers").toArray();
    ASSERT_EQ(answers.size(), 1) << "the call was not answered";
    const QJsonObject answer = answers.at(0).toObject();
    EXPECT_EQ(answer.value("tooLong"), QJsonValue(true))
        << QJsonDocument(answer).toJson().left(300).toStdString();
    EXPECT_EQ(answer.value("error").toString(), "The page's answer is too long for Quillet.");
    EXPECT_FALSE(answer.contains("result")) << "the page's text went out";
}

TEST_F(ExtensionInChromium, PostsOfAFrameOfAnotherSiteAndNonFormBodiesAreNotHandedToTheHost) {
    const std::string url = Url("bank.test", "/frame_fetch.html");
    OpenTab(url);
    const QString worker = Worker();
    ASSERT_FALSE(worker.isEmpty()) << "the extension's background did not start";
    RecordPostsToHost(worker);
    // Loaded again with the record on: the evil.test frame sends a login by
    // script, the top page a login as JSON.
    const int tab = TabId(worker, "bank.test");
    InWorker(worker, QString("api.tabs.reload(%1).then(() => 0)").arg(tab));
    const std::optional<TReceivedPost> framePost = WaitForPost("/api/frame");
    ASSERT_TRUE(framePost) << "the frame's script did not post";
    EXPECT_EQ(framePost->body, "user=alice&pw=s3cret");
    ASSERT_TRUE(WaitForPost("/api/json")) << "the page's script did not post";
    // A handing of either, if any, comes before that of a later post of the page.
    ASSERT_TRUE(MarkerHandedToHost(worker, url)) << "a later post of the page was not handed to the host";
    EXPECT_EQ(InWorker(worker, "postsToHost"), QJsonValue(QJsonArray{}));
}

// The host's windows on a private X server, where xdotool finds and presses them.
class HostWindowsInChromium : public ExtensionInChromium {
protected:
    // The screen lasts as long as the suite's browser; after a failed case both start anew.
    void TearDown() override {
        const bool failed = HasFailure();
        ExtensionInChromium::TearDown();
        if (failed)
            SuiteScreen().reset();
    }
    static void TearDownTestSuite() {
        ExtensionInChromium::TearDownTestSuite();
        SuiteScreen().reset();
    }
    static std::unique_ptr<quillet::test::XvfbServer>& SuiteScreen() {
        static std::unique_ptr<quillet::test::XvfbServer> screen;
        return screen;
    }
    static quillet::test::XvfbServer& Screen() {
        if (!SuiteScreen())
            SuiteScreen() = std::make_unique<quillet::test::XvfbServer>();
        return *SuiteScreen();
    }

    void Configure(TExtensionBrowser::TOptions& options) override {
        if (!m_xvfb.Started())
            m_skip = "Xvfb is not installed: the host's save dialog needs a display";
        else if (::access("/usr/bin/xdotool", X_OK) != 0)
            m_skip = "xdotool is not installed: nothing could press the save dialog's buttons";
        options.Environment = {{"DISPLAY", m_xvfb.Display()}, {"QT_QPA_PLATFORM", "xcb"}};
        // The browser's window on that screen: the dialog is placed over it.
        options.ExtraArguments = {"--window-size=640,480"};
    }

    std::vector<std::string> Xdotool(std::vector<std::string> args) const {
        args.insert(args.begin(), {"env", "DISPLAY=" + m_xvfb.Display(), "xdotool"});
        try {
            return Lines(RunPeer(args));
        } catch (const std::exception&) {
            return {};  // xdotool search fails when nothing matches
        }
    }

    // The host's window with the title, waiting up to the time; empty for none.
    // The request goes out; the page has nothing the login may go into, and
    // the message that says so (which the request waits on) is answered.
    void ExpectToldNothingWasFilled(const QString& worker, const QString& request) {
        InWorker(worker, QString("(%1.catch(() => {}), 0)").arg(request));
        const std::string told = FindWindow("^Quillet$", 60000);
        EXPECT_FALSE(told.empty()) << "the person was not told why nothing was filled";
        if (!told.empty()) {
            Xdotool({"windowfocus", "--sync", told});
            Xdotool({"key", "--clearmodifiers", "Return"});
        }
    }

    std::string FindWindow(const std::string& title, int timeoutMs) const {
        std::string window;
        WaitUntil(
            [&] {
                const std::vector<std::string> found = Xdotool({"search", "--onlyvisible", "--name", title});
                window = found.empty() ? std::string() : found.front();
                return !window.empty();
            },
            "the window " + title, std::chrono::milliseconds(timeoutMs), std::chrono::milliseconds(100));
        return window;
    }

    static std::vector<std::string> Lines(const std::string& text) {
        std::vector<std::string> lines;
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            if (end > start)
                lines.push_back(text.substr(start, end - start));
        return lines;
    }

    // Two requests the host answers in order after everything handed to it before.
    bool HostAnsweredLaterRequests(const QString& worker) {
        for (int i = 0; i < 2; ++i)
            if (InWorker(worker, "request('isLocked', [])") != QJsonValue(false))
                return false;
        return true;
    }

    // As a person would: types the login into the page and presses its Sign in button.
    void TypeLoginAndSubmit(const std::string& url, const QString& user, const QString& password) {
        const QString page = PageSession(url);
        ASSERT_FALSE(page.isEmpty()) << "the login page did not load";
        m_x->Type(page, "#user", user);
        m_x->Type(page, "#pw", password);
        m_x->Click(page, "input[type=submit]");
    }

    // The page open in a tab and the vault unlocked through the extension; the
    // background's session, recording what it hands the host.
    QString OpenUnlocked(const std::string& url) {
        OpenTab(url);
        const QString worker = Worker();
        if (worker.isEmpty()) {
            ADD_FAILURE() << "the extension's background did not start";
            return {};
        }
        EXPECT_EQ(InWorker(worker, "request('unlock', ['right'])"), QJsonValue(true));
        RecordPostsToHost(worker);
        return worker;
    }

    // Presses Save in the offered dialog as a person does; the uuid of the
    // login it wrote, empty (with the failure) when nothing was offered or written.
    std::string SaveOfferedLogin(const std::set<std::string>& before, const std::string& screenshot = {}) {
        const std::string dialog = FindWindow(kQuestion, 60000);
        if (dialog.empty()) {
            ADD_FAILURE() << "no save dialog was offered";
            return {};
        }
        if (!screenshot.empty())
            quillet::test::SaveXScreen(m_xvfb.Display(), QString::fromStdString(screenshot));
        Xdotool({"windowfocus", "--sync", dialog});
        Xdotool({"key", "--clearmodifiers", "Return"});  // Save is the dialog's default
        std::vector<std::string> added;
        const ::testing::AssertionResult written = WaitUntil(
            [&] {
                added.clear();
                for (const std::string& uuid : ItemFiles())
                    if (!before.count(uuid))
                        added.push_back(uuid);
                return added.size() > 1 || (added.size() == 1 && ItemFileComplete(added.front()));
            },
            "the saved login's file");
        if (!written) {
            ADD_FAILURE() << "Save wrote no login: " << written.message();
            return {};
        }
        if (added.size() > 1) {
            ADD_FAILURE() << "Save wrote " << added.size() << " logins";
            return {};
        }
        return added.front();
    }

    static constexpr char kQuestion[] = "Save this bank.test Login in Quillet?";
    quillet::test::XvfbServer& m_xvfb = Screen();
};

TEST_F(HostWindowsInChromium, ATypedLoginIsPostedOfferedAndSavedWhereAnIndependentDecryptReadsIt) {
    const std::string url = Url("bank.test", "/login.html");
    const std::set<std::string> before = ItemFiles();
    const QString worker = OpenUnlocked(url);
    ASSERT_FALSE(worker.isEmpty());

    TypeLoginAndSubmit(url, "alice", QString::fromUtf8("s3cret & \u00fc"));
    // The site gets the post exactly as the browser sent it, held or not.
    const std::optional<TReceivedPost> post = WaitForPost("/login");
    ASSERT_TRUE(post) << "the page was not submitted";
    EXPECT_EQ(post->body, "user=alice&pw=s3cret+%26+%C3%BC");

    const std::string uuid = SaveOfferedLogin(before, "extension_save_dialog");
    ASSERT_FALSE(uuid.empty());
    // Read back by openssl under the vault's key, not by our own code.
    EXPECT_EQ(PeerSecure(uuid, "'|'.join(x['value'] for x in s['fields'])"), "alice|s3cret & \u00fc");
    EXPECT_EQ(PeerSecure(uuid, "f['title'] + '|' + f['locationKey']"), "Bank|bank.test");
    EXPECT_TRUE(FindWindow(kQuestion, 0).empty()) << "the dialog stayed open after saving";
    // The agent held and reported the post; the page's post that followed was not handed on again.
    EXPECT_EQ(InWorker(worker, "postsToHost"), QJsonValue(QJsonArray{"user=alice&pw=s3cret+%26+%C3%BC"}));
}

TEST_F(HostWindowsInChromium, ALoginThePageSendsByScriptIsOfferedOnceAndSaved) {
    const std::string url = Url("bank.test", "/fetch_login.html");
    const std::set<std::string> before = ItemFiles();
    const QString worker = OpenUnlocked(url);
    ASSERT_FALSE(worker.isEmpty());

    TypeLoginAndSubmit(url, "bob", "pa55 word");
    const std::optional<TReceivedPost> post = WaitForPost("/api/login");
    ASSERT_TRUE(post) << "the page's script did not post";
    EXPECT_EQ(post->body, "user=bob&pw=pa55+word");
    EXPECT_EQ(post->contentType, "application/x-www-form-urlencoded;charset=UTF-8");

    const std::string uuid = SaveOfferedLogin(before);
    ASSERT_FALSE(uuid.empty());
    // The fields were matched to the page's: the user name and the password by their kinds.
    EXPECT_EQ(PeerSecure(uuid, "'|'.join(x['value'] + ':' + x['type'] for x in s['fields'])"),
              "bob:T|pa55 word:P");
    EXPECT_EQ(InWorker(worker, "postsToHost"), QJsonValue(QJsonArray{"user=bob&pw=pa55+word"}));
    EXPECT_EQ(m_x->Evaluate(PageSession(url), "document.querySelector('#status').textContent").Value,
              QJsonValue("signed in"));
}

TEST_F(HostWindowsInChromium, ALoginThePageSendsTwiceIsOfferedOnce) {
    const std::string url = Url("bank.test", "/login_twice.html");
    const QString worker = OpenUnlocked(url);
    ASSERT_FALSE(worker.isEmpty());

    TypeLoginAndSubmit(url, "carol", "twice");
    // Both reach the site: the form's post and the script's.
    ASSERT_TRUE(WaitForPost("/api/count")) << "the page's script did not post";
    const std::optional<TReceivedPost> post = WaitForPost("/login");
    ASSERT_TRUE(post) << "the form was not posted";
    EXPECT_EQ(post->body, "user=carol&pw=twice");
    ASSERT_FALSE(FindWindow(kQuestion, 60000).empty()) << "no save dialog was offered";
    // A second handing, if any, comes before that of a later post of the page.
    ASSERT_TRUE(MarkerHandedToHost(worker, Url("bank.test", "/login")))
        << "a later post of the page was not handed to the host";
    EXPECT_EQ(InWorker(worker, "postsToHost"), QJsonValue(QJsonArray{"user=carol&pw=twice"}));
    EXPECT_EQ(Xdotool({"search", "--onlyvisible", "--name", kQuestion}).size(), 1u);
}

struct NoOfferCase {
    const char* name;
    bool autoSave;
    std::vector<std::string> ignored;
};

void PrintTo(const NoOfferCase& c, std::ostream* os) {
    *os << c.name;
}

class NoSaveOfferInChromium : public HostWindowsInChromium,
                              public ::testing::WithParamInterface<NoOfferCase> {};

TEST_P(NoSaveOfferInChromium, APostIsSentButNotOffered) {
    m_settings.Set(setting::AutoSave, GetParam().autoSave);
    m_settings.WriteIgnoreList(GetParam().ignored);
    const std::string url = Url("bank.test", "/login.html");
    OpenTab(url);
    const QString worker = Worker();
    ASSERT_FALSE(worker.isEmpty()) << "the extension's background did not start";
    ASSERT_EQ(InWorker(worker, "request('unlock', ['right'])"), QJsonValue(true));
    const std::set<std::string> before = ItemFiles();

    TypeLoginAndSubmit(url, "alice", "s3cret");
    ASSERT_TRUE(WaitForPost("/login")) << "the page was not submitted";
    // The host decided before the post went on. Its answers to two later
    // requests, one after the other, come after it has gone back to its event
    // loop and sent the X server what it made then: a dialog is named there by now.
    ASSERT_TRUE(HostAnsweredLaterRequests(worker)) << "the host did not answer";
    EXPECT_TRUE(Xdotool({"search", "--name", kQuestion}).empty()) << "a save dialog was offered";
    EXPECT_EQ(ItemFiles(), before);
}

INSTANTIATE_TEST_SUITE_P(Sites, NoSaveOfferInChromium,
                         ::testing::Values(NoOfferCase{"AutoSaveOff", false, {}},
                                           NoOfferCase{"SiteIgnoredByPrefix", true, {"other.test", "BAN*"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The values of the fields of the frame of another site, read in that
// frame's own document (a target of its own where sites are isolated, else
// a world of ours in the frame); nullopt when the frame cannot be read.
std::optional<QJsonValue> FrameFieldValuesNow(TExtensionBrowser& x, const QString& page,
                                              const std::string& frameUrl) {
    const QString read = "[...document.querySelectorAll('input:not([type=submit])')].map((e) => e.value)";
    const std::string target = x.FindTarget("iframe", QString::fromStdString(frameUrl));
    if (!target.empty()) {
        const QString frame = x.Attach(target);
        if (!WaitUntil(
                [&] { return x.Evaluate(frame, "document.readyState").Value == QJsonValue("complete"); },
                "the frame to load"))
            return std::nullopt;
        return x.Evaluate(frame, read).Value;
    }
    const QJsonArray children = x.Browser()
                                    .Call("Page.getFrameTree", {}, page)
                                    .value("frameTree")
                                    .toObject()
                                    .value("childFrames")
                                    .toArray();
    for (const QJsonValue& child : children) {
        const QJsonObject frame = child.toObject().value("frame").toObject();
        if (!frame.value("url").toString().startsWith(QString::fromStdString(frameUrl)))
            continue;
        const int context = x.Browser()
                                .Call("Page.createIsolatedWorld",
                                      {{"frameId", frame.value("id")}, {"worldName", "test-reader"}}, page)
                                .value("executionContextId")
                                .toInt();
        return x.Evaluate(page, read, context).Value;
    }
    return std::nullopt;
}

// The same, waiting a while for the browser to list the frame: on a busy
// machine its target can come after the page says it has loaded.
std::optional<QJsonValue> FrameFieldValues(TExtensionBrowser& x, const QString& page,
                                           const std::string& frameUrl) {
    std::optional<QJsonValue> values;
    WaitUntil(
        [&] {
            values = FrameFieldValuesNow(x, page, frameUrl);
            return values.has_value();
        },
        "the frame listed", quillet::test::kWaitLimit, std::chrono::milliseconds(100));
    return values;
}

struct FrameCase {
    const char* name;
    const char* page;
    QJsonValue topUser;  // the top form's user name after the fill; null: the page has none
};

void PrintTo(const FrameCase& c, std::ostream* os) {
    *os << c.name;
}

class CrossSiteFrameInChromium : public HostWindowsInChromium,
                                 public ::testing::WithParamInterface<FrameCase> {};

TEST_P(CrossSiteFrameInChromium, TheHotKeyNeverFillsAFrameOfAnotherSite) {
    MakeLogin(u"Bank", "bank.test", u"alice", u"s3cret");
    m_settings.Set(setting::AutoSubmit, false);  // the page stays, so its frame can be read after the fill
    const std::string url = Url("bank.test", GetParam().page);
    QString worker, page;
    ASSERT_NO_FATAL_FAILURE(OpenPageUnlocked(url, worker, page));
    const std::string frameUrl = Url("evil.test", "/frame_login.html");
    ASSERT_EQ(FrameFieldValues(*m_x, page, frameUrl), QJsonValue(QJsonArray{"", ""}));

    const QString hotKey = QString("request('ShowPopup', [%1, true])").arg(TabId(worker, "bank.test"));
    if (GetParam().topUser.isNull())
        ExpectToldNothingWasFilled(worker, hotKey);
    else
        EXPECT_EQ(InWorker(worker, hotKey), QJsonValue(0));
    if (GetParam().topUser.isNull())
        EXPECT_EQ(m_x->Evaluate(page, "document.querySelectorAll('input').length").Value, QJsonValue(0));
    else
        EXPECT_EQ(m_x->Evaluate(page, "document.querySelector('#user').value").Value, GetParam().topUser);
    EXPECT_EQ(FrameFieldValues(*m_x, page, frameUrl), QJsonValue(QJsonArray{"", ""}))
        << "the frame of evil.test got the bank's login";
    EXPECT_TRUE(m_x->Site().Posts().empty());
}

INSTANTIATE_TEST_SUITE_P(Pages, CrossSiteFrameInChromium,
                         ::testing::Values(FrameCase{"TopFormAndFrame", "/cross_frame.html",
                                                     QJsonValue("alice")},
                                           FrameCase{"OnlyTheFrame", "/frame_only.html", QJsonValue()}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- A login reaches only the document that was checked

TEST_F(HostWindowsInChromium, APopupFillStaysInItsTabWhileAnotherTabKeepsLoading) {
    MakeLogin(u"Bank", "bank.test", u"alice", u"s3cret");
    const QString worker = OpenUnlocked(Url("bank.test", "/login.html"));
    ASSERT_FALSE(worker.isEmpty());
    const int bank = TabId(worker, "bank.test");
    // A page of another site with the same fields, in a tab of its own that
    // loads itself again and again; it reports anything written into it.
    const std::string restless = Url("evil.test", "/restless.html");
    OpenTab(restless);
    TabId(worker, "evil.test");
    const QString evil = PageSession(restless);
    ASSERT_FALSE(evil.isEmpty()) << "the restless page did not load";
    ASSERT_TRUE(Reloaded(evil, 3)) << "the restless page does not load itself again";

    EXPECT_EQ(InWorker(worker, QString("request('ShowPopup', [%1, false])").arg(bank)), QJsonValue(0));
    const std::string popup = FindWindow("^Quillet$", 60000);
    ASSERT_FALSE(popup.empty()) << "the popup did not show";
    Xdotool({"windowfocus", "--sync", popup});
    Xdotool({"key", "--clearmodifiers", "Return"});  // on Fill Login, which has the focus

    const std::optional<TReceivedPost> post = WaitForPost("/login");
    // The other page reports a value within milliseconds of getting one, in
    // the document that got it; a marker it sends later comes after that report.
    ASSERT_TRUE(BeaconReachedTheSite(evil)) << "the restless page's marker did not come";
    for (const TReceivedPost& p : m_x->Site().Posts())
        EXPECT_NE(p.path, "/api/leak") << "evil.test got " << p.body;
    ASSERT_TRUE(post) << "the bank's page was not filled and sent";
    EXPECT_EQ(post->host, "bank.test:" + std::to_string(m_x->Site().Port()));
    EXPECT_EQ(post->body, "user=alice&pw=s3cret");
}

TEST_F(HostWindowsInChromium, ASandboxedPageAtTheSitesAddressIsNotFilledAndThePersonIsTold) {
    MakeLogin(u"Bank", "bank.test", u"alice", u"s3cret");
    const std::string url = Url("bank.test", "/sandboxed_login.html");
    const QString worker = OpenUnlocked(url);
    ASSERT_FALSE(worker.isEmpty());
    const QString page = ListedPageSession(url);
    ASSERT_FALSE(page.isEmpty())
        << "the page did not load: "
        << QJsonDocument(m_x->Browser().Call("Target.getTargets").value("targetInfos").toArray())
               .toJson(QJsonDocument::Compact)
               .toStdString();
    ASSERT_EQ(m_x->Evaluate(page, "self.origin").Value, QJsonValue("null")) << "the page is not sandboxed";

    // The popup says at once that the page cannot be filled, and lists no login.
    InWorker(worker, QString("request('ShowPopup', [%1, true]); 0").arg(TabId(worker, "bank.test")));
    const std::string popup = FindWindow("^Quillet$", 60000);
    EXPECT_FALSE(popup.empty()) << "nothing told why nothing was filled";
    EXPECT_TRUE(FindWindow("^Error$", 0).empty()) << "a refusal shown as a problem";
    if (!popup.empty()) {
        quillet::test::SaveXScreen(m_xvfb.Display(), "sandboxed_page_message");
        Xdotool({"windowfocus", "--sync", popup});
        Xdotool({"key", "--clearmodifiers", "Escape"});
    }
    EXPECT_TRUE(m_x->Site().Posts().empty()) << "the sandboxed page was filled and sent";
    EXPECT_EQ(m_x->Evaluate(page, "[...document.querySelectorAll('#user, #pw')].map((e) => e.value)").Value,
              QJsonValue(QJsonArray{"", ""}));
}

TEST_F(HostWindowsInChromium, TheHotKeyNeverFillsASandboxedFrameAtTheSitesAddress) {
    MakeLogin(u"Bank", "bank.test", u"alice", u"s3cret");
    const std::string url = Url("bank.test", "/sandboxed_frame.html");
    QString worker, page;
    ASSERT_NO_FATAL_FAILURE(OpenPageUnlocked(url, worker, page));
    const std::string frameUrl = Url("bank.test", "/login.html");
    ASSERT_EQ(FrameFieldValues(*m_x, page, frameUrl), QJsonValue(QJsonArray{"", ""}));

    ExpectToldNothingWasFilled(worker,
                               QString("request('ShowPopup', [%1, true])").arg(TabId(worker, "bank.test")));
    EXPECT_EQ(FrameFieldValues(*m_x, page, frameUrl), QJsonValue(QJsonArray{"", ""}))
        << "the sandboxed frame got the bank's login";
    EXPECT_TRUE(m_x->Site().Posts().empty());
}

// --- Pages of today: script-kept forms, shadow roots, frames, pages without a form

class PageFillInChromium : public ExtensionInChromium, public ::testing::WithParamInterface<TPageFillCase> {};

// The hot key (the host's ShowPopup, as the command sends it) fills the site's
// one login; the site receives it from the page's own sending code, and the
// password never shows in the tab's address.
TEST_P(PageFillInChromium, TheSiteReceivesTheFilledLogin) {
    const TPageFillCase& c = GetParam();
    TQlLogin& login = MakeLogin(u"Bank", "bank.test", c.user, u"s3cret & more");
    if (c.savedCode)
        AssignCapturedFields(login, {{u"user", c.user, fkText},
                                     {u"pass", u"s3cret & more", fkPassword},
                                     {u"otp", u"123456", fkText}});
    m_settings.Set(setting::AutoSubmit, c.autoSubmit);
    const std::string url = Url("bank.test", c.page);
    QString worker, page;
    ASSERT_NO_FATAL_FAILURE(OpenPageUnlocked(url, worker, page));
    const int tab = TabId(worker, "bank.test");
    RecordAgentErrors(worker);

    EXPECT_EQ(InWorker(worker, QString("request('ShowPopup', [%1, true])").arg(tab)), QJsonValue(0))
        << AgentErrors(worker);
    if (!c.autoSubmit) {
        // The host answered once the fill was done: a submit of its own has
        // started by then, and reaches the site before a post started now.
        ASSERT_TRUE(MarkerReachedTheSite(page));
        EXPECT_EQ(PostsTo(c.postPath), 0) << "sent without auto-submit";
        m_x->Click(page, c.button);
    }
    const std::optional<TReceivedPost> post = WaitForPost(c.postPath);
    ASSERT_TRUE(post) << "the site received no login" << AgentErrors(worker);
    EXPECT_EQ(post->body, c.body) << AgentErrors(worker);
    // Whatever the fill sent has reached the site before the page's next post.
    ASSERT_TRUE(MarkerReachedTheSite(page));
    EXPECT_EQ(PostsTo(c.postPath), 1) << "the login was sent more than once";
    const QString address =
        InWorker(worker, QString("api.tabs.get(%1).then((t) => t.url)").arg(tab)).toString();
    EXPECT_FALSE(address.contains("s3cret")) << address.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Pages, PageFillInChromium, ::testing::ValuesIn(PageFillCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// What a person types, where a CSS selector cannot reach: an element named by
// a script expression (in a shadow root, in a frame), then Enter as the
// keyboard sends it.
void TypeInto(TExtensionBrowser& x, const QString& page, const QString& element, const QString& text) {
    TExtensionBrowser::TEvaluated focused;
    ASSERT_TRUE(WaitUntil(
        [&] {
            focused = x.Evaluate(page, "(() => { const e = " + element +
                                           "; if (!e) return false; e.focus(); "
                                           "return true; })()");
            return focused.Value == QJsonValue(true);
        },
        "the focus on " + element.toStdString(), quillet::test::kWaitLimit, std::chrono::milliseconds(100)))
        << focused.Exception;
    x.Browser().Call("Input.insertText", {{"text", text}}, page);
}
void PressEnterKey(TExtensionBrowser& x, const QString& page) {
    for (const char* type : {"keyDown", "keyUp"}) {
        QJsonObject key{{"type", type}, {"key", "Enter"}, {"code", "Enter"}, {"windowsVirtualKeyCode", 13}};
        if (QString(type) == "keyDown")
            key.insert("text", "\r");
        x.Browser().Call("Input.dispatchKeyEvent", key, page);
    }
}

struct PageCaptureCase {
    const char* name;
    const char* page;
    const char* user;  // script expressions of the fields the person types into
    const char* password;
    const char* hint;  // a field typed between them; null: none
    const char* postPath;
    const char* body;
    const char* savedUser;                     // the name of the field the saved login takes as its user name
    const char* savedNames = nullptr;          // the names of the saved login's fields; null: not checked
    const char* clickBeforeSending = nullptr;  // the selector of a button the person clicks then
};

void PrintTo(const PageCaptureCase& c, std::ostream* os) {
    *os << c.name;
}

class PageCaptureInChromium : public HostWindowsInChromium,
                              public ::testing::WithParamInterface<PageCaptureCase> {};

// A login typed and sent as a person does is offered, and saved with the
// right field as its user name.
TEST_P(PageCaptureInChromium, ATypedLoginIsOfferedAndSaved) {
    const PageCaptureCase& c = GetParam();
    const std::string url = Url("bank.test", c.page);
    const std::set<std::string> before = ItemFiles();
    const QString worker = OpenUnlocked(url);
    ASSERT_FALSE(worker.isEmpty());
    const QString page = PageSession(url);
    ASSERT_FALSE(page.isEmpty()) << "the page did not load";

    TypeInto(*m_x, page, c.user, "alice");
    if (c.hint)
        TypeInto(*m_x, page, c.hint, "my cat");
    TypeInto(*m_x, page, c.password, "s3cret");
    if (c.clickBeforeSending)
        m_x->Click(page, c.clickBeforeSending);
    PressEnterKey(*m_x, page);
    const std::optional<TReceivedPost> post = WaitForPost(c.postPath);
    ASSERT_TRUE(post) << "the page was not submitted";
    EXPECT_EQ(post->body, c.body);

    const std::string uuid = SaveOfferedLogin(before);
    ASSERT_FALSE(uuid.empty());
    // The new login's file is written twice (made, then given its fields):
    // read once the second write is in.
    const auto read = [&](const std::string& expression) {
        std::string value;
        std::string error;
        const ::testing::AssertionResult done = WaitUntil(
            [&] {
                try {
                    value = PeerSecure(uuid, expression);
                    return true;
                } catch (const std::exception& e) {
                    error = e.what();
                    return false;
                }
            },
            "the login's fields", quillet::test::kWaitLimit, std::chrono::milliseconds(100));
        EXPECT_TRUE(done) << error;
        return value;
    };
    EXPECT_EQ(read("'|'.join(x['name'] for x in s['fields'] if x.get('designation') == 'username')"),
              c.savedUser);
    EXPECT_EQ(read("'|'.join(x['value'] for x in s['fields'] if x.get('designation') == 'password')"),
              "s3cret");
    if (c.savedNames) {
        EXPECT_EQ(read("'|'.join(x['name'] for x in s['fields'])"), c.savedNames);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pages, PageCaptureInChromium,
    ::testing::Values(
        PageCaptureCase{"ShadowRootForm", "/shadow_login.html",
                        "document.querySelector('bank-login').shadowRoot.querySelector('#user')",
                        "document.querySelector('bank-login').shadowRoot.querySelector('#pw')", nullptr,
                        "/shadowlogin", "user=alice&pw=s3cret", "user"},
        PageCaptureCase{"ShadowRootInTheSitesOwnFrame", "/frame_shadow.html",
                        "document.querySelector('#frame').contentDocument.querySelector('bank-login')"
                        ".shadowRoot.querySelector('#user')",
                        "document.querySelector('#frame').contentDocument.querySelector('bank-login')"
                        ".shadowRoot.querySelector('#pw')",
                        nullptr, "/shadowlogin", "user=alice&pw=s3cret", "user"},
        PageCaptureCase{"SameOriginFrame", "/frame_capture.html",
                        "document.querySelector('#frame').contentDocument.querySelector('#user')",
                        "document.querySelector('#frame').contentDocument.querySelector('#pw')", nullptr,
                        "/framelogin", "user=alice&pw=s3cret", "user"},
        PageCaptureCase{"SameOriginFrameSendingByScript", "/frame_capture_fetch.html",
                        "document.querySelector('#frame').contentDocument.querySelector('#user')",
                        "document.querySelector('#frame').contentDocument.querySelector('#pw')", nullptr,
                        "/api/login", "user=alice&pw=s3cret", "user"},
        PageCaptureCase{"AutocompleteMarksOverAHintField", "/marked_login.html",
                        "document.querySelector('#user')", "document.querySelector('#pw')",
                        "document.querySelector('#hint')", "/login",
                        "acct=alice&password_hint=my+cat&secret=s3cret", "acct"},
        // The code typed beside the password is spent by this sign-in: never saved.
        PageCaptureCase{"OneTimeCodeBesideThePassword", "/one_time_code.html",
                        "document.querySelector('#user')", "document.querySelector('#pw')",
                        "document.querySelector('#otp')", "/login", "user=alice&pw=s3cret&otp=my+cat", "user",
                        "user|pw"},
        PageCaptureCase{"ClosedShadowRootForm", "/closed_shadow_login.html",
                        "loginRoot.querySelector('#user')", "loginRoot.querySelector('#pw')", nullptr,
                        "/shadowlogin", "user=alice&pw=s3cret", "user"},
        // A text field when sent: the password shown with the eye button, or
        // masked by the page's style and marked as the current password.
        PageCaptureCase{"PasswordShownWithTheEyeButton", "/eye_login.html", "document.querySelector('#user')",
                        "document.querySelector('#pw')", nullptr, "/login", "user=alice&pw=s3cret", "user",
                        "user|pw", "#eye"},
        PageCaptureCase{"TextFieldMaskedAsAPassword", "/masked_login.html", "document.querySelector('#user')",
                        "document.querySelector('#pw')", nullptr, "/login", "user=alice&pw=s3cret", "user",
                        "user|pw"}),
    [](const auto& info) { return std::string(info.param.name); });

// A page the extension cannot send (no form, Enter ignored, two buttons):
// filled, nothing sent, and the person is told to sign in.
TEST_F(HostWindowsInChromium, APageNobodyCanSendForThePersonIsFilledAndThePersonTold) {
    MakeLogin(u"Bank", "bank.test", u"alice", u"s3cret");
    m_settings.Set(setting::AutoSubmit, true);
    const std::string url = Url("bank.test", "/formless_nothing.html");
    const QString worker = OpenUnlocked(url);
    ASSERT_FALSE(worker.isEmpty());
    const QString page = PageSession(url);
    ASSERT_FALSE(page.isEmpty()) << "the page did not load";

    EXPECT_EQ(InWorker(worker, QString("request('ShowPopup', [%1, true])").arg(TabId(worker, "bank.test"))),
              QJsonValue(0));
    const std::string told = FindWindow("^Quillet$", 60000);
    quillet::test::SaveXScreen(m_xvfb.Display(), "extension_submit_yourself");
    EXPECT_FALSE(told.empty()) << "the person was not told to send the login";
    EXPECT_EQ(m_x->Evaluate(page, "[user.value, pw.value].join('|')").Value, QJsonValue("alice|s3cret"));
    EXPECT_TRUE(m_x->Site().Posts().empty());
}

// --- Each value where a person would type it

// The fill started by the hot key, or by Fill Login in the popup.
enum class TFillBy { HotKey, Popup };

class WhereAPersonTypesInChromium : public HostWindowsInChromium,
                                    public ::testing::WithParamInterface<std::tuple<TWhereCase, TFillBy>> {};

TEST_P(WhereAPersonTypesInChromium, TheFillWritesOnlyThereAndSendsOnlyASignIn) {
    const auto& [c, by] = GetParam();
    MakeLogin(u"Bank", "bank.test", u"alice", u"s3cret & more");
    m_settings.Set(setting::AutoSubmit, true);
    const std::string url = Url("bank.test", c.page);
    const QString worker = OpenUnlocked(url);
    ASSERT_FALSE(worker.isEmpty());
    const QString page = PageSession(url);
    ASSERT_FALSE(page.isEmpty()) << "the page did not load";
    const int tab = TabId(worker, "bank.test");

    std::string popup;
    if (by == TFillBy::Popup) {
        EXPECT_EQ(InWorker(worker, QString("request('ShowPopup', [%1, false])").arg(tab)), QJsonValue(0));
        popup = FindWindow("^Quillet$", 60000);
        ASSERT_FALSE(popup.empty()) << "the popup did not show";
        Xdotool({"windowfocus", "--sync", popup});
        Xdotool({"key", "--clearmodifiers", "Return"});  // on Fill Login, which has the focus
    } else if (c.told) {
        // A fill refused says so in a message the request waits on: not awaited here.
        InWorker(worker, QString("request('ShowPopup', [%1, true]).catch(() => {}), 0").arg(tab));
    } else {
        EXPECT_EQ(InWorker(worker, QString("request('ShowPopup', [%1, true])").arg(tab)), QJsonValue(0));
    }

    if (c.postPath) {
        const std::optional<TReceivedPost> post = WaitForPost(c.postPath);
        ASSERT_TRUE(post) << "the site received no login";
        EXPECT_EQ(post->body, c.body);
    } else if (c.body) {
        const std::optional<TReceivedPost> seen = WaitForPost("/seen");
        ASSERT_TRUE(seen) << "the filled field did not get the focus";
        EXPECT_EQ(seen->body, c.body);
    }
    if (c.told) {
        // The message, not the popup that started the fill.
        std::string told;
        WaitUntil(
            [&] {
                for (const std::string& w : Xdotool({"search", "--onlyvisible", "--name", "^Quillet$"}))
                    if (w != popup)
                        told = w;
                return !told.empty();
            },
            "the message", quillet::test::kWaitLimit, std::chrono::milliseconds(100));
        quillet::test::SaveXScreen(m_xvfb.Display(), QString("where_told_") + c.name);
        EXPECT_FALSE(told.empty()) << "nothing asked the person to sign in";
        if (!told.empty()) {
            Xdotool({"windowfocus", "--sync", told});
            Xdotool({"key", "--clearmodifiers", "Return"});
        }
    }
    // Whatever the fill sent has reached the site before the page's own marker.
    ASSERT_TRUE(MarkerReachedTheSite(page));
    if (!c.postPath) {
        for (const TReceivedPost& p : m_x->Site().Posts())
            EXPECT_TRUE(p.path == "/seen" || p.path == "/api/marker")
                << "sent to " << p.path << ": " << p.body;
    } else {
        EXPECT_EQ(PostsTo(c.postPath), 1) << "the login was sent more than once";
    }
    if (c.notTo) {
        EXPECT_EQ(PostsTo(c.notTo), 0) << "the fill sent what it must not";
    }
    if (c.values && c.postPath == nullptr) {
        // A fill from the popup that tells nothing may end after the page's marker came back.
        QJsonValue values;
        WaitUntil(
            [&] {
                values = m_x->Evaluate(page, c.values).Value;
                return values == QJsonValue(c.want);
            },
            "the filled values", quillet::test::kWaitLimit, std::chrono::milliseconds(100));
        EXPECT_EQ(values, QJsonValue(c.want));
    }
}

std::string WhereCaseName(const ::testing::TestParamInfo<std::tuple<TWhereCase, TFillBy>>& info) {
    const auto& [c, by] = info.param;
    return std::string(c.name) + (by == TFillBy::Popup ? "Popup" : "HotKey");
}

INSTANTIATE_TEST_SUITE_P(Pages, WhereAPersonTypesInChromium,
                         ::testing::Combine(::testing::ValuesIn(WhereCases()),
                                            ::testing::Values(TFillBy::HotKey, TFillBy::Popup)),
                         WhereCaseName);

// A sign-up beside the sign-in keeps what the person is to choose there.
TEST_F(HostWindowsInChromium, ASignUpFormBesideTheSignInIsLeftEmpty) {
    MakeLogin(u"Bank", "bank.test", u"alice", u"s3cret & more");
    m_settings.Set(setting::AutoSubmit, false);
    const std::string url = Url("bank.test", "/signup_and_login.html");
    const QString worker = OpenUnlocked(url);
    ASSERT_FALSE(worker.isEmpty());
    const QString page = PageSession(url);
    ASSERT_FALSE(page.isEmpty()) << "the page did not load";
    EXPECT_EQ(InWorker(worker, QString("request('ShowPopup', [%1, true])").arg(TabId(worker, "bank.test"))),
              QJsonValue(0));
    EXPECT_EQ(m_x->Evaluate(page,
                            "[...document.querySelectorAll('input:not([type=submit])')]"
                            ".map((e) => e.value).join('|')")
                  .Value,
              QJsonValue("|||alice|s3cret & more"));
}

struct NoOfferAfterCase {
    const char* name;
    const char* page;
    bool filled;  // the fill writes the login; else the person types it
    const char* body;
};

void PrintTo(const NoOfferAfterCase& c, std::ostream* os) {
    *os << c.name;
}

class NoSaveOfferAfterInChromium : public HostWindowsInChromium,
                                   public ::testing::WithParamInterface<NoOfferAfterCase> {};

// Sent, and not offered as a login of the site: a saved login the page's
// length limit cut as it was filled, and a login typed into a sandboxed page.
TEST_P(NoSaveOfferAfterInChromium, APostIsSentButNotOffered) {
    const NoOfferAfterCase& c = GetParam();
    MakeLogin(u"Bank", "bank.test", u"alice", u"s3cret & more");
    m_settings.Set(setting::AutoSave, true);
    m_settings.Set(setting::AutoSubmit, true);
    const std::string url = Url("bank.test", c.page);
    const QString worker = OpenUnlocked(url);
    ASSERT_FALSE(worker.isEmpty());
    const QString page = ListedPageSession(url);
    ASSERT_FALSE(page.isEmpty()) << "the page did not load";
    const std::set<std::string> before = ItemFiles();

    if (c.filled) {
        EXPECT_EQ(
            InWorker(worker, QString("request('ShowPopup', [%1, true])").arg(TabId(worker, "bank.test"))),
            QJsonValue(0));
    } else {
        m_x->Type(page, "#user", "alice");
        m_x->Type(page, "#pw", "s3cret");
        m_x->Click(page, "input[type=submit]");
    }
    const std::optional<TReceivedPost> post = WaitForPost("/login");
    ASSERT_TRUE(post) << "the page was not submitted";
    EXPECT_EQ(post->body, c.body);
    ASSERT_TRUE(HostAnsweredLaterRequests(worker)) << "the host did not answer";
    EXPECT_TRUE(Xdotool({"search", "--name", "^Save this"}).empty()) << "a save dialog was offered";
    EXPECT_EQ(ItemFiles(), before);
}

INSTANTIATE_TEST_SUITE_P(Pages, NoSaveOfferAfterInChromium,
                         ::testing::Values(NoOfferAfterCase{"MaxLengthCutTheFilledPassword",
                                                            "/short_fields.html", true,
                                                            "user=alice&pw=s3cret"},
                                           NoOfferAfterCase{"SandboxedPage", "/sandboxed_login.html", false,
                                                            "user=alice&pw=s3cret"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Chromium on a screen of its own, with a window, as a person runs it: the
// extension's hot key, pressed on the keyboard, fills and sends the login.
class HotKeyInChromium : public ExtensionInChromium {
protected:
    // The key the extension suggests is set when it is first installed.
    bool SharesBrowser() const override { return false; }
    void Configure(TExtensionBrowser::TOptions& options) override {
        if (!m_x11.SkipReason().empty())
            m_skip = m_x11.SkipReason();
        else if (::access("/usr/bin/xdotool", X_OK) != 0)
            m_skip = "xdotool is not installed: nothing could press the hot key";
        options.Headless = false;
        options.Environment = {{"DISPLAY", m_x11.Display()}, {"QT_QPA_PLATFORM", "xcb"}};
        options.ExtraArguments = {"--window-size=800,600", "--window-position=0,0"};
    }

    std::string XDoTool(std::vector<std::string> args) const {
        args.insert(args.begin(), {"env", "DISPLAY=" + m_x11.Display(), "xdotool"});
        try {
            return RunPeer(args);
        } catch (const std::exception&) {
            return {};
        }
    }

    quillet::test::XSession m_x11{"1024x768x24"};
};

TEST_F(HotKeyInChromium, TheSuggestedKeyIsSetAndPressingItFillsAndSendsTheLogin) {
    MakeLogin(u"Bank", "bank.test", u"alice", u"s3cret");
    m_settings.Set(setting::AutoSubmit, true);
    const std::string url = Url("bank.test", "/login.html");
    OpenTab(url);
    const QString worker = Worker();
    ASSERT_FALSE(worker.isEmpty()) << "the extension's background did not start";
    EXPECT_EQ(InWorker(worker, "keyState()"), QJsonValue("Alt+Shift+L"));
    ASSERT_EQ(InWorker(worker, "request('unlock', ['right'])"), QJsonValue(true));
    ASSERT_FALSE(PageSession(url).isEmpty()) << "the page did not load";

    std::string window;
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::string found = XDoTool({"search", "--onlyvisible", "--name", "Sign in"});
            window = found.substr(0, found.find('\n'));
            return !window.empty();
        },
        "the browser window to show the page", quillet::test::kWaitLimit, std::chrono::milliseconds(100)));
    XDoTool({"windowactivate", "--sync", window});
    XDoTool({"key", "--clearmodifiers", "alt+shift+l"});
    const std::optional<TReceivedPost> post = WaitForPost("/login");
    quillet::test::SaveXScreen(m_x11.Display(), "chromium_hot_key");
    ASSERT_TRUE(post) << "pressing the hot key did not fill and send the login";
    EXPECT_EQ(post->body, "user=alice&pw=s3cret");
}

// The hot key's http question waits while the page of another tab posts by
// script thousands of times; then the browser reports idle, or a screen
// lock. The vault locks at once, the question closes, and the login is
// neither written nor sent.
class HotKeyQuestionInChromium : public HotKeyInChromium, public ::testing::WithParamInterface<const char*> {
protected:
    // The host's visible windows titled Quillet.
    std::string HostQuestion() const { return XDoTool({"search", "--onlyvisible", "--name", "^Quillet$"}); }
};

TEST_P(HotKeyQuestionInChromium, APageFloodingTheHostNeitherHoldsOffTheLockNorGetsTheLoginWritten) {
    TQlLogin& login = MakeLogin(u"Bank", "bank.test", u"alice", u"s3cret");
    {
        TQlItemUpdate update(login);
        login.SetLocation(u"https://bank.test/login");  // saved on the secure page: http asks first
        update.Commit();
    }
    m_settings.Set(setting::AutoLock, true);             // "idle" locks
    m_settings.Set(setting::AutoLockSessionLock, true);  // and "locked"
    m_vault.Lock();
    const std::string news = Url("news.test", "/flood_posts.html");
    const std::string url = Url("bank.test", "/login.html");
    OpenTab(news);
    OpenTab(url);
    const QString worker = Worker();
    ASSERT_FALSE(worker.isEmpty()) << "the extension's background did not start";
    ASSERT_EQ(InWorker(worker, "request('unlock', ['right'])"), QJsonValue(true));
    const QString bank = PageSession(url);
    const QString flood = PageSession(news);
    ASSERT_FALSE(bank.isEmpty() || flood.isEmpty()) << "the pages did not load";
    InWorker(worker,
             "globalThis.handed = 0; const hand = request; request = (method, args) => { "
             "if (method === 'StateChange' && args[3]) ++handed; return hand(method, args); }; 0");

    std::string window;
    ASSERT_TRUE(WaitUntil(
        [&] {
            window = XDoTool({"search", "--onlyvisible", "--name", "Sign in"});
            window = window.substr(0, window.find('\n'));
            return !window.empty();
        },
        "the browser window to show the page", std::chrono::seconds(120), std::chrono::milliseconds(100)));
    XDoTool({"windowactivate", "--sync", window});
    XDoTool({"key", "--clearmodifiers", "alt+shift+l"});
    ASSERT_TRUE(WaitUntil([&] { return !HostQuestion().empty(); }, "the http question",
                          std::chrono::seconds(120), std::chrono::milliseconds(100)));

    // More posts than the host ever held for all tabs together (4,096); the
    // background hands them on slowly on a busy machine.
    for (int sent = 0; sent < 4500; sent += 900)
        ASSERT_EQ(m_x->Evaluate(flood, "sendEvents(900)").Value, QJsonValue(900));
    ASSERT_TRUE(WaitUntil([&] { return InWorker(worker, "handed").toInt() > 4200; },
                          "the posts handed to the host", std::chrono::seconds(600),
                          std::chrono::milliseconds(100)))
        << "the background handed " << InWorker(worker, "handed").toInt() << " posts to the host";
    ASSERT_FALSE(HostQuestion().empty()) << "the question closed before the lock";

    InWorker(worker, QString("onIdleStateChanged('%1')").arg(GetParam()));
    EXPECT_TRUE(WaitUntil([&] { return HostQuestion().empty(); }, "the question to close",
                          std::chrono::seconds(120), std::chrono::milliseconds(100)));
    quillet::test::SaveXScreen(m_x11.Display(), "chromium_flood_lock");
    EXPECT_EQ(InWorker(worker, "request('isLocked', [])"), QJsonValue(true));
    EXPECT_EQ(m_x->Evaluate(bank, "user.value + '|' + pw.value").Value, QJsonValue("|"));
    EXPECT_EQ(PostsTo("/login"), 0) << "the login was sent";
}

INSTANTIATE_TEST_SUITE_P(States, HotKeyQuestionInChromium, ::testing::Values("idle", "locked"));

// The host program as the browser starts it: slow to start, missing, or
// ending before it answers. The first request after the browser started waits
// for a slow host, and is told at once when no host can answer it.
struct HostStartCase {
    const char* name;
    const char* script;    // what runs in the host's place ("HOST": the real program); none: missing
    const char* expected;  // what the first request gives
};

void PrintTo(const HostStartCase& c, std::ostream* os) {
    *os << c.name;
}

class HostStartInChromium : public ExtensionInChromium, public ::testing::WithParamInterface<HostStartCase> {
protected:
    // The browser is new: its extension connects as it starts.
    bool SharesBrowser() const override { return false; }
    void Configure(TExtensionBrowser::TOptions& options) override {
        const std::filesystem::path program = m_dir / "host-start";
        options.HostProgram = program.string();
        if (!GetParam().script)
            return;
        std::string script = GetParam().script;
        for (std::size_t at; (at = script.find("HOST")) != std::string::npos;)
            script.replace(at, 4, "'" + std::string(QUILLET_HOST_PROGRAM) + "'");
        std::ofstream(program) << "#!/bin/sh\n" << script << "\n";
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    }
};

TEST_P(HostStartInChromium, TheFirstRequestWaitsForTheHostOrIsToldItIsNotRunning) {
    m_vault.Lock();
    const QString worker = Worker();
    ASSERT_FALSE(worker.isEmpty()) << "the extension's background did not start";
    EXPECT_EQ(InWorker(worker, "request('unlock', ['right']).then((r) => 'answered ' + r, (e) => e.message)"),
              QJsonValue(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, HostStartInChromium,
    ::testing::Values(HostStartCase{"SlowToStart", "sleep 5\nexec HOST \"$@\"", "answered true"},
                      HostStartCase{"Missing", nullptr, "The Quillet host program is not running."},
                      HostStartCase{"EndsBeforeAnswering", "sleep 2\nexit 1",
                                    "The Quillet host program is not running."}),
    [](const ::testing::TestParamInfo<HostStartCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillet::addon::test
