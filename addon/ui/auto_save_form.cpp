#include "addon/ui/auto_save_form.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <vector>

#include <QComboBox>
#include <QDateTime>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>

#include "addon/capture.h"
#include "platform/errors.h"
#include "platform/text.h"
#include "platform/unicode.h"
#include "vault/app/desktop_messages.h"
#include "vault/app/settings.h"
#include "vault/keychain/categories.h"
#include "vault/keychain/item_factory.h"
#include "vault/keychain/keychain.h"
#include "vault/scan/keychain_scans.h"
#include "vault/ui/images.h"
#include "vault/ui/ql_dialogs.h"
#include "widgets/desktop_pictures.h"
#include "widgets/error_dlg.h"
#include "widgets/named_widgets.h"

namespace quillet::addon {

namespace {

constexpr int kClientWidth = 497;
constexpr int kClientHeight = 193;
constexpr int kUuidRole = Qt::UserRole;
constexpr int kIndentRole = Qt::UserRole + 1;
constexpr int kIndentStep = 12;

// Folder rows stand in by their depth in the folder tree.
class TIndentDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem indented = option;
        indented.rect.setLeft(option.rect.left() + index.data(kIndentRole).toInt() * kIndentStep);
        QStyledItemDelegate::paint(painter, indented, index);
    }
};

// The login's password as saved, for comparing with the captured one.
std::u16string CurrentPassword(TQlLogin& login) {
    TQlFields& fields = login.GetFields();
    fields.Load();
    return fields.GetPassword();
}

// The question in a large font, smaller for a long domain, and shortened in
// the middle only when even the smallest does not hold it.
void FitQuestion(QLabel* label, const QString& text) {
    QFont font = label->font();
    int size = 16;
    font.setPointSize(size);
    while (size > 10 && QFontMetrics(font).horizontalAdvance(text) > label->width()) {
        font.setPointSize(--size);
    }
    label->setFont(font);
    label->setText(QFontMetrics(font).elidedText(text, Qt::ElideMiddle, label->width()));
}

}  // namespace

TFrmAutoSave::TFrmAutoSave(TQlOpenWindows& windows, const TQlBrowserWindow& owner, TKeychain& keychain,
                           IQlDialogs& dialogs, IQlBeep& beep, const std::u16string& url,
                           const std::u16string& domain, const TQlCapturedFields& fields,
                           const TQlFormInfo& formInfo)
    : TQlClosingDialog(nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                                    Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint),
      m_windows(windows),
      m_keychain(keychain),
      m_dialogs(dialogs),
      m_beep(beep),
      m_url(url),
      m_domain(domain),
      m_fields(fields),
      m_formInfo(formInfo) {
    setObjectName(QStringLiteral("FrmAutoSave"));
    setFixedSize(kClientWidth, kClientHeight);
    windows.Add(this);

    const QString question =
        QStringLiteral("Save this %1 Login in Quillet?").arg(platform::ToQStringReadingBom(domain));
    setWindowTitle(question);

    imgCropped = Named(new QLabel(this), "imgCropped");
    imgCropped->setPixmap(CroppedSmallPicture());
    imgCropped->setGeometry(12, 12, 87, 91);

    lblSave = Named(new QLabel(question, this), "lblSave");
    lblSave->setTextFormat(Qt::PlainText);
    lblSave->setGeometry(112, 10, kClientWidth - 112 - 10, 30);
    FitQuestion(lblSave, question);

    lblReplace = Named(new QLabel(QStringLiteral("replace saved login?"), this), "lblReplace");
    lblReplace->setGeometry(104, 52, 130, 22);
    lblReplace->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    cboReplace = Named(new QComboBox(this), "cboReplace");
    cboReplace->setGeometry(240, 52, 245, 24);

    lblTitle = Named(new QLabel(QStringLiteral("save as"), this), "lblTitle");
    lblTitle->setGeometry(104, 84, 130, 22);
    lblTitle->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    edtTitle = Named(new QLineEdit(this), "edtTitle");
    edtTitle->setGeometry(240, 84, 245, 24);

    lblFolders = Named(new QLabel(QStringLiteral("in folder"), this), "lblFolders");
    lblFolders->setGeometry(104, 116, 130, 22);
    lblFolders->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    cboFolders = Named(new QComboBox(this), "cboFolders");
    cboFolders->setGeometry(240, 116, 245, 24);
    cboFolders->setItemDelegate(new TIndentDelegate(cboFolders));

    btnSave = MakeButton(QStringLiteral("Save"), "btnSave");
    btnIgnore = MakeButton(QStringLiteral("Never for this Site"), "btnIgnore");
    btnCancel = MakeButton(QStringLiteral("Not Now"), "btnCancel");
    int right = kClientWidth - 12;
    for (QPushButton* button : {btnCancel, btnIgnore, btnSave}) {
        button->setParent(this);
        const int width = std::max(80, button->sizeHint().width());
        button->setGeometry(right - width, kClientHeight - 12 - 27, width, 27);
        right -= width + 6;
    }
    btnSave->setDefault(true);

    edtTitle->setText(platform::ToQStringReadingBom(MakeLoginTitle(keychain, url)));
    FillReplaceRows();
    FillFolderRows();

    connect(cboReplace, &QComboBox::activated, this, &TFrmAutoSave::cboReplaceChange);
    connect(btnSave, &QPushButton::clicked, this, &TFrmAutoSave::btnSaveClick);
    connect(btnIgnore, &QPushButton::clicked, this, &TFrmAutoSave::btnIgnoreClick);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::close);

    PlaceOverBrowser(this, owner);
}

TFrmAutoSave::~TFrmAutoSave() = default;

void TFrmAutoSave::FillReplaceRows() {
    cboReplace->clear();
    cboReplace->addItem(QStringLiteral("Create new Login"));
    for (const TQlKeychainItem& record : KeychainScans(m_keychain).ListItems("webforms")) {
        if (!platform::SameTextUnicodeFoldedReadingBom(record.SiteKey(), m_domain))
            continue;
        cboReplace->addItem(QStringLiteral("Replace ") + platform::ToQStringReadingBom(record.title),
                            QString::fromStdString(record.uuid));
    }
    cboReplace->setEnabled(cboReplace->count() > 1);
}

void TFrmAutoSave::FillFolderRows() {
    if (!m_categories)
        m_categories = std::make_unique<TQlCategories>(m_keychain);
    TQlUserFolders& folders = m_categories->GetUserFolders();
    folders.Load();
    cboFolders->clear();
    TImageList pictures(16, 16);
    pictures.AddPngResource(QStringLiteral("SystemFolder"), false);
    pictures.AddPngResource(QStringLiteral("UserFolder"), false);
    cboFolders->addItem(pictures.Icon(0), QStringLiteral("Unassigned"));
    cboFolders->setItemData(0, 0, kIndentRole);
    const QIcon folderIcon = pictures.Icon(1);
    std::function<void(TQlUserFolders&, int)> add = [&](TQlUserFolders& level, int depth) {
        for (int i = 0; i < level.Count(); ++i) {
            TQlUserFolder* folder = level.GetFolder(i);
            cboFolders->addItem(folderIcon, platform::ToQStringReadingBom(folder->GetCaption()),
                                QString::fromStdString(folder->GetUuid()));
            cboFolders->setItemData(cboFolders->count() - 1, depth, kIndentRole);
            add(folder->GetSubfolders(), depth + 1);
        }
    };
    add(folders, 0);
    cboFolders->setCurrentIndex(0);
    cboFolders->setEnabled(cboFolders->count() > 1);
}

std::string TFrmAutoSave::SelectedFolder() const {
    return cboFolders->currentData(kUuidRole).toString().toStdString();
}

TQlLogin* TFrmAutoSave::FindLogin(const std::string& uuid) {
    if (!m_categories)
        m_categories = std::make_unique<TQlCategories>(m_keychain);
    TQlSystemCategory& logins = m_categories->GetLogins();
    logins.Reload();
    for (int i = 0; i < logins.Count(); ++i)
        if (logins.GetItem(i)->GetUuid() == uuid)
            return dynamic_cast<TQlLogin*>(logins.GetItem(i));
    return nullptr;
}

void TFrmAutoSave::cboReplaceChange() {
    const std::string uuid = cboReplace->currentData(kUuidRole).toString().toStdString();
    if (uuid.empty()) {
        edtTitle->setText(platform::ToQStringReadingBom(MakeLoginTitle(m_keychain, m_url)));
        cboFolders->setCurrentIndex(0);
        return;
    }
    TQlLogin* login = FindLogin(uuid);
    if (!login)
        return;
    edtTitle->setText(platform::ToQStringReadingBom(login->GetTitle()));
    const int row = cboFolders->findData(QString::fromStdString(login->GetFolderUuid()), kUuidRole);
    cboFolders->setCurrentIndex(login->GetFolderUuid().empty() || row < 0 ? 0 : row);
}

void TFrmAutoSave::WriteCapture(TQlLogin& login) {
    AssignCapturedFields(login, m_fields);
    TQlHTML html = GetHTML(login);
    html.SetHtmlID(m_formInfo.ID);
    html.SetHtmlName(m_formInfo.Name);
    html.SetHtmlMethod(m_formInfo.Method);
    html.SetHtmlAction(m_formInfo.Action);
}

bool TFrmAutoSave::ReplaceLogin(TQlLogin& login) {
    const std::string uuid = login.GetUuid();
    // Every change waits inside one update and is written only when all of
    // them were made: a failure half-way leaves the saved login as it was.
    std::string failure;
    {
        TQlItemUpdate update(login);
        NotifySuspendWatch(uuid);
        try {
            login.SetUpdatedAt(QDateTime::currentDateTimeUtc());
            login.SetLocation(m_url);
            login.SetTitle(edtTitle->text().toStdU16String());
            const int captured = FindLoginField(m_fields, 2);
            const platform::crypt2::SecretU16 current(CurrentPassword(login));
            // The history keeps passwords the login no longer uses, not the one it keeps.
            if (captured < 0 || m_fields[static_cast<std::size_t>(captured)].Value.Get() != current.Get())
                AddCurrentPassword(login);
            WriteCapture(login);
            login.SetFolderUuid(SelectedFolder());
            update.Commit();
        } catch (const EQuillet& e) {
            failure = e.what();  // the file and the index row on disk were not written
        }
    }
    if (!failure.empty())
        m_categories->GetLogins().Clear();  // the item objects go with what they still hold
    NotifyItemSaved(uuid);
    if (!failure.empty()) {
        const TQlOpenWindows::TWaiting waiting(m_windows);
        ShowError(m_beep,
                  QStringLiteral("The login was not saved.\r\n\r\n%1").arg(QString::fromStdString(failure)));
    }
    return failure.empty();
}

bool TFrmAutoSave::SaveNewLogin() {
    if (!m_categories)
        m_categories = std::make_unique<TQlCategories>(m_keychain);
    TQlLoginFactory factory(m_keychain, SelectedFolder(), platform::Utf16ToUtf8(m_domain),
                            edtTitle->text().toStdU16String(), m_categories->GetLogins());
    auto* login = dynamic_cast<TQlLogin*>(factory.Item());
    std::string failure = factory.Error();
    bool saved = false;
    if (login) {
        // The fields go into the new file and the login is stored with them
        // under one hold of the vault lock: the file and its row are each
        // written once, and a failure leaves no login behind.
        TQlItemUpdate update(*login);
        NotifySuspendWatch(factory.Uuid());
        try {
            login->SetLocation(m_url);
            WriteCapture(*login);
            saved = factory.SaveContents(update);
            failure = factory.Error();
        } catch (const EQuillet& e) {
            failure = e.what();
        }
    }
    if (login)
        NotifyItemSaved(factory.Uuid());
    if (!saved) {
        // The factory leaves no file behind; the dialog stays for another try.
        const TQlOpenWindows::TWaiting waiting(m_windows);
        ShowError(m_beep,
                  QStringLiteral("The login was not saved.\r\n\r\n%1").arg(QString::fromStdString(failure)));
        return false;
    }
    return true;
}

void TFrmAutoSave::btnSaveClick() {
    if (m_keychain.Locked() && (!m_keychain.RequestUnlock() || m_keychain.Locked() || Closed())) {
        close();  // also when a lock closed the dialog while the unlock prompt was open
        return;
    }
    const std::string uuid = cboReplace->currentData(kUuidRole).toString().toStdString();
    if (uuid.empty()) {
        if (SaveNewLogin())
            close();
        return;
    }
    TQlLogin* login = FindLogin(uuid);
    if (!login) {
        m_dialogs.MessageBox(this, TMsgDlgType::mtError, QStringLiteral("Login not found"),
                             QStringLiteral("Cannot %1. Login not found.").arg(cboReplace->currentText()),
                             mbOK);
        return;
    }
    ReplaceLogin(*login);
    close();
}

void TFrmAutoSave::btnIgnoreClick() {
    IgnoreSite(m_keychain.Settings(), m_domain);
    close();
}

bool TakeSaveDialogKey(QDialog& dialog, QAbstractButton& save, const QKeyEvent& event) {
    if (event.modifiers() & Qt::AltModifier)
        return false;
    switch (event.key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            save.click();
            return true;
        case Qt::Key_Escape:
            dialog.close();
            return true;
        default:
            return false;
    }
}

void TFrmAutoSave::keyPressEvent(QKeyEvent* event) {
    if (!TakeSaveDialogKey(*this, *btnSave, *event))
        QDialog::keyPressEvent(event);
}

TFrmAutoSave* FindAutoSaveForm(const TQlOpenWindows& windows, const std::u16string& domain) {
    for (TFrmAutoSave* form : windows.Of<TFrmAutoSave>())
        if (!form->Closed() && platform::SameTextUnicodeFoldedReadingBom(form->Domain(), domain))
            return form;
    return nullptr;
}

}  // namespace quillet::addon
