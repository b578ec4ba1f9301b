/*
 * Checks the proxy auto-config path: RunProxyAutoConfig evaluating a script's FindProxyForURL with
 * the shared helpers under a time limit, FindProxyByPAC fetching a script by address and reducing
 * its answer to one host and port, and TQlHTTP sending a request through the proxy that answer
 * names. Predicate and date results are compared case by case with pacparser, which runs as a
 * Python child process that reads the same script and cases as JSON. Intended differences, the
 * native helpers, failures and runaway scripts are checked against fixed expectations instead.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>

#include "platform/host_addresses.h"
#include "platform/unicode.h"
#include "tests/support/test_env.h"
#include "tests/vault/fake_proxy_settings.h"
#include "tests/vault/local_servers.h"
#include "vault/net/http.h"
#include "vault/net/proxy.h"
#include "vault/script/pac_engine.h"

namespace quillet {
namespace {

using Case = std::pair<std::string, std::string>;  // URL, host
using Answers = std::vector<std::optional<std::string>>;

std::string Fixture(const std::string& name) {
    return test::ReadFile(std::string(QUILLET_FIXTURES_DIR) + "/pac/" + name);
}

// Makes every "new Date()" of the script and of the helpers give this local time
// (month counted from 0, as the script's Date does).
std::string FixedDate(const char* yearMonthDayHourMinuteSecond) {
    // The prelude replaces the global Date with a wrapper, so it must come before any code that
    // builds dates. A call with no arguments gives the fixed time, a call with one argument passes
    // straight through, and a call with more fills a missing day with 1 and missing hours, minutes
    // and seconds with 0. Sharing the real prototype and UTC keeps the getters, instanceof and
    // Date.UTC working on the results.
    return std::string(
               "var RealDate = Date;\n"
               "Date = function (y, mo, d, h, mi, s) {\n"
               "    if (arguments.length === 0)\n"
               "        return new RealDate(") +
           yearMonthDayHourMinuteSecond +
           ");\n"
           "    if (arguments.length === 1)\n"
           "        return new RealDate(y);\n"
           "    return new RealDate(y, mo, d === undefined ? 1 : d, h || 0, mi || 0, s || 0);\n"
           "};\n"
           "Date.UTC = RealDate.UTC;\n"
           "Date.prototype = RealDate.prototype;\n";
}

// The script is passed as UTF-16, with the stock helpers and the production time limit; an empty
// optional means the script gave no usable answer.
std::optional<std::string> Ours(const std::string& script, const Case& c) {
    return RunProxyAutoConfig(GetProxyAutoConfigHelpers(), platform::Utf8ToUtf16(script), c.first, c.second,
                              kProxyAutoConfigTimeLimit);
}

// The same script and addresses evaluated by pacparser.
Answers Peer(const std::string& script, const std::vector<Case>& cases) {
    QJsonArray list;
    for (const auto& [url, host] : cases)
        list.append(QJsonArray{QString::fromStdString(url), QString::fromStdString(host)});
    const QJsonObject request{{"script", QString::fromStdString(script)}, {"cases", list}};
    test::TempDir dir;
    test::WriteFile(dir.Path() / "in.json", QJsonDocument(request).toJson().toStdString());
    // The interpreter and the fixtures directory come from build-time macros. The request file is
    // fed to the child on standard input, and the answers are read back from the file that
    // standard output goes to.
    const std::string cmd = QUILLET_PYTHON " '" + std::string(QUILLET_FIXTURES_DIR) + "/pac_peer.py' < '" +
                            dir / "in.json" + "' > '" + dir / "out.json" + "'";
    // A failed child gives an empty list, which ExpectSameAsPeer then reports through its size
    // assertion.
    if (std::system(cmd.c_str()) != 0)
        return {};
    Answers answers;
    for (const auto& v :
         QJsonDocument::fromJson(QByteArray::fromStdString(test::ReadFile(dir.Path() / "out.json")))
             .array()) {
        // Entries that are not strings are kept as empty optionals, so the positions still line up
        // with the cases.
        if (v.isString())
            answers.emplace_back(v.toString().toStdString());
        else
            answers.emplace_back(std::nullopt);
    }
    return answers;
}

void ExpectSameAsPeer(const std::string& script, const std::vector<Case>& cases) {
    const Answers peer = Peer(script, cases);
    ASSERT_EQ(peer.size(), cases.size()) << "pacparser (python3-pacparser) did not answer";
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].first);
        // The peer must give a text answer for every case before the comparison means anything.
        ASSERT_TRUE(peer[i].has_value());
        EXPECT_EQ(Ours(script, cases[i]), peer[i]);
    }
}

TEST(ProxyAutoConfig, HostPredicatesAgreeWithPacparser) {
    ExpectSameAsPeer(Fixture("predicates.js"),
                     {{"http://www.example.com/secure/x", "www.example.com"},
                      {"http://intranet/", "intranet"},
                      {"https://a.b.example.org/", "a.b.example.org"},
                      {"http://10.1.2.3:8080/", "10.1.2.3"},
                      {"http://192.168.1.77/", "192.168.1.77"},
                      {"http://192.168.2.1/", "192.168.2.1"},
                      {"http://127.0.0.1/", "127.0.0.1"},
                      {"http://172.31.255.255/x", "172.31.255.255"},
                      {"http://www.example.com.evil.net/", "www.example.com.evil.net"},
                      {"http://example.com/", "example.com"},
                      {"http://direct.example.com/", "direct.example.com"},
                      {"http://wxw.example.com/", "wxw.example.com"},
                      {"http://UPPER.EXAMPLE.COM/", "UPPER.EXAMPLE.COM"}});
}

TEST(ProxyAutoConfig, DatePredicatesAgreeWithPacparserOnFixedDates) {
    // Each time is written in the wrapper's argument form, with months counted from 0. The prelude
    // is joined in front of the fixture, so every date the fixture builds sees that time.
    for (const char* date : {"2024, 2, 15, 12, 30, 45", "2023, 11, 31, 23, 59, 30", "2024, 0, 1, 0, 0, 0",
                             "2024, 1, 29, 8, 15, 0", "2024, 2, 16, 13, 0, 0"}) {
        SCOPED_TRACE(date);
        ExpectSameAsPeer(FixedDate(date) + Fixture("dates.js"),
                         {{"http://www.example.com/", "www.example.com"}});
    }
}

// Where we differ from the peer on purpose: a range whose end comes before its
// start wraps round ("SAT" to "SUN" is the weekend, not nothing).
TEST(ProxyAutoConfig, RangesWrapRound) {
    struct WrapCase {
        const char* date;
        const char* want;  // SAT-SUN, FRI-MON, 20-5, NOV-FEB, 1 DEC-15 JAN, 22-2 h, 23:00-0:30
    };
    // want has one character per range, in the order the field comment lists them, with 1 where
    // the fixed time falls inside the range. For example, a Friday at midday lies only in FRI-MON,
    // which gives 0100000.
    for (const auto& c : {WrapCase{"2024, 2, 15, 12, 30, 45", "0100000"},   // Friday 15 March, midday
                          WrapCase{"2023, 11, 31, 23, 59, 30", "1111111"},  // Sunday 31 December, late
                          WrapCase{"2024, 0, 1, 0, 0, 0", "0111111"},       // Monday 1 January, midnight
                          WrapCase{"2024, 1, 29, 8, 15, 0", "0011000"},     // Thursday 29 February
                          WrapCase{"2024, 2, 16, 13, 0, 0", "1100000"}}) {  // Saturday 16 March
        EXPECT_EQ(Ours(FixedDate(c.date) + Fixture("wrap.js"), {"http://x/", "x"}), c.want) << c.date;
    }
}

TEST(ProxyAutoConfig, NativesAndAlert) {
    // join writes null, undefined and empty text all as nothing, so the empty result of dnsResolve
    // on an empty name shows as two adjacent spaces. The getHostByName calls are wrapped in
    // String, so undefined shows as the word. alert must neither throw nor change the answer.
    const std::string script = R"(
function FindProxyForURL(url, host) {
    alert("ignored");
    return [myIpAddress(), getLocalIP(), dnsResolve("localhost"), dnsResolve("127.0.0.9"), dnsResolve(""),
            String(getHostByName()), String(getHostByName(undefined)), String(getHostByName("undefined")),
            isResolvable(""), url, host].join(" ");
})";
    const std::string local = platform::LocalIPv4Address();
    // The URL carries a double quote and a plus, and the host carries a single quote; both must
    // come back unchanged at the end of the answer.
    EXPECT_EQ(Ours(script, {"http://a/\"+b+\"", "a'b"}),
              local + " " + local +
                  " 127.0.0.1 127.0.0.9  undefined undefined undefined false http://a/\"+b+\" a'b");
}

TEST(ProxyAutoConfig, FailuresGiveNoAnswer) {
    const Case c{"http://www.example.com/", "www.example.com"};
    EXPECT_EQ(Ours("function FindProxyForURL(url, host) { return undefined; }", c), std::nullopt);
    EXPECT_EQ(Ours("function FindProxyForURL(url, host) { throw new Error('x'); }", c), std::nullopt);
    EXPECT_EQ(Ours("this is not a script", c), std::nullopt);
    EXPECT_EQ(Ours("", c), std::nullopt);
    // A script error after the function is defined does not stop it.
    EXPECT_EQ(Ours("function FindProxyForURL(u, h) { return 'DIRECT'; }\nnoSuchFunction();", c), "DIRECT");
}

TEST(ProxyAutoConfig, ScriptsThatRunTooLongAreStopped) {
    const Case c{"http://www.example.com/", "www.example.com"};
    // The top-level loop never lets FindProxyForURL be defined, and the inner loop never lets the
    // call return. Both must end within kProxyAutoConfigTimeLimit and give no answer.
    EXPECT_EQ(Ours("while (true) {}", c), std::nullopt);
    EXPECT_EQ(Ours("function FindProxyForURL(u, h) { for (;;) {} }", c), std::nullopt);
    // The next script on the same thread runs normally.
    EXPECT_EQ(Ours("function FindProxyForURL(u, h) { return 'PROXY p:1'; }", c), "PROXY p:1");
}

// Runs on a thread of its own, so a script that escapes the time limit fails
// the test instead of hanging the whole suite.
std::optional<std::string> OursOnItsOwnThread(const std::string& script, const Case& c) {
    auto answer = std::async(std::launch::async, [&] { return Ours(script, c); });
    if (answer.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
        ADD_FAILURE() << "still running after a minute: " << script;
        std::fflush(stdout);
        // std::_Exit skips stdio flushing, hence the fflush before it. Returning instead would
        // destroy the std::async future, whose destructor blocks until the task ends. The
        // by-reference capture above relies on this function never returning while the task runs.
        std::_Exit(1);  // a running script cannot be stopped from here
    }
    return answer.get();
}

// The answer is made text within the time limit too: its toString is script code.
TEST(ProxyAutoConfig, AnswersAreConvertedToTextWithinTheTimeLimit) {
    struct AnswerCase {
        const char* answer;
        std::optional<std::string> want;
    };
    const Case c{"http://www.example.com/", "www.example.com"};
    // A looping toString, a null toString with a looping valueOf, and a throwing toString all give
    // no answer. Numbers and null come back as their text, so null yields the string null, not an
    // empty optional.
    for (const auto& a :
         {AnswerCase{"{ toString: function () { for (;;) {} } }", std::nullopt},
          AnswerCase{"{ toString: null, valueOf: function () { while (true) {} } }", std::nullopt},
          AnswerCase{"{ toString: function () { throw new Error('x'); } }", std::nullopt},
          AnswerCase{"{ toString: function () { return 'PROXY p:2'; } }", "PROXY p:2"},
          AnswerCase{"42", "42"}, AnswerCase{"null", "null"}}) {
        const std::string script = std::string("function FindProxyForURL(u, h) { return ") + a.answer + "; }";
        EXPECT_EQ(OursOnItsOwnThread(script, c), a.want) << a.answer;
    }
}

class FindProxyByPacTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The loopback rule embeds m_proxy's port, so the proxy is already running when this text
        // is built. The other rules answer DIRECT for one domain, a proxy without a port for a
        // path pattern, and otherwise a proxy with a port followed by a DIRECT fallback.
        test::WriteFile(m_files.Path() / "proxy.pac", R"(
function FindProxyForURL(url, host) {
    if (dnsDomainIs(host, ".direct.example"))
        return "DIRECT";
    if (shExpMatch(url, "*/plain-port/*"))
        return "PROXY plain.example";
    if (host == "127.0.0.1")
        return "PROXY 127.0.0.1:)" + std::to_string(m_proxy.Port()) +
                                                          R"(; DIRECT";
    return "PROXY proxy.example:3128; DIRECT";
})");
        test::WriteFile(m_files.Path() / "loop.pac", "function FindProxyForURL(u, h) { while (true) {} }");
        m_settings = std::make_shared<test::FakeProxySettings>();
    }

    // Members are built in declaration order, and m_server's initializer reads m_files.Path(), so
    // m_files must stay declared before m_server.
    test::TempDir m_files;
    test::LocalProxy m_proxy;
    test::LocalWebServer m_server{{}, m_files.Path().string()};
    std::shared_ptr<test::FakeProxySettings> m_settings;
};

TEST_F(FindProxyByPacTest, TakesTheFirstProxyOfTheAnswer) {
    struct PacCase {
        const char* url;
        bool found;
        const char* host;
        const char* port;
    };
    const std::string script = m_server.Url("/files/proxy.pac");
    // The plain-port case gets the default port 80, and the 8443 URL still gets the script's port
    // 3128. The DIRECT case must clear both outputs, which start as stale to prove they are
    // overwritten.
    for (const auto& c : {PacCase{"http://www.example.com/", true, "proxy.example", "3128"},
                          PacCase{"https://www.example.com:8443/x", true, "proxy.example", "3128"},
                          PacCase{"http://x.example/plain-port/y", true, "plain.example", "80"},
                          PacCase{"http://a.direct.example/", false, "", ""}}) {
        std::string host = "stale", port = "stale";
        EXPECT_EQ(FindProxyByPAC(script, c.url, host, port), c.found) << c.url;
        EXPECT_EQ(host, c.host) << c.url;
        EXPECT_EQ(port, c.port) << c.url;
    }
}

TEST_F(FindProxyByPacTest, UnusableScriptsMeanADirectConnection) {
    std::string host, port;
    EXPECT_FALSE(FindProxyByPAC(m_server.Url("/files/missing.pac"), "http://www.example.com/", host, port));
    EXPECT_FALSE(FindProxyByPAC(m_server.Url("/empty"), "http://www.example.com/", host, port));
    EXPECT_FALSE(FindProxyByPAC(m_server.Url("/files/loop.pac"), "http://www.example.com/", host, port));
    EXPECT_EQ(host, "");
    EXPECT_EQ(port, "");
}

// Configuration-address mode end to end: the script is fetched directly, names the
// local proxy, and the request goes through it.
TEST_F(FindProxyByPacTest, ConfigurationAddressModeSendsThroughTheNamedProxy) {
    m_settings->mode = kProxyAutoConfig;
    m_settings->autoConfigURL = m_server.Url("/files/proxy.pac");
    TQlHTTP http(m_settings);
    std::string url = m_server.Url("/via");
    ASSERT_TRUE(http.Get(url));
    // The document must mention tinyproxy, which is taken here as the sign that the reply passed
    // through m_proxy. The reported proxy port must be the one the script named.
    EXPECT_NE(http.Document().find("tinyproxy"), std::string::npos) << http.Document();
    EXPECT_EQ(http.ProxyPort(), std::to_string(m_proxy.Port()));
}

}  // namespace
}  // namespace quillet
