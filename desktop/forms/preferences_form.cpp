#include "desktop/forms/preferences_form.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <array>
#include <map>
#include <optional>

#include "desktop/addon_installer.h"
#include "desktop/forms/again_message_dlg.h"
#include "desktop/forms/change_password_form.h"
#include "desktop/forms/domains_form.h"
#include "desktop/forms/profile_manager_form.h"
#include "desktop/update_check_service.h"
#include "platform/crypt2.h"
#include "platform/errors.h"
#include "platform/text.h"
#include "vault/app/settings.h"
#include "vault/keychain/dropbox.h"
#include "vault/keychain/keychain.h"
#include "vault/net/domain.h"
#include "vault/ui/cursors.h"
#include "vault/ui/images.h"
#include "vault/ui/ql_dialogs.h"
#include "vault/ui/select_folder.h"
#include "vault/ui/short_cut.h"
#include "widgets/error_dlg.h"
#include "widgets/message_beep.h"
#include "widgets/named_widgets.h"
#include "widgets/password_echo.h"
#include "widgets/window_names.h"

namespace quillet {
namespace {

const QString kPreferencesDataName = QStringLiteral("Quillet Data");

// Calls a function for the keys a widget receives; true from it eats the key.
class TKeyHook : public QObject {
public:
    TKeyHook(QObject* target, std::function<bool(QKeyEvent*)> onKey)
        : QObject(target), m_onKey(std::move(onKey)) {
        target->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        return event->type() == QEvent::KeyPress && m_onKey(static_cast<QKeyEvent*>(event));
    }

private:
    std::function<bool(QKeyEvent*)> m_onKey;
};

QLabel* MakeLabel(const QString& text, const char* name, QWidget* buddy = nullptr) {
    auto* label = new QLabel(text);
    label->setObjectName(name);
    if (buddy)
        label->setBuddy(buddy);
    return label;
}

QCheckBox* MakeCheck(const QString& text, const char* name) {
    return Named(new QCheckBox(text), name);
}

// Setting 32 counts days since 1899-12-30 in local time.
QDateTime DayCountToDateTime(double days) {
    const QDateTime epoch(QDate(1899, 12, 30), QTime(0, 0));
    return epoch.addMSecs(static_cast<qint64>(days * 86400000.0 + 0.5));
}

// The Dropbox folder ending in "/", so that a prefix test cannot match a sibling
// folder whose name merely starts the same.
std::string DropboxFolder() {
    std::string folder = GetDropboxFolder();
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder;
}

}  // namespace

struct TFrmPreferences::Impl {
    TFrmPreferences* q;
    TQlFormServices services;
    TQlSettings& settings;
    TKeychain& keychain;
    IQlAddonInstaller& installer;

    QToolBar* tb = nullptr;
    QActionGroup* tbGroup = nullptr;
    std::vector<QAction*> tbActions;
    QStackedWidget* NB = nullptr;
    TImageList toolImages{32, 32};
    TImageList browserImages{32, 32};

    // General
    QLabel* lblLocation = nullptr;
    QLineEdit* edtLocation = nullptr;
    QPushButton* btnChooseAnother = nullptr;
    QPushButton* btnMoveToDropbox = nullptr;
    QCheckBox* chkSounds = nullptr;
    QCheckBox* chkTrayIcon = nullptr;
    QComboBox* cboDblClick = nullptr;
    QGridLayout* generalGrid = nullptr;
    std::vector<TQlBrowserEntry> browsers;
    std::vector<QRadioButton*> browserRadios;
    QButtonGroup* browserGroup = nullptr;

    // Security
    QCheckBox* chkAutoLock = nullptr;
    QSpinBox* edtAutoLock = nullptr;
    QCheckBox* chkAutoLockScreenSaver = nullptr;
    QCheckBox* chkAutoLockSessionLock = nullptr;
    QCheckBox* chkClipboard = nullptr;
    QSpinBox* edtClipboard = nullptr;
    QCheckBox* chkClearClipbrdOnExit = nullptr;
    QCheckBox* chkClearClipbrdIconize = nullptr;
    QCheckBox* chkMinimizeOnCopy = nullptr;
    QPushButton* btnChangeMasterPassword = nullptr;

    // Backup
    QCheckBox* chkAutoBackup = nullptr;
    QComboBox* cboBackupInterval = nullptr;
    QLineEdit* edtBackupPath = nullptr;
    QPushButton* btnBackupPath = nullptr;
    QComboBox* cboBackupGrowth = nullptr;

    // Browsers
    QCheckBox* chkFF = nullptr;
    QCheckBox* chkChrome = nullptr;
    QPushButton* btnBrowse = nullptr;
    QPushButton* btnProfiles = nullptr;
    QPushButton* btnBrowseChrome = nullptr;
    QPushButton* btnChromeProfile = nullptr;
    QLabel* lblFFReason = nullptr;
    QLabel* lblChromeReason = nullptr;
    std::array<bool, 3> installed{};  // by TQlBrowser
    std::string betaVersion;          // the channel check's answer, once it came
    std::optional<TFirefoxProfiles> profiles;

    // Logins
    QCheckBox* chkAutoSubmit = nullptr;
    QCheckBox* chkHideLogins = nullptr;
    QCheckBox* chkDownloadThumbs = nullptr;
    QKeySequenceEdit* edtShortCut = nullptr;
    QPushButton* btnDomains = nullptr;

    // Auto-Save
    QCheckBox* chkAutoSave = nullptr;
    QListWidget* lbIgnoreDomains = nullptr;
    QPushButton* btnAddDomain = nullptr;
    QPushButton* btnDeleteDomain = nullptr;
    QPushButton* btnEditDomain = nullptr;

    // Updates
    QCheckBox* chkAutoUpdate = nullptr;
    QComboBox* cboAutoUpdate = nullptr;
    QCheckBox* chkAllowBetas = nullptr;
    QLabel* lblBetaDaily = nullptr;
    QLabel* lblBetaAlways = nullptr;
    QLabel* lblLastCheck = nullptr;
    QPushButton* btnCheckNow = nullptr;
    QProgressBar* pbDownload = nullptr;

    // Network
    QRadioButton* rbNoProxy = nullptr;
    QRadioButton* rbAutoDetectProxy = nullptr;
    QRadioButton* rbManualProxy = nullptr;
    QRadioButton* rbAutoConfigURL = nullptr;
    std::vector<QWidget*> manualProxyControls;
    QLineEdit* edtProxyName = nullptr;
    QLineEdit* edtProxyPort = nullptr;
    QLineEdit* edtProxyUser = nullptr;
    QLineEdit* edtProxyPass = nullptr;
    QLineEdit* edtAutoConfigURL = nullptr;
    platform::crypt2::SecretUtf8 loadedProxyPass;

    // Warnings
    std::vector<QCheckBox*> warningBoxes;

    // What the integer controls showed after loading: a stored value they cannot
    // show is kept unless the user changes the control.
    std::map<int, int> shown;

    IQlUpdateCheck& updateCheck;

    Impl(TFrmPreferences* form, TQlFormServices given, TKeychain& vault, IQlUpdateCheck& check,
         IQlAddonInstaller& addons)
        : q(form),
          services(given),
          settings(given.Settings),
          keychain(vault),
          installer(addons),
          updateCheck(check) {}

    void Build();
    QWidget* BuildGeneral();
    QWidget* BuildSecurity();
    QWidget* BuildBackup();
    QWidget* BuildBrowsers();
    QWidget* BuildLogins();
    QWidget* BuildAutoSave();
    QWidget* BuildUpdates();
    QWidget* BuildNetwork();
    QWidget* BuildWarnings();
    void AddBrowserRadio(int index);
    void AddWarningCheckBox(QVBoxLayout* layout, int id);

    void Load();
    int Save();

    void LoadFirefoxRow();
    void LoadChromeRow();
    void ChromeVersionChecked(const std::string& betaVersion);
    void UpdateControls();
    void UpdateUpdatesPage();
    void ShowPage(int index);
    // A choice refused, to be made again: a warning, not an error of the program.
    void RefuseChoice(const QString& text);

    // Handlers
    void tbnClick(int index);
    void cboDblClickChange();
    void btnMoveToDropboxClick();
    void btnChooseAnotherClick();
    void btnChangeMasterPasswordClick();
    void btnBackupPathClick();
    void chkFFClick();
    void btnBrowseClick();
    void btnProfilesClick();
    void btnBrowseChromeClick();
    void btnChromeProfileClick();
    void btnAddDomainClick();
    void btnDeleteDomainClick();
    void btnEditDomainClick();
    bool lbIgnoreDomainsKeyDown(QKeyEvent* event);
    void btnDomainsClick();
    void btnCheckNowClick();

    // Saving helpers: an integer control is written when it differs from the
    // setting and from what it showed after loading.
    void SaveInt(TQlSetting<int> setting, int value, int flag, int& flags) {
        const auto it = shown.find(setting.id);
        if (value == settings.Get(setting) || (it != shown.end() && it->second == value))
            return;
        settings.Set(setting, value);
        flags |= flag;
    }
    void SaveBool(TQlSetting<bool> setting, bool value, int flag, int& flags, bool useCache = true) {
        if (value == (useCache ? settings.Get(setting) : settings.GetFresh(setting)))
            return;
        settings.Set(setting, value);
        flags |= flag;
    }
    static int GrowthValue(const QString& text) {
        return text == QLatin1String("Keep Forever") ? -1 : text.toInt();
    }
    static int ShortCutOf(const QKeySequence& keys) {
        return keys.isEmpty() ? 0 : KeySequenceToShortCut(QKeySequence(keys[0]));
    }
};

// ---------------------------------------------------------------- building

void TFrmPreferences::Impl::Build() {
    q->setWindowTitle(QStringLiteral("Preferences"));
    q->setWindowFlags(q->windowFlags() & ~Qt::WindowContextHelpButtonHint);

    struct PageDef {
        const char* caption;
        const char* image;
        const char* name;
    };
    // The general page's picture is this dialog's own; "Preferences" is the main window's.
    static const PageDef pages[] = {
        {"General", "PrefGeneral", "tbnGeneral"}, {"Security", "KeychainSmall", "tbnSecurity"},
        {"Backup", "Backup", "tbnBackup"},        {"Browsers", "IE", "tbnBrowsers"},
        {"Logins", "Logins", "tbnLogins"},        {"Auto-Save", "AutoSave", "tbnAutoSave"},
        {"Updates", "AutoUpdate", "tbnUpdates"},  {"Network", "Network", "tbnNetwork"},
        {"Warnings", "Warnings", "tbnWarnings"},
    };

    tb = Named(new QToolBar(q), "TB");
    tb->setIconSize(QSize(32, 32));
    tb->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    tb->setMovable(false);
    tbGroup = new QActionGroup(q);
    tbGroup->setExclusive(true);
    for (int i = 0; i < 9; ++i) {
        const int image = toolImages.AddPngResource(QString::fromLatin1(pages[i].image), true);
        auto* action = new QAction(QString::fromLatin1(pages[i].caption), tbGroup);
        action->setCheckable(true);
        if (image >= 0)
            action->setIcon(toolImages.Icon(image));
        tb->addAction(action);
        if (QWidget* button = tb->widgetForAction(action)) {
            button->setObjectName(pages[i].name);
            button->setMinimumSize(58, 52);
        }
        QObject::connect(action, &QAction::triggered, q, [this, i] { tbnClick(i); });
        tbActions.push_back(action);
    }

    NB = Named(new QStackedWidget, "NB");
    NB->addWidget(BuildGeneral());
    NB->addWidget(BuildSecurity());
    NB->addWidget(BuildBackup());
    NB->addWidget(BuildBrowsers());
    NB->addWidget(BuildLogins());
    NB->addWidget(BuildAutoSave());
    NB->addWidget(BuildUpdates());
    NB->addWidget(BuildNetwork());
    NB->addWidget(BuildWarnings());
    for (int i = 0; i < NB->count(); ++i)
        NB->widget(i)->setObjectName(QStringLiteral("ts") + QString::fromLatin1(pages[i].name + 3));

    auto* btnOK = MakeButton(QStringLiteral("OK"), "btnOK");
    btnOK->setDefault(true);
    auto* btnCancel = MakeButton(QStringLiteral("Cancel"), "btnCancel");
    QObject::connect(btnOK, &QPushButton::clicked, q, &QDialog::accept);
    QObject::connect(btnCancel, &QPushButton::clicked, q, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);

    auto* layout = new QVBoxLayout(q);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->addWidget(tb);
    layout->addWidget(NB, 1);
    buttons->setContentsMargins(8, 0, 8, 0);
    layout->addLayout(buttons);

    // Move to Dropbox only where the vault can go and is not there already.
    const std::string location = settings.Get(setting::Location);
    const std::string dropbox = DropboxFolder();
    const std::string target =
        dropbox + platform::ToUtf8String(QFileInfo(platform::ToQString(location)).fileName());
    btnMoveToDropbox->setEnabled(IsDropboxInstalled() && !location.empty() &&
                                 !QFileInfo::exists(platform::ToQString(target)) &&
                                 location.compare(0, dropbox.size(), dropbox) != 0);

    const QSize hint = q->sizeHint();
    q->setFixedSize(std::max(522, hint.width()), std::max(310, hint.height()));
}

QWidget* TFrmPreferences::Impl::BuildGeneral() {
    auto* page = new QWidget;
    auto* grid = generalGrid = new QGridLayout(page);
    lblLocation = MakeLabel(kPreferencesDataName, "lblLocation");
    QFont bold = lblLocation->font();
    bold.setBold(true);
    lblLocation->setFont(bold);
    edtLocation = Named(new QLineEdit, "edtLocation");
    edtLocation->setReadOnly(true);
    QPalette grey = edtLocation->palette();
    grey.setColor(QPalette::Base, grey.color(QPalette::Window));
    edtLocation->setPalette(grey);
    btnChooseAnother = MakeButton(QStringLiteral("Choose Another"), "btnChooseAnother");
    btnMoveToDropbox = MakeButton(QStringLiteral("Move to Dropbox"), "btnMoveToDropbox");
    auto* locationButtons = new QHBoxLayout;
    locationButtons->addWidget(btnChooseAnother);
    locationButtons->addWidget(btnMoveToDropbox);
    locationButtons->addStretch();

    chkSounds =
        MakeCheck(QStringLiteral("Play sounds when locking and unlocking your %1").arg(kPreferencesDataName),
                  "chkSounds");
    chkTrayIcon = MakeCheck(QStringLiteral("Show Quillet icon in the notification area"), "chkTrayIcon");
    cboDblClick = Named(new QComboBox, "cboDblClick");
    cboDblClick->addItems({QStringLiteral("Edit the selected item in Quillet"),
                           QStringLiteral("Open the Location in web browser")});

    grid->addWidget(lblLocation, 0, 0, 1, 2);
    grid->addWidget(edtLocation, 1, 0, 1, 2);
    grid->addLayout(locationButtons, 2, 0, 1, 2);
    grid->addWidget(chkSounds, 3, 0, 1, 2);
    grid->addWidget(chkTrayIcon, 4, 0, 1, 2);
    grid->addWidget(MakeLabel(QStringLiteral("Double-click:"), "lblDblClick", cboDblClick), 5, 0);
    grid->addWidget(cboDblClick, 5, 1);
    grid->setColumnStretch(1, 1);

    browsers = installer.GetBrowserList();
    browserGroup = new QButtonGroup(page);
    if (browsers.size() > 1)
        for (int i = 0; i < static_cast<int>(browsers.size()); ++i)
            AddBrowserRadio(i);
    grid->setRowStretch(6 + static_cast<int>(browserRadios.size()), 1);

    QObject::connect(btnChooseAnother, &QPushButton::clicked, q, [this] { btnChooseAnotherClick(); });
    QObject::connect(btnMoveToDropbox, &QPushButton::clicked, q, [this] { btnMoveToDropboxClick(); });
    QObject::connect(cboDblClick, &QComboBox::currentIndexChanged, q, [this] { cboDblClickChange(); });
    return page;
}

void TFrmPreferences::Impl::AddBrowserRadio(int index) {
    auto* radio = new QRadioButton(platform::ToQString(browsers[index].name));
    radio->setObjectName(QStringLiteral("rbBrowser%1").arg(index));
    browserGroup->addButton(radio, index);
    generalGrid->addWidget(radio, 6 + index, 1);
    radio->setVisible(false);
    browserRadios.push_back(radio);
}

QWidget* TFrmPreferences::Impl::BuildSecurity() {
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    grid->setVerticalSpacing(2);
    chkAutoLock = MakeCheck(QStringLiteral("Lock after"), "chkAutoLock");
    edtAutoLock = Named(new QSpinBox, "edtAutoLock");
    edtAutoLock->setRange(1, 180);
    chkAutoLockScreenSaver =
        MakeCheck(QStringLiteral("Lock when screen saver is activated"), "chkAutoLockScreenSaver");
    chkAutoLockSessionLock =
        MakeCheck(QStringLiteral("Lock when your computer is locked"), "chkAutoLockSessionLock");
    chkClipboard = MakeCheck(QStringLiteral("Clear values copied to the clipboard after"), "chkClipboard");
    edtClipboard = Named(new QSpinBox, "edtClipboard");
    edtClipboard->setRange(1, 9999);
    chkClearClipbrdOnExit = MakeCheck(QStringLiteral("Clear the clipboard on exit"), "chkClearClipbrdOnExit");
    chkClearClipbrdIconize =
        MakeCheck(QStringLiteral("Clear the clipboard on minimize"), "chkClearClipbrdIconize");
    chkMinimizeOnCopy =
        MakeCheck(QStringLiteral("Minimize Quillet upon Copy to Clipboard (Ctrl+C)"), "chkMinimizeOnCopy");
    btnChangeMasterPassword =
        MakeButton(QStringLiteral("Change Master Password..."), "btnChangeMasterPassword");

    // A check box with its spin edit and unit after it, on one line.
    auto spinRow = [](QCheckBox* box, QSpinBox* spin, QLabel* unit) {
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        row->addWidget(box);
        row->addWidget(spin);
        row->addWidget(unit);
        row->addStretch();
        return row;
    };
    grid->addLayout(
        spinRow(chkAutoLock, edtAutoLock, MakeLabel(QStringLiteral("minutes of inactivity"), "lblAutoLock")),
        0, 0, 1, 3);
    grid->addWidget(chkAutoLockScreenSaver, 1, 0, 1, 3);
    grid->addWidget(chkAutoLockSessionLock, 2, 0, 1, 3);
    grid->addLayout(spinRow(chkClipboard, edtClipboard, MakeLabel(QStringLiteral("seconds"), "lblClipboard")),
                    3, 0, 1, 3);
    grid->addWidget(chkClearClipbrdOnExit, 4, 0, 1, 3);
    grid->addWidget(chkClearClipbrdIconize, 5, 0, 1, 3);
    grid->addWidget(chkMinimizeOnCopy, 6, 0, 1, 3);
    grid->addWidget(btnChangeMasterPassword, 7, 0, Qt::AlignLeft);
    grid->setColumnStretch(2, 1);
    grid->setRowStretch(8, 1);

    // Minimising on copy would clear what was just copied.
    QObject::connect(chkClearClipbrdIconize, &QCheckBox::clicked, q, [this](bool on) {
        if (on)
            chkMinimizeOnCopy->setChecked(false);
    });
    QObject::connect(chkMinimizeOnCopy, &QCheckBox::clicked, q, [this](bool on) {
        if (on)
            chkClearClipbrdIconize->setChecked(false);
    });
    QObject::connect(btnChangeMasterPassword, &QPushButton::clicked, q,
                     [this] { btnChangeMasterPasswordClick(); });
    return page;
}

QWidget* TFrmPreferences::Impl::BuildBackup() {
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    chkAutoBackup = MakeCheck(QStringLiteral("Enable automatic backups"), "chkAutoBackup");
    cboBackupInterval = Named(new QComboBox, "cboBackupInterval");
    cboBackupInterval->addItems({QStringLiteral("Day"), QStringLiteral("Week"), QStringLiteral("Month")});
    edtBackupPath = Named(new QLineEdit, "edtBackupPath");
    edtBackupPath->setReadOnly(true);
    btnBackupPath = MakeButton(QStringLiteral("..."), "btnBackupPath");
    btnBackupPath->setFixedWidth(32);
    cboBackupGrowth = Named(new QComboBox, "cboBackupGrowth");
    cboBackupGrowth->addItems(
        {QStringLiteral("10"), QStringLiteral("50"), QStringLiteral("100"), QStringLiteral("Keep Forever")});

    grid->addWidget(chkAutoBackup, 0, 0, 1, 3);
    grid->addWidget(MakeLabel(QStringLiteral("Back up every:"), "lblBackupInterval", cboBackupInterval), 1,
                    0);
    grid->addWidget(cboBackupInterval, 1, 1, Qt::AlignLeft);
    grid->addWidget(MakeLabel(QStringLiteral("Backup folder:"), "lblBackupPath", edtBackupPath), 2, 0);
    grid->addWidget(edtBackupPath, 2, 1);
    grid->addWidget(btnBackupPath, 2, 2);
    grid->addWidget(MakeLabel(QStringLiteral("Backups to keep:"), "lblBackupGrowth", cboBackupGrowth), 3, 0);
    grid->addWidget(cboBackupGrowth, 3, 1, Qt::AlignLeft);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(4, 1);
    QObject::connect(btnBackupPath, &QPushButton::clicked, q, [this] { btnBackupPathClick(); });
    return page;
}

QWidget* TFrmPreferences::Impl::BuildBrowsers() {
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    const char* images[] = {"FF", "Chrome"};
    for (int row = 0; row < 2; ++row) {
        auto* image = new QLabel;
        image->setObjectName(QStringLiteral("img") + QString::fromLatin1(images[row]));
        const int index = browserImages.AddPngResource(QString::fromLatin1(images[row]), true);
        if (index >= 0)
            image->setPixmap(QPixmap::fromImage(browserImages.Image(index)));
        image->setFixedSize(32, 32);
        grid->addWidget(image, row * 2, 0, 2, 1, Qt::AlignTop);
    }
    chkFF = MakeCheck(QStringLiteral("&Firefox"), "chkFF");
    btnBrowse = MakeButton(QStringLiteral("Browse..."), "btnBrowse");
    btnProfiles = MakeButton(QStringLiteral("Profile(s)..."), "btnProfiles");
    chkChrome = MakeCheck(QStringLiteral("&Chromium"), "chkChrome");
    btnBrowseChrome = MakeButton(QStringLiteral("Browse..."), "btnBrowseChrome");
    btnChromeProfile = MakeButton(QStringLiteral("Profile..."), "btnChromeProfile");
    // Why a row cannot be used, in words, below its box.
    lblFFReason = MakeLabel(QString(), "lblFFReason");
    lblChromeReason = MakeLabel(QString(), "lblChromeReason");
    for (QLabel* reason : {lblFFReason, lblChromeReason}) {
        reason->setWordWrap(true);
        reason->setTextFormat(Qt::PlainText);
        reason->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }

    grid->addWidget(chkFF, 0, 1);
    grid->addWidget(btnBrowse, 0, 2);
    grid->addWidget(btnProfiles, 0, 3);
    grid->addWidget(lblFFReason, 1, 1, 1, 3);
    grid->addWidget(chkChrome, 2, 1);
    grid->addWidget(btnBrowseChrome, 2, 2);
    grid->addWidget(btnChromeProfile, 2, 3);
    grid->addWidget(lblChromeReason, 3, 1, 1, 3);
    grid->setRowMinimumHeight(1, 36);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(4, 1);

    QObject::connect(chkFF, &QCheckBox::clicked, q, [this] { chkFFClick(); });
    QObject::connect(chkChrome, &QCheckBox::clicked, q, [this] { chkFFClick(); });
    QObject::connect(btnBrowse, &QPushButton::clicked, q, [this] { btnBrowseClick(); });
    QObject::connect(btnProfiles, &QPushButton::clicked, q, [this] { btnProfilesClick(); });
    QObject::connect(btnBrowseChrome, &QPushButton::clicked, q, [this] { btnBrowseChromeClick(); });
    QObject::connect(btnChromeProfile, &QPushButton::clicked, q, [this] { btnChromeProfileClick(); });
    return page;
}

QWidget* TFrmPreferences::Impl::BuildLogins() {
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    chkAutoSubmit = MakeCheck(QStringLiteral("Submit Logins automatically (Auto-Submit)"), "chkAutoSubmit");
    chkHideLogins = MakeCheck(QStringLiteral("Hide my Logins when Quillet is locked"), "chkHideLogins");
    chkDownloadThumbs =
        MakeCheck(QStringLiteral("Automatically download icons for new Logins"), "chkDownloadThumbs");
    edtShortCut = Named(new QKeySequenceEdit, "edtShortCut");
    edtShortCut->setClearButtonEnabled(true);
    btnDomains = MakeButton(QStringLiteral("Domain Matching..."), "btnDomains");
    grid->addWidget(chkAutoSubmit, 0, 0, 1, 2);
    grid->addWidget(chkHideLogins, 1, 0, 1, 2);
    grid->addWidget(chkDownloadThumbs, 2, 0, 1, 2);
    grid->addWidget(MakeLabel(QStringLiteral("Login keyboard shortcut:"), "lblShortCut", edtShortCut), 3, 0);
    grid->addWidget(edtShortCut, 3, 1, Qt::AlignLeft);
    grid->addWidget(btnDomains, 4, 0, Qt::AlignLeft);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(5, 1);
    // The hot key is one key with its modifiers.
    QObject::connect(edtShortCut, &QKeySequenceEdit::keySequenceChanged, q, [this](const QKeySequence& keys) {
        if (keys.count() > 1)
            edtShortCut->setKeySequence(QKeySequence(keys[0]));
    });
    QObject::connect(btnDomains, &QPushButton::clicked, q, [this] { btnDomainsClick(); });
    return page;
}

QWidget* TFrmPreferences::Impl::BuildAutoSave() {
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    chkAutoSave = MakeCheck(QStringLiteral("Enable Auto-Save of Logins in browser(s)"), "chkAutoSave");
    lbIgnoreDomains = Named(new QListWidget, "lbIgnoreDomains");
    btnAddDomain = MakeButton(QStringLiteral("Add..."), "btnAddDomain");
    btnDeleteDomain = MakeButton(QStringLiteral("Delete"), "btnDeleteDomain");
    btnEditDomain = MakeButton(QStringLiteral("Edit..."), "btnEditDomain");
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(btnAddDomain);
    buttons->addWidget(btnDeleteDomain);
    buttons->addWidget(btnEditDomain);
    buttons->addStretch();
    grid->addWidget(chkAutoSave, 0, 0, 1, 2);
    grid->addWidget(MakeLabel(QStringLiteral("Never offer to save Logins on these sites:"),
                              "lblIgnoreDomains", lbIgnoreDomains),
                    1, 0, 1, 2);
    grid->addWidget(lbIgnoreDomains, 2, 0);
    grid->addLayout(buttons, 2, 1);
    grid->setRowStretch(2, 1);

    QObject::connect(chkAutoSave, &QCheckBox::clicked, q, [this] { UpdateControls(); });
    QObject::connect(chkAutoSubmit, &QCheckBox::clicked, q, [this] { UpdateControls(); });
    QObject::connect(lbIgnoreDomains, &QListWidget::currentRowChanged, q, [this] { UpdateControls(); });
    QObject::connect(lbIgnoreDomains, &QListWidget::itemDoubleClicked, q, [this] { btnEditDomainClick(); });
    QObject::connect(btnAddDomain, &QPushButton::clicked, q, [this] { btnAddDomainClick(); });
    QObject::connect(btnDeleteDomain, &QPushButton::clicked, q, [this] { btnDeleteDomainClick(); });
    QObject::connect(btnEditDomain, &QPushButton::clicked, q, [this] { btnEditDomainClick(); });
    new TKeyHook(lbIgnoreDomains, [this](QKeyEvent* event) { return lbIgnoreDomainsKeyDown(event); });
    return page;
}

QWidget* TFrmPreferences::Impl::BuildUpdates() {
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    chkAutoUpdate = MakeCheck(QStringLiteral("Automatically check for updates:"), "chkAutoUpdate");
    cboAutoUpdate = Named(new QComboBox, "cboAutoUpdate");
    cboAutoUpdate->addItems({QStringLiteral("Daily"), QStringLiteral("Weekly"), QStringLiteral("Monthly")});
    lblBetaDaily = MakeLabel(QStringLiteral("Beta versions check for updates every day"), "lblBetaDaily");
    chkAllowBetas = MakeCheck(QStringLiteral("Include Beta versions"), "chkAllowBetas");
    lblBetaAlways =
        MakeLabel(QStringLiteral("Beta versions will always check for new beta versions"), "lblBetaAlways");
    lblLastCheck = MakeLabel(QString(), "lblLastCheck");
    btnCheckNow = MakeButton(QStringLiteral("Check Now"), "btnCheckNow");
    pbDownload = Named(new QProgressBar, "pbDownload");
    pbDownload->setVisible(false);
    grid->addWidget(chkAutoUpdate, 0, 0);
    grid->addWidget(cboAutoUpdate, 0, 1, Qt::AlignLeft);
    lblBetaDaily->setIndent(20);
    grid->addWidget(lblBetaDaily, 1, 0, 1, 2);
    grid->addWidget(chkAllowBetas, 2, 0, 1, 2);
    lblBetaAlways->setIndent(20);
    grid->addWidget(lblBetaAlways, 3, 0, 1, 2);
    grid->setRowMinimumHeight(4, 8);
    grid->addWidget(lblLastCheck, 5, 0, 1, 2);
    grid->addWidget(btnCheckNow, 6, 0, Qt::AlignLeft);
    grid->addWidget(pbDownload, 7, 0, 1, 2);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(8, 1);
    QObject::connect(chkAutoUpdate, &QCheckBox::clicked, q, [this] { UpdateControls(); });
    QObject::connect(btnCheckNow, &QPushButton::clicked, q, [this] { btnCheckNowClick(); });
    return page;
}

QWidget* TFrmPreferences::Impl::BuildNetwork() {
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    grid->setVerticalSpacing(3);
    rbNoProxy = Named(new QRadioButton(QStringLiteral("No proxy server")), "rbNoProxy");
    rbAutoDetectProxy =
        Named(new QRadioButton(QStringLiteral("Use the system's proxy settings")), "rbAutoDetectProxy");
    rbManualProxy = Named(new QRadioButton(QStringLiteral("Manually enter proxy settings")), "rbManualProxy");
    rbAutoConfigURL =
        Named(new QRadioButton(QStringLiteral("Automatic proxy configuration URL:")), "rbAutoConfigURL");
    auto* group = new QButtonGroup(page);
    group->addButton(rbNoProxy, 0);
    group->addButton(rbAutoDetectProxy, 1);
    group->addButton(rbManualProxy, 2);
    group->addButton(rbAutoConfigURL, 3);
    edtProxyName = Named(new QLineEdit, "edtProxyName");
    edtProxyPort = Named(new QLineEdit, "edtProxyPort");
    edtProxyPort->setMaximumWidth(70);
    edtProxyUser = Named(new QLineEdit, "edtProxyUser");
    edtProxyPass = Named(new QLineEdit, "edtProxyPass");
    SetPasswordEcho(edtProxyPass);
    edtAutoConfigURL = Named(new QLineEdit, "edtAutoConfigURL");
    auto* lblName = MakeLabel(QStringLiteral("Server:"), "lblProxyName", edtProxyName);
    auto* lblPort = MakeLabel(QStringLiteral("Port:"), "lblProxyPort", edtProxyPort);
    auto* lblUser = MakeLabel(QStringLiteral("User name:"), "lblProxyUser", edtProxyUser);
    auto* lblPass = MakeLabel(QStringLiteral("Password:"), "lblProxyPass", edtProxyPass);
    manualProxyControls = {lblName, edtProxyName, lblPort, edtProxyPort,
                           lblUser, edtProxyUser, lblPass, edtProxyPass};

    grid->addWidget(rbNoProxy, 0, 0, 1, 4);
    grid->addWidget(rbAutoDetectProxy, 1, 0, 1, 4);
    grid->addWidget(rbManualProxy, 2, 0, 1, 4);
    lblName->setIndent(20);
    lblUser->setIndent(20);
    grid->addWidget(lblName, 3, 0);
    grid->addWidget(edtProxyName, 3, 1);
    grid->addWidget(lblPort, 3, 2);
    grid->addWidget(edtProxyPort, 3, 3);
    grid->addWidget(lblUser, 4, 0);
    grid->addWidget(edtProxyUser, 4, 1);
    grid->addWidget(lblPass, 4, 2);
    grid->addWidget(edtProxyPass, 4, 3);
    grid->addWidget(rbAutoConfigURL, 5, 0, 1, 4);
    auto* url = new QHBoxLayout;
    url->setContentsMargins(20, 0, 0, 0);
    url->addWidget(edtAutoConfigURL);
    grid->addLayout(url, 6, 0, 1, 4);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(7, 1);
    QObject::connect(group, &QButtonGroup::idClicked, q, [this] { UpdateControls(); });
    return page;
}

QWidget* TFrmPreferences::Impl::BuildWarnings() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(6);
    layout->addWidget(MakeLabel(QStringLiteral("Tick a question to have it asked again:"), "lblWarnings"));
    for (int id = kAgainFirstId; id <= kAgainLastId; ++id)
        AddWarningCheckBox(layout, id);
    layout->addStretch();
    return page;
}

// Checked means the question is asked; only a stored answer can be reset.
void TFrmPreferences::Impl::AddWarningCheckBox(QVBoxLayout* layout, int id) {
    QString text;
    AgainMessageText(id, text);
    auto* box = new QCheckBox(text);
    box->setObjectName(QStringLiteral("chkWarning%1").arg(id));
    box->setProperty("Tag", id);
    const bool asked = IsAgainEnabled(services.Settings, id);
    box->setChecked(asked);
    box->setEnabled(!asked);
    layout->addWidget(box);
    warningBoxes.push_back(box);
}

// ---------------------------------------------------------------- loading

void TFrmPreferences::Impl::Load() {
    // General
    edtLocation->setText(platform::ToQString(settings.Get(setting::Location)));
    chkSounds->setChecked(settings.Get(setting::Sounds));
    chkTrayIcon->setChecked(settings.Get(setting::TrayIcon));
    cboDblClick->setCurrentIndex(settings.Get(setting::DoubleClick));
    shown[kSettingDoubleClick] = cboDblClick->currentIndex();
    if (!browserRadios.empty()) {
        const QString chosen = platform::ToQString(settings.Get(setting::WebBrowser));
        const QString byDefault =
            chosen.isEmpty() ? platform::ToQString(installer.GetDefaultBrowser()) : QString();
        for (std::size_t i = 0; i < browserRadios.size(); ++i) {
            const QString program = platform::ToQString(browsers[i].program);
            const QString& wanted = chosen.isEmpty() ? byDefault : chosen;
            if (!wanted.isEmpty() && platform::SameTextUnicodeFolded(program, wanted))
                browserRadios[i]->setChecked(true);
        }
    }
    cboDblClickChange();

    // Security
    chkAutoLock->setChecked(settings.Get(setting::AutoLock));
    edtAutoLock->setValue(settings.Get(setting::AutoLockTime));
    shown[kSettingAutoLockTime] = edtAutoLock->value();
    chkAutoLockScreenSaver->setChecked(settings.Get(setting::AutoLockScreenSaver));
    chkAutoLockSessionLock->setChecked(settings.Get(setting::AutoLockSessionLock));
    chkClipboard->setChecked(settings.Get(setting::ClearClipboard));
    edtClipboard->setValue(settings.Get(setting::ClearClipboardTime));
    shown[kSettingClearClipboardTime] = edtClipboard->value();
    chkClearClipbrdOnExit->setChecked(settings.Get(setting::ClearClipbrdOnExit));
    chkClearClipbrdIconize->setChecked(settings.Get(setting::ClearClipbrdIconize));
    chkMinimizeOnCopy->setChecked(settings.Get(setting::MinimizeOnCopy));

    // Backup
    chkAutoBackup->setChecked(settings.Get(setting::AutoBackup));
    cboBackupInterval->setCurrentIndex(settings.Get(setting::BackupInterval));
    shown[kSettingBackupInterval] = cboBackupInterval->currentIndex();
    edtBackupPath->setText(platform::ToQString(settings.Get(setting::BackupPath, true)));
    const int growth = cboBackupGrowth->findText(QString::number(settings.Get(setting::BackupGrowth)));
    cboBackupGrowth->setCurrentIndex(growth >= 0 ? growth : cboBackupGrowth->count() - 1);
    shown[kSettingBackupGrowth] = GrowthValue(cboBackupGrowth->currentText());

    // Browsers
    LoadFirefoxRow();
    LoadChromeRow();

    // Logins
    chkAutoSubmit->setChecked(settings.GetFresh(setting::AutoSubmit));
    chkHideLogins->setChecked(settings.Get(setting::HideLogins));
    chkDownloadThumbs->setChecked(settings.Get(setting::DownloadThumbs));
    edtShortCut->setKeySequence(ShortCutToKeySequence(settings.Get(setting::ShortCut1)));
    shown[kSettingShortCut1] = ShortCutOf(edtShortCut->keySequence());

    // Auto-Save
    chkAutoSave->setChecked(settings.GetFresh(setting::AutoSave));
    std::vector<std::string> ignore;
    settings.ReadIgnoreList(ignore);
    lbIgnoreDomains->clear();
    for (const std::string& entry : ignore)
        lbIgnoreDomains->addItem(platform::ToQString(entry));

    // Updates
    chkAutoUpdate->setChecked(settings.Get(setting::AutoUpdate));
    cboAutoUpdate->setCurrentIndex(settings.Get(setting::AutoUpdateInterval));
    shown[kSettingAutoUpdateInterval] = cboAutoUpdate->currentIndex();
    chkAllowBetas->setChecked(settings.Get(setting::AllowBetas));

    // Network
    switch (settings.Get(setting::Proxy)) {
        case 1:
            rbAutoDetectProxy->setChecked(true);
            break;
        case 2:
            rbManualProxy->setChecked(true);
            break;
        case 3:
            rbAutoConfigURL->setChecked(true);
            break;
        default:
            rbNoProxy->setChecked(true);
            break;
    }
    edtProxyName->setText(platform::ToQString(settings.Get(setting::ProxyHost)));
    edtProxyPort->setText(platform::ToQString(settings.Get(setting::ProxyPort)));
    edtProxyUser->setText(platform::ToQString(settings.Get(setting::ProxyUser)));
    loadedProxyPass = platform::crypt2::SecretUtf8(settings.Get(setting::ProxyPass));
    edtProxyPass->setText(platform::ToQString(loadedProxyPass.Get()));
    edtAutoConfigURL->setText(platform::ToQString(settings.Get(setting::ProxyAutoConfigURL)));

    UpdateControls();
    UpdateUpdatesPage();
    ShowPage(settings.Get(setting::PageIndex));
}

namespace {
// A browser row's box: the browser's own name, its version once known, and
// whether it can be used; the label below says why not.
void ShowBrowserRow(IQlAddonInstaller& installer, TQlBrowser browser, QCheckBox* box, QLabel* reason) {
    QString name = platform::ToQString(installer.GetBrowserName(browser));
    // The keys of the two rows: F and C.
    const int key = browser == TQlBrowser::Chrome ? name.indexOf(QLatin1String("Ch")) : 0;
    name.insert(std::max(key, 0), QLatin1Char('&'));
    const std::string why = installer.GetUnusableReason(browser);
    const std::string version = installer.GetVersion(browser);
    box->setText(version.empty() ? name : name + QLatin1Char(' ') + platform::ToQString(version));
    box->setEnabled(why.empty());
    reason->setText(platform::ToQString(why));
    reason->setVisible(!why.empty());
}
}  // namespace

void TFrmPreferences::Impl::LoadFirefoxRow() {
    ShowBrowserRow(installer, TQlBrowser::Firefox, chkFF, lblFFReason);
    installed[int(TQlBrowser::Firefox)] = installer.IsAddonInstalled(TQlBrowser::Firefox);
    chkFF->setChecked(installed[int(TQlBrowser::Firefox)]);
    chkFFClick();
    installer.LookUpVersion(TQlBrowser::Firefox, q, [this] {
        // The user's own choice of the box survives the refresh.
        const bool checked = chkFF->isChecked();
        ShowBrowserRow(installer, TQlBrowser::Firefox, chkFF, lblFFReason);
        chkFF->setChecked(checked && chkFF->isEnabled());
        chkFFClick();
    });
}

void TFrmPreferences::Impl::LoadChromeRow() {
    ShowBrowserRow(installer, TQlBrowser::Chrome, chkChrome, lblChromeReason);
    btnChromeProfile->setEnabled(chkChrome->isEnabled());
    installed[int(TQlBrowser::Chrome)] = installer.IsAddonInstalled(TQlBrowser::Chrome);
    chkChrome->setChecked(installed[int(TQlBrowser::Chrome)]);
    installer.LookUpVersion(TQlBrowser::Chrome, q, [this] {
        const bool checked = chkChrome->isChecked();
        ShowBrowserRow(installer, TQlBrowser::Chrome, chkChrome, lblChromeReason);
        btnChromeProfile->setEnabled(chkChrome->isEnabled());
        chkChrome->setChecked(checked && chkChrome->isEnabled());
        ChromeVersionChecked(betaVersion);
    });
    installer.StartChromeVersionCheck(q,
                                      [this](const std::string& version) { ChromeVersionChecked(version); });
}

// A browser newer than the beta channel is a development build, which the add-on does not support.
void TFrmPreferences::Impl::ChromeVersionChecked(const std::string& answer) {
    if (&answer != &betaVersion)
        betaVersion = answer;
    if (betaVersion.empty())
        return;
    const int beta = LeadingVersionNumber(betaVersion);
    const std::string version = installer.GetVersion(TQlBrowser::Chrome);
    const int ours = LeadingVersionNumber(version);
    if (beta == 0 || ours == 0)
        return;
    const bool usable = installer.IsSupported(TQlBrowser::Chrome) && ours <= beta;
    chkChrome->setEnabled(usable);
    btnChromeProfile->setEnabled(usable);
    if (!usable && ours > beta) {
        lblChromeReason->setText(QStringLiteral("%1 %2 is a development build, newer than the beta channel "
                                                "(%3). The add-on supports the stable and beta channels.")
                                     .arg(platform::ToQString(installer.GetBrowserName(TQlBrowser::Chrome)),
                                          platform::ToQString(version), platform::ToQString(betaVersion)));
        lblChromeReason->setVisible(true);
    }
}

void TFrmPreferences::Impl::UpdateControls() {
    const bool autoSave = chkAutoSave->isChecked();
    const bool selected = lbIgnoreDomains->currentRow() >= 0;
    lbIgnoreDomains->setEnabled(autoSave);
    btnAddDomain->setEnabled(autoSave);
    btnDeleteDomain->setEnabled(autoSave && selected);
    btnEditDomain->setEnabled(autoSave && selected);

    const bool autoUpdate = chkAutoUpdate->isChecked();
    cboAutoUpdate->setEnabled(autoUpdate);
    chkAllowBetas->setEnabled(autoUpdate);
    lblBetaDaily->setEnabled(autoUpdate);
    lblBetaAlways->setEnabled(autoUpdate);

    const bool manual = rbManualProxy->isChecked();
    for (QWidget* w : manualProxyControls)
        w->setEnabled(manual);
    edtAutoConfigURL->setEnabled(rbAutoConfigURL->isChecked());
}

void TFrmPreferences::Impl::UpdateUpdatesPage() {
    const double last = settings.Get(setting::WebUpdateLastCheck);
    QString when = QStringLiteral("not checked");
    if (last > 0) {
        const QDateTime at = DayCountToDateTime(last);
        when = QLocale().toString(at.date(), QLocale::LongFormat) + QStringLiteral(", ") +
               QLocale().toString(at.time(), QLocale::LongFormat);
    }
    lblLastCheck->setText(QStringLiteral("Last Check") + QStringLiteral(": ") + when);
    UpdateControls();
}

void TFrmPreferences::Impl::ShowPage(int index) {
    if (index < 0 || index >= NB->count())
        index = 0;
    NB->setCurrentIndex(index);
    tbActions[index]->setChecked(true);
    if (index != settings.Get(setting::PageIndex))
        settings.Set(setting::PageIndex, index);
}

// ---------------------------------------------------------------- handlers

void TFrmPreferences::Impl::tbnClick(int index) {
    ShowPage(index);
}

void TFrmPreferences::Impl::cboDblClickChange() {
    const bool visible = cboDblClick->currentIndex() > 0;
    for (QRadioButton* radio : browserRadios)
        radio->setVisible(visible);
}

void TFrmPreferences::Impl::RefuseChoice(const QString& text) {
    services.Dialogs.MessageBox(q, TMsgDlgType::mtWarning, kAppTitle, text, mbOK);
}

void TFrmPreferences::Impl::btnChooseAnotherClick() {
    QString folder = edtLocation->text();
    const QString title = QStringLiteral("Select %1 Location").arg(QStringLiteral("Quillet Data Folder"));
    while (SelectFolder(services.Dialogs, q, title, folder)) {
        if (!QFileInfo(folder).isDir()) {
            RefuseChoice(QStringLiteral("%1 does not exist.").arg(folder));
            continue;
        }
        const int code = ValidateKeychainFolder(platform::ToUtf8String(folder), true);
        if (code == 0) {
            edtLocation->setText(folder);
            btnMoveToDropbox->setEnabled(false);
            return;
        }
        RefuseChoice(platform::ToQString(KeychainErrorText(code, platform::ToUtf8String(folder))));
    }
}

void TFrmPreferences::Impl::btnMoveToDropboxClick() {
    const std::string target =
        DropboxFolder() +
        platform::ToUtf8String(QFileInfo(platform::ToQString(settings.Get(setting::Location))).fileName());
    bool moved = false;
    {
        TBusyCursor busy;
        moved = keychain.MoveTo(target);
    }
    if (!moved) {
        // The vault stays where it was; say so rather than do nothing visible.
        ShowError(services.Beep, QStringLiteral("Your %1 could not be moved to %2.")
                                     .arg(kPreferencesDataName, platform::ToQString(target)));
        return;
    }
    settings.Set(setting::Location, keychain.Path());
    edtLocation->setText(platform::ToQString(keychain.Path()));
    UpdateDropboxPointer(keychain.Path());
    btnMoveToDropbox->setEnabled(false);
}

void TFrmPreferences::Impl::btnChangeMasterPasswordClick() {
    // The dialog checks the current password and shows its own errors and says
    // that the vault locked; once the vault is under the new password this dialog
    // closes as OK, so what else was changed here is kept rather than silently dropped.
    if (ChangeKeychainPassword(q, keychain, services.Beep, services.Dialogs))
        q->done(QDialog::Accepted);
}

void TFrmPreferences::Impl::btnBackupPathClick() {
    QString folder = edtBackupPath->text();
    while (SelectFolder(services.Dialogs, q, QStringLiteral("Select Backup Folder"), folder)) {
        if (QFileInfo(folder).isDir()) {
            edtBackupPath->setText(folder);
            return;
        }
        RefuseChoice(QStringLiteral("%1 does not exist.").arg(folder));
    }
}

void TFrmPreferences::Impl::chkFFClick() {
    btnProfiles->setEnabled(chkFF->isEnabled() && chkFF->isChecked() && !installed[int(TQlBrowser::Firefox)]);
}

namespace {
// Asks for a program; true with a file that exists and may be run.
bool ChooseProgram(IQlDialogs& dialogs, QWidget* owner, const QString& title, const QString& start,
                   QString& program) {
    TFileDialogRequest request;
    request.title = title;
    request.filter = QStringLiteral("Programs|*|All Files (*)|*");
    const QFileInfo info(start);
    request.initialDir = info.isAbsolute() ? info.absolutePath() : QString();
    request.fileName = info.fileName();
    while (dialogs.OpenFile(owner, request)) {
        const QFileInfo chosen(request.fileName);
        if (chosen.isFile() && chosen.isExecutable()) {
            program = chosen.absoluteFilePath();
            return true;
        }
        // The person can choose again: a warning, not an error of the program.
        dialogs.MessageBox(owner, TMsgDlgType::mtWarning, kAppTitle,
                           QStringLiteral("%1 is not a program.").arg(request.fileName), mbOK);
    }
    return false;
}
}  // namespace

void TFrmPreferences::Impl::btnBrowseClick() {
    const QString current = platform::ToQString(installer.GetFirefoxPath());
    const QString start = QFileInfo(current).isFile() ? current : QStringLiteral("firefox");
    QString program;
    if (!ChooseProgram(services.Dialogs, q, QStringLiteral("Open Mozilla Firefox"), start, program))
        return;
    TBusyCursor busy;
    installer.SetFirefoxPath(q, platform::ToUtf8String(program));
    LoadFirefoxRow();
}

void TFrmPreferences::Impl::btnProfilesClick() {
    if (!profiles)
        profiles = installer.GetFirefoxProfiles();
    TFrmProfileManager manager(installer, services.Dialogs, q);
    manager.SetProfiles(*profiles);
    if (manager.exec() == QDialog::Accepted)
        manager.GetProfiles(*profiles);
}

void TFrmPreferences::Impl::btnBrowseChromeClick() {
    const QString current = platform::ToQString(settings.Get(setting::ChromeExe));
    QString program;
    if (!ChooseProgram(services.Dialogs, q, QStringLiteral("Open Google Chrome"),
                       current.isEmpty() ? QStringLiteral("chromium") : current, program))
        return;
    TBusyCursor busy;
    settings.Set(setting::ChromeExe, platform::ToUtf8String(program));
    QDir parent = QFileInfo(program).dir();
    if (parent.cdUp() && QFileInfo(parent.filePath(QStringLiteral("User Data/Default/Preferences"))).isFile())
        settings.Set(setting::ChromeDataDir,
                     platform::ToUtf8String(parent.filePath(QStringLiteral("User Data/Default"))));
    LoadChromeRow();
}

void TFrmPreferences::Impl::btnChromeProfileClick() {
    QString folder = platform::ToQString(settings.Get(setting::ChromeDataDir));
    while (SelectFolder(services.Dialogs, q, QStringLiteral("Select Chrome User Data Directory"), folder)) {
        const QFileInfo info(folder);
        if (!info.isDir()) {
            RefuseChoice(QStringLiteral("%1 does not exist.").arg(folder));
        } else if (QFileInfo(QDir(folder).filePath(QStringLiteral("Preferences"))).isFile()) {
            settings.Set(setting::ChromeDataDir, platform::ToUtf8String(folder));
            LoadChromeRow();
            return;
        } else {
            RefuseChoice(QStringLiteral("%1 is not a Google Chrome user data directory.").arg(folder));
        }
    }
}

void TFrmPreferences::Impl::btnAddDomainClick() {
    bool ok = false;
    const QString text = QInputDialog::getText(q, QStringLiteral("Domain Name"),
                                               QStringLiteral("Avoid Auto Save on this Domain:"),
                                               QLineEdit::Normal, QStringLiteral("example.com"), &ok);
    if (!ok)
        return;
    lbIgnoreDomains->addItem(text);
    lbIgnoreDomains->setCurrentRow(lbIgnoreDomains->count() - 1);
    UpdateControls();
}

void TFrmPreferences::Impl::btnEditDomainClick() {
    QListWidgetItem* item = lbIgnoreDomains->currentItem();
    if (!item || !btnEditDomain->isEnabled())
        return;
    bool ok = false;
    const QString text = QInputDialog::getText(q, QStringLiteral("Domain Name"),
                                               QStringLiteral("Avoid Auto Save on this Domain:"),
                                               QLineEdit::Normal, item->text(), &ok);
    if (ok)
        item->setText(text);
}

void TFrmPreferences::Impl::btnDeleteDomainClick() {
    const int row = lbIgnoreDomains->currentRow();
    if (row < 0)
        return;
    delete lbIgnoreDomains->takeItem(row);
    if (lbIgnoreDomains->count() > 0)
        lbIgnoreDomains->setCurrentRow(std::min(row, lbIgnoreDomains->count() - 1));
    UpdateControls();
}

bool TFrmPreferences::Impl::lbIgnoreDomainsKeyDown(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (btnEditDomain->isEnabled())
                btnEditDomainClick();
            else
                services.Beep.Beep(TBeepType::Error);
            return true;
        case Qt::Key_Delete:
            if (btnDeleteDomain->isEnabled())
                btnDeleteDomainClick();
            else
                services.Beep.Beep(TBeepType::Error);
            return true;
        case Qt::Key_Insert:
            if (btnAddDomain->isEnabled())
                btnAddDomainClick();
            return true;
        default:
            return false;
    }
}

void TFrmPreferences::Impl::btnDomainsClick() {
    int version = 0;
    TQlDomainList list;
    const std::optional<std::string> key = services.Settings.GetNamedString(kDomainListKeyName);
    LoadDomainList(keychain.Path(), key, version, list);
    TFrmDomains editor(q);
    editor.LoadList(list);
    if (editor.exec() != QDialog::Accepted)
        return;
    try {
        if (!SaveDomainList(keychain.Path(), key, editor.Rows(), version))
            ShowError(services.Beep,
                      QStringLiteral("The domain list was not saved: another program is using your %1. "
                                     "Please try again.")
                          .arg(kPreferencesDataName));
    } catch (const std::exception& e) {
        ShowError(services.Beep, QString::fromStdString(e.what()));
    }
}

void TFrmPreferences::Impl::btnCheckNowClick() {
    const TUpdateCheckResult result = updateCheck.CheckForUpdate(
        q, kAppTitle,
        [this](qint64 maximum, qint64 position) {
            pbDownload->setRange(0, 1000);
            pbDownload->setValue(maximum > 0 ? static_cast<int>(position * 1000 / maximum) : 0);
            pbDownload->setVisible(true);
        },
        [this] { pbDownload->setVisible(false); });
    pbDownload->setVisible(false);
    if (result.installerStarted) {
        QCoreApplication::quit();
    } else if (!result.offered && !result.error.isEmpty()) {
        services.Dialogs.MessageBox(q, TMsgDlgType::mtError, kAppTitle, result.error, mbOK);
    } else if (!result.offered && !result.cancelled) {
        services.Dialogs.MessageBox(
            q, TMsgDlgType::mtInformation, kAppTitle,
            QStringLiteral("You are running the latest version of %1.").arg(kAppTitle) +
                QStringLiteral("\n\nThank you for staying up-to-date!"),
            mbOK);
    }
    UpdateUpdatesPage();
}

// ---------------------------------------------------------------- saving

int TFrmPreferences::Impl::Save() {
    int flags = 0;

    // General
    if (platform::ToUtf8String(edtLocation->text()) != settings.Get(setting::Location)) {
        settings.Set(setting::Location, platform::ToUtf8String(edtLocation->text()));
        flags |= kPrefChangedPath;
    }
    SaveBool(setting::Sounds, chkSounds->isChecked(), 0, flags);
    SaveBool(setting::TrayIcon, chkTrayIcon->isChecked(), kPrefChangedTray, flags);
    SaveInt(setting::DoubleClick, cboDblClick->currentIndex(), 0, flags);
    if (QAbstractButton* checked = browserGroup->checkedButton()) {
        const QString program = platform::ToQString(browsers[browserGroup->id(checked)].program);
        const QString byDefault = platform::ToQString(installer.GetDefaultBrowser());
        settings.Set(setting::WebBrowser, platform::SameTextUnicodeFolded(program, byDefault)
                                              ? std::string()
                                              : platform::ToUtf8String(program));
    }

    // Security
    SaveBool(setting::AutoLock, chkAutoLock->isChecked(), kPrefChangedAutoLock, flags);
    SaveInt(setting::AutoLockTime, edtAutoLock->value(), kPrefChangedAutoLock, flags);
    SaveBool(setting::AutoLockScreenSaver, chkAutoLockScreenSaver->isChecked(), kPrefChangedAutoLock, flags);
    SaveBool(setting::AutoLockSessionLock, chkAutoLockSessionLock->isChecked(), kPrefChangedAutoLock, flags);
    SaveBool(setting::ClearClipboard, chkClipboard->isChecked(), kPrefChangedClipboard, flags);
    SaveInt(setting::ClearClipboardTime, edtClipboard->value(), kPrefChangedClipboard, flags);
    SaveBool(setting::ClearClipbrdOnExit, chkClearClipbrdOnExit->isChecked(), 0, flags);
    SaveBool(setting::ClearClipbrdIconize, chkClearClipbrdIconize->isChecked(), 0, flags);
    SaveBool(setting::MinimizeOnCopy, chkMinimizeOnCopy->isChecked(), kPrefChangedClipboard, flags);

    // Backup
    SaveBool(setting::AutoBackup, chkAutoBackup->isChecked(), kPrefChangedBackup, flags);
    SaveInt(setting::BackupInterval, cboBackupInterval->currentIndex(), kPrefChangedBackup, flags);
    if (platform::ToUtf8String(edtBackupPath->text()) != settings.Get(setting::BackupPath)) {
        settings.Set(setting::BackupPath, platform::ToUtf8String(edtBackupPath->text()));
        flags |= kPrefChangedBackup;
    }
    SaveInt(setting::BackupGrowth, GrowthValue(cboBackupGrowth->currentText()), kPrefChangedBackup, flags);

    // Browsers
    const std::array<QCheckBox*, 2> rows{chkFF, chkChrome};
    const std::array<TQlBrowser, 2> kinds{TQlBrowser::Firefox, TQlBrowser::Chrome};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!rows[i]->isEnabled() || rows[i]->isChecked() == installed[int(kinds[i])])
            continue;
        bool done;
        if (rows[i]->isChecked()) {
            if (kinds[i] == TQlBrowser::Firefox && !profiles)
                profiles = installer.GetFirefoxProfiles();
            done = installer.InstallAddon(q, kinds[i], profiles ? *profiles : TFirefoxProfiles{});
        } else {
            done = installer.RemoveAddon(q, kinds[i]);
        }
        // The installer has told the user what failed; nothing changed then.
        if (done)
            flags |= kPrefChangedAddons;
    }

    // Logins
    SaveBool(setting::AutoSubmit, chkAutoSubmit->isChecked(), kPrefChangedHotKey, flags, false);
    SaveBool(setting::HideLogins, chkHideLogins->isChecked(), kPrefChangedHotKey, flags);
    SaveBool(setting::DownloadThumbs, chkDownloadThumbs->isChecked(), kPrefChangedHotKey, flags);
    const int hotKey = ShortCutOf(edtShortCut->keySequence());
    if (hotKey != settings.Get(setting::ShortCut1) && hotKey != shown[kSettingShortCut1]) {
        settings.Set(setting::ShortCut1, hotKey);
        flags |= kPrefChangedHotKey;
        installer.SetHotKey(q, hotKey);
    }

    // Auto-Save
    SaveBool(setting::AutoSave, chkAutoSave->isChecked(), kPrefChangedAutoSave, flags, false);
    std::vector<std::string> stored, list;
    settings.ReadIgnoreList(stored);
    for (int i = 0; i < lbIgnoreDomains->count(); ++i)
        list.push_back(platform::ToUtf8String(lbIgnoreDomains->item(i)->text()));
    if (list != stored) {
        settings.WriteIgnoreList(list);
        flags |= kPrefChangedAutoSave;
    }

    // Updates
    SaveBool(setting::AutoUpdate, chkAutoUpdate->isChecked(), kPrefChangedUpdates, flags);
    SaveInt(setting::AutoUpdateInterval, cboAutoUpdate->currentIndex(), kPrefChangedUpdates, flags);
    SaveBool(setting::AllowBetas, chkAllowBetas->isChecked(), kPrefChangedUpdates, flags);

    // Network
    int proxy = 0;
    if (rbAutoDetectProxy->isChecked())
        proxy = 1;
    else if (rbManualProxy->isChecked())
        proxy = 2;
    else if (rbAutoConfigURL->isChecked())
        proxy = 3;
    settings.Set(setting::Proxy, proxy);
    settings.Set(setting::ProxyHost, platform::ToUtf8String(edtProxyName->text()));
    settings.Set(setting::ProxyPort, platform::ToUtf8String(edtProxyPort->text()));
    settings.Set(setting::ProxyUser, platform::ToUtf8String(edtProxyUser->text()));
    settings.Set(setting::ProxyAutoConfigURL, platform::ToUtf8String(edtAutoConfigURL->text()));
    // Only a password the user changed is written: one that could not be read
    // back (no Secret Service now) must not be replaced by the empty edit.
    const platform::crypt2::SecretUtf8 password(platform::ToUtf8String(edtProxyPass->text()));
    if (password.Get() != loadedProxyPass.Get()) {
        try {
            settings.Set(setting::ProxyPass, password.Get());
        } catch (const std::exception& e) {
            ShowError(services.Beep, QString::fromStdString(e.what()));
        }
    }

    // Warnings
    for (QCheckBox* box : warningBoxes)
        if (box->isChecked())
            ForgetAgainAnswer(services.Settings, box->property("Tag").toInt());

    return flags;
}

// ---------------------------------------------------------------- the form

TFrmPreferences::TFrmPreferences(TQlFormServices services, TKeychain& keychain, IQlUpdateCheck& updateCheck,
                                 IQlAddonInstaller& addons, QWidget* owner)
    : QDialog(owner), d(std::make_unique<Impl>(this, services, keychain, updateCheck, addons)) {
    d->Build();
}

TFrmPreferences::~TFrmPreferences() {
    d->installer.CancelChromeVersionCheck(this);
}

void TFrmPreferences::LoadPreferences() {
    d->Load();
}

int TFrmPreferences::SavePreferences() {
    return d->Save();
}

void TFrmPreferences::SetTrayAvailable(bool available) {
    QCheckBox* check = d->chkTrayIcon;
    auto* note = findChild<QLabel*>(QStringLiteral("lblNoTray"));
    check->setEnabled(available);
    if (available) {
        check->setToolTip({});
        if (note)
            note->hide();
        return;
    }
    const QString why = QStringLiteral("No notification area is available on this desktop.");
    check->setToolTip(why);
    if (!note) {
        note = new QLabel(why);
        note->setObjectName(QStringLiteral("lblNoTray"));
        note->setEnabled(false);
        note->setIndent(check->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, check) +
                        check->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, check));
        // Under the option it explains, in the same cell.
        int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
        QGridLayout* grid = d->generalGrid;
        grid->getItemPosition(grid->indexOf(check), &row, &column, &rowSpan, &columnSpan);
        grid->removeWidget(check);
        auto* cell = new QVBoxLayout;
        cell->setSpacing(0);
        cell->addWidget(check);
        cell->addWidget(note);
        grid->addLayout(cell, row, column, rowSpan, columnSpan);
    }
    note->show();
}

}  // namespace quillet
