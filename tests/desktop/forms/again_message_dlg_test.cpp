/*
 * Drives the remember-the-answer box through AskAgain and InformAgain, with each WhenModal
 * callback playing the user: it sets chkAgain, then presses a named button or Escape. Each
 * callback is set up before the call that opens the box, because that call only returns the answer
 * once the box has closed. The parameterised suite checks the returned result and what
 * GetAgainAnswer reads back from Settings(). When an answer was stored, it also checks that a
 * second call returns that answer with no box shown. Other tests read the captions of both kinds
 * of box and the owning window, and use a second process to show that a stored answer, and
 * ForgetAgainAnswer, carry over to a fresh run.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <cstdio>
#include <ostream>

#include "desktop/forms/again_message_dlg.h"
#include "tests/desktop/harness/desktop_fixture.h"
#include "tests/desktop/harness/find_control.h"
#include "tests/desktop/harness/second_process.h"
#include "vault/ui/ql_dialogs.h"

namespace quillet {
namespace {

using test::DesktopTest;

// How the user leaves the box: a button by name, or Escape.
struct AgainCase {
    // Used as the test name and printed by PrintTo.
    const char* name;
    bool ask;  // AskAgain, else InformAgain
    // Passed to InformAgain only. False gives a box with OK alone, where Escape still yields mrOk.
    bool showCancel;
    // Whether chkAgain is ticked before the box is left.
    bool tick;
    const char* button;  // nullptr: Escape
    // The result the Ask or Inform call must return.
    int want;
    int wantStored;  // 0: nothing remembered
};

// Lets gtest print a case by its name instead of dumping the struct.
void PrintTo(const AgainCase& c, std::ostream* os) {
    *os << c.name;
}

class AgainBox : public DesktopTest, public ::testing::WithParamInterface<AgainCase> {};
class AgainMessage : public DesktopTest {};

TEST_P(AgainBox, ReturnsTheAnswerAndRemembersItOnlyWhenConfirmed) {
    const AgainCase& c = GetParam();
    test::WhenModal<TFrmAgainMessageDlg>([&](TFrmAgainMessageDlg* dlg) {
        test::Control<QCheckBox>(*dlg, "chkAgain")->setChecked(c.tick);
        if (c.button)
            test::Control<QPushButton>(*dlg, c.button)->click();
        else
            QTest::keyClick(dlg, Qt::Key_Escape);
    });
    // The same kAgainOpenBackupDir value is used in every case, so each case starts from the
    // fixture's Settings() and reads back its own answer.
    const int got = c.ask ? AskAgain(Settings(), nullptr, kAgainOpenBackupDir)
                          : InformAgain(Settings(), nullptr, kAgainOpenBackupDir, c.showCancel);
    EXPECT_EQ(got, c.want);

    // ask starts true. If GetAgainAnswer leaves it true, the question is still asked and the
    // expectation is 0 whatever value comes back; AskEscapeTickedIsNoButNotRemembered relies on
    // this.
    bool ask = true;
    const int stored = GetAgainAnswer(Settings(), kAgainOpenBackupDir, ask);
    EXPECT_EQ(ask ? 0 : stored, c.wantStored);
    if (c.wantStored) {
        // Asked again: the remembered answer, without a box.
        test::TModalWatch watch;
        EXPECT_EQ(c.ask ? AskAgain(Settings(), nullptr, kAgainOpenBackupDir)
                        : InformAgain(Settings(), nullptr, kAgainOpenBackupDir, c.showCancel),
                  c.wantStored);
        EXPECT_TRUE(watch.Titles().isEmpty()) << watch.Titles().join(", ").toStdString();
    }
}

// The cases spell out the rule: a tick is remembered only with a confirming button, which is OK on
// either box or No on the question. Stored 1 goes with OK and 2 with No. Cancel and Escape on the
// information box return mrCancel but store nothing.
INSTANTIATE_TEST_SUITE_P(
    Answers, AgainBox,
    ::testing::Values(
        AgainCase{"AskYesTicked", true, true, true, "btnOK", mrOk, 1},
        AgainCase{"AskNoTicked", true, true, true, "btnCancel", mrCancel, 2},
        AgainCase{"AskNoUnticked", true, true, false, "btnCancel", mrCancel, 0},
        AgainCase{"AskEscapeTickedIsNoButNotRemembered", true, true, true, nullptr, mrCancel, 0},
        AgainCase{"InformOkTicked", false, true, true, "btnOK", mrOk, 1},
        AgainCase{"InformOkUnticked", false, true, false, "btnOK", mrOk, 0},
        AgainCase{"InformCancelTickedStoresNothing", false, true, true, "btnCancel", mrCancel, 0},
        AgainCase{"InformEscapeTickedStoresNothing", false, true, true, nullptr, mrCancel, 0},
        AgainCase{"InformOnlyOkEscapeIsOk", false, false, true, nullptr, mrOk, 0},
        AgainCase{"InformOnlyOkTicked", false, false, true, "btnOK", mrOk, 1}),
    [](const ::testing::TestParamInfo<AgainCase>& info) { return std::string(info.param.name); });

// Filled while the box is open, so that the checks can run after the Ask or Inform call has
// returned.
struct BoxLooks {
    QString title, text, ok, cancel, again;
    bool cancelShown = false;
};

BoxLooks LooksOf(TFrmAgainMessageDlg* dlg) {
    BoxLooks looks;
    looks.title = dlg->windowTitle();
    looks.text = test::Control<QLabel>(*dlg, "lblMsg")->text();
    looks.ok = test::Control<QPushButton>(*dlg, "btnOK")->text();
    looks.cancel = test::Control<QPushButton>(*dlg, "btnCancel")->text();
    // Read through isVisible, so a Cancel button that the information box hides counts as not
    // shown.
    looks.cancelShown = test::Control<QPushButton>(*dlg, "btnCancel")->isVisible();
    looks.again = test::Control<QCheckBox>(*dlg, "chkAgain")->text();
    // Nothing cut off: the box is as wide as its message needs.
    const QLabel* msg = test::Control<QLabel>(*dlg, "lblMsg");
    // A label narrower than its size hint would cut the message.
    EXPECT_GE(msg->width(), msg->sizeHint().width());
    return looks;
}

TEST_F(AgainMessage, TheQuestionAndTheInformationLookAsTheyAsk) {
    BoxLooks question, information;
    test::WhenModal<TFrmAgainMessageDlg>([&](TFrmAgainMessageDlg* dlg) {
        question = LooksOf(dlg);
        test::SaveScreenshot(dlg, "again_ask");
        // Rejecting just closes the box. The returned results are not checked in this test.
        dlg->reject();
    });
    AskAgain(Settings(), nullptr, kAgainOpenBackupDir);
    test::WhenModal<TFrmAgainMessageDlg>([&](TFrmAgainMessageDlg* dlg) {
        information = LooksOf(dlg);
        test::SaveScreenshot(dlg, "again_inform");
        dlg->reject();
    });
    // This box is the one-button information form, for a different question id than the one above.
    InformAgain(Settings(), nullptr, kAgainCreateNewLogin, false);

    EXPECT_EQ(question.title, "Confirm");
    EXPECT_EQ(question.text, "Would you like to open the backup folder?");
    EXPECT_EQ(question.ok, "&Yes");
    EXPECT_EQ(question.cancel, "&No");
    EXPECT_TRUE(question.cancelShown);
    EXPECT_EQ(question.again, "&Don't show this question again");
    EXPECT_EQ(information.title, "Information");
    EXPECT_EQ(information.text, "It is recommended to create new Logins using Quillet browser extensions.");
    EXPECT_EQ(information.ok, "OK");
    EXPECT_FALSE(information.cancelShown);
    EXPECT_EQ(information.again, "&Don't show this message again");
}

TEST_F(AgainMessage, OwnedByTheWindowThatAsks) {
    QWidget owner;
    owner.show();
    // Stays null if no box opens, which the check below would catch.
    QWidget* parent = nullptr;
    test::WhenModal<TFrmAgainMessageDlg>([&](TFrmAgainMessageDlg* dlg) {
        parent = dlg->parentWidget();
        dlg->reject();
    });
    InformAgain(Settings(), &owner, kAgainCreateNewLogin, true);
    EXPECT_EQ(parent, &owner);
}

// Run in a fresh process: asks id 2 and prints the answer and the number of boxes shown.
QUILLET_SECOND_PROCESS_STEP(AskOpenBackupDir) {
    test::TModalWatch watch;
    TQlSettings settings;  // the next run's own
    const int answer = AskAgain(settings, nullptr, kAgainOpenBackupDir);
    // Prints the answer and the number of boxes shown, separated by a space.
    std::printf("%d %d", answer, static_cast<int>(watch.Titles().size()));
    return 0;
}

TEST_F(AgainMessage, ARememberedAnswerHoldsInTheNextRunOfTheProgram) {
    // The callback ticks chkAgain and btnCancel is pressed, as in AskNoTicked, so 2 is remembered.
    test::ClickWhenModal<TFrmAgainMessageDlg>("btnCancel", [](TFrmAgainMessageDlg* dlg) {
        test::Control<QCheckBox>(*dlg, "chkAgain")->setChecked(true);
    });
    ASSERT_EQ(AskAgain(Settings(), nullptr, kAgainOpenBackupDir), mrCancel);

    // The step builds its own TQlSettings in a fresh process. "2 0" therefore shows the answer was
    // read from stored settings and not from this process's memory.
    test::TStepResult run = test::RunInSecondProcess("AskOpenBackupDir");
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, "2 0");  // No, and no box

    // Forgotten (the preferences' Warnings page), the next run asks again.
    ForgetAgainAnswer(Settings(), kAgainOpenBackupDir);
    run = test::RunInSecondProcess("AskOpenBackupDir");
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, "2 1");  // the box showed and was dismissed
}

}  // namespace
}  // namespace quillet
