/*
 * Checks how the system proxy is found: a bypass-list matcher over host names and address ranges,
 * a lookup from the http_proxy, https_proxy and no_proxy variables per scheme, and a reader for
 * GNOME desktop proxy options through GIO. The environment test clears the uppercase variables
 * once, then sets or unsets the lowercase ones for each table row, so only the row decides the
 * outcome. Each desktop case runs its reader in a child started by EXPECT_EXIT and reports through
 * the exit code, so GIO's state stays out of the test process.
 */
#include "platform/system_proxy.h"

#include <gtest/gtest.h>

#include "tests/support/desktop_proxy.h"
#include "tests/support/test_env.h"

namespace quillet::platform {
namespace {

struct BypassCase {
    const char* host;
    bool want;
};

TEST(SystemProxy, BypassListMatchesNamesAndAddressRanges) {
    const std::vector<std::string> list{"localhost",   "*.intranet.example", ".corp.example",
                                        "example.org", "127.0.0.0/8",        "10.1.2.3",
                                        "fd00::/8",    " Spaced.Example "};
    const BypassCase cases[] = {
        {"localhost", true},        {"LOCALHOST", true},        {"a.intranet.example", true},
        {"intranet.example", true}, {"b.a.corp.example", true}, {"example.org", true},
        {"www.example.org", true},  {"badexample.org", false},  {"example.org.evil.example", false},
        {"127.0.0.1", true},        {"127.255.0.9", true},      {"128.0.0.1", false},
        {"10.1.2.3", true},         {"10.1.2.4", false},        {"[fd12::1]", true},
        {"fe80::1", false},         {"spaced.example", true},   {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HostMatchesBypassList(c.host, list), c.want) << c.host;
    EXPECT_TRUE(HostMatchesBypassList("anything.example", {"*"}));
    EXPECT_FALSE(HostMatchesBypassList("10.0.0.1", {"10.0.0.0/40", "10.0.0.0/x"}));
}

// A null value means the variable is unset; found, proxyHost and proxyPort are the expected result
// and outputs.
struct EnvCase {
    const char* httpProxy;
    const char* httpsProxy;
    const char* noProxy;
    const char* scheme;
    const char* host;
    bool found;
    const char* proxyHost;
    const char* proxyPort;
};

TEST(SystemProxy, EnvironmentNamesTheProxyPerScheme) {
    // The rows show several rules: credentials and a trailing slash are dropped, and a missing
    // port gives an empty port. IPv6 brackets are kept, and http_proxy never serves https. The
    // scheme is compared without regard to case, and no_proxy uses the same matching as the bypass
    // list.
    const EnvCase cases[] = {
        {"http://proxy.example:3128/", nullptr, nullptr, "http", "www.example.com", true, "proxy.example",
         "3128"},
        {"proxy.example:8080", nullptr, nullptr, "http", "www.example.com", true, "proxy.example", "8080"},
        {"http://user:pw@proxy.example:3128", nullptr, nullptr, "http", "x.example", true, "proxy.example",
         "3128"},
        {"http://proxy.example", nullptr, nullptr, "http", "x.example", true, "proxy.example", ""},
        {"http://[::1]:3128", nullptr, nullptr, "http", "x.example", true, "[::1]", "3128"},
        {"http://proxy.example:3128", nullptr, nullptr, "https", "x.example", false, "", ""},
        {nullptr, "http://tls-proxy.example:3129", nullptr, "HTTPS", "x.example", true, "tls-proxy.example",
         "3129"},
        {"http://proxy.example:3128", nullptr, "localhost,.example.com", "http", "www.example.com", false, "",
         ""},
        {"http://proxy.example:3128", nullptr, "localhost,.example.com", "http", "example.net", true,
         "proxy.example", "3128"},
        {"http://proxy.example:3128", nullptr, "*", "http", "example.net", false, "", ""},
        {"http://proxy.example:3128", nullptr, "127.0.0.0/8", "http", "127.0.0.1", false, "", ""},
        {nullptr, nullptr, nullptr, "http", "example.net", false, "", ""},
    };
    test::ScopedUserEnvironment env;
    for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY"})
        ::unsetenv(name);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.httpProxy ? c.httpProxy : "-") + " " + c.scheme + " " + c.host);
        for (auto [name, value] :
             {std::pair{"http_proxy", c.httpProxy}, std::pair{"https_proxy", c.httpsProxy},
              std::pair{"no_proxy", c.noProxy}}) {
            if (value)
                ::setenv(name, value, 1);
            else
                ::unsetenv(name);
        }
        // Both outputs are seeded with stale, so the rows that expect empty strings prove that a
        // miss clears both outputs instead of leaving them.
        std::string host = "stale", port = "stale";
        EXPECT_EQ(EnvironmentProxyFor(c.scheme, c.host, host, port), c.found);
        EXPECT_EQ(host, c.proxyHost);
        EXPECT_EQ(port, c.proxyPort);
    }
    for (const char* name : {"http_proxy", "https_proxy", "no_proxy"})
        ::unsetenv(name);
}

bool ReadsManualOptions() {
    DesktopProxyOptions o;
    return ReadDesktopProxyOptions(o) && o.mode == "manual" &&
           o.autoConfigURL == "http://127.0.0.1:9/proxy.pac" && o.httpHost == "proxy.example" &&
           o.httpPort == 3128 && o.httpsHost == "secure-proxy.example" && o.httpsPort == 3129 &&
           o.ftpHost == "ftp-proxy.example" && o.ftpPort == 0 &&
           o.ignoreHosts == std::vector<std::string>{"localhost", "127.0.0.0/8", "*.intranet.example"};
}

// The mode is preset, so a failed read must also leave the options untouched.
bool ReadsNothing() {
    DesktopProxyOptions o;
    o.mode = "untouched";
    return !ReadDesktopProxyOptions(o) && o.mode == "untouched";
}

class DesktopProxyTest : public ::testing::Test {
protected:
    // The threadsafe style starts each child by running the test binary again, rather than forking
    // a process whose GIO may already have threads.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    // GIO's back-end and schema folders, which the cases point elsewhere.
    test::ScopedEnvironmentVariables m_gio{"XDG_DATA_DIRS", "XDG_DATA_HOME", "GSETTINGS_SCHEMA_DIR",
                                           "GSETTINGS_BACKEND"};
    test::ScopedUserEnvironment m_env;
};

TEST_F(DesktopProxyTest, ReadsGnomeProxyOptions) {
    test::UseDesktopProxyKeyFile(test::ManualDesktopProxy());
    // The child's exit code, 0 or 1, carries the result; the empty pattern accepts any standard
    // error output.
    EXPECT_EXIT(std::exit(ReadsManualOptions() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST_F(DesktopProxyTest, MissingSchemaMeansNoDesktopOptions) {
    // No schema folders at all: GIO must not be asked for an unknown schema (it aborts).
    ::setenv("XDG_DATA_DIRS", (m_env.Root() / "nothing").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (m_env.Root() / "nothing").c_str(), 1);
    ::unsetenv("GSETTINGS_SCHEMA_DIR");
    EXPECT_EXIT(std::exit(ReadsNothing() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quillet::platform
