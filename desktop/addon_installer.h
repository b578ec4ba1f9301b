#pragma once
// The browsers on this system and Quillet's add-ons for them, as the preferences
// dialog sees them. The dialog only asks and calls; how an add-on is installed
// lives behind this interface.

#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop/firefox_profile.h"

class QObject;
class QWidget;

namespace quillet {

class IQlDialogs;
class TBrowserVersionLookUps;
class TQlSettings;
enum class TMsgDlgType;

// A stored hot key (vault/ui/short_cut.h).
using TShortCut = int;

enum class TQlBrowser { InternetExplorer, Firefox, Chrome };

// One installed browser: its display name and program.
struct TQlBrowserEntry {
    std::string name;
    std::string program;
};

// One Firefox profile; install says whether the add-on goes into it.
class IQlAddonInstaller {
public:
    virtual ~IQlAddonInstaller() = default;

    // The installed browsers by their own names: Firefox, then Google Chrome
    // and Chromium.
    virtual std::vector<TQlBrowserEntry> GetBrowserList() = 0;
    // The default browser's program, or empty when none is known.
    virtual std::string GetDefaultBrowser() = 0;

    // Whether the browser can take the add-on here, its version text and
    // whether the add-on is in it. None of them waits for a program.
    virtual bool IsSupported(TQlBrowser browser) = 0;
    virtual std::string GetVersion(TQlBrowser browser) = 0;
    virtual bool IsAddonInstalled(TQlBrowser browser) = 0;

    // The browser's own name ("Firefox", "Chromium", "Google Chrome").
    virtual std::string GetBrowserName(TQlBrowser browser);
    // Why the add-on cannot go into the browser here, for the user; empty
    // when it can.
    virtual std::string GetUnusableReason(TQlBrowser browser);
    // When GetVersion has no answer yet, finds the version in the background;
    // done runs later on the user-interface thread once it is known (then
    // GetVersion and IsSupported may say more), unless receiver is gone.
    virtual void LookUpVersion(TQlBrowser browser, QObject* receiver, std::function<void()> done);

    // Install and remove report their own failures and questions to the user;
    // true when the add-on is now installed (or removed). Firefox installs into
    // the profiles whose install flag is set and is removed from all of them.
    virtual bool InstallAddon(QWidget* owner, TQlBrowser browser, const TFirefoxProfiles& profiles) = 0;
    virtual bool RemoveAddon(QWidget* owner, TQlBrowser browser) = 0;

    // Firefox's profiles (all flagged for install), the folder that holds them,
    // and the Firefox program the add-on is registered with.
    virtual TFirefoxProfiles GetFirefoxProfiles() = 0;
    virtual std::string GetFirefoxProfileRoot() = 0;
    virtual std::string GetFirefoxPath() = 0;
    virtual void SetFirefoxPath(QWidget* owner, const std::string& program) = 0;

    // The login hot key changed: the add-ons read it from the settings; the
    // browsers keep the key that opens the add-on, and the user is told where.
    virtual void SetHotKey(QWidget* owner, TShortCut shortCut) = 0;

    // Asks for the version of Chrome's beta channel; done runs later on the
    // user-interface thread with the version text (empty when the check failed),
    // unless receiver is gone or CancelChromeVersionCheck was called for it.
    virtual void StartChromeVersionCheck(QObject* receiver, std::function<void(const std::string&)> done) = 0;
    virtual void CancelChromeVersionCheck(QObject* receiver) = 0;
};

// The files of the add-on that the installer hands to the browsers.
struct TQlAddonFiles {
    std::string hostProgram;      // TamberQlHost, which the browsers start
    std::string firefoxPackage;   // the extension packed for Firefox (.xpi)
    std::string extensionFolder;  // the unpacked extension, loaded by hand into Chromium
};

// The files beside the running program, else where the build tree puts them
// (program in desktop/, the add-on's files in addon/).
TQlAddonFiles FindAddonFiles();

// The installer for the browsers of this system, on the user's own files
// under HOME (and XDG_CONFIG_HOME): a native-messaging manifest that names the
// host program for each browser, and the extension in each chosen Firefox
// profile. Internet Explorer does not exist here and says so. The settings
// name the Chromium program; the dialogs tell the user what was done or failed.
class TQlBrowserAddons : public IQlAddonInstaller {
public:
    TQlBrowserAddons(TQlSettings& settings, IQlDialogs& dialogs, TQlAddonFiles files = FindAddonFiles());
    ~TQlBrowserAddons() override;
    TQlBrowserAddons(const TQlBrowserAddons&) = delete;
    TQlBrowserAddons& operator=(const TQlBrowserAddons&) = delete;

    std::vector<TQlBrowserEntry> GetBrowserList() override;
    std::string GetDefaultBrowser() override;
    bool IsSupported(TQlBrowser browser) override;
    std::string GetVersion(TQlBrowser browser) override;
    bool IsAddonInstalled(TQlBrowser browser) override;
    std::string GetBrowserName(TQlBrowser browser) override;
    std::string GetUnusableReason(TQlBrowser browser) override;
    void LookUpVersion(TQlBrowser browser, QObject* receiver, std::function<void()> done) override;
    bool InstallAddon(QWidget* owner, TQlBrowser browser, const TFirefoxProfiles& profiles) override;
    bool RemoveAddon(QWidget* owner, TQlBrowser browser) override;
    TFirefoxProfiles GetFirefoxProfiles() override;
    std::string GetFirefoxProfileRoot() override;
    std::string GetFirefoxPath() override;
    void SetFirefoxPath(QWidget* owner, const std::string& program) override;
    void SetHotKey(QWidget* owner, TShortCut shortCut) override;
    void StartChromeVersionCheck(QObject* receiver, std::function<void(const std::string&)> done) override;
    void CancelChromeVersionCheck(QObject* receiver) override;

    // The Chromium-family program: setting 65 when it names a file, else the
    // first of google-chrome and chromium on the PATH.
    std::string GetChromePath();
    // The Firefox profile folders that hold a profile list (profiles.ini):
    // ~/.mozilla/firefox and $XDG_CONFIG_HOME/mozilla/firefox.
    std::vector<std::string> GetFirefoxProfileRoots();
    // "Name=Value" lines about the browsers and the add-on for a crash report.
    // Starts no program.
    void AddBrowserDiagnostics(std::vector<std::string>& lines);

private:
    bool InstallFirefox(QWidget* owner, const TFirefoxProfiles& profiles);
    bool RemoveFirefox(QWidget* owner);
    bool InstallChromium(QWidget* owner);
    bool RemoveChromium(QWidget* owner);
    // Where Firefox reads the host's manifest, each with the folder it must
    // stay below: ~/.mozilla/native-messaging-hosts, and the one under
    // $XDG_CONFIG_HOME/mozilla when that folder exists.
    std::vector<std::pair<std::string, std::string>> FirefoxManifestPaths() const;
    // Every profile of every profile list; raises EQuillet when one is damaged.
    TFirefoxProfiles ReadAllFirefoxProfiles();
    bool FirefoxProfileHoldsAddon(const std::string& folder) const;
    // Retry/Cancel while Firefox runs on the profile; false on Cancel.
    bool WaitForFirefox(QWidget* owner, const TFirefoxProfile& profile, bool installing);

    void ShowMessage(QWidget* owner, TMsgDlgType type, const QString& text);

    TQlSettings& m_settings;
    IQlDialogs& m_dialogs;
    TQlAddonFiles m_files;
    // The browsers' "--version" answers, kept while this installer lives.
    std::unique_ptr<TBrowserVersionLookUps> m_versions;
};

// The version of a "--version" answer ("Chromium 156.0.8078.149 built on..."):
// its first word that starts with a digit; empty when there is none.
std::string VersionFromBanner(const std::string& banner);

// The major number of a version text: the number before the first ".", or the
// first character when there is no "."; 0 when that is not a number.
int LeadingVersionNumber(const std::string& version);

}  // namespace quillet
