#pragma once

#include <QJsonObject>
#include <string>

#include "addon/ui/closing_dialog.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace quillet {
class IQlDialogs;
class TKeychain;
}  // namespace quillet

namespace quillet::addon {
class TQlOpenWindows;
}

namespace quillet::addon::chrome {

// Offers to save a login the extension captured: as a new login, or in place
// of a login the vault holds for the site. Not modal; it stays above the
// browser and frees itself when closed.
class TFrmAutoSave : public TQlClosingDialog {
    Q_OBJECT
public:
    // dialogs: where a failed save is told.
    TFrmAutoSave(QWidget* owner, const QJsonObject& form, TKeychain& keychain, IQlDialogs& dialogs);

    const std::u16string& Domain() const { return m_domain; }
    // The open save dialog of the domain among the connection's windows, if any.
    static TFrmAutoSave* FindAutoSaveForm(const TQlOpenWindows& windows, const std::u16string& domain);

    void btnSaveClick();
    void btnIgnoreClick();
    void cboReplaceChange();

    QLabel* lblSave;
    QLabel* imgCropped;
    QLabel* lblReplace;
    QComboBox* cboReplace;
    QLabel* lblTitle;
    QLineEdit* edtTitle;
    QPushButton* btnSave;
    QPushButton* btnIgnore;
    QPushButton* btnCancel;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QJsonObject m_form;
    std::u16string m_domain;
    TKeychain& m_keychain;
    IQlDialogs& m_dialogs;
};

}  // namespace quillet::addon::chrome
