#pragma once

// Waiting in a test for what another process or the event loop brings: a
// post, a window, a file. The condition decides; the limit only guards
// against a hang, far beyond what a busy machine needs.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <string_view>

namespace quillet::test {

inline constexpr std::chrono::milliseconds kWaitLimit{60000};
// Between two checks; a check that starts a process or asks a browser costs.
inline constexpr std::chrono::milliseconds kWaitStep{50};

// Checks the condition again and again, handling the thread's Qt events in
// between, until it holds. Fails, naming what it waited for, once the limit
// passed first. The condition is checked at least once, so a limit of zero
// asks whether it holds now.
template <typename Condition>
::testing::AssertionResult WaitUntil(Condition&& condition, std::string_view what,
                                     std::chrono::milliseconds limit = kWaitLimit,
                                     std::chrono::milliseconds step = kWaitStep) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    for (;;) {
        if (condition())
            return ::testing::AssertionSuccess();
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        if (waited >= limit)
            return ::testing::AssertionFailure()
                   << "waited " << waited.count() << " ms for " << what << ", in vain";
        if (QCoreApplication::instance())
            QCoreApplication::processEvents();
        QThread::msleep(static_cast<unsigned long>(std::min(step, limit - waited).count()));
    }
}

}  // namespace quillet::test
