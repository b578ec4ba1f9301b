#pragma once

#include <QDialog>

#include <memory>
#include <string>

#include "addon/addon_items.h"
#include "addon/page_contract.h"
#include "addon/ui/closing_dialog.h"
#include "addon/ui/open_windows.h"
#include "addon/ui/window_place.h"

class QAbstractButton;
class QComboBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;

namespace quillet {
class IQlBeep;
class IQlDialogs;
class TKeychain;
class TQlCategories;
class TQlLogin;
class TQlUserFolders;
}  // namespace quillet

namespace quillet::addon {

// "Save this login in Quillet?": offered after a login form was posted or
// after "Save Login...". The login is saved as a new item or replaces one of
// the site's saved logins; "Never for this Site" puts the site on the Ignore
// list. Not modal: the page goes on loading behind it. The desktop program
// hears before the item is changed and after it was written (or failed to be).
class TFrmAutoSave : public TQlClosingDialog {
    Q_OBJECT
public:
    // Frees itself when closed; windows: the connection's, which know it from now on.
    // dialogs: where a login that went meanwhile is told; beep: the sound of the
    // box that says the login was not saved.
    TFrmAutoSave(TQlOpenWindows& windows, const TQlBrowserWindow& owner, TKeychain& keychain,
                 IQlDialogs& dialogs, IQlBeep& beep, const std::u16string& url, const std::u16string& domain,
                 const TQlCapturedFields& fields, const TQlFormInfo& formInfo);
    ~TFrmAutoSave() override;

    const std::u16string& Domain() const { return m_domain; }

    QLabel* imgCropped = nullptr;
    QLabel* lblSave = nullptr;
    QLabel* lblReplace = nullptr;
    QComboBox* cboReplace = nullptr;
    QLabel* lblTitle = nullptr;
    QLineEdit* edtTitle = nullptr;
    QLabel* lblFolders = nullptr;
    QComboBox* cboFolders = nullptr;
    QPushButton* btnSave = nullptr;
    QPushButton* btnIgnore = nullptr;
    QPushButton* btnCancel = nullptr;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void FillReplaceRows();
    void FillFolderRows();
    void AddFolderRows(TQlUserFolders& folders, int depth);
    void cboReplaceChange();
    void btnSaveClick();
    void btnIgnoreClick();
    std::string SelectedFolder() const;
    TQlLogin* FindLogin(const std::string& uuid);
    bool ReplaceLogin(TQlLogin& login);
    bool SaveNewLogin();
    // Writes the captured fields and the form they came from into the login.
    void WriteCapture(TQlLogin& login);

    TQlOpenWindows& m_windows;  // the connection's, among which its error boxes count
    TKeychain& m_keychain;
    IQlDialogs& m_dialogs;
    IQlBeep& m_beep;
    std::u16string m_url;
    std::u16string m_domain;
    TQlCapturedFields m_fields;
    TQlFormInfo m_formInfo;
    std::unique_ptr<TQlCategories> m_categories;
};

// The open save dialog of the connection's windows for the domain (ignoring case); null for none.
TFrmAutoSave* FindAutoSaveForm(const TQlOpenWindows& windows, const std::u16string& domain);

// The keys of the dialogs that offer to save a login: Enter saves, Escape
// closes, unless Alt is held (a caption's access key). True when taken.
bool TakeSaveDialogKey(QDialog& dialog, QAbstractButton& save, const QKeyEvent& event);

}  // namespace quillet::addon
