/*
 * Stores the user's preferences by fixed id. A table (kSettings) gives each id its value name,
 * kind and default, and TQlSettings keeps the last value per id in its TCache. A read checks the
 * cache, then the stored value, then the default, which comes from the table or from a Default*
 * function, and caches the result. A cached write goes through WriteValue and updates the cache
 * only when the store reports success. The proxy password takes its own path: ReadStoredString and
 * WriteStoredString swap the registry marker for the Secret Service entry. Category settings, the
 * ignore list and named values never pass through the cache.
 */
#include "vault/app/settings.h"

#include <array>
#include <mutex>
#include <optional>

#include "platform/crypt2.h"
#include "platform/errors.h"
#include "platform/keyboard_layout.h"
#include "platform/protected_mode.h"
#include "platform/registry.h"
#include "platform/secret_store.h"
#include "vault/files/broker.h"
#include "vault/files/file_procs.h"
#include "vault/files/tw_file.h"
#include "vault/net/proxy.h"

namespace quillet {

// Each id setting is a named value directly under this key. Category settings go under its
// Categories subkey, built by CategorySettingsKey.
const char* const kSettingsKey = "Software\\Tamberworks\\Quillet";
// The ignore list lives in the value names under this key, each with an empty string value.
// ReadIgnoreList reads only the names.
const char* const kIgnoreListKey = "Software\\Tamberworks\\Quillet\\Ignore";

namespace {

using Kind = TQlSettingKind;

// One row of the table, indexed by setting id. The kind decides how SettingDefault builds the
// default and which typed cache entry a read fills.
struct SettingDef {
    const char* name;  // nullptr: the id names no setting
    Kind kind;
    int number;        // default of integers and booleans
    const char* text;  // default of strings; nullptr where it is computed
};

// Fills the ids that name no setting, such as 7 or 26 to 29. Def raises for them, and SettingKind
// gives None.
constexpr SettingDef kNone{nullptr, Kind::None, 0, nullptr};

// clang-format off
constexpr std::array<SettingDef, kSettingCount> kSettings = {{
    /*  0 */ {"Location", Kind::String, 0, ""},
    /*  1 */ {"PageIndex", Kind::Integer, 0, nullptr},
    /*  2 */ {"Sounds", Kind::Boolean, 1, nullptr},
    /*  3 */ {"DoubleClick", Kind::Integer, 0, nullptr},
    /*  4 */ {"WebBrowser", Kind::String, 0, ""},
    /*  5 */ {"AutoSave", Kind::Boolean, 1, nullptr},
    /*  6 */ {"AutoSubmit", Kind::Boolean, 1, nullptr},
    /*  7 */ kNone,
    /*  8 */ {"AdvancedOpts", Kind::Boolean, 0, nullptr},
    /*  9 */ {"ConcealPasswords", Kind::Boolean, 1, nullptr},
    /* 10 */ {"SortColumn", Kind::Integer, -1, nullptr},
    /* 11 */ {"Descending", Kind::Boolean, 0, nullptr},
    /* 12 */ {"SelectFirstItem", Kind::Boolean, 0, nullptr},
    /* 13 */ {"GeneratedPasswords", Kind::Boolean, 0, nullptr},
    /* 14 */ {"ViewItemCounts", Kind::Boolean, 1, nullptr},
    /* 15 */ {"DefaultCategory", Kind::String, 0, ""},
    /* 16 */ {"TrayIcon", Kind::Boolean, 0, nullptr},
    /* 17 */ {"AutoLock", Kind::Boolean, 1, nullptr},
    /* 18 */ {"AutoLockTime", Kind::Integer, 20, nullptr},
    /* 19 */ {"AutoLockScreenSaver", Kind::Boolean, 1, nullptr},
    /* 20 */ {"AutoLockSessionLock", Kind::Boolean, 1, nullptr},
    /* 21 */ {"AutoBackup", Kind::Boolean, 1, nullptr},
    /* 22 */ {"BackupInterval", Kind::Integer, 0, nullptr},
    /* 23 */ {"BackupLastCheck", Kind::DateTime, 0, nullptr},
    /* 24 */ {"BackupPath", Kind::String, 0, nullptr},
    /* 25 */ {"BackupGrowth", Kind::Integer, 50, nullptr},
    /* 26 */ kNone, kNone, kNone, kNone,
    /* 30 */ {"AutoUpdate", Kind::Boolean, 1, nullptr},
    /* 31 */ {"AutoUpdateInterval", Kind::Integer, 1, nullptr},
    /* 32 */ {"WebUpdateLastCheck", Kind::DateTime, 0, nullptr},
    /* 33 */ {"AllowBetas", Kind::Boolean, 0, nullptr},
    /* 34 */ {"Proxy", Kind::Integer, 1, nullptr},
    /* 35 */ {"ProxyHost", Kind::String, 0, ""},
    /* 36 */ {"ProxyPort", Kind::String, 0, "8080"},
    /* 37 */ {"ProxyUser", Kind::String, 0, ""},
    /* 38 */ {"ProxyPass", Kind::String, 0, ""},
    /* 39 */ {"ProxyAutoConfigURL", Kind::String, 0, nullptr},
    /* 40 */ {"GenerateLength", Kind::Integer, 14, nullptr},
    /* 41 */ {"GenerateDigits", Kind::Integer, 2, nullptr},
    /* 42 */ {"GenerateSymbols", Kind::Integer, 0, nullptr},
    /* 43 */ {"AvoidAmbiguous", Kind::Boolean, 0, nullptr},
    /* 44 */ {"AllowRepeats", Kind::Boolean, 1, nullptr},
    /* 45 */ kNone, kNone, kNone, kNone, kNone,
    /* 50 */ {"ShortCut1", Kind::Integer, 0, nullptr},
    /* 51 */ {"HideLogins", Kind::Boolean, 0, nullptr},
    /* 52 */ {"ExtPageIdx", Kind::Integer, -1, nullptr},
    /* 53 */ {"DownloadThumbs", Kind::Boolean, 1, nullptr},
    /* 54 */ kNone,
    /* 55 */ {"ClearClipboard", Kind::Boolean, 1, nullptr},
    /* 56 */ {"ClearClipboardTime", Kind::Integer, 90, nullptr},
    /* 57 */ {"ClearClipbrdOnExit", Kind::Boolean, 1, nullptr},
    /* 58 */ {"ClearClipbrdIconize", Kind::Boolean, 0, nullptr},
    /* 59 */ {"MinimizeOnCopy", Kind::Boolean, 0, nullptr},
    /* 60 */ {"SplitVert", Kind::Integer, 0, nullptr},
    /* 61 */ {"SplitHorz", Kind::Integer, 0, nullptr},
    /* 62 */ kNone, kNone, kNone,
    /* 65 */ {"ChromeExe", Kind::String, 0, nullptr},
    /* 66 */ {"ChromeDataDir", Kind::String, 0, nullptr},
}};
// clang-format on

// Hot-key values: the virtual key in the low byte, modifier flags above.
constexpr int kCtrl = 0x4000;
constexpr int kAlt = 0x8000;
// Each key code is ORed with the modifier flags. For example, kCtrl | kVkBackslash is 0x40DC, and
// kCtrl | kAlt | kVkSharpS is 0xC0DB.
constexpr int kVkBackslash = 0xDC;  // the "\" key of a US layout
constexpr int kVkSharpS = 0xDB;     // the "ß" key of a German layout

// What the registry holds for the proxy password in place of the password.
constexpr const char* kSecretMarker = "(kept in the Secret Service)";
// The key under which the password is stored, looked up and cleared in the Secret Service. It is
// used apart from the registry value name of id 38.
constexpr const char* kSecretName = "ProxyPass";

// Bounds-checks the id and rejects kNone rows. For ids such as -1, 7 or 67, every caller raises
// EQuillet instead of indexing past the array or using a null name.
const SettingDef& Def(int id) {
    if (id < 0 || id >= kSettingCount || !kSettings[static_cast<size_t>(id)].name)
        throw EQuillet("No value name for setting " + std::to_string(id) + ".");
    return kSettings[static_cast<size_t>(id)];
}

// --- Computed defaults

int DefaultShortCut() {
    const platform::KeyboardLayout keyboard = platform::CurrentKeyboardLayout();
    if (!keyboard.known || keyboard.backslashKey)
        return kCtrl | kVkBackslash;
    if (keyboard.layout == "de")
        return kCtrl | kAlt | kVkSharpS;
    return 0;  // this layout has no key for the hot key
}

std::string DefaultChromeExe() {
    // The first candidate that exists wins. When neither exists, the first path is still returned,
    // so this default is never empty.
    const char* const candidates[] = {"/usr/bin/google-chrome", "/usr/bin/chromium"};
    for (const char* path : candidates)
        if (FileExistsQuiet(path))
            return path;
    return candidates[0];
}

std::string DefaultChromeDataDir() {
    // Prefers an existing google-chrome profile, then a chromium one. When neither is found it
    // falls back to the google-chrome path.
    const std::string config = GetAppDataFolder();
    const std::string google = JoinPath(config, "google-chrome/Default");
    if (IsDirectory(google))
        return google;
    const std::string chromium = JoinPath(config, "chromium/Default");
    if (IsDirectory(chromium))
        return chromium;
    return google;
}

// The four computed ids are handled before Def, since their table text is nullptr. Other ids give
// the table text, or else the table number as text, e.g. 20 becomes "20".
std::string DefaultString(int id, bool createFolder) {
    switch (id) {
        case kSettingBackupPath:
            return GetBackupFolder(createFolder);
        case kSettingProxyAutoConfigURL:
            return GetIEAutoConfigURL();
        case kSettingChromeExe:
            return DefaultChromeExe();
        case kSettingChromeDataDir:
            return DefaultChromeDataDir();
    }
    const SettingDef& def = Def(id);
    if (def.text)
        return def.text;
    return std::to_string(def.number);
}

// Id 50 is computed from the keyboard layout. A row with a text default reads as 0 here, and any
// other row gives its table number, e.g. 90 for id 56.
int DefaultInt(int id) {
    if (id == kSettingShortCut1)
        return DefaultShortCut();
    const SettingDef& def = Def(id);
    if (def.text)
        return 0;
    return def.number;
}

// --- The store. Every write goes through WriteValue, DeleteKey and WriteValueNames.

using StoredValue = std::variant<std::string, int, double>;

// Through the broker client, so that a confined add-on process writes the
// settings through the broker program; outside one they are written directly.
bool WriteValue(const std::string& key, const std::string& name, const StoredValue& value) {
    // The variant alternative picks the broker call. An int or double keeps its type, so
    // ReadInteger or ReadFloat finds it later; a string is written as text.
    platform::Registry store;
    if (const int* number = std::get_if<int>(&value))
        return BrokerRegWriteInteger(store, key, name, *number);
    if (const double* real = std::get_if<double>(&value))
        return BrokerRegWriteFloat(store, key, name, *real);
    return BrokerRegWriteString(store, key, name, std::get<std::string>(value));
}

bool DeleteKey(const std::string& key) {
    platform::Registry store;
    return BrokerRegDeleteKey(store, key);
}

bool WriteValueNames(const std::string& key, const std::vector<std::string>& names) {
    // An empty list writes nothing and reports success. After WriteIgnoreList's DeleteKey, this
    // leaves the key as the delete left it.
    if (names.empty())
        return true;
    // In a protected-mode process the names go through the broker, which gives no result. Here
    // true means only that the request was made.
    if (platform::IsProtectedModeProcess()) {
        platform::Registry store;
        BrokerRegWriteValueNames(store, key, names);  // the broker reports no result per name
        return true;
    }
    // Directly, in one write whose failure is reported.
    std::vector<std::pair<std::string, std::string>> values;
    // Each name becomes a value with an empty string. That is the shape ReadIgnoreList reads back
    // through GetValueNames.
    values.reserve(names.size());
    for (const std::string& name : names)
        values.emplace_back(name, std::string());
    return platform::Registry().WriteStrings(key, values);
}

// The stored text of a string setting; nullopt when missing or of another type.
std::optional<std::string> ReadStoredString(int id) {
    const SettingDef& def = Def(id);
    // A value stored with another type reads as nullopt. GetString then turns it into the default.
    std::optional<std::string> value = platform::Registry().ReadString(kSettingsKey, def.name);
    // The Secret Service is asked only when the stored text equals the marker exactly. Any other
    // text is returned as stored.
    if (id == kSettingProxyPass && value && *value == kSecretMarker) {
        try {
            value = platform::LookupSecret(kSecretName);
        } catch (const EQuillet&) {
            value.reset();  // the Secret Service is gone: the password is not known here
        }
    }
    return value;
}

// Returns the result of the registry write. For id 38 the Secret Service is updated first, so the
// marker is written only after the secret is kept.
bool WriteStoredString(int id, const std::string& value) {
    const SettingDef& def = Def(id);
    if (id != kSettingProxyPass)
        return WriteValue(kSettingsKey, def.name, value);
    // The password itself goes to the Secret Service only; a failure there raises
    // before anything is written.
    if (value.empty()) {
        // An empty password clears the secret and stores an empty string instead of the marker.
        // ReadStoredString then returns the empty text without a lookup.
        try {
            platform::ClearSecret(kSecretName);
        } catch (const EQuillet&) {
            // Without the marker nothing reads a password left behind there.
        }
        return WriteValue(kSettingsKey, def.name, std::string());
    }
    try {
        platform::StoreSecret(kSecretName, "Quillet proxy password", value);
    } catch (const EQuillet& e) {
        // The raised error keeps the Secret Service's message after the explanation. Since the
        // registry is not written, SetString leaves the old value and the cache as they were.
        throw EQuillet(std::string("Quillet cannot keep the proxy password without a Secret Service "
                                   "(a keyring such as GNOME Keyring). ") +
                       e.what());
    }
    return WriteValue(kSettingsKey, def.name, std::string(kSecretMarker));
}

}  // namespace

// One entry per id: the last value read or written while the settings object lives.
class TQlSettings::TCache {
public:
    // Destruction runs Clear, so each held entry goes through WipeHeldText before the array is
    // freed.
    ~TCache() { Clear(); }

    std::string GetString(int id, bool createFolder, bool useCache);
    int ReadInt(int id, bool useCache);
    double GetFloat(int id);
    void SetInt(int id, int value, const std::string& category);
    void SetString(int id, const std::string& value);
    void SetFloat(int id, double value);

private:
    // Returns a copy only when the entry holds exactly T. An empty entry, or one of another type,
    // gives nullopt, and the caller then reads the store. Callers bound-check the id first.
    template <typename T>
    std::optional<T> Get(int id) {
        std::lock_guard lock(m_lock);
        if (const T* value = std::get_if<T>(&m_entries[static_cast<size_t>(id)]))
            return *value;
        return std::nullopt;
    }
    template <typename T>
    void Set(int id, const T& value) {
        std::lock_guard lock(m_lock);
        // The proxy password may sit here.
        platform::crypt2::WipeHeldText(m_entries[static_cast<size_t>(id)]);
        m_entries[static_cast<size_t>(id)] = value;
    }
    void Clear() {
        std::lock_guard lock(m_lock);
        for (Entry& entry : m_entries) {
            platform::crypt2::WipeHeldText(entry);
            entry = std::monostate{};
        }
    }

    using Entry = std::variant<std::monostate, std::string, int, double>;

    std::mutex m_lock;
    // Indexed by setting id, so every id from 0 to 66 has a slot, kNone rows included.
    // std::monostate marks a slot that has not been read or written yet.
    std::array<Entry, kSettingCount> m_entries;
};

// Built by plain concatenation, e.g. category "Web" gives the settings key followed by
// \Categories\Web.
std::string CategorySettingsKey(const std::string& category) {
    return std::string(kSettingsKey) + "\\Categories\\" + category;
}

// Unlike Def, this never raises: an id out of range also gives None.
TQlSettingKind SettingKind(int id) {
    if (id < 0 || id >= kSettingCount)
        return Kind::None;
    return kSettings[static_cast<size_t>(id)].kind;
}

std::string SettingValueName(int id) {
    return Def(id).name;
}

TQlSettingValue SettingDefault(int id, bool createFolder) {
    // Checks the kind first, so an id out of range or a kNone row raises this message instead of
    // Def's. A Boolean default is the table number as bool (id 2 gives true), and DateTime always
    // gives 0.0.
    if (SettingKind(id) == Kind::None)
        throw EQuillet("No default value for setting " + std::to_string(id) + ".");
    switch (SettingKind(id)) {
        case Kind::String:
            return DefaultString(id, createFolder);
        case Kind::Boolean:
            return DefaultInt(id) != 0;
        case Kind::DateTime:
            return 0.0;
        default:
            return DefaultInt(id);
    }
}

// With useCache false only the cached read is skipped; the value read is still cached for later
// Get calls. The bounds check guards Get, since Def has not run yet.
std::string TQlSettings::TCache::GetString(int id, bool createFolder, bool useCache) {
    if (useCache && id >= 0 && id < kSettingCount)
        if (auto cached = Get<std::string>(id)) {
            // The default folder may have been read, and kept, before anybody asked for it.
            if (createFolder && id == kSettingBackupPath && *cached == GetBackupFolder(false))
                GetBackupFolder(true);
            return *cached;
        }
    // Called only for its check: it raises for an id that names no setting, before the store is
    // touched.
    Def(id);
    std::string value;
    // A stored value, even an empty string, wins over the default. Only a missing or wrongly typed
    // value, or a failed Secret Service lookup for id 38, falls to DefaultString.
    if (auto stored = ReadStoredString(id)) {
        value = std::move(*stored);
    } else {
        value = DefaultString(id, createFolder);
    }
    Set(id, value);
    return value;
}

// Booleans and integers share this path. For example, AutoLockTime with nothing stored gives 20
// and caches it, so later cached reads skip the registry.
int TQlSettings::TCache::ReadInt(int id, bool useCache) {
    if (useCache && id >= 0 && id < kSettingCount)
        if (auto cached = Get<int>(id))
            return *cached;
    const SettingDef& def = Def(id);
    const std::optional<std::int32_t> stored = platform::Registry().ReadInteger(kSettingsKey, def.name);
    const int value = stored ? *stored : DefaultInt(id);
    Set(id, value);
    return value;
}

// Has no bypass: a cached entry is always used. A missing value reads as 0.0, the same as
// SettingDefault gives for DateTime, and is cached.
double TQlSettings::TCache::GetFloat(int id) {
    if (id >= 0 && id < kSettingCount)
        if (auto cached = Get<double>(id))
            return *cached;
    const SettingDef& def = Def(id);
    const std::optional<double> stored = platform::Registry().ReadFloat(kSettingsKey, def.name);
    const double value = stored ? *stored : 0.0;
    Set(id, value);
    return value;
}

// A category write goes to that category's subkey and leaves the cache alone, which
// Get(TQlCategorySetting) never reads. Unlike SetString and SetFloat, an integer write is never
// skipped.
void TQlSettings::TCache::SetInt(int id, int value, const std::string& category) {
    const SettingDef& def = Def(id);
    if (!category.empty()) {
        WriteValue(CategorySettingsKey(category), def.name, value);
        return;
    }
    if (WriteValue(kSettingsKey, def.name, value))
        Set(id, value);
}

// Each copy taken for comparing is moved into a SecretUtf8 holder, since the text may be the proxy
// password. The write is skipped only when cache and store both match. For example, ProxyPort
// cached as "8080" but stored as "3128" is still written when set to "8080".
void TQlSettings::TCache::SetString(int id, const std::string& value) {
    Def(id);
    if (std::optional<std::string> cached = Get<std::string>(id)) {
        const platform::crypt2::SecretUtf8 held(std::move(*cached));
        if (held.Get() == value) {
            // Another process may have changed the stored value since.
            if (std::optional<std::string> stored = ReadStoredString(id)) {
                const platform::crypt2::SecretUtf8 storedText(std::move(*stored));
                if (storedText.Get() == value)
                    return;
            }
        }
    }
    // For id 38, WriteStoredString may raise before writing, and then the cache keeps its old
    // entry.
    if (WriteStoredString(id, value))
        Set(id, value);
}

void TQlSettings::TCache::SetFloat(int id, double value) {
    const SettingDef& def = Def(id);
    // Uses exact double equality, so a date-time that differs by any fraction counts as changed
    // and is written.
    if (std::optional<double> cached = Get<double>(id); cached && *cached == value) {
        const std::optional<double> stored = platform::Registry().ReadFloat(kSettingsKey, def.name);
        if (stored && *stored == value)
            return;
    }
    if (WriteValue(kSettingsKey, def.name, value))
        Set(id, value);
}

// The cache starts empty, so the first read of each id reaches the store.
TQlSettings::TQlSettings() : m_cache(std::make_unique<TCache>()) {}

TQlSettings::~TQlSettings() = default;

std::string TQlSettings::GetString(int id, bool createFolder, bool useCache) {
    return Cache().GetString(id, createFolder, useCache);
}

int TQlSettings::ReadInt(int id, bool useCache) {
    return Cache().ReadInt(id, useCache);
}

double TQlSettings::GetFloat(int id) {
    return Cache().GetFloat(id);
}

void TQlSettings::SetInt(int id, int value, const std::string& category) {
    Cache().SetInt(id, value, category);
}

void TQlSettings::SetString(int id, const std::string& value) {
    Cache().SetString(id, value);
}

void TQlSettings::SetFloat(int id, double value) {
    Cache().SetFloat(id, value);
}

// Reads the category's subkey on every call. A missing value falls to the table default, e.g. -1
// for SortColumn, and never to the global value.
int TQlSettings::Get(TQlCategorySetting<int> setting, const std::string& category) {
    const SettingDef& def = Def(setting.id);
    const std::optional<std::int32_t> stored =
        platform::Registry().ReadInteger(CategorySettingsKey(category), def.name);
    return stored ? *stored : DefaultInt(setting.id);
}

// Drops empty value names, so they never become entries. Always returns true.
bool TQlSettings::ReadIgnoreList(std::vector<std::string>& list) {
    list.clear();
    for (std::string& name : platform::Registry().GetValueNames(kIgnoreListKey))
        if (!name.empty())
            list.push_back(std::move(name));
    return true;
}

// Deletes the whole key first, so entries left out of the list disappear, then writes every name.
// The result reports only the second step.
bool TQlSettings::WriteIgnoreList(const std::vector<std::string>& list) {
    DeleteKey(kIgnoreListKey);
    return WriteValueNames(kIgnoreListKey, list);
}

std::optional<std::int32_t> TQlSettings::GetNamedInt(const std::string& name) {
    return platform::Registry().ReadInteger(kSettingsKey, name);
}

// Written through the broker client, like the id settings. GetNamedInt, GetNamedString and
// DeleteNamed use the registry directly.
bool TQlSettings::SetNamedInt(const std::string& name, std::int32_t value) {
    return WriteValue(kSettingsKey, name, value);
}

std::optional<std::string> TQlSettings::GetNamedString(const std::string& name) {
    return platform::Registry().ReadString(kSettingsKey, name);
}

bool TQlSettings::DeleteNamed(const std::string& name) {
    return platform::Registry().DeleteValue(kSettingsKey, name);
}

std::optional<std::vector<std::uint8_t>> TQlSettings::GetBinary(const std::string& key,
                                                                const std::string& name) {
    return platform::Registry().ReadBinary(key, name);
}

bool TQlSettings::SetBinary(const std::string& key, const std::string& name,
                            std::span<const std::uint8_t> bytes) {
    return platform::Registry().WriteBinary(key, name, bytes);
}

namespace {

// The proxy settings on a settings object.
class TQlObjectProxy : public IQlProxySettings {
public:
    // Holds a reference, so the settings object must outlive every proxy object made from it.
    explicit TQlObjectProxy(TQlSettings& settings) : m_settings(settings) {}
    int ProxyMode() override { return m_settings.GetFresh(setting::Proxy); }
    std::string ProxyHost() override { return m_settings.GetFresh(setting::ProxyHost); }
    std::string ProxyPort() override { return m_settings.GetFresh(setting::ProxyPort); }
    // User, password and auto-config URL take the cached value. Once this settings object has
    // cached them, another process's change to them is not seen.
    std::string ProxyUser() override { return m_settings.Get(setting::ProxyUser); }
    std::string ProxyPassword() override { return m_settings.Get(setting::ProxyPass); }
    std::string ProxyAutoConfigURL() override { return m_settings.Get(setting::ProxyAutoConfigURL); }

private:
    TQlSettings& m_settings;
};

}  // namespace

// The returned object holds only a reference to settings; see TQlObjectProxy.
std::shared_ptr<IQlProxySettings> CreateProxySettings(TQlSettings& settings) {
    return std::make_shared<TQlObjectProxy>(settings);
}

}  // namespace quillet
