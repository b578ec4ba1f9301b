#pragma once
// Picks the Firefox profiles the add-on goes into.

#include <QDialog>

#include "desktop/addon_installer.h"

class QPushButton;
class QTreeWidget;

namespace quillet {

class IQlDialogs;

class TFrmProfileManager : public QDialog {
    Q_OBJECT
public:
    // installer: where Add starts looking; dialogs: what says a folder is missing.
    TFrmProfileManager(IQlAddonInstaller& installer, IQlDialogs& dialogs, QWidget* owner);

    void SetProfiles(const TFirefoxProfiles& profiles);
    // Rewrites the list from the rows, each flagged by its check box.
    void GetProfiles(TFirefoxProfiles& profiles) const;

private:
    void btnAddClick();
    void btnDeleteClick();
    void LVSelectItem();
    void AddRow(const TFirefoxProfile& profile);

    IQlAddonInstaller& m_installer;
    IQlDialogs& m_dialogs;
    QTreeWidget* LV;
    QPushButton* btnAdd;
    QPushButton* btnDelete;
};

}  // namespace quillet
