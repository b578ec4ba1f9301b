#include "vault/keychain/unlock_throttle.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <ostream>

#include "tests/support/child_process.h"
#include "tests/support/fake_auto_lock_watches.h"
#include "tests/support/test_env.h"

namespace quillet {
namespace {

using test::ReadFile;
using test::WriteFile;

class UnlockThrottle : public ::testing::Test {
protected:
    std::unique_ptr<TQlUnlockThrottle> Throttle() {
        return std::make_unique<TQlUnlockThrottle>(m_vault, m_clock);
    }
    // Wrong tries: each begun and never taken back.
    void Fail(TQlUnlockThrottle& throttle, int times) {
        for (int i = 0; i < times; ++i)
            ASSERT_TRUE(throttle.BeginTry()) << i;
    }

    quillet::test::ScopedUserEnvironment m_env;
    std::string m_vault = (std::filesystem::path(std::getenv("HOME")) / "Vault.tamberkeychain").string();
    std::shared_ptr<quillet::test::FakeClock> m_clock = std::make_shared<quillet::test::FakeClock>();
};

TEST(UnlockThrottleDelay, ThreeFreeTriesThenDoublingUpToThirtySeconds) {
    const std::pair<int, std::int64_t> cases[] = {{0, 0},     {1, 0},     {2, 0},     {3, 1000},   {4, 2000},
                                                  {7, 16000}, {8, 30000}, {9, 30000}, {500, 30000}};
    for (const auto& [failures, delay] : cases)
        EXPECT_EQ(TQlUnlockThrottle::DelayAfter(failures), delay) << failures;
}

TEST_F(UnlockThrottle, WrongTriesInOneProcessSlowDownAnother) {
    auto mine = Throttle();
    Fail(*mine, 2);
    // A new host process for the next connection: its third try is the last free one.
    quillet::test::ChildProcess child([&](const quillet::test::ChildProcess::Channel&) {
        auto theirs = Throttle();
        if (theirs->Failures() != 2 || !theirs->BeginTry())
            return 1;
        return theirs->BeginTry() ? 2 : 0;  // too soon after the third
    });
    ASSERT_EQ(child.Wait(), 0);

    EXPECT_EQ(mine->Failures(), 3);
    EXPECT_EQ(mine->WaitMilliseconds(), 1000);
    EXPECT_FALSE(mine->BeginTry());
    EXPECT_EQ(mine->Failures(), 3);  // a refused try counts nothing
    m_clock->now += 1000;
    ASSERT_TRUE(mine->BeginTry());
    mine->Succeeded();

    // The right password ends the slow-down for every process.
    quillet::test::ChildProcess after([&](const quillet::test::ChildProcess::Channel&) {
        auto theirs = Throttle();
        return theirs->Failures() == 0 && theirs->WaitMilliseconds() == 0 ? 0 : 1;
    });
    EXPECT_EQ(after.Wait(), 0);
}

// The wait runs from the wrong answer, however long the try took; while a
// try runs, the wait its count calls for already holds back others.
TEST_F(UnlockThrottle, TheWaitRunsFromTheWrongAnswer) {
    auto mine = Throttle();
    Fail(*mine, 2);
    ASSERT_TRUE(mine->BeginTry());
    EXPECT_FALSE(Throttle()->BeginTry()) << "a try beside the running one";
    m_clock->now += 5000;  // a slow key derivation
    mine->Failed();
    EXPECT_EQ(mine->WaitMilliseconds(), 1000);
    EXPECT_FALSE(Throttle()->BeginTry());
    m_clock->now += 1000;
    ASSERT_TRUE(Throttle()->BeginTry());
    m_clock->now += 3000;
    Throttle()->Failed();
    EXPECT_EQ(mine->Failures(), 4);
    EXPECT_EQ(mine->WaitMilliseconds(), 2000);
}

TEST_F(UnlockThrottle, EachVaultHasItsOwnCount) {
    std::filesystem::create_directories(m_vault);
    Fail(*Throttle(), 3);
    TQlUnlockThrottle other(m_vault + ".other", m_clock);
    EXPECT_EQ(other.Failures(), 0);
    EXPECT_TRUE(other.BeginTry());
    EXPECT_NE(other.StateFile(), Throttle()->StateFile());
    // The same vault named another way is the same vault.
    TQlUnlockThrottle same(m_vault + "/./", m_clock);
    EXPECT_EQ(same.Failures(), 3);
}

struct DamageCase {
    const char* name;
    std::function<void(const std::string& file, const std::string& elsewhere)> damage;
    int failures;  // what the slow-down holds afterwards
};
void PrintTo(const DamageCase& c, std::ostream* os) {
    *os << c.name;
}

class UnlockThrottleState : public UnlockThrottle, public ::testing::WithParamInterface<DamageCase> {};

// Whatever was put in the state file's place, the slow-down goes on with a
// plain 0600 file of ours, and nothing the damage pointed at is touched.
TEST_P(UnlockThrottleState, IsKeptSafelyWhateverTheFileHolds) {
    auto throttle = Throttle();
    Fail(*throttle, 1);
    const std::string file = throttle->StateFile();
    const std::string elsewhere = (std::filesystem::path(std::getenv("HOME")) / "other file").string();
    WriteFile(elsewhere, "not the slow-down's\n");
    ::chmod(elsewhere.c_str(), 0644);
    GetParam().damage(file, elsewhere);

    EXPECT_EQ(Throttle()->Failures(), GetParam().failures);
    EXPECT_LE(throttle->WaitMilliseconds(), TQlUnlockThrottle::kMaxDelayMilliseconds);
    m_clock->now += TQlUnlockThrottle::kMaxDelayMilliseconds;
    ASSERT_TRUE(Throttle()->BeginTry());
    EXPECT_EQ(Throttle()->Failures(), GetParam().failures + 1);

    struct stat st {};
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(ReadFile(elsewhere), "not the slow-down's\n");
}

INSTANTIATE_TEST_SUITE_P(
    Damage, UnlockThrottleState,
    ::testing::Values(
        DamageCase{"Untouched", [](const std::string&, const std::string&) {}, 1},
        DamageCase{"Garbage",
                   [](const std::string& f, const std::string&) { WriteFile(f, "\x01\xff garbage"); },
                   TQlUnlockThrottle::kFreeTries},
        DamageCase{"Truncated",
                   [](const std::string& f, const std::string&) { WriteFile(f, "failures=1\nnotBe"); },
                   TQlUnlockThrottle::kFreeTries},
        DamageCase{"NegativeCount",
                   [](const std::string& f, const std::string&) {
                       WriteFile(f, "failures=-5\nnotBefore=0\nboot=x\n");
                   },
                   TQlUnlockThrottle::kFreeTries},
        DamageCase{"EmptyAfterACrash", [](const std::string& f, const std::string&) { WriteFile(f, ""); }, 0},
        DamageCase{"AWaitFarInTheFuture",
                   [](const std::string& f, const std::string&) {
                       const std::string text = ReadFile(f);
                       WriteFile(f, "failures=4\nnotBefore=999999999999\n" + text.substr(text.find("boot=")));
                   },
                   4},
        DamageCase{"ASymbolicLinkToAnotherFile",
                   [](const std::string& f, const std::string& other) {
                       std::filesystem::remove(f);
                       std::filesystem::create_symlink(other, f);
                   },
                   0},
        DamageCase{"AHardLinkToAnotherFile",
                   [](const std::string& f, const std::string& other) {
                       std::filesystem::remove(f);
                       std::filesystem::create_hard_link(other, f);
                   },
                   0},
        DamageCase{"AFolder",
                   [](const std::string& f, const std::string&) {
                       std::filesystem::remove(f);
                       std::filesystem::create_directory(f);
                   },
                   0},
        DamageCase{"ReadableByOthers",
                   [](const std::string& f, const std::string&) { ::chmod(f.c_str(), 0666); }, 1}),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

TEST_F(UnlockThrottle, AFileOfAnotherOwnerIsReplaced) {
    auto throttle = Throttle();
    Fail(*throttle, 3);
    const std::string file = throttle->StateFile();
    if (::chown(file.c_str(), 65534, 65534) != 0)
        GTEST_SKIP() << "only root can give a file away";
    EXPECT_EQ(Throttle()->Failures(), 0);
    struct stat st {};
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(UnlockThrottle, WithoutARuntimeFolderTheProcessStillCounts) {
    // A runtime folder that is not ours cannot hold the state.
    const std::string runtime = std::getenv("XDG_RUNTIME_DIR");
    std::filesystem::remove_all(runtime + "/quillet");
    std::filesystem::create_symlink("/tmp", runtime + "/quillet");
    TQlUnlockThrottle throttle(m_vault, m_clock);
    EXPECT_TRUE(throttle.StateFile().empty());
    Fail(throttle, 3);
    EXPECT_FALSE(throttle.BeginTry());
    m_clock->now += 1000;
    EXPECT_TRUE(throttle.BeginTry());
    throttle.Succeeded();
    EXPECT_EQ(throttle.Failures(), 0);
}

}  // namespace
}  // namespace quillet
