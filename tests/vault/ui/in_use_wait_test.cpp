#include "vault/ui/in_use_wait.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "tests/desktop/harness/find_control.h"
#include "tests/support/lock_holder.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_cursor.h"
#include "tests/support/wait_until.h"
#include "vault/files/vault_lock.h"
#include "vault/ui/progress_dlg_form.h"

namespace quillet {
namespace {

// A window that counts its paints.
class PaintCounter : public QWidget {
public:
    int Paints = 0;

protected:
    void paintEvent(QPaintEvent*) override {
        ++Paints;
        QPainter(this).fillRect(rect(), Qt::white);
    }
};

// A writer of ours and another program that holds the vault and keeps saving,
// so the writer would wait for minutes unless something ends it.
class InUseWait : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(m_vault + "/data/default");
        m_holder = std::make_unique<test::SavingProcessLock>(TVaultLock::LockFileOf(m_vault));
        ASSERT_TRUE(m_holder->WaitReady());
    }
    void TearDown() override {
        if (m_holder)
            LetGo();
    }
    void LetGo() {
        m_holder->Tell();
        EXPECT_EQ(m_holder->Wait(), 0);
        m_holder.reset();
    }

    // The writer's in-use wait, with the step run on each turn of the event
    // loop while it waits; whether it got the vault.
    bool WriterWaits(const std::function<void()>& step) {
        QTimer turn;
        QObject::connect(&turn, &QTimer::timeout, step);
        turn.start(5);
        TVaultLock lock(m_vault);
        const bool got = lock.LockWithInUseWait(m_wait.Wait());
        EXPECT_EQ(lock.Locked(), got);
        return got;
    }

    test::TempDir m_dir;
    const std::string m_vault = m_dir / "Wait.tamberkeychain";
    std::unique_ptr<test::SavingProcessLock> m_holder;
    TQlInUseWait m_wait;
};

TEST_F(InUseWait, KeepsTheWindowsLiveAndCancelGivesUp) {
    PaintCounter window;
    window.resize(120, 80);
    window.show();
    ASSERT_TRUE(test::WaitUntil([&] { return window.Paints > 0; }, "the window's first paint"));
    const int paintsBefore = window.Paints;
    int turns = 0;
    bool busyAtFirst = false;
    QString message;
    EXPECT_FALSE(WriterWaits([&] {
        if (++turns == 1)
            busyAtFirst = test::ShowsWaitCursor();
        window.update();
        // Once the window with Cancel shows, and ours has painted meanwhile, the person cancels.
        TFrmProgressDlg* shown = m_wait.Window();
        if (!shown || !shown->isVisible() || window.Paints <= paintsBefore || !message.isEmpty())
            return;
        EXPECT_TRUE(shown->isModal());
        message = test::Control<QLabel>(*shown, QStringLiteral("lblMsg"))->text();
        QTest::mouseClick(test::Control<QPushButton>(*shown, QStringLiteral("btnCancel")), Qt::LeftButton);
    }));
    EXPECT_TRUE(busyAtFirst);
    EXPECT_GT(window.Paints, paintsBefore);
    EXPECT_EQ(message, QStringLiteral("Waiting for another program to finish saving..."));
    // Back in the event loop, the window and the busy cursor go.
    EXPECT_TRUE(test::WaitUntil([&] { return !m_wait.Window(); }, "the waiting window to go"));
    EXPECT_FALSE(test::ShowsWaitCursor());
}

// The program ends the wait (a lock): the writer gives up at once.
TEST_F(InUseWait, AnEndGivesUpAtOnce) {
    EXPECT_FALSE(WriterWaits([&] { m_wait.End(); }));
    EXPECT_FALSE(m_wait.Waiting());
}

// An end asked for while no writer waits does not make a later one give up:
// it gets the vault once the holder lets go.
TEST_F(InUseWait, AnEndWhileNoneWaitsChangesNothing) {
    m_wait.End();
    EXPECT_TRUE(WriterWaits([&] {
        if (m_holder)
            LetGo();
    }));
}

// A site icon's download waits on its own thread: there the wait sleeps and
// never touches the windows.
TEST_F(InUseWait, SleepsOffTheWindowsThread) {
    bool waited = false;
    std::thread download([&] { waited = m_wait.Wait()(std::chrono::milliseconds(1)); });
    download.join();
    EXPECT_TRUE(waited);
    EXPECT_EQ(m_wait.Window(), nullptr);
    EXPECT_FALSE(test::ShowsWaitCursor());
}

}  // namespace
}  // namespace quillet
