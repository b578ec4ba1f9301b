/*
 * Checks an auto-lock that calls its lock handler when input has been idle for the timeout, while
 * a screen saver runs, or when the session locks, each only when its option bit is set. A fixture
 * wires it to a fake clock, screen saver and session lock plus a shown window, and replays a
 * string of steps against it. A parameterised table then compares the handler calls and the idle
 * time left after the steps. Other tests cover the timeout's units, which setters restart idle
 * time, input in a modal dialog, a handler that changes the lock, the real timer, and real watches
 * over a private session bus.
 */
#include "vault/app/auto_lock.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QLineEdit>
#include <QTest>
#include <QWidget>
#include <functional>
#include <string>

#include "tests/support/fake_auto_lock_watches.h"
#include "tests/support/fake_desktop_bus.h"

namespace quillet {
namespace {

using test::FakeClock;
using test::FakeScreenSaver;
using test::FakeSessionLock;

// Pumps Qt events in slices of at most 20 ms until the condition holds or the deadline passes,
// then evaluates it once more so a condition met at the deadline still counts. The condition may
// act as well as test: one caller advances the clock and ticks inside it.
bool WaitFor(const std::function<bool()>& condition, int ms = 60000) {
    QDeadlineTimer deadline(ms);
    while (!condition() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}

// An auto-lock on a fake clock, screen saver and session, with a window that
// takes real key and mouse events.
class AutoLockFixture {
public:
    AutoLockFixture() {
        // The raw pointers are taken before ownership moves into the auto-lock, so steps can flip
        // the fakes afterwards; they stay valid as long as autoLock does.
        auto screenSaver = std::make_unique<FakeScreenSaver>();
        auto session = std::make_unique<FakeSessionLock>();
        m_screenSaver = screenSaver.get();
        m_session = session.get();
        autoLock = std::make_unique<TQlAutoLock>(clock, std::move(screenSaver), std::move(session));
        // Counts each lock and checks that the handler is passed this auto-lock itself.
        autoLock->SetOnLock([this](IQlAutoLock& sender) {
            EXPECT_EQ(&sender, autoLock.get());
            ++locks;
        });
        window.resize(200, 100);
        window.show();
        // Key and mouse steps go through QTest to this window, so it must be shown and exposed
        // before any case runs.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window, 60000));
    }

    // t: a second passes and the timer ticks; S: the machine sleeps 30 minutes
    // and the timer ticks on waking; k: a key press; m: the mouse moves;
    // s/e: the screen saver starts/ends; L: the session is locked;
    // D/E: DisableLock/EnableLock.
    void Run(const std::string& steps) {
        for (char step : steps) {
            switch (step) {
                case 't':
                    clock->now += 1000;
                    autoLock->TimerTick();
                    break;
                case 'S':
                    // 30 × 60 × 1000 = 1,800,000 ms, more than the 20-minute (1,200,000 ms)
                    // timeout that the sleep cases set.
                    clock->now += 30 * 60 * 1000;
                    autoLock->TimerTick();
                    break;
                case 'k':
                    QTest::keyClick(&window, Qt::Key_A);
                    break;
                case 'm': {
                    // Qt drops a move to where the pointer already is, and a case
                    // before may have left it on this point: one of two points moves it.
                    const QPoint to(10 + m_moves++ % 50, 20);
                    // Moving first to one pixel below the target guarantees at least one real
                    // move; processEvents then delivers it before the next step runs.
                    QTest::mouseMove(window.windowHandle(), to + QPoint(0, 1));
                    QTest::mouseMove(window.windowHandle(), to);
                    QCoreApplication::processEvents();
                    break;
                }
                case 's':
                    m_screenSaver->active = true;
                    break;
                case 'e':
                    m_screenSaver->active = false;
                    break;
                case 'L':
                    m_session->Lock();
                    break;
                case 'D':
                    autoLock->DisableLock();
                    break;
                case 'E':
                    autoLock->EnableLock();
                    break;
                default:
                    // An unknown character fails the test, but the remaining steps still run.
                    ADD_FAILURE() << "unknown step " << step;
            }
        }
    }

    // Shared because the auto-lock takes the same clock; steps move its now field in milliseconds.
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::unique_ptr<TQlAutoLock> autoLock;
    QWidget window;
    int locks = 0;

private:
    FakeScreenSaver* m_screenSaver;
    FakeSessionLock* m_session;
    int m_moves = 0;
};

// One table row: the timeout and option bits to set, the steps to replay, how many times the
// handler should fire, and the idle milliseconds expected after the last step.
struct AutoLockCase {
    const char* name;
    int timeoutSeconds;
    int options;
    const char* steps;
    int wantLocks;
    std::int64_t wantIdleMs;
};

// Lets gtest print a failing row by its name instead of its raw bytes.
void PrintTo(const AutoLockCase& c, std::ostream* os) {
    *os << c.name;
}

class AutoLockTable : public ::testing::TestWithParam<AutoLockCase> {};

TEST_P(AutoLockTable, LocksAtTheRightTicks) {
    const AutoLockCase& c = GetParam();
    AutoLockFixture f;
    f.autoLock->SetTimeoutSeconds(c.timeoutSeconds);
    f.autoLock->SetOptions(c.options);
    f.Run(c.steps);
    EXPECT_EQ(f.locks, c.wantLocks);
    EXPECT_EQ(f.autoLock->IdleMilliseconds(), c.wantIdleMs);
}

constexpr int kIdle = kAutoLockIdle;
constexpr int kSaver = kAutoLockScreenSaver;
constexpr int kSession = kAutoLockSession;

// Traces with a 2 s timeout: "tt" reaches 2000 ms, locks, and restarts at 0; "tkt" restarts at the
// key, leaving 1000. "tsttet" with 10 s locks on both ticks while the saver runs yet reaches 4000,
// so a saver lock does not restart idle time. "stt" locks once on the first tick; the second
// reaches the timeout and restarts at 0 with no lock. In AllThree the key restarts at 0, two saver
// ticks and the session lock make three locks, and ticks reaching 3000 twice make five.
INSTANTIATE_TEST_SUITE_P(
    Cases, AutoLockTable,
    ::testing::Values(AutoLockCase{"TwoIdleTicksLockOnceAndStartAgain", 2, kIdle, "tt", 1, 0},
                      AutoLockCase{"KeyInBetweenDelays", 2, kIdle, "tkt", 0, 1000},
                      AutoLockCase{"KeyInBetweenDelaysByItsTime", 2, kIdle, "tktt", 1, 0},
                      AutoLockCase{"MouseMoveDelays", 2, kIdle, "tmt", 0, 1000},
                      AutoLockCase{"LocksAgainAfterAnotherTimeout", 2, kIdle, "tttt", 2, 0},
                      AutoLockCase{"NothingWithoutOptions", 2, 0, "tttk", 0, 3000},
                      AutoLockCase{"SleepCountsAsIdle", 20 * 60, kIdle, "tS", 1, 0},
                      AutoLockCase{"SleepWithoutIdleOption", 20 * 60, kSaver, "S", 0, 0},
                      AutoLockCase{"ScreenSaverOffNoLock", 10, kSaver, "ttt", 0, 3000},
                      AutoLockCase{"InputIgnoredWithoutIdleOption", 10, kSaver, "tktm", 0, 2000},
                      AutoLockCase{"ScreenSaverLocksEveryTickItRuns", 10, kSaver, "tsttet", 2, 4000},
                      AutoLockCase{"ScreenSaverNotAskedOnTheTimeoutTick", 2, kSaver, "stt", 1, 0},
                      AutoLockCase{"ScreenSaverIgnoredWithoutItsOption", 10, kIdle, "stt", 0, 2000},
                      AutoLockCase{"SessionLock", 10, kSession, "L", 1, 0},
                      AutoLockCase{"SessionLockIgnoredWithoutItsOption", 10, kIdle | kSaver, "L", 0, 0},
                      AutoLockCase{"AllThree", 3, kIdle | kSaver | kSession, "tksttLetkttt", 5, 0},
                      AutoLockCase{"DisabledTwiceNeedsTwoEnables", 1, kIdle, "DDtEtEt", 1, 0},
                      AutoLockCase{"EnableBelowZeroKeepsZero", 1, kIdle, "EEtDt", 1, 0},
                      AutoLockCase{"DisabledSessionLock", 10, kSession, "DLEL", 1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AutoLock, DefaultsAndTimeoutUnits) {
    AutoLockFixture f;
    // The defaults are 20 minutes and no options, so nothing locks until options are set.
    EXPECT_EQ(f.autoLock->GetTimeoutMinutes(), 20);
    EXPECT_EQ(f.autoLock->GetTimeoutSeconds(), 1200);
    EXPECT_EQ(f.autoLock->GetOptions(), 0);
    f.autoLock->SetTimeoutSeconds(150);
    // 150 s reads back as 2 minutes: whole minutes, rounded down.
    EXPECT_EQ(f.autoLock->GetTimeoutMinutes(), 2);
    f.autoLock->SetTimeoutMinutes(3);
    EXPECT_EQ(f.autoLock->GetTimeoutSeconds(), 180);
    // A large number of minutes does not wrap into a short time-out.
    f.autoLock->SetTimeoutMinutes(100000);
    // 100000 minutes is 6,000,000,000 ms, beyond the 2,147,483,647 that a 32-bit int holds.
    EXPECT_EQ(f.autoLock->GetTimeoutMinutes(), 100000);
}

TEST(AutoLock, OnlyAChangedTimeoutStartsTheIdleTimeAgain) {
    AutoLockFixture f;
    f.autoLock->SetTimeoutMinutes(5);
    f.autoLock->SetOptions(kIdle);
    f.Run("ttt");
    f.autoLock->SetTimeoutMinutes(5);
    // 5 minutes and 300 seconds are the same timeout, so neither restarts the 3000 ms of idle
    // time; only 6 minutes, a real change, restarts it at 0.
    EXPECT_EQ(f.autoLock->IdleMilliseconds(), 3000);
    f.autoLock->SetTimeoutSeconds(300);
    EXPECT_EQ(f.autoLock->IdleMilliseconds(), 3000);
    f.autoLock->SetTimeoutMinutes(6);
    EXPECT_EQ(f.autoLock->IdleMilliseconds(), 0);
}

TEST(AutoLock, OptionsRestartOnlyWhenChangedAndZeroStopsListening) {
    AutoLockFixture f;
    f.autoLock->SetTimeoutSeconds(10);
    f.autoLock->SetOptions(kIdle);
    f.Run("tt");
    // Setting the same bits again keeps the 2000 ms; adding the saver bit is a change and restarts
    // idle time at 0.
    f.autoLock->SetOptions(kIdle);
    EXPECT_EQ(f.autoLock->IdleMilliseconds(), 2000);
    f.autoLock->SetOptions(kIdle | kSaver);
    EXPECT_EQ(f.autoLock->IdleMilliseconds(), 0);

    // Clearing the options is itself a change, so idle time restarts at 0; one tick then makes it
    // 1000, and the key does not reset it.
    f.autoLock->SetOptions(0);
    f.Run("tk");
    EXPECT_EQ(f.autoLock->IdleMilliseconds(), 1000);  // no one listens to input any more
}

// The key goes to an edit inside a window-modal dialog over the fixture window and still restarts
// idle time, so after the second tick only 1000 ms of the 2 s timeout have passed and nothing
// locks.
TEST(AutoLock, InputToAModalDialogCounts) {
    AutoLockFixture f;
    f.autoLock->SetTimeoutSeconds(2);
    f.autoLock->SetOptions(kIdle);
    QDialog dialog(&f.window);
    QLineEdit edit(&dialog);
    dialog.open();  // window-modal, as the program's dialogs are
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, 60000));
    f.Run("t");
    QTest::keyClick(&edit, Qt::Key_X);
    EXPECT_EQ(f.autoLock->IdleMilliseconds(), 0);
    f.Run("t");
    EXPECT_EQ(f.locks, 0);
}

TEST(AutoLock, LockHandlerMayChangeTheAutoLock) {
    AutoLockFixture f;
    f.autoLock->SetTimeoutSeconds(1);
    f.autoLock->SetOptions(kIdle);
    // The handler replaces itself and clears the options while the lock is calling it; the second
    // tick must neither fire it again nor bring the options back.
    f.autoLock->SetOnLock([&](IQlAutoLock& sender) {
        ++f.locks;
        sender.SetOnLock(nullptr);
        sender.SetOptions(0);
    });
    f.Run("tt");
    EXPECT_EQ(f.locks, 1);
    EXPECT_EQ(f.autoLock->GetOptions(), 0);
}

TEST(AutoLock, TheRealTimerTicks) {
    // No clock is passed, so this relies on the auto-lock's own timer and real time: WaitFor pumps
    // events for up to 60 s until the 1 s idle timeout fires the handler.
    TQlAutoLock autoLock(nullptr, std::make_unique<FakeScreenSaver>(), std::make_unique<FakeSessionLock>());
    int locks = 0;
    autoLock.SetOnLock([&](IQlAutoLock&) { ++locks; });
    autoLock.SetTimeoutSeconds(1);
    autoLock.SetOptions(kIdle);
    EXPECT_TRUE(WaitFor([&] { return locks > 0; }));
}

// Skips the test when the private bus could not be started.
#define REQUIRE_BUS(bus)  \
    if (!(bus).Started()) \
    GTEST_SKIP() << "dbus-run-session is not installed (package dbus-daemon)"

TEST(AutoLock, LocksWhileTheScreenSaverOnTheSessionBusRuns) {
    test::FakeDesktopBus bus;
    REQUIRE_BUS(bus);
    auto clock = std::make_shared<FakeClock>();
    // Real screen-saver and session-lock watches, connected to the fake bus's address, take the
    // place of the fakes.
    TQlAutoLock autoLock(clock, platform::CreateScreenSaverWatch(bus.Address()),
                         platform::CreateSessionLockWatch(bus.Address()));
    int locks = 0;
    autoLock.SetOnLock([&](IQlAutoLock&) { ++locks; });
    autoLock.SetOptions(kSaver | kSession);
    // Pumps events for 300 ms so the watches can connect before the first tick, which must not
    // lock while the saver is off.
    WaitFor([] { return false; }, 300);
    autoLock.TimerTick();
    EXPECT_EQ(locks, 0);

    ASSERT_TRUE(bus.SetScreenSaverActive(true));
    // Each poll advances the fake clock one second and ticks, because the saver state reaches the
    // watch asynchronously and only locks on a tick.
    EXPECT_TRUE(WaitFor([&] {
        clock->now += 1000;
        autoLock.TimerTick();
        return locks > 0;
    }));

    ASSERT_TRUE(bus.SetScreenSaverActive(false));
    WaitFor([] { return false; }, 300);
    locks = 0;
    ASSERT_TRUE(bus.EmitSessionLock());
    // The session-lock signal alone fires the handler, with no tick, exactly once.
    EXPECT_TRUE(WaitFor([&] { return locks == 1; }));
}

}  // namespace
}  // namespace quillet
