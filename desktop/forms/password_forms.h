#pragma once

#include <string>

#include "desktop/forms/detail_base.h"
#include "desktop/forms/edit_base.h"
#include "desktop/forms/form_services.h"

class QLabel;
class QToolButton;

namespace quillet {

class TFrmRandomPassword;
class TKeychain;
class TQlCategories;
class TQlEdit;
class TQlLabel;
class TQlTntEdit;

// A generated password in the item pane: the password (masked while the
// window conceals), a copy button, where it is used, and when it was made.
class TFrmPasswordDetail : public TFrmDetailBase {
    Q_OBJECT
public:
    explicit TFrmPasswordDetail(TQlFormServices services, QWidget* parent = nullptr);
    ~TFrmPasswordDetail() override;

    QLabel* lblPassword = nullptr;
    QLabel* lblLocation = nullptr;
    QLabel* lblGenerated = nullptr;
    TQlTntEdit* edtPassword = nullptr;
    QToolButton* btnCopy = nullptr;
    TQlLabel* lblLocationValue = nullptr;
    QLabel* lblGeneratedValue = nullptr;

    void LoadItem(TQlItem* item) override;
    TItemClassTest ItemClass() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    TQlFormServices m_services;
};

// Edits the title and the location of a generated password; the password
// itself only shows (and copies).
class TFrmPasswordEdit : public TFrmEditBase {
    Q_OBJECT
public:
    explicit TFrmPasswordEdit(TQlFormServices services, QWidget* owner = nullptr);
    ~TFrmPasswordEdit() override;

    QLabel* lblLocation = nullptr;
    TQlTntEdit* edtLocation = nullptr;
    QLabel* lblPassword = nullptr;
    TQlTntEdit* edtPassword = nullptr;
    QToolButton* btnCopy = nullptr;

    void LoadItem(TQlItem* item) override;
    TItemClassTest ItemClass() const override;
    void SaveItem() override;

private:
    TQlFormServices m_services;
};

// Makes a new password with the generator and stores it with its title and
// where it is used. Made once and kept by its caller.
class TFrmPasswordNew : public TFrmEditBase {
    Q_OBJECT
public:
    explicit TFrmPasswordNew(TQlFormServices services, QWidget* owner = nullptr);
    ~TFrmPasswordNew() override;

    QLabel* lblLocation = nullptr;
    TQlTntEdit* edtLocation = nullptr;
    TFrmRandomPassword* FrmRandomPassword = nullptr;

    // Shows the title, a placeholder location to overwrite and a new password.
    void LoadItem(TQlItem* item) override;
    TItemClassTest ItemClass() const override;
    // The title, the location, the password and its strength.
    void SaveItem() override;

private:
    void FitToGenerator();

private:
    TQlFormServices m_services;
};

// Asks for a new generated password in the folder (empty for none) with the
// caller's kept dialog, and stores it. Returns its uuid, or empty when the
// user cancelled.
std::string NewPassword(TFrmPasswordNew& dialog, TKeychain& keychain, TQlCategories& categories,
                        const std::string& folderUuid);

}  // namespace quillet
