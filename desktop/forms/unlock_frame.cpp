#include "desktop/forms/unlock_frame.h"

#include <string>
#include <vector>

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QResizeEvent>
#include <QToolButton>

#include "vault/keychain/keychain.h"
#include "vault/keychain/keychain_keys.h"
#include "vault/ui/images.h"
#include "vault/ui/progress_dlg_form.h"
#include "widgets/error_dlg.h"
#include "widgets/password_echo.h"
#include "widgets/window_names.h"

namespace quillet {
namespace {

constexpr int kUnlockDesignWidth = 632;
constexpr int kDesignHeight = 425;

// The password may be the one set on the other computer when the master
// password was changed on two at once: the key file in force is that one's.
QString KeyFileConflictText(const std::vector<TKeyFileConflict>& copies) {
    QString names;
    for (const TKeyFileConflict& copy : copies)
        names += QStringLiteral("\n\u2022 ") + QString::fromStdString(copy.Name);
    return QStringLiteral(
               "Unable to unlock %1.\n\nYour %1 could not be unlocked with the password you provided.\n\n"
               "A synchronisation tool kept another copy of the key file:\n"
               "the master password was changed on two computers at the same time.%2\n\n"
               "Try the master password you chose on the other computer.\n"
               "Once your %1 is unlocked, choose File > Repair %1\n"
               "to delete the copy that opens with the password no longer in use.")
        .arg(kVaultName, names);
}

}  // namespace

TFrmLogin::TFrmLogin(TKeychain& vault, IQlBeep& beep, QWidget* parent)
    : QWidget(parent), m_vault(vault), m_beep(beep) {
    setObjectName(QStringLiteral("FrmLogin"));
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(11);
    setFont(f);
    resize(kUnlockDesignWidth, kDesignHeight);

    lblLocked = new QLabel(QStringLiteral("Your %1 Is Locked").arg(kVaultName), this);
    lblLocked->setObjectName(QStringLiteral("lblLocked"));
    QFont big = font();
    big.setPixelSize(16);
    lblLocked->setFont(big);
    lblLocked->setGeometry(277, 125, 300, 22);

    imgLocked = new QLabel(this);
    imgLocked->setObjectName(QStringLiteral("imgLocked"));
    imgLocked->setGeometry(32, 35, 239, 355);
    imgLocked->setPixmap(QPixmap::fromImage(LoadPngResource(QStringLiteral("KeychainLocked"))));

    pnlLogin = new QFrame(this);
    pnlLogin->setObjectName(QStringLiteral("pnlLogin"));
    pnlLogin->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    pnlLogin->setGeometry(277, 158, 300, 112);

    lblPassword = new QLabel(QStringLiteral("Master Password:"), pnlLogin);
    lblPassword->setObjectName(QStringLiteral("lblPassword"));
    lblPassword->setGeometry(16, 14, 260, 14);

    edtPassword = new QLineEdit(pnlLogin);
    edtPassword->setObjectName(QStringLiteral("edtPassword"));
    edtPassword->setGeometry(16, 32, 242, 22);
    SetPasswordEcho(edtPassword);
    lblPassword->setBuddy(edtPassword);

    btnKeyboard = new QToolButton(pnlLogin);
    btnKeyboard->setObjectName(QStringLiteral("btnKeyboard"));
    btnKeyboard->setText(QStringLiteral("..."));
    btnKeyboard->setGeometry(262, 32, 22, 22);
    // A speed button never takes the focus: the password edit keeps it for the keyboard.
    btnKeyboard->setFocusPolicy(Qt::NoFocus);

    btnUnlock = new QPushButton(QStringLiteral("Unlock"), pnlLogin);
    btnUnlock->setObjectName(QStringLiteral("btnUnlock"));
    btnUnlock->setGeometry(209, 72, 75, 25);
    btnUnlock->setDefault(true);

    connect(btnKeyboard, &QToolButton::clicked, this, &TFrmLogin::btnKeyboardClick);
    connect(btnUnlock, &QPushButton::clicked, this, &TFrmLogin::btnUnlockClick);
    // The frame lives in the main window, not a dialog: Enter is its default button's click.
    connect(edtPassword, &QLineEdit::returnPressed, btnUnlock, &QPushButton::click);

    setMinimumSize(kUnlockDesignWidth, kDesignHeight);
    for (QObject* child : children())
        if (auto* w = qobject_cast<QWidget*>(child))
            m_designPositions.push_back(w->pos());
}

void TFrmLogin::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (!m_vault.Locked())
        return;
    const QPoint shift((width() - minimumWidth()) / 2, (height() - minimumHeight()) / 2);
    size_t i = 0;
    for (QObject* child : children()) {
        auto* w = qobject_cast<QWidget*>(child);
        if (!w || i >= m_designPositions.size())
            continue;
        w->move(m_designPositions[i++] + shift);
    }
}

void TFrmLogin::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    ClearPassword();
    if (edtPassword->isEnabled() && window()->isVisible())
        edtPassword->setFocus();
}

void TFrmLogin::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    ClearPassword();
    m_keyboard.Release(edtPassword);
}

void TFrmLogin::LockChanged() {
    ClearPassword();
}

void TFrmLogin::ClearPassword() {
    edtPassword->clear();
}

void TFrmLogin::btnKeyboardClick() {
    m_keyboard.Show(TFormStyle::Normal, edtPassword, btnUnlock)->show();
}

void TFrmLogin::btnUnlockClick() {
    UnlockKeychain();
}

void TFrmLogin::UnlockKeychain() {
    const std::string path = m_vault.Path();
    if (const int code = ValidateKeychainFolder(path, true); code != 0) {
        ShowError(m_beep, QString::fromStdString(KeychainErrorText(code, path)));
        return;
    }
    {
        const platform::crypt2::SecretU16 password = PasswordText(edtPassword);
        auto progress = ShowProgress(
            this, QStringLiteral("Please wait while we unlock your %1...").arg(kVaultName), false);
        m_vault.Unlock(password.Get());
    }

    if (m_vault.Locked()) {
        const std::vector<TKeyFileConflict> copies = KeyFileConflicts(path);
        ShowError(m_beep, copies.empty() ? WrongPasswordText(kVaultName) : KeyFileConflictText(copies),
                  WrongPasswordHeading());
        // Typing replaces the rejected password.
        edtPassword->setFocus();
        edtPassword->selectAll();
    } else {
        ClearPassword();
    }
}

}  // namespace quillet
