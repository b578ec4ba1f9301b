#include "platform/folder_watch.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QElapsedTimer>

#include <algorithm>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "tests/support/child_process.h"
#include "tests/support/event_loop.h"
#include "tests/support/test_env.h"

namespace quillet::platform {
namespace {

namespace fs = std::filesystem;
using test::ChildProcess;
using test::RunEventLoopFor;
using test::TempDir;
using test::WriteFile;

// Runs the event loop until the condition holds (at most a minute).
void RunUntil(const std::function<bool()>& done) {
    for (QDeadlineTimer deadline(60000); !done() && !deadline.hasExpired();)
        RunEventLoopFor(20);
}

class FolderWatchTest : public ::testing::Test {
protected:
    FolderWatchTest() : m_watch(CreateFolderWatch()) {
        fs::create_directory(m_dir.Path() / "watched");
        m_watch->OnChange = [this] { ++m_reports; };
    }
    std::string Watched() const { return (m_dir.Path() / "watched").string(); }
    // Another process changes the folder; the changes are queued before we look.
    void InOtherProcess(const std::function<void()>& change) {
        ChildProcess child([&](const ChildProcess::Channel&) {
            change();
            return 0;
        });
        ASSERT_EQ(child.Wait(), 0);
    }
    int ReportsAfterAWhile() {
        RunEventLoopFor(150);
        const int n = m_reports;
        m_reports = 0;
        return n;
    }
    // For a change that is reported: waits for the report however slow the
    // machine, then a while for any more.
    int ReportsOnceOneCame() {
        RunUntil([this] { return m_reports > 0; });
        return ReportsAfterAWhile();
    }

    test::ScopedCoreApplication m_app;
    TempDir m_dir;
    std::unique_ptr<FolderWatch> m_watch;
    int m_reports = 0;
};

TEST_F(FolderWatchTest, BurstOfChangesIsReportedOnce) {
    m_watch->SetChanges(FolderWatch::FileName | FolderWatch::LastWrite);
    ASSERT_TRUE(m_watch->SetFolder(Watched()));
    ASSERT_TRUE(m_watch->Start());
    InOtherProcess([&] {
        for (int i = 0; i < 20; ++i)
            WriteFile(Watched() + "/item" + std::to_string(i), "x");
        std::remove((Watched() + "/item3").c_str());
    });
    EXPECT_EQ(ReportsOnceOneCame(), 1);
    InOtherProcess([&] { WriteFile(Watched() + "/item4", "changed"); });
    EXPECT_EQ(ReportsOnceOneCame(), 1);
}

TEST_F(FolderWatchTest, ChangesThatKeepComingWithinTheQuietTimeFoldIntoOne) {
    constexpr int kQuietMs = 300;
    auto watch = CreateFolderWatch(kQuietMs);
    int reports = 0;
    watch->OnChange = [&] { ++reports; };
    watch->SetFolder(Watched());
    ASSERT_TRUE(watch->Start());
    // The quiet time counts from when the watch reads a change, somewhere
    // between the write and the end of the event loop's turn after it. A burst
    // whose spacing, measured so, stayed inside the quiet time must fold into
    // one report; a machine that stalled longer makes the burst prove nothing,
    // and it is written again.
    bool folded = false;
    for (int burst = 0; burst < 20 && !folded; ++burst) {
        QElapsedTimer clock;
        clock.start();
        qint64 longestGap = 0, lastWrite = 0;
        const int before = reports;
        // Longer than the quiet time in all, so a watch that did not start
        // its quiet time again at each change would report in the middle.
        for (int i = 0; i < 16; ++i) {
            const qint64 written = clock.elapsed();
            WriteFile(Watched() + "/f" + std::to_string(burst) + "_" + std::to_string(i), "x");
            RunEventLoopFor(30);  // each change is read on its own
            if (i > 0)
                longestGap = std::max(longestGap, clock.elapsed() - lastWrite);
            lastWrite = written;
        }
        RunUntil([&] { return reports > before; });
        RunEventLoopFor(kQuietMs);  // time for a second report, if one came
        if (longestGap < kQuietMs) {
            EXPECT_EQ(reports - before, 1) << "a burst spaced at most " << longestGap << " ms";
            folded = true;
        }
    }
    ASSERT_TRUE(folded) << "the machine never wrote a burst inside the quiet time";
    const int afterBursts = reports;
    WriteFile(Watched() + "/later", "x");
    RunUntil([&] { return reports > afterBursts; });
    EXPECT_EQ(reports, afterBursts + 1);
}

TEST_F(FolderWatchTest, RenameIntoTheFolderCountsAndTheLockFileDoesNot) {
    m_watch->SetChanges(FolderWatch::LastWrite);
    m_watch->SetFolder(Watched());
    ASSERT_TRUE(m_watch->Start());
    WriteFile(m_dir / "outside", "new contents");
    InOtherProcess([&] { fs::rename(m_dir / "outside", Watched() + "/contents.js"); });
    EXPECT_EQ(ReportsOnceOneCame(), 1);

    InOtherProcess([&] {
        WriteFile(Watched() + "/.lock", "");
        fs::create_directory(Watched() + "/sub");  // folder names are not asked for
        WriteFile(Watched() + "/sub/deeper", "not this folder");
    });
    EXPECT_EQ(ReportsAfterAWhile(), 0);
}

TEST_F(FolderWatchTest, StoppedWatchReportsNothingAndMovesWithItsFolder) {
    m_watch->SetFolder(Watched());
    ASSERT_TRUE(m_watch->Start());
    m_watch->Stop();
    EXPECT_FALSE(m_watch->Active());
    WriteFile(Watched() + "/a", "x");
    ASSERT_TRUE(m_watch->Start());
    EXPECT_EQ(ReportsAfterAWhile(), 0);

    fs::create_directory(m_dir.Path() / "other");
    ASSERT_TRUE(m_watch->SetFolder((m_dir.Path() / "other").string()));
    WriteFile(Watched() + "/b", "x");
    EXPECT_EQ(ReportsAfterAWhile(), 0);
    WriteFile(m_dir / "other/c", "x");
    EXPECT_EQ(ReportsOnceOneCame(), 1);

    // A folder that goes away leaves the watch waiting for another one.
    fs::remove_all(m_dir.Path() / "other");
    EXPECT_EQ(ReportsOnceOneCame(), 1);  // its entry was deleted
    EXPECT_TRUE(m_watch->Active());
    EXPECT_FALSE(m_watch->SetFolder((m_dir.Path() / "missing").string()));
    ASSERT_TRUE(m_watch->SetFolder(Watched()));
    WriteFile(Watched() + "/d", "x");
    EXPECT_EQ(ReportsOnceOneCame(), 1);

    FolderWatch& w = *m_watch;
    w.Stop();
    EXPECT_FALSE(w.SetFolder((m_dir.Path() / "missing").string()) && w.Start());
    EXPECT_FALSE(w.Active());
}

}  // namespace
}  // namespace quillet::platform
