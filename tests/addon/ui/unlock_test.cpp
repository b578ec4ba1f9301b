/*
 * Drives the add-on's unlock dialog with the vault locked and its message boxes mocked.
 * RequestUnlock starts the keychain's unlock request and hooks the modal TFrmLogin. It types each
 * queued password into the form and presses Unlock. Each later turn runs through the event loop
 * after the mocked box returns, so retries land in the same dialog. The dialog's finish code is
 * kept for checks. The tests cover the form's look, a right password, retries, Cancel, a vault
 * folder missing its keys file, and clearing the edit on close.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <filesystem>

#include "addon/ui/login_form.h"
#include "tests/addon/ui/addon_ui_fixture.h"
#include "tests/desktop/harness/modal_driver.h"
#include "tests/desktop/harness/screenshot.h"
#include "tests/support/mock_dialogs.h"

namespace quillet::addon::test {
namespace {

using quillet::test::MockDialogs;
using ::testing::_;
using ::testing::AllOf;
using ::testing::Not;
using ::testing::Return;

constexpr char kWrong[] = "not the password 42";

class UnlockDialog : public AddonWindowsTest {
protected:
    void SetUp() override {
        GiveDialogs(m_dialogs);
        MakeVault();
        Controller().GetKeychain();  // opened, locked
    }

    // Runs the vault's unlock request; typing is what the dialog gets, in turn.
    bool RequestUnlock(std::vector<QString> typed, QDialog::DialogCode* closedWith = nullptr) {
        // The typed turns live in one shared queue, so the timer lambdas and the modal hook all
        // take from the same list.
        auto turns = std::make_shared<std::vector<QString>>(std::move(typed));
        // The function holds its own shared pointer, so a queued turn can call it again.
        auto type = std::make_shared<std::function<void(TFrmLogin*)>>();
        *type = [turns, type](TFrmLogin* form) {
            // With no turns left it types and clicks nothing.
            if (turns->empty())
                return;
            QString text = turns->front();
            turns->erase(turns->begin());
            // Select-all makes each turn replace the text of the turn before instead of adding to
            // it.
            form->edtPassword->selectAll();
            QTest::keyClicks(form->edtPassword, text);
            // The next turn types into the same dialog once the box is answered.
            if (!turns->empty())
                QTimer::singleShot(0, form, [form, type] { (*type)(form); });
            // Traced for {wrong, right}: turn one types the wrong password, queues turn two and
            // clicks. After the box returns, turn two types the right one, queues nothing and
            // clicks.
            form->btnUnlock->click();
        };
        quillet::test::WhenModal<TFrmLogin>([type, closedWith](TFrmLogin* form) {
            quillet::test::SaveScreenshot(form, "addon_unlock");
            // The finish code is stored only when the caller asked for it.
            QObject::connect(form, &QDialog::finished, [closedWith](int result) {
                if (closedWith)
                    *closedWith = static_cast<QDialog::DialogCode>(result);
            });
            (*type)(form);
        });
        // True only when the request reports success and the keychain is in fact unlocked
        // afterwards.
        return Controller().GetKeychain().RequestUnlock() && !Controller().GetKeychain().Locked();
    }

    // This mock is given to the add-on in SetUp and to forms built directly, so expectations cover
    // every box those show.
    MockDialogs m_dialogs;
};

TEST_F(UnlockDialog, ShowsTheVaultNameAndAMaskedEdit) {
    // Built directly and never shown, only to read its fixed look.
    TFrmLogin form(Controller().GetKeychain(), {}, m_dialogs);
    EXPECT_EQ(form.windowTitle(), "Unlock Quillet Data");
    EXPECT_EQ(form.lblLocked->text(), "Your Quillet Data is Locked.");
    EXPECT_EQ(form.edtPassword->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(form.btnUnlock->isDefault());
    EXPECT_TRUE(form.windowFlags() & Qt::WindowStaysOnTopHint);
}

TEST_F(UnlockDialog, RightPasswordUnlocksAndClosesWithOK) {
    EXPECT_CALL(m_dialogs, MessageBox).Times(0);
    // It starts as Rejected, so the check proves the dialog itself set Accepted.
    QDialog::DialogCode closed = QDialog::Rejected;
    EXPECT_TRUE(RequestUnlock({QString::fromStdU16String(TAddonVault::kPassword)}, &closed));
    EXPECT_EQ(closed, QDialog::Accepted);
}

TEST_F(UnlockDialog, WrongPasswordsWithRetryKeepTheDialogUntilTheRightOne) {
    // The box names the vault and never the password typed.
    EXPECT_CALL(m_dialogs, MessageBox(_, TMsgDlgType::mtError, QString("Unable to unlock Quillet Data"),
                                      AllOf(QContains("could not be unlocked"), Not(QContains(kWrong))),
                                      mbRetry | mbCancel, _))
        .Times(3)
        .WillRepeatedly(Return(mrRetry));
    // Each of the three wrong turns meets one box answering Retry, and the fourth, right password
    // unlocks.
    EXPECT_TRUE(RequestUnlock({kWrong, kWrong, kWrong, QString::fromStdU16String(TAddonVault::kPassword)}));
}

TEST_F(UnlockDialog, CancelInTheBoxClosesWithCancelAndTheVaultStaysLocked) {
    // Only the buttons are matched here. Cancel in the first box ends the whole dialog.
    EXPECT_CALL(m_dialogs, MessageBox(_, _, _, _, mbRetry | mbCancel, _)).WillOnce(Return(mrCancel));
    // It starts as Accepted, the opposite of what is expected.
    QDialog::DialogCode closed = QDialog::Accepted;
    EXPECT_FALSE(RequestUnlock({kWrong}, &closed));
    EXPECT_EQ(closed, QDialog::Rejected);
    EXPECT_TRUE(Controller().GetKeychain().Locked());
}

TEST_F(UnlockDialog, AVaultFolderThatIsGoneGetsItsValidationMessageAndTheDialogStays) {
    TKeychain& keychain = Controller().GetKeychain();
    const std::string keys = keychain.Path() + "/data/default/encryptionKeys.js";
    // With the keys file moved away, the vault folder fails its check on the next attempt.
    std::filesystem::rename(keys, keys + ".away");
    EXPECT_CALL(m_dialogs, MessageBox(_, TMsgDlgType::mtError, QString("Quillet has encountered a problem."),
                                      QContains("is not a Quillet Data Folder"), mbOK, _))
        .WillOnce([keys](auto...) {
            std::filesystem::rename(keys + ".away", keys);  // back for the next try
            return mrOk;
        });
    EXPECT_TRUE(RequestUnlock({kWrong, QString::fromStdU16String(TAddonVault::kPassword)}));
}

TEST_F(UnlockDialog, ClosingTheDialogEmptiesThePasswordEdit) {
    TFrmLogin form(Controller().GetKeychain(), {}, m_dialogs);
    // The text is typed before the form is shown, so an empty edit afterwards comes from reject.
    QTest::keyClicks(form.edtPassword, kWrong);
    form.show();
    form.reject();
    EXPECT_TRUE(form.edtPassword->text().isEmpty());
}

}  // namespace
}  // namespace quillet::addon::test
