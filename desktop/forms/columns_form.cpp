#include "desktop/forms/columns_form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "platform/text.h"
#include "widgets/desktop_pictures.h"

namespace quillet {

namespace {

struct TRoleList {
    const char* name;
    const char* label;
};

constexpr TRoleList kRoleLists[kColumnRoleCount] = {
    {"cboTitle", QT_TRANSLATE_NOOP("quillet::TFrmColumns", "&Title*:")},
    {"cboUserName", QT_TRANSLATE_NOOP("quillet::TFrmColumns", "&Username*:")},
    {"cboPassword", QT_TRANSLATE_NOOP("quillet::TFrmColumns", "&Password*:")},
    {"cboLocation", QT_TRANSLATE_NOOP("quillet::TFrmColumns", "&Location:")},
    {"cboDescription", QT_TRANSLATE_NOOP("quillet::TFrmColumns", "&Description:")},
    {"cboUserNameFieldName", QT_TRANSLATE_NOOP("quillet::TFrmColumns", "Username field name:")},
    {"cboPasswordFieldName", QT_TRANSLATE_NOOP("quillet::TFrmColumns", "Password field name:")},
};

}  // namespace

TFrmColumns::TFrmColumns(QWidget* owner) : QDialog(owner) {
    setWindowTitle(tr("Select Columns"));
    m_imgCropped = new QLabel(this);
    m_imgCropped->setObjectName("imgCropped");
    m_imgCropped->setPixmap(CroppedSmallPicture());
    m_imgCropped->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    auto* grid = new QGridLayout;
    grid->setColumnStretch(1, 1);
    int row = 0;
    for (int role = kColumnTitle; role <= kColumnRoleCount; ++role) {
        auto* list = new QComboBox(this);
        list->setObjectName(kRoleLists[role - 1].name);
        list->setProperty("tag", role);
        list->setMinimumWidth(160);
        auto* label = new QLabel(tr(kRoleLists[role - 1].label), this);
        label->setObjectName(QString(kRoleLists[role - 1].name).replace("cbo", "lbl"));
        label->setBuddy(list);
        grid->addWidget(label, row, 0);
        grid->addWidget(list, row, 1);
        ++row;
        m_lists[role - 1] = list;
        connect(list, &QComboBox::currentIndexChanged, this, [this, list] { ListChanged(list); });
        if (role == kColumnTitle) {
            m_chkSeparator = new QCheckBox(tr("Contains Folder Name Separator:"), this);
            m_chkSeparator->setObjectName("chkSeparator");
            m_edtSeparator = new QLineEdit(QStringLiteral("\\"), this);
            m_edtSeparator->setObjectName("edtSeparator");
            m_edtSeparator->setEnabled(false);
            m_edtSeparator->setMaximumWidth(60);
            auto* separator = new QHBoxLayout;
            separator->addWidget(m_chkSeparator);
            separator->addWidget(m_edtSeparator);
            separator->addStretch(1);
            grid->addLayout(separator, row, 0, 1, 2);
            ++row;
            connect(m_chkSeparator, &QCheckBox::toggled, this, &TFrmColumns::SeparatorToggled);
        }
    }

    m_btnOK = new QPushButton(tr("OK"), this);
    m_btnOK->setObjectName("btnOK");
    m_btnOK->setDefault(true);
    m_btnOK->setEnabled(false);
    m_btnCancel = new QPushButton(tr("Cancel"), this);
    m_btnCancel->setObjectName("btnCancel");
    connect(m_btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    top->addWidget(m_imgCropped, 0, Qt::AlignTop);
    top->addLayout(grid, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_btnOK);
    buttons->addWidget(m_btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addStretch(1);
    layout->addLayout(buttons);
    resize(QSize(385, 316).expandedTo(sizeHint()));
}

void TFrmColumns::SetColumnNames(const QStringList& names) {
    for (QComboBox* list : m_lists) {
        const QSignalBlocker quiet(list);
        list->clear();
        list->addItems(names);
        list->setCurrentIndex(-1);
    }
    ListChanged(nullptr);
}

int TFrmColumns::GetColumn(int role) const {
    if (role < kColumnTitle || role > kColumnRoleCount)
        return -1;
    return List(role)->currentIndex();
}

bool TFrmColumns::GetSeparator(QString& separator) const {
    separator = m_chkSeparator->isChecked() ? m_edtSeparator->text() : QString();
    return m_chkSeparator->isChecked();
}

void TFrmColumns::ListChanged(QComboBox* changed) {
    if (changed && changed->currentIndex() >= 0) {
        const QString column = changed->currentText();
        for (QComboBox* other : m_lists) {
            if (other == changed || other->currentIndex() < 0)
                continue;
            if (platform::SameTextUnicodeFolded(other->currentText(), column)) {
                // Cleared quietly: its own handler would clear the list just chosen.
                const QSignalBlocker quiet(other);
                other->setCurrentIndex(-1);
            }
        }
    }
    m_btnOK->setEnabled(GetColumn(kColumnTitle) >= 0 &&
                        (GetColumn(kColumnUserName) >= 0 || GetColumn(kColumnPassword) >= 0));
}

void TFrmColumns::SeparatorToggled(bool on) {
    m_edtSeparator->setEnabled(on);
    if (on) {
        m_edtSeparator->selectAll();
        if (m_edtSeparator->isVisible())
            m_edtSeparator->setFocus();
    }
}

}  // namespace quillet
