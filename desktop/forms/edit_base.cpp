#include "desktop/forms/edit_base.h"

#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "desktop/anchors.h"
#include "desktop/masked_edit.h"
#include "platform/errors.h"
#include "vault/items/ql_items.h"
#include "vault/ui/ql_dialogs.h"
#include "widgets/desktop_pictures.h"

namespace quillet {

TFrmEditBase::TFrmEditBase(IQlDialogs& dialogs, QWidget* parent) : QDialog(parent), m_dialogs(dialogs) {
    setObjectName(QStringLiteral("TFrmEditBase"));
    resize(kDesignClientWidth, kDesignClientHeight);

    imgCropped = new QLabel(this);
    imgCropped->setObjectName(QStringLiteral("imgCropped"));
    imgCropped->setGeometry(0, 0, 87, 91);
    imgCropped->setPixmap(CroppedSmallPicture());

    lblTitle = new QLabel(tr("&Title:"), this);
    lblTitle->setObjectName(QStringLiteral("lblTitle"));
    lblTitle->setGeometry(96, 20, 276, 16);

    edtTitle = new TQlTntEdit(this);
    edtTitle->setObjectName(QStringLiteral("edtTitle"));
    edtTitle->setGeometry(96, 38, 276, 24);
    lblTitle->setBuddy(edtTitle);
    SetAnchors(edtTitle, akLeft | akTop | akRight);

    btnOK = new QPushButton(tr("OK"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setDefault(true);
    btnOK->setGeometry(216, 144, 75, 25);
    btnCancel = new QPushButton(tr("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setGeometry(297, 144, 75, 25);
    for (QPushButton* button : {btnOK, btnCancel})
        SetAnchors(button, akRight | akBottom);

    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(edtTitle, &QLineEdit::textChanged, this, [this] { UpdateButtons(); });
    setTabOrder(edtTitle, btnOK);
    setTabOrder(btnOK, btnCancel);
}

TFrmEditBase::~TFrmEditBase() = default;

void TFrmEditBase::UpdateButtons() {
    btnOK->setEnabled(!edtTitle->text().trimmed().isEmpty());
}

void TFrmEditBase::LoadItem(TQlItem* item) {
    m_item = item;
    m_savedOnAccept = false;
    edtTitle->setText(item ? QString::fromStdU16String(item->GetTitle()) : QString());
}

bool SaveOrTell(IQlDialogs& dialogs, QWidget* dialog, const IQlItemVault* vault,
                const std::function<void()>& save) {
    try {
        save();
        return true;
    } catch (const EQlSilent& error) {
        // Without a prompt nobody was asked: the missing file is the cause.
        if (vault && vault->MissingFilePrompt())
            return false;
        dialogs.MessageBox(dialog, TMsgDlgType::mtError, QString(), QString::fromUtf8(error.what()), mbOK);
    } catch (const std::exception& error) {
        // The item keeps the change pending for another try.
        dialogs.MessageBox(dialog, TMsgDlgType::mtError, QString(), QString::fromUtf8(error.what()), mbOK);
    }
    return false;
}

void TFrmEditBase::SaveAndAccept() {
    m_savedOnAccept = false;
    const IQlItemVault* vault = m_item ? &m_item->GetKeychain() : nullptr;
    if (!SaveOrTell(m_dialogs, this, vault, [this] { SaveItem(); }))
        return;
    m_savedOnAccept = true;
    QDialog::accept();
}

void TFrmEditBase::SaveItem() {
    if (!m_item)
        return;
    TQlItem& item = *m_item;
    TQlItemUpdate update(item);
    item.SetUpdatedAt(QDateTime::currentDateTime());
    item.SetTitle(edtTitle->text().toStdU16String());
    update.Commit();
}

void TFrmEditBase::SetConcealed(bool concealed) {
    if (concealed == m_concealed)
        return;
    m_concealed = concealed;
    ApplyConcealed(this, concealed);
}

void TFrmEditBase::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    edtTitle->selectAll();
    if (edtTitle->isEnabled() && edtTitle->isVisible())
        edtTitle->setFocus();
    UpdateButtons();
}

}  // namespace quillet
