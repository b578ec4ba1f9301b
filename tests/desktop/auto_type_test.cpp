/*
 * Tests the auto-type component against a fake desktop that logs every text and key it delivers
 * into a vector the fixture owns. The fixture hands the fake to CreateAutoType together with fresh
 * settings, mock dialogs and a callback naming kOurs as the program's own window. It keeps a raw
 * pointer to the fake so tests can steer focus, visibility and activation afterwards. Cases cover
 * picking the target below our window, the confirmation dialog and its remembered answer, the
 * typing sequence and where it stops once the focus moves, the unavailable case, restoring the
 * main window, the Enter decision and one run on a real X11 session.
 */
#include "desktop/auto_type.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <set>

#include "desktop/forms/again_message_dlg.h"
#include "desktop/forms/auto_type_form.h"
#include "platform/x11_windows.h"
#include "tests/desktop/harness/find_control.h"
#include "tests/desktop/x_session.h"
#include "tests/support/mock_dialogs.h"
#include "tests/support/modal.h"
#include "tests/support/qt_print.h"
#include "tests/support/test_env.h"
#include "vault/app/settings.h"

namespace quillet {
namespace {

using platform::DesktopWindows;
using ::testing::_;
using ::testing::HasSubstr;
using ::testing::Return;

// Matches a QString argument that holds the given UTF-8 fragment, so a message box is checked by a
// phrase rather than its full wording.
MATCHER_P(TextHas, part, "") {
    return arg.contains(QString::fromUtf8(part));
}

// kOurs is what the fixture's callback reports as the program's own window; kEditor and kChat are
// the windows listed below it.
constexpr TWindowHandle kOurs = 100, kEditor = 11, kChat = 12;

// A desktop of a few windows that records what reaches them. The focus can be
// made to move away after a number of typing calls.
class FakeWindows : public DesktopWindows {
public:
    // Order counts: the first entry is the one FindAutoTypeTarget is expected to pick, and
    // clearing the vector leaves no target.
    std::vector<Window> below{{kEditor, "Editor"}, {kChat, "<b>Chat</b>"}};
    // IsVisible answers from this set, so erasing a handle makes that window unreachable while it
    // stays in the list below.
    std::set<WindowId> visible{kOurs, kEditor, kChat};
    // Starts on our own window, so nothing can be typed until ForceForegroundWindow has moved it.
    WindowId active = kOurs;
    // When false, ForceForegroundWindow leaves the active window as it is and so fails for any
    // window that did not already have the focus.
    bool activationWorks = true;
    // -1 never moves the focus; n lets n typing calls through and moves the focus to kChat on the
    // next. With 2, calls one and two count down to 1 and 0, and the third finds 0, moves the
    // focus and fails.
    int focusLostAfterCalls = -1;
    // Not owned; it points at the fixture's m_log, which is destroyed after m_autoType and so
    // outlives this object.
    std::vector<std::string>* log;

    explicit FakeWindows(std::vector<std::string>* sink) : log(sink) {}

    // Only our own window has windows below it; asking about any other handle gets an empty list.
    std::vector<Window> VisibleWindowsBelow(WindowId window) override {
        return window == kOurs ? below : std::vector<Window>{};
    }
    bool IsVisible(WindowId window) override { return visible.count(window) > 0; }
    WindowId ActiveWindow() override { return active; }
    bool HasFocus(WindowId window) override { return window == active; }
    // Reports through HasFocus, so a refused activation shows as false.
    bool ForceForegroundWindow(WindowId window) override {
        if (activationWorks)
            active = window;
        return HasFocus(window);
    }
    bool TypeText(WindowId window, std::u32string_view text) override {
        if (!Reach(window))
            return false;
        // UTF-32 goes to UTF-8 through QString so log entries compare as plain strings; an empty
        // text still logs as "text:".
        std::string utf8 = QString::fromStdU32String(std::u32string(text)).toStdString();
        log->push_back("text:" + utf8);
        return true;
    }
    bool TypeKey(WindowId window, Key key) override {
        if (!Reach(window))
            return false;
        // Only Tab and Enter are sent by the sequences under test; any other key would be logged
        // as "Enter".
        log->push_back(key == Key::Tab ? "Tab" : "Enter");
        return true;
    }
    void RestoreKeyboard() override {}

private:
    // Moves the focus before counting down, so the call that finds the counter at 0 is the first
    // to fail; every typing call passes through here.
    bool Reach(WindowId window) {
        if (focusLostAfterCalls == 0)
            active = kChat;
        if (focusLostAfterCalls >= 0)
            --focusLostAfterCalls;
        return HasFocus(window);
    }
};

class AutoTypeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The fake is moved into the auto-type object; m_windows stays a non-owning pointer, good
        // for as long as m_autoType lives.
        auto windows = std::make_unique<FakeWindows>(&m_log);
        m_windows = windows.get();
        m_autoType = CreateAutoType(m_settings, m_dialogs, std::move(windows), [] { return kOurs; });
    }

    // An answer counts as stored when GetAgainAnswer clears the ask flag for id 3, the id under
    // which the remembered-answer test stores mrOk to skip the dialog.
    bool AnswerStored() {
        bool ask = true;
        GetAgainAnswer(m_settings, 3, ask);
        return !ask;
    }

    // Declared first, so the user environment is in place before the settings are built and is
    // torn down after them.
    test::ScopedUserEnvironment m_env;
    TQlSettings m_settings;  // fresh for each test
    test::MockDialogs m_dialogs;
    std::vector<std::string> m_log;
    FakeWindows* m_windows = nullptr;
    std::unique_ptr<IQlAutoType> m_autoType;
};

TEST_F(AutoTypeTest, TheTargetIsTheFirstVisibleTitledWindowBelowOurs) {
    // kEditor is first in the list below; with no windows below, the result is 0.
    EXPECT_EQ(m_autoType->FindAutoTypeTarget(), kEditor);
    m_windows->below.clear();
    EXPECT_EQ(m_autoType->FindAutoTypeTarget(), 0u);
}

TEST_F(AutoTypeTest, ConfirmationListsTheWindowsBelowAndTakesThePickedOne) {
    test::WhenModal<TFrmAutoType>([](TFrmAutoType* form) {
        EXPECT_EQ(form->windowTitle(), "Auto-Type");
        EXPECT_EQ(test::Control<QLabel>(*form, "lblMsg")->text(),
                  "Auto-Type will enter your username and password into the following window:");
        auto* combo = test::Control<QComboBox>(*form, "cboWindowText");
        ASSERT_EQ(combo->count(), 2);
        EXPECT_EQ(combo->currentText(), "Editor");
        EXPECT_EQ(combo->itemText(1), "<b>Chat</b>");  // another program's text, as it is
        combo->setCurrentIndex(1);
        QTest::mouseClick(test::Control<QPushButton>(*form, "btnOK"), Qt::LeftButton);
    });
    // Starts on kEditor; the pick of index 1 in the dialog must come back as kChat through this
    // reference.
    TWindowHandle target = kEditor;
    EXPECT_EQ(m_autoType->ConfirmAutoType(nullptr, "username and password", target), mrOk);
    EXPECT_EQ(target, kChat);
    // OK with the checkbox left unchecked stores no answer.
    EXPECT_FALSE(AnswerStored());
}

// One press in the confirmation dialog: which button, whether "don't show again" is checked, the
// expected result and whether an answer ends up stored.
struct AgainCase {
    const char* name;
    const char* button;  // "btnOK", "btnCancel", or "" for Escape
    bool dontShowAgain;
    int result;
    bool stored;
};

// Gives gtest the case name to print for a failing parameter.
void PrintTo(const AgainCase& c, std::ostream* os) {
    *os << c.name;
}

class AutoTypeAgainTest : public AutoTypeTest, public ::testing::WithParamInterface<AgainCase> {};

TEST_P(AutoTypeAgainTest, OnlyAnOkIsRemembered) {
    const AgainCase& c = GetParam();
    test::WhenModal<TFrmAutoType>([&c](TFrmAutoType* form) {
        test::Control<QCheckBox>(*form, "chkAgain")->setChecked(c.dontShowAgain);
        // An empty button name has '\0' as its first character, which selects the Escape key
        // instead of a click.
        if (*c.button)
            QTest::mouseClick(test::Control<QPushButton>(*form, c.button), Qt::LeftButton);
        else
            QTest::keyClick(form, Qt::Key_Escape);
    });
    TWindowHandle target = kEditor;
    EXPECT_EQ(m_autoType->ConfirmAutoType(nullptr, "password", target), c.result);
    // Only the OK-with-checkbox case expects a stored answer; Cancel and Escape with the box
    // checked store nothing.
    EXPECT_EQ(AnswerStored(), c.stored);
}

INSTANTIATE_TEST_SUITE_P(Buttons, AutoTypeAgainTest,
                         ::testing::Values(AgainCase{"OkWithDontShowAgain", "btnOK", true, mrOk, true},
                                           AgainCase{"OkAlone", "btnOK", false, mrOk, false},
                                           AgainCase{"CancelWithDontShowAgain", "btnCancel", true, mrCancel,
                                                     false},
                                           AgainCase{"EscapeWithDontShowAgain", "", true, mrCancel, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AutoTypeTest, ARememberedAnswerSkipsTheDialogAndKeepsTheTarget) {
    // With mrOk stored under id 3 the call returns at once; no WhenModal handler is set, so a
    // dialog here would never be closed.
    StoreAgainAnswer(m_settings, 3, mrOk);
    TWindowHandle target = kChat;
    EXPECT_EQ(m_autoType->ConfirmAutoType(nullptr, "password", target), mrOk);  // a dialog would block here
    EXPECT_EQ(target, kChat);
}

// One TypeLogin run: the user name, whether Enter follows, when the focus moves away, the expected
// result and the exact log of what reached the window.
struct LoginCase {
    const char* name;
    const char* user;
    bool enter;
    int focusLostAfterCalls;
    TAutoTypeResult result;
    std::vector<std::string> log;
};

void PrintTo(const LoginCase& c, std::ostream* os) {
    *os << c.name;
}

class TypeLoginTest : public AutoTypeTest, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(TypeLoginTest, SendsTheSequenceUntilTheFocusMoves) {
    const LoginCase& c = GetParam();
    m_windows->focusLostAfterCalls = c.focusLostAfterCalls;
    // The warning about another window is expected only when typing is cut off.
    if (c.result == TAutoTypeResult::TargetLost)
        EXPECT_CALL(m_dialogs, MessageBox(_, TMsgDlgType::mtWarning, _, TextHas("another window"), mbOK, _))
            .WillOnce(Return(mrOk));
    EXPECT_EQ(m_autoType->TypeLogin(kEditor, c.user, "s3cret", c.enter), c.result);
    EXPECT_EQ(m_log, c.log);
}

// Each login is user text, Tab, password text and optionally Enter. With focusLostAfterCalls 2 the
// user name and Tab get through and the password fails; with 3 it is Enter that fails.
INSTANTIATE_TEST_SUITE_P(
    Sequences, TypeLoginTest,
    ::testing::Values(
        LoginCase{
            "WithEnter", "me", true, -1, TAutoTypeResult::Typed, {"text:me", "Tab", "text:s3cret", "Enter"}},
        LoginCase{"WithoutEnter", "me", false, -1, TAutoTypeResult::Typed, {"text:me", "Tab", "text:s3cret"}},
        LoginCase{
            "EmptyUserNameStillTabs", "", false, -1, TAutoTypeResult::Typed, {"text:", "Tab", "text:s3cret"}},
        LoginCase{
            "FocusLostBeforeThePassword", "me", true, 2, TAutoTypeResult::TargetLost, {"text:me", "Tab"}},
        LoginCase{"FocusLostBeforeEnter",
                  "me",
                  true,
                  3,
                  TAutoTypeResult::TargetLost,
                  {"text:me", "Tab", "text:s3cret"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Three ways to have no target: activation refused, the window not visible and handle 0; each
// returns NoTarget and the log stays empty.
TEST_F(AutoTypeTest, NothingIsTypedIntoAWindowThatCannotComeForward) {
    m_windows->activationWorks = false;
    EXPECT_EQ(m_autoType->TypeText(kEditor, "value"), TAutoTypeResult::NoTarget);
    m_windows->activationWorks = true;
    m_windows->visible.erase(kEditor);
    EXPECT_EQ(m_autoType->TypeText(kEditor, "value"), TAutoTypeResult::NoTarget);
    EXPECT_EQ(m_autoType->TypeText(0, "value"), TAutoTypeResult::NoTarget);
    EXPECT_TRUE(m_log.empty());
}

// Built with no desktop windows and a reason: Available is false with that reason, no target is
// found, the confirmation shows the reason in a box and returns mrCancel, and typing returns
// NotAvailable.
TEST(AutoTypeUnavailable, SaysWhyAndTypesNothing) {
    test::MockDialogs dialogs;
    TQlSettings settings;
    auto autoType = CreateAutoType(
        settings, dialogs, nullptr, [] { return kOurs; }, "Auto-Type needs an X11 session.");
    QString why;
    EXPECT_FALSE(autoType->Available(&why));
    EXPECT_EQ(why, "Auto-Type needs an X11 session.");
    EXPECT_EQ(autoType->FindAutoTypeTarget(), 0u);
    EXPECT_CALL(dialogs, MessageBox(_, _, _, QString("Auto-Type needs an X11 session."), mbOK, _))
        .WillOnce(Return(mrOk));
    TWindowHandle target = kEditor;
    EXPECT_EQ(autoType->ConfirmAutoType(nullptr, "password", target), mrCancel);
    EXPECT_EQ(autoType->TypeText(kEditor, "value"), TAutoTypeResult::NotAvailable);
}

// Given no windows under the offscreen test session, the desktop factory reports itself
// unavailable with a reason that mentions X11.
TEST(AutoTypeUnavailable, TheOffscreenSessionHasNoAutoType) {
    test::MockDialogs dialogs;
    TQlSettings settings;
    QString why;
    EXPECT_FALSE(CreateDesktopAutoType(settings, dialogs, nullptr)->Available(&why));
    EXPECT_THAT(why.toStdString(), HasSubstr("X11"));
}

// A hidden widget is shown again; a minimized one is restored with its maximized flag kept.
TEST(RestoreMainWindow, BringsTheFormBackFromMinimizedOrHidden) {
    QWidget hidden;
    RestoreMainWindow(&hidden);
    EXPECT_TRUE(hidden.isVisible());

    QWidget minimized;
    minimized.setWindowState(Qt::WindowMaximized | Qt::WindowMinimized);
    minimized.show();
    RestoreMainWindow(&minimized);
    EXPECT_FALSE(minimized.isMinimized());
    EXPECT_TRUE(minimized.windowState() & Qt::WindowMaximized);
}

// autosubmit is the login's code, setting the AutoSubmit preference, and enter the expected
// decision.
struct EnterCase {
    int autosubmit;
    bool setting;
    bool enter;
};

void PrintTo(const EnterCase& c, std::ostream* os) {
    *os << "autosubmit " << c.autosubmit << (c.setting ? ", AutoSubmit on" : ", AutoSubmit off");
}

class AutoTypeEnterTest : public ::testing::TestWithParam<EnterCase> {};

TEST_P(AutoTypeEnterTest, FollowsTheLoginElseTheSetting) {
    EXPECT_EQ(AutoTypeEnter(GetParam().autosubmit, GetParam().setting), GetParam().enter);
}

// Code 1 gives Enter even with the setting off, code 2 gives none even with it on, code 0 follows
// the setting, and code 7 with the setting on gives Enter.
INSTANTIATE_TEST_SUITE_P(Codes, AutoTypeEnterTest,
                         ::testing::Values(EnterCase{1, false, true}, EnterCase{2, true, false},
                                           EnterCase{0, true, true}, EnterCase{0, false, false},
                                           EnterCase{7, true, true}),
                         [](const auto& info) {
                             return "Code" + std::to_string(info.param.autosubmit) +
                                    (info.param.setting ? "SettingOn" : "SettingOff");
                         });

// The whole way on a real desktop: another program's window receives the login.
TEST(AutoTypeOnX11, AnotherProgramReceivesTheLogin) {
    // Skips with the session's own reason when no X11 display can be had.
    test::XSession x;
    if (!x.SkipReason().empty())
        GTEST_SKIP() << x.SkipReason();
    // Window 0 is titled "Editor" and window 1 "Ours".
    test::PeerProgram peer(x.Display(), {"Editor", "Ours"});
    ASSERT_TRUE(peer.WaitReady());
    std::string why;
    auto windows = platform::OpenDesktopWindows(x.Display(), &why);
    ASSERT_TRUE(windows) << why;
    // Activating window 1 puts it on top with the editor below it, which is where
    // FindAutoTypeTarget looks.
    ASSERT_TRUE(windows->ForceForegroundWindow(peer.Window(1)));  // "our" window on top, the editor below
    const TWindowHandle ours = peer.Window(1);
    ::testing::StrictMock<test::MockDialogs> dialogs;  // typing must not stop with a box
    TQlSettings settings;
    // The strict mock fails the test on any dialog call, since a box would halt the typing.
    auto autoType = CreateAutoType(settings, dialogs, std::move(windows), [ours] { return ours; });

    const TWindowHandle target = autoType->FindAutoTypeTarget();
    EXPECT_EQ(target, peer.Window(0));
    // The password holds non-ASCII letters, so delivery is checked beyond ASCII.
    EXPECT_EQ(autoType->TypeLogin(target, "me", "pässwörд", true), TAutoTypeResult::Typed);
    // Tab arrives as '\t' and Enter as '\n'; size() counts UTF-8 bytes, which is how much of
    // window 0's input is read back.
    const std::string want = "me\tpässwörд\n";
    EXPECT_EQ(peer.Received(0, want.size()), want);
}

}  // namespace
}  // namespace quillet
