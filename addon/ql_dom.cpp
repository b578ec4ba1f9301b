#include "addon/ql_dom.h"

#include <QCoreApplication>
#include <filesystem>

#include "platform/errors.h"
#include "platform/start_program.h"
#include "platform/x11_windows.h"
#include "vault/app/settings.h"
#include "vault/files/file_procs.h"
#include "vault/keychain/dropbox.h"
#include "vault/ui/clipboard.h"
#include "vault/ui/ql_dialogs.h"

namespace quillet::addon {

namespace {

void FocusX11Window(TQlWindowId window) {
    // Without an X display (a headless browser) there is nothing to focus.
    std::string why;
    if (auto windows = platform::OpenDesktopWindows({}, &why))
        windows->ForceForegroundWindow(window);
}

bool FileExists(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

std::filesystem::path OwnFolder(const std::string& ownFolder) {
    return ownFolder.empty() ? std::filesystem::path(platform::ModuleFolder())
                             : std::filesystem::path(ownFolder);
}

// Marks the controller busy with an entry for the guard's life.
class TEntryGuard {
public:
    explicit TEntryGuard(bool& flag) : m_flag(flag) { m_flag = true; }
    ~TEntryGuard() { m_flag = false; }
    TEntryGuard(const TEntryGuard&) = delete;
    TEntryGuard& operator=(const TEntryGuard&) = delete;

private:
    bool& m_flag;
};

constexpr const char* kProgramNames[] = {"Quillet", "TamberQuillet"};

IQlAutoLockPtr RequiredAutoLock(IQlAutoLockPtr autoLock) {
    if (!autoLock)
        throw EQuillet("The add-on was given no auto-lock.");
    return autoLock;
}

}  // namespace

// --- The windows a controller has not got

void IQlAddonWindows::ShowPopup(TQlDOM&, bool) {
    throw EQuillet("The popup is not available.");
}

void IQlAddonWindows::CaptureSubmit(TQlDOM&, const std::u16string&, const std::u16string&) {
    throw EQuillet("Saving a login from a form post is not available.");
}

void IQlAddonWindows::OfferSave(TQlDOM&, const std::u16string&, const std::u16string&,
                                const TQlCapturedFields&, const TQlFormInfo&) {
    throw EQuillet("The save dialog is not available.");
}

bool IQlAddonWindows::PromptUnlock(TQlDOM&, TKeychain&, TWindowHandle) {
    throw EQuillet("The unlock dialog is not available.");
}

// --- The controller

TQlDOM::TQlDOM(IQlPage& page, IQlAutoLockPtr autoLock, const TQlAddonServices& services,
               TKeychainServices keychainServices)
    : TQlDOM(page, m_noWindows, std::move(autoLock), services, std::move(keychainServices)) {}

TQlDOM::TQlDOM(IQlPage& page, IQlAddonWindows& windows, IQlAutoLockPtr autoLock,
               const TQlAddonServices& services, TKeychainServices keychainServices)
    : m_windows(windows),
      m_switch(page),
      m_page(m_switch),
      m_services(services),
      m_keychainServices(std::move(keychainServices)),
      m_autoLock(RequiredAutoLock(std::move(autoLock))),
      m_self(std::make_shared<TQlDOM*>(this)) {
    // The vault reads the controller's settings unless it was given its own.
    if (!m_keychainServices.Settings)
        m_keychainServices.Settings = &m_services.Settings;
    FocusWindow = FocusX11Window;
    std::weak_ptr<TQlDOM*> self = m_self;
    m_autoLock->SetOnLock([self](IQlAutoLock&) {
        if (auto controller = self.lock())
            (*controller)->LockKeychain();
    });
    m_autoLock->SetTimeoutMinutes(Settings().Get(setting::AutoLockTime));
}

TQlDOM::~TQlDOM() {
    m_self.reset();
    if (m_keychain && !m_keychain->Locked())
        ClearCopiedSecrets();  // the program ends: that locks the vault too
    if (m_keychain) {
        // The vault announces nothing more to a controller that is going away.
        m_keychain->OnLockChange = nullptr;
        m_keychain->OnUnlockRequest = nullptr;
        m_keychain->OnGetOwnerWindow = nullptr;
    }
}

// --- Page wrappers

std::u16string TQlDOM::GetURL() {
    if (!Provides(TQlCallback::GetURL))
        return {};
    return m_page.GetURL(*this).value_or(std::u16string());
}

TQlWindowId TQlDOM::GetWindow(bool content) {
    if (!Provides(TQlCallback::GetWindow))
        return 0;
    return m_page.GetWindow(*this, content).value_or(0);
}

bool TQlDOM::IsBusy() {
    bool busy = false;
    if (Provides(TQlCallback::IsBusy))
        busy = m_page.IsBusy(*this).value_or(false);
    if (m_navigating && !busy)
        m_navigating = false;
    return busy;
}

bool TQlDOM::Navigate(const std::u16string& url) {
    // Without a page that loads addresses nothing is under way: leaving the
    // flag set would keep popups from closing for good.
    if (!Provides(TQlCallback::Navigate)) {
        m_navigating = false;
        return false;
    }
    m_navigating = true;
    m_navigating = m_page.Navigate(*this, url).value_or(false);
    return m_navigating;
}

void TQlDOM::FireEvent(const TQlElement& element, const std::u16string& eventName) {
    if (Provides(TQlCallback::FireEvent))
        m_page.FireEvent(*this, element, eventName);
}

TQlElements TQlDOM::GetFields() {
    if (!Provides(TQlCallback::GetFields))
        return {};
    return m_page.GetFields(*this).value_or(TQlElements());
}

TQlElements TQlDOM::FindElements(const std::u16string& name, const std::u16string& radioValue) {
    if (!Provides(TQlCallback::FindElements))
        return {};
    return m_page.FindElements(*this, name, radioValue).value_or(TQlElements());
}

TQlElement TQlDOM::FindField(const TQlElementInfo& info, const std::u16string& name,
                             const std::u16string& radioValue) {
    if (!Provides(TQlCallback::FindField))
        return nullptr;
    return m_page.FindField(*this, info, name, radioValue).value_or(nullptr);
}

std::uint8_t TQlDOM::GetFieldKind(const TQlElement& element) {
    if (!Provides(TQlCallback::GetFieldKind))
        return fkNone;
    const std::uint8_t kind = m_page.GetFieldKind(*this, element).value_or(fkNone);
    return kind <= kMaxFieldKind ? kind : std::uint8_t{fkNone};  // an unknown code is "other"
}

TQlFieldPurpose TQlDOM::GetFieldPurpose(const TQlElement& element) {
    if (!element)
        return {};
    return m_page.FieldPurpose(*this, element).value_or(TQlFieldPurpose{});
}

std::u16string TQlDOM::GetValue(const TQlElement& element) {
    if (!Provides(TQlCallback::GetValue))
        return {};
    return m_page.GetValue(*this, element).value_or(std::u16string());
}

void TQlDOM::SetValue(const TQlElement& element, const std::u16string& value) {
    if (Provides(TQlCallback::SetValue))
        m_page.SetValue(*this, element, value);
}

void TQlDOM::SelectOption(const TQlElement& element, std::int32_t index) {
    if (Provides(TQlCallback::SelectOption))
        m_page.SelectOption(*this, element, index);
}

bool TQlDOM::HasValue(const TQlElement& element, const std::u16string& value) {
    if (!Provides(TQlCallback::HasValue))
        return false;
    return m_page.HasValue(*this, element, value).value_or(false);
}

std::u16string TQlDOM::GetAttribute(const TQlElement& element, const std::u16string& name) {
    if (!Provides(TQlCallback::GetAttribute))
        return {};
    return m_page.GetAttribute(*this, element, name).value_or(std::u16string());
}

void TQlDOM::SetAttribute(const TQlElement& element, const std::u16string& name,
                          const std::u16string& value) {
    if (Provides(TQlCallback::SetAttribute))
        m_page.SetAttribute(*this, element, name, value);
}

std::u16string TQlDOM::GetLabel(const TQlElement& element) {
    if (!Provides(TQlCallback::GetLabel))
        return {};
    return m_page.GetLabel(*this, element).value_or(std::u16string());
}

TQlElement TQlDOM::FindAdjacentField(const TQlElement& element, std::int32_t direction, std::uint8_t kind) {
    if (!Provides(TQlCallback::FindAdjacentField))
        return nullptr;
    return m_page.FindAdjacentField(*this, element, direction, kind).value_or(nullptr);
}

TQlElements TQlDOM::FindFieldsIn(const TQlElementInfo& info, std::uint8_t kind) {
    if (!Provides(TQlCallback::FindFieldsIn))
        return {};
    return m_page.FindFieldsIn(*this, info, kind).value_or(TQlElements());
}

TQlFormInfo TQlDOM::GetFormInfo(const TQlElement& form) {
    if (!Provides(TQlCallback::GetFormInfo))
        return {};
    return m_page.GetFormInfo(*this, form).value_or(TQlFormInfo());
}

TQlElement TQlDOM::FindForm(const std::u16string& attrName, const std::u16string& attrValue, bool prefix) {
    if (!Provides(TQlCallback::FindForm))
        return nullptr;
    return m_page.FindForm(*this, attrName, attrValue, prefix).value_or(nullptr);
}

TQlElement TQlDOM::GetForm(const TQlElement& element) {
    if (!Provides(TQlCallback::GetForm))
        return nullptr;
    return m_page.GetForm(*this, element).value_or(nullptr);
}

QRect TQlDOM::GetWindowRect() {
    if (!Provides(TQlCallback::GetWindowRect))
        return {};
    return m_page.GetWindowRect(*this).value_or(QRect());
}

// --- Binding

TQlPageBinding::TQlPageBinding(TQlDOM& controller, std::optional<int> tab, bool document)
    : m_page(controller.Page()), m_saved(m_page.Target()) {
    TQlPageTarget target{tab ? tab : m_page.CurrentTab(), {}};
    const bool nested = !m_saved.Document.empty() && m_saved.Tab == target.Tab;
    if (nested)
        target.Document = m_saved.Document;
    m_page.SetTarget(target);
    if (!document)
        return;
    std::optional<TQlDocumentFacts> facts;
    try {
        facts = m_page.CurrentDocument(controller);
    } catch (...) {
        m_page.SetTarget(m_saved);  // a constructor that throws gets no destructor to do it
        throw;
    }
    if (!facts || (nested && facts->Document != target.Document)) {
        m_bound = false;
        return;
    }
    m_facts = *facts;
    target.Document = m_facts.Document;
    m_page.SetTarget(target);
}

TQlPageBinding::~TQlPageBinding() {
    m_page.SetTarget(m_saved);
}

// --- The vault

TKeychain& TQlDOM::GetKeychain(bool useCache) {
    if (!m_keychain) {
        m_keychain = std::make_unique<TKeychain>(m_keychainServices);
        m_keychain->ReloadNewerKeys = true;  // a master password changed elsewhere counts here too
        m_keychain->OnGetOwnerWindow = [this](TKeychain&, TWindowHandle& window) {
            window = GetOwnerWindow();
        };
        m_keychain->OnUnlockRequest = [this](TKeychain& keychain, TWindowHandle owner) {
            return m_windows.PromptUnlock(*this, keychain, owner);
        };
        m_keychain->OnLockChange = [this](TKeychain&) { KeychainLockChanged(); };
    }
    const std::string location = LocationSetting(useCache);
    if (location == m_keychain->Path())
        return *m_keychain;
    const int code = ValidateKeychainFolder(location, false);
    if (code != 0 && code != 4)
        return *m_keychain;
    m_keychain->Open(location);  // opens locked
    return *m_keychain;
}

std::string TQlDOM::LocationSetting(bool useCache) const {
    return useCache ? Settings().Get(setting::Location) : Settings().GetFresh(setting::Location);
}

bool TQlDOM::IsKeychainValid(bool useCache) {
    const int code = ValidateKeychainFolder(LocationSetting(useCache), false);
    return code == 0 || code == 4;
}

bool TQlDOM::IsKeychainWritable(bool useCache) {
    return ValidateKeychainFolder(LocationSetting(useCache), true) == 0;
}

TWindowHandle TQlDOM::GetOwnerWindow() {
    return static_cast<TWindowHandle>(GetWindow(false));
}

bool TQlDOM::KeychainUnlocked() const {
    return m_keychain && !m_keychain->Locked();
}

void TQlDOM::LockKeychain() {
    if (m_keychain)
        m_keychain->Lock();
}

void TQlDOM::KeychainLockChanged() {
    const bool locked = !m_keychain || m_keychain->Locked();
    m_autoLock->SetOptions(locked ? 0 : AutoLockMode());
    if (locked)
        ClearCopiedSecrets();
    m_windows.RefreshPopups(*this);
}

void TQlDOM::ClearCopiedSecrets() {
    // A password copied from the vault (the generator's, say) goes with its keys.
    if (QCoreApplication::instance())
        m_services.Clipboard.Clear();
}

int TQlDOM::AutoLockMode() const {
    int mode = 0;
    if (Settings().Get(setting::AutoLock))
        mode |= kAutoLockIdle;
    if (Settings().Get(setting::AutoLockScreenSaver))
        mode |= kAutoLockScreenSaver;
    if (Settings().Get(setting::AutoLockSessionLock))
        mode |= kAutoLockSession;
    return mode;
}

// --- Entries

void TQlDOM::ShowPopup(bool fill) {
    if (!m_windows.ShowsPopup())
        throw EQuillet("The popup is not available.");
    if (m_inEntry)
        return;
    TEntryGuard guard(m_inEntry);
    if (!CheckStartup(*this, QStringLiteral("Quillet")))
        return;
    m_windows.ShowPopup(*this, fill);
}

void TQlDOM::CaptureSubmit(const std::u16string& postData, const std::u16string& postURL,
                           std::vector<std::u16string> typedPasswords) {
    if (!m_windows.CapturesPosts())
        throw EQuillet("Saving a login from a form post is not available.");
    if (m_inEntry)
        return;
    TEntryGuard guard(m_inEntry);
    m_typedPasswords = std::move(typedPasswords);
    struct TForget {
        std::vector<std::u16string>& names;
        ~TForget() { names.clear(); }
    } forget{m_typedPasswords};
    m_windows.CaptureSubmit(*this, postData, postURL);
}

bool TQlDOM::ShouldAutoSubmit(std::uint8_t autosubmit) {
    if (autosubmit == 1)
        return true;
    if (autosubmit == 2)
        return false;
    return Settings().GetFresh(setting::AutoSubmit);
}

const char16_t kSubmitYourselfText[] =
    u"Quillet filled in the login, but cannot send this page's form for you.\n\n"
    u"Sign in on the page yourself (its sign-in button, or Enter in the password field).";

const char16_t kEnterUnconfirmedText[] =
    u"Quillet filled in the login, but the browser did not confirm that the page was sent.\n\n"
    u"If the page did not sign you in, sign in on the page yourself.";

void TQlDOM::FocusAndSubmit(const TQlElement& element, std::uint8_t autosubmit, bool enterPreset) {
    bool focused = false;
    if (Provides(TQlCallback::FocusElement)) {
        // The page's own focus handler could clear or move what was just filled.
        SetAttribute(element, u"onfocus", u"");
        focused = m_page.FocusElement(*this, element).value_or(false);
    }
    // The page refused what was filled (it changed, or emptied a field): the
    // fill stopped, and nothing may say it worked or send the page.
    if (PageLost())
        return;
    TQlWindowId window = GetWindow(true);
    if (window == 0)
        window = GetWindow(false);
    if (window != 0 && FocusWindow)
        FocusWindow(window);

    if (!ShouldAutoSubmit(autosubmit))
        return;
    // Sent, or its page gone: done. Unconfirmed: it may have gone, so it is
    // never sent a second time, but never silently either. Refused: the next way.
    const auto ended = [this](TQlEnter outcome) {
        if (outcome == TQlEnter::Unconfirmed)
            m_windows.TellUser(*this, kEnterUnconfirmedText);
        return outcome != TQlEnter::Refused;
    };
    if (focused) {
        bool allowed = enterPreset;
        if (Provides(TQlCallback::CanSendEnter))
            allowed = m_page.CanSendEnter(*this, enterPreset).value_or(enterPreset);
        // Enter goes to the page itself, never to whatever window has the focus;
        // a page that cannot take it gets its form submitted instead.
        if (allowed && Provides(TQlCallback::SendEnter) && ended(m_page.SendEnter(*this)))
            return;
    }
    if (Provides(TQlCallback::SubmitForm) && ended(m_page.SubmitForm(*this, GetForm(element))))
        return;
    if (PageLost())
        return;
    // Filled but not sent (no form, and nothing on the page that takes Enter or
    // a click): never leave the person waiting for a sign-in that is not coming.
    m_windows.TellUser(*this, kSubmitYourselfText);
}

// --- Start-up checks

QString MissingComponentText(const QString& caption) {
    return QStringLiteral(
               "Oops! An error has occurred.\n\nAn important component is missing from %1.\n\n"
               "Re-installing %1 \"as administrator\" might correct this problem.\n\n"
               "When you re-install %1, please disable your anti-virus software. It might accidentally "
               "block a \"false positive\".")
        .arg(caption);
}

bool CryptoInstalled(const TQlStartupEnv& env) {
    return env.CryptoInstalled ? env.CryptoInstalled() : CryptoComponentsInstalled();
}

void StartMainProgram(const TQlStartupEnv& env) {
    const std::string program = GetMainProgramPath(env.ProgramFolder);
    if (env.StartProgram)
        env.StartProgram(program);
    else
        platform::StartProgram(program);
}

bool CheckStartup(TQlDOM& controller, const QString& caption) {
    const TQlStartupEnv& env = controller.StartupEnv;
    if (!CryptoInstalled(env)) {
        controller.Services().Dialogs.MessageBox(nullptr, TMsgDlgType::mtError, caption,
                                                 MissingComponentText(caption), mbOK);
        return false;
    }
    if (controller.IsKeychainValid(false))
        return true;
    if (IsDropboxInstalled() && IsDropboxVaultValid()) {
        controller.Settings().Set(setting::Location, GetDropboxVaultPath());
        return true;
    }
    // No usable vault: the desktop program leads the user to create or locate
    // one. When it cannot be started there is nothing more to do here.
    StartMainProgram(env);
    return false;
}

// --- The desktop program

std::string FindMainProgramFolder(const std::string& ownFolder) {
    const std::filesystem::path folder = OwnFolder(ownFolder);
    for (const char* name : kProgramNames)
        if (FileExists(folder / name))
            return folder.string();
    return {};
}

std::string GetMainProgramPath(const std::string& ownFolder) {
    const std::filesystem::path folder = OwnFolder(ownFolder);
    if (FileExists(folder / kProgramNames[0]))
        return (folder / kProgramNames[0]).string();
    return (folder / kProgramNames[1]).string();
}

std::string GetToolbarIconPath(const std::string& ownFolder) {
    const std::filesystem::path folder = OwnFolder(ownFolder);
    if (FileExists(folder / "Quillet.ico"))
        return (folder / "Quillet.ico").string();
    return (folder / "Resources" / "Quillet.ico").string();
}

}  // namespace quillet::addon
