/*
 * Drives the unlock frame against the fixture's vault the way a user would, by typing into the
 * password field, clicking buttons by object name and pressing Enter. Each test starts from the
 * fixture's frame, which is shown and made the active window so that focus and key clicks reach
 * it. A lock-change hook tells the frame whenever the vault locks or unlocks. The tests check the
 * error boxes, what happens to the typed password, how long the on-screen keyboard lives and how
 * the controls stay centred.
 */
#include "desktop/forms/unlock_frame.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <vector>

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QToolButton>

#include "tests/desktop/harness/find_control.h"
#include "tests/desktop/unlock_fixture.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

class UnlockFrameTest : public test::VaultTest {
protected:
    // The frame must exist before the hook is set, because the hook calls into it. Activating the
    // window is what lets the password field report focus in the first test.
    UnlockFrameTest() : m_frame(m_vault, m_beep) {
        m_frame.show();
        QApplication::setActiveWindow(&m_frame);
        m_vault.OnLockChange = [this](TKeychain&) { m_frame.LockChanged(); };
    }
    // Cleared in the destructor body, which runs before m_frame is destroyed, so the vault holds
    // no hook into a frame that no longer exists.
    ~UnlockFrameTest() override { m_vault.OnLockChange = nullptr; }

    QLineEdit* Password() { return m_frame.edtPassword; }

    TFrmLogin m_frame;
};

TEST_F(UnlockFrameTest, WrongPasswordKeepsItSelectedThenTheRightOneUnlocksAndIsCleared) {
    EXPECT_TRUE(Password()->hasFocus());
    EXPECT_EQ(m_frame.lblLocked->text(), "Your Quillet Data Is Locked");
    // Shared, so the copy of the lambda handed to WhenError can write the caption that the test
    // reads afterwards.
    auto heading = std::make_shared<QString>();
    const auto error = test::WhenError(
        [heading](TFrmErrorDlg* box) { *heading = test::Control<QLabel>(*box, "lblCaption")->text(); });
    QTest::keyClicks(Password(), "wrong horse");
    test::Click(&m_frame, "btnUnlock");

    // Headed by what went wrong, not as a fault of the program.
    EXPECT_EQ(*heading, "The master password is not correct.");
    EXPECT_EQ(*error,
              "Unable to unlock Quillet Data.\n\nYour Quillet Data could not be unlocked with the "
              "password you provided. Please verify the password and try again.");
    EXPECT_TRUE(m_vault.Locked());
    // A failed attempt keeps the password and selects all of it, which is why the next keyClicks
    // replace it instead of appending to it.
    EXPECT_EQ(Password()->text(), "wrong horse");
    EXPECT_EQ(Password()->selectedText(), "wrong horse");
    test::ExpectNoProgressLeft();

    // Typing replaces the selected password; Enter unlocks.
    test::NoErrorBox noError;
    QTest::keyClicks(Password(), QString::fromUtf16(kPassword));
    QTest::keyClick(Password(), Qt::Key_Return);

    EXPECT_FALSE(m_vault.Locked());
    EXPECT_EQ(Password()->text(), "");
    test::ExpectNoProgressLeft();
}

TEST_F(UnlockFrameTest, LockingAndHidingClearTheTypedPassword) {
    ASSERT_TRUE(m_vault.Unlock(kPassword));
    QTest::keyClicks(Password(), "half typed");
    m_vault.Lock();
    EXPECT_EQ(Password()->text(), "");

    QTest::keyClicks(Password(), "half typed");
    m_frame.hide();
    EXPECT_EQ(Password()->text(), "");
}

TEST_F(UnlockFrameTest, TheKeyboardButtonOpensTheFramesOneKeyboardWhichGoesWithIt) {
    const auto keyboards = [] {
        std::vector<TFrmKeyboard*> found;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* keyboard = qobject_cast<TFrmKeyboard*>(w))
                found.push_back(keyboard);
        return found;
    };
    QPointer<TFrmKeyboard> keyboard;
    {
        // A frame of its own, so that its destruction at the closing brace can be seen to take the
        // keyboard window with it.
        TFrmLogin frame(m_vault, m_beep);
        frame.show();
        test::Click(&frame, "btnKeyboard");
        // Clicked twice: the count below requires the second click to reuse the one keyboard
        // rather than open another.
        test::Click(&frame, "btnKeyboard");
        ASSERT_EQ(keyboards().size(), 1u);
        keyboard = keyboards().front();
        EXPECT_TRUE(keyboard->isVisible());
        EXPECT_EQ(keyboard->Target(), frame.edtPassword);
        // Key 13 of the keyboard is expected to type "q" into its target, the frame's password
        // field.
        QTest::mouseClick(keyboard->Key(13), Qt::LeftButton);
        EXPECT_EQ(frame.edtPassword->text(), "q");

        frame.hide();
        EXPECT_FALSE(keyboard->isVisible());
    }
    EXPECT_TRUE(keyboard.isNull());  // no keyboard window outlives its frame
}

TEST_F(UnlockFrameTest, UnusableFolderShowsWhyAndTriesNoPassword) {
    fs::remove(fs::path(m_path) / kKeyFileName);
    const auto error = test::WhenError();
    QTest::keyClicks(Password(), QString::fromUtf16(kPassword));
    test::Click(&m_frame, "btnUnlock");

    // No unlock is attempted: the vault stays locked and the typed password stays in the field,
    // untouched.
    EXPECT_EQ(error->toStdString(), KeychainErrorText(3, m_path));
    EXPECT_TRUE(m_vault.Locked());
    EXPECT_EQ(Password()->text(), QString::fromUtf16(kPassword));
}

TEST_F(UnlockFrameTest, ControlsStayCentredWhileLocked) {
    EXPECT_EQ(m_frame.minimumSize(), QSize(632, 425));
    m_frame.resize(832, 625);
    // Resizing to 832x625 from the 632x425 minimum leaves 200 spare pixels each way. Half of that,
    // 100, shifts each control, so the panel sits at 277,158 plus 100,100.
    EXPECT_EQ(m_frame.lblLocked->pos(), QPoint(377, 225));
    EXPECT_EQ(m_frame.imgLocked->pos(), QPoint(132, 135));
    EXPECT_EQ(m_frame.pnlLogin->pos(), QPoint(377, 258));
    EXPECT_EQ(m_frame.imgLocked->size(), QSize(239, 355));
    EXPECT_FALSE(m_frame.imgLocked->pixmap().isNull());

    m_frame.resize(633, 426);  // odd excess: half, rounded down
    // One spare pixel each way halves to 0, so the panel is back where it sits at minimum size.
    EXPECT_EQ(m_frame.pnlLogin->pos(), QPoint(277, 158));

    ASSERT_TRUE(m_vault.Unlock(kPassword));
    m_frame.resize(900, 700);
    // Once the vault is unlocked the controls are no longer moved: at 900x700 the panel stays
    // where the last locked resize put it.
    EXPECT_EQ(m_frame.pnlLogin->pos(), QPoint(277, 158));
}

}  // namespace
}  // namespace quillet
