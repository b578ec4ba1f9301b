#include "desktop/forms/wallet_forms.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <algorithm>
#include <filesystem>

#include "desktop/anchors.h"
#include "desktop/forms/item_form_support.h"
#include "desktop/forms/software_icon.h"
#include "desktop/masked_edit.h"
#include "platform/errors.h"
#include "platform/text.h"
#include "platform/unicode.h"
#include "vault/files/file_procs.h"
#include "vault/items/data_types.h"
#include "vault/items/open_contents.h"
#include "vault/items/ql_items.h"
#include "vault/keychain/categories.h"
#include "vault/keychain/item_factory.h"
#include "vault/net/thumbs.h"
#include "vault/text/ql_consts.h"
#include "vault/text/ql_strings.h"
#include "vault/ui/attachments.h"
#include "vault/ui/images.h"
#include "vault/ui/ql_dialogs.h"
#include "widgets/named_widgets.h"
#include "widgets/speed_button.h"

#include "desktop/forms/note_forms.h"

namespace quillet {
namespace {

constexpr int kWalletScopeNever = 3;
constexpr int kWalletGap = 8;
constexpr int kWalletLeft = 96;
constexpr int kCollapseSize = 17;
const char* const kCreditCard = "wallet.financial.CreditCard";
const char* const kDesignProperty = "quilletDesign";

// Drawing stays off for the length of a rebuild.
class TUpdatesLock {
public:
    explicit TUpdatesLock(QWidget* widget) : m_widget(widget), m_was(widget->updatesEnabled()) {
        m_widget->setUpdatesEnabled(false);
    }
    ~TUpdatesLock() { m_widget->setUpdatesEnabled(m_was); }
    TUpdatesLock(const TUpdatesLock&) = delete;
    TUpdatesLock& operator=(const TUpdatesLock&) = delete;

private:
    QWidget* m_widget;
    bool m_was;
};

QLabel* WalletGreyLabel(const QString& caption, QWidget* parent, const char* name) {
    auto* label = Named(new QLabel(caption, parent), name);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignRight | Qt::AlignTop);
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, Qt::gray);
    label->setPalette(colours);
    return label;
}

int Bottom(const QWidget* w) {
    return w->y() + w->height();
}

const TDataType* DataTypeOf(const TQlItem& item) {
    const auto* wallet = dynamic_cast<const TQlCustomWalletItem*>(&item);
    return wallet ? wallet->GetDataType() : nullptr;
}

const TdtContents* ContentsOf(const TQlItem& item) {
    const TDataType* type = DataTypeOf(item);
    return type ? &type->GetContents() : nullptr;
}

// A section's heading in the pane: its caption, or for an unnamed one the
// heading the string table gives it ("<type>.section<N>"), where a named
// section below would otherwise seem to head its fields too (incoming mail
// above "SMTP").
QString SectionHeading(const TQlItem& item, const TdtSet& set, int index) {
    const QString caption = QString::fromStdU16String(set.GetCaption()).trimmed();
    const TDataType* type = DataTypeOf(item);
    if (!caption.isEmpty() || !type)
        return caption;
    std::u16string heading;
    GetLocalizableStrings().GetString(
        platform::Utf8ToUtf16(type->GetTypeName() + ".section" + std::to_string(index)), heading);
    return QString::fromStdU16String(heading).trimmed();
}

}  // namespace

// --- TFrmWalletItemAdd

TFrmWalletItemAdd::TFrmWalletItemAdd(QWidget* owner, const QString& categoryCaption,
                                     const TDataTypes& dataTypes, const QString& pictureName)
    : QDialog(owner), m_dataTypes(dataTypes) {
    setObjectName(QStringLiteral("TFrmWalletItemAdd"));
    const QString title = tr("Add %1 Item").arg(categoryCaption);
    setWindowTitle(title);
    setFixedSize(kClientWidth, kClientHeight);

    imgSmallTux = Named(new QLabel(this), "imgSmallTux");
    imgSmallTux->setGeometry(8, 8, 32, 32);
    const QImage picture = LoadPngResource(pictureName);
    if (!picture.isNull())
        imgSmallTux->setPixmap(QPixmap::fromImage(picture.scaled(32, 32, Qt::KeepAspectRatio)));
    lblTitle1 = Named(new QLabel(title, this), "lblTitle1");
    lblTitle1->setTextFormat(Qt::PlainText);
    QFont bold = lblTitle1->font();
    bold.setPixelSize(16);
    bold.setBold(true);
    lblTitle1->setFont(bold);
    lblTitle1->setGeometry(48, 8, kClientWidth - 56, 20);
    lblTitle2 = Named(new QLabel(tr("Choose the type of the item you want to create:"), this), "lblTitle2");
    lblTitle2->setWordWrap(true);
    lblTitle2->setGeometry(48, 30, kClientWidth - 56, 32);

    TV = Named(new QTreeWidget(this), "TV");
    TV->setHeaderHidden(true);
    TV->setRootIsDecorated(true);
    TV->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TV->setExpandsOnDoubleClick(false);
    TV->setSelectionMode(QAbstractItemView::SingleSelection);
    TV->setGeometry(8, 68, kClientWidth - 16, 180);

    lblDescription = Named(new QLabel(this), "lblDescription");
    lblDescription->setTextFormat(Qt::PlainText);
    lblDescription->setWordWrap(true);
    lblDescription->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblDescription->setGeometry(8, 254, kClientWidth - 16, 2 * fontMetrics().lineSpacing() + 4);

    btnAdd = Named(new QPushButton(tr("Add"), this), "btnAdd");
    btnAdd->setDefault(true);
    btnAdd->setGeometry(kClientWidth - 8 - 75 - 6 - 75, kClientHeight - 33, 75, 25);
    btnCancel = Named(new QPushButton(tr("Cancel"), this), "btnCancel");
    btnCancel->setGeometry(kClientWidth - 8 - 75, kClientHeight - 33, 75, 25);
    connect(btnAdd, &QPushButton::clicked, this, [this] {
        if (SelectedDataType())
            accept();
    });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(TV, &QTreeWidget::itemSelectionChanged, this, &TFrmWalletItemAdd::SelectionChanged);
    connect(TV, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (SelectedDataType())
            accept();
    });
    FillTree();
    FitListToKinds();
}

TFrmWalletItemAdd::~TFrmWalletItemAdd() = default;

// Every kind in view without scrolling, as far as the screen allows: the list
// grows, and the description and buttons move down with it.
void TFrmWalletItemAdd::FitListToKinds() {
    int rows = 0;
    for (QTreeWidgetItemIterator it(TV); *it; ++it)
        ++rows;
    const int rowHeight = rows > 0 ? std::max(TV->sizeHintForRow(0), fontMetrics().height()) : 0;
    int wanted = rows * rowHeight + 2 * TV->frameWidth() + 4;
    const QScreen* screen = QGuiApplication::primaryScreen();
    const int room = screen ? screen->availableGeometry().height() - 200 : 600;
    wanted = std::clamp(wanted, TV->height(), std::max(TV->height(), room));
    const int grow = wanted - TV->height();
    if (grow <= 0)
        return;
    TV->resize(TV->width(), wanted);
    for (QWidget* below : std::initializer_list<QWidget*>{lblDescription, btnAdd, btnCancel})
        below->move(below->x(), below->y() + grow);
    setFixedSize(kClientWidth, kClientHeight + grow);
}

void TFrmWalletItemAdd::FillTree() {
    QTreeWidgetItem* first = nullptr;
    for (int i = 0; i < m_dataTypes.Count(); ++i) {
        const TDataType& type = m_dataTypes.GetDataType(i);
        if (!type.GetOffered())
            continue;
        const QString group = QString::fromStdU16String(type.GetGroupCaption());
        QTreeWidgetItem* parent = nullptr;
        for (int g = 0; g < TV->topLevelItemCount() && !parent; ++g)
            if (platform::SameTextUnicodeFolded(TV->topLevelItem(g)->text(0), group))
                parent = TV->topLevelItem(g);
        if (!parent) {
            parent = new QTreeWidgetItem(TV, QStringList{group});
            parent->setData(0, Qt::UserRole, -1);
        }
        auto* node = new QTreeWidgetItem(parent, QStringList{QString::fromStdU16String(type.GetCaption())});
        node->setData(0, Qt::UserRole, i);
        if (i == 0)
            first = node;
    }
    TV->expandAll();
    if (first)
        TV->setCurrentItem(first);
    if (TV->topLevelItemCount() > 0)
        TV->scrollToItem(TV->topLevelItem(0));
    SelectionChanged();
}

int TFrmWalletItemAdd::NodeData(const QTreeWidgetItem* node) const {
    if (!node)
        return -1;
    bool ok = false;
    const int data = node->data(0, Qt::UserRole).toInt(&ok);
    return ok ? data : -1;
}

const TDataType* TFrmWalletItemAdd::SelectedDataType() const {
    const QList<QTreeWidgetItem*> selected = TV->selectedItems();
    const int index = selected.isEmpty() ? -1 : NodeData(selected.first());
    if (index < 0 || index >= m_dataTypes.Count())
        return nullptr;
    return &m_dataTypes.GetDataType(index);
}

void TFrmWalletItemAdd::SelectionChanged() {
    const TDataType* type = SelectedDataType();
    lblDescription->setText(type ? QString::fromStdU16String(type->GetDescription()) : QString());
    UpdateButtons();
}

void TFrmWalletItemAdd::UpdateButtons() {
    btnAdd->setEnabled(SelectedDataType() != nullptr);
}

// --- TWalletGroupBox

TWalletGroupBox::TWalletGroupBox(QWidget* parent) : QGroupBox(parent) {}

void TWalletGroupBox::mousePressEvent(QMouseEvent* event) {
    if (m_collapse && event->button() == Qt::LeftButton &&
        QRect(0, 0, width(), m_collapse->height()).contains(event->position().toPoint())) {
        m_collapse->SetCollapsed(!m_collapse->IsCollapsed());
        unsetCursor();
        return;
    }
    QGroupBox::mousePressEvent(event);
}

void TWalletGroupBox::enterEvent(QEnterEvent* event) {
    if (m_collapse && m_collapse->IsCollapsed())
        setCursor(Qt::PointingHandCursor);
    QGroupBox::enterEvent(event);
}

void TWalletGroupBox::leaveEvent(QEvent* event) {
    unsetCursor();
    QGroupBox::leaveEvent(event);
}

// --- TFrmWalletItemEdit

TFrmWalletItemEdit::TFrmWalletItemEdit(TQlFormServices services, QWidget* owner)
    : TFrmEditBase(services.Dialogs, owner), m_services(services) {
    setObjectName(QStringLiteral("TFrmWalletItemEdit"));
    resize(kClientWidth, kDesignClientHeight);
    const int width = kClientWidth - kWalletLeft - 8;

    btnSelectThumb = Named(new QPushButton(tr("Select Icon..."), this), "btnSelectThumb");
    btnDeleteThumb = Named(new QPushButton(tr("Delete Icon"), this), "btnDeleteThumb");
    btnSelectThumb->setGeometry(kClientWidth - 8 - 100, Bottom(edtTitle) + kWalletGap, 100, 25);
    btnDeleteThumb->setGeometry(kClientWidth - 8 - 100 - 6 - 100, Bottom(edtTitle) + kWalletGap, 100, 25);
    for (QPushButton* button : {btnSelectThumb, btnDeleteThumb})
        SetAnchors(button, akRight | akTop);

    lblNote = Named(new QLabel(tr("&Note:"), this), "lblNote");
    lblNote->setAlignment(Qt::AlignRight | Qt::AlignTop);
    edtNote = Named(new QPlainTextEdit(this), "edtNote");
    edtNote->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    edtNote->setTabChangesFocus(true);
    edtNote->setGeometry(kWalletLeft, 0, width, 60);
    lblNote->setBuddy(edtNote);

    lblScope = Named(new QLabel(tr("S&cope:"), this), "lblScope");
    lblScope->setAlignment(Qt::AlignRight | Qt::AlignTop);
    chkDisplay = Named(new QCheckBox(tr("&Display in web browser(s)"), this), "chkDisplay");
    chkDisplay->setGeometry(kWalletLeft, 0, width, 20);
    lblScope->setBuddy(chkDisplay);

    lblSecurity = Named(new QLabel(tr("i&Phone:"), this), "lblSecurity");
    lblSecurity->setAlignment(Qt::AlignRight | Qt::AlignTop);
    cboSecurity = Named(new QComboBox(this), "cboSecurity");
    cboSecurity->addItems({tr("High Security (Master Password)"), tr("Low Security (4-Digit Code)")});
    cboSecurity->setGeometry(kWalletLeft, 0, 240, 24);
    lblSecurity->setBuddy(cboSecurity);
    for (QWidget* w : std::initializer_list<QWidget*>{edtNote, chkDisplay})
        SetAnchors(w, akLeft | akTop | akRight);

    connect(btnDeleteThumb, &QPushButton::clicked, this, &TFrmWalletItemEdit::DeleteThumb);
    connect(btnSelectThumb, &QPushButton::clicked, this, &TFrmWalletItemEdit::SelectThumb);
    LayoutFixedControls();
}

TFrmWalletItemEdit::~TFrmWalletItemEdit() = default;

TItemClassTest TFrmWalletItemEdit::ItemClass() const {
    return IsItemOf<TQlCustomWalletItem>;
}

std::vector<TWalletGroupBox*> TFrmWalletItemEdit::GroupBoxes() const {
    std::vector<TWalletGroupBox*> boxes;
    for (QObject* child : children())
        if (auto* box = qobject_cast<TWalletGroupBox*>(child))
            boxes.push_back(box);
    return boxes;
}

std::string TFrmWalletItemEdit::ThumbPath() const {
    if (!m_software || !Item())
        return {};
    return ThumbFileName(Item()->GetKeychain().GetPath(), Item()->GetUuid());
}

void TFrmWalletItemEdit::LayoutFixedControls() {
    const auto place = [](QLabel* label, QWidget* control, int top, int drop) {
        control->move(control->x(), top);
        label->setGeometry(8, top + drop, kWalletLeft - 8 - 6, 16);
    };
    // The note's caption sits left of the memo: below the picture, not over it.
    const int noteTop =
        qMax((m_software ? Bottom(btnSelectThumb) : Bottom(edtTitle)) + kWalletGap, Bottom(imgCropped) + 4);
    place(lblNote, edtNote, noteTop, 3);
    int securityTop = Bottom(edtNote) + kWalletGap;
    if (m_creditCard) {
        place(lblScope, chkDisplay, Bottom(edtNote) + kWalletGap, 1);
        securityTop = Bottom(chkDisplay) + kWalletGap;
    }
    place(lblSecurity, cboSecurity, securityTop, 3);
}

void TFrmWalletItemEdit::LoadItem(TQlItem* item) {
    TUpdatesLock lock(this);
    m_editors.clear();
    for (TWalletGroupBox* box : GroupBoxes())
        delete box;
    if (!item) {
        TFrmEditBase::LoadItem(item);
        edtNote->clear();
        return;
    }
    TSecureContents secure(*item);
    TFrmEditBase::LoadItem(item);
    m_software = dynamic_cast<TQlSoftwareItem*>(item) != nullptr;
    m_creditCard = item->IsTypeName(kCreditCard);
    btnSelectThumb->setVisible(m_software);
    btnDeleteThumb->setVisible(m_software);
    btnDeleteThumb->setEnabled(m_software && std::filesystem::exists(ThumbPath()));
    chkDisplay->setEnabled(m_creditCard);
    chkDisplay->setVisible(m_creditCard);
    lblScope->setVisible(m_creditCard);
    LayoutFixedControls();
    resize(width(), Bottom(cboSecurity) + btnOK->height() + 14);

    setWindowTitle(QString::fromStdU16String(item->GetTypeDisplayName()));
    const platform::crypt2::SecretU16 notes(item->GetNotes());
    edtNote->setPlainText(ItemTextToEditor(notes.Get()));
    chkDisplay->setChecked(GetOpenContents().GetScope(item->GetItemObject()) != kWalletScopeNever);
    cboSecurity->setCurrentIndex(item->GetSecurityLevel() == "SL3" ? 1 : 0);

    const int top = Bottom(cboSecurity);
    int y = top + kWalletGap;
    std::vector<std::pair<TQlSpeedButton*, bool>> folds;
    if (const TdtContents* contents = ContentsOf(*item)) {
        for (int i = 0; i < contents->Count(); ++i) {
            const TdtSet& set = contents->GetSet(i);
            const QString caption = QString::fromStdU16String(set.GetCaption()).trimmed();
            auto* box = new TWalletGroupBox(this);
            box->SetTag(i);
            box->setObjectName(QStringLiteral("gbSet%1").arg(i));
            box->setGeometry(8, y, width() - 16, 40);
            SetAnchors(box, akLeft | akTop | akRight);
            int inner = caption.isEmpty() ? 16 : 24;
            CreateSetEditors(m_services, box, item, m_editors, false, inner, i, *contents);
            box->resize(box->width(), inner);
            if (!caption.isEmpty()) {
                box->setTitle(QString(8, QLatin1Char(' ')) + caption + QLatin1Char(' '));
                auto* button = Named(new TQlSpeedButton(box), "btnCollapse");
                button->setGeometry(11, 0, kCollapseSize, kCollapseSize);
                button->SetGroupBox(box);
                box->SetCollapseButton(button);
                folds.emplace_back(button, !set.GetDisclosed());
            }
            box->show();
            y = Bottom(box) + kWalletGap;
        }
    }
    resize(width(), height() + (y - kWalletGap - top));
    for (auto& [button, folded] : folds)
        if (folded)
            button->SetCollapsed(true);
    FitToScreen();
    // A section the person opens is fitted too: the others fold for it when
    // the dialog would grow past the screen and OK and Cancel out of reach.
    for (auto& [button, folded] : folds)
        button->OnChange = [this](TQlSpeedButton* sender) {
            if (!sender->IsCollapsed())
                FitToScreen(sender);
        };
}

void TFrmWalletItemEdit::FitToScreen(const TQlSpeedButton* keep) {
    QScreen* screen = this->screen();
    if (!screen)
        return;
    // The frame the window manager adds counts too.
    const int decoration = isVisible() ? frameGeometry().height() - height() : 0;
    FitToHeight(screen->availableGeometry().height() - decoration, keep);
}

void TFrmWalletItemEdit::FitToHeight(int available, const TQlSpeedButton* keep) {
    while (height() > available) {
        TQlSpeedButton* last = nullptr;
        const std::vector<TWalletGroupBox*> boxes = GroupBoxes();
        for (auto it = boxes.rbegin(); it != boxes.rend() && !last; ++it)
            if (TQlSpeedButton* button = (*it)->CollapseButton();
                button && button != keep && !button->IsCollapsed())
                last = button;
        if (!last)
            break;
        last->SetCollapsed(true);
    }
}

void TFrmWalletItemEdit::SaveItem() {
    TQlItem* item = Item();
    if (!item)
        return;
    TQlItemUpdate update(*item);
    TFrmEditBase::SaveItem();
    {
        const platform::crypt2::SecretU16 notes(TrimmedNotes(edtNote));
        item->SetNotes(notes.Get());
    }
    // Hidden for all but credit cards, and then never different.
    const bool shown = GetOpenContents().GetScope(item->GetItemObject()) != kWalletScopeNever;
    if (chkDisplay->isChecked() != shown)
        item->SetScope(chkDisplay->isChecked() ? 0 : kWalletScopeNever);
    item->SetHighSecurity(cboSecurity->currentIndex() != 1);
    if (const TdtContents* contents = ContentsOf(*item))
        SaveFieldEditors(m_editors, *item, *contents);
    update.Commit();
}

void TFrmWalletItemEdit::DeleteThumb() {
    const std::string path = ThumbPath();
    if (path.empty())
        return;
    for (const std::string& file : {path, path + ".def"})
        if (std::filesystem::exists(file))
            DeleteFileUnwatched(file);
    btnDeleteThumb->setEnabled(std::filesystem::exists(path));
}

void TFrmWalletItemEdit::SelectThumbFrom(const QString& file) {
    const std::string path = ThumbPath();
    if (path.empty())
        return;
    const QImage icon = SoftwareIconOf(file);
    StoreIconFile(path, icon);
    btnDeleteThumb->setEnabled(std::filesystem::exists(path));
}

void TFrmWalletItemEdit::SelectThumb() {
    TFileDialogRequest request;
    request.defaultExt = QStringLiteral("exe");
    request.filter = tr("Executables (*.exe);;All Files (*)");
    if (!DialogService().OpenFile(this, request))
        return;
    try {
        SelectThumbFrom(request.fileName);
    } catch (const std::exception& e) {
        DialogService().MessageBox(this, TMsgDlgType::mtError, QString(), QString::fromStdString(e.what()),
                                   mbOK);
    }
}

// --- TFrmWalletItemDetail

TFrmWalletItemDetail::TFrmWalletItemDetail(TQlFormServices services, QWidget* parent)
    : TFrmAttachmentDetail(services.Dialogs, parent), m_services(services) {
    setObjectName(QStringLiteral("TFrmWalletItemDetail"));
    lblNote = WalletGreyLabel(tr("Notes:"), this, "lblNote");
    edtNote = Named(new QPlainTextEdit(this), "edtNote");
    edtNote->setReadOnly(true);
    edtNote->setFrameShape(QFrame::NoFrame);
    edtNote->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    edtNote->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    edtNote->document()->setDocumentMargin(1);
    QPalette colours = edtNote->palette();
    colours.setColor(QPalette::Base, colours.color(QPalette::Window));
    edtNote->setPalette(colours);
    edtNote->setGeometry(kEditorLeft, 42, 200, 20);
    lblAttachments = WalletGreyLabel(tr("Attachments:"), this, "lblAttachments");
    lblSecurity = WalletGreyLabel(tr("iPhone Security:"), this, "lblSecurity");
    edtSecurity = Named(new TQlTntEdit(this), "edtSecurity");
    edtSecurity->setReadOnly(true);
    edtSecurity->setFrame(false);
    edtSecurity->setPalette(colours);
    edtSecurity->resize(200, 22);
    lblCreated = Named(new QLabel(this), "lblCreated");
    lblModified = Named(new QLabel(this), "lblModified");
    for (QLabel* label : {lblCreated, lblModified}) {
        label->setTextFormat(Qt::PlainText);
        QPalette grey = label->palette();
        grey.setColor(QPalette::WindowText, Qt::gray);
        label->setPalette(grey);
        label->resize(300, 16);
    }
    setTabOrder(edtNote, lvAttachments);
    setTabOrder(lvAttachments, edtSecurity);
    // Everything made so far is the frame's own; the editors of an item are not.
    for (QObject* child : children())
        child->setProperty(kDesignProperty, true);
    Relayout();
}

TFrmWalletItemDetail::~TFrmWalletItemDetail() = default;

TItemClassTest TFrmWalletItemDetail::ItemClass() const {
    return IsItemOf<TQlCustomWalletItem>;
}

void TFrmWalletItemDetail::LoadItem(TQlItem* item) {
    QWidget* locked = window() && !window()->isMaximized() ? window() : parentWidget();
    TUpdatesLock lock(locked ? locked : this);
    TQlItem* wallet = item && ItemClass()(*item) ? item : nullptr;
    m_editors.clear();
    const QObjectList kids = children();
    for (QObject* child : kids)
        if (child->isWidgetType() && !child->property(kDesignProperty).toBool())
            delete child;
    m_editorsBottom = 42;
    if (!wallet) {
        TFrmDetailBase::LoadItem(item);
        edtNote->clear();
        edtSecurity->clear();
        lblCreated->clear();
        lblModified->clear();
        LoadAttachments(nullptr);
        Relayout();
        return;
    }
    TSecureContents secure(*wallet);
    TFrmDetailBase::LoadItem(wallet);
    int y = 42;
    if (const TdtContents* contents = ContentsOf(*wallet)) {
        for (int i = 0; i < contents->Count(); ++i) {
            const TdtSet& set = contents->GetSet(i);
            // A folded named section stays hidden; one without a name has no fold
            // in the editor either, so it always shows what it holds.
            const bool named = !QString::fromStdU16String(set.GetCaption()).trimmed().isEmpty();
            if (named && !set.GetDisclosed())
                continue;
            // A named section gets its heading, so its fields do not read as
            // repeats of the ones above ("Server" of SMTP after the incoming one).
            const QString caption = SectionHeading(*wallet, set, i);
            if (!caption.isEmpty()) {
                auto* heading = new QLabel(caption, this);
                heading->setObjectName(QStringLiteral("lblSet%1").arg(i));
                heading->setTextFormat(Qt::PlainText);
                QFont bold = heading->font();
                bold.setBold(true);
                heading->setFont(bold);
                y += 4;
                heading->setGeometry(EditorMargins(true).Margin, y, width() - 2 * EditorMargins(true).Margin,
                                     heading->sizeHint().height());
                y += heading->height() + EditorMargins(true).Step;
            }
            CreateSetEditors(m_services, this, wallet, m_editors, true, y, i, *contents);
        }
    }
    m_editorsBottom = y;
    for (QWidget* editor : m_editors)
        editor->show();
    for (QObject* child : children())
        if (child->isWidgetType() && !child->property(kDesignProperty).toBool())
            static_cast<QWidget*>(child)->show();
    const platform::crypt2::SecretU16 notes(wallet->GetNotes());
    edtNote->setPlainText(ItemTextToEditor(notes.Get()));
    LoadAttachments(wallet);
    edtSecurity->setText(QString::fromStdString(SecurityLevelName(wallet->GetSecurityLevel() != "SL3")));
    lblCreated->setText(tr("Created") + QStringLiteral(": ") + TimeText(wallet->GetCreatedAt()));
    lblModified->setText(tr("Last modified on") + QStringLiteral(": ") + TimeText(wallet->GetUpdatedAt()));
    // The run-time editors come first in the tab order, the fixed controls last.
    if (!m_editors.empty())
        setTabOrder(m_editors.back(), edtNote);
    setTabOrder(edtNote, lvAttachments);
    setTabOrder(lvAttachments, edtSecurity);
    ApplyConcealed(this, Concealed());
    Relayout();
}

void TFrmWalletItemDetail::Relayout() {
    if (m_layingOut)
        return;
    m_layingOut = true;
    const int valueWidth = qMax(40, width() - kEditorLeft - 8);
    edtNote->setGeometry(kEditorLeft, m_editorsBottom, valueWidth, edtNote->height());
    lblNote->setGeometry(8, m_editorsBottom + 3, kCaptionRight - 8 + 1, 16);
    MemoLinesHeight(edtNote);
    lvAttachments->resize(valueWidth, lvAttachments->height());
    lvAttachments->move(kEditorLeft, lvAttachments->y());
    const QWidget* last = edtNote;
    if (lvAttachments->isVisibleTo(this)) {
        PlaceBelow(edtNote, lvAttachments, lblAttachments);
        lblAttachments->resize(kCaptionRight - 8 + 1, 16);
        lblAttachments->move(8, lblAttachments->y());
        last = lvAttachments;
    } else {
        lblAttachments->hide();
    }
    edtSecurity->resize(valueWidth, 22);
    edtSecurity->move(kEditorLeft, edtSecurity->y());
    PlaceBelow(last, edtSecurity, lblSecurity);
    lblSecurity->setGeometry(8, lblSecurity->y(), kCaptionRight - 8 + 1, 16);
    for (QLabel* label : {lblCreated, lblModified})
        label->resize(qMax(40, width() - 16), 16);
    lblCreated->move(8, 0);
    PlaceBelow(edtSecurity, lblCreated);
    lblCreated->move(8, lblCreated->y());
    PlaceBelow(lblCreated, lblModified);
    lblModified->move(8, lblModified->y());
    EndFrameBelow(this, lblModified);
    m_layingOut = false;
}

void TFrmWalletItemDetail::resizeEvent(QResizeEvent* event) {
    TFrmAttachmentDetail::resizeEvent(event);
    if (event->oldSize().width() != event->size().width())
        Relayout();
}

// --- The new-item commands

namespace {

// What the user entered in the editors, kept across a new item made afresh
// after a failed store: the template is the same, so are the editors' order.
struct TEditorState {
    QString text;
    int index = -1;
};

std::vector<TEditorState> CaptureEditors(const TQlControls& editors) {
    std::vector<TEditorState> states;
    for (QWidget* editor : editors) {
        TEditorState state;
        if (auto* edit = qobject_cast<QLineEdit*>(editor))
            state.text = edit->text();
        else if (auto* memo = qobject_cast<QPlainTextEdit*>(editor))
            state.text = memo->toPlainText();
        else if (auto* combo = qobject_cast<QComboBox*>(editor))
            state.index = combo->currentIndex();
        states.push_back(state);
    }
    return states;
}

void RestoreEditors(const TQlControls& editors, const std::vector<TEditorState>& states) {
    for (size_t i = 0; i < editors.size() && i < states.size(); ++i) {
        if (auto* edit = qobject_cast<QLineEdit*>(editors[i]))
            edit->setText(states[i].text);
        else if (auto* memo = qobject_cast<QPlainTextEdit*>(editors[i]))
            memo->setPlainText(states[i].text);
        else if (auto* combo = qobject_cast<QComboBox*>(editors[i]))
            combo->setCurrentIndex(states[i].index);
    }
}

std::string RunWalletEdit(TQlFormServices services, QWidget* owner, TKeychain& keychain,
                          const std::string& folderUuid, const std::u16string& title,
                          const std::string& typeName, TQlSystemCategory& category) {
    TFrmWalletItemEdit dialog(services, owner);
    const TItemFactoryMaker make = [&] {
        return std::make_unique<TQlItemFactory>(keychain, folderUuid, std::string(), title, typeName,
                                                category);
    };
    return RunNewItemDialog(dialog, keychain, make, [&dialog](TQlItem* item) {
        const QString titleText = dialog.edtTitle->text();
        const QString note = dialog.edtNote->toPlainText();
        const bool display = dialog.chkDisplay->isChecked();
        const int security = dialog.cboSecurity->currentIndex();
        const std::vector<TEditorState> states = CaptureEditors(dialog.Editors());
        dialog.LoadItem(item);
        dialog.edtTitle->setText(titleText);
        dialog.edtNote->setPlainText(note);
        dialog.chkDisplay->setChecked(display);
        dialog.cboSecurity->setCurrentIndex(security);
        RestoreEditors(dialog.Editors(), states);
    });
}

std::string ChooseAndEdit(TQlFormServices services, QWidget* owner, TKeychain& keychain,
                          TQlSystemCategory& category, const TDataTypes& types, const std::string& folderUuid,
                          const QString& picture) {
    std::u16string title;
    std::string typeName;
    {
        TFrmWalletItemAdd chooser(owner, QString::fromStdU16String(category.GetCaption()), types, picture);
        if (chooser.exec() != QDialog::Accepted)
            return {};
        const TDataType* type = chooser.SelectedDataType();
        if (!type)
            return {};
        title = type->GetCaption();
        typeName = type->GetTypeName();
    }
    return RunWalletEdit(services, owner, keychain, folderUuid, title, typeName, category);
}

}  // namespace

std::string NewWalletItem(TQlFormServices services, QWidget* owner, TKeychain& keychain,
                          TQlCategories& categories, const std::string& folderUuid) {
    return ChooseAndEdit(services, owner, keychain, categories.GetWallet(), WalletDataTypes(), folderUuid,
                         QStringLiteral("Wallet"));
}

std::string NewAccountItem(TQlFormServices services, QWidget* owner, TKeychain& keychain,
                           TQlCategories& categories, const std::string& folderUuid) {
    return ChooseAndEdit(services, owner, keychain, categories.GetAccounts(), AccountDataTypes(), folderUuid,
                         QStringLiteral("Accounts"));
}

std::string NewSoftwareItem(TQlFormServices services, QWidget* owner, TKeychain& keychain,
                            TQlCategories& categories, const std::string& folderUuid) {
    return RunWalletEdit(services, owner, keychain, folderUuid, u"New Software License",
                         SoftwareLicenseDataType().GetTypeName(), categories.GetSoftware());
}

}  // namespace quillet
