#include "desktop/forms/domains_form.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include "widgets/named_widgets.h"

namespace quillet {

TFrmDomains::TFrmDomains(QWidget* owner) : QDialog(owner) {
    setWindowTitle(QStringLiteral("Domain matching"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    cboRows = new QComboBox;
    cboRows->setObjectName("cboRows");
    lbColumns = new QListWidget;
    lbColumns->setObjectName("lbColumns");
    btnAddRow = MakeButton(QStringLiteral("Add..."), "btnAddRow");
    btnDeleteRow = MakeButton(QStringLiteral("Delete"), "btnDeleteRow");
    btnAddColumn = MakeButton(QStringLiteral("Add..."), "btnAddColumn");
    btnDeleteColumn = MakeButton(QStringLiteral("Delete"), "btnDeleteColumn");
    auto* btnOK = MakeButton(QStringLiteral("OK"), "btnOK");
    btnOK->setDefault(true);
    auto* btnCancel = MakeButton(QStringLiteral("Cancel"), "btnCancel");

    auto* lblRows = new QLabel(QStringLiteral("Domain:"));
    lblRows->setBuddy(cboRows);
    auto* lblColumns = new QLabel(QStringLiteral("Matches these domains too:"));
    lblColumns->setBuddy(lbColumns);
    auto* grid = new QGridLayout(this);
    grid->addWidget(lblRows, 0, 0, 1, 2);
    grid->addWidget(cboRows, 1, 0);
    auto* rowButtons = new QHBoxLayout;
    rowButtons->addWidget(btnAddRow);
    rowButtons->addWidget(btnDeleteRow);
    grid->addLayout(rowButtons, 1, 1);
    grid->addWidget(lblColumns, 2, 0, 1, 2);
    grid->addWidget(lbColumns, 3, 0, 2, 1);
    auto* columnButtons = new QVBoxLayout;
    columnButtons->addWidget(btnAddColumn);
    columnButtons->addWidget(btnDeleteColumn);
    columnButtons->addStretch();
    grid->addLayout(columnButtons, 3, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    grid->addLayout(buttons, 5, 0, 1, 2);
    cboRows->setMinimumWidth(240);

    connect(btnAddRow, &QPushButton::clicked, this, &TFrmDomains::btnAddRowClick);
    connect(btnDeleteRow, &QPushButton::clicked, this, &TFrmDomains::btnDeleteRowClick);
    connect(btnAddColumn, &QPushButton::clicked, this, &TFrmDomains::btnAddColumnClick);
    connect(btnDeleteColumn, &QPushButton::clicked, this, &TFrmDomains::btnDeleteColumnClick);
    connect(cboRows, &QComboBox::currentIndexChanged, this, &TFrmDomains::cboRowsChange);
    connect(lbColumns, &QListWidget::currentRowChanged, this, &TFrmDomains::lbColumnsClick);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    UpdateControls();
}

void TFrmDomains::LoadList(const TQlDomainList& list) {
    m_rows.clear();
    for (const TQlDomainGroup& group : list)
        if (!group.domain.empty())
            m_rows.push_back(group);
    const QSignalBlocker block(cboRows);
    cboRows->clear();
    for (const TQlDomainGroup& group : m_rows)
        cboRows->addItem(QString::fromStdString(group.domain));
    SelectRow(m_rows.empty() ? -1 : 0);
}

void TFrmDomains::SelectRow(int row) {
    {
        const QSignalBlocker block(cboRows);
        cboRows->setCurrentIndex(row);
    }
    cboRowsChange();
}

bool TFrmDomains::AskDomain(QString& domain) {
    bool ok = false;
    domain =
        QInputDialog::getText(this, QStringLiteral("Domain Name"),
                              QStringLiteral("Please enter domain name:"), QLineEdit::Normal, QString(), &ok);
    return ok && !domain.isEmpty();
}

void TFrmDomains::btnAddRowClick() {
    QString domain;
    if (!AskDomain(domain))
        return;
    m_rows.push_back({domain.toStdString(), {}});
    {
        const QSignalBlocker block(cboRows);
        cboRows->addItem(domain);
    }
    SelectRow(static_cast<int>(m_rows.size()) - 1);
}

void TFrmDomains::btnDeleteRowClick() {
    const int row = cboRows->currentIndex();
    if (row < 0)
        return;
    m_rows.erase(m_rows.begin() + row);
    {
        const QSignalBlocker block(cboRows);
        cboRows->removeItem(row);
    }
    SelectRow(std::min(row, static_cast<int>(m_rows.size()) - 1));
}

void TFrmDomains::btnAddColumnClick() {
    const int row = cboRows->currentIndex();
    QString domain;
    if (row < 0 || !AskDomain(domain))
        return;
    m_rows[row].equivalents.push_back(domain.toStdString());
    lbColumns->addItem(domain);
    lbColumns->setCurrentRow(lbColumns->count() - 1);
    UpdateControls();
}

void TFrmDomains::btnDeleteColumnClick() {
    const int row = cboRows->currentIndex();
    const int column = lbColumns->currentRow();
    if (row < 0 || column < 0)
        return;
    auto& equivalents = m_rows[row].equivalents;
    equivalents.erase(equivalents.begin() + column);
    delete lbColumns->takeItem(column);
    if (lbColumns->count() > 0)
        lbColumns->setCurrentRow(std::min(column, lbColumns->count() - 1));
    UpdateControls();
}

void TFrmDomains::cboRowsChange() {
    const int row = cboRows->currentIndex();
    const QSignalBlocker block(lbColumns);
    lbColumns->clear();
    if (row >= 0)
        for (const std::string& domain : m_rows[row].equivalents)
            lbColumns->addItem(QString::fromStdString(domain));
    UpdateControls();
}

void TFrmDomains::lbColumnsClick() {
    UpdateControls();
}

void TFrmDomains::UpdateControls() {
    const bool rowSelected = cboRows->currentIndex() >= 0;
    btnDeleteRow->setEnabled(rowSelected);
    btnAddColumn->setEnabled(rowSelected);
    btnDeleteColumn->setEnabled(rowSelected && lbColumns->currentRow() >= 0);
}

}  // namespace quillet
