#pragma once

#include <vector>

#include <QPoint>
#include <QWidget>

#include "widgets/keyboard_form.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QFrame;

namespace quillet {

class IQlBeep;
class TKeychain;

// The frame the main window lays over its client area while the vault is
// locked: the master-password edit, the on-screen keyboard button and Unlock.
// Its error boxes sound on the beep given.
class TFrmLogin : public QWidget {
    Q_OBJECT
public:
    TFrmLogin(TKeychain& vault, IQlBeep& beep, QWidget* parent = nullptr);

    QLabel* lblLocked = nullptr;
    QLabel* imgLocked = nullptr;
    QFrame* pnlLogin = nullptr;
    QLabel* lblPassword = nullptr;
    QLineEdit* edtPassword = nullptr;
    QToolButton* btnKeyboard = nullptr;
    QPushButton* btnUnlock = nullptr;

    // Unlocks the vault with the typed password; also the main window's Unlock
    // action while the vault is locked.
    void UnlockKeychain();
    // The main window calls this from the vault's lock-change event: a typed
    // password never outlives the locked state it was typed for.
    void LockChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void btnKeyboardClick();
    void btnUnlockClick();
    void ClearPassword();

    TKeychain& m_vault;
    IQlBeep& m_beep;
    std::vector<QPoint> m_designPositions;  // one per direct child, in child order
    TQlOnScreenKeyboard m_keyboard;         // goes before the edit it types into
};

}  // namespace quillet
