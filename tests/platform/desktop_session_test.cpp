#include "platform/desktop_session.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <functional>

#include "tests/support/fake_desktop_bus.h"
#include "tests/support/test_env.h"

namespace quillet::platform {
namespace {

// Runs the event loop until the condition holds or a minute passed.
bool WaitFor(const std::function<bool()>& condition) {
    QDeadlineTimer deadline(60000);
    while (!condition() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}

// Lets answers and signals that might still come arrive.
void Settle() {
    QDeadlineTimer deadline(300);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

#define REQUIRE_BUS(bus)  \
    if (!(bus).Started()) \
    GTEST_SKIP() << "dbus-run-session is not installed (package dbus-daemon)"

TEST(ScreenSaverWatch, FollowsTheScreenSaverOnTheSessionBus) {
    test::FakeDesktopBus bus;
    REQUIRE_BUS(bus);
    auto watch = CreateScreenSaverWatch(bus.Address());
    watch->Start();
    Settle();
    EXPECT_FALSE(watch->IsActive());

    // The signal alone brings the news.
    ASSERT_TRUE(bus.SetScreenSaverActive(true));
    EXPECT_TRUE(WaitFor([&] { return watch->IsActive(); }));
    ASSERT_TRUE(bus.SetScreenSaverActive(false));
    EXPECT_TRUE(WaitFor([&] { return !watch->IsActive(); }));

    // Asking again sees what the service answers now.
    ASSERT_TRUE(bus.SetScreenSaverActive(true));
    watch->Stop();
    EXPECT_FALSE(watch->IsActive());
    watch->Start();
    EXPECT_TRUE(WaitFor([&] { return watch->IsActive(); }));

    // Stopped, it no longer listens.
    watch->Stop();
    ASSERT_TRUE(bus.SetScreenSaverActive(false));
    ASSERT_TRUE(bus.SetScreenSaverActive(true));
    Settle();
    EXPECT_FALSE(watch->IsActive());
}

TEST(ScreenSaverWatch, NoServiceOrNoBusMeansNotRunning) {
    test::FakeDesktopBus bus({QStringLiteral("--without-screensaver")});
    REQUIRE_BUS(bus);
    auto noService = CreateScreenSaverWatch(bus.Address());
    noService->Start();
    noService->Refresh();
    Settle();
    EXPECT_FALSE(noService->IsActive());

    test::TempDir dir;
    auto noBus = CreateScreenSaverWatch("unix:path=" + (dir / "no-bus"));
    noBus->Start();
    noBus->Refresh();
    Settle();
    EXPECT_FALSE(noBus->IsActive());
}

TEST(SessionLockWatch, ReportsLockSignalAndLockedHintOnce) {
    test::FakeDesktopBus bus;
    REQUIRE_BUS(bus);
    auto watch = CreateSessionLockWatch(bus.Address());
    int locks = 0;
    watch->OnLocked = [&] { ++locks; };
    watch->Start();
    Settle();  // the session is looked up in the background

    ASSERT_TRUE(bus.EmitSessionLock());
    ASSERT_TRUE(WaitFor([&] { return locks == 1; }));
    // The screen locker then sets the hint: the same lock, not a second one.
    ASSERT_TRUE(bus.SetLockedHint(true));
    Settle();
    EXPECT_EQ(locks, 1);

    // Unlocked, then locked by the hint alone (a locker without a Lock request).
    ASSERT_TRUE(bus.SetLockedHint(false));
    ASSERT_TRUE(bus.SetLockedHint(true));
    EXPECT_TRUE(WaitFor([&] { return locks == 2; }));

    watch->Stop();
    ASSERT_TRUE(bus.EmitSessionLock());
    Settle();
    EXPECT_EQ(locks, 2);
}

TEST(SessionLockWatch, WithoutLogindNothingIsReported) {
    test::TempDir dir;
    auto watch = CreateSessionLockWatch("unix:path=" + (dir / "no-bus"));
    int locks = 0;
    watch->OnLocked = [&] { ++locks; };
    watch->Start();
    Settle();
    watch->Stop();
    EXPECT_EQ(locks, 0);
}

}  // namespace
}  // namespace quillet::platform
