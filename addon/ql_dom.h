#pragma once

#include <QJsonObject>
#include <QRect>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "addon/addon_items.h"
#include "addon/addon_services.h"
#include "addon/page_contract.h"
#include "addon/page_forwarding.h"
#include "vault/app/auto_lock.h"
#include "vault/keychain/keychain.h"

namespace quillet::addon {

// What the start-up checks reach outside the controller. The defaults are the
// real ones; tests put their own in.
struct TQlStartupEnv {
    std::function<bool()> CryptoInstalled;                         // the script engine and crypto answer
    std::function<bool(const std::string& program)> StartProgram;  // false when it could not start
    std::string ProgramFolder;  // where the desktop program is installed; empty: beside this program
};

// What the person is told (TellUser) when a login was filled and was to be
// sent, but the page took neither Enter in the field nor a submit of its form.
extern const char16_t kSubmitYourselfText[];
// And when Enter was pressed but the browser never said whether the page went.
extern const char16_t kEnterUnconfirmedText[];

// The add-on's windows as the controller and the script methods reach them:
// the popup, the unlock dialog, the save dialogs, what the person is told, and
// the capture of a form post that leads to a save dialog. The host's windows
// provide every entry; one left as it is here is not available, and the
// controller says so instead of pretending.
class IQlAddonWindows {
public:
    virtual ~IQlAddonWindows() = default;

    // Whether ShowPopup and CaptureSubmit are there: the controller asks before an entry starts.
    virtual bool ShowsPopup() const { return false; }
    virtual bool CapturesPosts() const { return false; }

    virtual void ShowPopup(TQlDOM& controller, bool fill);  // after the start-up checks passed
    virtual void RefreshPopups(TQlDOM& /*controller*/) {}   // the vault was locked or unlocked
    // postURL: the address of the document that posted; empty for the page in the tab.
    virtual void CaptureSubmit(TQlDOM& controller, const std::u16string& postData,
                               const std::u16string& postURL);
    // Opens the save dialog (not modal) for fields posted from, or read from, the
    // page at url, whose registrable domain is domain.
    virtual void OfferSave(TQlDOM& controller, const std::u16string& url, const std::u16string& domain,
                           const TQlCapturedFields& fields, const TQlFormInfo& formInfo);
    // Brings an open save dialog of the domain (ignoring case) to the front;
    // false when none is open.
    virtual bool RaiseAutoSave(TQlDOM& /*controller*/, const std::u16string& /*domain*/) { return false; }
    // The unlock dialog over the browser window owner; true: unlocked.
    virtual bool PromptUnlock(TQlDOM& controller, TKeychain& keychain, TWindowHandle owner);
    // Tells the person something they must do on the page (not an error).
    virtual void TellUser(TQlDOM& /*controller*/, const std::u16string& /*text*/) {}
    // The save dialog of a login the extension captured (a JSON form) for the
    // domain; an open one of the domain comes to the front instead. Without
    // it the extension's "autosave" offers nothing.
    virtual void ShowSaveDialog(TQlDOM& /*controller*/, const QJsonObject& /*form*/,
                                const std::u16string& /*domain*/) {}
};

// The browser-neutral controller of an add-on: owns the add-on's open vault,
// wires it to the unlock dialog and the auto-lock, runs the start-up checks,
// submits filled forms, and holds the last page-access error. It reaches the
// page only through the page contract; each wrapper below gives its empty
// result when the page does not provide the call.
class TQlDOM {
public:
    // Takes the auto-lock given (raises EQuillet without one), sets its lock
    // handler to LockKeychain and its idle time-out from the settings.
    // The vault it opens gets keychainServices. windows outlives the controller.
    TQlDOM(IQlPage& page, IQlAddonWindows& windows, IQlAutoLockPtr autoLock, const TQlAddonServices& services,
           TKeychainServices keychainServices = {});
    // A controller without windows: its popup, capture and unlock dialog are not available.
    TQlDOM(IQlPage& page, IQlAutoLockPtr autoLock, const TQlAddonServices& services,
           TKeychainServices keychainServices = {});
    ~TQlDOM();
    TQlDOM(const TQlDOM&) = delete;
    TQlDOM& operator=(const TQlDOM&) = delete;

    // Page wrappers.
    std::u16string GetURL();
    TQlWindowId GetWindow(bool content);
    bool IsBusy();                             // clears Navigating at the first report of not busy
    bool Navigate(const std::u16string& url);  // sets Navigating to what the page answers
    void FireEvent(const TQlElement& element, const std::u16string& eventName);
    TQlElements GetFields();
    TQlElements FindElements(const std::u16string& name, const std::u16string& radioValue);
    TQlElement FindField(const TQlElementInfo& info, const std::u16string& name,
                         const std::u16string& radioValue);
    std::uint8_t GetFieldKind(const TQlElement& element);
    std::u16string GetValue(const TQlElement& element);
    void SetValue(const TQlElement& element, const std::u16string& value);
    void SelectOption(const TQlElement& element, std::int32_t index);
    bool HasValue(const TQlElement& element, const std::u16string& value);
    std::u16string GetAttribute(const TQlElement& element, const std::u16string& name);
    void SetAttribute(const TQlElement& element, const std::u16string& name, const std::u16string& value);
    std::u16string GetLabel(const TQlElement& element);
    TQlElement FindAdjacentField(const TQlElement& element, std::int32_t direction, std::uint8_t kind);
    TQlElements FindFieldsIn(const TQlElementInfo& info, std::uint8_t kind);
    TQlFormInfo GetFormInfo(const TQlElement& form);
    TQlElement FindForm(const std::u16string& attrName, const std::u16string& attrValue, bool prefix);
    TQlElement GetForm(const TQlElement& element);
    QRect GetWindowRect();  // empty when the page gives none
    // What a person would use the field for; a plain field where the page cannot tell.
    TQlFieldPurpose GetFieldPurpose(const TQlElement& element);

    // The add-on's vault, opened on the folder of the Location setting (read
    // past this process's cache unless useCache). A Location that does not
    // validate leaves the vault on its previous folder (or on none).
    TKeychain& GetKeychain(bool useCache = true);
    bool IsKeychainValid(bool useCache = true);     // validates without the write test
    bool IsKeychainWritable(bool useCache = true);  // validates with the write test
    TWindowHandle GetOwnerWindow();                 // the browser's top-level window
    void LockKeychain();
    void KeychainLockChanged();
    int AutoLockMode() const;  // kAutoLockIdle | kAutoLockScreenSaver | kAutoLockSession from the settings

    // The entries from the browser. One that arrives while another is still
    // running on this thread (a modal dialog runs its own event loop) gives up
    // at once; without the popup or the capture registered they raise EQuillet.
    // The hot key (fill true) or the toolbar button and menu command (false).
    void ShowPopup(bool fill);
    // The posted body of a form post, from the document at postURL (empty: the page in the tab).
    // typedPasswords: names of posted fields the person typed a password into
    // that read as text by now (shown with an eye button, or masked by style).
    void CaptureSubmit(const std::u16string& postData, const std::u16string& postURL = {},
                       std::vector<std::u16string> typedPasswords = {});
    // Those of the capture running; empty outside one.
    const std::vector<std::u16string>& TypedPasswords() const { return m_typedPasswords; }
    bool InEntry() const { return m_inEntry; }

    // 1 always, 2 never, anything else follows the AutoSubmit setting.
    bool ShouldAutoSubmit(std::uint8_t autosubmit);
    // Focuses the element, then submits: Enter into the page when the element
    // took the focus and the page allows it, else the element's form.
    void FocusAndSubmit(const TQlElement& element, std::uint8_t autosubmit, bool enterPreset);

    IQlPage& Page() { return m_page; }
    // A call meant for the bound document found it gone or replaced.
    bool PageLost() const { return m_page.TargetLost(); }
    bool Navigating() const { return m_navigating; }
    bool HasKeychain() const { return m_keychain != nullptr; }
    bool KeychainUnlocked() const;  // a vault is open, and unlocked
    const IQlAutoLockPtr& AutoLock() const { return m_autoLock; }
    // The host's services, for the windows, the capture and the fill.
    const TQlAddonServices& Services() const { return m_services; }
    TQlSettings& Settings() const { return m_services.Settings; }

    // The last page-access failure; the page bindings write it, the fill and
    // the save-from-page clear it, the popup shows it.
    std::u16string ErrorText;

    IQlAddonWindows& Windows() const { return m_windows; }
    TQlStartupEnv StartupEnv;
    // Gives the keyboard focus to a browser window (0 never arrives); the
    // default asks the X11 window manager and does nothing without a display.
    std::function<void(TQlWindowId)> FocusWindow;

private:
    bool Provides(TQlCallback callback) const { return m_page.Provides(callback); }
    void ClearCopiedSecrets();
    std::string LocationSetting(bool useCache) const;

    IQlAddonWindows m_noWindows;  // what a controller made without windows has
    IQlAddonWindows& m_windows;
    std::vector<std::u16string> m_typedPasswords;
    TQlPageSwitch m_switch;  // the binding given, or a layer over it for one operation
    IQlPage& m_page;
    TQlAddonServices m_services;
    TKeychainServices m_keychainServices;
    std::unique_ptr<TKeychain> m_keychain;
    bool m_navigating = false;
    bool m_inEntry = false;
    IQlAutoLockPtr m_autoLock;
    // The auto-lock outlives a controller; its handler reaches this one only while it lives.
    std::shared_ptr<TQlDOM*> m_self;
};

// Binds the controller's page calls, for its life, to one tab (the one given,
// else the one they reach now) and, with document, to the document that tab
// shows now. Browser events that arrive meanwhile change neither; a call that
// would reach another document fails and leaves the binding lost. Bindings
// nest: one inside another of the same tab keeps that one's document.
class TQlPageBinding {
public:
    TQlPageBinding(TQlDOM& controller, std::optional<int> tab, bool document = true);
    ~TQlPageBinding();
    TQlPageBinding(const TQlPageBinding&) = delete;
    TQlPageBinding& operator=(const TQlPageBinding&) = delete;

    // A document answered (or none was asked for).
    bool Bound() const { return m_bound; }
    // The page tells its documents apart, so every call that succeeds proves
    // it reached the bound document.
    bool Proven() const { return m_bound && !m_facts.Document.empty(); }
    const TQlDocumentFacts& Facts() const { return m_facts; }
    bool Lost() const { return !m_bound || m_page.TargetLost(); }

private:
    IQlPage& m_page;
    TQlPageTarget m_saved;
    TQlDocumentFacts m_facts;
    bool m_bound = true;
};

// Whether the popup may open: false after telling the user that a component is
// missing, or after starting the desktop program because no vault is usable
// (the user creates or locates one there). Writes Location when the vault named
// by the Dropbox pointer is the usable one. Neither case raises.
bool CheckStartup(TQlDOM& controller, const QString& caption);

// The desktop program's folder: the folder of this program when the desktop
// program is installed beside it, else empty. Nothing is searched for above.
std::string FindMainProgramFolder(const std::string& ownFolder = {});
// The desktop program beside this program ("Quillet", else "TamberQuillet").
std::string GetMainProgramPath(const std::string& ownFolder = {});
// The toolbar icon beside this program ("Quillet.ico", else "Resources/Quillet.ico").
std::string GetToolbarIconPath(const std::string& ownFolder = {});

// Whether the crypto components answer, as the controller's start-up checks see it.
bool CryptoInstalled(const TQlStartupEnv& env);
// Starts the desktop program, which leads the user to create or find a vault.
void StartMainProgram(const TQlStartupEnv& env);

// The message shown when a crypto component is missing, for the product name.
QString MissingComponentText(const QString& caption);

}  // namespace quillet::addon
