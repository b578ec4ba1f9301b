#include "desktop/forms/preferences_form.h"

#include <gmock/gmock.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QInputDialog>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>
#include <QToolBar>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <variant>

#include "desktop/addon_installer.h"
#include "desktop/forms/again_message_dlg.h"
#include "desktop/forms/change_password_form.h"
#include "desktop/forms/domains_form.h"
#include "desktop/forms/profile_manager_form.h"
#include "desktop/update_check_service.h"
#include "platform/registry.h"
#include "tests/desktop/harness/desktop_fixture.h"
#include "tests/desktop/harness/find_control.h"
#include "tests/support/mock_dialogs.h"
#include "vault/app/settings.h"
#include "vault/keychain/dropbox.h"
#include "vault/keychain/keychain.h"
#include "vault/keychain/keychain_keys.h"
#include "vault/net/domain.h"
#include "vault/ui/short_cut.h"
#include "widgets/error_dlg.h"

namespace quillet {
namespace {

using ::testing::_;
using ::testing::Return;

// A browser set-up the test decides, recording what the dialog asks of it.
class FakeInstaller : public IQlAddonInstaller {
public:
    std::vector<TQlBrowserEntry> browsers;
    std::string defaultBrowser;
    std::array<bool, 3> supported{false, true, true};
    std::array<bool, 3> installedState{};
    std::string chromeVersion = "120.0.1";
    std::vector<std::string> calls;
    std::function<void(const std::string&)> versionDone;
    TFirefoxProfiles profiles{{"default", "/p/default", true}};
    bool succeed = true;

    std::array<std::string, 3> names{"", "Firefox", "Chromium"};
    std::array<std::string, 3> reasons{};
    std::string firefoxVersion = "1.0";
    // The background version look-ups asked for, by browser.
    std::map<int, std::function<void()>> lookUps;

    std::vector<TQlBrowserEntry> GetBrowserList() override { return browsers; }
    std::string GetDefaultBrowser() override { return defaultBrowser; }
    bool IsSupported(TQlBrowser b) override { return supported[int(b)]; }
    std::string GetVersion(TQlBrowser b) override {
        return b == TQlBrowser::Chrome ? chromeVersion : firefoxVersion;
    }
    std::string GetBrowserName(TQlBrowser b) override { return names[int(b)]; }
    std::string GetUnusableReason(TQlBrowser b) override { return supported[int(b)] ? "" : reasons[int(b)]; }
    void LookUpVersion(TQlBrowser b, QObject*, std::function<void()> done) override {
        lookUps[int(b)] = std::move(done);
    }
    bool IsAddonInstalled(TQlBrowser b) override { return installedState[int(b)]; }
    bool InstallAddon(QWidget*, TQlBrowser b, const TFirefoxProfiles& p) override {
        calls.push_back("install " + std::to_string(int(b)) + " profiles " + std::to_string(p.size()));
        return succeed;
    }
    bool RemoveAddon(QWidget*, TQlBrowser b) override {
        calls.push_back("remove " + std::to_string(int(b)));
        return succeed;
    }
    TFirefoxProfiles GetFirefoxProfiles() override { return profiles; }
    std::string profileRoot = "/nonexistent";
    std::string GetFirefoxProfileRoot() override { return profileRoot; }
    std::string GetFirefoxPath() override { return {}; }
    void SetFirefoxPath(QWidget*, const std::string& p) override { calls.push_back("firefox " + p); }
    void SetHotKey(QWidget*, TShortCut s) override { calls.push_back("hotkey " + std::to_string(s)); }
    void StartChromeVersionCheck(QObject*, std::function<void(const std::string&)> done) override {
        versionDone = std::move(done);
    }
    void CancelChromeVersionCheck(QObject*) override { versionDone = nullptr; }
};

class FakeUpdateCheck : public IQlUpdateCheck {
public:
    TUpdateCheckResult result;
    TUpdateCheckResult CheckForUpdate(QWidget*, const QString&, std::function<void(qint64, qint64)> progress,
                                      std::function<void()> done) override {
        progress(100, 50);
        done();
        return result;
    }
};

std::string ReadFileText(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().toStdString();
}

class Preferences : public test::DesktopTest {
protected:
    Preferences() {
        // Nothing in a test reaches the real file pickers or message boxes by accident.
        ON_CALL(m_dialogs, SelectFolder(_, _, _)).WillByDefault(Return(false));
    }

    test::TUnavailableUpdateCheck m_unavailableCheck;
    IQlUpdateCheck* m_updateCheck = &m_unavailableCheck;  // what the form is handed

    std::unique_ptr<TFrmPreferences> MakeForm() {
        auto form = std::make_unique<TFrmPreferences>(FormServicesWith(m_dialogs), Vault().Keychain(),
                                                      *m_updateCheck, *m_addons);
        form->LoadPreferences();
        return form;
    }
    template <typename W>
    static W* Find(QWidget* form, const char* name) {
        W* w = test::Control<W>(*form, QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }

    // The texts of the warnings the form shows from now on, each answered with OK.
    QStringList& RecordWarnings() {
        EXPECT_CALL(m_dialogs, MessageBox(_, TMsgDlgType::mtWarning, QString("Quillet"), _, mbOK, _))
            .WillRepeatedly([this](QWidget*, TMsgDlgType, const QString&, const QString& text, TMsgDlgButtons,
                                   TMsgDlgBtn) {
                m_warnings << text;
                return mrOk;
            });
        return m_warnings;
    }

    ::testing::NiceMock<test::MockDialogs> m_dialogs;  // the form's
    QStringList m_warnings;
    FakeInstaller m_installer;
    IQlAddonInstaller* m_addons = &m_installer;  // what the form is handed
};

// ---------------------------------------------------------------- load and save

TEST_F(Preferences, OkWithNothingTouchedWritesNothingAndKeepsValuesTheControlsCannotShow) {
    // Values no control can show: a hand-edited backup count, times outside the
    // spin ranges, a double-click choice past the list.
    Settings().Set(setting::BackupGrowth, 20);
    Settings().Set(setting::AutoLockTime, 500);
    Settings().Set(setting::ClearClipboardTime, 0);
    Settings().Set(setting::DoubleClick, 7);
    Settings().Set(setting::PageIndex, 4);
    Settings().Set(setting::Proxy, 2);
    Settings().Set(setting::ProxyHost, std::string("proxy.example"));
    Settings().Set(setting::ProxyPort, std::string("3128"));
    Settings().Set(setting::ProxyUser, std::string("me"));
    Settings().Set(setting::ProxyAutoConfigURL, std::string());
    Settings().WriteIgnoreList({"a.example"});
    StoreAgainAnswer(Settings(), kAgainOpenBackupDir, 6);
    const std::string file = platform::Registry().FileName();
    const std::string before = ReadFileText(file);

    auto form = MakeForm();
    EXPECT_EQ(Find<QComboBox>(form.get(), "cboBackupGrowth")->currentText(), "Keep Forever");
    EXPECT_EQ(form->SavePreferences(), 0);

    EXPECT_EQ(ReadFileText(file), before);
    TQlSettings reread;  // what was stored, not what this process last saw
    EXPECT_EQ(reread.Get(setting::BackupGrowth), 20);
    EXPECT_EQ(reread.Get(setting::AutoLockTime), 500);
    EXPECT_EQ(reread.Get(setting::ClearClipboardTime), 0);
    EXPECT_EQ(reread.Get(setting::DoubleClick), 7);
    EXPECT_TRUE(m_installer.calls.empty());
}

TEST_F(Preferences, LoadShowsTheStoredValues) {
    Settings().Set(setting::TrayIcon, false);
    Settings().Set(setting::AutoLockTime, 45);
    Settings().Set(setting::ClearClipboardTime, 300);
    Settings().Set(setting::BackupInterval, 2);
    Settings().Set(setting::BackupGrowth, 100);
    Settings().Set(setting::AutoSave, false);
    Settings().Set(setting::AutoUpdateInterval, 2);
    Settings().Set(setting::Proxy, 3);
    Settings().Set(setting::ProxyAutoConfigURL, std::string("http://wpad/proxy.pac"));
    Settings().Set(setting::ShortCut1, scCtrl | scShift | 'L');
    Settings().Set(setting::PageIndex, 6);

    auto form = MakeForm();
    EXPECT_FALSE(Find<QCheckBox>(form.get(), "chkTrayIcon")->isChecked());
    EXPECT_EQ(Find<QSpinBox>(form.get(), "edtAutoLock")->value(), 45);
    EXPECT_EQ(Find<QSpinBox>(form.get(), "edtClipboard")->value(), 300);
    EXPECT_EQ(Find<QComboBox>(form.get(), "cboBackupInterval")->currentText(), "Month");
    EXPECT_EQ(Find<QComboBox>(form.get(), "cboBackupGrowth")->currentText(), "100");
    EXPECT_FALSE(Find<QCheckBox>(form.get(), "chkAutoSave")->isChecked());
    EXPECT_EQ(Find<QComboBox>(form.get(), "cboAutoUpdate")->currentText(), "Monthly");
    EXPECT_TRUE(Find<QRadioButton>(form.get(), "rbAutoConfigURL")->isChecked());
    EXPECT_TRUE(Find<QLineEdit>(form.get(), "edtAutoConfigURL")->isEnabled());
    EXPECT_FALSE(Find<QLineEdit>(form.get(), "edtProxyName")->isEnabled());
    EXPECT_EQ(Find<QLineEdit>(form.get(), "edtAutoConfigURL")->text(), "http://wpad/proxy.pac");
    EXPECT_EQ(Find<QKeySequenceEdit>(form.get(), "edtShortCut")->keySequence(),
              QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L));
    EXPECT_EQ(Find<QStackedWidget>(form.get(), "NB")->currentIndex(), 6);
    EXPECT_EQ(Find<QLabel>(form.get(), "lblLastCheck")->text(), "Last Check: not checked");
}

using Expected = std::variant<bool, int, std::string>;
struct ControlCase {
    const char* name;
    std::function<void(QWidget*)> change;
    int id;
    Expected want;
    int flag;
};
void PrintTo(const ControlCase& c, std::ostream* os) {
    *os << c.name;
}

template <typename W>
std::function<void(QWidget*)> Toggle(const char* name) {
    return [name](QWidget* form) {
        auto* box = test::Control<W>(*form, name);
        ASSERT_NE(box, nullptr) << name;
        box->click();
    };
}
std::function<void(QWidget*)> Combo(const char* name, const char* text) {
    return [=](QWidget* form) {
        auto* combo = test::Control<QComboBox>(*form, name);
        ASSERT_NE(combo, nullptr) << name;
        combo->setCurrentIndex(combo->findText(text));
    };
}
std::function<void(QWidget*)> Spin(const char* name, int value) {
    return [=](QWidget* form) { test::Control<QSpinBox>(*form, name)->setValue(value); };
}
std::function<void(QWidget*)> Edit(const char* name, const char* text) {
    return [=](QWidget* form) { test::Control<QLineEdit>(*form, name)->setText(text); };
}

class ControlTest : public Preferences, public ::testing::WithParamInterface<ControlCase> {};

TEST_P(ControlTest, ChangingTheControlWritesItsSettingAndReturnsItsFlag) {
    const ControlCase& c = GetParam();
    auto form = MakeForm();
    c.change(form.get());
    EXPECT_EQ(form->SavePreferences(), c.flag);
    TQlSettings reread;  // what was stored, not what this process last saw
    if (const bool* b = std::get_if<bool>(&c.want))
        EXPECT_EQ(reread.GetFresh(TQlSetting<bool>{c.id}), *b);
    else if (const int* i = std::get_if<int>(&c.want))
        EXPECT_EQ(reread.GetFresh(TQlSetting<int>{c.id}), *i);
    else
        EXPECT_EQ(reread.GetFresh(TQlSetting<std::string>{c.id}), std::get<std::string>(c.want));
}

// Defaults: Sounds on, tray on, auto-lock on 20, clipboard clear on 90, the rest off
// unless the settings table says otherwise; each case moves one control away from it.
INSTANTIATE_TEST_SUITE_P(
    Controls, ControlTest,
    ::testing::Values(
        ControlCase{"Sounds", Toggle<QCheckBox>("chkSounds"), kSettingSounds,
                    !std::get<bool>(SettingDefault(kSettingSounds)), 0},
        ControlCase{"TrayIcon", Toggle<QCheckBox>("chkTrayIcon"), kSettingTrayIcon,
                    !std::get<bool>(SettingDefault(kSettingTrayIcon)), kPrefChangedTray},
        ControlCase{"DoubleClick", Combo("cboDblClick", "Open the Location in web browser"),
                    kSettingDoubleClick, 1, 0},
        ControlCase{"AutoLock", Toggle<QCheckBox>("chkAutoLock"), kSettingAutoLock,
                    !std::get<bool>(SettingDefault(kSettingAutoLock)), kPrefChangedAutoLock},
        ControlCase{"AutoLockTime", Spin("edtAutoLock", 45), kSettingAutoLockTime, 45, kPrefChangedAutoLock},
        ControlCase{"ScreenSaver", Toggle<QCheckBox>("chkAutoLockScreenSaver"), kSettingAutoLockScreenSaver,
                    !std::get<bool>(SettingDefault(kSettingAutoLockScreenSaver)), kPrefChangedAutoLock},
        ControlCase{"SessionLock", Toggle<QCheckBox>("chkAutoLockSessionLock"), kSettingAutoLockSessionLock,
                    !std::get<bool>(SettingDefault(kSettingAutoLockSessionLock)), kPrefChangedAutoLock},
        ControlCase{"ClearClipboard", Toggle<QCheckBox>("chkClipboard"), kSettingClearClipboard,
                    !std::get<bool>(SettingDefault(kSettingClearClipboard)), kPrefChangedClipboard},
        ControlCase{"ClearClipboardTime", Spin("edtClipboard", 30), kSettingClearClipboardTime, 30,
                    kPrefChangedClipboard},
        ControlCase{"ClearOnExit", Toggle<QCheckBox>("chkClearClipbrdOnExit"), kSettingClearClipbrdOnExit,
                    !std::get<bool>(SettingDefault(kSettingClearClipbrdOnExit)), 0},
        ControlCase{"MinimizeOnCopy", Toggle<QCheckBox>("chkMinimizeOnCopy"), kSettingMinimizeOnCopy,
                    !std::get<bool>(SettingDefault(kSettingMinimizeOnCopy)), kPrefChangedClipboard},
        ControlCase{"AutoBackup", Toggle<QCheckBox>("chkAutoBackup"), kSettingAutoBackup,
                    !std::get<bool>(SettingDefault(kSettingAutoBackup)), kPrefChangedBackup},
        ControlCase{"BackupInterval", Combo("cboBackupInterval", "Month"), kSettingBackupInterval, 2,
                    kPrefChangedBackup},
        ControlCase{"BackupKeepForever", Combo("cboBackupGrowth", "Keep Forever"), kSettingBackupGrowth, -1,
                    kPrefChangedBackup},
        ControlCase{"BackupTen", Combo("cboBackupGrowth", "10"), kSettingBackupGrowth, 10,
                    kPrefChangedBackup},
        ControlCase{"AutoSubmit", Toggle<QCheckBox>("chkAutoSubmit"), kSettingAutoSubmit,
                    !std::get<bool>(SettingDefault(kSettingAutoSubmit)), kPrefChangedHotKey},
        ControlCase{"HideLogins", Toggle<QCheckBox>("chkHideLogins"), kSettingHideLogins,
                    !std::get<bool>(SettingDefault(kSettingHideLogins)), kPrefChangedHotKey},
        ControlCase{"DownloadThumbs", Toggle<QCheckBox>("chkDownloadThumbs"), kSettingDownloadThumbs,
                    !std::get<bool>(SettingDefault(kSettingDownloadThumbs)), kPrefChangedHotKey},
        ControlCase{"AutoSave", Toggle<QCheckBox>("chkAutoSave"), kSettingAutoSave,
                    !std::get<bool>(SettingDefault(kSettingAutoSave)), kPrefChangedAutoSave},
        ControlCase{"AutoUpdate", Toggle<QCheckBox>("chkAutoUpdate"), kSettingAutoUpdate,
                    !std::get<bool>(SettingDefault(kSettingAutoUpdate)), kPrefChangedUpdates},
        ControlCase{"UpdateInterval", Combo("cboAutoUpdate", "Monthly"), kSettingAutoUpdateInterval, 2,
                    kPrefChangedUpdates},
        ControlCase{"ManualProxy", Toggle<QRadioButton>("rbManualProxy"), kSettingProxy, 2, 0},
        ControlCase{"ProxyHost", Edit("edtProxyName", "proxy.example"), kSettingProxyHost,
                    std::string("proxy.example"), 0},
        ControlCase{"ProxyPort", Edit("edtProxyPort", "3128"), kSettingProxyPort, std::string("3128"), 0}),
    [](const ::testing::TestParamInfo<ControlCase>& info) { return std::string(info.param.name); });

TEST_F(Preferences, ClearOnMinimizeAndMinimizeOnCopyExcludeEachOther) {
    Settings().Set(setting::MinimizeOnCopy, true);
    auto form = MakeForm();
    auto* iconize = Find<QCheckBox>(form.get(), "chkClearClipbrdIconize");
    auto* minimize = Find<QCheckBox>(form.get(), "chkMinimizeOnCopy");
    iconize->click();
    EXPECT_TRUE(iconize->isChecked());
    EXPECT_FALSE(minimize->isChecked());
    minimize->click();
    EXPECT_FALSE(iconize->isChecked());
    EXPECT_EQ(form->SavePreferences(), 0);  // back where it started
}

TEST_F(Preferences, PageChoiceIsWrittenAtOnce) {
    auto form = MakeForm();
    test::Control<QToolBar>(*form, "TB")->actions()[7]->trigger();
    EXPECT_EQ(Find<QStackedWidget>(form.get(), "NB")->currentIndex(), 7);
    TQlSettings reread;  // what was stored, not what this process last saw
    EXPECT_EQ(reread.GetFresh(setting::PageIndex), 7);
}

// ---------------------------------------------------------------- browsers

TEST_F(Preferences, BrowserRadiosFollowTheDefaultBrowserAndSaveItAsEmpty) {
    m_installer.browsers = {{"Mozilla Firefox", "/usr/bin/firefox"}, {"Chromium", "/usr/bin/chromium"}};
    m_installer.defaultBrowser = "/usr/bin/chromium";
    Settings().Set(setting::DoubleClick, 1);
    Settings().Set(setting::WebBrowser, std::string("/usr/bin/firefox"));
    auto form = MakeForm();
    auto* firefox = Find<QRadioButton>(form.get(), "rbBrowser0");
    auto* chromium = Find<QRadioButton>(form.get(), "rbBrowser1");
    EXPECT_TRUE(firefox->isChecked());
    EXPECT_FALSE(firefox->isHidden());

    chromium->click();
    form->SavePreferences();
    EXPECT_EQ(Settings().GetFresh(setting::WebBrowser), "");

    Find<QComboBox>(form.get(), "cboDblClick")->setCurrentIndex(0);
    EXPECT_TRUE(chromium->isHidden());
}

TEST_F(Preferences, OneBrowserMakesNoRadiosAndLeavesTheSettingAlone) {
    m_installer.browsers = {{"Mozilla Firefox", "/usr/bin/firefox"}};
    Settings().Set(setting::WebBrowser, std::string("/opt/other"));
    auto form = MakeForm();
    EXPECT_TRUE(form->findChildren<QRadioButton*>(QRegularExpression("^rbBrowser")).isEmpty());
    form->SavePreferences();
    EXPECT_EQ(Settings().GetFresh(setting::WebBrowser), "/opt/other");
}

TEST_F(Preferences, BuiltInInstallerShowsNoInternetExplorerAndSaysWhyFirefoxCannotBeUsed) {
    TQlBrowserAddons builtIn(Settings(), m_dialogs);  // in a HOME without browser profiles
    m_addons = &builtIn;
    auto form = MakeForm();
    for (const char* name : {"chkIE", "lblIE", "imgIE"})
        EXPECT_FALSE(test::HasControl<QWidget>(*form, name)) << name;
    for (auto* box : form->findChildren<QAbstractButton*>())
        EXPECT_FALSE(box->text().contains("Explorer")) << box->objectName().toStdString();
    auto* firefox = Find<QCheckBox>(form.get(), "chkFF");
    auto* chrome = Find<QCheckBox>(form.get(), "chkChrome");
    EXPECT_FALSE(firefox->isEnabled());
    EXPECT_FALSE(firefox->isChecked());
    EXPECT_FALSE(chrome->isChecked());
    auto* why = Find<QLabel>(form.get(), "lblFFReason");
    EXPECT_FALSE(why->isHidden());
    EXPECT_TRUE(why->isEnabled());  // readable, not greyed like the box
    EXPECT_THAT(why->text().toStdString(), ::testing::HasSubstr("Firefox"));
    form->show();
    test::Control<QToolBar>(*form, "TB")->actions()[3]->trigger();
    test::SaveScreenshot(form.get(), "preferences_browsers_unusable");
    EXPECT_EQ(form->SavePreferences(), 0);
}

struct RowCase {
    const char* name;
    std::string browserName, version, reason;
    bool supported;
    const char* box;  // its caption
    const char* reasonLabel;
};
void PrintTo(const RowCase& c, std::ostream* os) {
    *os << c.name;
}
class BrowserRowTest : public Preferences, public ::testing::WithParamInterface<RowCase> {};

TEST_P(BrowserRowTest, ARowNamesItsBrowserAndSaysWhyItCannotBeUsed) {
    const auto& c = GetParam();
    const bool chrome = std::string(c.box).find("hrom") != std::string::npos;
    const TQlBrowser browser = chrome ? TQlBrowser::Chrome : TQlBrowser::Firefox;
    m_installer.names[int(browser)] = c.browserName;
    (chrome ? m_installer.chromeVersion : m_installer.firefoxVersion) = c.version;
    m_installer.supported[int(browser)] = c.supported;
    m_installer.reasons[int(browser)] = c.reason;
    auto form = MakeForm();
    auto* box = Find<QCheckBox>(form.get(), chrome ? "chkChrome" : "chkFF");
    auto* why = Find<QLabel>(form.get(), chrome ? "lblChromeReason" : "lblFFReason");
    EXPECT_EQ(box->text().toStdString(), c.box);
    EXPECT_EQ(box->isEnabled(), c.supported);
    EXPECT_EQ(why->isHidden(), c.supported);
    EXPECT_EQ(why->text().toStdString(), c.reasonLabel);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BrowserRowTest,
    ::testing::Values(RowCase{"FirefoxUsable", "Firefox", "153.9.0", "", true, "&Firefox 153.9.0", ""},
                      RowCase{"FirefoxTooOld", "Firefox", "102.0", "Firefox 102.0 is too old.", false,
                              "&Firefox 102.0", "Firefox 102.0 is too old."},
                      RowCase{"FirefoxMissing", "Firefox", "", "Firefox is not installed.", false, "&Firefox",
                              "Firefox is not installed."},
                      RowCase{"Chromium", "Chromium", "156.0.8078.149", "", true, "&Chromium 156.0.8078.149",
                              ""},
                      RowCase{"GoogleChrome", "Google Chrome", "131.0", "", true, "Google &Chrome 131.0", ""},
                      RowCase{"NeitherChromium", "Chromium or Google Chrome", "", "Neither is installed.",
                              false, "&Chromium or Google Chrome", "Neither is installed."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Preferences, AVersionFoundLaterCompletesTheRowAndKeepsTheUsersChoice) {
    m_installer.firefoxVersion.clear();
    m_installer.chromeVersion.clear();
    auto form = MakeForm();
    auto* firefox = Find<QCheckBox>(form.get(), "chkFF");
    auto* chrome = Find<QCheckBox>(form.get(), "chkChrome");
    EXPECT_EQ(firefox->text(), "&Firefox");
    EXPECT_EQ(chrome->text(), "&Chromium");
    ASSERT_EQ(m_installer.lookUps.size(), 2u);
    firefox->click();  // the user ticks the box before the answer comes
    m_installer.firefoxVersion = "153.9.0";
    m_installer.chromeVersion = "156.0.1";
    m_installer.lookUps[int(TQlBrowser::Firefox)]();
    m_installer.lookUps[int(TQlBrowser::Chrome)]();
    EXPECT_EQ(firefox->text(), "&Firefox 153.9.0");
    EXPECT_EQ(chrome->text(), "&Chromium 156.0.1");
    EXPECT_TRUE(firefox->isChecked());
    EXPECT_TRUE(Find<QPushButton>(form.get(), "btnProfiles")->isEnabled());

    // An answer that shows the browser cannot take the add-on takes the tick away.
    chrome->click();
    m_installer.supported[int(TQlBrowser::Chrome)] = false;
    m_installer.reasons[int(TQlBrowser::Chrome)] = "Chromium 156 is too new.";
    m_installer.lookUps[int(TQlBrowser::Chrome)]();
    EXPECT_FALSE(chrome->isChecked());
    EXPECT_FALSE(chrome->isEnabled());
    EXPECT_EQ(Find<QLabel>(form.get(), "lblChromeReason")->text(), "Chromium 156 is too new.");
    EXPECT_EQ(form->SavePreferences(), kPrefChangedAddons);
    EXPECT_THAT(m_installer.calls, ::testing::ElementsAre("install 1 profiles 1"));
}

TEST_F(Preferences, CheckedRowsInstallAndUncheckedOnesRemove) {
    m_installer.installedState = {false, false, true};
    auto form = MakeForm();
    EXPECT_FALSE(Find<QPushButton>(form.get(), "btnProfiles")->isEnabled());
    Find<QCheckBox>(form.get(), "chkFF")->click();
    EXPECT_TRUE(Find<QPushButton>(form.get(), "btnProfiles")->isEnabled());
    Find<QCheckBox>(form.get(), "chkChrome")->click();
    EXPECT_EQ(form->SavePreferences(), kPrefChangedAddons);
    EXPECT_THAT(m_installer.calls, ::testing::ElementsAre("install 1 profiles 1", "remove 2"));
}

TEST_F(Preferences, AnInstallOrRemovalThatFailedChangesNoAddonFlag) {
    m_installer.installedState = {false, false, true};
    m_installer.succeed = false;
    auto form = MakeForm();
    Find<QCheckBox>(form.get(), "chkFF")->click();
    Find<QCheckBox>(form.get(), "chkChrome")->click();
    EXPECT_EQ(form->SavePreferences(), 0);
    EXPECT_THAT(m_installer.calls, ::testing::ElementsAre("install 1 profiles 1", "remove 2"));
}

TEST_F(Preferences, OnlyTheHotKeyChangedStillTellsTheAddons) {
    auto form = MakeForm();
    Find<QKeySequenceEdit>(form.get(), "edtShortCut")
        ->setKeySequence(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_K));
    EXPECT_EQ(form->SavePreferences(), kPrefChangedHotKey);
    const int want = scCtrl | scAlt | 'K';
    EXPECT_EQ(Settings().GetFresh(setting::ShortCut1), want);
    EXPECT_THAT(m_installer.calls, ::testing::ElementsAre("hotkey " + std::to_string(want)));
}

struct ChromeGateCase {
    const char* name;
    std::string installed;
    std::string beta;  // empty: the check failed
    bool enabled;
};
void PrintTo(const ChromeGateCase& c, std::ostream* os) {
    *os << c.name;
}
class ChromeGateTest : public Preferences, public ::testing::WithParamInterface<ChromeGateCase> {};

TEST_P(ChromeGateTest, ChromeNewerThanTheBetaChannelIsRefused) {
    const auto& c = GetParam();
    m_installer.chromeVersion = c.installed;
    auto form = MakeForm();
    auto* chrome = Find<QCheckBox>(form.get(), "chkChrome");
    EXPECT_TRUE(chrome->isEnabled());  // before the answer: present is enough
    ASSERT_TRUE(m_installer.versionDone);
    m_installer.versionDone(c.beta);
    EXPECT_EQ(chrome->isEnabled(), c.enabled);
    EXPECT_EQ(Find<QPushButton>(form.get(), "btnChromeProfile")->isEnabled(), c.enabled);
    // A refused row says why.
    auto* why = Find<QLabel>(form.get(), "lblChromeReason");
    EXPECT_EQ(why->isHidden(), c.enabled);
    if (!c.enabled) {
        EXPECT_THAT(why->text().toStdString(), ::testing::HasSubstr("newer than the beta channel"));
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, ChromeGateTest,
                         ::testing::Values(ChromeGateCase{"Stable", "119.0.6045", "120.0.6099", true},
                                           ChromeGateCase{"Beta", "120.0.6099", "120.0.6099", true},
                                           ChromeGateCase{"Dev", "121.0.6110", "120.0.6099", false},
                                           ChromeGateCase{"CheckFailed", "121.0", "", true},
                                           ChromeGateCase{"UnreadableBeta", "121.0", "x.y", true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct LeadingCase {
    const char* text;
    int want;
};
class LeadingVersionTest : public ::testing::TestWithParam<LeadingCase> {};
TEST_P(LeadingVersionTest, TakesTheNumberBeforeTheFirstDot) {
    EXPECT_EQ(LeadingVersionNumber(GetParam().text), GetParam().want);
}
INSTANTIATE_TEST_SUITE_P(Texts, LeadingVersionTest,
                         ::testing::Values(LeadingCase{"120.0.1", 120}, LeadingCase{"9", 9},
                                           LeadingCase{"95", 9}, LeadingCase{"", 0}, LeadingCase{"beta.1", 0},
                                           LeadingCase{"1a.2", 0}),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

// ---------------------------------------------------------------- Auto-Save list

TEST_F(Preferences, IgnoreListEntriesWithPathCharactersRoundTrip) {
    Settings().WriteIgnoreList({"example.com/login*", "back\\slash.example", "*", "a.example"});
    std::vector<std::string> stored;  // in the store's own order
    Settings().ReadIgnoreList(stored);
    Settings().Set(setting::AutoSave, true);
    auto form = MakeForm();
    auto* list = Find<QListWidget>(form.get(), "lbIgnoreDomains");
    ASSERT_EQ(list->count(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(list->item(i)->text().toStdString(), stored[i]);
    EXPECT_THAT(stored, ::testing::UnorderedElementsAre("example.com/login*", "back\\slash.example", "*",
                                                        "a.example"));
    EXPECT_EQ(form->SavePreferences(), 0);

    test::WhenModal<QInputDialog>([](QInputDialog* box) {
        EXPECT_EQ(box->labelText(), "Avoid Auto Save on this Domain:");
        box->setTextValue("new.example/path*");
        box->accept();
    });
    Find<QPushButton>(form.get(), "btnAddDomain")->click();
    EXPECT_EQ(list->currentRow(), 4);
    EXPECT_EQ(form->SavePreferences(), kPrefChangedAutoSave);
    std::vector<std::string> read;
    Settings().ReadIgnoreList(read);
    EXPECT_THAT(read, ::testing::UnorderedElementsAre("example.com/login*", "back\\slash.example", "*",
                                                      "a.example", "new.example/path*"));
}

TEST_F(Preferences, IgnoreListKeysAndButtonsFollowAutoSaveAndTheSelection) {
    Settings().WriteIgnoreList({"a.example", "b.example"});
    Settings().Set(setting::AutoSave, true);
    auto form = MakeForm();
    auto* list = Find<QListWidget>(form.get(), "lbIgnoreDomains");
    auto* del = Find<QPushButton>(form.get(), "btnDeleteDomain");
    auto* edit = Find<QPushButton>(form.get(), "btnEditDomain");
    EXPECT_FALSE(del->isEnabled());

    // Enter and Delete with nothing selected beep.
    QTest::keyClick(list, Qt::Key_Return);
    QTest::keyClick(list, Qt::Key_Delete);
    EXPECT_EQ(Beeps().size(), 2u);

    // Delete the last entry: the new last one is selected.
    list->setCurrentRow(1);
    EXPECT_TRUE(edit->isEnabled());
    QTest::keyClick(list, Qt::Key_Delete);
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->currentRow(), 0);

    // Enter edits; an empty answer from Insert adds an empty entry.
    test::WhenModal<QInputDialog>([](QInputDialog* box) {
        EXPECT_EQ(box->textValue(), "a.example");
        box->setTextValue("c.example");
        box->accept();
    });
    QTest::keyClick(list, Qt::Key_Return);
    test::WhenModal<QInputDialog>([](QInputDialog* box) {
        box->setTextValue("");
        box->accept();
    });
    QTest::keyClick(list, Qt::Key_Insert);
    EXPECT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(0)->text(), "c.example");
    EXPECT_EQ(list->item(1)->text(), "");

    Find<QCheckBox>(form.get(), "chkAutoSave")->click();
    EXPECT_FALSE(list->isEnabled());
    EXPECT_FALSE(Find<QPushButton>(form.get(), "btnAddDomain")->isEnabled());
    EXPECT_FALSE(edit->isEnabled());
}

// ---------------------------------------------------------------- warnings

TEST_F(Preferences, WarningsResetExactlyTheCheckedStoredAnswers) {
    StoreAgainAnswer(Settings(), kAgainCreateNewLogin, 1);
    StoreAgainAnswer(Settings(), kAgainOpenBackupDir, 7);
    auto form = MakeForm();
    auto* login = Find<QCheckBox>(form.get(), "chkWarning1");
    auto* backup = Find<QCheckBox>(form.get(), "chkWarning2");
    auto* autoType = Find<QCheckBox>(form.get(), "chkWarning3");
    QString text;
    AgainMessageText(kAgainOpenBackupDir, text);
    EXPECT_EQ(backup->text(), text);
    EXPECT_FALSE(login->isChecked());
    EXPECT_TRUE(login->isEnabled());
    EXPECT_TRUE(autoType->isChecked());  // never answered: asked anyway, nothing to reset
    EXPECT_FALSE(autoType->isEnabled());

    backup->click();
    EXPECT_EQ(form->SavePreferences(), 0);
    EXPECT_TRUE(IsAgainEnabled(Settings(), kAgainOpenBackupDir));
    EXPECT_FALSE(IsAgainEnabled(Settings(), kAgainCreateNewLogin));
    EXPECT_TRUE(IsAgainEnabled(Settings(), kAgainAutoType));
}

// ---------------------------------------------------------------- location

TEST_F(Preferences, ChooseAnotherRefusesAFolderThatIsNoVaultAndTakesAVault) {
    const std::string vault = Vault().Path();
    Settings().Set(setting::Location, std::string("/somewhere/else.tamberkeychain"));
    const std::filesystem::path plain = Environment().Root() / "plain folder";
    std::filesystem::create_directories(plain);
    const QString missing = QString::fromStdString((Environment().Root() / "missing").string());

    auto form = MakeForm();
    // Refusals to choose again: warnings, never the program's error box.
    test::TModalWatch noErrorBox;
    const QStringList& warnings = RecordWarnings();
    EXPECT_CALL(m_dialogs, SelectFolder(_, QString("Select Quillet Data Folder Location"), _))
        .WillOnce([&](QWidget*, const QString&, QString& folder) {
            EXPECT_EQ(folder, "/somewhere/else.tamberkeychain");
            folder = missing;
            return true;
        })
        .WillOnce([&](QWidget*, const QString&, QString& folder) {
            folder = QString::fromStdString(plain.string());
            return true;
        })
        .WillOnce([&](QWidget*, const QString&, QString& folder) {
            folder = QString::fromStdString(vault);
            return true;
        });
    Find<QPushButton>(form.get(), "btnChooseAnother")->click();

    EXPECT_TRUE(noErrorBox.Titles().empty());
    ASSERT_EQ(warnings.size(), 2);
    EXPECT_EQ(warnings[0], missing + " does not exist.");
    EXPECT_EQ(warnings[1].toStdString(),
              KeychainErrorText(ValidateKeychainFolder(plain.string(), true), plain.string()));
    EXPECT_EQ(Find<QLineEdit>(form.get(), "edtLocation")->text().toStdString(), vault);
    EXPECT_EQ(Settings().Get(setting::Location), "/somewhere/else.tamberkeychain");  // not before OK
    EXPECT_EQ(form->SavePreferences(), kPrefChangedPath);
    EXPECT_EQ(Settings().GetFresh(setting::Location), vault);
}

TEST_F(Preferences, BackupFolderChoiceRefusesAMissingFolder) {
    auto form = MakeForm();
    const QString folder = QString::fromStdString(Environment().Root().string());
    ::testing::InSequence order;
    EXPECT_CALL(m_dialogs, SelectFolder(_, QString("Select Backup Folder"), _))
        .WillOnce([](QWidget*, const QString&, QString& f) {
            f = "/no/such/folder";
            return true;
        });
    EXPECT_CALL(m_dialogs, MessageBox(_, TMsgDlgType::mtWarning, QString("Quillet"),
                                      QString("/no/such/folder does not exist."), mbOK, _))
        .WillOnce(Return(mrOk));
    EXPECT_CALL(m_dialogs, SelectFolder(_, QString("Select Backup Folder"), _))
        .WillOnce([&](QWidget*, const QString&, QString& f) {
            f = folder;
            return true;
        });
    Find<QPushButton>(form.get(), "btnBackupPath")->click();
    EXPECT_EQ(form->SavePreferences(), kPrefChangedBackup);
    EXPECT_EQ(Settings().GetFresh(setting::BackupPath), folder.toStdString());
}

TEST_F(Preferences, MoveToDropboxMovesTheVaultAndPointsDropboxAtIt) {
    namespace fs = std::filesystem;
    const fs::path home = Environment().Home();
    fs::create_directories(home / ".dropbox-dist");
    std::ofstream(home / ".dropbox-dist/dropboxd") << "#!/bin/sh\n";
    fs::permissions(home / ".dropbox-dist/dropboxd", fs::perms::owner_all);
    fs::create_directories(home / "Dropbox");
    const std::string name = fs::path(Vault().Path()).filename().string();
    Settings().Set(setting::Location, Vault().Path());

    auto form = MakeForm();
    auto* move = Find<QPushButton>(form.get(), "btnMoveToDropbox");
    ASSERT_TRUE(move->isEnabled());
    move->click();

    const std::string target = (home / "Dropbox" / name).string();
    EXPECT_EQ(Vault().Keychain().Path(), target);
    EXPECT_EQ(Settings().GetFresh(setting::Location), target);  // at once, before OK
    EXPECT_EQ(Find<QLineEdit>(form.get(), "edtLocation")->text().toStdString(), target);
    EXPECT_FALSE(move->isEnabled());
    EXPECT_EQ(GetDropboxVaultPath(), target);
    EXPECT_EQ(form->SavePreferences(), 0);

    // Already inside Dropbox: nothing to move.
    auto again = MakeForm();
    EXPECT_FALSE(Find<QPushButton>(again.get(), "btnMoveToDropbox")->isEnabled());
}

TEST_F(Preferences, ChromeProgramChoiceSetsTheDataFolderOnlyWhereOneIsBesideIt) {
    namespace fs = std::filesystem;
    for (const bool withData : {false, true}) {
        const fs::path root = Environment().Root() / (withData ? "with" : "without");
        fs::create_directories(root / "bin");
        std::ofstream(root / "bin/chrome") << "#!/bin/sh\n";
        fs::permissions(root / "bin/chrome", fs::perms::owner_all);
        if (withData) {
            fs::create_directories(root / "User Data/Default");
            std::ofstream(root / "User Data/Default/Preferences") << "{}";
        }
        Settings().Set(setting::ChromeDataDir, std::string("/kept"));
        auto form = MakeForm();
        EXPECT_CALL(m_dialogs, OpenFile(_, _)).WillOnce([&](QWidget*, TFileDialogRequest& request) {
            EXPECT_EQ(request.title, "Open Google Chrome");
            request.fileName = QString::fromStdString((root / "bin/chrome").string());
            return true;
        });
        Find<QPushButton>(form.get(), "btnBrowseChrome")->click();
        EXPECT_EQ(Settings().GetFresh(setting::ChromeExe), (root / "bin/chrome").string());
        EXPECT_EQ(Settings().GetFresh(setting::ChromeDataDir),
                  withData ? (root / "User Data/Default").string() : "/kept");
        ::testing::Mock::VerifyAndClearExpectations(&m_dialogs);
    }
}

TEST_F(Preferences, FirefoxProgramChoiceIsHandedToTheInstallerAndRefusesNonPrograms) {
    namespace fs = std::filesystem;
    const fs::path program = Environment().Root() / "firefox";
    const fs::path text = Environment().Root() / "notes.txt";
    std::ofstream(program) << "#!/bin/sh\n";
    fs::permissions(program, fs::perms::owner_all);
    std::ofstream(text) << "not a program";
    auto form = MakeForm();
    ::testing::InSequence order;
    EXPECT_CALL(m_dialogs, OpenFile(_, _)).WillOnce([&](QWidget*, TFileDialogRequest& request) {
        EXPECT_EQ(request.title, "Open Mozilla Firefox");
        request.fileName = QString::fromStdString(text.string());
        return true;
    });
    EXPECT_CALL(m_dialogs,
                MessageBox(_, TMsgDlgType::mtWarning, _,
                           QString(QString::fromStdString(text.string()) + " is not a program."), mbOK, _))
        .WillOnce(Return(mrOk));
    EXPECT_CALL(m_dialogs, OpenFile(_, _)).WillOnce([&](QWidget*, TFileDialogRequest& request) {
        request.fileName = QString::fromStdString(program.string());
        return true;
    });
    Find<QPushButton>(form.get(), "btnBrowse")->click();
    EXPECT_THAT(m_installer.calls, ::testing::ElementsAre("firefox " + program.string()));
}

TEST_F(Preferences, ChromeDataFolderChoiceRefusesMissingAndForeignFolders) {
    namespace fs = std::filesystem;
    const fs::path foreign = Environment().Root() / "foreign";
    const fs::path data = Environment().Root() / "data";
    fs::create_directories(foreign);
    fs::create_directories(data);
    std::ofstream(data / "Preferences") << "{}";
    auto form = MakeForm();
    EXPECT_CALL(m_dialogs, SelectFolder(_, QString("Select Chrome User Data Directory"), _))
        .WillOnce([](QWidget*, const QString&, QString& f) {
            f = "/no/such/folder";
            return true;
        })
        .WillOnce([&](QWidget*, const QString&, QString& f) {
            f = QString::fromStdString(foreign.string());
            return true;
        })
        .WillOnce([&](QWidget*, const QString&, QString& f) {
            f = QString::fromStdString(data.string());
            return true;
        });
    test::TModalWatch noErrorBox;
    const QStringList& warnings = RecordWarnings();
    Find<QPushButton>(form.get(), "btnChromeProfile")->click();
    EXPECT_TRUE(noErrorBox.Titles().empty());
    EXPECT_THAT(warnings, ::testing::ElementsAre("/no/such/folder does not exist.",
                                                 QString::fromStdString(foreign.string()) +
                                                     " is not a Google Chrome user data directory."));
    EXPECT_EQ(Settings().GetFresh(setting::ChromeDataDir), data.string());
}

// Without a Secret Service the proxy password cannot be kept: typing one says so and
// keeps the other settings; leaving it alone never wipes the one stored before.
TEST_F(Preferences, ProxyPasswordIsKeptOnlyInTheSecretService) {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "a session bus may hold a real keyring";
    platform::Registry().WriteString(kSettingsKey, SettingValueName(kSettingProxyPass),
                                     "(kept in the Secret Service)");
    const std::string file = platform::Registry().FileName();
    {
        auto form = MakeForm();
        EXPECT_EQ(Find<QLineEdit>(form.get(), "edtProxyPass")->text(), "");
        form->SavePreferences();
        EXPECT_EQ(platform::Registry().ReadString(kSettingsKey, SettingValueName(kSettingProxyPass)),
                  "(kept in the Secret Service)");
    }
    auto form = MakeForm();
    Find<QLineEdit>(form.get(), "edtProxyName")->setText("proxy.example");
    Find<QLineEdit>(form.get(), "edtProxyPass")->setText("hunter2");
    QString error;
    test::WhenModal<TFrmErrorDlg>([&](TFrmErrorDlg* box) {
        error = test::Control<QLabel>(*box, "lblError")->text();
        test::Control<QPushButton>(*box, "btnOK")->click();
    });
    form->SavePreferences();
    EXPECT_TRUE(error.contains("Secret Service")) << error.toStdString();
    EXPECT_FALSE(error.contains("hunter2"));
    EXPECT_EQ(Settings().GetFresh(setting::ProxyHost), "proxy.example");
    EXPECT_EQ(ReadFileText(file).find("hunter2"), std::string::npos);
}

// ---------------------------------------------------------------- master password

TEST_F(Preferences, MasterPasswordChangeWithAWrongCurrentPasswordChangesNothing) {
    const std::string keyFile = Vault().Path() + "/data/default/encryptionKeys.js";
    const std::string before = ReadFileText(keyFile);
    auto form = MakeForm();
    form->show();
    bool stayedOpen = false;
    test::WhenModal<TFrmChangePassword>([&](TFrmChangePassword* dlg) {
        dlg->edtCurrent->setText("not the password");
        dlg->edtNew->setText("a brand new password 1");
        dlg->edtVerify->setText("a brand new password 1");
        test::ClickWhenModal<TFrmErrorDlg>("btnOK");
        dlg->btnOK->click();
        stayedOpen = dlg->isVisible();
        dlg->btnCancel->click();
    });
    Find<QPushButton>(form.get(), "btnChangeMasterPassword")->click();
    EXPECT_TRUE(stayedOpen);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(ReadFileText(keyFile), before);
    EXPECT_FALSE(Vault().Keychain().Locked());
}

TEST_F(Preferences, MasterPasswordChangeLocksTheVaultAndClosesKeepingTheOtherChanges) {
    const bool sounds = Settings().Get(setting::Sounds);
    auto form = MakeForm();
    form->show();
    Find<QCheckBox>(form.get(), "chkSounds")->click();
    test::WhenModal<TFrmChangePassword>([](TFrmChangePassword* dlg) {
        dlg->edtCurrent->setText(QString::fromUtf16(test::TFixtureVault::kPassword));
        dlg->edtNew->setText("a brand new password 1");
        dlg->edtVerify->setText("a brand new password 1");
        dlg->btnOK->click();
    });
    // The person is told why the vault locked, over Preferences before it closes.
    bool toldOverPreferences = false;
    EXPECT_CALL(m_dialogs, MessageBox(form.get(), TMsgDlgType::mtInformation, QString("Quillet"),
                                      PasswordChangedText(), mbOK, _))
        .WillOnce([&](auto&&...) {
            toldOverPreferences = form->isVisible() && Vault().Keychain().Locked();
            return mrOk;
        });
    Find<QPushButton>(form.get(), "btnChangeMasterPassword")->click();
    EXPECT_TRUE(toldOverPreferences);
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->result(), QDialog::Accepted);
    EXPECT_TRUE(Vault().Keychain().Locked());
    EXPECT_TRUE(VerifyMasterPassword(Vault().Path(), u"a brand new password 1"));
    form->SavePreferences();  // as the main window does on OK; the locked vault is no obstacle
    EXPECT_EQ(Settings().GetFresh(setting::Sounds), !sounds);
}

// ---------------------------------------------------------------- updates

TEST_F(Preferences, CheckNowWithACheckThatFailsSaysWhy) {
    auto form = MakeForm();
    EXPECT_CALL(m_dialogs,
                MessageBox(_, TMsgDlgType::mtError, _, test::TUnavailableUpdateCheck::Text(), mbOK, _))
        .WillOnce(Return(mrOk));
    Find<QPushButton>(form.get(), "btnCheckNow")->click();
}

TEST_F(Preferences, CheckNowWithNothingNewSaysUpToDateAndRefreshesLastCheck) {
    FakeUpdateCheck check;
    m_updateCheck = &check;
    auto form = MakeForm();
    Settings().Set(setting::WebUpdateLastCheck, 45000.5);  // 2023-03-15 12:00
    EXPECT_CALL(m_dialogs, MessageBox(_, TMsgDlgType::mtInformation, _,
                                      QString("You are running the latest version of Quillet.\n\n"
                                              "Thank you for staying up-to-date!"),
                                      mbOK, _))
        .WillOnce(Return(mrOk));
    Find<QPushButton>(form.get(), "btnCheckNow")->click();
    const QString label = Find<QLabel>(form.get(), "lblLastCheck")->text();
    EXPECT_TRUE(
        label.startsWith("Last Check: " + QLocale().toString(QDate(2023, 3, 15), QLocale::LongFormat) + ", "))
        << label.toStdString();
    EXPECT_FALSE(Find<QProgressBar>(form.get(), "pbDownload")->isVisible());

    // A cancelled check says nothing.
    check.result.cancelled = true;
    EXPECT_CALL(m_dialogs, MessageBox(_, _, _, _, _, _)).Times(0);
    Find<QPushButton>(form.get(), "btnCheckNow")->click();
}

// ---------------------------------------------------------------- domain matching

TEST_F(Preferences, DomainEditorSavesItsRowsIntoTheVault) {
    SaveDomainList(Vault().Path(), std::nullopt, {{"a.example", {"a.test"}}}, 3);
    auto form = MakeForm();
    test::WhenModal<TFrmDomains>([](TFrmDomains* editor) {
        test::WhenModal<QInputDialog>([](QInputDialog* box) {
            EXPECT_EQ(box->labelText(), "Please enter domain name:");
            box->setTextValue("b.example");
            box->accept();
        });
        test::Control<QPushButton>(*editor, "btnAddRow")->click();
        test::Control<QPushButton>(*editor, "btnOK")->click();
    });
    Find<QPushButton>(form.get(), "btnDomains")->click();
    int version = 0;
    TQlDomainList list;
    ASSERT_TRUE(LoadDomainList(Vault().Path(), std::nullopt, version, list));
    EXPECT_EQ(version, 3);
    EXPECT_EQ(list, (TQlDomainList{{"a.example", {"a.test"}}, {"b.example", {}}}));
}

class DomainsForm : public test::DesktopTest {};

TEST_F(DomainsForm, EditsRowsAndEquivalents) {
    TFrmDomains editor(nullptr);
    editor.LoadList({{"", {"dropped.example"}}, {"a.example", {"a1", "a2"}}, {"b.example", {}}});
    auto* rows = test::Control<QComboBox>(editor, "cboRows");
    auto* columns = test::Control<QListWidget>(editor, "lbColumns");
    auto* deleteColumn = test::Control<QPushButton>(editor, "btnDeleteColumn");
    ASSERT_EQ(rows->count(), 2);
    EXPECT_EQ(rows->currentText(), "a.example");
    EXPECT_EQ(columns->count(), 2);
    EXPECT_FALSE(deleteColumn->isEnabled());

    // Deleting the last equivalent selects the new last one.
    columns->setCurrentRow(1);
    deleteColumn->click();
    EXPECT_EQ(columns->currentRow(), 0);

    // An empty answer adds nothing.
    test::WhenModal<QInputDialog>([](QInputDialog* box) { box->accept(); });
    test::Control<QPushButton>(editor, "btnAddColumn")->click();
    EXPECT_EQ(columns->count(), 1);
    test::WhenModal<QInputDialog>([](QInputDialog* box) { box->accept(); });
    test::Control<QPushButton>(editor, "btnAddRow")->click();
    EXPECT_EQ(rows->count(), 2);

    // Deleting the last row selects the new last one; deleting every row leaves none.
    rows->setCurrentIndex(1);
    test::Control<QPushButton>(editor, "btnDeleteRow")->click();
    EXPECT_EQ(rows->currentText(), "a.example");
    EXPECT_EQ(editor.Rows(), (TQlDomainList{{"a.example", {"a1"}}}));
    test::Control<QPushButton>(editor, "btnDeleteRow")->click();
    EXPECT_EQ(rows->currentIndex(), -1);
    EXPECT_FALSE(test::Control<QPushButton>(editor, "btnDeleteRow")->isEnabled());
    EXPECT_FALSE(test::Control<QPushButton>(editor, "btnAddColumn")->isEnabled());
}

// ---------------------------------------------------------------- Firefox profiles

TEST_F(Preferences, ProfilePickerKeepsChecksAndAddsAFolderOnce) {
    const std::filesystem::path root = Environment().Root() / "profiles";
    std::filesystem::create_directories(root / "work.profile");
    const QString existing = QString::fromStdString((root / "Default").string());
    TFrmProfileManager picker(m_installer, m_dialogs, nullptr);
    picker.SetProfiles({{"default", existing.toStdString(), true}, {"other", "/p/other", false}});
    auto* lv = test::Control<QTreeWidget>(picker, "LV");
    ASSERT_EQ(lv->topLevelItemCount(), 2);
    EXPECT_EQ(lv->topLevelItem(1)->checkState(0), Qt::Unchecked);

    std::filesystem::create_directories(root / "Default");
    m_installer.profileRoot = (root / "missing").string();
    const QString missing = QString::fromStdString(m_installer.profileRoot);
    EXPECT_CALL(m_dialogs, SelectFolder(_, QString("Select Profile Directory"), _))
        .WillOnce([&](QWidget*, const QString&, QString& f) {
            EXPECT_EQ(f, missing);  // where the installer keeps the profiles
            return true;            // a folder that is not there: said so, then asked again
        })
        .WillOnce([&](QWidget*, const QString&, QString& f) {
            f = existing.toLower();  // same folder, other case: selected, not added
            std::filesystem::create_directories(f.toStdString());
            return true;
        })
        .WillOnce([&](QWidget*, const QString&, QString& f) {
            f = QString::fromStdString((root / "work.profile").string());
            return true;
        });
    EXPECT_CALL(m_dialogs, MessageBox(_, TMsgDlgType::mtError, _, missing + " does not exist.", mbOK, _))
        .WillOnce(Return(mrOk));
    test::Control<QPushButton>(picker, "btnAdd")->click();
    EXPECT_EQ(lv->topLevelItemCount(), 2);
    EXPECT_EQ(lv->currentItem(), lv->topLevelItem(0));
    test::Control<QPushButton>(picker, "btnAdd")->click();
    ASSERT_EQ(lv->topLevelItemCount(), 3);

    lv->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
    TFirefoxProfiles out;
    picker.GetProfiles(out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_FALSE(out[0].install);
    EXPECT_FALSE(out[1].install);
    EXPECT_EQ(out[2].name, "work.profile");
    EXPECT_TRUE(out[2].install);
}

// ---------------------------------------------------------------- pictures

TEST_F(Preferences, EveryPageHasItsPictureAndCanBeLookedAt) {
    m_installer.browsers = {{"Mozilla Firefox", "/usr/bin/firefox"}, {"Chromium", "/usr/bin/chromium"}};
    Settings().Set(setting::DoubleClick, 1);
    Settings().WriteIgnoreList({"example.com", "intranet.example/*"});
    Settings().Set(setting::AutoSave, true);
    StoreAgainAnswer(Settings(), kAgainOpenBackupDir, 6);
    auto form = MakeForm();
    form->show();
    auto actions = test::Control<QToolBar>(*form, "TB")->actions();
    ASSERT_EQ(actions.size(), 9);
    const char* names[] = {"general",  "security", "backup",  "browsers", "logins",
                           "autosave", "updates",  "network", "warnings"};
    for (int i = 0; i < 9; ++i) {
        EXPECT_FALSE(actions[i]->icon().isNull()) << names[i];
        actions[i]->trigger();
        QApplication::processEvents();
        test::SaveScreenshot(form.get(), QStringLiteral("preferences_") + names[i]);
    }
    TFrmProfileManager picker(m_installer, m_dialogs, nullptr);
    picker.SetProfiles({{"default", "/home/me/.mozilla/firefox/abcd.default", true}});
    picker.show();
    test::SaveScreenshot(&picker, "preferences_profiles");
    TFrmDomains domains(nullptr);
    domains.LoadList({{"example.com", {"example.net", "example.org"}}});
    domains.show();
    test::SaveScreenshot(&domains, "preferences_domains");
}

}  // namespace
}  // namespace quillet
