/*
 * Checks how the host's connection for the extension handles auto-lock, running in this process.
 * Each frame the host writes is collected in m_frames rather than sent to a browser. HostAutoLock
 * starts with a locked vault, all auto-lock settings on, and a TQlAutoLock service driven by the
 * test's clock, screen saver and session watchers. The connection is made on the first Server()
 * call. Post frames a JSON request and hands it to Receive. ReplyPlace and Call then find the
 * answer by its id among the collected frames, skipping the first four bytes of each frame.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <filesystem>
#include <memory>
#include <ostream>

#include "addon/host/chrome_auto_save_form.h"
#include "addon/host/native_messaging.h"
#include "platform/errors.h"
#include "tests/addon/host/fake_browser_host.h"
#include "tests/support/fake_auto_lock_watches.h"
#include "tests/support/lock_holder.h"
#include "vault/files/vault_lock.h"
#include "vault/ui/clipboard.h"
#include "vault/ui/in_use_wait.h"
#include "vault/ui/ql_dialogs.h"

namespace quillet::addon::test {
namespace {

using quillet::test::FakeClock;
using quillet::test::FakeScreenSaver;
using quillet::test::FakeSessionLock;

// The host's server for the extension, in this process, on the real
// auto-lock service with a fake clock, screen saver and session; requests go
// in as the browser frames them.
class HostAutoLock : public HostVault {
protected:
    void SetUp() override {
        HostVault::SetUp();
        // The base setup may have failed fatally, for example with no vault made; going on would
        // set settings on a vault that is not there.
        if (HasFatalFailure())
            return;
        // Every test starts locked, so a test that needs an unlocked vault calls Unlock first.
        m_vault.Lock();
        m_settings.Set(setting::AutoLock, true);
        m_settings.Set(setting::AutoLockScreenSaver, true);
        m_settings.Set(setting::AutoLockSessionLock, true);
        // Twenty minutes; the IdleInterval "Default" case expects 1200 seconds from this value.
        m_settings.Set(setting::AutoLockTime, 20);
        auto screenSaver = std::make_unique<FakeScreenSaver>();
        auto session = std::make_unique<FakeSessionLock>();
        // The raw pointers are taken before std::move gives ownership to the service, so they stay
        // usable only as long as m_service keeps the watchers.
        m_screenSaver = screenSaver.get();
        m_session = session.get();
        m_service = std::make_shared<TQlAutoLock>(m_clock, std::move(screenSaver), std::move(session));
    }
    void TearDown() override {
        // The connection goes before the base teardown, so it lets go of the service and the vault
        // while both still exist.
        m_host.reset();
        HostVault::TearDown();
    }

    TQlHostServer& Server() {
        // The connection is made on first use, so a test can still change m_keychain (the in-use
        // wait test does) before the services are handed over.
        if (!m_host) {
            m_host = ConnectOurExtension(
                [this](const QByteArray& frame) { m_frames.push_back(frame); }, [](int) { return false; },
                TQlHostServices{.AutoLock = m_service,
                                .Keychain = m_keychain,
                                .Addon = {m_settings, m_qtDialogs, m_clipboard, m_beep}});
        }
        // Later calls reuse the same connection, so every request of a test goes to one server and
        // its replies land in one m_frames.
        return m_host->Server();
    }

    // A request as the browser frames it, read by the host; its id.
    int Post(const QString& method, const QJsonArray& args = {}) {
        // Ids start at 1 and grow with each request, so ReplyPlace can match any reply to exactly
        // one request.
        const int id = m_nextId++;
        const QByteArray frame =
            FrameMessage(QJsonDocument(QJsonObject{{"id", id}, {"method", method}, {"args", args}})
                             .toJson(QJsonDocument::Compact));
        // Call looks for the reply right after this returns, so a request the host answers only
        // later shows as "no reply".
        Server().Receive(frame.constData(), std::size_t(frame.size()));
        return id;
    }
    // Where the reply to a request is among what the host sent; -1 for none yet.
    int ReplyPlace(int id) const {
        // The first frame whose "id" equals the request's wins. A frame without an id, like the
        // refusal of an unknown caller, never matches.
        for (std::size_t i = 0; i < m_frames.size(); ++i)
            if (QJsonDocument::fromJson(m_frames[i].mid(4)).object().value("id") == QJsonValue(id))
                return int(i);
        return -1;
    }
    // The reply to one request, as the browser would read it.
    QJsonObject Call(const QString& method, const QJsonArray& args = {}) {
        const int id = Post(method, args);
        // When there is no reply, a failure is recorded but an empty object is still returned, so
        // the caller's value("result") reads as undefined rather than crashing.
        if (const int place = ReplyPlace(id); place >= 0)
            return QJsonDocument::fromJson(m_frames[std::size_t(place)].mid(4)).object();
        ADD_FAILURE() << "no reply to " << method.toStdString();
        return {};
    }

    // Any reply other than a result of true counts as unlocked, including an error reply or none.
    bool Locked() { return Call("isLocked").value("result") == QJsonValue(true); }
    // "right" is the password the test vault accepts. ASSERT_EQ here only leaves Unlock, not the
    // calling test.
    void Unlock() { ASSERT_EQ(Call("unlock", {"right"}).value("result"), QJsonValue(true)); }

    // What the service does each second while it runs.
    void Tick(std::int64_t ms) {
        // The clock is moved first and the service is then ticked once. For example, Tick(21 * 60
        // * 1000) passes the 20-minute timeout in a single step.
        m_clock->now += ms;
        m_service->TimerTick();
    }

    std::shared_ptr<FakeClock> m_clock = std::make_shared<FakeClock>();
    FakeScreenSaver* m_screenSaver = nullptr;
    FakeSessionLock* m_session = nullptr;
    std::shared_ptr<TQlAutoLock> m_service;
    TKeychainServices m_keychain = quillet::test::QuietKeychain();  // what the host's vault is given
    std::unique_ptr<TQlHostConnection> m_host;
    // Every frame the host wrote, in order; a frame's place here shows which reply came first.
    std::vector<QByteArray> m_frames;
    int m_nextId = 1;
};

// One browser idle state with the two settings that decide it, and whether the vault should end up
// locked.
struct StateCase {
    const char* name;
    bool autoLock;     // setting 17
    bool sessionLock;  // setting 20
    const char* state;
    bool locks;
};
// Lets gtest print a case by its name instead of dumping its raw bytes.
void PrintTo(const StateCase& c, std::ostream* os) {
    *os << c.name;
}

class BrowserIdleState : public HostAutoLock, public ::testing::WithParamInterface<StateCase> {};

// Each case turns on only one of the two settings. "idle" follows the auto-lock setting, "locked"
// follows the session-lock setting, and "active" never locks. Every report is answered with a null
// result and no error.
TEST_P(BrowserIdleState, LocksOnlyWhenItsSettingIsOn) {
    const StateCase& c = GetParam();
    m_settings.Set(setting::AutoLock, c.autoLock);
    m_settings.Set(setting::AutoLockSessionLock, c.sessionLock);
    // The vault is unlocked first, so a lock caused by the report can be seen.
    Unlock();
    const QJsonObject reply = Call("IdleState", {c.state});
    EXPECT_FALSE(reply.contains("error")) << reply.value("error").toString().toStdString();
    EXPECT_EQ(reply.value("result"), QJsonValue(QJsonValue::Null));
    EXPECT_EQ(Locked(), c.locks);
}

// The gtest names are taken from each case's name field, such as
// Settings/BrowserIdleState.IdleWithAutoLock.
INSTANTIATE_TEST_SUITE_P(
    Settings, BrowserIdleState,
    ::testing::Values(StateCase{"IdleWithAutoLock", true, false, "idle", true},
                      StateCase{"IdleWithoutAutoLock", false, true, "idle", false},
                      StateCase{"LockedWithSessionLock", false, true, "locked", true},
                      StateCase{"LockedWithoutSessionLock", true, false, "locked", false},
                      StateCase{"ActiveNeverLocks", true, true, "active", false}),
    [](const ::testing::TestParamInfo<StateCase>& info) { return std::string(info.param.name); });

// A save that waits for another program's keeps the host reading: a lock
// report that comes meanwhile is answered at once and locks the vault, and
// the save gives up, having written nothing (the item the browser sent is
// not there).
TEST_F(HostAutoLock, ALockReportDuringTheWaitForAnotherProgramsSaveIsAnsweredAndEndsTheWait) {
    TQlInUseWait inUseWait;
    // The keychain's wait hooks are routed to this TQlInUseWait, so the test can see whether the
    // host is waiting and can end that wait.
    m_keychain.InUseWait = inUseWait.Wait();
    m_keychain.EndInUseWait = [&inUseWait] { inUseWait.End(); };
    Unlock();
    // Another process holds the vault's lock file as a saver would. WaitReady makes sure it holds
    // the file before the save starts, so the save has to wait.
    quillet::test::SavingProcessLock holder(TVaultLock::LockFileOf(m_path));
    ASSERT_TRUE(holder.WaitReady());
    bool reportDuringWait = false;
    int report = -1;
    // The browser's report arrives once the host's event loop runs again.
    QTimer::singleShot(0, [&] {
        reportDuringWait = inUseWait.Waiting();
        report = Post("IdleState", {"idle"});
    });
    const std::string uuid = "0123456789ABCDEF0123456789ABCDEF";
    // This returns only after the wait has ended, by which time the timer has already posted the
    // idle report.
    const int save = Post("saveObject", {QJsonObject{{"uuid", QString::fromStdString(uuid)},
                                                     {"typeName", "webforms.WebForm"},
                                                     {"title", "Alice"},
                                                     {"secureContents", QJsonObject{}}}});
    EXPECT_TRUE(reportDuringWait);
    ASSERT_GE(ReplyPlace(report), 0);
    // The report's reply comes before the save's reply in m_frames, showing the host answered it
    // during the wait.
    EXPECT_LT(ReplyPlace(report), ReplyPlace(save));
    EXPECT_TRUE(Locked());
    EXPECT_FALSE(std::filesystem::exists(ItemFile(uuid)));
    // The holder is then allowed to finish, and its exit code of 0 shows it ran to the end
    // undisturbed.
    holder.Tell();
    EXPECT_EQ(holder.Wait(), 0);
}

TEST(HostAutoLockService, IsRequired) {
    // A host auto-lock built on no service throws EQuillet instead of running without one.
    EXPECT_THROW(TQlHostAutoLock(nullptr), EQuillet);
}

TEST_F(HostAutoLock, OwnIdleTimeNeverLocksWhileTheBrowserSaysNothing) {
    // The person works in the browser; this process sees no input at all.
    Unlock();
    // The host's own options include kAutoLockIdle, but the service receives only the screen-saver
    // and session options. Three 21-minute ticks therefore never lock the vault, because idle time
    // is reported only by the browser.
    EXPECT_EQ(Server().AutoLock().GetOptions(), kAutoLockIdle | kAutoLockScreenSaver | kAutoLockSession);
    EXPECT_EQ(m_service->GetOptions(), kAutoLockScreenSaver | kAutoLockSession);
    for (int i = 0; i < 3; ++i)
        Tick(21 * 60 * 1000);
    EXPECT_FALSE(Locked());
}

TEST_F(HostAutoLock, TheServiceLocksForTheScreenSaverAndTheSessionAndClosesTheHostWindows) {
    Unlock();
    QWidget other;  // of no connection: the lock leaves it
    other.show();
    QJsonObject form{{"location", "https://bank.test/login"}, {"title", "Bank"}};
    TQlDOM& controller = Server().Methods().Controller();
    // Opens a save dialog through the connection's windows; FindAutoSaveForm then finds it again
    // by its domain.
    controller.Windows().ShowSaveDialog(controller, form, u"bank.test");
    // A QPointer becomes null if the dialog is deleted, so the later check holds whether the lock
    // closes the dialog or deletes it.
    QPointer<chrome::TFrmAutoSave> dialog =
        chrome::TFrmAutoSave::FindAutoSaveForm(m_host->Windows(), u"bank.test");
    ASSERT_TRUE(dialog && dialog->isVisible()) << "no save dialog";

    // The session watcher reports a lock. The vault locks and the connection's dialog goes, while
    // the window of no connection stays.
    m_session->Lock();
    EXPECT_TRUE(Locked());
    EXPECT_TRUE(other.isVisible()) << "a window of no connection was closed";
    EXPECT_TRUE(!dialog || !dialog->isVisible());
    EXPECT_EQ(m_service->GetOptions(), 0);  // nothing runs while locked

    // After unlocking, the service watches again: one ordinary tick leaves the vault open, and the
    // next tick with the screen saver active locks it.
    Unlock();
    Tick(1000);
    EXPECT_FALSE(Locked());
    m_screenSaver->active = true;
    Tick(1000);
    EXPECT_TRUE(Locked());
}

TEST_F(HostAutoLock, ALockedVaultStaysLockedAndEveryStateIsAnswered) {
    // The vault is still locked from SetUp, and every known state gets an answer without an error.
    for (const char* state : {"idle", "locked", "active"}) {
        const QJsonObject reply = Call("IdleState", {state});
        EXPECT_FALSE(reply.contains("error")) << state;
        EXPECT_TRUE(Locked()) << state;
    }
    // A session lock and a tick long past the timeout leave an already locked vault as it is.
    m_session->Lock();
    Tick(21 * 60 * 1000);
    EXPECT_TRUE(Locked());
}

TEST_F(HostAutoLock, UnknownStatesAreRefusedWithoutEchoingThem) {
    Unlock();
    // Only the exact lower-case words are states. A different case, a trailing space, markup, no
    // argument, a number or a nested array are each refused with an error and no result.
    for (const QJsonArray& args : {QJsonArray{"IDLE"}, QJsonArray{"idle "}, QJsonArray{"<b>sleep</b>"},
                                   QJsonArray{}, QJsonArray{1}, QJsonArray{QJsonValue(QJsonArray{"idle"})}}) {
        const QJsonObject reply = Call("IdleState", args);
        const QString error = reply.value("error").toString();
        EXPECT_FALSE(error.isEmpty()) << QJsonDocument(args).toJson().toStdString();
        // The error text must not repeat what the browser sent, here the word inside the markup.
        EXPECT_FALSE(error.contains("sleep"));
        EXPECT_FALSE(reply.contains("result"));
    }
    EXPECT_FALSE(Locked());
}

TEST_F(HostAutoLock, DisabledLocksAreDroppedForTheBrowserAndTheServiceAlike) {
    Unlock();
    // Disabling is counted: after two disables and one enable the lock is still off, so neither
    // the idle report nor the session lock locks the vault.
    Server().AutoLock().DisableLock();
    Server().AutoLock().DisableLock();
    Server().AutoLock().EnableLock();
    Call("IdleState", {"idle"});
    m_session->Lock();
    EXPECT_FALSE(Locked());
    Server().AutoLock().EnableLock();
    // The second enable matches the second disable, and the third is a surplus that does not keep
    // the lock off.
    Server().AutoLock().EnableLock();  // one too many changes nothing
    Call("IdleState", {"idle"});
    EXPECT_TRUE(Locked());
}

TEST_F(HostAutoLock, GoingAwayReleasesTheService) {
    Unlock();
    // Destroying the connection clears the service's options and its lock handler.
    m_host.reset();
    EXPECT_EQ(m_service->GetOptions(), 0);
    EXPECT_FALSE(m_service->GetOnLock());
    // Watcher events after that find no handler, so the session lock and the long tick must not
    // touch the destroyed host.
    m_session->Lock();  // reaches nothing that is gone
    Tick(21 * 60 * 1000);
}

// A caller that is not our extension is refused before anything is made
// for it: no controller or host auto-lock takes the program's service.
TEST_F(HostAutoLock, ARefusedCallerIsServedByNothing) {
    // The timeout is set beforehand so the test can show that the refused connection left it
    // unchanged.
    m_service->SetTimeoutMinutes(7);
    // The caller's id differs from kChromiumExtensionId, so the connection refuses it.
    TQlHostConnection refused(
        TQlCaller{TQlBrowserKind::Chromium, "abcdefghijklmnopabcdefghijklmnop"},
        [this](const QByteArray& frame) { m_frames.push_back(frame); }, [](int) { return false; },
        TQlHostServices{.AutoLock = m_service,
                        .Keychain = quillet::test::QuietKeychain(),
                        .Addon = {m_settings, m_qtDialogs, m_clipboard, m_beep}});
    // The server is already ended when construction returns, before any input arrives.
    EXPECT_TRUE(refused.Server().Ended());
    const QByteArray request = FrameMessage(R"({"id":1,"method":"isLocked","args":[]})");
    refused.Server().Receive(request.constData(), std::size_t(request.size()));
    // Exactly one frame comes back: a refusal with no id, so it matches no request.
    ASSERT_EQ(m_frames.size(), 1u);
    EXPECT_EQ(QJsonDocument::fromJson(m_frames[0].mid(4)).object(),
              (QJsonObject{{"error", "This caller is not allowed."}}));
    // No lock handler was installed, and the timeout is still 7, so nothing was built on the
    // service.
    EXPECT_FALSE(m_service->GetOnLock());
    EXPECT_EQ(m_service->GetTimeoutMinutes(), 7);
}

// Minutes in the setting, and the seconds the browser should be told.
struct IntervalCase {
    const char* name;
    int minutes;  // setting 18
    int seconds;
};
void PrintTo(const IntervalCase& c, std::ostream* os) {
    *os << c.name;
}

class IdleInterval : public HostAutoLock, public ::testing::WithParamInterface<IntervalCase> {};

// The answer is the minutes times 60 with a floor of 15 seconds. 20 minutes gives 1200 and 7 gives
// 420, while 0 would give 0 and is raised to 15.
TEST_P(IdleInterval, IsTheTimeOutInSecondsAndNeverBelowTheBrowsersMinimum) {
    m_settings.Set(setting::AutoLockTime, GetParam().minutes);
    EXPECT_EQ(Call("IdleInterval").value("result"), QJsonValue(GetParam().seconds));
}

INSTANTIATE_TEST_SUITE_P(Minutes, IdleInterval,
                         ::testing::Values(IntervalCase{"Default", 20, 1200}, IntervalCase{"Seven", 7, 420},
                                           IntervalCase{"Zero", 0, 15}),
                         [](const ::testing::TestParamInfo<IntervalCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace quillet::addon::test
