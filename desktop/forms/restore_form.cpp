#include "desktop/forms/restore_form.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "vault/keychain/keychain.h"
#include "vault/ui/progress_dlg_form.h"
#include "widgets/error_dlg.h"
#include "widgets/password_echo.h"
#include "widgets/window_names.h"

namespace quillet {
namespace {}  // namespace

TFrmRestoreUnlock::TFrmRestoreUnlock(const std::string& folder, TKeychainServices keychain, IQlBeep& beep,
                                     QWidget* owner)
    : QDialog(owner), m_folder(folder), m_keychain(std::move(keychain)), m_beep(beep) {
    setObjectName(QStringLiteral("FrmRestoreUnlock"));
    setWindowTitle(QStringLiteral("Restore %1").arg(kVaultName));

    lblInfo = new QLabel(this);
    lblInfo->setObjectName(QStringLiteral("lblInfo"));
    lblInfo->setTextFormat(Qt::PlainText);
    lblInfo->setWordWrap(true);
    lblInfo->setText(
        QStringLiteral("Your backup has been restored to\n\n%1\n\nPlease enter the master password "
                       "of this backup to check that it opens.")
            .arg(QString::fromStdString(folder)));
    lblInfo->setMinimumWidth(380);

    lblPassword = new QLabel(QStringLiteral("Master Password:"), this);
    lblPassword->setObjectName(QStringLiteral("lblPassword"));
    edtPassword = new QLineEdit(this);
    edtPassword->setObjectName(QStringLiteral("edtPassword"));
    SetPasswordEcho(edtPassword);
    lblPassword->setBuddy(edtPassword);

    auto* buttons = new QDialogButtonBox(this);
    btnOK = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setDefault(true);
    btnCancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->addWidget(lblInfo);
    layout->addSpacing(8);
    layout->addWidget(lblPassword);
    layout->addWidget(edtPassword);
    layout->addSpacing(8);
    layout->addWidget(buttons);
    setFixedSize(sizeHint());
    edtPassword->setFocus();
}

void TFrmRestoreUnlock::accept() {
    bool unlocked = false;
    try {
        const platform::crypt2::SecretU16 password = PasswordText(edtPassword);
        auto progress = ShowProgress(
            this, QStringLiteral("Please wait while we unlock your %1...").arg(kVaultName), false);
        // A vault object of its own: the open vault of the main window stays as it is.
        TKeychain restored(m_keychain);
        unlocked = restored.Open(m_folder) && restored.Unlock(password.Get()) && !restored.Locked();
    } catch (const std::exception& e) {
        ShowError(m_beep, QString::fromStdString(e.what()));
        return;
    }
    if (!unlocked) {
        ShowError(m_beep, WrongPasswordText(kVaultName), WrongPasswordHeading());
        edtPassword->setFocus();
        edtPassword->selectAll();
        return;
    }
    QDialog::accept();
}

void TFrmRestoreUnlock::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    edtPassword->clear();
}

bool UnlockRestoredKeychain(QWidget* owner, const std::string& folder, const TKeychainServices& keychain,
                            IQlBeep& beep) {
    TFrmRestoreUnlock form(folder, keychain, beep, owner);
    return form.exec() == QDialog::Accepted;
}

}  // namespace quillet
