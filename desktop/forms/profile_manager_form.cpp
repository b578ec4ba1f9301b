#include "desktop/forms/profile_manager_form.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "platform/text.h"
#include "vault/ui/images.h"
#include "vault/ui/ql_dialogs.h"
#include "vault/ui/select_folder.h"
#include "widgets/named_widgets.h"

namespace quillet {
TFrmProfileManager::TFrmProfileManager(IQlAddonInstaller& installer, IQlDialogs& dialogs, QWidget* owner)
    : QDialog(owner), m_installer(installer), m_dialogs(dialogs) {
    setWindowTitle(QStringLiteral("Select Firefox Profile(s)"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    auto* imgFF = new QLabel;
    imgFF->setObjectName("imgFF");
    const QImage ff = LoadPngResource(QStringLiteral("FF"));
    if (!ff.isNull())
        imgFF->setPixmap(
            QPixmap::fromImage(ff.scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    auto* lblTitle = new QLabel(QStringLiteral("Install Quillet into the following Firefox profile(s)"));
    lblTitle->setObjectName("lblTitle");
    LV = new QTreeWidget;
    LV->setObjectName("LV");
    LV->setRootIsDecorated(false);
    LV->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Path")});
    LV->setColumnWidth(0, 100);
    LV->setColumnWidth(1, 240);
    LV->setMinimumWidth(100 + 240 + 24);
    btnAdd = MakeButton(QStringLiteral("Add..."), "btnAdd");
    btnDelete = MakeButton(QStringLiteral("Delete"), "btnDelete");
    auto* btnOK = MakeButton(QStringLiteral("OK"), "btnOK");
    btnOK->setDefault(true);
    auto* btnCancel = MakeButton(QStringLiteral("Cancel"), "btnCancel");

    auto* header = new QHBoxLayout;
    header->addWidget(imgFF);
    header->addWidget(lblTitle, 1);
    auto* side = new QVBoxLayout;
    side->addWidget(btnAdd);
    side->addWidget(btnDelete);
    side->addStretch();
    auto* middle = new QHBoxLayout;
    middle->addWidget(LV, 1);
    middle->addLayout(side);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(header);
    layout->addLayout(middle, 1);
    layout->addLayout(buttons);

    connect(btnAdd, &QPushButton::clicked, this, &TFrmProfileManager::btnAddClick);
    connect(btnDelete, &QPushButton::clicked, this, &TFrmProfileManager::btnDeleteClick);
    connect(LV, &QTreeWidget::currentItemChanged, this, &TFrmProfileManager::LVSelectItem);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    LVSelectItem();
}

void TFrmProfileManager::AddRow(const TFirefoxProfile& profile) {
    auto* item = new QTreeWidgetItem(
        LV, {QString::fromStdString(profile.name), QString::fromStdString(profile.folder)});
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, profile.install ? Qt::Checked : Qt::Unchecked);
}

void TFrmProfileManager::SetProfiles(const TFirefoxProfiles& profiles) {
    LV->clear();
    for (const TFirefoxProfile& profile : profiles)
        AddRow(profile);
    LVSelectItem();
}

void TFrmProfileManager::GetProfiles(TFirefoxProfiles& profiles) const {
    profiles.clear();
    for (int i = 0; i < LV->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = LV->topLevelItem(i);
        profiles.push_back(
            {item->text(0).toStdString(), item->text(1).toStdString(), item->checkState(0) == Qt::Checked});
    }
}

void TFrmProfileManager::btnAddClick() {
    QString folder = QString::fromStdString(m_installer.GetFirefoxProfileRoot());
    while (SelectFolder(m_dialogs, this, QStringLiteral("Select Profile Directory"), folder)) {
        if (!QFileInfo(folder).isDir()) {
            m_dialogs.MessageBox(this, TMsgDlgType::mtError, QStringLiteral("Quillet"),
                                 QStringLiteral("%1 does not exist.").arg(folder), mbOK);
            continue;
        }
        for (int i = 0; i < LV->topLevelItemCount(); ++i)
            if (platform::SameTextUnicodeFolded(LV->topLevelItem(i)->text(1), folder)) {
                LV->setCurrentItem(LV->topLevelItem(i));
                return;
            }
        AddRow({QDir(folder).dirName().toStdString(), folder.toStdString(), true});
        LV->setCurrentItem(LV->topLevelItem(LV->topLevelItemCount() - 1));
        return;
    }
}

void TFrmProfileManager::btnDeleteClick() {
    delete LV->currentItem();
    LVSelectItem();
}

void TFrmProfileManager::LVSelectItem() {
    btnDelete->setEnabled(LV->currentItem() != nullptr);
}

}  // namespace quillet
