#pragma once

// Real pages in a real browser for add-on tests: a local web server with the
// fixture pages of tests/addon/pages/ (bank.test, evil.test, ... all map to
// it), and a headless Chromium driven over its debugging pipe, with the page
// agent in every document. Page() is the page binding the engine uses
// (construct a TQlDOM over it); the other calls act as the user or look at
// what the server received.
//
//   TEST(Fill, ...) {
//       auto& h = ChromiumHarness();
//       QUILLET_REQUIRE_CHROMIUM(h);
//       ASSERT_TRUE(h.Open(h.Url("bank.test", "/login.html")));
//       TQlDOM controller(h.Page());
//       ...
//       auto post = h.WaitForPost("/login");
//       EXPECT_EQ(post->body, "user=alice&pw=secret");
//   }

#include <gtest/gtest.h>

#include <QJsonObject>
#include <QJsonValue>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "addon/page/firefox_callbacks.h"
#include "addon/ql_dom.h"
#include "tests/addon/devtools_pipe.h"
#include "tests/addon/test_services.h"
#include "tests/addon/windows_double.h"
#include "tests/support/fake_auto_lock.h"
#include "tests/support/test_env.h"
#include "vault/app/settings.h"

namespace quillet::addon::testing {

// A POST the local server received.
struct TReceivedPost {
    std::string path;
    std::string host;  // as the browser sent it, with the port
    std::string contentType;
    std::string body;  // the raw bytes
};

// The local web server (tests/addon/test_server.py) on 127.0.0.1.
class TLocalSite {
public:
    TLocalSite();  // raises std::runtime_error when it cannot start
    ~TLocalSite();
    TLocalSite(const TLocalSite&) = delete;
    TLocalSite& operator=(const TLocalSite&) = delete;

    int Port() const { return m_port; }
    std::vector<TReceivedPost> Posts() const;
    // The first post the pick takes, waiting up to the limit for it; nullopt
    // when none came. For what must not come: it returns as soon as it does.
    std::optional<TReceivedPost> WaitForPostWhere(const std::function<bool(const TReceivedPost&)>& pick,
                                                  std::chrono::milliseconds limit) const;
    void ClearPosts();
    // How often the page at the path (without its query) was sent whole.
    int TimesServed(const std::string& path) const;

private:
    pid_t m_pid = -1;
    int m_input = -1;
    int m_port = 0;
    std::string m_folder;
    std::string m_log;
    std::string m_pages;
};

class TChromiumHarness {
public:
    TChromiumHarness();
    ~TChromiumHarness();

    // False when Chromium is missing or would not start; SkipReason says why.
    bool Ready() const { return m_channel != nullptr; }
    const std::string& SkipReason() const { return m_skipReason; }

    // http://HOST:PORT/PATH on the local site; HOST is any name under .test.
    std::string Url(const std::string& host, const std::string& path) const;
    // Loads the address and waits until it has loaded; false on a load error or time-out.
    bool Open(const std::string& url, int timeoutMs = 60000);
    // Waits until the current navigation (e.g. after a submit) has loaded.
    bool WaitLoaded(int timeoutMs = 60000);

    TQlDevToolsChannel& Channel() { return *m_channel; }
    TQlFirefoxCallbacks& Page() { return *m_page; }

    // As a user would: focuses the first element matching the CSS selector in
    // the top document and types the text into it.
    void Type(const std::string& selector, const std::u16string& text);
    // Clicks the first element matching the selector (as element.click()).
    void Click(const std::string& selector);
    // Runs script in the page's own world; for set-up and checks only.
    QJsonValue Evaluate(const std::string& expression);

    // What the server received so far, oldest first; ClearPosts forgets it.
    std::vector<TReceivedPost> Posts() const { return m_site->Posts(); }
    void ClearPosts() { m_site->ClearPosts(); }
    // Waits until the server received a POST to the path.
    std::optional<TReceivedPost> WaitForPost(const std::string& path, int timeoutMs = 60000);

    // Holds the page's form posts back until ContinuePost, so a capture can
    // read the page that posted first. The event: {"id","url","frameUrl",
    // "topFrame","contentType","postData"} (see IQlAgentChannel).
    void CaptureFormPosts(bool on);
    std::optional<QJsonObject> WaitForFormPost(int timeoutMs = 60000);
    void ContinuePost(const QJsonObject& formPost);

    // Leaves nothing of the case before: no posts received, none held back,
    // no events of the page left over, a page binding bound to nothing.
    // ChromiumHarness() calls it before every case after the first.
    void StartCase();

private:
    std::unique_ptr<TLocalSite> m_site;
    std::unique_ptr<TQlDevToolsChannel> m_channel;
    std::unique_ptr<TQlFirefoxCallbacks> m_page;
    std::string m_skipReason;
    bool m_capturing = false;
};

// One harness per test program, started on first use and ended at exit; the
// cases of a program share its browser, each starting afresh (StartCase).
TChromiumHarness& ChromiumHarness();

// A controller over the harness's page, in a private user environment
// (settings and vault location of its own).
struct TPageController {
    explicit TPageController(TChromiumHarness& harness, TKeychainServices keychain = {})
        : TPageController(harness, Windows, std::move(keychain)) {}
    // windows: the add-on's windows the controller is given instead of Windows.
    TPageController(TChromiumHarness& harness, IQlAddonWindows& windows, TKeychainServices keychain = {})
        : DOM(harness.Page(), windows, std::make_shared<quillet::test::FakeAutoLock>(), Services,
              std::move(keychain)) {}
    quillet::test::ScopedUserEnvironment Env;
    TQlSettings Settings;  // the environment's, and the controller's
    TestServices Services{Settings};
    TTestWindows Windows;
    TQlDOM DOM;
};

}  // namespace quillet::addon::testing

// Skips the test, with the reason, only when no Chromium can run here.
#define QUILLET_REQUIRE_CHROMIUM(harness)           \
    do {                                            \
        if (!(harness).Ready())                     \
            GTEST_SKIP() << (harness).SkipReason(); \
    } while (0)
