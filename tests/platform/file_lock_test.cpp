#include "platform/file_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/errors.h"
#include "tests/support/child_process.h"
#include "tests/support/lock_holder.h"
#include "tests/support/test_env.h"

namespace quillet::platform {
namespace {

namespace fs = std::filesystem;
using test::ChildProcess;
using test::TempDir;

// True while the thread of this process sleeps on a futex, as a thread that
// waits for a mutex or a condition does.
bool WaitsOnAFutex(pid_t thread) {
    std::ifstream syscall("/proc/self/task/" + std::to_string(thread) + "/syscall");
    long number = -1;
    return syscall >> number && number == SYS_futex;
}

TEST(FileLock, AnotherProcessHoldingTheLockKeepsUsOutUntilItLetsGo) {
    TempDir dir;
    const std::string lockFile = dir / ".lock";
    const std::string mark = dir / "mark";
    EXPECT_FALSE(FileLock::HeldByOtherProcess(lockFile));  // no lock file yet

    test::OtherProcessLock holder(lockFile, mark);
    ASSERT_TRUE(holder.WaitReady());
    EXPECT_TRUE(FileLock::HeldByOtherProcess(lockFile));
    FileLock lock(lockFile);
    EXPECT_FALSE(lock.TryLock());
    EXPECT_FALSE(lock.Locked());

    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        holder.Tell();
    });
    lock.Lock();  // waits for the other process
    EXPECT_TRUE(fs::exists(mark));
    EXPECT_TRUE(lock.Locked());
    EXPECT_FALSE(FileLock::HeldByOtherProcess(lockFile));  // we hold it ourselves
    release.join();
    EXPECT_EQ(holder.Wait(), 0);

    // Now we keep the other process out.
    ChildProcess prober([&](const ChildProcess::Channel&) {
        const int fd = ::open(lockFile.c_str(), O_RDONLY);
        return ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK ? 0 : 1;
    });
    EXPECT_EQ(prober.Wait(), 0);
}

TEST(FileLock, RecursiveForTheHoldingThreadExclusiveForOthers) {
    TempDir dir;
    fs::create_directory(dir.Path() / "real");
    fs::create_directory_symlink(dir.Path() / "real", dir.Path() / "alias");
    FileLock outer(dir / "real/.lock");
    outer.Lock();
    {
        // Another spelling of the same file is the same lock, not a self-deadlock.
        FileLock inner(dir / "alias/.lock");
        EXPECT_TRUE(inner.TryLock());
        std::atomic<bool> otherGotIt{true};
        std::thread([&] {
            FileLock other(dir / "real/.lock");
            otherGotIt = other.TryLock();
        }).join();
        EXPECT_FALSE(otherGotIt);
    }
    EXPECT_TRUE(outer.Locked());  // still held after the inner one let go

    std::atomic<bool> waiterHas{false};
    std::atomic<pid_t> waiterId{0};
    std::thread waiter([&] {
        waiterId = ::gettid();
        FileLock other(dir / "real/.lock");
        other.Lock();
        waiterHas = true;
    });
    // Either it gets the lock (wrongly) or it goes to sleep waiting for it.
    while (!waiterHas && (waiterId == 0 || !WaitsOnAFutex(waiterId)))
        std::this_thread::yield();
    EXPECT_FALSE(waiterHas);
    outer.Unlock();
    waiter.join();
    EXPECT_TRUE(waiterHas);
}

TEST(FileLock, LockFileThatCannotBeMadeRaises) {
    TempDir dir;
    FileLock lock(dir / "missing/folder/.lock");
    EXPECT_THROW(lock.Lock(), EQuillet);
    EXPECT_FALSE(FileLock::HeldByOtherProcess(dir / "missing/folder/.lock"));
}

}  // namespace
}  // namespace quillet::platform
