// A test program for the suite runner's own check: one case aborts, one hangs
// (only when asked), one writes while the runner reads, the others pass, fail or skip.

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>

TEST(Runner, Hangs) {
    for (;;)
        pause();
}

TEST(Runner, Passes1) {
    EXPECT_EQ(1 + 1, 2);
}

TEST(Runner, Aborts) {
    std::abort();
}

TEST(Runner, Passes2) {
    EXPECT_TRUE(true);
}

TEST(Runner, Fails) {
    EXPECT_EQ(1 + 1, 3) << "a plain failure";
}

TEST(Runner, Skips) {
    GTEST_SKIP() << "needs what this machine lacks";
}

TEST(Runner, Passes3) {
    SUCCEED();
}

TEST(Runner, Chatty) {
    // A line a write, for long enough that the runner reads between the writes.
    for (int line = 0; line < 100000; ++line) {
        std::printf("chatty line %d\n", line);
        std::fflush(stdout);
    }
}
