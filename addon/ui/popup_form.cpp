/*
 * Implements the add-on's toolbar popup: a stack of pages (Logins, Credit Cards, Generator,
 * Search) under a row of tool buttons, the glyph button it uses, and the free functions the
 * controller calls to find, close and show it. Pages are filled when first shown; the Logins page
 * fills a login of the page's site, or navigates to a chosen login and fills it once a one-second
 * timer finds the page idle. Each action that may wait on an unlock or a dialog holds a TStillOpen
 * and stops if a lock closed the popup meanwhile. Fills bind to the tab captured in PositionPopup
 * and stop once that page is lost.
 */
#include "addon/ui/popup_form.h"

#include <algorithm>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QStackedWidget>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTimer>
#include <QToolButton>

#include "addon/addon_domain.h"
#include "addon/credit_card_clues.h"
#include "addon/fill.h"
#include "addon/ql_dom.h"
#include "platform/crypt2.h"
#include "platform/errors.h"
#include "platform/text.h"
#include "platform/unicode.h"
#include "vault/app/settings.h"
#include "vault/items/data_types.h"
#include "vault/keychain/categories.h"
#include "vault/keychain/item_factory.h"
#include "vault/keychain/keychain.h"
#include "vault/net/domain.h"
#include "vault/scan/keychain_scans.h"
#include "vault/ui/clipboard.h"
#include "vault/ui/images.h"
#include "vault/ui/ql_dialogs.h"
#include "vault/ui/thumb_images.h"
#include "widgets/error_dlg.h"
#include "widgets/named_widgets.h"
#include "widgets/random_password_frame.h"
#include "widgets/speed_button.h"
#include "widgets/window_names.h"

namespace quillet::addon {

namespace {

constexpr int kPopupClientWidth = 384;
constexpr int kPopupClientHeight = 310;
constexpr int kToolButtonWidth = 67;
constexpr int kToolButtonHeight = 52;
constexpr int kLoginButtonWidth = 179;
constexpr int kThumbDefault = 3;  // a login without a site icon
// Both are indices into m_thumbImages as the constructor loads it: 0 is SystemFolder, 1 and 2 are
// UserFolder, and 3 (kThumbDefault) is LoginItem.
enum { kThumbUnassigned = 0, kThumbFolder = 2 };

// Titles go into menus and buttons, where "&" would underline the next letter.
QString MenuCaption(const std::u16string& title) {
    QString caption = platform::ToQStringReadingBom(title);
    // For example, "A&B" becomes "A&&B", which the menu shows as "A&B".
    caption.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return caption;
}

bool IsNever(const std::string& scope) {
    // The scope is compared with case folding, so "never" and "NEVER" exclude an item as well.
    return platform::SameTextUnicodeFolded(QString::fromStdString(scope), QStringLiteral("Never"));
}

QPixmap DropDownGlyph() {
    const QImage png = LoadPngResource(QStringLiteral("btnDropDown"));
    // A missing resource gives a null pixmap, and TQlGlyphButton then paints as a plain push
    // button.
    return png.isNull() ? QPixmap() : QPixmap::fromImage(png);
}

// The uuid an entry or a row carries.
std::string UuidOf(const QAction* action) {
    // A null action gives an empty uuid.
    return action ? action->data().toString().toStdString() : std::string();
}

// List rows keep their item's uuid under this role, as a QString.
constexpr int kItemUuidRole = Qt::UserRole;

// Whether the popup is still there and open after a wait on a dialog: a lock
// may have closed it meanwhile, and then its code stops.
class TStillOpen {
public:
    // Use it after any call that may run a nested event loop, such as RequestUnlock or a message
    // box.
    explicit TStillOpen(TFrmMain* popup) : m_popup(popup) {}
    // The QPointer turns null once the popup is deleted, and Closed() is true from the moment it
    // closes, before deletion. Either one makes the test false.
    explicit operator bool() const { return m_popup && !m_popup->Closed(); }

private:
    QPointer<TFrmMain> m_popup;
};

}  // namespace

// --- TQlGlyphButton

void TQlGlyphButton::SetGlyph(const QPixmap& glyph) {
    m_glyph = glyph;
    update();
}

void TQlGlyphButton::paintEvent(QPaintEvent* event) {
    // Without a glyph, the button paints exactly as QPushButton does.
    if (m_glyph.isNull()) {
        QPushButton::paintEvent(event);
        return;
    }
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text.clear();
    option.icon = QIcon();
    painter.drawControl(QStyle::CE_PushButton, option);
    // The text at the left, the glyph at the right edge, each 10 pixels in.
    const QRect area = rect().adjusted(10, 0, -10, 0);
    // Example: a 179-pixel button with a 9-pixel glyph gives an area from 10 to 168. The glyph's
    // left edge is 168 - 9 + 1 = 160, and the text ends at 156. The glyph is centred vertically.
    const QRect glyph(area.right() - m_glyph.width() + 1, (height() - m_glyph.height()) / 2, m_glyph.width(),
                      m_glyph.height());
    painter.drawPixmap(glyph.topLeft(), m_glyph);
    QRect textArea = area;
    textArea.setRight(glyph.left() - 4);
    // TextShowMnemonic makes "&&" show as a single "&", which matches the captions built by
    // MenuCaption.
    painter.drawItemText(textArea, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, palette(),
                         isEnabled(), text(), QPalette::ButtonText);
}

// --- Creation

TFrmMain::TFrmMain(TQlDOM& controller, TQlOpenWindows& windows, bool fill)
    : TQlClosingDialog(nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                                    Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint),
      m_controller(controller),
      m_windows(windows) {
    setObjectName(QStringLiteral("FrmMain"));
    setWindowTitle(QStringLiteral("Quillet"));
    // The font is set before the toolbar is built, because BuildToolbar and UpdateFillLoginButton
    // size buttons from fontMetrics.
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(11);
    setFont(f);
    resize(kPopupClientWidth, kPopupClientHeight);
    // The popup joins the connection's windows at once, so a lock closes it even if it is never
    // shown, as in a direct fill.
    windows.Add(this);

    // The load order fixes the indices that the kThumb constants name.
    m_thumbImages = std::make_shared<TImageList>(16, 16);
    for (const char* name : {"SystemFolder", "UserFolder", "UserFolder", "LoginItem"})
        m_thumbImages->AddPngResource(QString::fromLatin1(name), false);

    // The stack must be filled in the same order as the ids the page buttons get from pgLogins on
    // in BuildToolbar, because btnPageClick uses a button's id as the stack index.
    BuildToolbar();
    NB = Named(new QStackedWidget(this), "NB");
    auto* logins = Named(new QWidget, "tsLogins");
    BuildLoginsPage(logins);
    NB->addWidget(logins);
    BuildOtherPages();

    btnOK = MakeButton(QStringLiteral("OK"), "btnOK");
    btnOK->setParent(this);
    btnOK->setDefault(true);
    btnCancel = MakeButton(QStringLiteral("Close"), "btnCancel");
    btnCancel->setParent(this);
    for (QPushButton* button : {btnOK, btnCancel})
        button->resize(75, 25);

    // Busy polls every second while a go-and-fill navigation runs; see BusyTimer.
    Busy = Named(new QTimer(this), "Busy");
    Busy->setInterval(1000);
    Showing = Named(new QTimer(this), "Showing");
    Showing->setInterval(500);
    // Each textChanged restarts tmrSearch, so Search runs 500 ms after the last keystroke rather
    // than on every letter.
    tmrSearch = Named(new QTimer(this), "tmrSearch");
    tmrSearch->setInterval(500);
    connect(Busy, &QTimer::timeout, this, &TFrmMain::BusyTimer);
    // Showing stops itself after one interval: ShownRecently is true for the first 500 ms after
    // each show.
    connect(Showing, &QTimer::timeout, Showing, &QTimer::stop);
    connect(tmrSearch, &QTimer::timeout, this, [this] {
        tmrSearch->stop();
        Search();
    });

    pmLoginsByDomain = Named(new QMenu(this), "pmLoginsByDomain");
    pmLogins = Named(new QMenu(this), "pmLogins");
    // The folder menu is built on its first showing, from the user folders loaded then; nothing
    // shown here clears it afterwards.
    connect(pmLogins, &QMenu::aboutToShow, this, [this] {
        if (pmLogins->isEmpty())
            pmLoginsPopup();
    });

    connect(btnOK, &QPushButton::clicked, this, &TFrmMain::btnOKClick);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::close);

    // The hot key always starts on Logins; otherwise the page shown last.
    const int stored = m_controller.Settings().Get(setting::ExtPageIdx);
    // An out-of-range stored index falls back to Logins. For example, a stored 7 opens Logins.
    const int page = fill || stored < pgLogins || stored > pgSearch ? int(pgLogins) : stored;
    NB->setCurrentIndex(page);
    m_pageButtons->button(page)->setChecked(true);
    // The first page is set before its handler is connected, so no signal fires for it;
    // PositionPopup below runs NBPageChanged once for that page.
    m_pageHandlerOn = true;
    connect(NB, &QStackedWidget::currentChanged, this, [this] {
        if (m_pageHandlerOn)
            NBPageChanged();
    });
    // Every child already built is watched now; children added later are picked up through
    // ChildAdded in eventFilter.
    WatchKeys(this);
    // Captures the tab, brings the lock button and the current page up to date, and places the
    // popup over the browser.
    PositionPopup();
}

// The search rows, and the logins kept for them, are cleared before the categories they were read
// from are released.
TFrmMain::~TFrmMain() {
    Busy->stop();
    m_searchLogins.clear();
    lbSearch->clear();
    m_categories.reset();
}

void TFrmMain::BuildToolbar() {
    TB = Named(new QWidget(this), "TB");
    auto* row = new QHBoxLayout(TB);
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(0);
    // Indices 0 to 5 are Lock, Unlock, Forms, Wallet, Password and Search. RefreshLockButton
    // switches between 0 and 1.
    m_toolbarImages = std::make_unique<TImageList>(32, 32);
    for (const char* name : {"Lock", "Unlock", "Forms", "Wallet", "Password", "Search"})
        m_toolbarImages->AddPngResource(QString::fromLatin1(name), true);

    // Width example: a caption that measures 70 pixels gives max(67, 80) = 80.
    auto makeButton = [this, row](const QString& text, const char* name, int image) {
        auto* button = Named(new QToolButton(TB), name);
        button->setText(text);
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setIcon(m_toolbarImages->Icon(image));
        button->setIconSize(QSize(32, 32));
        // A caption wider than the button widens it rather than being cut.
        button->setFixedSize(std::max(kToolButtonWidth, button->fontMetrics().horizontalAdvance(text) + 10),
                             kToolButtonHeight);
        button->setAutoRaise(true);
        row->addWidget(button);
        return button;
    };
    btnLock = makeButton(QStringLiteral("Lock"), "btnLock", 1);
    btnLogins = makeButton(QStringLiteral("Logins"), "btnLogins", 2);
    btnCreditCards = makeButton(QStringLiteral("Credit Cards"), "btnCreditCards", 3);
    btnGenerator = makeButton(QStringLiteral("Generator"), "btnGenerator", 4);
    btnGenerator->setToolTip(QStringLiteral("Strong Password Generator"));
    btnSearch = makeButton(QStringLiteral("Search"), "btnSearch", 5);
    btnSearch->setToolTip(QStringLiteral("Search Logins"));

    // Only the four page buttons join the exclusive group, with ids counting up from pgLogins.
    // Lock is not checkable.
    m_pageButtons = new QButtonGroup(this);
    m_pageButtons->setExclusive(true);
    int tag = pgLogins;
    for (QToolButton* button : {btnLogins, btnCreditCards, btnGenerator, btnSearch}) {
        button->setCheckable(true);
        m_pageButtons->addButton(button, tag++);
    }
    connect(m_pageButtons, &QButtonGroup::idClicked, this, &TFrmMain::btnPageClick);
    connect(btnLock, &QToolButton::clicked, this, &TFrmMain::btnLockClick);
    // The stretch keeps the buttons at the left; adjustSize makes the sizeHint that SizeToPage
    // reads up to date.
    row->addStretch(1);
    TB->adjustSize();
}

void TFrmMain::BuildLoginsPage(QWidget* page) {
    btnFillLogin = Named(new TQlGlyphButton(QStringLiteral("Fill Login"), page), "btnFillLogin");
    btnGoFill = Named(new TQlGlyphButton(QStringLiteral("Go and Fill Login"), page), "btnGoFill");
    btnLastGeneratedPassword = Named(new QPushButton(QStringLiteral("Fill Last Generated Password"), page),
                                     "btnLastGeneratedPassword");
    btnSaveLogin = Named(new QPushButton(QStringLiteral("Save Login..."), page), "btnSaveLogin");
    chkAutoSave = Named(new QCheckBox(QStringLiteral("Auto-Save Logins"), page), "chkAutoSave");
    chkAutoSubmit = Named(new QCheckBox(QStringLiteral("Auto-Submit Logins"), page), "chkAutoSubmit");
    // The buttons are 27 pixels high at 33-pixel steps, at y = 10, 43, 76 and 109. After 4 more
    // pixels, the check boxes sit at 146 and 168.
    int y = 10;
    for (QWidget* control :
         std::initializer_list<QWidget*>{btnFillLogin, btnGoFill, btnLastGeneratedPassword, btnSaveLogin}) {
        control->setGeometry(0, y, kLoginButtonWidth, 27);
        y += 33;
    }
    y += 4;
    for (QCheckBox* box : {chkAutoSave, chkAutoSubmit}) {
        box->setGeometry(0, y, kLoginButtonWidth, 20);
        y += 22;
    }
    // The buttons never take the focus away from a login choice on Enter.
    for (QPushButton* button : {static_cast<QPushButton*>(btnFillLogin), static_cast<QPushButton*>(btnGoFill),
                                btnLastGeneratedPassword, btnSaveLogin})
        button->setAutoDefault(false);

    connect(btnFillLogin, &QPushButton::clicked, this, &TFrmMain::btnFillLoginClick);
    connect(btnGoFill, &QPushButton::clicked, this, &TFrmMain::btnGoFillClick);
    connect(btnLastGeneratedPassword, &QPushButton::clicked, this, &TFrmMain::btnLastGeneratedPasswordClick);
    connect(btnSaveLogin, &QPushButton::clicked, this, [this] {
        const TStillOpen open(this);
        // The lock state is read before the save, so a lock that comes during the save can be told
        // apart from a vault that was locked all along.
        const bool unlocked = m_controller.KeychainUnlocked();
        TQlPageBinding tab(m_controller, m_tab, false);
        TQlFillStop stop = TQlFillStop::fsNone;
        // A lock meanwhile ended the save and closed the popup: nothing is said of it.
        if (!SaveLoginFromPage(m_controller, &stop) && open && (!unlocked || m_controller.KeychainUnlocked()))
            ReportFillStop(stop);
    });
    // clicked fires only for the user's own clicks, so the setChecked calls in NBPageChanged never
    // write the setting back.
    connect(chkAutoSave, &QCheckBox::clicked, this,
            [this](bool on) { m_controller.Settings().Set(setting::AutoSave, on); });
    connect(chkAutoSubmit, &QCheckBox::clicked, this,
            [this](bool on) { m_controller.Settings().Set(setting::AutoSubmit, on); });
}

void TFrmMain::BuildOtherPages() {
    auto* cards = Named(new QWidget, "tsCreditCards");
    lbCreditCards = Named(new QListWidget(cards), "lbCreditCards");
    // 8 pixels in on each side: 384 - 16 = 368 wide, which SizeToPage's x * 2 + width turns back
    // into 384.
    lbCreditCards->setGeometry(8, 10, kPopupClientWidth - 16, 190);
    NB->addWidget(cards);

    auto* generator = Named(new QWidget, "tsGenerator");
    FrmRandomPassword = Named(new TFrmRandomPassword(m_controller.Services().Settings,
                                                     m_controller.Services().Clipboard, generator),
                              "FrmRandomPassword");
    FrmRandomPassword->move(0, 2);
    NB->addWidget(generator);
    // Folding the advanced options changes the page's height.
    connect(FrmRandomPassword, &TFrmRandomPassword::AdvancedToggled, this, [this] { SizeToPage(); });

    auto* search = Named(new QWidget, "tsSearch");
    edtSearch = Named(new QLineEdit(search), "edtSearch");
    edtSearch->setGeometry(8, 10, kPopupClientWidth - 16, 22);
    lbSearch = Named(new QListWidget(search), "lbSearch");
    lbSearch->setGeometry(8, 38, kPopupClientWidth - 16, 162);
    lbSearch->setIconSize(QSize(16, 16));
    lbSearch->setUniformItemSizes(true);
    NB->addWidget(search);

    // Both lists drive the OK button the same way.
    for (QListWidget* list : {lbCreditCards, lbSearch}) {
        connect(list, &QListWidget::currentRowChanged, this, [this] { UpdateOKButton(); });
        // A double-click acts as OK only while a row is current and OK is enabled.
        connect(list, &QListWidget::itemDoubleClicked, this, [this, list] {
            if (list->currentRow() >= 0 && btnOK->isEnabled())
                btnOK->click();
        });
    }
    connect(edtSearch, &QLineEdit::textChanged, this, [this] { tmrSearch->start(); });
}

// --- Services

TKeychain& TFrmMain::Keychain() {
    return m_controller.GetKeychain();
}

TQlCategories& TFrmMain::Categories() {
    // Made on first use and kept until the destructor releases it.
    if (!m_categories)
        m_categories = std::make_unique<TQlCategories>(Keychain());
    return *m_categories;
}

TQlThumbs& TFrmMain::Thumbs() {
    // Made on first use and parented to the popup, which deletes it along with the popup.
    if (!m_thumbs)
        m_thumbs = new TQlThumbs(this, kThumbDefault, m_thumbImages);
    return *m_thumbs;
}

// Image index per uuid in this keychain's path; kThumbDefault is the image for a login that has
// none.
int TFrmMain::ThumbIndex(const std::string& uuid) {
    return Thumbs().GetImageIndex(Keychain().Path(), uuid);
}

QIcon TFrmMain::ThumbIcon(int index) {
    return m_thumbImages->Icon(index);
}

bool TFrmMain::EnsureUnlocked() {
    // An unlocked vault returns at once. Otherwise RequestUnlock may run a dialog, and success
    // needs both its true result and a keychain that no longer reports itself locked. Callers
    // check TStillOpen afterwards.
    TKeychain& keychain = Keychain();
    if (!keychain.Locked())
        return true;
    return keychain.RequestUnlock() && !keychain.Locked();
}

bool TFrmMain::LoginsHidden() {
    // Titles are hidden only while the setting is on and the vault is locked.
    return m_controller.Settings().GetFresh(setting::HideLogins) && Keychain().Locked();
}

std::u16string TFrmMain::PageDomain() {
    return DomainOfURL(m_controller.GetURL());
}

void TFrmMain::ReportFillStop(TQlFillStop stop) {
    switch (stop) {
        case TQlFillStop::fsNone:
        case TQlFillStop::fsDeclined:
            return;  // the person's own No needs no answer
        // A refusal is information, told through the connection's dialogs with the controller's
        // error text.
        case TQlFillStop::fsRefused:
            m_controller.Services().Dialogs.MessageBox(
                nullptr, TMsgDlgType::mtInformation, QStringLiteral("Quillet"),
                platform::ToQStringReadingBom(FillErrorText(m_controller)), mbOK, mbOK);
            return;
        case TQlFillStop::fsFailed: {
            // ShowError takes no window list, so the TWaiting counts its box among the
            // connection's windows while it is up.
            const TQlOpenWindows::TWaiting waiting(m_windows);
            ShowError(m_controller.Services().Beep,
                      platform::ToQStringReadingBom(FillErrorText(m_controller)));
            return;
        }
    }
}

bool TFrmMain::MayWriteInto(const TQlPageBinding& binding, const TQlSecretSource& source) {
    // fsNone lets the write go on; any other result has already been reported when this returns
    // false.
    const TQlFillStop stop = CheckPageWrite(m_controller, binding, Keychain(), source);
    if (stop == TQlFillStop::fsNone)
        return true;
    ReportFillStop(stop);
    return false;
}

// --- Placement and pages

void TFrmMain::PositionPopup() {
    // The tab the popup was opened (or opened again) for: what it fills goes there.
    m_tab = m_controller.Page().CurrentTab();
    // The tab is captured just before, so every refresh and every later fill works on that tab.
    RefreshLockButton();
    NBPageChanged();
    PlaceOverBrowser(this, BrowserWindowOf(m_controller));
}

bool TFrmMain::ShownRecently() const {
    // ClosePopups spares a popup while this is true.
    return Showing->isActive();
}

void TFrmMain::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Restarted on each show, including a show of a popup that is being reused.
    Showing->start();
}

void TFrmMain::WindowClosed() {
    // Nothing runs on in a closed popup: no go-and-fill, no search, no menu.
    Busy->stop();
    tmrSearch->stop();
    // Clearing the uuid also keeps a BusyTimer tick that was already queued from filling.
    m_busyLogin.clear();
    pmLoginsByDomain->close();
    pmLogins->close();
}

void TFrmMain::RefreshLockButton() {
    // Example: when locked, the button reads "Unlock", with tooltip "Unlock " plus the vault name
    // and icon 0.
    const bool locked = Keychain().Locked();
    btnLock->setText(locked ? QStringLiteral("Unlock") : QStringLiteral("Lock"));
    btnLock->setToolTip((locked ? QStringLiteral("Unlock ") : QStringLiteral("Lock ")) + kVaultName);
    btnLock->setIcon(m_toolbarImages->Icon(locked ? 0 : 1));
    // Before the Logins page is built, its menu is empty, and the button text would say no logins
    // are saved.
    if (m_loginsBuilt)
        UpdateFillLoginButton();
}

void TFrmMain::btnLockClick() {
    const TStillOpen open(this);
    TKeychain& keychain = Keychain();
    if (keychain.Locked())
        keychain.RequestUnlock();
    else
        keychain.Lock();
    if (open)
        RefreshLockButton();  // also when the vault's lock change reaches no popup
}

// The group's id equals the stack index; see the constructor.
void TFrmMain::btnPageClick(int page) {
    NB->setCurrentIndex(page);
}

void TFrmMain::NBPageChanged() {
    const int page = NB->currentIndex();
    // Each page is built on its first showing only. After that, changes reach it through explicit
    // refreshes, such as RefreshLockButton to UpdateFillLoginButton.
    if (page == pgLogins && !m_loginsBuilt)
        RefreshLoginsPage();
    else if (page == pgCreditCards && !m_creditCardsBuilt)
        RefreshCreditCards();

    // The doubled ampersand shows as "Go & Fill".
    btnOK->setText(page == pgSearch ? QStringLiteral("Go && Fill") : QStringLiteral("Fill"));
    // Logins has its own buttons, so OK is hidden there.
    btnOK->setVisible(page != pgLogins);

    // Each visit to Generator makes a new password. OnGenerated keeps OK enabled in step with
    // later generations.
    if (page == pgGenerator) {
        FrmRandomPassword->OnGenerated = [this](QObject*) { UpdateOKButton(); };
        FrmRandomPassword->Generate(this);
        FrmRandomPassword->edtPassword->selectAll();
        FrmRandomPassword->btnAdvanced->SetCollapsed(!m_controller.Settings().Get(setting::AdvancedOpts));
    } else if (page == pgLogins) {
        // Saving needs a writable keychain.
        btnSaveLogin->setEnabled(m_controller.IsKeychainWritable());
        chkAutoSave->setChecked(m_controller.Settings().GetFresh(setting::AutoSave));
        chkAutoSubmit->setChecked(m_controller.Settings().GetFresh(setting::AutoSubmit));
        // Fill Last Generated Password is enabled only when at least one "passwords" item exists.
        bool anyPassword = false;
        if (m_controller.IsKeychainValid())
            anyPassword = KeychainScans(Keychain()).CountItems("passwords") > 0;
        btnLastGeneratedPassword->setEnabled(anyPassword);
    }
    // The setting is written only when it changes.
    if (m_controller.Settings().Get(setting::ExtPageIdx) != page)
        m_controller.Settings().Set(setting::ExtPageIdx, page);
    UpdateOKButton();
    SizeToPage();
    FocusPage();
}

// Each page starts on the control a person uses first there, so the keyboard
// works at once: Enter on Logins fills or opens the site's logins.
void TFrmMain::FocusPage() {
    QWidget* first = nullptr;
    switch (NB->currentIndex()) {
        case pgLogins:
            // A disabled Fill Login gets no focus, and nothing else is chosen in its place.
            first = btnFillLogin->isEnabled() ? static_cast<QWidget*>(btnFillLogin) : nullptr;
            break;
        case pgCreditCards:
            first = lbCreditCards;
            break;
        case pgSearch:
            first = edtSearch;
            break;
        default:
            break;
    }
    if (first)
        first->setFocus();
}

void TFrmMain::UpdateOKButton() {
    switch (NB->currentIndex()) {
        case pgCreditCards:
            btnOK->setEnabled(lbCreditCards->currentRow() >= 0);
            break;
        case pgSearch:
            btnOK->setEnabled(lbSearch->currentRow() >= 0);
            break;
        case pgGenerator:
            // A password of only spaces counts as empty.
            btnOK->setEnabled(!FrmRandomPassword->edtPassword->text().trimmed().isEmpty());
            break;
        default:
            btnOK->setEnabled(false);
    }
}

void TFrmMain::SizeToPage() {
    QWidget* page = NB->currentWidget();
    const bool logins = NB->currentIndex() == pgLogins;
    // The popup is never narrower than the toolbar.
    int width = TB->sizeHint().width();
    int bottom = 0;
    const auto controls = page->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget* control : controls) {
        if (control->isHidden())
            continue;
        // On Logins, each visible control's width plus 16 pixels, 8 on each side. On other pages,
        // x * 2 + width keeps the margin at the right equal to the one at the left.
        width = std::max(width, logins ? control->width() + 16 : control->x() * 2 + control->width());
        bottom = std::max(bottom, control->geometry().bottom() + 1);
    }
    // Logins controls are then centred. Example: a width of 320 and 179-pixel buttons gives x =
    // (320 - 179) / 2 = 70.
    if (logins)
        for (QWidget* control : controls)
            control->move((width - control->width()) / 2, control->y());
    const int toolbar = TB->sizeHint().height();
    // Example: with the checkboxes ending at 188, the height is 188 + the toolbar's height + 25
    // (btnCancel) + 12.
    const int height = bottom + toolbar + btnCancel->height() + 12;
    TB->setGeometry(0, 0, width, toolbar);
    NB->setGeometry(0, toolbar, width, bottom);
    // Close sits 8 pixels from the right and 6 from the bottom; OK sits 6 pixels to its left.
    btnCancel->move(width - 8 - btnCancel->width(), height - 6 - btnCancel->height());
    btnOK->move(btnCancel->x() - 6 - btnOK->width(), btnCancel->y());
    setFixedSize(width, height);
}

// --- Logins

void TFrmMain::RefreshLoginsPage() {
    const bool valid = m_controller.IsKeychainValid();
    pmLoginsByDomain->clear();
    std::u16string pageDomain;
    {
        // A sandboxed document belongs to no site, whatever its address: none
        // of the site's logins is offered there.
        TQlPageBinding document(m_controller, m_tab);
        m_sandboxed = document.Bound() && document.Facts().Opaque;
        if (valid && !m_sandboxed)
            pageDomain = PageDomain();
    }
    if (valid && !pageDomain.empty()) {
        TKeychain& keychain = Keychain();
        // A login matches when its site key equals, with case folding, any of the domains the
        // keychain treats as equivalent to the page's.
        const std::vector<std::u16string> domains = GetEquivalentDomains(keychain, pageDomain);
        auto inDomains = [&domains](const std::u16string& key) {
            return std::any_of(domains.begin(), domains.end(), [&key](const std::u16string& d) {
                return platform::SameTextUnicodeFolded(platform::ToQStringReadingBom(d),
                                                       platform::ToQStringReadingBom(key));
            });
        };
        // Logins set to Never, and those without a site key, are never offered.
        for (const TQlKeychainItem& record : KeychainScans(keychain).ListItems("webforms")) {
            if (IsNever(record.scope))
                continue;
            const std::u16string key = record.SiteKey();
            if (key.empty() || !inDomains(key))
                continue;
            const QString caption = MenuCaption(record.title);
            // The uuid is kept on the action too, for UuidOf in SingleLoginForPage and
            // btnFillLoginClick.
            auto* action = new QAction(ThumbIcon(ThumbIndex(record.uuid)), caption, pmLoginsByDomain);
            action->setData(QString::fromStdString(record.uuid));
            const std::string uuid = record.uuid;
            // The uuid is copied into the lambda, because the record is gone once the loop moves
            // on.
            connect(action, &QAction::triggered, this, [this, uuid] { FillLoginItem(uuid); });
            // Sorted insertion: the new entry goes before the first caption that sorts after it.
            // "Home" goes between "Bank" and "Mail", and an equal caption goes after the existing
            // one.
            QAction* before = nullptr;
            for (QAction* entry : pmLoginsByDomain->actions())
                if (platform::CompareTextUnicodeFolded(entry->text(), caption) > 0) {
                    before = entry;
                    break;
                }
            pmLoginsByDomain->insertAction(before, action);
        }
    }
    // Go and Fill lists every folder, not just this site's logins, so it depends only on a valid
    // keychain.
    btnGoFill->setEnabled(valid);
    btnGoFill->SetGlyph(DropDownGlyph());
    m_loginsBuilt = true;
    UpdateFillLoginButton();
}

void TFrmMain::UpdateFillLoginButton() {
    const QList<QAction*> entries = pmLoginsByDomain->actions();
    int width = kLoginButtonWidth;
    // A sandboxed page gets no domain in RefreshLoginsPage, so its menu is empty. The long notice
    // may widen every button: text width plus 40.
    if (m_sandboxed) {
        btnFillLogin->setText(QStringLiteral("This Sandboxed Page Cannot Be Filled"));
        btnFillLogin->SetGlyph({});
        width = std::max(width, btnFillLogin->fontMetrics().horizontalAdvance(btnFillLogin->text()) + 40);
    } else if (entries.isEmpty()) {
        btnFillLogin->setText(QStringLiteral("No Logins Saved for this Site"));
        btnFillLogin->SetGlyph({});
    } else if (entries.size() == 1 && !LoginsHidden()) {
        const QString text = QStringLiteral("Log in with %1").arg(entries.front()->text());
        btnFillLogin->setText(text);
        btnFillLogin->SetGlyph({});
        // The width is measured with "&&" shown as "&", plus 20. A text that measures 200 pixels
        // gives every Logins control a width of 200.
        const int textWidth = btnFillLogin->fontMetrics().horizontalAdvance(
                                  QString(text).replace(QStringLiteral("&&"), QStringLiteral("&"))) +
                              20;
        if (textWidth >= 159)
            width = textWidth;
    } else {
        // With HideLogins on, no title shows before the vault is unlocked.
        btnFillLogin->setText(QStringLiteral("Fill Login"));
        // The drop-down glyph shows only when there are several logins to choose from; a single
        // login whose title is hidden gets none.
        btnFillLogin->SetGlyph(entries.size() > 1 ? DropDownGlyph() : QPixmap());
    }
    btnFillLogin->setToolTip(
        m_sandboxed
            ? QStringLiteral("This page is sandboxed: it belongs to no site, so Quillet does not fill it.")
            : QString());
    // Every control on the Logins page takes the same width, so they line up once SizeToPage
    // centres them.
    for (QWidget* control :
         NB->widget(pgLogins)->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        control->resize(width, control->height());
    // Needs a valid keychain and at least one login of this site.
    btnFillLogin->setEnabled(m_controller.IsKeychainValid() && !entries.isEmpty());
    pmLoginsByDomain->setMinimumWidth(width - 20);
    // When another page is current, NBPageChanged sizes the popup once Logins is shown.
    if (NB->currentIndex() == pgLogins)
        SizeToPage();
}

QAction* TFrmMain::SingleLoginForPage() {
    if (!m_loginsBuilt)
        RefreshLoginsPage();
    if (!m_controller.IsKeychainValid())
        return nullptr;
    const QList<QAction*> entries = pmLoginsByDomain->actions();
    if (entries.isEmpty())
        return nullptr;
    // With several logins, one is picked only when exactly one of them has a stored address that
    // begins the page's address, both in lower case.
    if (entries.size() == 1)
        return entries.front();
    const QString page = platform::ToQStringReadingBom(m_controller.GetURL()).toLower();
    TQlSystemCategory& logins = Categories().GetLogins();
    logins.Reload();
    QAction* found = nullptr;
    for (QAction* entry : entries) {
        const std::string uuid = UuidOf(entry);
        for (int i = 0; i < logins.Count(); ++i) {
            TQlItem* item = logins.GetItem(i);
            if (item->GetUuid() != uuid)
                continue;
            const QString location = platform::ToQStringReadingBom(item->GetLocation()).toLower();
            // An empty address never matches. Once its uuid is found, the inner loop ends either
            // way.
            if (location.isEmpty() || !page.startsWith(location))
                break;
            // A second matching login gives no pick, so the menu opens instead.
            if (found)
                return nullptr;  // more than one: the user picks
            found = entry;
            break;
        }
    }
    return found;
}

void TFrmMain::btnFillLoginClick() {
    const QList<QAction*> entries = pmLoginsByDomain->actions();
    if (entries.isEmpty())
        return;
    // One login fills at once, without opening the menu.
    if (entries.size() == 1) {
        FillLoginItem(UuidOf(entries.front()));
        return;
    }
    const TStillOpen open(this);
    // With titles hidden, the vault is unlocked before the menu shows them.
    if (m_controller.Settings().GetFresh(setting::HideLogins) && (!EnsureUnlocked() || !open))
        return;
    pmLoginsByDomain->popup(btnFillLogin->mapToGlobal(QPoint(0, btnFillLogin->height())));
}

void TFrmMain::FillLoginItem(const std::string& uuid) {
    const TStillOpen open(this);
    if (!EnsureUnlocked() || !open)
        return;
    TQlSystemCategory& logins = Categories().GetLogins();
    logins.Reload();
    TQlLogin* login = nullptr;
    // The item must both carry the uuid and be a TQlLogin; anything else ends the fill silently.
    for (int i = 0; i < logins.Count() && !login; ++i)
        if (logins.GetItem(i)->GetUuid() == uuid)
            login = dynamic_cast<TQlLogin*>(logins.GetItem(i));
    if (!login)
        return;
    // The browser's window gets the keyboard back before the page is read: a
    // page behind our window hears no focus, so a password box that shows what
    // it is on its focus would not, and a page that empties its password on
    // the focus would do so only once the fill is over. A popup that showed
    // still counts as shown until it closes: the hot key rests meanwhile.
    std::optional<TQlOpenWindows::TWaiting> filling;
    // A popup that never showed, as with a hot-key fill, adds no wait.
    if (isVisible())
        filling.emplace(m_windows);
    hide();
    // The fill refuses a page that is no longer on the login's site (the tab
    // moved on, or the login's address redirected elsewhere), and stops when
    // the document it checked goes away. The site is the one the login is
    // listed by, never a key stored under older rules.
    TQlPageBinding tab(m_controller, m_tab, false);
    TQlFillStop stop = TQlFillStop::fsNone;
    // m_tab was captured in PositionPopup; the binding keeps the fill on that tab.
    const bool filled = FillLogin(m_controller, *login, frNone,
                                  SiteKeyOf(login->GetLocation(), login->GetLocationKey()), &stop);
    if (!open)
        return;  // the question was open when the vault locked: nothing more to say
    // A lock that came during the fill stopped it; that is no fault to report.
    if (!filled && !Keychain().Locked())
        ReportFillStop(stop);
    // The popup closes after any fill, whether it succeeded or not, unless a lock already closed
    // it.
    if (open)
        close();
}

// --- Go and fill

void TFrmMain::btnGoFillClick() {
    const TStillOpen open(this);
    if (m_controller.Settings().GetFresh(setting::HideLogins) && (!EnsureUnlocked() || !open))
        return;
    pmLogins->popup(btnGoFill->mapToGlobal(QPoint(0, btnGoFill->height())));
}

QMenu* TFrmMain::AddFolderEntry(QMenu* menu, const QString& caption, const std::string& folderUuid,
                                int image) {
    // The folder's uuid rides on the submenu's action; Unassigned has an empty one.
    auto* entry = new QMenu(caption, menu);
    entry->setIcon(ThumbIcon(image));
    // PopulateFolderMenu reads this uuid back when the submenu first opens.
    entry->menuAction()->setData(QString::fromStdString(folderUuid));
    menu->addMenu(entry);
    connect(entry, &QMenu::aboutToShow, this, [this, entry] { PopulateFolderMenu(entry); });
    return entry;
}

void TFrmMain::AddFolderEntries(QMenu* menu, TQlUserFolders& level) {
    // Subfolders become nested submenus now; the logins of each folder are listed only when its
    // submenu opens.
    for (int i = 0; i < level.Count(); ++i) {
        TQlUserFolder* folder = level.GetFolder(i);
        QMenu* entry =
            AddFolderEntry(menu, MenuCaption(folder->GetCaption()), folder->GetUuid(), kThumbFolder);
        // Subfolder entries come first, so the placeholder is always the last action.
        AddFolderEntries(entry, folder->GetSubfolders());
        // The placeholder makes the entry open as a submenu; its logins replace it.
        entry->addAction(QString())->setEnabled(false);
    }
}

void TFrmMain::pmLoginsPopup() {
    // The folders are loaded before their submenus are made.
    Categories().GetUserFolders().Load();
    QMenu* unassigned = AddFolderEntry(pmLogins, QStringLiteral("Unassigned"), {}, kThumbUnassigned);
    unassigned->addAction(QString())->setEnabled(false);
    AddFolderEntries(pmLogins, Categories().GetUserFolders());
}

void TFrmMain::PopulateFolderMenu(QMenu* entry) {
    QList<QAction*> children = entry->actions();
    // A last action that is a submenu or carries a uuid means the logins are in already. Only the
    // bare placeholder, with no data and no menu, triggers a build.
    if (children.isEmpty() || children.back()->menu() || !children.back()->data().isNull())
        return;  // built already
    QAction* placeholder = children.back();
    const std::string folderUuid = UuidOf(entry->menuAction());
    // Only logins with an address, not set to Never, and of the login class can be gone to.
    TQlKeychainItems logins = KeychainScans(Keychain()).ListFolderItems("webforms", folderUuid);
    logins.erase(std::remove_if(logins.begin(), logins.end(),
                                [](const TQlKeychainItem& r) {
                                    return r.location.empty() || IsNever(r.scope) ||
                                           ItemClassOfTypeName(r.typeName) != &QlLoginClass;
                                }),
                 logins.end());
    // With subfolders present, the empty placeholder is dropped. A folder with nothing keeps it,
    // and is checked again on each opening.
    if (logins.empty()) {
        if (children.size() > 1)
            entry->removeAction(placeholder);
        return;
    }
    // A stable sort keeps the keychain's order among equal titles.
    std::stable_sort(logins.begin(), logins.end(), [](const TQlKeychainItem& a, const TQlKeychainItem& b) {
        return platform::CompareTextUnicodeFoldedReadingBom(a.title, b.title) < 0;
    });
    bool first = true;
    for (const TQlKeychainItem& record : logins) {
        // The first login takes over the placeholder, so the submenu is never empty while it
        // shows.
        QAction* action = first ? placeholder : entry->addAction(QString());
        first = false;
        action->setText(MenuCaption(record.title));
        action->setIcon(ThumbIcon(ThumbIndex(record.uuid)));
        action->setData(QString::fromStdString(record.uuid));
        action->setEnabled(true);
        const std::string uuid = record.uuid;
        // Triggering navigates to the login and fills it later; see BusyTimer.
        connect(action, &QAction::triggered, this, [this, uuid] { GoAndFill(uuid); });
    }
}

void TFrmMain::GoAndFill(const std::string& uuid) {
    const TStillOpen open(this);
    if (!EnsureUnlocked() || !open)
        return;
    TQlSystemCategory& logins = Categories().GetLogins();
    logins.Reload();
    TQlItem* login = nullptr;
    for (int i = 0; i < logins.Count() && !login; ++i)
        if (logins.GetItem(i)->GetUuid() == uuid)
            login = logins.GetItem(i);
    if (!login)
        return;
    // The address is copied before navigating.
    const std::u16string location = login->GetLocation();
    TQlPageBinding tab(m_controller, m_tab, false);
    if (!m_controller.Navigate(location)) {
        // The error is shown only while the popup is still open, and is counted among the
        // connection's windows while it is up.
        if (open) {
            const TQlOpenWindows::TWaiting waiting(m_windows);
            ShowError(
                m_controller.Services().Beep,
                QStringLiteral("An error occurred while navigating to %1\r\n\r\nRe-starting your web browser "
                               "might correct this problem.")
                    .arg(platform::ToQStringReadingBom(location)));
        }
        return;
    }
    // The popup stays open. Busy checks every second for the page to finish loading, then fills.
    m_busyLogin = uuid;
    Busy->start();
}

void TFrmMain::BusyTimer() {
    // A tick queued before the popup closed does nothing.
    if (Closed())
        return;
    {
        TQlPageBinding tab(m_controller, m_tab, false);
        // The page is checked through the bound tab; while it is busy, the next tick tries again.
        if (m_controller.IsBusy())
            return;
    }
    Busy->stop();
    // std::exchange empties m_busyLogin, so a later tick cannot fill the same login twice.
    const std::string uuid = std::exchange(m_busyLogin, std::string());
    if (!uuid.empty())
        FillLoginItem(uuid);
}

// --- Last generated password

void TFrmMain::btnLastGeneratedPasswordClick() {
    const TStillOpen open(this);
    // Nothing happens unless the keychain is valid and unlocked, and the popup is still open
    // afterwards.
    if (!m_controller.IsKeychainValid() || !EnsureUnlocked() || !open)
        return;
    TKeychain& keychain = Keychain();
    TQlKeychainScans scans = KeychainScans(keychain);
    const TQlKeychainItems passwords = scans.ListItems("passwords");
    const TQlKeychainItem* latest = nullptr;
    // The newest by updatedAt wins. With equal times, the earlier item in the list stays, because
    // the comparison is strict.
    for (const TQlKeychainItem& record : passwords)
        if (!latest || record.updatedAt > latest->updatedAt)
            latest = &record;
    if (!latest)
        return;
    const IQlObjectPtr item = scans.LoadItemObject(*latest);
    const IQlObjectPtr secure = item ? scans.DecryptItemObject(item) : nullptr;
    // If the item cannot be loaded or decrypted, the method returns with the popup left open.
    if (!secure)
        return;
    {
        const platform::crypt2::SecretU16 password(
            keychain.GetObjectWideString(secure, "password", scans.GetItemFileName(*latest)));
        // The password belongs to the site it was made for, and came from that
        // page's address; one made without an address is like a new one:
        // any insecure page asks first.
        const std::u16string site = SiteKeyOf(latest->location, latest->locationKey);
        TQlPageBinding binding(m_controller, m_tab);
        // Only empty password fields are written, and writing stops at the first sign that the
        // bound page is lost.
        if (!password.Empty() && MayWriteInto(binding, {site, latest->location, site.empty(), u"password"}) &&
            open) {
            for (const TQlElement& field : m_controller.GetFields())
                if (m_controller.GetFieldKind(field) == fkPassword && m_controller.GetValue(field).empty() &&
                    !binding.Lost())
                    m_controller.SetValue(field, password.Get());
            // A lost page is reported as a refusal, with its own text.
            if (binding.Lost()) {
                m_controller.ErrorText =
                    u"The page changed while Quillet was filling it, so Quillet stopped.";
                ReportFillStop(TQlFillStop::fsRefused);
            }
        }
    }
    // Reached after a successful fill, after a refusal, and also after an empty password; only a
    // lock stops the close.
    if (open)
        close();
}

// --- OK: credit cards, generator, search

void TFrmMain::btnOKClick() {
    // Enter and double-click also arrive here, so the visibility and enabled state are checked
    // again.
    if (!btnOK->isVisible() || !btnOK->isEnabled())
        return;
    const int page = NB->currentIndex();
    const TStillOpen open(this);
    if (!EnsureUnlocked() || !open)
        return;
    switch (page) {
        case pgCreditCards:
            FillCreditCard();
            break;
        case pgGenerator:
            // On failure, the popup stays open with the password still to be used.
            if (!FillGeneratedPassword())
                return;  // the popup stays, with the password still to be used
            break;
        case pgSearch:
            // Go and Fill closes the popup itself after the fill, so this case returns without
            // closing.
            if (QListWidgetItem* row = lbSearch->currentItem())
                GoAndFill(row->data(kItemUuidRole).toString().toStdString());
            return;
        default:
            return;
    }
    if (open)
        close();
}

// Filled once, on the first showing of the page; items set to Never are left out.
void TFrmMain::RefreshCreditCards() {
    lbCreditCards->clear();
    if (m_controller.IsKeychainValid()) {
        for (const TQlKeychainItem& record :
             KeychainScans(Keychain()).ListItems("wallet.financial.CreditCard")) {
            if (IsNever(record.scope))
                continue;
            auto* row = new QListWidgetItem(platform::ToQStringReadingBom(record.title), lbCreditCards);
            row->setData(kItemUuidRole, QString::fromStdString(record.uuid));
        }
    }
    // The first card is selected, so OK and Enter can act at once.
    if (lbCreditCards->count() > 0)
        lbCreditCards->setCurrentRow(0);
    m_creditCardsBuilt = true;
}

void TFrmMain::FillCreditCard() {
    QListWidgetItem* row = lbCreditCards->currentItem();
    if (!row)
        return;
    // The uuid is read before the unlock, which may close the popup and take the list and its rows
    // with it.
    const std::string uuid = row->data(kItemUuidRole).toString().toStdString();
    const TStillOpen open(this);
    if (!EnsureUnlocked() || !open)
        return;
    TQlSystemCategory& wallet = Categories().GetWallet();
    wallet.Reload();
    TQlCustomWalletItem* card = nullptr;
    for (int i = 0; i < wallet.Count() && !card; ++i)
        if (wallet.GetItem(i)->GetUuid() == uuid)
            card = dynamic_cast<TQlCustomWalletItem*>(wallet.GetItem(i));
    if (!card)
        return;
    const TDataType* type = card->GetDataType();
    if (!type)
        return;
    const TdtContents& contents = type->GetContents();
    TQlPageBinding binding(m_controller, m_tab);
    // The card fill has no site or address and is marked like a new secret, just as the generated
    // password is.
    if (!MayWriteInto(binding, {{}, {}, true, u"card"}) || !open)
        return;
    const TQlElements fields = m_controller.GetFields();
    if (fields.empty())
        return;
    TCreditCardClues clues;
    // Each field of the card's data type is looked up among the clues by name.
    for (int s = 0; s < contents.Count(); ++s) {
        const TdtFields& set = contents.GetSet(s).GetFields();
        for (int f = 0; f < set.Count(); ++f) {
            const TdtField& field = set.GetField(f);
            const std::string name = field.GetName();
            if (field.GetFieldType() == dtfExpiration) {
                // An expiration field is split into two clues. For a field named "expires", these
                // are "expires_mm" (chosen by index) and "expires_yy".
                if (TccField* month = clues.FieldByName(name + "_mm"))
                    FillClue(fields, *month, *card, true);
                if (TccField* year = clues.FieldByName(name + "_yy"))
                    FillClue(fields, *year, *card, false);
            } else if (TccField* clue = clues.FieldByName(name)) {
                FillClue(fields, *clue, *card, false);
            }
        }
    }
    if (binding.Lost()) {
        m_controller.ErrorText = u"The page changed while Quillet was filling it, so Quillet stopped.";
        ReportFillStop(TQlFillStop::fsRefused);
    }
}

void TFrmMain::FillClue(const TQlElements& fields, TccField& clue, TQlItem& card, bool selectByIndex) {
    // The value is read per clue and kept in a SecretU16 for the length of the call.
    const platform::crypt2::SecretU16 secret(card.GetSecureWideString(clue.GetName()));
    const std::u16string& value = secret.Get();
    // A value the card does not hold is not written: it would only wipe what
    // the user typed, or pick an empty placeholder option.
    if (value.empty())
        return;
    // Every page field the clue matches gets the value, not just the first one.
    for (const TQlElement& field : fields) {
        if (m_controller.PageLost())
            break;  // the document went: nothing more goes anywhere
        if (!clue.Matches(&m_controller, field))
            continue;
        const std::uint8_t kind = m_controller.GetFieldKind(field);
        // Text and password fields take the value as it is.
        if (kind == fkText || kind == fkPassword) {
            m_controller.SetValue(field, value);
        } else if (kind == fkSelect || kind == fkRadio) {
            // A select or radio field takes the value only if it offers it.
            if (m_controller.HasValue(field, value)) {
                m_controller.SetValue(field, value);
                continue;
            }
            // A card type not offered as stored is tried in each spelling the mapping gives, and
            // the first one the field offers is used.
            if (platform::SameTextUnicodeFolded(QString::fromStdString(clue.GetName()),
                                                QStringLiteral("type"))) {
                TCreditCardTypeMapping mapping;
                bool set = false;
                for (const std::u16string& spelling : mapping.Spellings(platform::Utf16ToUtf8(value)))
                    if (m_controller.HasValue(field, spelling)) {
                        m_controller.SetValue(field, spelling);
                        set = true;
                        break;
                    }
                if (set)
                    continue;
            }
            // Only the month clue selects by index: "03" is read as 3 and picks option 2. A value
            // that is not a number, or is below 1, selects nothing.
            if (selectByIndex) {
                bool ok = false;
                const int number = platform::ToQStringReadingBom(value).toInt(&ok);
                if (ok && number >= 1)
                    m_controller.SelectOption(field, number - 1);
            }
        }
    }
}

bool TFrmMain::FillGeneratedPassword() {
    QString generated = FrmRandomPassword->edtPassword->text();
    const platform::crypt2::SecretU16 password(platform::ToU16String(generated));
    // A password of only spaces is never kept or filled.
    if (QString(generated).trimmed().isEmpty())
        return false;
    // The password is kept first and filled only once it is kept: a sign-up
    // must never take a password that is stored nowhere.
    if (!m_controller.IsKeychainWritable()) {
        const TQlOpenWindows::TWaiting waiting(m_windows);
        ShowError(m_controller.Services().Beep,
                  QStringLiteral("The password was not filled in: %1 cannot be written, so it could not be "
                                 "kept.")
                      .arg(kVaultName));
        return false;
    }
    const TStillOpen open(this);
    if (!EnsureUnlocked() || !open)
        return false;
    // The password is kept for, and filled into, the one document shown now.
    TQlPageBinding binding(m_controller, m_tab);
    if (!MayWriteInto(binding, {{}, {}, true, u"password"}) || !open)
        return false;
    const std::u16string url = m_controller.GetURL();
    const std::u16string domain = DomainOfURL(url);
    // The item goes into the generated-passwords category, titled "Password for " plus the display
    // form of the page's domain.
    TQlItemFactory factory(Keychain(), "", platform::Utf16ToUtf8(domain),
                           u"Password for " + DomainForDisplay(domain), "passwords.Password",
                           Categories().GetGeneratedPasswords());
    auto* item = dynamic_cast<TQlPassword*>(factory.Item());
    // A factory error from creation is kept, and is cleared only once the commit succeeds.
    std::string failure = factory.Error();
    // Password and address are set within one TQlItemUpdate and committed together; an EQuillet
    // thrown there becomes the failure text.
    if (item && factory.SaveContents()) {
        try {
            TQlItemUpdate update(*item);
            const platform::crypt2::SecretUtf8 utf8(platform::Utf16ToUtf8(password.Get()));
            item->SetPassword(utf8.Get());
            item->SetLocation(url);
            update.Commit();
            failure.clear();
        } catch (const EQuillet& e) {
            failure = e.what();
        }
    } else if (failure.empty()) {
        // A factory that made no item and gave no error text still yields a message.
        failure = factory.Error().empty() ? "The new item could not be made." : factory.Error();
    }
    if (!failure.empty()) {
        const TQlOpenWindows::TWaiting waiting(m_windows);
        ShowError(m_controller.Services().Beep,
                  QStringLiteral("The password was not filled in: it could not be kept.\r\n\r\n%1")
                      .arg(QString::fromStdString(failure)));
        return false;
    }
    // Only empty password fields are filled, and writing stops once the bound page is lost.
    for (const TQlElement& field : m_controller.GetFields())
        if (m_controller.GetFieldKind(field) == fkPassword && m_controller.GetValue(field).empty() &&
            !binding.Lost())
            m_controller.SetValue(field, password.Get());
    if (binding.Lost()) {
        m_controller.ErrorText =
            u"The password was kept, but the page changed while Quillet was filling it, so Quillet stopped. "
            u"Use Fill Last Generated Password on the page you want.";
        ReportFillStop(TQlFillStop::fsRefused);
    }
    // Once kept, the password counts as used even if the page was lost, so the popup closes.
    return true;
}

// --- Search

void TFrmMain::Search() {
    const TStillOpen open(this);
    if (m_controller.Settings().GetFresh(setting::HideLogins) && (!EnsureUnlocked() || !open))
        return;
    // The old rows and the logins kept for them are cleared on every search, including an empty
    // one.
    lbSearch->clear();
    m_searchLogins.clear();
    const std::u16string text = platform::ToU16String(edtSearch->text());
    // Empty text leaves the list empty.
    if (m_controller.IsKeychainValid() && !text.empty()) {
        TKeychain& keychain = Keychain();
        TQlKeychainScans scans = KeychainScans(keychain);
        for (const TQlKeychainItem& record : scans.ListItems("webforms")) {
            // Only logins that are not set to Never and match the text become rows.
            if (IsNever(record.scope) || !scans.MatchesSearch(record, text, false) ||
                ItemClassOfTypeName(record.typeName) != &QlLoginClass)
                continue;
            // A login object is kept for each row, in m_searchLogins, for as long as the row
            // lasts.
            auto login = std::make_unique<TQlLogin>(keychain, record.uuid);
            login->AssignKeychainItem(record);
            auto* row = new QListWidgetItem(ThumbIcon(ThumbIndex(record.uuid)),
                                            platform::ToQStringReadingBom(record.title), lbSearch);
            row->setData(kItemUuidRole, QString::fromStdString(record.uuid));
            row->setSizeHint(QSize(0, 18));
            m_searchLogins.push_back(std::move(login));
        }
    }
    // The first row is selected, so OK and Enter act on it.
    if (lbSearch->count() > 0)
        lbSearch->setCurrentRow(0);
    UpdateOKButton();
}

void TFrmMain::edtSearchKeyDown(QKeyEvent* event) {
    const int row = lbSearch->currentRow();
    if (row < 0)
        return;
    // The selection moves within bounds and does not wrap; the focus stays in the edit.
    if (event->key() == Qt::Key_Up && row > 0)
        lbSearch->setCurrentRow(row - 1);
    else if (event->key() == Qt::Key_Down && row < lbSearch->count() - 1)
        lbSearch->setCurrentRow(row + 1);
}

// --- Keys

void TFrmMain::WatchKeys(QWidget* widget) {
    // Every widget of the popup is watched, so keys reach HandleKey whichever control has the
    // focus.
    widget->installEventFilter(this);
    for (QWidget* child : widget->findChildren<QWidget*>())
        child->installEventFilter(this);
}

bool TFrmMain::eventFilter(QObject* watched, QEvent* event) {
    // Children added later are watched as they come.
    if (event->type() == QEvent::ChildAdded) {
        if (auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child()))
            child->installEventFilter(this);
    } else if (event->type() == QEvent::KeyPress && watched->isWidgetType() &&
               static_cast<QWidget*>(watched)->window() == this) {
        // Only key presses inside this popup's own window are handled; menus and boxes are other
        // windows. A true result eats the key.
        return HandleKey(static_cast<QKeyEvent*>(event));
    }
    return QDialog::eventFilter(watched, event);
}

bool TFrmMain::HandleKey(QKeyEvent* event) {
    const Qt::KeyboardModifiers mods = event->modifiers();
    // Ctrl+F goes to the search page, and the key is eaten even when Search is disabled.
    if (event->key() == Qt::Key_F && (mods & Qt::ControlModifier)) {
        if (btnSearch->isEnabled()) {
            btnSearch->setChecked(true);
            NB->setCurrentIndex(pgSearch);
            edtSearch->setFocus();
        }
        return true;
    }
    // Alt combinations pass through, so captions' access keys still work.
    if (mods & Qt::AltModifier)
        return false;
    if ((event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) && focusWidget() == edtSearch) {
        edtSearchKeyDown(event);
        return true;
    }
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Enter clicks the focused button, such as Fill Login. Otherwise OK is clicked, if it
            // shows and is enabled. The key is eaten either way.
            if (auto* button = qobject_cast<QAbstractButton*>(focusWidget()); button && button != btnOK) {
                button->click();
            } else if (btnOK->isVisible() && btnOK->isEnabled()) {
                btnOK->click();
            }
            return true;
        case Qt::Key_Escape:
            // Escape closes the popup, which then deletes itself.
            close();
            return true;
        default:
            return false;
    }
}

// --- The controller's popups

TFrmMain* FindPopup(const TQlOpenWindows& windows) {
    // A popup that closed goes when the event loop next runs: a request that
    // comes before then (a second press of the hot key) gets a new one.
    for (TFrmMain* popup : windows.Of<TFrmMain>())
        if (!popup->Closed())
            return popup;
    return nullptr;
}

void ClosePopups(const TQlOpenWindows& windows) {
    // Spares a popup shown in the last 500 ms, and one whose controller is navigating, as during a
    // go-and-fill.
    for (TFrmMain* popup : windows.Of<TFrmMain>())
        if (!popup->ShownRecently() && !popup->Controller().Navigating())
            popup->close();
}

void ShowPopupWindow(TQlDOM& controller, TQlOpenWindows& windows, bool fill) {
    // A lock that came while the popup read the page ends what it started:
    // it neither opens on the vault locked under it nor fills from it.
    const bool unlocked = controller.KeychainUnlocked();
    // Only a vault that was unlocked at the start can lock meanwhile; a vault that was locked all
    // along never counts.
    const auto lockedMeanwhile = [&] { return unlocked && !controller.KeychainUnlocked(); };
    // An open popup is reused and positioned again for the current tab; otherwise a new one is
    // made.
    TFrmMain* popup = FindPopup(windows);
    if (popup)
        popup->PositionPopup();
    else
        popup = new TFrmMain(controller, windows, fill);
    // A fill request looks for a single login of this page's site, which is filled at once.
    if (fill && !lockedMeanwhile()) {
        QAction* single = popup->SingleLoginForPage();
        if (single && !lockedMeanwhile()) {
            // The one login of this site is filled at once; the popup, never
            // shown, goes with the fill.
            popup->FillLoginItem(UuidOf(single));
            return;
        }
    }
    // A popup closed here, even one never shown, still deletes itself through its close event.
    if (lockedMeanwhile()) {
        popup->close();
        return;
    }
    // Shown, raised and activated, so the keyboard goes to the popup.
    popup->show();
    popup->raise();
    popup->activateWindow();
}

}  // namespace quillet::addon
