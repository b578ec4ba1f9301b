/*
 * Tests the HTTP client against local web server and proxy processes: plain fetches, query
 * sending, redirect following with its bound and loop detection, failure results and reasons,
 * timeouts, aborting, refusal of environment proxies and untrusted certificates, and manual
 * proxies with and without credentials. Each HttpTest gets fresh fake proxy settings and its own
 * local web server, and proxy tests fill those settings before constructing the client from them.
 * Get takes the URL by reference and leaves in it the last address it asked, which the redirect
 * tests compare. The last test forks a child to check that local servers end with the program that
 * started them.
 */
#include "vault/net/http.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "tests/vault/fake_proxy_settings.h"
#include "tests/vault/local_servers.h"
#include "vault/net/proxy.h"

namespace quillet {
namespace {

using test::CanConnect;
using test::LocalProxy;
using test::LocalWebServer;

using test::FakeProxySettings;

// Every test gets its own server and its own settings object, so a test that switches to a manual
// proxy cannot affect the next one.
class HttpTest : public ::testing::Test {
protected:
    void SetUp() override { m_settings = std::make_shared<FakeProxySettings>(); }

    std::shared_ptr<FakeProxySettings> m_settings;  // mode 0: direct
    LocalWebServer m_server;
};

// The simplest success: a 200 answer with a body makes Get return true, and the first stored
// header is the status line.
TEST_F(HttpTest, FetchesAPage) {
    TQlHTTP http(m_settings);
    std::string url = m_server.Url("/page");
    ASSERT_TRUE(http.Get(url));
    EXPECT_EQ(http.ResultCode(), 200);
    EXPECT_EQ(http.Document(), "the page");
    // Without a redirect, Get leaves the caller's URL exactly as it was passed in.
    EXPECT_EQ(url, m_server.Url("/page"));
    ASSERT_FALSE(http.Headers().empty());
    EXPECT_TRUE(http.Headers().front().starts_with("HTTP/1."));
}

// The second argument of Get reaches the server as the query; the echo path answers with the query
// text as its body, so the two must match byte for byte.
TEST_F(HttpTest, SendsTheQuery) {
    TQlHTTP http(m_settings);
    std::string url = m_server.Url("/echo");
    ASSERT_TRUE(http.Get(url, "a=1&b=two"));
    EXPECT_EQ(http.Document(), "a=1&b=two");
}

// One redirect scenario: the path the request starts at and the path where it must end.
struct RedirectCase {
    const char* path;
    const char* finalPath;  // nullptr: the request fails
};

// Lets gtest show just the start path for a parameter in test names and failure output, instead of
// the raw bytes of the struct.
void PrintTo(const RedirectCase& c, std::ostream* os) {
    *os << c.path;
}

class HttpRedirectTest : public HttpTest, public ::testing::WithParamInterface<RedirectCase> {};

// Redirects are followed by our code: relative locations resolve against the
// address that answered (its port kept), loops and endless chains end in failure.
TEST_P(HttpRedirectTest, FollowsRedirectsWithinTheBound) {
    // Every case starts from the same fixture server, so all final addresses share its host and
    // port.
    const auto& c = GetParam();
    TQlHTTP http(m_settings);
    std::string url = m_server.Url(c.path);
    // Get rewrites url to the last address it asked, on success and on failure alike, so the
    // messages below show where a chain stopped.
    const bool ok = http.Get(url);
    if (c.finalPath) {
        ASSERT_TRUE(ok) << c.path << " ended at " << url << " with " << http.ResultCode();
        EXPECT_EQ(http.Document(), "the page");
        // Comparing the whole URL also proves that the port of the answering server was kept when
        // relative locations were resolved.
        EXPECT_EQ(url, m_server.Url(c.finalPath));
    } else {
        EXPECT_FALSE(ok) << c.path << " ended at " << url;
    }
}

// Read with the case comments, "/hop/10" needs exactly the bound of redirects and is accepted,
// while "/hop/11" needs one more and must fail. Loops and self-redirects fail even though they
// would stay far below the bound.
INSTANTIATE_TEST_SUITE_P(
    Redirects, HttpRedirectTest,
    ::testing::Values(RedirectCase{"/abs/2", "/hop/0"},      // absolute, then two root-relative
                      RedirectCase{"/rel", "/page"},         // relative to the folder
                      RedirectCase{"/up/a/b", "/page"},      // dot segments
                      RedirectCase{"/schemeless", "/page"},  // "//host:port/path"
                      RedirectCase{"/temp", "/page"},        // 307
                      RedirectCase{"/hop/10", "/hop/0"},     // exactly the bound
                      RedirectCase{"/hop/11", nullptr},      // one over the bound
                      RedirectCase{"/forever/0", nullptr},   // every address new, no end
                      RedirectCase{"/loop-a", nullptr},      // back to an address already visited
                      RedirectCase{"/self", nullptr},        // to itself
                      RedirectCase{"/ftp", nullptr}));       // not a web address

// Starting at "/forever/0", where every step leads to a new address, the URL left behind must name
// the address reached after exactly kMaxRedirects redirects. That shows the client stops there
// instead of asking further.
TEST_F(HttpTest, EndlessChainStopsAtTheBound) {
    TQlHTTP http(m_settings);
    std::string url = m_server.Url("/forever/0");
    EXPECT_FALSE(http.Get(url));
    EXPECT_EQ(url, m_server.Url("/forever/" + std::to_string(TQlHTTP::kMaxRedirects)));
}

// A server that answers with an error makes Get return false but keeps its status code, and the
// reason stays empty because the connection itself worked.
TEST_F(HttpTest, FailuresGiveFalse) {
    TQlHTTP http(m_settings);
    std::string missing = m_server.Url("/missing");
    EXPECT_FALSE(http.Get(missing));
    EXPECT_EQ(http.ResultCode(), 404);
    EXPECT_EQ(http.FailureReason(), "") << "answered, though not with the page";

    // A 200 answer with an empty body also counts as a failure, while the code still reads 200.
    std::string empty = m_server.Url("/empty");
    EXPECT_FALSE(http.Get(empty));
    EXPECT_EQ(http.ResultCode(), 200);

    // Nothing is expected to listen on the port from FreePort, so the connection is refused and no
    // status code exists, which is reported as 0.
    std::string closed = "http://127.0.0.1:" + std::to_string(test::FreePort()) + "/page";
    EXPECT_FALSE(http.Get(closed));
    EXPECT_EQ(http.ResultCode(), 0);
    // Why, in the library's words, and without the address's path.
    EXPECT_NE(http.FailureReason().find("onnect"), std::string::npos) << http.FailureReason();
    // The reason must come without the path, so the text of a failed address does not leak into
    // it.
    EXPECT_EQ(http.FailureReason().find("/page"), std::string::npos) << http.FailureReason();

    // Non-web schemes and text that is no URL at all are rejected with some reason. The file URL
    // would otherwise read a local file.
    for (std::string other :
         {std::string("ftp://127.0.0.1/x"), std::string("file:///etc/hostname"), std::string("not a url")}) {
        EXPECT_FALSE(http.Get(other)) << other;
        EXPECT_FALSE(http.FailureReason().empty()) << other;
    }

    // A request that is answered forgets the last one's reason.
    std::string page = m_server.Url("/page");
    // A successful request after failures must clear the previous reason.
    EXPECT_TRUE(http.Get(page));
    EXPECT_EQ(http.FailureReason(), "");
}

// The slow path answers only after a long delay (see the abort test), so the timeout set here ends
// the request first. The second Get shows that a timeout leaves the object usable.
TEST_F(HttpTest, SlowServerTimesOut) {
    TQlHTTP http(m_settings);
    http.SetTimeout(1000);
    std::string url = m_server.Url("/slow");
    EXPECT_FALSE(http.Get(url));
    // The object stays usable.
    url = m_server.Url("/page");
    EXPECT_TRUE(http.Get(url));
}

// Get blocks on a worker thread while Abort is called from this thread.
TEST_F(HttpTest, AbortEndsARunningRequest) {
    TQlHTTP http(m_settings);
    std::string url = m_server.Url("/slow");
    auto result = std::async(std::launch::async, [&] { return http.Get(url); });
    // Gives the request time to connect, so Abort hits a request that is already running and not
    // one that has yet to start.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    http.Abort();
    // Without the abort the server answers 200 after 30 s.
    ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_FALSE(result.get());
    std::string page = m_server.Url("/page");
    // The abort still holds for a later request on the same object: even a page that would succeed
    // fails.
    EXPECT_FALSE(http.Get(page));
}

// The library must not pick a proxy from the environment on its own: the
// settings decide (here: none).
TEST_F(HttpTest, EnvironmentProxyIsNotUsedBehindTheSettingsBack) {
    // Both variables point at free ports, so a request routed through either would fail; the via
    // path answers "direct" only when it is reached without a proxy.
    test::ScopedEnv httpProxy("http_proxy", ("http://127.0.0.1:" + std::to_string(test::FreePort())).c_str());
    test::ScopedEnv allProxy("ALL_PROXY", ("http://127.0.0.1:" + std::to_string(test::FreePort())).c_str());
    TQlHTTP http(m_settings);
    std::string url = m_server.Url("/via");
    ASSERT_TRUE(http.Get(url));
    EXPECT_EQ(http.Document(), "direct");
}

TEST_F(HttpTest, UntrustedCertificateIsRefused) {
    test::TempDir dir;
    const std::string cert = dir / "cert.pem", key = dir / "key.pem";
    const std::string cmd =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
        key + "' -out '" + cert + "' 2>/dev/null";
    // Needs the openssl command line tool; the key is written without a passphrase (-nodes) so the
    // server can load it unattended.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    LocalWebServer tls({cert, key});
    TQlHTTP http(m_settings);
    std::string url = tls.Url("/page");
    EXPECT_FALSE(http.Get(url));
    // Code 0 shows the refusal happened during the TLS handshake, before any HTTP answer.
    EXPECT_EQ(http.ResultCode(), 0);
}

// The settings are filled before the client is built, the same way a user would configure a manual
// proxy.
TEST_F(HttpTest, ManualProxyIsUsed) {
    LocalProxy proxy;
    m_settings->mode = kProxyManual;
    m_settings->host = "127.0.0.1";
    m_settings->port = std::to_string(proxy.Port());
    TQlHTTP http(m_settings);
    // A redirect chain followed through the proxy still ends at the page.
    std::string url = m_server.Url("/hop/2");
    ASSERT_TRUE(http.Get(url));
    EXPECT_EQ(http.Document(), "the page");
    url = m_server.Url("/via");
    ASSERT_TRUE(http.Get(url));
    // The via path reports how the request arrived, so the proxy's name in the body proves the
    // proxy was used.
    EXPECT_NE(http.Document().find("tinyproxy"), std::string::npos) << http.Document();
    // The proxy log holds absolute-form request lines, so the last hop of the chain above was also
    // sent through the proxy.
    EXPECT_NE(proxy.Log().find("GET " + m_server.Url("/hop/0")), std::string::npos);
}

// The proxy demands a user and password, and each block builds a new client after changing the
// settings.
TEST_F(HttpTest, ProxyCredentials) {
    LocalProxy proxy("alice", "s3cret-Pw");
    m_settings->mode = kProxyManual;
    m_settings->host = "127.0.0.1";
    m_settings->port = std::to_string(proxy.Port());

    {  // without credentials the proxy refuses
        TQlHTTP http(m_settings);
        std::string url = m_server.Url("/via");
        EXPECT_FALSE(http.Get(url));
        // 407 is the proxy's request for credentials, kept as the result code.
        EXPECT_EQ(http.ResultCode(), 407);
    }
    {
        m_settings->user = "alice";
        m_settings->password = "wrong";
        TQlHTTP http(m_settings);
        std::string url = m_server.Url("/via");
        EXPECT_FALSE(http.Get(url));
        // With a wrong password, the test asserts only that the page is not served.
        EXPECT_NE(http.ResultCode(), 200);
    }
    {
        m_settings->password = "s3cret-Pw";
        TQlHTTP http(m_settings);
        // With the right credentials, a redirect chain through the authenticating proxy succeeds.
        std::string url = m_server.Url("/abs/1");
        ASSERT_TRUE(http.Get(url));
        EXPECT_EQ(http.Document(), "the page");
    }
    // The password never reaches the log.
    EXPECT_EQ(proxy.Log().find("s3cret-Pw"), std::string::npos);
}


// A test program that crashes leaves no server behind: one that outlived it
// would hold CTest's output open, and CTest would wait for its time limit.
TEST(LocalServers, EndWithTheTestProgramThatStartedThem) {
    // Ports stay 0 unless the child reports them through the pipe.
    int ports[2] = {0, 0};
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The child plays the test program that crashes; the parent stays alive to observe what
    // happens.
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        ::close(fds[0]);
        try {
            LocalWebServer web;
            LocalProxy proxy;
            // Both ports are sent in one write, so the parent can tell a complete report from a
            // short one.
            const int started[2] = {web.Port(), proxy.Port()};
            (void)!::write(fds[1], started, sizeof started);
            ::pause();  // killed here, as by a crash: no destructor runs
        } catch (...) {
        }
        ::_exit(1);
    }
    ::close(fds[1]);
    // A short read means the child failed or threw before both servers were up.
    const bool started = ::read(fds[0], ports, sizeof ports) == sizeof ports;
    ::close(fds[0]);
    if (started) {
        // Checked while the child still lives, to show the ports were really in use before the
        // kill.
        EXPECT_TRUE(CanConnect(ports[0]));
        EXPECT_TRUE(CanConnect(ports[1]));
    }
    ::kill(program, SIGKILL);
    ::waitpid(program, nullptr, 0);
    // The child is reaped before this assertion, so no child is left behind when it fails.
    ASSERT_TRUE(started) << "the servers did not start";
    // Servers may need a moment to notice that their starter died, so both ports are polled for up
    // to 60 seconds before the verdict.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((CanConnect(ports[0]) || CanConnect(ports[1])) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // A port that still accepts connections means a server survived the kill.
    EXPECT_FALSE(CanConnect(ports[0])) << "the web server outlived the program that started it";
    EXPECT_FALSE(CanConnect(ports[1])) << "the proxy outlived the program that started it";
}

}  // namespace
}  // namespace quillet
