#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>
#include <ostream>

#include "addon/host/extension_ids.h"
#include "addon/host/host_services.h"
#include "addon/host/native_messaging.h"
#include "desktop/forms/main_form.h"
#include "platform/unicode.h"
#include "tests/addon/host/host_vault.h"
#include "tests/desktop/harness/browse_vault.h"
#include "tests/desktop/harness/desktop_fixture.h"
#include "tests/desktop/harness/find_control.h"
#include "tests/desktop/harness/main_window_services.h"
#include "tests/support/fake_auto_lock_watches.h"
#include "tests/support/xclip.h"
#include "vault/app/auto_lock.h"
#include "vault/ui/clipboard.h"
#include "vault/ui/ql_dialogs.h"

// A password copied from the vault leaves the real X clipboard when the vault
// locks, in the desktop program and in the browser host, whichever way it
// locks; what the person copied since in another program stays.
namespace quillet {
namespace {

using test::FakeClock;
using test::FakeScreenSaver;
using test::FakeSessionLock;
using test::ReadXClipboard;

enum class TWay { ByHand, Idle, ScreenLock, Exit };

struct LockCase {
    const char* name;
    TWay way;
    bool copiedElsewhere;  // another program took the clipboard after the copy
};
void PrintTo(const LockCase& c, std::ostream* os) {
    *os << c.name;
}

const auto kCases =
    ::testing::Values(LockCase{"ByHand", TWay::ByHand, false}, LockCase{"Idle", TWay::Idle, false},
                      LockCase{"ScreenLock", TWay::ScreenLock, false}, LockCase{"Exit", TWay::Exit, false},
                      LockCase{"ByHandAfterAnotherCopy", TWay::ByHand, true},
                      LockCase{"ExitAfterAnotherCopy", TWay::Exit, true});
const auto kCaseName = [](const ::testing::TestParamInfo<LockCase>& info) {
    return std::string(info.param.name);
};

bool OnX11() {
    return QGuiApplication::platformName() == QStringLiteral("xcb");
}

// Checks the clipboard after the lock: empty, or the other program's copy.
void ExpectClipboardAfterLock(const LockCase& c, const QByteArray& password) {
    const std::optional<QByteArray> after = ReadXClipboard();
    if (c.copiedElsewhere) {
        EXPECT_EQ(after, QByteArray("copied elsewhere"));
    } else {
        EXPECT_TRUE(!after || after->isEmpty()) << after->constData();
    }
    EXPECT_NE(after, password);
}

// --- The desktop program: its main window on the real auto-lock with a fake
// clock and session.

class DesktopLockClearsClipboard : public test::DesktopTest, public ::testing::WithParamInterface<LockCase> {
protected:
    void SetUp() override {
        if (!OnX11())
            GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
        if (!test::XClipInstalled())
            GTEST_SKIP() << "xclip is not installed (package xclip)";
    }
    void TearDown() override { m_form.reset(); }

    std::shared_ptr<FakeClock> m_clock = std::make_shared<FakeClock>();
    FakeSessionLock* m_session = nullptr;
    std::shared_ptr<TQlAutoLock> m_autoLock;
    std::unique_ptr<TFrmQlMain> m_form;
};

TEST_P(DesktopLockClearsClipboard, ThePasswordLeavesTheClipboard) {
    const LockCase& c = GetParam();
    test::TBrowseVault browse(Environment().Root(), Settings());
    Settings().Set(setting::Location, browse.Path());
    Settings().Set(setting::AutoLock, true);
    Settings().Set(setting::AutoLockSessionLock, true);
    Settings().Set(setting::AutoLockTime, 5);
    Settings().Set(setting::ClearClipboard, true);  // the 90-second clear, which must not be needed
    Settings().Set(setting::ClearClipbrdOnExit, false);
    auto session = std::make_unique<FakeSessionLock>();
    m_session = session.get();
    m_autoLock =
        std::make_shared<TQlAutoLock>(m_clock, std::make_unique<FakeScreenSaver>(), std::move(session));
    m_form = std::make_unique<TFrmQlMain>(
        MainWindowServices(FormServices(), std::make_unique<TFakeTray>(), m_autoLock));
    m_form->show();
    ASSERT_TRUE(m_form->Keychain().Unlock(test::TBrowseVault::kPassword));
    QCoreApplication::processEvents();

    // Copied as the detail pane's copy buttons copy it: through the window's clipboard manager.
    const auto& alpha = browse.Logins().front();
    Clipboard().CopyText(platform::Utf8ToUtf16(alpha.Password));
    const QByteArray password = QByteArray::fromStdString(alpha.Password);
    ASSERT_EQ(ReadXClipboard(), password);
    if (c.copiedElsewhere) {
        ASSERT_TRUE(test::CopyInAnotherProgram("copied elsewhere"));
    }

    switch (c.way) {
        case TWay::ByHand:
            test::Action(*m_form, "actLock")->trigger();
            break;
        case TWay::Idle:
            m_clock->now += 5 * 60 * 1000;
            m_autoLock->TimerTick();
            break;
        case TWay::ScreenLock:
            m_session->Lock();
            break;
        case TWay::Exit:
            m_form.reset();
            break;
    }
    if (m_form) {
        EXPECT_TRUE(m_form->Keychain().Locked());
    }
    ExpectClipboardAfterLock(c, password);
}

INSTANTIATE_TEST_SUITE_P(Ways, DesktopLockClearsClipboard, kCases, kCaseName);

// --- The browser host: its server in this process, on the real auto-lock
// service with a fake clock and session; requests go in as the browser frames
// them. The password is copied as the popup's generator copies it.

class HostLockClearsClipboard : public addon::test::HostVault,
                                public ::testing::WithParamInterface<LockCase> {
protected:
    void SetUp() override {
        if (!OnX11())
            GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
        if (!test::XClipInstalled())
            GTEST_SKIP() << "xclip is not installed (package xclip)";
        HostVault::SetUp();
        if (HasFatalFailure())
            return;
        m_vault.Lock();
        m_settings.Set(setting::AutoLock, true);
        m_settings.Set(setting::AutoLockSessionLock, true);
        auto session = std::make_unique<FakeSessionLock>();
        m_session = session.get();
        m_service =
            std::make_shared<TQlAutoLock>(m_clock, std::make_unique<FakeScreenSaver>(), std::move(session));
        m_host = std::make_unique<addon::TQlHostConnection>(
            addon::TQlCaller{addon::TQlBrowserKind::Chromium, addon::kChromiumExtensionId},
            [this](const QByteArray& frame) { m_frames.push_back(frame); }, [](int) { return false; },
            addon::TQlHostServices{.AutoLock = m_service,
                                   .Keychain = test::QuietKeychain(),
                                   .Addon = {m_settings, m_qtDialogs, m_clipboard, m_beep}});
        m_host->Server().Methods().Controller().StartupEnv.CryptoInstalled = [] { return true; };
    }
    void TearDown() override {
        m_host.reset();
        HostVault::TearDown();
    }

    QJsonObject Call(const QString& method, const QJsonArray& args = {}) {
        const int id = m_nextId++;
        const QByteArray frame =
            addon::FrameMessage(QJsonDocument(QJsonObject{{"id", id}, {"method", method}, {"args", args}})
                                    .toJson(QJsonDocument::Compact));
        m_host->Server().Receive(frame.constData(), std::size_t(frame.size()));
        for (const QByteArray& sent : m_frames) {
            const QJsonObject reply = QJsonDocument::fromJson(sent.mid(4)).object();
            if (reply.value("id") == QJsonValue(id))
                return reply;
        }
        ADD_FAILURE() << "no reply to " << method.toStdString();
        return {};
    }
    bool Locked() { return Call("isLocked").value("result") == QJsonValue(true); }

    std::shared_ptr<FakeClock> m_clock = std::make_shared<FakeClock>();
    FakeSessionLock* m_session = nullptr;
    std::shared_ptr<TQlAutoLock> m_service;
    std::unique_ptr<addon::TQlHostConnection> m_host;
    std::vector<QByteArray> m_frames;
    int m_nextId = 1;
};

TEST_P(HostLockClearsClipboard, ThePasswordLeavesTheClipboard) {
    const LockCase& c = GetParam();
    ASSERT_EQ(Call("unlock", {"right"}).value("result"), QJsonValue(true));
    const QByteArray password("Gen-3rated-Pa55");
    m_clipboard.CopyText(u"Gen-3rated-Pa55");
    ASSERT_EQ(ReadXClipboard(), password);
    if (c.copiedElsewhere) {
        ASSERT_TRUE(test::CopyInAnotherProgram("copied elsewhere"));
    }

    switch (c.way) {
        case TWay::ByHand:
            Call("lock");
            break;
        case TWay::Idle:
            Call("IdleState", {"idle"});
            break;
        case TWay::ScreenLock:
            m_session->Lock();
            break;
        case TWay::Exit:
            m_host.reset();
            break;
    }
    if (m_host) {
        EXPECT_TRUE(Locked());
    }
    ExpectClipboardAfterLock(c, password);
}

INSTANTIATE_TEST_SUITE_P(Ways, HostLockClearsClipboard, kCases, kCaseName);

}  // namespace
}  // namespace quillet
