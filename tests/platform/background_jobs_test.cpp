/*
 * Checks that a job's work runs on another thread while its end callback comes back through the
 * event loop of the thread that started it. Jobs are started with RunInBackground or
 * RunInBackgroundFor and then ended by Cancel, by destroying their receiver, by StopBackgroundJobs
 * for one kind or for all, by quitting the application, or by program exit. The fixture's TearDown
 * stops every job and expects none to be counted afterwards, so each test starts with no jobs.
 */
#include "platform/background_jobs.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>

namespace quillet::platform {
namespace {

using namespace std::chrono_literals;

// Runs this thread's events until the condition holds or a minute passes.
template <class Condition>
bool ProcessEventsUntil(Condition condition) {
    const auto end = std::chrono::steady_clock::now() + 60s;
    // The minute is a bound that turns a hang into a failed check instead of a blocked run; the
    // loop can end on either test, so the condition is read once more on return.
    while (!condition() && std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // The short sleep keeps the loop from spinning when no events are pending.
        QThread::msleep(1);
    }
    return condition();
}

// Work that blocks until its job is cancelled, woken by the cancel hook.
void BlockUntilCancelled(BackgroundJob& job) {
    std::mutex lock;
    std::condition_variable woken;
    bool cancelled = false;
    // The hook captures these locals by reference, so it must be cleared before they go out of
    // scope.
    job.SetCancelHook([&] {
        std::lock_guard guard(lock);
        cancelled = true;
        woken.notify_all();
    });
    std::unique_lock guard(lock);
    // The predicate lets a cancel that ran the hook before the wait began still end the wait,
    // because cancelled is already true.
    woken.wait(guard, [&] { return cancelled; });
    guard.unlock();
    job.SetCancelHook({});
}

class BackgroundJobs : public ::testing::Test {
protected:
    // Ending all jobs here keeps a job blocked by a failing test from reaching the next one.
    void TearDown() override {
        StopBackgroundJobs();
        EXPECT_EQ(RunningBackgroundJobs(), 0);
    }
};

TEST_F(BackgroundJobs, ResultArrivesOnTheCallingThreadNotTheWorkers) {
    QThread caller;
    caller.start();
    // The anchor lives on a separate thread, so that thread, not the test's main thread, is the
    // one that starts the job.
    QObject anchor;
    anchor.moveToThread(&caller);

    std::mutex lock;
    Qt::HANDLE workThread = nullptr, doneThread = nullptr;
    std::string result;
    QMetaObject::invokeMethod(&anchor, [&] {
        RunInBackgroundFor<std::string>(
            "test", nullptr,
            [&](BackgroundJob&) {
                std::lock_guard guard(lock);
                workThread = QThread::currentThreadId();
                return std::string("computed");
            },
            [&](std::string value) {
                std::lock_guard guard(lock);
                doneThread = QThread::currentThreadId();
                result = std::move(value);
            });
    });
    Qt::HANDLE callerThread = nullptr;
    // Calls queued to one object run in order, so this blocking call returns only after the job
    // was started, and it records the starting thread's id.
    QMetaObject::invokeMethod(
        &anchor, [&] { callerThread = QThread::currentThreadId(); }, Qt::BlockingQueuedConnection);
    ASSERT_TRUE(ProcessEventsUntil([&] {
        std::lock_guard guard(lock);
        return doneThread != nullptr;
    }));
    // The thread is stopped before the checks, so nothing on it touches the captured locals any
    // longer.
    caller.quit();
    caller.wait();

    EXPECT_EQ(result, "computed");
    EXPECT_EQ(doneThread, callerThread);
    // The work must run on neither the starting thread nor the main thread.
    EXPECT_NE(workThread, callerThread);
    EXPECT_NE(workThread, QThread::currentThreadId());
}

TEST_F(BackgroundJobs, CancelWakesBlockedWorkAndTheEndIsStillDelivered) {
    bool done = false;
    auto job = RunInBackground("test", nullptr, BlockUntilCancelled, [&] { done = true; });
    // Gives the job time to start and block; it must still be counted as running.
    QThread::msleep(50);
    EXPECT_FALSE(job->Finished());
    EXPECT_EQ(RunningBackgroundJobs("test"), 1);

    job->Cancel();
    // Wait returns only once the work returns, which requires Cancel to have run the hook that
    // wakes BlockUntilCancelled.
    job->Wait();
    EXPECT_TRUE(job->Cancelled());
    EXPECT_TRUE(job->Finished());
    EXPECT_FALSE(done) << "delivered through the caller's events, not from the worker";
    EXPECT_TRUE(ProcessEventsUntil([&] { return done; }));
}

TEST_F(BackgroundJobs, AHookSetAfterCancelRunsAtOnce) {
    // The hook is installed only after the cancelled flag is seen, so the work finishes only if
    // setting a hook on an already cancelled job runs it immediately.
    auto job = RunInBackground("test", nullptr, [](BackgroundJob& self) {
        while (!self.Cancelled())
            QThread::msleep(1);
        BlockUntilCancelled(self);  // would hang if the late hook never ran
    });
    job->Cancel();
    job->Wait();
    EXPECT_TRUE(job->Finished());
}

TEST_F(BackgroundJobs, DestroyingTheReceiverCancelsTheJobAndSilencesIt) {
    bool done = false;
    auto receiver = std::make_unique<QObject>();
    auto job = RunInBackground("test", receiver.get(), BlockUntilCancelled, [&] { done = true; });
    // Destroying the receiver must both cancel the blocked work and keep the end callback from
    // ever running.
    receiver.reset();
    job->Wait();
    EXPECT_TRUE(job->Cancelled());
    // Both calls dispatch posted events, so a callback that had been queued would have run before
    // done is checked.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(done);
}

TEST_F(BackgroundJobs, AThrowingWorkEndsWithAnEmptyResult) {
    bool done = false;
    int value = -1;
    RunInBackgroundFor<int>(
        "test", nullptr, [](BackgroundJob&) -> int { throw std::runtime_error("fails"); },
        [&](int got) {
            value = got;
            done = true;
        });
    ASSERT_TRUE(ProcessEventsUntil([&] { return done; }));
    // A throwing work still ends with the callback, given a value-initialized int; value starts at
    // -1 so the callback's write shows.
    EXPECT_EQ(value, 0);
}

TEST_F(BackgroundJobs, StoppingOneKindLeavesTheOthersRunning) {
    auto backup = RunInBackground("backup", nullptr, BlockUntilCancelled);
    auto icon = RunInBackground("icon", nullptr, BlockUntilCancelled);
    // Stopping a kind returns only after its jobs have finished, so backup is checked without a
    // Wait.
    StopBackgroundJobs("backup");
    EXPECT_TRUE(backup->Finished());
    EXPECT_TRUE(backup->Cancelled());
    EXPECT_FALSE(icon->Cancelled());
    EXPECT_EQ(RunningBackgroundJobs("icon"), 1);
    EXPECT_EQ(RunningBackgroundJobs(), 1);

    StopBackgroundJobs();
    EXPECT_TRUE(icon->Finished());
}

TEST_F(BackgroundJobs, QuittingTheApplicationStopsRunningJobs) {
    auto job = RunInBackground("test", nullptr, BlockUntilCancelled);
    // The quit is queued through a zero-delay timer so that it runs inside exec; leaving exec must
    // cancel and finish the job without any Wait.
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();
    EXPECT_TRUE(job->Cancelled());
    EXPECT_TRUE(job->Finished());
}

// Without its event loop ending (an early exit), the program still cancels and
// joins the work before it goes; a thread left running would abort the exit.
TEST(BackgroundJobsDeathTest, ProgramEndCancelsAndJoinsRunningWork) {
    // The threadsafe style runs the child in a fresh run of the test binary rather than forking a
    // process that already has threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The check passes only if the child exits with code 0 and its stderr shows the message, which
    // is written after the cancelled work slept.
    EXPECT_EXIT(
        {
            RunInBackground("test", nullptr, [](BackgroundJob& job) {
                BlockUntilCancelled(job);
                QThread::msleep(100);  // the exit waits for this
                std::fputs("work ended\n", stderr);
            });
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "work ended");
}

}  // namespace
}  // namespace quillet::platform
