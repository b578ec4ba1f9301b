#pragma once

#include <QDialog>

#include "desktop/forms/form_services.h"

class QPushButton;

namespace quillet {

class TFrmRandomPassword;

// The generator as a dialog: after OK the password is the frame's edtPassword.
class TFrmGeneratePassword : public QDialog {
    Q_OBJECT
public:
    explicit TFrmGeneratePassword(TQlFormServices services, QWidget* owner = nullptr);

    TFrmRandomPassword* FrmRandomPassword = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;
};

}  // namespace quillet
