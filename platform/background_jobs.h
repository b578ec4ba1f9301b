#pragma once

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace quillet::platform {

// Work on a thread of its own. The work sees its job (to poll Cancelled() or
// to hook a blocking call); the caller holds it to cancel or wait.
class BackgroundJob {
public:
    explicit BackgroundJob(std::string kind) : m_kind(std::move(kind)) {}
    BackgroundJob(const BackgroundJob&) = delete;
    BackgroundJob& operator=(const BackgroundJob&) = delete;

    const std::string& Kind() const { return m_kind; }

    // Asks the work to end soon; runs the cancel hook, if any, on this thread.
    void Cancel();
    bool Cancelled() const { return m_cancelled; }

    // For the work: how to cut a blocking call short (an HTTP request's abort).
    // Runs at once when the job is already cancelled; an empty one removes it.
    void SetCancelHook(std::function<void()> hook);

    // The work has returned (its result may not be delivered yet).
    bool Finished() const { return m_finished; }
    // Waits for the work to return; at once when called from the work itself.
    void Wait();

private:
    friend struct JobRunner;
    const std::string m_kind;
    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_finished{false};
    std::mutex m_hookLock;
    std::function<void()> m_hook;
    std::mutex m_joinLock;
    std::thread m_thread;  // under the registry's lock
};

// Starts work on a thread of its own. When it returns, done runs on the
// calling thread (through that thread's event loop). With a receiver, the
// receiver's life bounds the job: once it is destroyed the job is cancelled and
// done no longer runs. An exception out of work is caught and ends it like a
// return. kind names the jobs of one user, for StopBackgroundJobs.
std::shared_ptr<BackgroundJob> RunInBackground(std::string kind, QObject* receiver,
                                               std::function<void(BackgroundJob&)> work,
                                               std::function<void()> done = {});

// The same with a result, handed to done; R{} when work threw.
template <class R, class Work, class Done>
std::shared_ptr<BackgroundJob> RunInBackgroundFor(std::string kind, QObject* receiver, Work work, Done done) {
    auto result = std::make_shared<std::optional<R>>();
    return RunInBackground(
        std::move(kind), receiver,
        [result, work = std::move(work)](BackgroundJob& job) mutable { *result = work(job); },
        [result, done = std::move(done)]() mutable {
            done(result->has_value() ? std::move(**result) : R{});
        });
}

// Cancels the running jobs (of one kind; all when kind is empty) and waits
// until their work has returned. Their done handlers stay queued on their
// threads. Runs for all jobs when the application is about to quit, when it is
// destroyed, and at the latest when the program ends.
void StopBackgroundJobs(std::string_view kind = {});

// The jobs (of one kind; all when kind is empty) whose work has not returned.
int RunningBackgroundJobs(std::string_view kind = {});

}  // namespace quillet::platform
