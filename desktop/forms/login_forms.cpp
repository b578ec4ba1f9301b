#include "desktop/forms/login_forms.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>

#include <algorithm>
#include <filesystem>

#include "desktop/anchors.h"
#include "desktop/auto_type.h"
#include "desktop/clipboard_buttons.h"
#include "desktop/field_editors.h"
#include "desktop/forms/generate_password_form.h"
#include "desktop/forms/item_form_support.h"
#include "desktop/forms/note_forms.h"
#include "desktop/hyperlink.h"
#include "desktop/masked_edit.h"
#include "platform/errors.h"
#include "vault/app/settings.h"
#include "vault/crypt/password_generator.h"
#include "vault/files/file_procs.h"
#include "vault/items/open_contents.h"
#include "vault/items/ql_items.h"
#include "vault/keychain/categories.h"
#include "vault/keychain/item_factory.h"
#include "vault/net/thumbs.h"
#include "vault/text/ql_consts.h"
#include "vault/ui/attachments.h"
#include "vault/ui/clipboard.h"
#include "vault/ui/images.h"
#include "vault/ui/progress_dlg_form.h"
#include "vault/ui/ql_dialogs.h"
#include "widgets/password_echo.h"
#include "widgets/random_password_frame.h"

namespace quillet {
namespace {

const char* const kLoginTagProperty = "quilletTag";
constexpr int kLoginGap = 6;
constexpr int kLoginCaptionDrop = 3;
constexpr int kLabelLeft = 8;
constexpr int kLabelWidth = 100;
constexpr int kValueLeft = kLabelLeft + kLabelWidth + 8;
constexpr int kButtonSize = 22;
constexpr int kRightMargin = 8;
constexpr int kScopeNever = 3;

const char* const kTypeNames[] = {"unknown", "text",   "password", "button", "checkbox",
                                  "image",   "select", "textarea", "radio"};
const char* const kDesignationNames[] = {"none", "username", "password"};

QLabel* GreyLabel(const QString& caption, QWidget* parent, const char* name) {
    auto* label = new QLabel(caption, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignRight | Qt::AlignTop);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// A read-only value on the button-face colour.
void ReadOnlyLook(QWidget* edit) {
    QPalette colours = edit->palette();
    colours.setColor(QPalette::Base, colours.color(QPalette::Button));
    edit->setPalette(colours);
}

TQlTntEdit* ReadOnlyEdit(QWidget* parent, const char* name) {
    auto* edit = new TQlTntEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setReadOnly(true);
    ReadOnlyLook(edit);
    return edit;
}

QToolButton* CopyButton(QWidget* parent, const char* name) {
    auto* button = new TClipboardButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    const QImage glyph = LoadPngResource(QStringLiteral("Copy"));
    if (!glyph.isNull())
        button->setIcon(QPixmap::fromImage(glyph));
    return button;
}

// The controls were placed for the form's final size: anchors count from there,
// not from the base form's design size.
void RebaseAnchors(QWidget* form) {
    for (QWidget* child : form->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (GetAnchors(child) != TAnchors(akLeft | akTop))
            SetAnchors(child, GetAnchors(child));
}

void CopyFieldSecret(TQlClipboard& clipboard, const QString& text) {
    clipboard.CopyText(text.toStdU16String());
}

}  // namespace

QString LoginFieldTypeName(std::uint8_t kind) {
    return kind < std::size(kTypeNames) ? QString::fromLatin1(kTypeNames[kind]) : QString();
}

QString LoginDesignationName(std::uint8_t designation) {
    return QString::fromLatin1(kDesignationNames[designation < 3 ? designation : 0]);
}

// ---------------------------------------------------------------- detail

TFrmLoginDetail::TFrmLoginDetail(TQlFormServices services, QWidget* parent)
    : TFrmAttachmentDetail(services.Dialogs, parent), m_services(services) {
    setObjectName(QStringLiteral("TFrmLoginDetail"));
    int y = kHeaderHeight + kLoginGap;
    const int rowHeight = 22;

    lblLocation = GreyLabel(tr("Location:"), this, "lblLocation");
    lblLocationValue = new TQlLabel({services.Settings, services.Dialogs, services.UrlOpener}, this);
    lblLocationValue->setObjectName(QStringLiteral("lblLocationValue"));
    lblLocation->setGeometry(kLabelLeft, y + kLoginCaptionDrop, kLabelWidth, 16);
    lblLocationValue->setGeometry(kValueLeft, y + kLoginCaptionDrop, 200, 16);
    y += rowHeight + kLoginGap;

    lblUserName = GreyLabel(tr("Username:"), this, "lblUserName");
    edtUserName = ReadOnlyEdit(this, "edtUserName");
    btnUserName = CopyButton(this, "btnUserName");
    btnAutoTypeUserName = new TAutoTypeButton(this);
    btnAutoTypeUserName->setObjectName(QStringLiteral("btnAutoTypeUserName"));
    lblUserName->setGeometry(kLabelLeft, y + kLoginCaptionDrop, kLabelWidth, 16);
    edtUserName->setGeometry(kValueLeft, y, 200, rowHeight);
    y += rowHeight + kLoginGap;

    lblPassword = GreyLabel(tr("Password:"), this, "lblPassword");
    edtPassword = ReadOnlyEdit(this, "edtPassword");
    edtPassword->SetPasswordChar(true);
    edtPassword->SetMasked(Concealed());
    btnPassword = CopyButton(this, "btnPassword");
    btnAutoTypePassword = new TAutoTypeButton(this);
    btnAutoTypePassword->setObjectName(QStringLiteral("btnAutoTypePassword"));
    lblPassword->setGeometry(kLabelLeft, y + kLoginCaptionDrop, kLabelWidth, 16);
    edtPassword->setGeometry(kValueLeft, y, 200, rowHeight);
    y += rowHeight + kLoginGap;

    lblNotes = GreyLabel(tr("Notes:"), this, "lblNotes");
    edtNotes = new QPlainTextEdit(this);
    edtNotes->setObjectName(QStringLiteral("edtNotes"));
    edtNotes->setReadOnly(true);
    edtNotes->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    edtNotes->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ReadOnlyLook(edtNotes);
    lblNotes->setGeometry(kLabelLeft, y + kLoginCaptionDrop, kLabelWidth, 16);
    edtNotes->setGeometry(kValueLeft, y, 200, rowHeight);

    lblAttachments = GreyLabel(tr("Attachments:"), this, "lblAttachments");
    lblSecurity = GreyLabel(tr("iPhone Security:"), this, "lblSecurity");
    edtSecurity = ReadOnlyEdit(this, "edtSecurity");

    connect(btnUserName, &QToolButton::clicked, this,
            [this] { CopyFieldSecret(m_services.Clipboard, edtUserName->text()); });
    connect(btnPassword, &QToolButton::clicked, this,
            [this] { CopyFieldSecret(m_services.Clipboard, edtPassword->text()); });
    connect(btnAutoTypeUserName, &QToolButton::clicked, this,
            [this] { TypeInto(edtUserName, QStringLiteral("username")); });
    connect(btnAutoTypePassword, &QToolButton::clicked, this,
            [this] { TypeInto(edtPassword, QStringLiteral("password")); });
    PlaceColumns();
}

TFrmLoginDetail::~TFrmLoginDetail() = default;

TItemClassTest TFrmLoginDetail::ItemClass() const {
    return IsItemOf<TQlLogin>;
}

int TFrmLoginDetail::Tag(const QWidget* widget) {
    return widget->property(kLoginTagProperty).toInt();
}

void TFrmLoginDetail::TypeInto(TQlEdit* edit, const QString& what) {
    IQlAutoType& autoType = m_services.AutoType;
    TWindowHandle target = autoType.FindAutoTypeTarget();
    if (!target)
        return;
    if (autoType.ConfirmAutoType(this, what, target) != mrOk)
        return;
    autoType.TypeText(target, edit->text());
}

void TFrmLoginDetail::FreeRows() {
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (Tag(child) > 0) {
            if (auto* edit = qobject_cast<QLineEdit*>(child))
                edit->clear();
            delete child;
        }
    }
}

int TFrmLoginDetail::AddSectionHead(const QString& caption, int y) {
    const int left = lblNotes->x();
    auto* bevel = new QFrame(this);
    bevel->setProperty(kLoginTagProperty, 1);
    bevel->setFrameShape(QFrame::HLine);
    bevel->setFrameShadow(QFrame::Sunken);
    bevel->setGeometry(left, y + kLoginGap, qMax(0, width() - 2 * left), 2);
    SetAnchors(bevel, akLeft | akTop | akRight);
    auto* head = new QLabel(caption, this);
    head->setProperty(kLoginTagProperty, 1);
    head->setObjectName(QStringLiteral("lblSection"));
    head->setTextFormat(Qt::PlainText);
    head->setAutoFillBackground(true);
    head->setForegroundRole(QPalette::PlaceholderText);
    head->adjustSize();
    head->move(left + 12, y);
    bevel->show();
    head->show();
    head->raise();
    return y + head->height() + kLoginGap;
}

QLabel* TFrmLoginDetail::AddNameLabel(const QString& name, int y) {
    auto* label = GreyLabel(QString(), this, "lblField");
    label->setProperty(kLoginTagProperty, 1);
    label->setGeometry(lblNotes->x(), y, lblNotes->width(), lblNotes->height());
    // A name wider than the label is cut with an ellipsis.
    label->setText(label->fontMetrics().elidedText(name, Qt::ElideRight, label->width()));
    label->show();
    return label;
}

TQlTntEdit* TFrmLoginDetail::AddValueEdit(const QString& value, bool secret, int y) {
    auto* edit = ReadOnlyEdit(this, "edtField");
    edit->setProperty(kLoginTagProperty, 1);
    if (secret) {
        edit->SetPasswordChar(true);
        edit->SetMasked(Concealed());
    }
    edit->setText(value);
    edit->setGeometry(edtNotes->x(), y, edtNotes->width(), edtUserName->height());
    SetAnchors(edit, akLeft | akTop | akRight);
    edit->show();
    return edit;
}

void TFrmLoginDetail::LoadItem(TQlItem* item) {
    // No flicker while the rows are rebuilt.
    QWidget* window = this->window();
    QWidget* frozen = window && window->isMaximized() && parentWidget() ? parentWidget() : window;
    const bool wasEnabled = frozen ? frozen->updatesEnabled() : true;
    if (frozen)
        frozen->setUpdatesEnabled(false);
    int y = edtSecurity->y() + edtSecurity->height() + kLoginGap;
    struct TFinish {
        TFrmLoginDetail* frame;
        QWidget* frozen;
        bool wasEnabled;
        int& y;
        ~TFinish() {
            frame->resize(frame->width(), y);
            if (frozen)
                frozen->setUpdatesEnabled(wasEnabled);
        }
    } finish{this, frozen, wasEnabled, y};

    // The last item's rows go first, so a load that fails shows none of them.
    FreeRows();
    TSecureContents secure(item);
    m_login = dynamic_cast<TQlLogin*>(item);
    TFrmDetailBase::LoadItem(item);
    LoadAttachments(item);
    edtUserName->clear();
    edtPassword->clear();

    const QString location = item ? QString::fromStdU16String(item->GetLocation()) : QString();
    lblLocationValue->SetURL(location);
    edtNotes->setPlainText(item ? ItemTextToEditor(item->GetNotes()) : QString());
    MemoLinesHeight(edtNotes);
    PlaceColumns();
    const bool high = !item || item->GetSecurityLevel() != "SL3";
    edtSecurity->setText(QString::fromStdString(SecurityLevelName(high)));
    y = edtSecurity->y() + edtSecurity->height() + kLoginGap;
    if (!m_login)
        return;

    TQlFields& fields = m_login->GetFields();
    fields.Load();
    TQlHistory& history = m_login->GetPasswordHistory();
    history.Load();
    {
        const platform::crypt2::SecretU16 userName(fields.GetUsername());
        const platform::crypt2::SecretU16 password(fields.GetPassword());
        edtUserName->setText(QString::fromStdU16String(userName.Get()));
        edtPassword->setText(QString::fromStdU16String(password.Get()));
    }

    if (fields.GetCount() > 0 && m_login->HasCustomFields()) {
        y = AddSectionHead(tr(" All Fields "), y);
        for (int i = 0; i < fields.GetCount(); ++i) {
            TQlField& field = fields.GetField(i);
            const QString name = QString::fromStdU16String(field.GetName());
            const QString value = QString::fromStdU16String(field.GetValue());
            const bool blank = value.trimmed().isEmpty();
            switch (field.GetKind()) {
                case fkCheckbox: {
                    AddNameLabel(name, y + 1);
                    auto* check = new QCheckBox(this);
                    check->setObjectName(QStringLiteral("chkField"));
                    check->setProperty(kLoginTagProperty, 1);
                    check->setChecked(!blank);
                    check->setEnabled(false);
                    check->adjustSize();
                    check->move(edtNotes->x(), y);
                    check->show();
                    y += check->height() + kLoginGap;
                    break;
                }
                case fkText:
                case fkPassword:
                case fkSelect:
                    if (blank)
                        break;
                    AddNameLabel(name, y + kLoginCaptionDrop);
                    y += AddValueEdit(value, field.GetKind() == fkPassword, y)->height() + kLoginGap;
                    break;
                default:
                    break;
            }
        }
    }

    if (history.GetCount() > 0) {
        y = AddSectionHead(tr(" Password History "), y);
        for (int i = 0; i < history.GetCount(); ++i) {
            const TQlHistoryItem& entry = history.GetEntry(i);
            const QString value = QString::fromStdU16String(entry.value);
            if (value.trimmed().isEmpty())
                continue;
            AddNameLabel(QLocale().toString(entry.time.date(), QLocale::ShortFormat), y + kLoginCaptionDrop);
            y += AddValueEdit(value, true, y)->height() + kLoginGap;
        }
    }
}

void TFrmLoginDetail::PlaceColumns() {
    const int right = width() - kRightMargin;
    const int buttons = 2 * kButtonSize + 4;
    const int wide = qMax(40, right - kValueLeft);
    const int narrow = qMax(40, wide - buttons - 4);
    lblLocationValue->resize(wide, lblLocationValue->height());
    edtUserName->resize(narrow, edtUserName->height());
    edtPassword->resize(narrow, edtPassword->height());
    for (auto [edit, copy, type] : {std::tuple{edtUserName, btnUserName, btnAutoTypeUserName},
                                    std::tuple{edtPassword, btnPassword, btnAutoTypePassword}}) {
        const int top = edit->y() + (edit->height() - kButtonSize) / 2;
        copy->setGeometry(edit->x() + edit->width() + 4, top, kButtonSize, kButtonSize);
        type->setGeometry(copy->x() + kButtonSize + 4, top, kButtonSize, kButtonSize);
    }
    edtNotes->resize(wide, edtNotes->height());
    // The list, then the level, each below the one above.
    int y = edtNotes->y() + edtNotes->height() + kLoginGap;
    lvAttachments->setGeometry(kValueLeft, y, wide, lvAttachments->height());
    lblAttachments->setGeometry(kLabelLeft, y + kLoginCaptionDrop, kLabelWidth, 16);
    y += lvAttachments->height() + kLoginGap;
    lblSecurity->setGeometry(kLabelLeft, y + kLoginCaptionDrop, kLabelWidth, 16);
    edtSecurity->setGeometry(kValueLeft, y, wide, 22);
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (Tag(child) > 0 && qobject_cast<QLineEdit*>(child))
            child->resize(wide, child->height());
}

void TFrmLoginDetail::resizeEvent(QResizeEvent* event) {
    TFrmAttachmentDetail::resizeEvent(event);
    PlaceColumns();
}

// ---------------------------------------------------------------- field dialog

TFrmLoginField::TFrmLoginField(TQlFormServices services, QWidget* owner)
    : QDialog(owner), m_services(services) {
    setObjectName(QStringLiteral("TFrmLoginField"));
    setWindowTitle(tr("Login Field"));
    resize(314, 161);

    auto* lblName = new QLabel(tr("&Name:"), this);
    edtName = new TQlTntEdit(this);
    edtName->setObjectName(QStringLiteral("edtName"));
    lblName->setBuddy(edtName);
    auto* lblValue = new QLabel(tr("&Value:"), this);
    edtValue = new TQlTntEdit(this);
    edtValue->setObjectName(QStringLiteral("edtValue"));
    lblValue->setBuddy(edtValue);
    btnGenerate = new QPushButton(tr("&Generate"), this);
    btnGenerate->setObjectName(QStringLiteral("btnGenerate"));
    btnGenerate->setAutoDefault(false);
    auto* lblType = new QLabel(tr("&Type:"), this);
    cboType = new QComboBox(this);
    cboType->setObjectName(QStringLiteral("cboType"));
    lblType->setBuddy(cboType);
    for (std::uint8_t kind = 0; kind < std::size(kTypeNames); ++kind)
        cboType->addItem(LoginFieldTypeName(kind), kind);
    auto* lblDesignation = new QLabel(tr("&Designation:"), this);
    cboDesignation = new QComboBox(this);
    cboDesignation->setObjectName(QStringLiteral("cboDesignation"));
    lblDesignation->setBuddy(cboDesignation);
    for (std::uint8_t designation = 0; designation < 3; ++designation)
        cboDesignation->addItem(LoginDesignationName(designation), designation);
    btnOK = new QPushButton(tr("OK"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setDefault(true);
    btnCancel = new QPushButton(tr("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));

    const int labelWidth = 80;
    const int left = 8 + labelWidth + 4;
    int y = 10;
    for (auto [label, control] : {std::pair<QLabel*, QWidget*>{lblName, edtName},
                                  {lblValue, edtValue},
                                  {lblType, cboType},
                                  {lblDesignation, cboDesignation}}) {
        label->setGeometry(8, y + 3, labelWidth, 16);
        control->setGeometry(left, y, 314 - left - 8, 22);
        y += 28;
    }
    edtValue->resize(edtValue->width() - 84, edtValue->height());
    btnGenerate->setGeometry(edtValue->x() + edtValue->width() + 4, edtValue->y() - 1, 80, 24);
    cboType->resize(120, cboType->height());
    cboDesignation->resize(120, cboDesignation->height());
    btnOK->setGeometry(314 - 8 - 75 - 6 - 75, 161 - 8 - 25, 75, 25);
    btnCancel->setGeometry(314 - 8 - 75, 161 - 8 - 25, 75, 25);
    setFixedSize(314, 161);

    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnGenerate, &QPushButton::clicked, this, &TFrmLoginField::GenerateClick);
    connect(edtName, &QLineEdit::textChanged, this, &TFrmLoginField::UpdateButtons);
    connect(edtValue, &QLineEdit::textChanged, this, &TFrmLoginField::UpdateButtons);
    connect(cboType, &QComboBox::currentIndexChanged, this, &TFrmLoginField::UpdateButtons);

    cboType->setCurrentIndex(cboType->findData(static_cast<int>(fkText)));
    cboDesignation->setCurrentIndex(0);
    edtValue->SetRevealWhileTyping(true);
    SetConcealed(m_services.Settings.Get(setting::ConcealPasswords));
    UpdateButtons();
}

void TFrmLoginField::SetConcealed(bool concealed) {
    edtValue->SetMasked(concealed);
}

TFrmLoginField::~TFrmLoginField() {
    edtValue->clear();
}

bool TFrmLoginField::LoadField(const TQlField* field) {
    if (!field)
        return false;
    edtName->setText(QString::fromStdU16String(field->GetName()));
    edtValue->setText(QString::fromStdU16String(field->GetValue()));
    cboType->setCurrentIndex(cboType->findData(static_cast<int>(field->GetKind())));
    cboDesignation->setCurrentIndex(cboDesignation->findData(static_cast<int>(field->GetDesignation())));
    UpdateButtons();
    return true;
}

void TFrmLoginField::SaveField(TQlField& field) const {
    field.SetName(edtName->text().toStdU16String());
    field.SetValue(edtValue->text().toStdU16String());
    field.SetKind(static_cast<std::uint8_t>(cboType->currentData().toInt()));
    field.SetDesignation(static_cast<std::uint8_t>(cboDesignation->currentData().toInt()));
}

void TFrmLoginField::UpdateButtons() {
    const bool password = cboType->currentData().toInt() == fkPassword;
    btnOK->setEnabled(!edtName->text().trimmed().isEmpty());
    btnGenerate->setEnabled(password);
    edtValue->SetPasswordChar(password);
}

void TFrmLoginField::GenerateClick() {
    TFrmGeneratePassword generator(m_services, this);
    if (generator.exec() == QDialog::Accepted)
        edtValue->setText(generator.FrmRandomPassword->edtPassword->text());
}

// ---------------------------------------------------------------- edit dialog

TFrmLoginEdit::TFrmLoginEdit(TQlFormServices services, QWidget* owner)
    : TFrmEditBase(services.Dialogs, owner), m_services(services) {
    setObjectName(QStringLiteral("TFrmLoginEdit"));
    setWindowTitle(tr("Login"));
    setSizeGripEnabled(true);
    resize(382, 391);
    setMinimumSize(390 - 8, 412 - 21);

    const int left = 96;
    const int width = 276;
    lblLocation = new QLabel(tr("&Location:"), this);
    lblLocation->setObjectName(QStringLiteral("lblLocation"));
    lblLocation->setGeometry(left, 66, width, 16);
    edtLocation = new TQlTntEdit(this);
    edtLocation->setObjectName(QStringLiteral("edtLocation"));
    edtLocation->setGeometry(left, 84, width, 24);
    lblLocation->setBuddy(edtLocation);
    btnDeleteThumb = new QPushButton(tr("Delete Icon"), this);
    btnDeleteThumb->setObjectName(QStringLiteral("btnDeleteThumb"));
    btnDeleteThumb->setGeometry(left, 112, 100, 22);
    btnDownloadThumb = new QPushButton(tr("Download Icon"), this);
    btnDownloadThumb->setObjectName(QStringLiteral("btnDownloadThumb"));
    btnDownloadThumb->setGeometry(left + 104, 112, 110, 22);
    btnDownloadThumb->setEnabled(false);
    for (QPushButton* button : {btnDeleteThumb, btnDownloadThumb})
        button->setAutoDefault(false);

    lblNotes = new QLabel(tr("&Notes:"), this);
    lblNotes->setObjectName(QStringLiteral("lblNotes"));
    lblNotes->setGeometry(8, 142, 80, 16);
    lblNotes->setAlignment(Qt::AlignRight | Qt::AlignTop);
    edtNotes = new QPlainTextEdit(this);
    edtNotes->setObjectName(QStringLiteral("edtNotes"));
    edtNotes->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    edtNotes->setTabChangesFocus(true);
    edtNotes->setGeometry(left, 140, width, 56);
    lblNotes->setBuddy(edtNotes);

    lblScope = new QLabel(tr("S&cope:"), this);
    lblScope->setGeometry(8, 204, 80, 16);
    lblScope->setAlignment(Qt::AlignRight | Qt::AlignTop);
    chkDisplay = new QCheckBox(tr("&Display in web browser(s)"), this);
    chkDisplay->setObjectName(QStringLiteral("chkDisplay"));
    chkDisplay->setGeometry(left, 202, width, 20);
    lblScope->setBuddy(chkDisplay);

    lblAutoSubmit = new QLabel(tr("&Submit:"), this);
    lblAutoSubmit->setGeometry(8, 230, 80, 16);
    lblAutoSubmit->setAlignment(Qt::AlignRight | Qt::AlignTop);
    cboAutoSubmit = new QComboBox(this);
    cboAutoSubmit->setObjectName(QStringLiteral("cboAutoSubmit"));
    cboAutoSubmit->addItems({tr("if auto-submit is ON"), tr("Always"), tr("Never")});
    cboAutoSubmit->setGeometry(left, 226, 200, 24);
    lblAutoSubmit->setBuddy(cboAutoSubmit);

    lblSecurity = new QLabel(tr("i&Phone:"), this);
    lblSecurity->setGeometry(8, 258, 80, 16);
    lblSecurity->setAlignment(Qt::AlignRight | Qt::AlignTop);
    cboSecurity = new QComboBox(this);
    cboSecurity->setObjectName(QStringLiteral("cboSecurity"));
    cboSecurity->addItems({tr("High Security (Master Password)"), tr("Low Security (4-Digit Code)")});
    cboSecurity->setGeometry(left, 254, 240, 24);
    lblSecurity->setBuddy(cboSecurity);

    lvFields = new QTreeWidget(this);
    lvFields->setObjectName(QStringLiteral("lvFields"));
    lvFields->setRootIsDecorated(false);
    lvFields->setSelectionMode(QAbstractItemView::SingleSelection);
    lvFields->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvFields->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvFields->setHeaderLabels({tr("Name"), tr("Value"), tr("Type"), tr("Designation")});
    lvFields->header()->setSectionsClickable(false);
    lvFields->header()->setStretchLastSection(false);
    // Type and Designation as wide as their longest word; the name and the
    // value share the rest, so neither is cut while the other has room.
    const int word = lvFields->fontMetrics().horizontalAdvance(QStringLiteral("password")) + 16;
    const int widths[] = {100, 120, word, std::max(word, 80)};
    for (int column = 0; column < 4; ++column)
        lvFields->setColumnWidth(column, widths[column]);
    // The value takes the room the names leave (FillFields), so a user name
    // is not cut beside a half-empty name column.
    lvFields->header()->setSectionResizeMode(1, QHeaderView::Stretch);
    lvFields->setGeometry(8, 286, 366, 66);
    lvFields->viewport()->installEventFilter(this);
    lvFields->installEventFilter(this);

    btnAdd = new QToolButton(this);
    btnAdd->setObjectName(QStringLiteral("btnAdd"));
    btnAdd->setText(tr("  Add"));
    btnAdd->setAutoRaise(true);
    btnAdd->setGeometry(8, 360, 64, 24);
    btnDelete = new QToolButton(this);
    btnDelete->setObjectName(QStringLiteral("btnDelete"));
    btnDelete->setText(tr("  Delete"));
    btnDelete->setAutoRaise(true);
    btnDelete->setGeometry(76, 360, 64, 24);
    btnDelete->setEnabled(false);

    pmDesignation = new QMenu(this);
    pmDesignation->setObjectName(QStringLiteral("pmDesignation"));
    for (int tag = 0; tag < 3; ++tag) {
        QAction* action = pmDesignation->addAction(LoginDesignationName(static_cast<std::uint8_t>(tag)));
        action->setData(tag);
        action->setCheckable(true);
    }

    btnOK->setGeometry(216, 360, 75, 25);
    btnCancel->setGeometry(297, 360, 75, 25);

    for (QWidget* control : std::initializer_list<QWidget*>{edtLocation, edtNotes, cboSecurity})
        SetAnchors(control, akLeft | akTop | akRight);
    SetAnchors(lvFields, akLeft | akTop | akRight | akBottom);
    SetAnchors(btnAdd, akLeft | akBottom);
    SetAnchors(btnDelete, akLeft | akBottom);

    connect(edtLocation, &QLineEdit::textChanged, this, [this](const QString& text) {
        btnDownloadThumb->setEnabled(!text.isEmpty() && text.contains(QLatin1String("://")));
    });
    connect(btnDeleteThumb, &QPushButton::clicked, this, &TFrmLoginEdit::DeleteThumbClick);
    connect(btnDownloadThumb, &QPushButton::clicked, this, &TFrmLoginEdit::DownloadThumbClick);
    connect(btnAdd, &QToolButton::clicked, this, &TFrmLoginEdit::AddClick);
    connect(btnDelete, &QToolButton::clicked, this, &TFrmLoginEdit::DeleteClick);
    connect(lvFields, &QTreeWidget::itemSelectionChanged, this, [this] {
        if (!m_updating)
            UpdateButtons();
    });
    connect(pmDesignation, &QMenu::triggered, this, &TFrmLoginEdit::DesignationChosen);
    setTabOrder(edtTitle, edtLocation);
    setTabOrder(edtLocation, edtNotes);
    RebaseAnchors(this);
}

TFrmLoginEdit::~TFrmLoginEdit() {
    // The download reports to nobody once the dialog is gone.
    if (m_thumb)
        m_thumb->Terminate();
}

TItemClassTest TFrmLoginEdit::ItemClass() const {
    return IsItemOf<TQlLogin>;
}

TQlLogin* TFrmLoginEdit::EditedLogin() const {
    return dynamic_cast<TQlLogin*>(Item());
}

void TFrmLoginEdit::LoadItem(TQlItem* item) {
    TSecureContents secure(item);
    TFrmEditBase::LoadItem(item);
    lvFields->clear();
    if (!item)
        return;
    edtLocation->setText(QString::fromStdU16String(item->GetLocation()));
    edtNotes->setPlainText(ItemTextToEditor(item->GetNotes()));
    chkDisplay->setChecked(GetOpenContents().GetScope(item->GetItemObject()) != kScopeNever);
    cboSecurity->setCurrentIndex(item->GetSecurityLevel() == "SL3" ? 1 : 0);
    if (TQlLogin* login = EditedLogin()) {
        const int autosubmit = login->GetAutosubmit();
        cboAutoSubmit->setCurrentIndex(autosubmit >= 0 && autosubmit <= 2 ? autosubmit : 0);
        login->GetFields().Load();
        FillFields(nullptr);
    }
    btnDeleteThumb->setEnabled(ThumbExists());
}

void TFrmLoginEdit::SaveItem() {
    if (TakeSavedOnAccept())
        return;
    TQlItem* item = Item();
    if (!item)
        return;
    TQlItemUpdate update(*item);
    TFrmEditBase::SaveItem();
    item->SetLocation(edtLocation->text().toStdU16String());
    item->SetNotes(TrimmedNotes(edtNotes));
    const bool shown = GetOpenContents().GetScope(item->GetItemObject()) != kScopeNever;
    if (chkDisplay->isChecked() != shown)
        item->SetScope(chkDisplay->isChecked() ? 0 : kScopeNever);
    item->SetHighSecurity(cboSecurity->currentIndex() != 1);
    if (TQlLogin* login = EditedLogin()) {
        login->SetAutosubmit(cboAutoSubmit->currentIndex());
        login->GetFields().Save();
    }
    update.Commit();
}

void TFrmLoginEdit::accept() {
    SaveAndAccept();
}

void TFrmLoginEdit::showEvent(QShowEvent* event) {
    TFrmEditBase::showEvent(event);
    // The concealment is set after the load: the rows follow it now.
    for (int i = 0; i < lvFields->topLevelItemCount(); ++i)
        RefreshRow(lvFields->topLevelItem(i));
}

void TFrmLoginEdit::UpdateButtons() {
    TFrmEditBase::UpdateButtons();
    btnDelete->setEnabled(!lvFields->selectedItems().isEmpty());
}

void TFrmLoginEdit::FillFields(const TQlField* select) {
    TQlLogin* login = EditedLogin();
    m_updating = true;
    struct TDone {
        TFrmLoginEdit* form;
        ~TDone() { form->m_updating = false; }
    } done{this};
    QTreeWidgetItem* selected = nullptr;
    lvFields->setUpdatesEnabled(false);
    lvFields->clear();
    if (login) {
        TQlFields& fields = login->GetFields();
        for (int i = 0; i < fields.GetCount(); ++i) {
            TQlField& field = fields.GetField(i);
            if (field.GetDeleted())
                continue;
            auto* row = new QTreeWidgetItem(lvFields);
            row->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(&field)));
            RefreshRow(row);
            if (&field == select)
                selected = row;
        }
    }
    // The names as wide as the longest, but never more than a third of the list.
    lvFields->resizeColumnToContents(0);
    lvFields->setColumnWidth(
        0, std::clamp(lvFields->columnWidth(0) + 8, 60, std::max(60, lvFields->viewport()->width() / 3)));
    lvFields->setUpdatesEnabled(true);
    if (selected) {
        lvFields->setCurrentItem(selected);
        selected->setSelected(true);
        lvFields->scrollToItem(selected);
    }
    UpdateButtons();
}

static TQlField* FieldOf(QTreeWidgetItem* row) {
    return row ? static_cast<TQlField*>(row->data(0, Qt::UserRole).value<void*>()) : nullptr;
}

void TFrmLoginEdit::RefreshRow(QTreeWidgetItem* row) {
    const TQlField* field = FieldOf(row);
    if (!field)
        return;
    row->setText(0, QString::fromStdU16String(field->GetName()));
    row->setToolTip(0, row->text(0));  // a long name, cut in its column
    // A password field's value stays hidden while passwords are concealed.
    if (field->GetKind() == fkPassword && Concealed() && !field->GetValue().empty())
        row->setText(1, QString(8, QChar(0x2022)));
    else
        row->setText(1, QString::fromStdU16String(field->GetValue()));
    row->setText(2, LoginFieldTypeName(field->GetKind()));
    row->setText(3, LoginDesignationName(field->GetDesignation()));
}

void TFrmLoginEdit::AddClick() {
    TQlLogin* login = EditedLogin();
    if (!login)
        return;
    TFrmLoginField dialog(m_services, this);
    dialog.SetConcealed(Concealed());
    if (dialog.exec() != QDialog::Accepted)
        return;
    TQlField& field = login->GetFields().Add(true);
    dialog.SaveField(field);
    FillFields(&field);
}

void TFrmLoginEdit::DeleteClick() {
    TQlField* field = FieldOf(lvFields->currentItem());
    if (!field || lvFields->selectedItems().isEmpty())
        return;
    field->SetDeleted(true);
    FillFields(nullptr);
}

void TFrmLoginEdit::EditField(QTreeWidgetItem* row) {
    TQlField* field = FieldOf(row);
    if (!field)
        return;
    TFrmLoginField dialog(m_services, this);
    dialog.SetConcealed(Concealed());
    dialog.LoadField(field);
    if (dialog.exec() != QDialog::Accepted)
        return;
    dialog.SaveField(*field);
    RefreshRow(row);
}

void TFrmLoginEdit::SetDesignation(std::uint8_t designation) {
    TQlField* chosen = FieldOf(lvFields->currentItem());
    if (!chosen || chosen->GetDesignation() == designation)
        return;
    chosen->SetDesignation(designation);
    for (int i = 0; i < lvFields->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = lvFields->topLevelItem(i);
        TQlField* field = FieldOf(row);
        if (designation != fdNone && field && field != chosen && field->GetDesignation() == designation)
            field->SetDesignation(fdNone);
        if (field)
            row->setText(3, LoginDesignationName(field->GetDesignation()));
    }
}

void TFrmLoginEdit::DesignationChosen(QAction* action) {
    SetDesignation(static_cast<std::uint8_t>(action->data().toInt()));
}

QRect TFrmLoginEdit::CellRect(QTreeWidgetItem* row, int column) const {
    QRect bounds = lvFields->visualItemRect(row);
    int left = bounds.left();
    for (int c = 0; c < column; ++c)
        left += lvFields->header()->sectionSize(c);
    return QRect(left, bounds.top(), lvFields->header()->sectionSize(column), bounds.height());
}

bool TFrmLoginEdit::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lvFields->viewport()) {
        if (event->type() == QEvent::MouseButtonPress) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            QTreeWidgetItem* row = lvFields->itemAt(mouse->position().toPoint());
            if (row && FieldOf(row) && CellRect(row, 3).contains(mouse->position().toPoint())) {
                lvFields->setCurrentItem(row);
                row->setSelected(true);
                const int designation = FieldOf(row)->GetDesignation();
                for (QAction* action : pmDesignation->actions())
                    action->setChecked(action->data().toInt() == designation);
                pmDesignation->popup(lvFields->viewport()->mapToGlobal(CellRect(row, 3).bottomLeft()));
                return true;
            }
        } else if (event->type() == QEvent::MouseButtonDblClick) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            QTreeWidgetItem* row = lvFields->currentItem();
            if (row && !CellRect(row, 3).contains(mouse->position().toPoint()))
                EditField(row);
            return true;
        }
    } else if (watched == lvFields && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        switch (key->key()) {
            case Qt::Key_Insert:
                if (btnAdd->isEnabled())
                    btnAdd->click();
                return true;
            case Qt::Key_Delete:
                if (btnDelete->isEnabled())
                    btnDelete->click();
                return true;
            case Qt::Key_F2:
                EditField(lvFields->currentItem());
                return true;
            default:
                break;
        }
    }
    return TFrmEditBase::eventFilter(watched, event);
}

std::string TFrmLoginEdit::ThumbFile() const {
    TQlItem* item = Item();
    return item ? ThumbFileName(item->GetKeychain().GetPath(), item->GetUuid()) : std::string();
}

bool TFrmLoginEdit::ThumbExists() const {
    const std::string file = ThumbFile();
    std::error_code error;
    return !file.empty() && std::filesystem::exists(file, error);
}

void TFrmLoginEdit::DeleteThumbClick() {
    const std::string file = ThumbFile();
    if (!file.empty()) {
        std::error_code error;
        for (const std::string& path : {file, file + ".def"})
            if (std::filesystem::exists(std::filesystem::symlink_status(path, error)))
                DeleteFileUnwatched(path);
    }
    btnDeleteThumb->setEnabled(false);
}

void TFrmLoginEdit::DownloadThumbClick() {
    TQlItem* item = Item();
    if (!item || m_thumb)
        return;
    m_thumb = StartThumbDownload(
        item->GetKeychain().GetPath(), item->GetUuid(), this, [this](bool stored) { DownloadDone(stored); },
        edtLocation->text().toStdString(), item->GetKeychain().ProxySettings(),
        item->GetKeychain().InUseWait());
    if (!m_thumb)
        return;
    m_thumbSite = edtLocation->text().trimmed();
    m_thumbCancelled = false;
    m_progress = ShowProgress(this, tr("Downloading thumb. Please wait..."), true);
    m_progress->OnCancel = [this](QObject*) { CancelDownload(); };
    // The dialog waits for the download: nothing else of it may be used meanwhile.
    m_progress->hide();
    m_progress->setWindowModality(Qt::WindowModal);
    m_progress->show();
}

TQlCreateThumb* TFrmLoginEdit::Download() const {
    return m_thumb.data();
}

void TFrmLoginEdit::CancelDownload() {
    // Only this dialog's download and progress window are concerned.
    SetProgressMessage(m_progress.get(), tr("Cancelling... Please wait..."));
    m_thumbCancelled = true;
    if (m_thumb)
        m_thumb->Terminate();
}

void TFrmLoginEdit::DownloadDone(bool stored) {
    if (m_progress) {
        m_progress->done(QDialog::Accepted);
        m_progress.reset();
    }
    m_thumb.clear();
    btnDeleteThumb->setEnabled(ThumbExists());
    if (stored || m_thumbCancelled)
        return;
    // Without this the button would seem to do nothing (no network, say).
    const QString host = QUrl(m_thumbSite).host();
    m_services.Dialogs.MessageBox(
        this, TMsgDlgType::mtWarning, tr("Download Icon"),
        tr("No icon could be downloaded from %1: the site could not be reached, or it offers no icon "
           "that can be read.\n\nCheck the address and your network connection, then try again.")
            .arg(host.isEmpty() ? m_thumbSite : host),
        mbOK);
}

// ---------------------------------------------------------------- new login

TFrmLoginNew::TFrmLoginNew(TQlFormServices services, QWidget* owner)
    : TFrmEditBase(services.Dialogs, owner), m_services(services) {
    setObjectName(QStringLiteral("TFrmLoginNew"));
    setWindowTitle(tr("Login"));
    const int left = 96;
    const int width = 276;
    const int buttonGap = 4;
    auto row = [&](const QString& caption, const char* name, int y, QLabel*& label) {
        label = new QLabel(caption, this);
        label->setGeometry(left, y, width, 16);
        auto* edit = new TQlTntEdit(this);
        edit->setObjectName(QString::fromLatin1(name));
        edit->setGeometry(left, y + 18, width, 24);
        label->setBuddy(edit);
        SetAnchors(edit, akLeft | akTop | akRight);
        return edit;
    };
    edtUserName = row(tr("&Username:"), "edtUserName", 66, lblUserName);
    edtPassword = row(tr("&Password:"), "edtPassword", 112, lblPassword);
    edtPassword->SetPasswordChar(true);
    edtPassword->SetMasked(Concealed());
    for (TQlTntEdit* edit : {edtUserName, edtPassword})
        edit->resize(width - kButtonSize - buttonGap, edit->height());
    btnCopyUserName = CopyButton(this, "btnCopyUserName");
    btnCopyPassword = CopyButton(this, "btnCopyPassword");
    for (auto [edit, button] :
         {std::pair{edtUserName, btnCopyUserName}, std::pair{edtPassword, btnCopyPassword}}) {
        button->setGeometry(edit->x() + edit->width() + buttonGap, edit->y() + 1, kButtonSize, kButtonSize);
        SetAnchors(button, akTop | akRight);
    }
    btnGenerate = new QPushButton(tr("&Generate"), this);
    btnGenerate->setObjectName(QStringLiteral("btnGenerate"));
    btnGenerate->setAutoDefault(false);
    btnGenerate->setGeometry(left, 158, 90, 25);
    edtLocation = row(tr("&Location:"), "edtLocation", 190, lblLocation);
    lblNotes = new QLabel(tr("&Notes:"), this);
    lblNotes->setGeometry(left, 236, width, 16);
    edtNotes = new QPlainTextEdit(this);
    edtNotes->setObjectName(QStringLiteral("edtNotes"));
    edtNotes->setGeometry(left, 254, width, 70);
    edtNotes->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    edtNotes->setTabChangesFocus(true);
    lblNotes->setBuddy(edtNotes);
    SetAnchors(edtNotes, akLeft | akTop | akRight | akBottom);
    resize(kDesignClientWidth, 370);
    btnOK->setGeometry(216, 336, 75, 25);
    btnCancel->setGeometry(297, 336, 75, 25);
    setMinimumSize(kDesignClientWidth, 370);

    connect(btnGenerate, &QPushButton::clicked, this, &TFrmLoginNew::GenerateClick);
    connect(btnCopyUserName, &QToolButton::clicked, this,
            [this] { CopyFieldSecret(m_services.Clipboard, edtUserName->text()); });
    connect(btnCopyPassword, &QToolButton::clicked, this,
            [this] { CopyFieldSecret(m_services.Clipboard, edtPassword->text()); });
    setTabOrder(edtTitle, edtUserName);
    setTabOrder(edtUserName, edtPassword);
    setTabOrder(edtPassword, btnGenerate);
    setTabOrder(btnGenerate, edtLocation);
    setTabOrder(edtLocation, edtNotes);
    setTabOrder(edtNotes, btnOK);
    RebaseAnchors(this);
}

TFrmLoginNew::~TFrmLoginNew() {
    edtPassword->clear();
}

TItemClassTest TFrmLoginNew::ItemClass() const {
    return IsItemOf<TQlLogin>;
}

void TFrmLoginNew::LoadItem(TQlItem* item) {
    TFrmEditBase::LoadItem(item);
    if (auto* login = dynamic_cast<TQlLogin*>(item))
        login->GetFields().CreateDefaultFields();
    const platform::crypt2::SecretUtf8 password(GeneratePassword(14, 2, 0, false, true));
    edtPassword->setText(QString::fromStdString(password.Get()));
}

void TFrmLoginNew::SaveItem() {
    if (TakeSavedOnAccept())
        return;
    TQlItem* item = Item();
    if (!item)
        return;
    TQlItemUpdate update(*item);
    TFrmEditBase::SaveItem();
    item->SetLocation(edtLocation->text().toStdU16String());
    item->SetNotes(TrimmedNotes(edtNotes));
    if (auto* login = dynamic_cast<TQlLogin*>(item)) {
        TQlFields& fields = login->GetFields();
        fields.SetUsername(edtUserName->text().toStdU16String());
        fields.SetPassword(PasswordText(edtPassword).Get());
        fields.Save();
    }
    update.Commit();
}

void TFrmLoginNew::accept() {
    SaveAndAccept();
}

void TFrmLoginNew::GenerateClick() {
    if (!m_generator) {
        // Made once; it makes a password as it is made.
        m_generator = new TFrmGeneratePassword(m_services, this);
    } else {
        m_generator->FrmRandomPassword->Generate(btnGenerate);
    }
    if (m_generator->exec() == QDialog::Accepted)
        edtPassword->setText(m_generator->FrmRandomPassword->edtPassword->text());
}

std::string NewLogin(TQlFormServices services, QWidget* owner, TKeychain& keychain, TQlCategories& categories,
                     const std::string& folderUuid) {
    TFrmLoginNew dialog(services, owner);
    TQlSystemCategory& category = categories.GetLogins();
    const TItemFactoryMaker make = [&]() -> std::unique_ptr<TQlItemFactory> {
        return std::make_unique<TQlLoginFactory>(keychain, folderUuid, std::string(), std::u16string(),
                                                 category);
    };
    return RunNewItemDialog(dialog, keychain, make, [&dialog](TQlItem* item) {
        // A new file for what the user entered: the entries stay as they were.
        const QString title = dialog.edtTitle->text();
        const QString userName = dialog.edtUserName->text();
        const platform::crypt2::SecretU16 password = PasswordText(dialog.edtPassword);
        const QString location = dialog.edtLocation->text();
        const QString notes = dialog.edtNotes->toPlainText();
        dialog.LoadItem(item);
        dialog.edtTitle->setText(title);
        dialog.edtUserName->setText(userName);
        dialog.edtPassword->setText(QString::fromStdU16String(password.Get()));
        dialog.edtLocation->setText(location);
        dialog.edtNotes->setPlainText(notes);
    });
}

}  // namespace quillet
