/*
 * Checks that the proxy password is kept in a Secret Service keyring rather than in the settings
 * file, and that this process and another one see each other's changes. Each ProxyPasswordTest
 * case is skipped unless QUILLET_TEST_SECRET_SERVICE is set, and it builds a fresh TQlSettings
 * after its scoped user environment. RunOtherProcess plays the other process by starting this
 * binary again with two extra environment variables. The disabled ProxyPasswordOther test reads
 * those variables and either compares a fresh read or writes the password, reporting through its
 * exit code.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/secret_store.h"
#include "tests/support/test_env.h"
#include "vault/app/settings.h"

// Runs under tests/support/with_secret_service.sh: a private session bus with its own keyring.

extern char** environ;

namespace quillet {
namespace {

// Another process of the same user: this program started afresh (a forked copy could
// not use the bus connection) to run ProxyPasswordOther.DISABLED_Act alone. Its exit
// code is 0 when the action succeeded.
int RunOtherProcess(const std::string& action, const std::string& value) {
    // The whole environment is passed on, so the child reaches the same private bus and user
    // folders; only the two action variables are added.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    env.push_back("QUILLET_OTHER_ACTION=" + action);
    env.push_back("QUILLET_OTHER_VALUE=" + value);
    // envp points into the strings held by env, which stay alive until execve replaces the child.
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The filter picks the one test, and the extra flag is needed because gtest skips names
        // that start with DISABLED_.
        char* argv[] = {const_cast<char*>("vault_secret_tests"),
                        const_cast<char*>("--gtest_filter=ProxyPasswordOther.DISABLED_Act"),
                        const_cast<char*>("--gtest_also_run_disabled_tests"), nullptr};
        ::execve("/proc/self/exe", argv, envp.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A failed test makes gtest exit with 1, a failed execve gives 127 and an abnormal end gives
    // -1, so only a passing child returns 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ProxyPasswordOther, DISABLED_Act) {
    const char* action = std::getenv("QUILLET_OTHER_ACTION");
    const char* value = std::getenv("QUILLET_OTHER_VALUE");
    ASSERT_TRUE(action && value);
    TQlSettings settings;
    if (std::strcmp(action, "read") == 0)
        EXPECT_EQ(settings.GetFresh(setting::ProxyPass), value);
    else
        settings.Set(setting::ProxyPass, std::string(value));
}

class ProxyPasswordTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("QUILLET_TEST_SECRET_SERVICE"))
            GTEST_SKIP() << "No Secret Service for the test: gnome-keyring-daemon or dbus-run-session "
                            "is not installed";
    }

    test::ScopedUserEnvironment m_env;
    TQlSettings m_settings;  // fresh for each test
};

TEST_F(ProxyPasswordTest, RoundTripKeepsNothingSecretInTheIniFile) {
    const std::string password = "s3cret pr0xy \xC3\xA9 pass";
    m_settings.Set(setting::ProxyPass, password);
    EXPECT_EQ(m_settings.Get(setting::ProxyPass), password);

    TQlSettings reread;  // what was stored, not what this process last saw
    EXPECT_EQ(reread.Get(setting::ProxyPass), password);
    EXPECT_EQ(m_settings.GetFresh(setting::ProxyPass), password);
    EXPECT_EQ(platform::LookupSecret("ProxyPass"), password);

    platform::Registry reg;
    const std::string ini = test::ReadFile(reg.FileName());
    EXPECT_EQ(ini.find("s3cret"), std::string::npos);
    EXPECT_EQ(ini.find("pr0xy"), std::string::npos);
    EXPECT_TRUE(reg.ValueExists(kSettingsKey, "ProxyPass"));

    EXPECT_EQ(RunOtherProcess("read", password), 0);
}

TEST_F(ProxyPasswordTest, ChangedElsewhereAndClearedPasswordsAreSeen) {
    m_settings.Set(setting::ProxyPass, std::string("first"));
    ASSERT_EQ(RunOtherProcess("write", "second"), 0);
    EXPECT_EQ(m_settings.Get(setting::ProxyPass), "first");  // cached here
    EXPECT_EQ(m_settings.GetFresh(setting::ProxyPass), "second");

    // Setting back what this process has cached still reaches the store.
    ASSERT_EQ(RunOtherProcess("write", "third"), 0);
    // The other process has just written third, so the store differs from the cached second, and
    // this Set must still write.
    m_settings.Set(setting::ProxyPass, std::string("second"));
    EXPECT_EQ(platform::LookupSecret("ProxyPass"), "second");

    // An empty password removes the keyring entry and leaves an empty value in the file.
    m_settings.Set(setting::ProxyPass, std::string());
    EXPECT_EQ(platform::LookupSecret("ProxyPass"), std::nullopt);
    EXPECT_EQ(m_settings.GetFresh(setting::ProxyPass), "");
    EXPECT_EQ(platform::Registry().ReadString(kSettingsKey, "ProxyPass"), "");
}

}  // namespace
}  // namespace quillet
