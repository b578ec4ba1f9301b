#pragma once
// Picks the Firefox profiles the add-on goes into.

#include <QDialog>

#include "desktop/addon_installer.h"

class QPushButton;
class QTreeWidget;

namespace quillet {

class TFrmProfileManager : public QDialog {
    Q_OBJECT
public:
    explicit TFrmProfileManager(QWidget* owner);

    void SetProfiles(const TFirefoxProfiles& profiles);
    // Rewrites the list from the rows, each flagged by its check box.
    void GetProfiles(TFirefoxProfiles& profiles) const;

private:
    void btnAddClick();
    void btnDeleteClick();
    void LVSelectItem();
    void AddRow(const TFirefoxProfile& profile);

    QTreeWidget* LV;
    QPushButton* btnAdd;
    QPushButton* btnDelete;
};

}  // namespace quillet
