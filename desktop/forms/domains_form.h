#pragma once
// The editor of the vault's equivalent domains: one row per site, each with the
// domains that count as the same site.

#include <QDialog>

#include "vault/net/domain.h"

class QComboBox;
class QListWidget;
class QPushButton;

namespace quillet {

class TFrmDomains : public QDialog {
    Q_OBJECT
public:
    explicit TFrmDomains(QWidget* owner);

    // Fills the editor; groups without a first domain are left out. The first row is selected.
    void LoadList(const TQlDomainList& list);
    const TQlDomainList& Rows() const { return m_rows; }

private:
    void btnAddRowClick();
    void btnDeleteRowClick();
    void btnAddColumnClick();
    void btnDeleteColumnClick();
    void cboRowsChange();
    void lbColumnsClick();
    bool AskDomain(QString& domain);
    void SelectRow(int row);
    void UpdateControls();

    TQlDomainList m_rows;
    QComboBox* cboRows;
    QListWidget* lbColumns;
    QPushButton* btnAddRow;
    QPushButton* btnDeleteRow;
    QPushButton* btnAddColumn;
    QPushButton* btnDeleteColumn;
};

}  // namespace quillet
