#include "addon/host/chrome_auto_save_form.h"

#include <QComboBox>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "addon/capture.h"
#include "addon/host/captured_login.h"
#include "addon/host/item_info.h"
#include "addon/ui/auto_save_form.h"
#include "addon/ui/open_windows.h"
#include "platform/text.h"
#include "platform/unicode.h"
#include "vault/app/settings.h"
#include "vault/keychain/keychain.h"
#include "vault/net/domain.h"
#include "vault/scan/keychain_scans.h"
#include "vault/ui/ql_dialogs.h"
#include "widgets/desktop_pictures.h"
#include "widgets/named_widgets.h"

namespace quillet::addon::chrome {

TFrmAutoSave::TFrmAutoSave(QWidget* owner, const QJsonObject& form, TKeychain& keychain, IQlDialogs& dialogs)
    : TQlClosingDialog(owner), m_form(form), m_keychain(keychain), m_dialogs(dialogs) {
    setObjectName("TFrmAutoSave");
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
    setModal(false);
    m_domain = DomainOfURL(form.value("location").toString().toStdU16String());
    const QString domain = QString::fromStdU16String(m_domain);
    const QString caption = tr("Save this %1 Login in Quillet?").arg(domain);
    setWindowTitle(caption);

    lblSave = Named(new QLabel(caption, this), "lblSave");
    lblSave->setTextFormat(Qt::PlainText);
    QFont big = lblSave->font();
    big.setPointSize(16);
    lblSave->setFont(big);
    lblSave->setWordWrap(true);
    imgCropped = Named(new QLabel(this), "imgCropped");
    imgCropped->setPixmap(CroppedSmallPicture());
    lblReplace = Named(new QLabel(tr("replace saved login?"), this), "lblReplace");
    cboReplace = Named(new QComboBox(this), "cboReplace");
    lblTitle = Named(new QLabel(tr("save as"), this), "lblTitle");
    edtTitle = Named(new QLineEdit(this), "edtTitle");
    btnSave = MakeButton(tr("Save"), "btnSave");
    btnIgnore = MakeButton(tr("Never for this Site"), "btnIgnore");
    btnCancel = MakeButton(tr("Not Now"), "btnCancel");
    btnSave->setDefault(true);
    lblReplace->setBuddy(cboReplace);
    lblTitle->setBuddy(edtTitle);

    auto* grid = new QGridLayout;
    grid->addWidget(lblReplace, 0, 0, Qt::AlignRight);
    grid->addWidget(cboReplace, 0, 1);
    grid->addWidget(lblTitle, 1, 0, Qt::AlignRight);
    grid->addWidget(edtTitle, 1, 1);
    grid->setColumnStretch(1, 1);
    auto* right = new QVBoxLayout;
    right->addWidget(lblSave);
    right->addLayout(grid);
    auto* top = new QHBoxLayout;
    top->addWidget(imgCropped, 0, Qt::AlignTop);
    top->addLayout(right, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    for (QPushButton* button : {btnSave, btnIgnore, btnCancel})
        buttons->addWidget(button);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(buttons);
    resize(497, 165);

    edtTitle->setText(form.value("title").toString());
    cboReplace->addItem(tr("Create new Login"));
    TQlKeychainItems logins = KeychainScans(keychain).ListItems("webforms");
    for (const TQlKeychainItem& login : logins)
        if (!m_domain.empty() && platform::SameTextUnicodeFoldedReadingBom(login.SiteKey(), m_domain))
            cboReplace->addItem(tr("Replace") + " " + QString::fromStdU16String(login.title),
                                QString::fromStdString(login.uuid));
    cboReplace->setEnabled(cboReplace->count() > 1);

    connect(cboReplace, &QComboBox::currentIndexChanged, this, &TFrmAutoSave::cboReplaceChange);
    connect(btnSave, &QPushButton::clicked, this, &TFrmAutoSave::btnSaveClick);
    connect(btnIgnore, &QPushButton::clicked, this, &TFrmAutoSave::btnIgnoreClick);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::close);
}

TFrmAutoSave* TFrmAutoSave::FindAutoSaveForm(const TQlOpenWindows& windows, const std::u16string& domain) {
    for (TFrmAutoSave* form : windows.Of<TFrmAutoSave>())
        if (form->isVisible() && platform::SameTextUnicodeFoldedReadingBom(form->Domain(), domain))
            return form;
    return nullptr;
}

void TFrmAutoSave::cboReplaceChange() {
    const std::string uuid = cboReplace->currentData().toString().toStdString();
    if (uuid.empty()) {
        edtTitle->setText(m_form.value("title").toString());
        return;
    }
    TQlItemInfo info(m_keychain);
    edtTitle->setText(QString::fromStdU16String(info.Title(info.LoadItem(uuid))));
}

void TFrmAutoSave::btnSaveClick() {
    if (m_keychain.Locked() && (!m_keychain.RequestUnlock() || Closed())) {
        close();  // also when a lock closed the dialog while the unlock prompt was open
        return;
    }
    try {
        SaveCapturedLogin(m_keychain, CapturedLoginFromJson(m_form), m_domain,
                          edtTitle->text().toStdU16String(),
                          cboReplace->currentData().toString().toStdString());
    } catch (const std::exception& e) {
        // The dialog stays, so the login is not lost.
        m_dialogs.MessageBox(this, TMsgDlgType::mtError, windowTitle(),
                             tr("The login could not be saved.") + "\n\n" + QString::fromUtf8(e.what()),
                             mbOK);
        return;
    }
    close();
}

void TFrmAutoSave::btnIgnoreClick() {
    IgnoreSite(m_keychain.Settings(), m_domain);
    close();
}

void TFrmAutoSave::keyPressEvent(QKeyEvent* event) {
    if (!TakeSaveDialogKey(*this, *btnSave, *event))
        QDialog::keyPressEvent(event);
}

}  // namespace quillet::addon::chrome
