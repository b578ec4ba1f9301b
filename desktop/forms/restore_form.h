#pragma once

#include <QDialog>
#include <string>

#include "vault/keychain/keychain_services.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace quillet {

class IQlBeep;

// Asks for the master password of a vault that was just restored, so the
// restore is known to have given back a vault that opens before it is offered.
class TFrmRestoreUnlock : public QDialog {
    Q_OBJECT
public:
    // keychain: what the vault object that tries the password is given; beep:
    // the sound of its error boxes.
    TFrmRestoreUnlock(const std::string& folder, TKeychainServices keychain, IQlBeep& beep,
                      QWidget* owner = nullptr);

    QLabel* lblInfo = nullptr;
    QLabel* lblPassword = nullptr;
    QLineEdit* edtPassword = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;

    void accept() override;  // OK: closes only when the password opens the vault

protected:
    void hideEvent(QHideEvent* event) override;

private:
    std::string m_folder;
    TKeychainServices m_keychain;
    IQlBeep& m_beep;
};

// True when the user gave the password that opens the restored vault; false
// on Cancel.
bool UnlockRestoredKeychain(QWidget* owner, const std::string& folder, const TKeychainServices& keychain,
                            IQlBeep& beep);

}  // namespace quillet
