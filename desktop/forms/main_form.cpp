#include "desktop/forms/main_form.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCursor>
#include <QDir>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWindowStateChangeEvent>

#include "desktop/action_updater.h"
#include "desktop/backup.h"
#include "desktop/category_list.h"
#include "desktop/folder_tree.h"
#include "desktop/forms/about_form.h"
#include "desktop/forms/detail_base.h"
#include "desktop/forms/item_frames.h"
#include "desktop/forms/main_backup.h"
#include "desktop/forms/main_messages.h"
#include "desktop/forms/new_keychain.h"
#include "desktop/forms/open_edits.h"
#include "desktop/forms/preferences_form.h"
#include "desktop/forms/unlock_frame.h"
#include "desktop/gradient.h"
#include "desktop/hyperlink.h"
#include "desktop/item_list.h"
#include "desktop/keychain_repair.h"
#include "desktop/login_export.h"
#include "desktop/update_check.h"
#include "desktop/window_pos.h"
#include "platform/errors.h"
#include "platform/text.h"
#include "vault/app/settings.h"
#include "vault/files/directory_watch.h"
#include "vault/files/tw_file.h"
#include "vault/items/login_fields.h"
#include "vault/items/ql_items.h"
#include "vault/keychain/categories.h"
#include "vault/keychain/dropbox.h"
#include "vault/keychain/keychain.h"
#include "vault/ui/clipboard.h"
#include "vault/ui/cursors.h"
#include "vault/ui/images.h"
#include "vault/ui/ql_dialogs.h"
#include "vault/ui/select_folder.h"
#include "vault/ui/thumb_images.h"
#include "widgets/desktop_pictures.h"
#include "widgets/error_dlg.h"
#include "widgets/window_names.h"

namespace quillet {

namespace {

// The tool bar's pictures, in the order they join the window's image list.
constexpr const char* kToolbarImageNames[] = {
    "Lock",          "Unlock",       "Preferences", "TBWebForms", "TBWallet", "TBAccounts", "TBSoftware",
    "TBSecureNotes", "TBIdentities", "TBPasswords", "TBFolder",   "Search",   "TBAutoType",
};

QString WithoutAccelerator(QString caption) {
    caption.remove(QRegularExpression(QStringLiteral("&(?!&)")));
    return caption.replace(QStringLiteral("&&"), QStringLiteral("&"));
}

// A tool bar drawn over the main window's gradient.
class TQlToolBar : public QToolBar {
public:
    using QToolBar::QToolBar;

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        GradientFillRect(painter, rect(), GradientLightColor(), true, GradientDarkColor());
        QToolBar::paintEvent(event);
    }
};

}  // namespace

std::string AskForKeychainFolder(IQlDialogs& dialogs, QWidget* owner, IQlBeep& beep,
                                 const std::string& folder) {
    QString chosen = QString::fromStdString(folder);
    const QString title = QStringLiteral("Open %1").arg(kVaultFolderName);
    while (SelectFolder(dialogs, owner, title, chosen)) {
        const std::string path = chosen.toStdString();
        if (!IsDirectory(path)) {
            ShowError(beep, QStringLiteral("%1 does not exist.").arg(chosen));
            continue;
        }
        if (const int code = ValidateKeychainFolder(path, true); code != 0) {
            ShowError(beep, QString::fromStdString(KeychainErrorText(code, path)));
            continue;
        }
        return path;
    }
    return {};
}

namespace {

TQlSettings& GivenSettings(TQlSettings* settings) {
    if (!settings)
        throw EQuillet("The main window was given no settings.");
    return *settings;
}

std::unique_ptr<IQlTray> GivenTray(std::unique_ptr<IQlTray> tray) {
    if (!tray)
        throw EQuillet("The main window was given no tray icon.");
    return tray;
}

}  // namespace

TFrmQlMain::TFrmQlMain(TServices services, QWidget* parent)
    : QMainWindow(parent),
      m_settings(GivenSettings(services.Settings)),
      m_tray(GivenTray(std::move(services.Tray))),
      m_commandLine(services.CommandLine.isNull() ? QCoreApplication::arguments().join(QLatin1Char(' '))
                                                  : services.CommandLine) {
    setObjectName(QStringLiteral("FrmQlMain"));
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(11);
    setFont(f);
    setAcceptDrops(true);

    m_keychainServices = std::move(services.Keychain);
    // The window's vaults pause its watch while they write in the watched folder.
    m_keychainServices.Watch = services.Watch;
    m_updateCheck = services.UpdateCheck;
    m_addons = services.Addons;
    m_backupWrite = std::move(services.BackupWrite);
    if (!services.Clipboard || !services.Dialogs || !services.Beep || !services.UrlOpener ||
        !services.UpdateCheck || !services.Addons || !services.Watch || !services.AutoLock)
        throw EQuillet("The main window was not given all of its services.");
    m_clipboard = services.Clipboard;
    m_dialogs = services.Dialogs;
    m_beep = services.Beep;
    m_urlOpener = services.UrlOpener;
    UseAutoType(std::move(services.AutoType));
    m_keychain = std::make_unique<TKeychain>(m_keychainServices);
    CreateComponents();
    CreateActions();
    CreateMenus();
    CreateToolBar();
    m_updater = new TQlActionUpdater(this);
    ConnectBrowsing();
    InitAutoType();
    ConnectActions();
    ConnectFolders();
    m_updater->Add(actExportAll, [this](QAction& action) {
        action.setEnabled(m_categories && CanExportAll(*m_keychain, m_categories->GetLogins()));
    });
    m_updater->Add(actExportSelection,
                   [this](QAction& action) { action.setEnabled(CanExportSelection(SelectedItems())); });

    // Nothing shown yet; the caption of no vault.
    m_items->ShowFind(false);
    UpdateCaption();

    // The tray, locked.
    m_tray->OnClick = [this] { TrayIconClick(); };
    m_tray->SetIcon(GetTrayIcon(false));
    m_tray->SetVisible(m_settings.Get(setting::TrayIcon));

    // The folder watch reports renamed and written files.
    m_watch = services.Watch;
    m_watch->SetNotifyFilter(nfFileName | nfLastWrite);
    connect(m_watch, &TDirectoryWatch::FolderChanged, this, [this] { emit FolderChanged(); });

    // The vault: its lock event is hooked only after opening, so the window
    // starts in its designed locked state.
    m_keychain->OnPathChange = [this](TKeychain&) { KeychainPathChanged(); };
    const std::string location = m_settings.Get(setting::Location);
    if (!location.empty()) {
        try {
            if (!m_keychain->Open(location))
                ShowError(*m_beep, QString::fromStdString(KeychainErrorText(3, location)));
        } catch (const std::exception& e) {
            // The start checked the folder; one that went away since is said, not fatal.
            ShowError(*m_beep, QString::fromStdString(e.what()));
        }
    }
    m_keychain->OnLockChange = [this](TKeychain&) { ApplyLockState(); };
    // The key files' tidy reads the whole folder: after the list's first paint.
    m_keychain->PostAfterUnlock = [this](std::function<void()> work) {
        QTimer::singleShot(0, this, std::move(work));
    };
    if (!m_keychain->Path().empty())
        UpdateDropboxPointer(m_keychain->Path());
    KeychainPathChanged();

    m_categories = std::make_unique<TQlCategories>(*m_keychain);

    m_autoLock = services.AutoLock;
    m_openEdits = std::make_unique<TQlOpenEdits>();
    m_autoLock->SetOnLock([this](IQlAutoLock&) { AutoLockFired(); });
    m_autoLock->SetTimeoutMinutes(m_settings.Get(setting::AutoLockTime));
    InitBackup();

    m_clipboard->SetAutoClear(m_settings.Get(setting::ClearClipboard));
    m_clipboard->SetClearTime(m_settings.Get(setting::ClearClipboardTime));
    m_clipboard->SetMinimizeOnCopy(m_settings.Get(setting::MinimizeOnCopy));
    m_clipboardWindow = std::make_unique<TQlClipboardWindowScope>(*m_clipboard, *this);

    actLock->setToolTip(WithoutAccelerator(actLock->text()) + QLatin1Char(' ') + kVaultName);
    for (QAction* a : {actNewKeychain, actOpenKeychain}) {
        a->setText(a->text().arg(kVaultFolderName));
        a->setToolTip(a->toolTip().arg(kVaultFolderName));
    }
    for (QAction* a : {actRepairKeychain, actBackupKeychain, actRestoreBackup}) {
        a->setText(a->text().arg(kVaultName));
        a->setToolTip(a->toolTip().arg(kVaultName));
    }

    LoadToolbarImages();

    actShowItemCounts->setChecked(m_settings.Get(setting::ViewItemCounts));
    actConcealPasswords->setChecked(m_settings.Get(setting::ConcealPasswords));
    actGeneratedPasswords->setChecked(m_settings.Get(setting::GeneratedPasswords));

    // The unlock frame sets the window's smallest size.
    // Never narrower than the tool bar: no command hides behind its overflow.
    resize(std::max(742, TB->sizeHint().width()),
           LoginFrame->height() + TB->sizeHint().height() + menuBar()->sizeHint().height());
    setMinimumSize(size());

    RestoreWindowPos(m_settings, *this, kSettingsKey);

    if (const int split = m_settings.Get(setting::SplitVert); split > 0)
        Splitter1->setSizes({split, std::max(1, width() - split)});
    if (const int split = m_settings.Get(setting::SplitHorz); split > 0) {
        Splitter2->setSizes({split, std::max(1, height() - split)});
        m_listHeight = split;
    }
    connect(Splitter1, &QSplitter::splitterMoved, this, [this] { SplitterMoved(Splitter1); });
    connect(Splitter2, &QSplitter::splitterMoved, this, [this] { SplitterMoved(Splitter2); });

    // The keyboard reaches the form first; top-level windows are remembered in
    // the order they show, for closing them before an automatic lock.
    qApp->installEventFilter(this);

    InitWindowMessages();

    // Deferred work, once the window is shown.
    PostDeferredStartupWork();
    m_constructed = true;
}

TQlLinkServices TFrmQlMain::LinkServices() {
    return {m_settings, *m_dialogs, *m_urlOpener};
}

TFrmQlMain::~TFrmQlMain() {
    qApp->removeEventFilter(this);
    ReleaseAutoType();
    // Ending with the vault open locks it, and a lock takes copied secrets
    // along, whatever the setting.
    if ((m_settings.Get(setting::ClearClipbrdOnExit) || !m_keychain->Locked()) && m_clipboard->Pending())
        m_clipboard->Clear();
    m_clipboardWindow.reset();
    if (!m_keychain->Locked())
        SaveDefaultCategory();
    SaveWindowPos(m_settings, *this, kSettingsKey);

    // What refers to the vault goes before it.
    m_keychain->OnLockChange = nullptr;
    m_keychain->PostAfterUnlock = nullptr;
    m_keychain->OnPathChange = nullptr;
    m_watch->SetActive(false);
    m_autoLock->SetOnLock(nullptr);
    m_autoLock->SetOptions(0);
    m_openEdits.reset();
    m_tray->SetVisible(false);
    ++m_listUpdating;
    delete Splitter1;  // the lists and the detail frames
    Splitter1 = nullptr;
    delete m_forms;  // the edit dialogs
    m_forms = nullptr;
    delete LoginFrame;
    LoginFrame = nullptr;
    m_categories.reset();
    m_messages.reset();  // no message is answered without the vault
    m_backup.reset();
    m_autoLock.reset();
    m_keychain.reset();
    delete m_thumbs;
    m_thumbs = nullptr;
}

void TFrmQlMain::CreateComponents() {
    auto* stack = new QStackedWidget(this);
    stack->setObjectName(QStringLiteral("pnlClient"));
    setCentralWidget(stack);

    Splitter1 = new QSplitter(Qt::Horizontal, stack);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    Splitter1->setChildrenCollapsible(false);
    Splitter1->setOpaqueResize(true);

    // Left pane.
    pnlLeft = new QWidget(Splitter1);
    pnlLeft->setObjectName(QStringLiteral("pnlLeft"));
    pnlLeft->setMinimumWidth(172);
    auto* left = new QVBoxLayout(pnlLeft);
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(0);
    lbCategories = new TQlCategoryList(pnlLeft);
    lbCategories->setObjectName(QStringLiteral("lbCategories"));
    QFont listFont(QStringLiteral("Tahoma"));
    listFont.setPointSize(10);
    lbCategories->setFont(listFont);
    // The pane is never narrower than its longest caption with a count:
    // text starts 38 px in, and the list has its frame and a scroll bar's room.
    const int longest = QFontMetrics(listFont).horizontalAdvance(QStringLiteral("Generated Passwords (999)"));
    pnlLeft->setMinimumWidth(std::max(172, 38 + longest + 8 + 2 * lbCategories->frameWidth()));
    left->addWidget(lbCategories);
    left->addSpacing(3);
    m_folders = std::make_unique<TQlFolderPane>(FormServices(), static_cast<IQlFolderPaneHost&>(*this),
                                                *m_keychain, *lbCategories, pnlLeft);
    m_folders->AddTo(*left);

    // Right pane.
    pnlRight1 = new QWidget(Splitter1);
    pnlRight1->setObjectName(QStringLiteral("pnlRight1"));
    auto* right = new QVBoxLayout(pnlRight1);
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(0);
    m_items = std::make_unique<TQlItemBrowser>(m_settings, static_cast<IQlItemBrowserHost&>(*this),
                                               *m_keychain, m_listUpdating, pnlRight1);
    m_items->AddFindBarTo(*right);

    Splitter2 = new QSplitter(Qt::Vertical, pnlRight1);
    Splitter2->setObjectName(QStringLiteral("Splitter2"));
    Splitter2->setHandleWidth(3);
    Splitter2->setChildrenCollapsible(false);
    m_items->AddListTo(*Splitter2);
    auto* detail = new QWidget(Splitter2);
    detail->setObjectName(QStringLiteral("pnlDetail"));
    auto* detailRow = new QHBoxLayout(detail);
    detailRow->setContentsMargins(0, 0, 0, 0);
    detailRow->setSpacing(0);
    sbItem = new QScrollArea(detail);
    sbItem->setObjectName(QStringLiteral("sbItem"));
    sbItem->setFrameShape(QFrame::NoFrame);
    sbItem->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sbItem->setWidgetResizable(false);
    // A click on the pane's buttons or background leaves the keyboard with the
    // list, so Del and the Edit menu still act on the selected row.
    sbItem->setFocusPolicy(Qt::NoFocus);
    auto* sbContents = new QWidget;
    sbContents->setObjectName(QStringLiteral("sbItemContents"));
    sbItem->setWidget(sbContents);
    PnlRight2 = new QWidget(detail);
    PnlRight2->setObjectName(QStringLiteral("PnlRight2"));
    PnlRight2->setFixedWidth(2);
    detailRow->addWidget(sbItem, 1);
    detailRow->addWidget(PnlRight2);
    Splitter2->addWidget(detail);
    Splitter2->setStretchFactor(0, 0);
    Splitter2->setStretchFactor(1, 1);
    right->addWidget(Splitter2, 1);

    Splitter1->addWidget(pnlLeft);
    Splitter1->addWidget(pnlRight1);
    Splitter1->setStretchFactor(0, 0);
    Splitter1->setStretchFactor(1, 1);
    Splitter1->setSizes({pnlLeft->minimumWidth(), 742 - pnlLeft->minimumWidth()});
    Splitter2->setSizes({180, 200});

    stack->addWidget(Splitter1);
    LoginFrame = new TFrmLogin(*m_keychain, *m_beep, stack);
    stack->addWidget(LoginFrame);
    stack->setCurrentWidget(LoginFrame);
}

void TFrmQlMain::CreateActions() {
    struct Def {
        QAction** Target;
        const char* Name;
        const char* Caption;
        const char* Hint;
        QKeySequence Shortcut;
        bool Enabled;
    };
    const Def defs[] = {
        {&actNewKeychain, "actNewKeychain", "&New %1...", "New %1", QKeySequence(Qt::CTRL | Qt::Key_N), true},
        {&actOpenKeychain, "actOpenKeychain", "&Open %1...", "Open %1", QKeySequence(Qt::CTRL | Qt::Key_O),
         true},
        {&actRepairKeychain, "actRepairKeychain", "&Repair %1", "Repair %1", {}, true},
        {&actLock, "actLock", "&Unlock", nullptr, QKeySequence(Qt::CTRL | Qt::Key_L), true},
        {&actExit, "actExit", "E&xit", nullptr, QKeySequence(Qt::ALT | Qt::Key_F4), true},
        {&actPreferences, "actPreferences", "&Preferences", nullptr, QKeySequence(Qt::CTRL | Qt::Key_P),
         false},
        {&actNewLogin, "actNewLogin", "&Login", "New Login", {}, false},
        {&actNewWalletItem, "actNewWalletItem", "&Wallet Item", "New Wallet Item", {}, false},
        {&actNewAccountItem, "actNewAccountItem", "&Account", "New Account", {}, false},
        {&actNewSoftwareItem, "actNewSoftwareItem", "&Software License", "New Software License", {}, false},
        {&actNewNote, "actNewNote", "S&ecure Note", "New Secure Note", {}, false},
        {&actNewIdentity, "actNewIdentity", "&Identity", "New Identity", {}, false},
        {&actNewPassword, "actNewPassword", "&Password", "New Password", {}, false},
        {&actNewFolder, "actNewFolder", "New &Folder", nullptr, {}, false},
        {&actShowItemCounts, "actShowItemCounts", "Show Item &Counts", nullptr, {}, false},
        {&actConcealPasswords, "actConcealPasswords", "Conceal &Passwords", nullptr, {}, false},
        {&actGeneratedPasswords, "actGeneratedPasswords", "&Generated Passwords", nullptr, {}, false},
        {&actEmptyTrash, "actEmptyTrash", "Empty &Trash", nullptr, {}, false},
        {&actRestoreFromTrash, "actRestoreFromTrash", "Re&store from Trash", nullptr, {}, false},
        {&actVisitHomePage, "actVisitHomePage", "Quillet &Home Page", nullptr, {}, true},
        {&actVisitOnlineSupport, "actVisitOnlineSupport", "Online &Support Forum", nullptr, {}, true},
        {&acCheckForNewVersion, "acCheckForNewVersion", "&Check for New Version...", nullptr, {}, true},
        {&actAbout, "actAbout", "&About Quillet...", nullptr, {}, true},
        {&actBackupKeychain, "actBackupKeychain", "&Back Up %1...", "Back Up %1", {}, true},
        {&actRestoreBackup,
         "actRestoreBackup",
         "&Restore %1 from Backup...",
         "Restore %1 from Backup",
         {},
         true},
        {&actCut, "actCut", "Cu&t", "Cut to Clipboard", QKeySequence(Qt::CTRL | Qt::Key_X), true},
        {&actCopy, "actCopy", "&Copy", "Copy to Clipboard", QKeySequence(Qt::CTRL | Qt::Key_C), true},
        {&actPaste, "actPaste", "&Paste", "Paste from Clipboard", QKeySequence(Qt::CTRL | Qt::Key_V), true},
        {&actDelete, "actDelete", "&Delete", nullptr, QKeySequence(Qt::Key_Delete), true},
        {&actSelectAll, "actSelectAll", "Select &All", nullptr, QKeySequence(Qt::CTRL | Qt::Key_A), true},
        {&actFind, "actFind", "&Find", nullptr, QKeySequence(Qt::CTRL | Qt::Key_F), false},
        {&actHideFind, "actHideFind", "&Hide Find", nullptr, QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_F),
         false},
        {&actImport, "actImport", "I&mport...", nullptr, {}, false},
        {&actAutoType, "actAutoType", "Auto-Type", "Auto-Type Login", {}, false},
        {&actExportAll, "actExportAll", "&All Logins...", nullptr, {}, true},
        {&actExportSelection, "actExportSelection", "&Selected Logins...", nullptr, {}, true},
        {&mnuUserGuide, "mnuUserGuide", "Quillet &User's Guide", nullptr, QKeySequence(Qt::Key_F1), true},
        {&mnuEmailToTamber, "mnuEmailToTamber", "&E-mail to Tamber...", nullptr, {}, true},
        {&mnuExportToFile, "mnuExportToFile", "E&xport to File...", nullptr, {}, true},
        {&mnuAdd, "mnuAdd", "&Add", nullptr, {}, false},
        {&mnuDel, "mnuDel", "&Delete", nullptr, {}, false},
        {&mnuRename, "mnuRename", "&Rename", nullptr, {}, false},
        {&mnuEmptyTrash2, "mnuEmptyTrash2", "Empty &Trash", nullptr, {}, false},
    };
    for (const Def& d : defs) {
        auto* action = new QAction(QString::fromUtf8(d.Caption), this);
        action->setObjectName(QString::fromUtf8(d.Name));
        // A caption is never a mnemonic by accident.
        if (d.Hint)
            action->setToolTip(QString::fromUtf8(d.Hint));
        action->setShortcut(d.Shortcut);
        action->setShortcutContext(Qt::WindowShortcut);
        action->setEnabled(d.Enabled);
        addAction(action);
        *d.Target = action;
    }
    actNewPassword->setVisible(false);
    // The Linux desktops' Quit key as well, whatever key scheme the platform reports.
    actExit->setShortcuts({actExit->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q)});
    for (QAction* a : {actShowItemCounts, actConcealPasswords, actGeneratedPasswords})
        a->setCheckable(true);

    connect(actNewKeychain, &QAction::triggered, this, &TFrmQlMain::actNewKeychainExecute);
    connect(actOpenKeychain, &QAction::triggered, this, &TFrmQlMain::actOpenKeychainExecute);
    connect(actLock, &QAction::triggered, this, &TFrmQlMain::actLockExecute);
    connect(actPreferences, &QAction::triggered, this, &TFrmQlMain::actPreferencesExecute);
    connect(actExit, &QAction::triggered, this, &QWidget::close);
    connect(actAbout, &QAction::triggered, this, [this] {
        TFrmAbout about(this);
        about.exec();
    });
    connect(actConcealPasswords, &QAction::triggered, this, &TFrmQlMain::actConcealPasswordsExecute);
    connect(actFind, &QAction::triggered, this, [this] { actFindExecute(false); });
    connect(actHideFind, &QAction::triggered, this, [this] { m_items->ShowFind(false); });
    connect(actRepairKeychain, &QAction::triggered, this,
            [this] { RepairKeychain(*m_dialogs, this, *m_beep, *m_keychain); });
    connect(actExportAll, &QAction::triggered, this, [this] {
        // A list of its own: reloading the window's Logins would free the items it shows.
        TQlCategories categories(*m_keychain);
        ExportAllLogins(*m_dialogs, this, *m_beep, categories.GetLogins(), *m_autoLock, &m_exchangeFolder);
    });
    connect(actExportSelection, &QAction::triggered, this, [this] {
        ExportSelectedLogins(*m_dialogs, this, *m_beep, SelectedItems(), *m_autoLock, &m_exchangeFolder);
    });
}

void TFrmQlMain::CreateMenus() {
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu"));
    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("mnuFile"));
    file->addActions({actNewKeychain, actOpenKeychain, actRepairKeychain});
    file->addSeparator();
    file->addActions({actLock, actPreferences});
    file->addSeparator();
    file->addActions({actEmptyTrash, actRestoreFromTrash});
    file->addSeparator();
    QMenu* newItem = file->addMenu(QStringLiteral("New &Item"));
    newItem->setObjectName(QStringLiteral("mnuNewItem"));
    newItem->addActions({actNewLogin, actNewWalletItem, actNewAccountItem, actNewSoftwareItem, actNewNote,
                         actNewIdentity, actNewPassword});
    file->addAction(actNewFolder);
    file->addSeparator();
    file->addAction(actImport);
    QMenu* exportMenu = file->addMenu(QStringLiteral("&Export"));
    exportMenu->setObjectName(QStringLiteral("mnuExport"));
    exportMenu->addActions({actExportAll, actExportSelection});
    file->addSeparator();
    file->addAction(actExit);

    QMenu* edit = bar->addMenu(QStringLiteral("&Edit"));
    edit->setObjectName(QStringLiteral("mnuEdit"));
    edit->addActions({actCut, actCopy, actPaste, actDelete, actSelectAll});
    edit->addSeparator();
    edit->addActions({actFind, actHideFind});

    QMenu* backup = bar->addMenu(QStringLiteral("&Backup"));
    backup->setObjectName(QStringLiteral("mnuBackup"));
    backup->addActions({actBackupKeychain, actRestoreBackup});

    QMenu* view = bar->addMenu(QStringLiteral("&View"));
    view->setObjectName(QStringLiteral("mnuView"));
    view->addActions({actShowItemCounts, actConcealPasswords, actGeneratedPasswords});

    QMenu* help = bar->addMenu(QStringLiteral("&Help"));
    help->setObjectName(QStringLiteral("mnuHelp"));
    help->addActions({mnuUserGuide, actVisitHomePage});
    help->addSeparator();
    help->addAction(actVisitOnlineSupport);
    QMenu* diagnostics = help->addMenu(QStringLiteral("&Diagnostics Report"));
    diagnostics->setObjectName(QStringLiteral("mnuDiagnostics"));
    diagnostics->addActions({mnuEmailToTamber, mnuExportToFile});
    help->addSeparator();
    help->addAction(acCheckForNewVersion);
    help->addSeparator();
    help->addAction(actAbout);
}

void TFrmQlMain::CreateToolBar() {
    TB = new TQlToolBar(this);
    TB->setObjectName(QStringLiteral("TB"));
    TB->setMovable(false);
    TB->setFloatable(false);
    TB->setIconSize(QSize(32, 32));
    TB->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    TB->toggleViewAction()->setVisible(false);
    TB->setContentsMargins(0, 0, 0, 0);
    if (TB->layout()) {
        TB->layout()->setContentsMargins(0, 0, 0, 0);
        TB->layout()->setSpacing(0);
    }
    addToolBar(Qt::TopToolBarArea, TB);
    auto add = [this](QAction* action, const char* name) {
        TB->addAction(action);
        QWidget* button = TB->widgetForAction(action);
        button->setObjectName(QString::fromUtf8(name));
        // At least the designed size; wider where the desktop's font needs it.
        button->setMinimumSize(66, 52);
        return qobject_cast<QToolButton*>(button);
    };
    add(actLock, "btnLock");
    add(actPreferences, "btnPreferences");
    TB->addSeparator();
    add(actNewLogin, "btnNewLogin");
    add(actNewWalletItem, "btnNewWalletItem");
    add(actNewAccountItem, "btnNewAccountItem");
    // The tool bar's own shorter caption.
    auto* software = add(actNewSoftwareItem, "btnNewSoftwareItem");
    connect(actNewSoftwareItem, &QAction::changed, software,
            [software] { software->setText(QStringLiteral("Software")); });
    software->setText(QStringLiteral("Software"));
    add(actNewNote, "btnNewNote");
    add(actNewIdentity, "btnNewIdentity");
    add(actNewFolder, "btnNewFolder");
    TB->addSeparator();
    add(actAutoType, "btnAutoType");
    // Find is a check button that toggles the bar; the action itself only shows it.
    auto* find = new QToolButton(TB);
    find->setObjectName(QStringLiteral("btnFind"));
    find->setCheckable(true);
    find->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    find->setMinimumSize(66, 52);
    find->setAutoRaise(true);
    auto sync = [this, find] {
        find->setText(actFind->iconText());
        find->setIcon(actFind->icon());
        find->setToolTip(actFind->toolTip());
        find->setEnabled(actFind->isEnabled());
    };
    connect(actFind, &QAction::changed, find, sync);
    sync();
    connect(find, &QToolButton::clicked, this, [this] { actFindExecute(true); });
    TB->addWidget(find);
}

void TFrmQlMain::LoadToolbarImages() {
    m_il = std::make_unique<TImageList>(32, 32);
    m_toolbarImages.clear();
    for (const char* name : kToolbarImageNames)
        m_toolbarImages.push_back(m_il->AddPngResource(QString::fromUtf8(name), true));
    const std::pair<QAction*, const char*> icons[] = {
        {actLock, "Lock"},
        {actPreferences, "Preferences"},
        {actNewLogin, "TBWebForms"},
        {actNewWalletItem, "TBWallet"},
        {actNewAccountItem, "TBAccounts"},
        {actNewSoftwareItem, "TBSoftware"},
        {actNewNote, "TBSecureNotes"},
        {actNewIdentity, "TBIdentities"},
        {actNewPassword, "TBPasswords"},
        {actNewFolder, "TBFolder"},
        {actAutoType, "TBAutoType"},
        {actFind, "Search"},
    };
    for (auto [action, name] : icons) {
        const int index = GetToolbarImageIndex(QString::fromUtf8(name));
        if (index >= 0)
            action->setIcon(m_il->Icon(index));
    }
}

int TFrmQlMain::GetToolbarImageIndex(const QString& name) const {
    for (std::size_t i = 0; i < m_toolbarImages.size(); ++i)
        if (platform::SameTextUnicodeFolded(name, QString::fromUtf8(kToolbarImageNames[i])))
            return m_toolbarImages[i];
    return -1;
}

QIcon TFrmQlMain::GetTrayIcon(bool unlocked) {
    QIcon& icon = unlocked ? m_unlockedIcon : m_lockedIcon;
    if (icon.isNull()) {
        const QImage image =
            LoadPngResource(unlocked ? QStringLiteral("Unlocked") : QStringLiteral("Locked"));
        icon = image.isNull() ? QIcon(AppIconPicture()) : QIcon(QPixmap::fromImage(image));
    }
    return icon;
}

int TFrmQlMain::GetAutoLockOptions() {
    int options = 0;
    if (m_settings.Get(setting::AutoLock))
        options |= kAutoLockIdle;
    if (m_settings.Get(setting::AutoLockScreenSaver))
        options |= kAutoLockScreenSaver;
    if (m_settings.Get(setting::AutoLockSessionLock))
        options |= kAutoLockSession;
    return options;
}

void TFrmQlMain::PostDeferredStartupWork() {
    switch (DeferredStartupMessage(m_settings, m_commandLine)) {
        case TStartupMessage::CheckForUpdate:
            QMetaObject::invokeMethod(this, "CheckForUpdateMessage", Qt::QueuedConnection);
            break;
        case TStartupMessage::AutoBackup:
            QMetaObject::invokeMethod(this, "AutoBackupMessage", Qt::QueuedConnection);
            break;
        case TStartupMessage::None:
            break;
    }
}

void TFrmQlMain::AutoBackupMessage() {
    emit BackupDue();
}

void TFrmQlMain::ApplyLockState() {
    const bool locked = m_keychain->Locked();
    m_lockWaiting = false;
    // Kept before the lists go: the selection is still there.
    if (locked) {
        SaveDefaultCategory();
        // However it locked: a copied password must not outlive the keys.
        m_clipboard->Clear();
    }
    actLock->setText(locked ? QStringLiteral("&Unlock") : QStringLiteral("&Lock"));
    const int image = GetToolbarImageIndex(locked ? QStringLiteral("Lock") : QStringLiteral("Unlock"));
    if (image >= 0)
        actLock->setIcon(m_il->Icon(image));
    actLock->setToolTip(WithoutAccelerator(actLock->text()) + QLatin1Char(' ') + kVaultName);
    for (QAction* a : {actPreferences, actShowItemCounts, actConcealPasswords, actGeneratedPasswords,
                       actNewLogin, actNewWalletItem, actNewAccountItem, actNewSoftwareItem, actNewNote,
                       actNewIdentity, actNewFolder, actEmptyTrash, actImport, actFind})
        a->setEnabled(!locked);
    actHideFind->setEnabled(!locked && m_items->IsFindVisible());
    const bool generated = m_settings.Get(setting::GeneratedPasswords);
    actNewPassword->setEnabled(!locked && generated);
    actNewPassword->setVisible(generated);
    m_autoLock->SetOptions(locked ? 0 : GetAutoLockOptions());
    m_tray->SetIcon(GetTrayIcon(!locked));
    m_watch->SetActive(!locked);
    ClearLists();
    LoginFrame->LockChanged();
    auto* stack = static_cast<QStackedWidget*>(centralWidget());
    if (locked) {
        stack->setCurrentWidget(LoginFrame);
    } else {
        stack->setCurrentWidget(Splitter1);
        SelectDefaultCategory();
    }
    m_updater->Request();
}

void TFrmQlMain::UpdateCaption() {
    QString caption = kAppTitle;
    if (m_keychain && !m_keychain->Path().empty())
        caption +=
            QStringLiteral(" - ") + QFileInfo(QString::fromStdString(m_keychain->Path())).completeBaseName();
    setWindowTitle(caption);
    m_tray->SetToolTip(caption);
}

void TFrmQlMain::KeychainPathChanged() {
    UpdateCaption();
    const std::string& path = m_keychain->Path();
    m_watch->SetFolder(path.empty() ? std::string() : path + "/data/default");
    actRepairKeychain->setEnabled(IsDirectory(path));
}

void TFrmQlMain::OpenKeychainAt(const std::string& path) {
    if (path.empty())
        return;
    if (!m_keychain->Open(path))
        throw EQuillet(KeychainErrorText(3, path));
    UpdateDropboxPointer(m_keychain->Path());
}

void TFrmQlMain::SplitterMoved(QSplitter* splitter) {
    if (splitter == Splitter1)
        m_settings.Set(setting::SplitVert, pnlLeft->width());
    else
        m_settings.Set(setting::SplitHorz, m_listHeight = m_items->ListHeight());
}

void TFrmQlMain::AutoLockFired() {
    m_lockWaiting = false;
    // A save waiting for another program's gives up rather than hold the lock back.
    m_keychain->EndInUseWait();
    if (m_keychain->Locked())
        return;
    // A change typed into an edit dialog is never dropped: the lock waits
    // until the person has closed the dialog and its save is done.
    if (m_openEdits->HasChanges()) {
        m_lockWaiting = true;
        return;
    }
    // Every other window goes, the last shown first; the vault is locked even
    // when one of them refuses to close.
    CloseWindowsForLock({m_shownWindows.rbegin(), m_shownWindows.rend()}, this);
    m_keychain->Lock();
}

void TFrmQlMain::LockIfWaiting() {
    if (!m_lockWaiting)
        return;
    try {
        AutoLockFired();
    } catch (const std::exception& e) {
        ShowError(*m_beep, QString::fromStdString(e.what()));
    }
}

void TFrmQlMain::ApplicationMinimize() {
    if (m_settings.Get(setting::ClearClipbrdIconize) && m_clipboard->Pending())
        m_clipboard->Clear();
    // Only where the user can get the window back from the tray, asked again
    // when the window goes: a panel may have left meanwhile.
    if (m_tray->Visible() && m_tray->Available())
        QTimer::singleShot(0, this, [this] {
            if (m_tray->Visible() && m_tray->Available() && isMinimized())
                hide();
        });
}

void TFrmQlMain::SetPasswordsRevealed(bool revealed) {
    m_revealed = revealed;
    if (revealed) {
        for (TFrmDetailBase* frame : CreatedDetailFrames())
            frame->SetConcealed(false);
    } else {
        // The setting as it is now: it may have changed while the keys were held.
        m_forms->SetConcealed(m_settings.GetFresh(setting::ConcealPasswords));
    }
}

void TFrmQlMain::actConcealPasswordsExecute() {
    const bool conceal = actConcealPasswords->isChecked();
    m_settings.Set(setting::ConcealPasswords, conceal);
    if (!m_revealed)
        m_forms->SetConcealed(conceal);
}

bool TFrmQlMain::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::Show:
            if (auto* w = qobject_cast<QWidget*>(watched); w && w->isWindow() && w != this) {
                std::erase_if(m_shownWindows, [w](const QPointer<QWidget>& p) { return !p || p == w; });
                m_shownWindows.emplace_back(w);
            }
            break;
        case QEvent::KeyPress: {
            auto* key = static_cast<QKeyEvent*>(event);
            auto* w = qobject_cast<QWidget*>(watched);
            if (m_items->IsFindBox(watched) && key->key() == Qt::Key_Escape) {
                m_items->ShowFind(false);
                return true;
            }
            if (m_items->IsItemList(watched) &&
                (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
                lvItemsActivate();
                return true;
            }
            if (!key->isAutoRepeat() && w && w->window() == this && key->key() == Qt::Key_R &&
                (key->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier && !m_revealed)
                SetPasswordsRevealed(true);
            break;
        }
        case QEvent::KeyRelease: {
            auto* key = static_cast<QKeyEvent*>(event);
            if (m_revealed && !key->isAutoRepeat() &&
                (key->key() == Qt::Key_R || key->key() == Qt::Key_Control))
                SetPasswordsRevealed(false);
            break;
        }
        case QEvent::WindowDeactivate:
            if (watched == this && m_revealed)
                SetPasswordsRevealed(false);
            break;
        case QEvent::ApplicationStateChange:
            if (m_revealed && QGuiApplication::applicationState() != Qt::ApplicationActive)
                SetPasswordsRevealed(false);
            break;
        default:
            break;
    }
    return QMainWindow::eventFilter(watched, event);
}

void TFrmQlMain::changeEvent(QEvent* event) {
    WindowStateChanging(event);
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && !isActiveWindow() && m_revealed)
        SetPasswordsRevealed(false);
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized))
        ApplicationMinimize();
}

void TFrmQlMain::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (m_keychain->Locked() && LoginFrame->isVisible())
        LoginFrame->edtPassword->setFocus();
}

void TFrmQlMain::closeEvent(QCloseEvent* event) {
    if (m_revealed)
        SetPasswordsRevealed(false);
    QMainWindow::closeEvent(event);
}

// Files dragged from other programs go to the selected item's detail frame.
bool TFrmQlMain::HandleDrag(QDropEvent* event, bool drop) {
    Qt::DropAction effect = event->proposedAction();
    TFrmDetailBase* frame = m_keychain->Locked() ? nullptr : GetDetailFrame(SelectedItem());
    const QPoint screen = mapToGlobal(event->position().toPoint());
    bool accepted = false;
    if (frame) {
        if (drop)
            accepted = frame->DropTargetDrop(event->mimeData(), screen, effect) && effect != Qt::IgnoreAction;
        else
            accepted = frame->DropTargetDragOver(screen, effect) && effect != Qt::IgnoreAction;
    }
    if (accepted) {
        event->setDropAction(effect);
        event->accept();
    } else {
        event->setDropAction(Qt::IgnoreAction);
        event->ignore();
    }
    return accepted;
}

void TFrmQlMain::dragEnterEvent(QDragEnterEvent* event) {
    // Accepted at first so the moves reach the frame, which decides per point.
    if (!HandleDrag(event, false) && !m_keychain->Locked() && SelectedItem())
        event->accept();
}

void TFrmQlMain::dragMoveEvent(QDragMoveEvent* event) {
    HandleDrag(event, false);
}

void TFrmQlMain::dropEvent(QDropEvent* event) {
    HandleDrag(event, true);
}

void TFrmQlMain::actNewKeychainExecute() {
    try {
        if (NewKeychainDialog(this, m_settings, *m_dialogs, *m_keychain))
            OpenKeychainAt(m_settings.Get(setting::Location));
    } catch (const std::exception& e) {
        ShowError(*m_beep, QString::fromStdString(e.what()));
    }
}

void TFrmQlMain::actOpenKeychainExecute() {
    try {
        const std::string path =
            AskForKeychainFolder(*m_dialogs, this, *m_beep, m_settings.Get(setting::Location));
        if (path.empty())
            return;
        m_settings.Set(setting::Location, path);
        OpenKeychainAt(path);
    } catch (const std::exception& e) {
        ShowError(*m_beep, QString::fromStdString(e.what()));
    }
}

void TFrmQlMain::actLockExecute() {
    try {
        if (m_keychain->Locked())
            LoginFrame->UnlockKeychain();
        else
            m_keychain->Lock();
    } catch (const std::exception& e) {
        ShowError(*m_beep, QString::fromStdString(e.what()));
    }
}

void TFrmQlMain::ClearToolbarHover() {
    // A button that opened a dialog never heard the mouse leave while the
    // dialog held it, and would stay raised.
    for (QToolButton* button : TB->findChildren<QToolButton*>())
        if (button->testAttribute(Qt::WA_UnderMouse) &&
            !button->rect().contains(button->mapFromGlobal(QCursor::pos()))) {
            button->setAttribute(Qt::WA_UnderMouse, false);
            QEvent leave(QEvent::Leave);
            QCoreApplication::sendEvent(button, &leave);
            button->update();
        }
}

void TFrmQlMain::actPreferencesExecute() {
    struct TAfter {
        TFrmQlMain& form;
        ~TAfter() { form.ClearToolbarHover(); }
    } after{*this};
    try {
        TFrmPreferences preferences(FormServices(), *m_keychain, *m_updateCheck, *m_addons, this);
        preferences.SetTrayAvailable(m_tray->Available());
        preferences.LoadPreferences();
        if (preferences.exec() != QDialog::Accepted)
            return;
        int flags = 0;
        {
            TBusyCursor busy;
            flags = preferences.SavePreferences();
        }
        ApplyPreferenceChanges(flags);
    } catch (const std::exception& e) {
        ShowError(*m_beep, QString::fromStdString(e.what()));
    }
}

void TFrmQlMain::ApplyPreferenceChanges(int flags) {
    if (flags & kPrefChangedTray)
        m_tray->SetVisible(m_settings.Get(setting::TrayIcon));
    if (flags & kPrefChangedAutoLock) {
        m_autoLock->SetTimeoutMinutes(m_settings.Get(setting::AutoLockTime));
        // A locked vault has nothing to lock: its options stay off until the unlock.
        m_autoLock->SetOptions(m_keychain->Locked() ? 0 : GetAutoLockOptions());
    }
    if (flags & kPrefChangedClipboard) {
        m_clipboard->SetAutoClear(m_settings.Get(setting::ClearClipboard));
        m_clipboard->SetClearTime(m_settings.Get(setting::ClearClipboardTime));
        m_clipboard->SetMinimizeOnCopy(m_settings.Get(setting::MinimizeOnCopy));
    }
    if (flags & kPrefChangedPath)
        OpenKeychainAt(m_settings.Get(setting::Location));
    if ((flags & kPrefChangedBackup) && IsBackupDue(m_settings))
        QMetaObject::invokeMethod(this, "AutoBackupMessage", Qt::QueuedConnection);
}

void TFrmQlMain::actFindExecute(bool fromButton) {
    if (fromButton)
        m_items->ShowFind(!m_items->IsFindVisible());
    else
        m_items->ShowFind(true);
}

void TFrmQlMain::InitWindowMessages() {
    m_messages = std::make_unique<TQlMainMessages>(m_settings, *this, *m_keychain, *m_watch, *m_updateCheck,
                                                   *m_dialogs, [this](const std::string& uuid) {
                                                       if (TQlCustomCategory* category = CurrentCategory())
                                                           ReloadCategory(category, uuid);
                                                   });
    connect(m_messages.get(), &TQlMainMessages::BackupWanted, this, &TFrmQlMain::AutoBackupMessage,
            Qt::QueuedConnection);
    connect(this, &TFrmQlMain::FolderChanged, m_messages.get(), &TQlMainMessages::FolderChangedHandler);
    connect(acCheckForNewVersion, &QAction::triggered, m_messages.get(),
            &TQlMainMessages::CheckForNewVersion);
}

void TFrmQlMain::InitBackup() {
    m_backup = std::make_unique<TQlMainBackup>(
        m_settings, *m_dialogs, *m_beep, *m_urlOpener, *this, *m_keychain, m_keychainServices, *m_autoLock,
        *m_updater, [this](const std::string& folder) { OpenKeychainAt(folder); }, m_backupWrite);
    connect(actBackupKeychain, &QAction::triggered, this, [this] { m_backup->BackupNow(); });
    connect(actRestoreBackup, &QAction::triggered, this, [this] { m_backup->RestoreBackup(); });
    connect(this, &TFrmQlMain::BackupDue, this, [this] { m_backup->RunScheduled(); });
    m_updater->Add(actBackupKeychain, [this](QAction& a) { a.setEnabled(!m_backup->Running()); });
}

void TFrmQlMain::CheckForUpdateMessage() {
    emit UpdateCheckDue();
    m_messages->CheckForUpdateQuietly();
}

int TFrmQlMain::RestoredListHeight(int toolbarHeight, int detailTop, int normalHeight, int listTop,
                                   int categoriesBottom) {
    if (toolbarHeight + detailTop < normalHeight)
        return -1;
    return std::max(1, categoriesBottom - listTop);
}

void TFrmQlMain::WindowStateChanging(QEvent* event) {
    if (event->type() != QEvent::WindowStateChange || !Splitter1)
        return;
    const auto* change = static_cast<QWindowStateChangeEvent*>(event);
    if (!(change->oldState() & Qt::WindowMaximized) ||
        (windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen)))
        return;
    // The panes still have their maximised layout; the restored window may be
    // too short to show the detail pane below the list.
    const int listTop = m_items->ListTopIn(this);
    const int categoriesBottom = lbCategories->mapTo(this, QPoint(0, lbCategories->height())).y();
    const int detailTop = sbItem->mapTo(centralWidget(), QPoint(0, 0)).y();
    const int height =
        RestoredListHeight(TB->height(), detailTop, normalGeometry().height(), listTop, categoriesBottom);
    if (height < 0)
        return;
    const QList<int> sizes = Splitter2->sizes();
    if (sizes.size() == 2)
        Splitter2->setSizes({height, std::max(1, sizes[0] + sizes[1] - height)});
    m_settings.Set(setting::SplitHorz, height);
}

}  // namespace quillet
