/*
 * Builds the add-on's fixed-size master-password prompt and the PromptUnlock helper that runs it
 * modally among a connection's windows. The constructor lays out every control by hand and places
 * the dialog over the browser window. Unlock first checks the keychain folder, then tries the
 * typed password, and then accepts, offers Retry or rejects. Both done() and the destructor
 * release the on-screen keyboard, and done() also empties the edit, so by the time exec() returns
 * to PromptUnlock the typed text is gone from the widget.
 */
#include "addon/ui/login_form.h"

#include <string>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include "addon/ui/open_windows.h"
#include "vault/ui/ql_dialogs.h"
#include "widgets/desktop_pictures.h"
#include "widgets/named_widgets.h"
#include "widgets/password_echo.h"
#include "widgets/window_names.h"

namespace quillet::addon {

namespace {

constexpr int kLoginClientWidth = 417;
constexpr int kLoginClientHeight = 161;

}  // namespace

TFrmLogin::TFrmLogin(TKeychain& keychain, const TQlBrowserWindow& browser, IQlDialogs& dialogs,
                     QWidget* parent)
    : QDialog(parent), m_keychain(keychain), m_dialogs(dialogs) {
    setObjectName(QStringLiteral("FrmLogin"));
    setWindowTitle(QStringLiteral("Unlock %1").arg(kVaultName));
    // Only a title and a close button, and no resizing; staying on top keeps the prompt above the
    // browser window it was opened for.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    setFixedSize(kLoginClientWidth, kLoginClientHeight);

    imgCropped = Named(new QLabel(this), "imgCropped");
    imgCropped->setPixmap(CroppedSmallPicture());
    imgCropped->setGeometry(12, 12, 87, 91);

    lblLocked = Named(new QLabel(QStringLiteral("Your %1 is Locked.").arg(kVaultName), this), "lblLocked");
    QFont big = lblLocked->font();
    big.setPointSize(16);
    lblLocked->setFont(big);
    lblLocked->setGeometry(112, 14, 295, 30);

    lblPassword = Named(new QLabel(QStringLiteral("Master Password:"), this), "lblPassword");
    lblPassword->setGeometry(112, 56, 295, 18);

    edtPassword = Named(new QLineEdit(this), "edtPassword");
    SetPasswordEcho(edtPassword);
    edtPassword->setGeometry(112, 76, 262, 24);
    lblPassword->setBuddy(edtPassword);

    btnKeyboard = Named(new QToolButton(this), "btnKeyboard");
    btnKeyboard->setText(QStringLiteral("..."));
    btnKeyboard->setGeometry(380, 76, 26, 24);
    // The password edit keeps the focus while the keyboard types into it.
    btnKeyboard->setFocusPolicy(Qt::NoFocus);

    btnUnlock = MakeButton(QStringLiteral("Unlock"), "btnUnlock");
    btnUnlock->setParent(this);
    // As the default button, Unlock is the one Enter presses while the password edit has the
    // focus.
    btnUnlock->setDefault(true);
    btnUnlock->setGeometry(250, 124, 75, 27);
    btnCancel = MakeButton(QStringLiteral("Cancel"), "btnCancel");
    btnCancel->setParent(this);
    btnCancel->setGeometry(332, 124, 75, 27);

    connect(btnUnlock, &QPushButton::clicked, this, &TFrmLogin::btnUnlockClick);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnKeyboard, &QToolButton::clicked, this, &TFrmLogin::btnKeyboardClick);

    // The focus is set at creation, so typing goes into the password at once when exec() shows the
    // dialog.
    edtPassword->setFocus();
    PlaceOverBrowser(this, browser);
}

// Covers a dialog that is destroyed without passing through done(); after done() this releases the
// keyboard a second time.
TFrmLogin::~TFrmLogin() {
    m_keyboard.Release(edtPassword);
}

// Both the accept() after a good password and the rejects (Cancel, the close button, the Retry
// box's Cancel) end here, so each way out clears the edit before QDialog::done ends exec().
void TFrmLogin::done(int result) {
    // Closing the dialog closes the keyboard, and no typed password outlives it.
    m_keyboard.Release(edtPassword);
    edtPassword->clear();
    QDialog::done(result);
}

void TFrmLogin::btnKeyboardClick() {
    // The keyboard is kept on top like this dialog, so it is never hidden under the prompt it
    // types into.
    m_keyboard.Show(TFormStyle::StayOnTop, edtPassword, btnUnlock)->show();
}

void TFrmLogin::btnUnlockClick() {
    const std::string path = m_keychain.Path();
    // The folder is checked before any password is tried. Any code other than 0 and 4 is reported
    // with KeychainErrorText, and the dialog stays open without trying to unlock.
    if (const int code = ValidateKeychainFolder(path, false); code != 0 && code != 4) {
        m_dialogs.MessageBox(this, TMsgDlgType::mtError, QStringLiteral("Quillet has encountered a problem."),
                             QString::fromStdString(KeychainErrorText(code, path)), mbOK);
        return;
    }
    // The block limits the SecretU16 copy of the password to the Unlock call, so it is gone before
    // any message box opens. Success needs both a true result from Unlock and a keychain that no
    // longer reports itself locked.
    bool unlocked = false;
    {
        const platform::crypt2::SecretU16 password = PasswordText(edtPassword);
        unlocked = m_keychain.Unlock(password.Get()) && !m_keychain.Locked();
    }
    if (unlocked) {
        accept();
        return;
    }
    // Retry is the default answer, so pressing Enter in the box goes back to the edit.
    const TModalResult answer = m_dialogs.MessageBox(
        this, TMsgDlgType::mtError, QStringLiteral("Unable to unlock %1").arg(kVaultName),
        QStringLiteral("Your %1 could not be unlocked with the password you provided. Please verify the "
                       "password and try again.")
            .arg(kVaultName),
        mbRetry | mbCancel, mbRetry);
    if (answer == mrRetry) {
        // Typing replaces the rejected password.
        edtPassword->setFocus();
        edtPassword->selectAll();
    } else {
        // Any answer other than Retry rejects, so PromptUnlock returns false.
        reject();
    }
}

bool PromptUnlock(TKeychain& keychain, const TQlBrowserWindow& browser, IQlDialogs& dialogs,
                  TQlOpenWindows& windows) {
    // The dialog lives on the stack for the length of exec(); TFrmLogin is a plain QDialog and
    // does not delete itself.
    TFrmLogin form(keychain, browser, dialogs);
    // Listed among the connection's windows, so CloseForLock can close it while exec() is still
    // running.
    windows.Add(&form);
    // Accepted comes only from the accept() in btnUnlockClick, which runs only after a successful
    // unlock.
    return form.exec() == QDialog::Accepted;
}

}  // namespace quillet::addon
