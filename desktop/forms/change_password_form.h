#pragma once

#include <functional>

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace quillet {

class IQlBeep;
class IQlDialogs;
class TKeychain;

// The master-password dialog: the first password of a new vault, or a new one for
// an open vault. In change mode it also asks for the current password, so that
// nobody at an unlocked machine can lock its owner out.
class TFrmChangePassword : public QDialog {
    Q_OBJECT
public:
    TFrmChangePassword(QWidget* owner, bool newKeychain);

    bool NewKeychain() const { return m_newKeychain; }

    QLabel* lblCurrent = nullptr;  // change mode only
    QLineEdit* edtCurrent = nullptr;
    QLabel* lblNew = nullptr;
    QLineEdit* edtNew = nullptr;
    QProgressBar* pbNew = nullptr;
    QLabel* pnlNEw = nullptr;
    QLabel* lblVerify = nullptr;
    QLineEdit* edtVerify = nullptr;
    QProgressBar* pbVerify = nullptr;
    QLabel* pnlVerify = nullptr;
    QLabel* lblMismatch = nullptr;  // says why OK is grey while the two passwords differ
    QLabel* lblNote = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;

    // Runs on OK before the dialog closes; false keeps it open.
    std::function<bool(TFrmChangePassword&)> OnApply;

    void accept() override;

private:
    void ShowStrength(QLineEdit* edit, QProgressBar* bar, QLabel* panel);

    bool m_newKeychain;
};

// Asks for the current and a new master password and puts the vault's keys under
// the new one; the vault is locked afterwards, and the dialogs say so. False on
// Cancel. A mistyped current password is told as the unlock screen tells it and
// typed again; another failure is shown and the dialog stays open, saying which
// password now unlocks the vault. The error boxes sound on the beep given.
bool ChangeKeychainPassword(QWidget* owner, TKeychain& vault, IQlBeep& beep, IQlDialogs& dialogs);

// What the dialog says when the current password is wrong, and after a change.
QString WrongCurrentPasswordText();
QString PasswordChangedText();

}  // namespace quillet
