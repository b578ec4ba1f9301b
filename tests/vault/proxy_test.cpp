/*
 * Tests how the proxy layer picks a host and port: stored values in manual mode, the proxy
 * variables and desktop settings in system mode, a fetched script in auto-config mode, and nothing
 * in any other mode. The fixture clears the proxy variables and gives the desktop settings an
 * in-memory backend, and the desktop cases run in an EXPECT_EXIT child. The parser for a script's
 * answer and the scheme helper are tested on their own.
 */
#include "vault/net/proxy.h"

#include <gtest/gtest.h>

#include "tests/support/desktop_proxy.h"
#include "tests/support/test_env.h"
#include "tests/vault/fake_proxy_settings.h"
#include "tests/vault/local_servers.h"
#include "vault/app/settings.h"

namespace quillet {
namespace {

// Every manual field is filled, so a mode that should give no proxy would show these values if
// they leaked through.
struct ProxyTestSettings : test::FakeProxySettings {
    ProxyTestSettings() {
        mode = kProxySystem;
        host = "manual-proxy.example";
        port = "3128";
        user = "bob";
        password = "pw";
    }
};

class ProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The threadsafe style makes EXPECT_EXIT run its child as a fresh run of the test binary
        // instead of a fork of the current process.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        for (const char* name :
             {"http_proxy", "https_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY"})
            ::unsetenv(name);
        m_settings = std::make_shared<ProxyTestSettings>();
    }

    test::ScopedUserEnvironment m_env;
    test::ScopedEnv m_backend{"GSETTINGS_BACKEND", "memory"};  // no desktop options unless a test sets some
    std::shared_ptr<ProxyTestSettings> m_settings;
};

TEST_F(ProxyTest, ModeDecidesTheProxy) {
    m_settings->mode = kProxyManual;
    for (const char* url : {"", "http://www.example.com/", "https://bank.example/login"}) {
        const TQlProxy p = GetProxyFor(*m_settings, url);
        EXPECT_EQ(p.host, "manual-proxy.example") << url;
        EXPECT_EQ(p.port, "3128") << url;
    }
    EXPECT_EQ(GetProxyUser(*m_settings), "bob");
    EXPECT_EQ(GetProxyPassword(*m_settings), "pw");

    // 0, 4 and -1 lie outside the named modes. In those modes, in auto-config mode without a
    // script address, and in system mode with a cleared environment, the outputs that start as
    // stale must come back empty and no credentials may be given.
    for (int mode : {0, 4, -1, kProxyAutoConfig, kProxySystem}) {
        m_settings->mode = mode;
        std::string host = "stale", port = "stale";
        GetProxyHost(*m_settings, "http://www.example.com/", host);
        GetProxyPort(*m_settings, "http://www.example.com/", port);
        EXPECT_EQ(host, "") << mode;
        EXPECT_EQ(port, "") << mode;
        EXPECT_EQ(GetProxyUser(*m_settings), "") << mode;
        EXPECT_EQ(GetProxyPassword(*m_settings), "") << mode;
    }
}

// A configuration script that cannot be fetched means a direct connection.
TEST_F(ProxyTest, UnreachableConfigurationScriptGoesDirect) {
    m_settings->mode = kProxyAutoConfig;
    m_settings->autoConfigURL = "http://127.0.0.1:" + std::to_string(test::FreePort()) + "/proxy.pac";
    const TQlProxy p = GetProxyFor(*m_settings, "http://www.example.com/");
    EXPECT_EQ(p.host, "");
    EXPECT_EQ(p.port, "");
    std::string host, port;
    EXPECT_FALSE(FindProxyByPAC(m_settings->autoConfigURL, "http://www.example.com/", host, port));
    EXPECT_FALSE(FindProxyByPAC("", "http://www.example.com/", host, port));
}

TEST_F(ProxyTest, SystemModeUsesTheEnvironment) {
    ::setenv("http_proxy", "http://env-proxy.example:8000", 1);
    ::setenv("https_proxy", "env-tls-proxy.example", 1);
    ::setenv("no_proxy", "localhost,.internal.example", 1);
    struct Case {
        const char* url;
        const char* host;
        const char* port;
    };
    // https_proxy has neither a scheme nor a port, so its port defaults to 80. The scheme match
    // ignores case, and an empty URL takes the http proxy. no_proxy matches a bare name even when
    // the URL has a port, and matches any host under a leading-dot suffix.
    for (const Case& c :
         {Case{"http://www.example.com/", "env-proxy.example", "8000"}, Case{"", "env-proxy.example", "8000"},
          Case{"HTTPS://www.example.com/", "env-tls-proxy.example", "80"},
          Case{"http://wiki.internal.example/", "", ""}, Case{"http://localhost:8080/", "", ""}}) {
        const TQlProxy p = GetProxyFor(*m_settings, c.url);
        EXPECT_EQ(p.host, c.host) << c.url;
        EXPECT_EQ(p.port, c.port) << c.url;
    }
}

// Runs inside the EXPECT_EXIT child, where only the exit code reaches the parent, so every check
// is folded into one bool.
bool DesktopManualProxyIsUsed(IQlProxySettings& settings) {
    // The desktop's manual proxy comes before the environment's.
    ::setenv("http_proxy", "http://env-proxy.example:8000", 1);
    struct Case {
        const char* url;
        const char* host;
        const char* port;
    };
    bool ok = true;
    for (const Case& c :
         {Case{"http://www.example.com/", "proxy.example", "3128"}, Case{"", "proxy.example", "3128"},
          Case{"https://www.example.com/", "secure-proxy.example", "3129"},
          Case{"http://a.intranet.example/", "", ""}, Case{"http://127.0.0.1:8080/", "", ""}}) {
        const TQlProxy p = GetProxyFor(settings, c.url);
        ok = ok && p.host == c.host && p.port == c.port;
    }
    std::string host, port;
    // The desktop file must read as an enabled manual proxy with no script address. The lookup
    // with true must give the file's other server, with port 80.
    ok = ok && IsIEProxyEnabled() && GetIEAutoConfigURL().empty();
    ok = ok && GetIEProxyServer(host, port, false) && host == "proxy.example" && port == "3128";
    ok = ok && GetIEProxyServer(host, port, true) && host == "ftp-proxy.example" && port == "80";
    return ok;
}

TEST_F(ProxyTest, SystemModeUsesTheDesktopManualProxy) {
    test::UseDesktopProxyKeyFile(test::ManualDesktopProxy());
    EXPECT_EXIT(std::exit(DesktopManualProxyIsUsed(*m_settings) ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

bool DesktopAutoModeGivesItsScript(IQlProxySettings& settings) {
    std::string host, port;
    // In automatic mode the desktop gives its script address and no manual proxy is enabled. That
    // address must not appear in the stored ProxyAutoConfigURL.
    return GetIEAutoConfigURL() == "http://127.0.0.1:9/proxy.pac" && !IsIEProxyEnabled() &&
           GetIEProxyServer(host, port, false) && settings.ProxyAutoConfigURL().empty();
}

TEST_F(ProxyTest, DesktopAutomaticModeNamesTheScript) {
    std::string text = test::ManualDesktopProxy();
    // The quoted literal 'manual' is 8 characters long, quotes included, and is swapped for
    // 'auto'.
    text.replace(text.find("'manual'"), 8, "'auto'");
    test::UseDesktopProxyKeyFile(text);
    EXPECT_EXIT(std::exit(DesktopAutoModeGivesItsScript(*m_settings) ? 0 : 1), ::testing::ExitedWithCode(0),
                "");
}

TEST(ProxyDefaults, StoredSettingsDefaultToTheSystemProxy) {
    test::ScopedUserEnvironment env;
    TQlSettings settings;
    const auto stored = CreateProxySettings(settings);
    EXPECT_EQ(stored->ProxyMode(), kProxySystem);
    EXPECT_EQ(stored->ProxyPort(), "8080");
    EXPECT_EQ(stored->ProxyHost(), "");
}

struct AnswerCase {
    const char* answer;
    bool found;
    const char* host;
    const char* port;
};

TEST(ProxyAutoConfigAnswer, OnlyTheFirstProxyEntryCounts) {
    // Only the first entry counts. Keyword case is ignored, surrounding spaces are dropped, a
    // missing port becomes 80 and the brackets around an IPv6 literal are removed. A leading
    // DIRECT, SOCKS, a PROXY without a host and empty text all mean no proxy.
    for (const AnswerCase& c : {
             AnswerCase{"PROXY proxy.example:3128; DIRECT", true, "proxy.example", "3128"},
             AnswerCase{"proxy proxy.example", true, "proxy.example", "80"},
             AnswerCase{"  PROXY   10.0.0.1:8080  ", true, "10.0.0.1", "8080"},
             AnswerCase{"PROXY [2001:db8::1]:3128", true, "2001:db8::1", "3128"},
             AnswerCase{"DIRECT", false, "", ""},
             AnswerCase{"DIRECT; PROXY proxy.example:3128", false, "", ""},
             AnswerCase{"SOCKS socks.example:1080", false, "", ""},
             AnswerCase{"PROXY ;DIRECT", false, "", ""},
             AnswerCase{"", false, "", ""},
         }) {
        std::string host = "stale", port = "stale";
        EXPECT_EQ(ParsePACAnswer(c.answer, host, port), c.found) << c.answer;
        if (c.found) {
            EXPECT_EQ(host, c.host) << c.answer;
            EXPECT_EQ(port, c.port) << c.answer;
        }
    }
}

TEST(ProxyAutoConfigAnswer, SchemePrefix) {
    // The prefix runs through the first ://, so a later one in the path is ignored; without a
    // scheme the result is empty.
    EXPECT_EQ(URLSchemePrefix("https://www.example.com/a://b"), "https://");
    EXPECT_EQ(URLSchemePrefix("www.example.com"), "");
}

}  // namespace
}  // namespace quillet
