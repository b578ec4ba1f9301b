#pragma once

#include <QDialog>

#include "vault/app/window_handle.h"
#include "vault/ui/ql_dialogs.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace quillet {

// Asks the user to confirm the window auto-type will type into, and lets them
// pick another one. Window titles come from other programs: shown as plain text.
class TFrmAutoType : public QDialog {
    Q_OBJECT

public:
    explicit TFrmAutoType(QWidget* owner);

    // what: "username and password", "password"...
    void SetWhat(const QString& what);
    void AddWindow(const QString& title, TWindowHandle handle);
    void SelectWindow(TWindowHandle handle);
    TWindowHandle SelectedWindow() const;  // 0 when none is selected
    bool DontShowAgain() const;

    // Escape and the close box count as Cancel.
    void reject() override { done(mrCancel); }

private:
    QLabel* m_imgIcon;
    QLabel* m_lblMsg;
    QComboBox* m_cboWindowText;
    QCheckBox* m_chkAgain;
    QPushButton* m_btnOK;
    QPushButton* m_btnCancel;
};

}  // namespace quillet
