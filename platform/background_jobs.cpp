#include "platform/background_jobs.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>
#include <vector>

namespace quillet::platform {

namespace {

bool OfKind(const BackgroundJob& job, std::string_view kind) {
    return kind.empty() || job.Kind() == kind;
}

}  // namespace

// The running jobs. No thread outlives the program: whatever is still running
// when this goes is cancelled and waited for here. Process-wide, not a service
// handed down: every thread must be joined before Qt is torn down, whoever
// started it, and only RunInBackground, StopBackgroundJobs,
// RunningBackgroundJobs and BackgroundJob::Wait reach it.
struct JobRunner {
    std::mutex lock;
    std::vector<std::shared_ptr<BackgroundJob>> jobs;

    ~JobRunner() { Stop({}); }

    static void MarkFinished(BackgroundJob& job) { job.m_finished = true; }

    static JobRunner& Get() {
        static JobRunner runner;
        return runner;
    }

    void Add(const std::shared_ptr<BackgroundJob>& job, std::function<void()> body) {
        std::lock_guard guard(lock);
        job->m_thread = std::thread(std::move(body));
        jobs.push_back(job);
    }

    // Waits for the job's thread and forgets it; a second caller waits too.
    void Join(BackgroundJob& job) {
        std::lock_guard joining(job.m_joinLock);
        std::thread thread;
        {
            std::lock_guard guard(lock);
            thread = std::move(job.m_thread);
            jobs.erase(
                std::remove_if(jobs.begin(), jobs.end(), [&](const auto& j) { return j.get() == &job; }),
                jobs.end());
        }
        if (!thread.joinable())
            return;
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();  // the work waiting for itself
        else
            thread.join();
    }

    std::vector<std::shared_ptr<BackgroundJob>> Snapshot(std::string_view kind, bool finishedOnly) {
        std::lock_guard guard(lock);
        std::vector<std::shared_ptr<BackgroundJob>> found;
        for (const auto& job : jobs)
            if (OfKind(*job, kind) && (!finishedOnly || job->Finished()))
                found.push_back(job);
        return found;
    }

    void Stop(std::string_view kind) {
        const auto running = Snapshot(kind, false);
        for (const auto& job : running)
            job->Cancel();
        for (const auto& job : running)
            Join(*job);
    }

    // Threads whose result nobody collected (no event loop on the caller's
    // thread) are joined on the next start.
    void Reap() {
        for (const auto& job : Snapshot({}, true))
            Join(*job);
    }
};

namespace {

void StopAllJobs() {
    StopBackgroundJobs();
}

// Once per application object: its end stops the jobs before Qt is torn down.
void HookApplication() {
    static std::mutex lock;
    static QPointer<QCoreApplication> hooked;
    QCoreApplication* app = QCoreApplication::instance();
    std::lock_guard guard(lock);
    if (!app || hooked == app)
        return;
    hooked = app;
    QObject::connect(app, &QCoreApplication::aboutToQuit, app, &StopAllJobs, Qt::DirectConnection);
    qAddPostRoutine(&StopAllJobs);
}

}  // namespace

void BackgroundJob::Cancel() {
    std::lock_guard guard(m_hookLock);
    m_cancelled = true;
    if (m_hook)
        m_hook();
}

void BackgroundJob::SetCancelHook(std::function<void()> hook) {
    std::lock_guard guard(m_hookLock);
    m_hook = std::move(hook);
    if (m_cancelled && m_hook)
        m_hook();
}

void BackgroundJob::Wait() {
    JobRunner::Get().Join(*this);
}

std::shared_ptr<BackgroundJob> RunInBackground(std::string kind, QObject* receiver,
                                               std::function<void(BackgroundJob&)> work,
                                               std::function<void()> done) {
    HookApplication();
    JobRunner& runner = JobRunner::Get();
    runner.Reap();

    auto job = std::make_shared<BackgroundJob>(std::move(kind));
    auto runWork = [job, work = std::move(work)] {
        try {
            work(*job);
        } catch (...) {
            // Nothing crosses the thread's edge; the caller still hears the end.
        }
        JobRunner::MarkFinished(*job);
    };
    if (!receiver && !done) {
        // Nobody to tell: nothing waits in the caller's events (it may have no loop).
        runner.Add(job, std::move(runWork));
        return job;
    }

    // Lives on the calling thread: the end is delivered through its events.
    auto* context = new QObject;
    const bool hadReceiver = receiver != nullptr;
    QPointer<QObject> alive(receiver);
    if (receiver) {
        std::weak_ptr<BackgroundJob> weak = job;
        QObject::connect(receiver, &QObject::destroyed, context, [weak] {
            if (auto running = weak.lock())
                running->Cancel();
        });
    }
    auto deliver = [job, context, hadReceiver, alive, done = std::move(done)] {
        JobRunner::Get().Join(*job);
        context->deleteLater();
        if (done && (!hadReceiver || alive))
            done();
    };
    runner.Add(job, [context, runWork = std::move(runWork), deliver = std::move(deliver)]() mutable {
        runWork();
        QMetaObject::invokeMethod(context, std::move(deliver), Qt::QueuedConnection);
    });
    return job;
}

void StopBackgroundJobs(std::string_view kind) {
    JobRunner::Get().Stop(kind);
}

int RunningBackgroundJobs(std::string_view kind) {
    int count = 0;
    for (const auto& job : JobRunner::Get().Snapshot(kind, false))
        if (!job->Finished())
            ++count;
    return count;
}

}  // namespace quillet::platform
