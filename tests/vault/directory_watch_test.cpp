/*
 * Tests a watcher on one vault data folder. The fixture creates the folder with a contents file,
 * filters on file-name and last-write changes, and counts both the FolderChanged signal and the
 * OnChange handler, which must fire the same number of times. Changes made by a child process must
 * be reported, and saves and deletes that are handed the watch must not be. Counts only grow while
 * the event loop runs, so every check goes through SignalsAfterAWhile or SignalsOnceOneCame, and
 * both reset the counts.
 */
#include "vault/files/directory_watch.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>

#include <filesystem>

#include "tests/support/child_process.h"
#include "tests/support/event_loop.h"
#include "tests/support/test_env.h"
#include "vault/files/file_procs.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using test::ChildProcess;
using test::RunEventLoopFor;
using test::TempDir;
using test::WriteFile;

class DirectoryWatch : public ::testing::Test {
protected:
    DirectoryWatch() {
        fs::create_directories(m_data);
        WriteFile(m_data + "/contents.js", "[]");
        TDirectoryWatch& watch = m_watch;
        watch.SetNotifyFilter(nfFileName | nfLastWrite);
        watch.SetFolder(m_data);
        QObject::connect(&watch, &TDirectoryWatch::FolderChanged, [this] { ++m_signals; });
        watch.OnChange = [this](TDirectoryWatch& sender) {
            EXPECT_EQ(&sender, &m_watch);
            ++m_handlerCalls;
        };
    }
    // Runs the loop for 150 ms so queued notifications arrive. It then checks that handler and
    // signal counts agree, returns the signal count and zeroes both so the next check starts
    // fresh.
    int SignalsAfterAWhile() {
        RunEventLoopFor(150);
        EXPECT_EQ(m_handlerCalls, m_signals);
        const int n = m_signals;
        m_signals = m_handlerCalls = 0;
        return n;
    }
    // For a change that is reported: waits for the signal however slow the
    // machine (at most a minute), then a while for any more.
    int SignalsOnceOneCame() {
        // Polls in 20 ms steps and stops at the first signal, so a fast machine never waits the
        // full minute.
        for (QDeadlineTimer deadline(60000); m_signals == 0 && !deadline.hasExpired();)
            RunEventLoopFor(20);
        return SignalsAfterAWhile();
    }
    // Running the change in a child process makes it another process's change; a nonzero exit
    // fails the test before anything is counted.
    void InOtherProcess(const std::function<void()>& change) {
        ChildProcess child([&](const ChildProcess::Channel&) {
            change();
            return 0;
        });
        ASSERT_EQ(child.Wait(), 0);
    }

    test::ScopedCoreApplication m_app;
    TDirectoryWatch m_watch;
    TempDir m_dir;
    // Built after m_dir because members initialise in declaration order; this path depends on it.
    const std::string m_data = m_dir / "V.tamberkeychain/data/default";
    int m_signals = 0;
    int m_handlerCalls = 0;
};

TEST_F(DirectoryWatch, SavesOfAnotherProcessGiveOneSignalPerBurst) {
    m_watch.SetActive(true);
    ASSERT_TRUE(m_watch.Active());
    InOtherProcess([&] {
        for (int i = 0; i < 10; ++i)
            SaveTextFile(m_data + "/item" + std::to_string(i) + ".quillet", "{}");
        SaveTextFile(m_data + "/contents.js", "[1]");
    });
    // Eleven saves form one burst and should give exactly one signal.
    EXPECT_EQ(SignalsOnceOneCame(), 1);
}

TEST_F(DirectoryWatch, OwnSavesAndDeletesAreNotReportedAndTheWatchRunsOn) {
    TDirectoryWatch& watch = m_watch;
    watch.SetActive(true);
    // Each call is handed the watch so that its own change goes unreported, and the watch must
    // still be active afterward.
    EXPECT_TRUE(SaveTextFile(m_data + "/contents.js", "[2]", VaultLockSleep, &watch));
    EXPECT_TRUE(SaveTextFile(m_data + "/new.quillet", "{}", {}, &watch));
    EXPECT_TRUE(DeleteFileUnwatched(m_data + "/new.quillet", &watch));
    EXPECT_EQ(SignalsAfterAWhile(), 0);
    EXPECT_TRUE(watch.Active());

    InOtherProcess([&] { SaveTextFile(m_data + "/contents.js", "[3]"); });
    EXPECT_EQ(SignalsOnceOneCame(), 1);

    // Saving while the watch is stopped leaves it stopped.
    watch.SetActive(false);
    SaveTextFile(m_data + "/contents.js", "[4]", {}, &watch);
    EXPECT_FALSE(watch.Active());
}

TEST_F(DirectoryWatch, FolderChangesKeepOrStopTheWatch) {
    TDirectoryWatch& watch = m_watch;
    // Folder() reports the folder with a trailing slash.
    EXPECT_EQ(watch.Folder(), m_data + "/");
    // A folder that does not exist is refused, and the previous folder stays.
    watch.SetFolder(m_dir / "missing");
    EXPECT_EQ(watch.Folder(), m_data + "/");

    watch.SetActive(true);
    fs::create_directory(m_dir.Path() / "other");
    watch.SetFolder(m_dir / "other/");
    EXPECT_EQ(watch.Folder(), m_dir / "other/");
    InOtherProcess([&] {
        WriteFile(m_data + "/not-watched-now", "x");
        WriteFile(m_dir / "other/watched", "x");
    });
    EXPECT_EQ(SignalsOnceOneCame(), 1);

    // A new filter restarts a running watch.
    watch.SetNotifyFilter(nfDirName);
    EXPECT_TRUE(watch.Active());
    InOtherProcess([&] { WriteFile(m_dir / "other/file", "x"); });
    // With only directory-name changes filtered, a file write gives nothing, while creating a
    // subdirectory signals.
    EXPECT_EQ(SignalsAfterAWhile(), 0);
    InOtherProcess([&] { fs::create_directory(m_dir.Path() / "other/sub"); });
    EXPECT_EQ(SignalsOnceOneCame(), 1);

    // An empty folder both clears the folder and stops the watch.
    watch.SetFolder("");
    EXPECT_FALSE(watch.Active());
    EXPECT_EQ(watch.Folder(), "");
    watch.SetActive(true);  // no folder: stays stopped
    EXPECT_FALSE(watch.Active());
}

}  // namespace
}  // namespace quillet
