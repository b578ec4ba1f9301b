#pragma once
// The browsers on this system and Quillet's add-ons for them, as the preferences
// dialog sees them. The dialog only asks and calls; how an add-on is installed
// lives behind this interface.

#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "vault/ui/short_cut.h"

class QObject;
class QWidget;

namespace quillet {

enum class TQlBrowser { InternetExplorer, Firefox, Chrome };

// One installed browser: its display name and program.
struct TQlBrowserEntry {
    std::string name;
    std::string program;
};

// One Firefox profile; install says whether the add-on goes into it.
struct TFirefoxProfile {
    std::string name;
    std::string folder;
    bool install = true;
};
using TFirefoxProfiles = std::vector<TFirefoxProfile>;

class IQlAddonInstaller {
public:
    virtual ~IQlAddonInstaller() = default;

    // The installed browsers in the order Internet Explorer, Firefox, Safari, Chrome.
    virtual std::vector<TQlBrowserEntry> GetBrowserList() = 0;
    // The default browser's program, or empty when none is known.
    virtual std::string GetDefaultBrowser() = 0;

    // Whether the browser can take the add-on here, its version text and
    // whether the add-on is in it.
    virtual bool IsSupported(TQlBrowser browser) = 0;
    virtual std::string GetVersion(TQlBrowser browser) = 0;
    virtual bool IsAddonInstalled(TQlBrowser browser) = 0;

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

    // Tells the installed add-ons the new login hot key (menu text and key).
    virtual void SetHotKey(TShortCut shortCut) = 0;

    // Asks for the version of Chrome's beta channel; done runs later on the
    // user-interface thread with the version text (empty when the check failed),
    // unless receiver is gone or CancelChromeVersionCheck was called for it.
    virtual void StartChromeVersionCheck(QObject* receiver, std::function<void(const std::string&)> done) = 0;
    virtual void CancelChromeVersionCheck(QObject* receiver) = 0;
};

// The installer in use: the installed one, else the built-in one, which finds
// the browsers but cannot install add-ons yet and says so.
IQlAddonInstaller& AddonInstaller();

// The built-in installer's message for everything it cannot do yet.
QString AddonInstallerUnavailableText();

// Installs another installer for the life of the object, then puts the previous
// one back. User-interface thread only.
class TScopedAddonInstaller {
public:
    explicit TScopedAddonInstaller(IQlAddonInstaller& installer);
    ~TScopedAddonInstaller();
    TScopedAddonInstaller(const TScopedAddonInstaller&) = delete;
    TScopedAddonInstaller& operator=(const TScopedAddonInstaller&) = delete;

private:
    IQlAddonInstaller* m_previous;
};

// The major number of a version text: the number before the first ".", or the
// first character when there is no "."; 0 when that is not a number.
int LeadingVersionNumber(const std::string& version);

}  // namespace quillet
