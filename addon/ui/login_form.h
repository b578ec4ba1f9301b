#pragma once

#include <QDialog>

#include "addon/ui/window_place.h"
#include "vault/keychain/keychain.h"
#include "widgets/keyboard_form.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace quillet {
class IQlDialogs;
}

namespace quillet::addon {

class TQlOpenWindows;

// The add-on's master-password prompt: "Unlock Quillet Data", shown modally
// whenever an operation needs the vault unlocked. The typed password is never
// shown, logged or kept: the edit is emptied when the dialog closes.
class TFrmLogin : public QDialog {
    Q_OBJECT
public:
    // dialogs: where a folder that cannot be read or a wrong password is told.
    TFrmLogin(TKeychain& keychain, const TQlBrowserWindow& browser, IQlDialogs& dialogs,
              QWidget* parent = nullptr);
    ~TFrmLogin() override;

    QLabel* imgCropped = nullptr;
    QLabel* lblLocked = nullptr;
    QLabel* lblPassword = nullptr;
    QLineEdit* edtPassword = nullptr;
    QToolButton* btnKeyboard = nullptr;
    QPushButton* btnUnlock = nullptr;
    QPushButton* btnCancel = nullptr;

    void done(int result) override;

private:
    void btnUnlockClick();
    void btnKeyboardClick();

    TKeychain& m_keychain;
    IQlDialogs& m_dialogs;
    TQlOnScreenKeyboard m_keyboard;  // goes before the edit it types into
};

// The vault's unlock request: shows TFrmLogin over the browser window, among
// the connection's open windows; true when it closed with OK (the vault is then unlocked).
bool PromptUnlock(TKeychain& keychain, const TQlBrowserWindow& browser, IQlDialogs& dialogs,
                  TQlOpenWindows& windows);

}  // namespace quillet::addon
