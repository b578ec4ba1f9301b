#include "desktop/forms/change_password_form.h"

#include <gmock/gmock.h>

#include <QLabel>
#include <QProgressBar>

#include "tests/desktop/harness/screenshot.h"
#include "tests/desktop/unlock_fixture.h"
#include "tests/support/modal.h"
#include "tests/support/qt_print.h"
#include "vault/crypt/password_generator.h"
#include "vault/ui/progress_bar.h"

namespace quillet {
namespace {

using ::testing::_;

struct OkRuleCase {
    const char* name;
    const char* newText;
    const char* verifyText;
    bool enabled;
};
void PrintTo(const OkRuleCase& c, std::ostream* os) {
    *os << c.name;
}
class OkRuleTest : public ::testing::TestWithParam<OkRuleCase> {};

TEST_P(OkRuleTest, OkNeedsTwoEqualTextsThatAreNotBlank) {
    const auto& c = GetParam();
    TFrmChangePassword form(nullptr, true);
    EXPECT_FALSE(form.btnOK->isEnabled());
    QTest::keyClicks(form.edtNew, c.newText);
    QTest::keyClicks(form.edtVerify, c.verifyText);
    EXPECT_EQ(form.btnOK->isEnabled(), c.enabled);
    // A grey OK says why when the two texts differ.
    const bool differ = *c.verifyText && std::string(c.newText) != c.verifyText;
    EXPECT_EQ(!form.lblMismatch->isHidden(), differ);
    EXPECT_EQ(form.lblMismatch->text(), "The two passwords are not the same.");
}

INSTANTIATE_TEST_SUITE_P(Texts, OkRuleTest,
                         ::testing::Values(OkRuleCase{"Equal", "abc", "abc", true},
                                           OkRuleCase{"EqualWithTrailingBlanks", "abc  ", "abc  ", true},
                                           OkRuleCase{"TrailingBlankDiffers", "abc ", "abc", false},
                                           OkRuleCase{"BlanksOnly", "   ", "   ", false},
                                           OkRuleCase{"CaseDiffers", "Abc", "abc", false},
                                           OkRuleCase{"VerifyEmpty", "abc", "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ChangePasswordForm, TheMismatchNoteGoesOnceTheTextsAgree) {
    TFrmChangePassword form(nullptr, true);
    form.show();
    QTest::keyClicks(form.edtNew, "Correct9Horse$Battery");
    QTest::keyClicks(form.edtVerify, "Correct9Horse$Batter");
    EXPECT_TRUE(form.lblMismatch->isVisible());
    EXPECT_FALSE(form.btnOK->isEnabled());
    // Below the second strength bar, above the note, nothing overlapping.
    EXPECT_GE(form.lblMismatch->y(), form.pbVerify->geometry().bottom());
    EXPECT_LE(form.lblMismatch->geometry().bottom(), form.lblNote->y());
    test::SaveScreenshot(&form, "new_vault_passwords_differ");
    QTest::keyClicks(form.edtVerify, "y");
    EXPECT_FALSE(form.lblMismatch->isVisible());
    EXPECT_TRUE(form.btnOK->isEnabled());
}

TEST(ChangePasswordForm, CaptionAndStrengthFollowTheTexts) {
    TFrmChangePassword create(nullptr, true);
    EXPECT_EQ(create.windowTitle(), "Enter Master Password");
    EXPECT_EQ(create.edtCurrent, nullptr);
    EXPECT_EQ(create.pnlNEw->text(), "Terrible");
    EXPECT_EQ(create.edtNew->echoMode(), QLineEdit::Password);

    QTest::keyClicks(create.edtNew, "Correct9Horse$Battery");
    const int strength = GetPasswordStrength("Correct9Horse$Battery");
    EXPECT_EQ(create.pbNew->value(), strength);
    EXPECT_EQ(create.pnlNEw->text().toStdString(), GetStrengthName(strength));
    EXPECT_EQ(create.pbNew->palette().color(QPalette::Highlight), StrengthColor(strength));
    EXPECT_EQ(create.pnlVerify->text(), "Terrible");  // each edit has its own bar

    TFrmChangePassword change(nullptr, false);
    EXPECT_EQ(change.windowTitle(), "Change Master Password");
    ASSERT_NE(change.edtCurrent, nullptr);
    EXPECT_EQ(change.edtCurrent->echoMode(), QLineEdit::Password);
}

class ChangeMasterPasswordTest : public test::VaultTest {
protected:
    ChangeMasterPasswordTest() { EXPECT_TRUE(m_vault.Unlock(kPassword)); }

    static void Fill(TFrmChangePassword* form, const QString& current, const QString& password) {
        QTest::keyClicks(form->edtCurrent, current);
        QTest::keyClicks(form->edtNew, password);
        QTest::keyClicks(form->edtVerify, password);
    }
};

// A mistyped current password is told as the unlock screen tells a wrong password,
// not as a failure of the program, and can be typed again at once.
TEST_F(ChangeMasterPasswordTest, WrongCurrentPasswordIsToldPlainlyAndTypedAgain) {
    const std::string before = KeyFiles();
    EXPECT_CALL(m_dialogs, MessageBox(_, _, _, _, _, _)).Times(0);
    auto heading = std::make_shared<QString>();
    test::WhenModal<TFrmChangePassword>([heading](TFrmChangePassword* form) {
        EXPECT_EQ(form->windowTitle(), "Change Master Password");
        Fill(form, "wrong horse", "new pony");
        const auto error = test::WhenError(
            [heading](TFrmErrorDlg* box) { *heading = test::Control<QLabel>(*box, "lblCaption")->text(); });
        test::Click(form, "btnOK");
        EXPECT_EQ(*heading, WrongPasswordHeading());
        EXPECT_EQ(*error, WrongCurrentPasswordText());
        // The dialog stays for another try, the rejected text selected and focused.
        EXPECT_TRUE(form->isVisible());
        EXPECT_EQ(QApplication::focusWidget(), form->edtCurrent);
        EXPECT_EQ(form->edtCurrent->selectedText(), "wrong horse");
        test::Click(form, "btnCancel");
    });

    EXPECT_FALSE(ChangeKeychainPassword(nullptr, m_vault, m_beep, m_dialogs));

    EXPECT_EQ(KeyFiles(), before);
    EXPECT_FALSE(m_vault.Locked());
    EXPECT_TRUE(VerifyMasterPassword(m_path, kPassword));
    test::ExpectNoProgressLeft();
}

TEST_F(ChangeMasterPasswordTest, NewPasswordUnlocksAndTheOldOneNoLonger) {
    test::NoErrorBox noError;
    test::WhenModal<TFrmChangePassword>([](TFrmChangePassword* form) {
        Fill(form, QString::fromUtf16(kPassword), "new pony");
        test::Click(form, "btnOK");
    });
    // Why the vault is locked now is said once the change is made.
    bool lockedWhenTold = false;
    EXPECT_CALL(m_dialogs,
                MessageBox(_, TMsgDlgType::mtInformation, QString("Quillet"), PasswordChangedText(), mbOK, _))
        .WillOnce([&](auto&&...) {
            lockedWhenTold = m_vault.Locked();
            return mrOk;
        });

    EXPECT_TRUE(ChangeKeychainPassword(nullptr, m_vault, m_beep, m_dialogs));

    EXPECT_TRUE(lockedWhenTold);
    EXPECT_TRUE(m_vault.Locked());
    test::ExpectNoProgressLeft();
    EXPECT_FALSE(m_vault.Unlock(kPassword));
    EXPECT_TRUE(m_vault.Unlock(u"new pony"));
    EXPECT_EQ(test::CheckLevelsWithPeers(m_path, "new pony"), "SL3 1024 1000|SL5 1024 1000|");
}

}  // namespace
}  // namespace quillet
