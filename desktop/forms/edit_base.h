#pragma once

#include <QDialog>
#include <functional>
#include <utility>

#include "desktop/forms/detail_base.h"
#include "desktop/forms/form_services.h"

class QLabel;
class QPushButton;

namespace quillet {

class IQlDialogs;
class IQlItemVault;
class TKeychain;
class TQlItem;
class TQlTntEdit;

// Runs the save of an edit dialog. A save that fails is told on the dialog,
// naming the cause, and false returned: the dialog keeps every value for
// another try. Only a missing item file that the vault's prompt already asked
// about, and the user gave up on, is not told again.
bool SaveOrTell(IQlDialogs& dialogs, QWidget* dialog, const IQlItemVault* vault,
                const std::function<void()>& save);

// The base of the modal dialogs that edit one item: the picture, the title
// edit, OK and Cancel. The kinds of items add their own controls.
class TFrmEditBase : public QDialog {
    Q_OBJECT
public:
    // dialogs: where a failed save is told.
    explicit TFrmEditBase(IQlDialogs& dialogs, QWidget* parent = nullptr);
    ~TFrmEditBase() override;

    QLabel* imgCropped = nullptr;
    QLabel* lblTitle = nullptr;
    TQlTntEdit* edtTitle = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;

    // OK is enabled exactly when the trimmed title is not empty.
    virtual void UpdateButtons();
    // Keeps the item (not owned) and shows its title.
    virtual void LoadItem(TQlItem* item);
    // The class of items the dialog edits; none in the base.
    virtual TItemClassTest ItemClass() const { return nullptr; }
    // Stores the dialog's values in the item within one update of it, so they
    // are written once. Overrides open their own update first and call this
    // inside it.
    virtual void SaveItem();

    TQlItem* Item() const { return m_item; }
    // The dialog keeps no item after its use.
    void ReleaseItem() { m_item = nullptr; }
    TKeychain* Keychain() const { return m_keychain; }
    void SetKeychain(TKeychain* keychain) { m_keychain = keychain; }

    IQlDialogs& DialogService() const { return m_dialogs; }

    bool Concealed() const { return m_concealed; }
    void SetConcealed(bool concealed);

    static constexpr int kDesignClientWidth = 384;
    static constexpr int kDesignClientHeight = 179;

protected:
    // Selects the title and gives it the focus. (Ctrl+A selects all of an
    // edit by itself on this toolkit.)
    void showEvent(QShowEvent* event) override;

    // For dialogs whose OK saves at once: saves, then closes. A save that
    // fails is told and keeps the dialog open with the entries (SaveOrTell).
    void SaveAndAccept();
    // True once after SaveAndAccept saved: the caller's save after the
    // dialog closed has nothing to add.
    bool TakeSavedOnAccept() { return std::exchange(m_savedOnAccept, false); }

private:
    IQlDialogs& m_dialogs;
    TQlItem* m_item = nullptr;
    TKeychain* m_keychain = nullptr;
    bool m_concealed = true;
    bool m_savedOnAccept = false;
};

}  // namespace quillet
