#include "desktop/forms/change_password_form.h"

#include <string>

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include "vault/crypt/password_generator.h"
#include "vault/keychain/keychain.h"
#include "vault/keychain/keychain_keys.h"
#include "vault/keychain/vault_keys.h"
#include "vault/ui/progress_bar.h"
#include "vault/ui/progress_dlg_form.h"
#include "vault/ui/ql_dialogs.h"
#include "widgets/error_dlg.h"
#include "widgets/password_echo.h"

namespace quillet {
namespace {

constexpr int kClientWidth = 337;
// Three lines of the note in the fonts Linux desktops have (the design had room
// for two), and a line for the passwords that differ.
constexpr int kMismatchRowHeight = 18;
constexpr int kClientHeight = 226 + kMismatchRowHeight;
constexpr int kCurrentRowHeight = 52;  // the current-password row of change mode

QLabel* MakeStrengthPanel(QWidget* parent, const char* name, int x, int y) {
    auto* panel = new QLabel(parent);
    panel->setObjectName(QString::fromLatin1(name));
    panel->setGeometry(x, y, 89, 17);
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panel->setAlignment(Qt::AlignCenter);
    panel->setText(QString::fromStdString(GetStrengthName(0)));
    return panel;
}

QProgressBar* MakeStrengthBar(QWidget* parent, const char* name, int x, int y) {
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(QString::fromLatin1(name));
    bar->setGeometry(x, y, 226, 17);
    bar->setRange(0, 100);
    bar->setTextVisible(false);
    SetStrengthBar(bar, 0);
    return bar;
}

}  // namespace

TFrmChangePassword::TFrmChangePassword(QWidget* owner, bool newKeychain)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      m_newKeychain(newKeychain) {
    setObjectName(QStringLiteral("FrmChangePassword"));
    setWindowTitle(newKeychain ? QStringLiteral("Enter Master Password")
                               : QStringLiteral("Change Master Password"));
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(11);
    setFont(f);

    int top = 8;
    if (!newKeychain) {
        lblCurrent = new QLabel(QStringLiteral("&Current Password:"), this);
        lblCurrent->setObjectName(QStringLiteral("lblCurrent"));
        lblCurrent->setGeometry(8, top, 321, 14);
        edtCurrent = new QLineEdit(this);
        edtCurrent->setObjectName(QStringLiteral("edtCurrent"));
        edtCurrent->setGeometry(8, top + 16, 321, 22);
        SetPasswordEcho(edtCurrent);
        lblCurrent->setBuddy(edtCurrent);
        top += kCurrentRowHeight;
    }

    lblNew = new QLabel(QStringLiteral("&New Password:"), this);
    lblNew->setObjectName(QStringLiteral("lblNew"));
    lblNew->setGeometry(8, top, 321, 14);
    edtNew = new QLineEdit(this);
    edtNew->setObjectName(QStringLiteral("edtNew"));
    edtNew->setGeometry(8, top + 16, 321, 22);
    SetPasswordEcho(edtNew);
    lblNew->setBuddy(edtNew);
    pbNew = MakeStrengthBar(this, "pbNew", 8, top + 42);
    pnlNEw = MakeStrengthPanel(this, "pnlNEw", 240, top + 42);

    top += 68;
    lblVerify = new QLabel(QStringLiteral("&Re-enter Password:"), this);
    lblVerify->setObjectName(QStringLiteral("lblVerify"));
    lblVerify->setGeometry(8, top, 321, 14);
    edtVerify = new QLineEdit(this);
    edtVerify->setObjectName(QStringLiteral("edtVerify"));
    edtVerify->setGeometry(8, top + 16, 321, 22);
    SetPasswordEcho(edtVerify);
    lblVerify->setBuddy(edtVerify);
    pbVerify = MakeStrengthBar(this, "pbVerify", 8, top + 42);
    pnlVerify = MakeStrengthPanel(this, "pnlVerify", 240, top + 42);

    top += 64;
    lblMismatch = new QLabel(QStringLiteral("The two passwords are not the same."), this);
    lblMismatch->setObjectName(QStringLiteral("lblMismatch"));
    lblMismatch->setGeometry(8, top, 321, 16);
    lblMismatch->setTextFormat(Qt::PlainText);
    QPalette warning = lblMismatch->palette();
    warning.setColor(QPalette::WindowText, QColor(0xB0, 0x00, 0x00));
    lblMismatch->setPalette(warning);
    lblMismatch->hide();

    top += 4 + kMismatchRowHeight;
    lblNote =
        new QLabel(QStringLiteral("Please make sure you remember your master password. There is no way to "
                                  "recover your data if the master password is forgotten."),
                   this);
    lblNote->setObjectName(QStringLiteral("lblNote"));
    lblNote->setGeometry(8, top, 321, 44);
    lblNote->setWordWrap(true);

    top += 50;
    btnOK = new QPushButton(QStringLiteral("OK"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setGeometry(173, top, 75, 25);
    btnOK->setDefault(true);
    btnOK->setEnabled(false);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setGeometry(254, top, 75, 25);

    setFixedSize(kClientWidth, kClientHeight + (newKeychain ? 0 : kCurrentRowHeight));

    connect(btnOK, &QPushButton::clicked, this, &TFrmChangePassword::accept);
    connect(btnCancel, &QPushButton::clicked, this, &TFrmChangePassword::reject);
    connect(edtNew, &QLineEdit::textChanged, this, [this] { ShowStrength(edtNew, pbNew, pnlNEw); });
    connect(edtVerify, &QLineEdit::textChanged, this,
            [this] { ShowStrength(edtVerify, pbVerify, pnlVerify); });
}

void TFrmChangePassword::ShowStrength(QLineEdit* edit, QProgressBar* bar, QLabel* panel) {
    const platform::crypt2::SecretUtf8 text(edit->text().toStdString());
    SetStrengthBar(bar, GetPasswordStrength(text.Get()));
    panel->setText(QString::fromStdString(GetStrengthName(bar->value())));
    // The password is taken as typed; only an all-blank one is refused.
    btnOK->setEnabled(!edtNew->text().trimmed().isEmpty() && !edtVerify->text().trimmed().isEmpty() &&
                      edtNew->text() == edtVerify->text());
    // Said once there is something to compare; the strength panels stay as they are.
    lblMismatch->setVisible(!edtVerify->text().isEmpty() && edtNew->text() != edtVerify->text());
}

void TFrmChangePassword::accept() {
    if (!btnOK->isEnabled())
        return;
    if (OnApply && !OnApply(*this))
        return;
    QDialog::accept();
}

bool ChangeKeychainPassword(QWidget* owner, TKeychain& vault, IQlBeep& beep, IQlDialogs& dialogs) {
    TFrmChangePassword dialog(owner, false);
    dialog.OnApply = [&vault, &beep](TFrmChangePassword& form) {
        platform::crypt2::SecretU16 current = PasswordText(form.edtCurrent);
        platform::crypt2::SecretU16 password = PasswordText(form.edtNew);
        QString error;
        bool mistyped = false;
        try {
            auto progress = ShowProgress(
                &form, QStringLiteral("Please wait while we change your Master Password..."), false);
            // A mistyped password is the person's slip, not a failure of the program:
            // told apart before anything is written.
            mistyped = !VerifyMasterPassword(vault.Path(), current.Get());
            if (!mistyped) {
                ChangeMasterPassword(vault, current.Get(), password.Get());
                // A key file that could not be read back leaves the vault open on the old keys.
                if (!vault.Locked())
                    vault.Lock();
            }
        } catch (const std::exception& e) {
            error = QString::fromStdString(e.what());
        }
        if (mistyped) {
            current.Clear();
            password.Clear();
            ShowError(beep, WrongCurrentPasswordText(), WrongPasswordHeading());
            form.edtCurrent->setFocus();
            form.edtCurrent->selectAll();
            return false;
        }
        if (error.isEmpty())
            return true;
        // Whether the old files were kept or the new ones were written, the user must know
        // which password opens the vault now.
        const bool newInForce = VerifyMasterPassword(vault.Path(), password.Get());
        current.Clear();
        password.Clear();
        if (newInForce) {
            if (!vault.Locked())
                vault.Lock();
            ShowError(beep, error + QStringLiteral("\n\nYour new master password is now in force."));
            return true;
        }
        ShowError(beep, error + QStringLiteral("\n\nYour master password has not been changed: the "
                                               "current one still unlocks your Quillet Data."));
        form.edtCurrent->setFocus();
        form.edtCurrent->selectAll();
        return false;
    };
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // The vault locked under the person's eyes: say why.
    dialogs.MessageBox(owner, TMsgDlgType::mtInformation, QStringLiteral("Quillet"), PasswordChangedText(),
                       mbOK);
    return true;
}

QString WrongCurrentPasswordText() {
    return QStringLiteral(
        "The current password you typed does not unlock your Quillet Data.\n\nYour master password "
        "has not been changed. Please verify the password and try again.");
}

QString PasswordChangedText() {
    return QStringLiteral(
        "Your master password has been changed.\n\nQuillet Data is now locked: unlock it with "
        "your new master password.");
}

}  // namespace quillet
