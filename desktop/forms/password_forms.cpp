#include "desktop/forms/password_forms.h"

#include <QDateTime>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QResizeEvent>
#include <QToolButton>

#include "desktop/anchors.h"
#include "desktop/forms/item_form_support.h"
#include "desktop/forms/note_forms.h"
#include "desktop/hyperlink.h"
#include "desktop/masked_edit.h"
#include "vault/app/settings.h"
#include "vault/items/ql_items.h"
#include "vault/keychain/categories.h"
#include "vault/keychain/item_factory.h"
#include "vault/keychain/keychain.h"
#include "vault/ui/clipboard.h"
#include "vault/ui/images.h"
#include "widgets/password_echo.h"
#include "widgets/random_password_frame.h"
#include "widgets/speed_button.h"

namespace quillet {
namespace {

constexpr int kCaptionLeft = 8;
constexpr int kPasswordValueLeft = 96;
constexpr int kRowHeight = 22;
constexpr int kCopySize = 22;

QLabel* PasswordGreyLabel(const QString& text, QWidget* parent, const char* name) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, Qt::gray);
    label->setPalette(colours);
    return label;
}

// The flat "Copy" button beside a password: copies the edit's text as a secret.
QToolButton* CopyButton(QWidget* parent, TQlEdit* edit, TQlClipboard& clipboard) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QStringLiteral("btnCopy"));
    button->setAutoRaise(true);
    button->setToolTip(QObject::tr("Copy to Clipboard"));
    button->setText(QObject::tr("Copy"));
    const QImage glyph = LoadPngResource(QStringLiteral("Copy"));
    if (!glyph.isNull())
        button->setIcon(QIcon(QPixmap::fromImage(glyph)));
    button->setFocusPolicy(Qt::TabFocus);
    QObject::connect(button, &QToolButton::clicked, edit, [edit, &clipboard] {
        const platform::crypt2::SecretU16 text = PasswordText(edit);
        clipboard.CopyText(text.Get());
    });
    return button;
}

TQlTntEdit* PasswordEdit(QWidget* parent) {
    auto* edit = new TQlTntEdit(parent);
    edit->setObjectName(QStringLiteral("edtPassword"));
    edit->setReadOnly(true);
    edit->SetPasswordChar(true);
    return edit;
}

void SetPasswordText(TQlEdit* edit, TQlItem* item) {
    auto* password = item ? dynamic_cast<TQlPassword*>(item) : nullptr;
    if (!password) {
        edit->clear();
        return;
    }
    const platform::crypt2::SecretUtf8 text(password->GetPassword());
    edit->setText(QString::fromStdString(text.Get()));
}

}  // namespace

// --- TFrmPasswordDetail

TFrmPasswordDetail::TFrmPasswordDetail(TQlFormServices services, QWidget* parent)
    : TFrmDetailBase(parent), m_services(services) {
    setObjectName(QStringLiteral("TFrmPasswordDetail"));
    lblPassword = PasswordGreyLabel(tr("Password:"), this, "lblPassword");
    lblLocation = PasswordGreyLabel(tr("Location:"), this, "lblLocation");
    lblGenerated = PasswordGreyLabel(tr("Generated:"), this, "lblGenerated");
    edtPassword = PasswordEdit(this);
    btnCopy = CopyButton(this, edtPassword, m_services.Clipboard);
    lblLocationValue = new TQlLabel({services.Settings, services.Dialogs, services.UrlOpener}, this);
    lblLocationValue->setObjectName(QStringLiteral("lblLocationValue"));
    lblGeneratedValue = new QLabel(this);
    lblGeneratedValue->setObjectName(QStringLiteral("lblGeneratedValue"));
    lblGeneratedValue->setTextFormat(Qt::PlainText);

    int top = kHeaderHeight + 8;
    edtPassword->setGeometry(kPasswordValueLeft, top, 200, kRowHeight);
    btnCopy->setGeometry(kPasswordValueLeft + 204, top, kCopySize + 40, kCopySize);
    btnCopy->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    lblPassword->setGeometry(kCaptionLeft, top + 3, kPasswordValueLeft - kCaptionLeft - 4, 16);
    top += kRowHeight + 6;
    lblLocationValue->setGeometry(kPasswordValueLeft, top + 3, width() - kPasswordValueLeft - 8, 16);
    lblLocation->setGeometry(kCaptionLeft, top + 3, kPasswordValueLeft - kCaptionLeft - 4, 16);
    top += kRowHeight;
    lblGeneratedValue->setGeometry(kPasswordValueLeft, top + 3, width() - kPasswordValueLeft - 8, 16);
    lblGenerated->setGeometry(kCaptionLeft, top + 3, kPasswordValueLeft - kCaptionLeft - 4, 16);
    resize(width(), top + kRowHeight + 6);
}

TFrmPasswordDetail::~TFrmPasswordDetail() = default;

TItemClassTest TFrmPasswordDetail::ItemClass() const {
    return IsItemOf<TQlPassword>;
}

void TFrmPasswordDetail::LoadItem(TQlItem* item) {
    if (!item) {
        TFrmDetailBase::LoadItem(item);
        edtPassword->clear();
        lblLocationValue->SetURL(QString());
        lblGeneratedValue->clear();
        return;
    }
    TSecureContents secure(*item);
    TFrmDetailBase::LoadItem(item);
    lblLocationValue->SetURL(QString::fromStdU16String(item->GetLocation()));
    SetPasswordText(edtPassword, item);
    lblGeneratedValue->setText(TimeText(item->GetCreatedAt()));
}

void TFrmPasswordDetail::resizeEvent(QResizeEvent* event) {
    TFrmDetailBase::resizeEvent(event);
    const int room = qMax(0, width() - kPasswordValueLeft - 8);
    lblLocationValue->resize(room, lblLocationValue->height());
    lblGeneratedValue->resize(room, lblGeneratedValue->height());
}

// --- TFrmPasswordEdit

TFrmPasswordEdit::TFrmPasswordEdit(TQlFormServices services, QWidget* owner)
    : TFrmEditBase(services.Dialogs, owner), m_services(services) {
    setObjectName(QStringLiteral("TFrmPasswordEdit"));
    setWindowTitle(tr("Password"));
    resize(kDesignClientWidth, kDesignClientHeight + 56);

    lblLocation = new QLabel(tr("&Location:"), this);
    lblLocation->setObjectName(QStringLiteral("lblLocation"));
    lblLocation->setGeometry(96, 68, 276, 16);
    edtLocation = new TQlTntEdit(this);
    edtLocation->setObjectName(QStringLiteral("edtLocation"));
    edtLocation->setGeometry(96, 86, 276, 24);
    lblLocation->setBuddy(edtLocation);

    lblPassword = new QLabel(tr("&Password:"), this);
    lblPassword->setObjectName(QStringLiteral("lblPassword"));
    lblPassword->setGeometry(96, 116, 276, 16);
    edtPassword = PasswordEdit(this);
    edtPassword->setGeometry(96, 134, 276 - kCopySize - 4, 24);
    QPalette grey = edtPassword->palette();
    grey.setColor(QPalette::Text, Qt::gray);
    edtPassword->setPalette(grey);
    lblPassword->setBuddy(edtPassword);
    btnCopy = CopyButton(this, edtPassword, m_services.Clipboard);
    btnCopy->setGeometry(96 + 276 - kCopySize, 135, kCopySize, kCopySize);
    btnCopy->setToolButtonStyle(Qt::ToolButtonIconOnly);

    SetAnchors(edtLocation, akLeft | akTop | akRight);
    SetAnchors(edtPassword, akLeft | akTop | akRight);
    SetAnchors(btnCopy, akTop | akRight);
    setTabOrder(edtTitle, edtLocation);
    setTabOrder(edtLocation, edtPassword);
    setTabOrder(edtPassword, btnOK);
}

TFrmPasswordEdit::~TFrmPasswordEdit() = default;

TItemClassTest TFrmPasswordEdit::ItemClass() const {
    return IsItemOf<TQlPassword>;
}

void TFrmPasswordEdit::LoadItem(TQlItem* item) {
    if (!item) {
        TFrmEditBase::LoadItem(item);
        edtLocation->clear();
        edtPassword->clear();
        return;
    }
    TSecureContents secure(*item);
    TFrmEditBase::LoadItem(item);
    edtLocation->setText(QString::fromStdU16String(item->GetLocation()));
    SetPasswordText(edtPassword, item);
}

void TFrmPasswordEdit::SaveItem() {
    TQlItem* item = Item();
    if (!item)
        return;
    TQlItemUpdate update(*item);
    TFrmEditBase::SaveItem();
    item->SetLocation(edtLocation->text().toStdU16String());
    update.Commit();
}

// --- TFrmPasswordNew

TFrmPasswordNew::TFrmPasswordNew(TQlFormServices services, QWidget* owner)
    : TFrmEditBase(services.Dialogs, owner), m_services(services) {
    setObjectName(QStringLiteral("TFrmPasswordNew"));
    setWindowTitle(tr("Password"));

    lblLocation = new QLabel(tr("&Where:"), this);
    lblLocation->setObjectName(QStringLiteral("lblLocation"));
    lblLocation->setGeometry(96, 66, 276, 16);
    edtLocation = new TQlTntEdit(this);
    edtLocation->setObjectName(QStringLiteral("edtLocation"));
    edtLocation->setGeometry(96, 84, 276, 24);
    // A hint, never a value: an untouched box saves no location.
    edtLocation->setPlaceholderText(tr("Service or Application Name"));
    lblLocation->setBuddy(edtLocation);

    FrmRandomPassword = new TFrmRandomPassword(m_services.Settings, m_services.Clipboard, this);
    FrmRandomPassword->move(0, 112);
    // The buttons follow the generator's height, not the dialog's edges.
    for (QPushButton* button : {btnOK, btnCancel})
        SetAnchors(button, akLeft | akTop);
    FrmRandomPassword->btnAdvanced->SetCollapsed(!m_services.Settings.Get(setting::AdvancedOpts));
    connect(FrmRandomPassword, &TFrmRandomPassword::AdvancedToggled, this, [this] { FitToGenerator(); });
    FitToGenerator();
    setTabOrder(edtTitle, edtLocation);
    setTabOrder(edtLocation, FrmRandomPassword);
}

TFrmPasswordNew::~TFrmPasswordNew() = default;

void TFrmPasswordNew::FitToGenerator() {
    // The buttons stay below the generator as its options fold and unfold.
    const int bottom = FrmRandomPassword->geometry().bottom() + 1;
    setFixedSize(qMax(kDesignClientWidth, FrmRandomPassword->width()), bottom + 8 + 25 + 10);
    btnOK->move(btnOK->x(), bottom + 8);
    btnCancel->move(btnCancel->x(), bottom + 8);
}

TItemClassTest TFrmPasswordNew::ItemClass() const {
    return IsItemOf<TQlPassword>;
}

void TFrmPasswordNew::LoadItem(TQlItem* item) {
    TFrmEditBase::LoadItem(item);
    edtLocation->clear();
    FrmRandomPassword->Generate(this);
}

void TFrmPasswordNew::SaveItem() {
    TQlItem* item = Item();
    if (!item)
        return;
    TQlItemUpdate update(*item);
    TFrmEditBase::SaveItem();
    item->SetLocation(edtLocation->text().toStdU16String());
    if (auto* password = dynamic_cast<TQlPassword*>(item)) {
        const platform::crypt2::SecretUtf8 text(FrmRandomPassword->edtPassword->text().toStdString());
        password->SetPassword(text.Get());
    }
    update.Commit();
}

std::string NewPassword(TFrmPasswordNew& dialog, TKeychain& keychain, TQlCategories& categories,
                        const std::string& folderUuid) {
    TQlSystemCategory& category = categories.GetGeneratedPasswords();
    const TItemFactoryMaker make = [&] {
        return std::make_unique<TQlItemFactory>(keychain, folderUuid, std::string(), u"New Password",
                                                "passwords.Password", category);
    };
    return RunNewItemDialog(dialog, keychain, make, [&dialog](TQlItem* item) {
        const QString title = dialog.edtTitle->text();
        const QString location = dialog.edtLocation->text();
        const QString password = dialog.FrmRandomPassword->edtPassword->text();
        dialog.LoadItem(item);
        dialog.edtTitle->setText(title);
        dialog.edtLocation->setText(location);
        dialog.FrmRandomPassword->edtPassword->setText(password);
    });
}

}  // namespace quillet
