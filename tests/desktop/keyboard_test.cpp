/*
 * Drives the on-screen keyboard through TQlOnScreenKeyboard, with a fake key state standing in for
 * the real Shift and Caps Lock. A table checks the character each key index yields, and a layout
 * test checks key positions and the copy of a dialog's default button. A fixture with a live
 * dialog checks typing into a line edit, the button copy, Escape and Release. Every test gets its
 * keyboard from the owner's Show, which makes it on the first call and rebinds it on later calls.
 */
#include "widgets/keyboard_form.h"

#include <gmock/gmock.h>

#include <QClipboard>
#include <QDialog>
#include <QGuiApplication>
#include <QPointer>
#include <QSignalSpy>
#include <QToolButton>

#include "platform/key_state.h"
#include "tests/desktop/unlock_fixture.h"
#include "tests/support/qt_print.h"

namespace quillet {
namespace {

// State the tests set by hand; they change both fields after Show and expect the keys' characters
// and labels to follow.
class FakeKeyState : public platform::KeyState {
public:
    bool ShiftDown() override { return shift; }
    bool CapsLockOn() override { return capsLock; }
    bool shift = false;
    bool capsLock = false;
};

// A keyboard of the test's own that reads the fake key state.
class KeyboardTest : public ::testing::Test {
protected:
    // Forwards to the owner; later calls return the keyboard the first call made, bound to the new
    // target and default button.
    TFrmKeyboard* Show(TFormStyle style, QLineEdit* target, QPushButton* defaultButton) {
        return m_owner.Show(style, target, defaultButton);
    }
    // Shared with m_owner, so the test holds the very state the keyboard reads. It is declared
    // before m_owner because members are built in declaration order and m_owner is built from it.
    std::shared_ptr<FakeKeyState> m_keys = std::make_shared<FakeKeyState>();
    TQlOnScreenKeyboard m_owner{m_keys};
};

// One row of the key table: index is the zero-based position passed to KeyChar, and want is '\0'
// where the index lies outside the keys.
struct KeyCharCase {
    const char* name;
    bool shift;
    bool capsLock;
    int index;
    char want;
};
void PrintTo(const KeyCharCase& c, std::ostream* os) {
    *os << c.name;
}
class KeyCharTest : public KeyboardTest, public ::testing::WithParamInterface<KeyCharCase> {};

// Shift and Caps Lock each give the shifted character; together they cancel, so index 0 gives '1'
// again and index 12 gives 'q'.
TEST_P(KeyCharTest, ShiftOrCapsLockShiftsBothTogetherDoNot) {
    const auto& c = GetParam();
    m_keys->shift = c.shift;
    m_keys->capsLock = c.capsLock;
    EXPECT_EQ(Show(TFormStyle::Normal, nullptr, nullptr)->KeyChar(c.index), QChar(c.want));
}

// Valid indexes run from 0 to 45, so both 46 and -1 give '\0'; each instance is named after its
// case.
INSTANTIATE_TEST_SUITE_P(Keys, KeyCharTest,
                         ::testing::Values(KeyCharCase{"Digit", false, false, 0, '1'},
                                           KeyCharCase{"DigitShift", true, false, 0, '!'},
                                           KeyCharCase{"DigitCapsLock", false, true, 0, '!'},
                                           KeyCharCase{"DigitShiftAndCapsLock", true, true, 0, '1'},
                                           KeyCharCase{"Letter", false, false, 12, 'q'},
                                           KeyCharCase{"LetterCapsLock", false, true, 12, 'Q'},
                                           KeyCharCase{"LetterShiftAndCapsLock", true, true, 12, 'q'},
                                           KeyCharCase{"Backslash", false, false, 35, '\\'},
                                           KeyCharCase{"BackslashShift", true, false, 35, '|'},
                                           KeyCharCase{"LastKeyShift", true, false, 45, '?'},
                                           KeyCharCase{"PastTheLastKey", false, false, 46, '\0'},
                                           KeyCharCase{"Negative", true, false, -1, '\0'}),
                         [](const auto& info) { return std::string(info.param.name); });

// Rows step 22 pixels down and 11 right: key 1 sits at (6, 6) and key 13 at (17, 28), so Key tags
// are one more than KeyChar indexes. A default button grows the form by its height plus 6 (122 +
// 25 + 6 = 153), and the copy's right edge, 229 + 75 = 304, lies 6 inside the width of 310.
TEST_F(KeyboardTest, RowsAreIndentedAndTheDefaultButtonIsCopiedOnce) {
    QPushButton unlock("Unlock");
    unlock.resize(75, 25);
    TFrmKeyboard* keyboard = Show(TFormStyle::Normal, nullptr, nullptr);
    EXPECT_EQ(keyboard->size(), QSize(310, 122));
    EXPECT_EQ(keyboard->Key(1)->pos(), QPoint(6, 6));
    EXPECT_EQ(keyboard->Key(13)->pos(), QPoint(17, 28));
    EXPECT_EQ(keyboard->Key(25)->pos(), QPoint(28, 50));
    EXPECT_EQ(keyboard->Key(37)->pos(), QPoint(39, 72));
    EXPECT_EQ(keyboard->btnSpace->geometry(), QRect(80, 94, 150, 22));

    Show(TFormStyle::Normal, nullptr, &unlock);
    Show(TFormStyle::Normal, nullptr, &unlock);
    EXPECT_EQ(keyboard->findChildren<QPushButton*>().size(), 1);
    EXPECT_EQ(keyboard->size(), QSize(310, 153));
    EXPECT_EQ(keyboard->DefaultButtonCopy()->geometry(), QRect(229, 122, 75, 25));
    EXPECT_EQ(keyboard->DefaultButtonCopy()->text(), "Unlock");

    // Showing without a default button removes the copy and restores the smaller height.
    Show(TFormStyle::Normal, nullptr, nullptr);
    EXPECT_EQ(keyboard->findChildren<QPushButton*>().size(), 0);
    EXPECT_EQ(keyboard->size(), QSize(310, 122));
}

class KeyboardTypingTest : public KeyboardTest {
protected:
    // The dialog is shown and made active and the edit focused before Show, so the keyboard can
    // place itself under the edit.
    KeyboardTypingTest() {
        m_edit = new QLineEdit(&m_dialog);
        m_edit->setObjectName("edtPassword");
        m_ok = new QPushButton("OK", &m_dialog);
        m_ok->move(0, 30);
        m_ok->setDefault(true);
        m_dialog.show();
        QApplication::setActiveWindow(&m_dialog);
        m_edit->setFocus();
        m_keyboard = Show(TFormStyle::Normal, m_edit, m_ok);
        m_keyboard->show();
    }

    void Press(int tag) { QTest::mouseClick(m_keyboard->Key(tag), Qt::LeftButton); }

    QDialog m_dialog;
    QLineEdit* m_edit = nullptr;
    QPushButton* m_ok = nullptr;
    TFrmKeyboard* m_keyboard = nullptr;
};

TEST_F(KeyboardTypingTest, KeysTypeIntoTheEditWithShiftAndCapsLockAndNeverThroughTheClipboard) {
    QGuiApplication::clipboard()->setText("left alone");
    // The keyboard's top left is the edit's bottom left, in global coordinates.
    EXPECT_EQ(m_keyboard->pos(), m_edit->mapToGlobal(QPoint(0, m_edit->height())));

    Press(13);  // q
    m_keys->capsLock = true;
    // The physical Caps Lock reaches the edit, which keeps the focus; the keys show its state.
    QTest::keyClick(m_edit, Qt::Key_CapsLock);
    EXPECT_EQ(m_keyboard->Key(13)->text(), "Q");
    EXPECT_EQ(m_keyboard->Key(7)->text(), "&&");  // shown as "&"
    Press(13);                                    // Q
    Press(7);                                     // &
    m_keys->shift = true;
    QTest::keyPress(m_edit, Qt::Key_Shift);
    // With both Shift and Caps Lock on, the digit key shows '1' again.
    EXPECT_EQ(m_keyboard->Key(1)->text(), "1");
    Press(1);  // 1
    QTest::mouseClick(m_keyboard->btnSpace, Qt::LeftButton);

    EXPECT_EQ(m_edit->text(), "qQ&1 ");
    EXPECT_EQ(QApplication::focusWidget(), m_edit);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "left alone");

    // A key replaces the selection, as typing does; a physical Backspace deletes before the caret.
    m_edit->setSelection(1, 2);
    // Characters 1 and 2, "Q&", are selected, and the '2' typed replaces them.
    Press(2);
    EXPECT_EQ(m_edit->text(), "q21 ");
    QTest::keyClick(m_edit, Qt::Key_Backspace);
    EXPECT_EQ(m_edit->text(), "q1 ");
}

// A click on the copy emits clicked once on the dialog's own default button; Escape in the edit
// hides the keyboard but not the dialog.
TEST_F(KeyboardTypingTest, TheButtonCopyRunsTheDefaultButtonAndEscapeClosesOnlyTheKeyboard) {
    QSignalSpy clicked(m_ok, &QPushButton::clicked);
    QTest::mouseClick(m_keyboard->DefaultButtonCopy(), Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1);

    QTest::keyClick(m_edit, Qt::Key_Escape);
    EXPECT_FALSE(m_keyboard->isVisible());
    EXPECT_TRUE(m_dialog.isVisible());

    // Releasing another edit leaves it; releasing its own (its form hiding) closes it.
    m_keyboard->show();
    QLineEdit other(&m_dialog);
    // Release hides the keyboard only for its current target, and it clears Target.
    m_owner.Release(&other);
    EXPECT_TRUE(m_keyboard->isVisible());
    m_owner.Release(m_edit);
    EXPECT_FALSE(m_keyboard->isVisible());
    EXPECT_EQ(m_keyboard->Target(), nullptr);
}

// An owner makes its keyboard lazily on the first Show and deletes it when it goes; the QPointer
// reads null once the keyboard is deleted.
TEST(OnScreenKeyboard, EachOwnerHasOneKeyboardThatGoesWithIt) {
    QLineEdit first, second;
    QPointer<TFrmKeyboard> kept;
    {
        TQlOnScreenKeyboard owner(std::make_shared<FakeKeyState>());
        EXPECT_EQ(owner.Keyboard(), nullptr);
        owner.Release(&first);  // nothing made yet: nothing to close
        EXPECT_EQ(owner.Keyboard(), nullptr);
        kept = owner.Show(TFormStyle::Normal, &first, nullptr);
        EXPECT_EQ(owner.Show(TFormStyle::StayOnTop, &second, nullptr), kept);  // rebound, not made again
        EXPECT_EQ(kept->Target(), &second);

        // Another owner's keyboard is its own: neither moves the other's.
        TQlOnScreenKeyboard other(std::make_shared<FakeKeyState>());
        TFrmKeyboard* theirs = other.Show(TFormStyle::Normal, &first, nullptr);
        EXPECT_NE(theirs, kept.data());
        EXPECT_EQ(kept->Target(), &second);
        // The other owner targets first, not second, so this release does nothing, and this
        // owner's binding is left alone.
        other.Release(&second);
        EXPECT_EQ(kept->Target(), &second);
    }
    EXPECT_TRUE(kept.isNull());  // no keyboard window outlives its owner
}

}  // namespace
}  // namespace quillet
