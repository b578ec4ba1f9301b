#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace quillet {

// The user's preferences, shared by the desktop program and the browser add-ons, in
// the registry under HKEY_CURRENT_USER "Software\Tamberworks\Quillet", each by a
// fixed id. The settings object in force (TQlSettings below) keeps the last value
// read or written per id; another process's change is seen by a read that bypasses
// that cache.
//
// Booleans are stored as integers 0 or 1, date-times as 8-byte doubles (days since
// 1899-12-30). A missing value, or one stored with another type, reads as the
// default; reads never raise for a value. An id that names no setting raises
// EQuillet "No value name for setting %d.".
//
// The proxy password (id 38) is kept in the desktop's Secret Service; the registry
// holds only a marker for it. Without a Secret Service it cannot be kept, and setting
// it raises EQuillet rather than storing it in the clear.

enum : int {
    kSettingLocation = 0,
    kSettingPageIndex = 1,
    kSettingSounds = 2,
    kSettingDoubleClick = 3,
    kSettingWebBrowser = 4,
    kSettingAutoSave = 5,
    kSettingAutoSubmit = 6,
    kSettingAdvancedOpts = 8,
    kSettingConcealPasswords = 9,
    kSettingSortColumn = 10,  // per category
    kSettingDescending = 11,  // per category
    kSettingSelectFirstItem = 12,
    kSettingGeneratedPasswords = 13,
    kSettingViewItemCounts = 14,
    kSettingDefaultCategory = 15,
    kSettingTrayIcon = 16,
    kSettingAutoLock = 17,
    kSettingAutoLockTime = 18,
    kSettingAutoLockScreenSaver = 19,
    kSettingAutoLockSessionLock = 20,
    kSettingAutoBackup = 21,
    kSettingBackupInterval = 22,
    kSettingBackupLastCheck = 23,
    kSettingBackupPath = 24,
    kSettingBackupGrowth = 25,
    kSettingAutoUpdate = 30,
    kSettingAutoUpdateInterval = 31,
    kSettingWebUpdateLastCheck = 32,
    kSettingAllowBetas = 33,
    kSettingProxy = 34,
    kSettingProxyHost = 35,
    kSettingProxyPort = 36,
    kSettingProxyUser = 37,
    kSettingProxyPass = 38,
    kSettingProxyAutoConfigURL = 39,
    kSettingGenerateLength = 40,
    kSettingGenerateDigits = 41,
    kSettingGenerateSymbols = 42,
    kSettingAvoidAmbiguous = 43,
    kSettingAllowRepeats = 44,
    kSettingShortCut1 = 50,
    kSettingHideLogins = 51,
    kSettingExtPageIdx = 52,
    kSettingDownloadThumbs = 53,
    kSettingClearClipboard = 55,
    kSettingClearClipboardTime = 56,
    kSettingClearClipbrdOnExit = 57,
    kSettingClearClipbrdIconize = 58,
    kSettingMinimizeOnCopy = 59,
    kSettingSplitVert = 60,
    kSettingSplitHorz = 61,
    kSettingChromeExe = 65,
    kSettingChromeDataDir = 66,
};
constexpr int kSettingCount = 67;  // ids 0-66

enum class TQlSettingKind { None, String, Integer, Boolean, DateTime };

// The registry key of the settings, of one category's settings (ids 10 and 11), and of
// the Ignore list.
extern const char* const kSettingsKey;
std::string CategorySettingsKey(const std::string& category);
extern const char* const kIgnoreListKey;

// The table: kind None for an id that names no setting (no error).
TQlSettingKind SettingKind(int id);
// The registry value name; raises "No value name for setting %d." for an id that names none.
std::string SettingValueName(int id);
// The default, computed where the table says so (id 24 creates its folder with
// createFolder); raises "No default value for setting %d." for an id that names none.
using TQlSettingValue = std::variant<std::string, int, bool, double>;
TQlSettingValue SettingDefault(int id, bool createFolder = false);

// A setting's id with the type its value is read and written as (a date-time as
// double). Ids 10 and 11 are kept per category and have a type of their own.
template <typename T>
struct TQlSetting {
    int id;
};
template <typename T>
struct TQlCategorySetting {
    int id;
};

// Every setting, typed: TQlSettings::Get(setting::AutoLock) is a bool.
namespace setting {
inline constexpr TQlSetting<std::string> Location{kSettingLocation};
inline constexpr TQlSetting<int> PageIndex{kSettingPageIndex};
inline constexpr TQlSetting<bool> Sounds{kSettingSounds};
inline constexpr TQlSetting<int> DoubleClick{kSettingDoubleClick};
inline constexpr TQlSetting<std::string> WebBrowser{kSettingWebBrowser};
inline constexpr TQlSetting<bool> AutoSave{kSettingAutoSave};
inline constexpr TQlSetting<bool> AutoSubmit{kSettingAutoSubmit};
inline constexpr TQlSetting<bool> AdvancedOpts{kSettingAdvancedOpts};
inline constexpr TQlSetting<bool> ConcealPasswords{kSettingConcealPasswords};
inline constexpr TQlCategorySetting<int> SortColumn{kSettingSortColumn};
inline constexpr TQlCategorySetting<bool> Descending{kSettingDescending};
inline constexpr TQlSetting<bool> SelectFirstItem{kSettingSelectFirstItem};
inline constexpr TQlSetting<bool> GeneratedPasswords{kSettingGeneratedPasswords};
inline constexpr TQlSetting<bool> ViewItemCounts{kSettingViewItemCounts};
inline constexpr TQlSetting<std::string> DefaultCategory{kSettingDefaultCategory};
inline constexpr TQlSetting<bool> TrayIcon{kSettingTrayIcon};
inline constexpr TQlSetting<bool> AutoLock{kSettingAutoLock};
inline constexpr TQlSetting<int> AutoLockTime{kSettingAutoLockTime};
inline constexpr TQlSetting<bool> AutoLockScreenSaver{kSettingAutoLockScreenSaver};
inline constexpr TQlSetting<bool> AutoLockSessionLock{kSettingAutoLockSessionLock};
inline constexpr TQlSetting<bool> AutoBackup{kSettingAutoBackup};
inline constexpr TQlSetting<int> BackupInterval{kSettingBackupInterval};
inline constexpr TQlSetting<double> BackupLastCheck{kSettingBackupLastCheck};
inline constexpr TQlSetting<std::string> BackupPath{kSettingBackupPath};
inline constexpr TQlSetting<int> BackupGrowth{kSettingBackupGrowth};
inline constexpr TQlSetting<bool> AutoUpdate{kSettingAutoUpdate};
inline constexpr TQlSetting<int> AutoUpdateInterval{kSettingAutoUpdateInterval};
inline constexpr TQlSetting<double> WebUpdateLastCheck{kSettingWebUpdateLastCheck};
inline constexpr TQlSetting<bool> AllowBetas{kSettingAllowBetas};
inline constexpr TQlSetting<int> Proxy{kSettingProxy};
inline constexpr TQlSetting<std::string> ProxyHost{kSettingProxyHost};
inline constexpr TQlSetting<std::string> ProxyPort{kSettingProxyPort};
inline constexpr TQlSetting<std::string> ProxyUser{kSettingProxyUser};
inline constexpr TQlSetting<std::string> ProxyPass{kSettingProxyPass};
inline constexpr TQlSetting<std::string> ProxyAutoConfigURL{kSettingProxyAutoConfigURL};
inline constexpr TQlSetting<int> GenerateLength{kSettingGenerateLength};
inline constexpr TQlSetting<int> GenerateDigits{kSettingGenerateDigits};
inline constexpr TQlSetting<int> GenerateSymbols{kSettingGenerateSymbols};
inline constexpr TQlSetting<bool> AvoidAmbiguous{kSettingAvoidAmbiguous};
inline constexpr TQlSetting<bool> AllowRepeats{kSettingAllowRepeats};
inline constexpr TQlSetting<int> ShortCut1{kSettingShortCut1};
inline constexpr TQlSetting<bool> HideLogins{kSettingHideLogins};
inline constexpr TQlSetting<int> ExtPageIdx{kSettingExtPageIdx};
inline constexpr TQlSetting<bool> DownloadThumbs{kSettingDownloadThumbs};
inline constexpr TQlSetting<bool> ClearClipboard{kSettingClearClipboard};
inline constexpr TQlSetting<int> ClearClipboardTime{kSettingClearClipboardTime};
inline constexpr TQlSetting<bool> ClearClipbrdOnExit{kSettingClearClipbrdOnExit};
inline constexpr TQlSetting<bool> ClearClipbrdIconize{kSettingClearClipbrdIconize};
inline constexpr TQlSetting<bool> MinimizeOnCopy{kSettingMinimizeOnCopy};
inline constexpr TQlSetting<int> SplitVert{kSettingSplitVert};
inline constexpr TQlSetting<int> SplitHorz{kSettingSplitHorz};
inline constexpr TQlSetting<std::string> ChromeExe{kSettingChromeExe};
inline constexpr TQlSetting<std::string> ChromeDataDir{kSettingChromeDataDir};
}  // namespace setting

// The settings of one program run: the current user's registry key above, read and
// written through the broker client, and the cache of the last value read or written
// per id. The program's context (or a test fixture) creates one, owns it for as long
// as it runs and hands it to what reads or writes settings; nothing else reaches it,
// so a test that makes its own starts with an empty cache and leaves nothing behind.
// Safe to use from several threads.
class TQlSettings {
public:
    TQlSettings();
    ~TQlSettings();
    TQlSettings(const TQlSettings&) = delete;
    TQlSettings& operator=(const TQlSettings&) = delete;

    // The value last read or written through this object, else the stored one.
    bool Get(TQlSetting<bool> setting) { return ReadInt(setting.id, true) != 0; }
    int Get(TQlSetting<int> setting) { return ReadInt(setting.id, true); }
    double Get(TQlSetting<double> setting) { return GetFloat(setting.id); }
    // createFolder: the default backup folder is created when it is the answer.
    std::string Get(TQlSetting<std::string> setting, bool createFolder = false) {
        return GetString(setting.id, createFolder, true);
    }
    // The stored value past the cache, so another process's change counts at once.
    bool GetFresh(TQlSetting<bool> setting) { return ReadInt(setting.id, false) != 0; }
    int GetFresh(TQlSetting<int> setting) { return ReadInt(setting.id, false); }
    std::string GetFresh(TQlSetting<std::string> setting) { return GetString(setting.id, false, false); }

    // A write is skipped only when both the cache and the stored value already hold
    // the value; a write that fails leaves the cache as it was. The value has the
    // setting's own type: Set(setting::AutoLock, 5) does not compile.
    template <typename T, typename V>
    requires std::same_as<T, std::remove_cvref_t<V>>
    void Set(TQlSetting<T> setting, V&& value) {
        if constexpr (std::is_same_v<T, bool>)
            SetInt(setting.id, value ? 1 : 0, {});
        else if constexpr (std::is_same_v<T, int>)
            SetInt(setting.id, value, {});
        else if constexpr (std::is_same_v<T, double>)
            SetFloat(setting.id, value);
        else
            SetString(setting.id, value);
    }

    // Under the category's subkey; never cached.
    int Get(TQlCategorySetting<int> setting, const std::string& category);
    bool Get(TQlCategorySetting<bool> setting, const std::string& category) {
        return Get(TQlCategorySetting<int>{setting.id}, category) != 0;
    }
    template <typename T, typename V>
    requires std::same_as<T, std::remove_cvref_t<V>>
    void Set(TQlCategorySetting<T> setting, const std::string& category, V&& value) {
        SetInt(setting.id, static_cast<int>(value), category);
    }

    // The sites for which saving a login is never offered: domains, or prefixes
    // ending in "*". Entries may hold any character, "/" and "\" included. Never
    // cached: another process's change counts at once. Reading clears the list
    // first; a missing list reads empty.
    bool ReadIgnoreList(std::vector<std::string>& list);
    // Replaces the whole stored list.
    bool WriteIgnoreList(const std::vector<std::string>& list);

    // Values of the settings key named by what keeps them rather than by an id
    // (remembered answers, the domain list's key); never cached. A missing value,
    // or one of another type, reads as nullopt; a write or delete that fails
    // gives false.
    std::optional<std::int32_t> GetNamedInt(const std::string& name);
    bool SetNamedInt(const std::string& name, std::int32_t value);
    std::optional<std::string> GetNamedString(const std::string& name);
    bool DeleteNamed(const std::string& name);
    // A binary value of a key of the program's own (a window's place); written
    // directly, as only the desktop program keeps such values.
    std::optional<std::vector<std::uint8_t>> GetBinary(const std::string& key, const std::string& name);
    bool SetBinary(const std::string& key, const std::string& name, std::span<const std::uint8_t> bytes);

    class TCache;  // the values

private:
    TCache& Cache() const { return *m_cache; }
    std::string GetString(int id, bool createFolder, bool useCache);
    int ReadInt(int id, bool useCache);
    double GetFloat(int id);
    void SetInt(int id, int value, const std::string& category);
    void SetString(int id, const std::string& value);
    void SetFloat(int id, double value);

    std::unique_ptr<TCache> m_cache;
};

// The proxy settings (ids 34-39) for the HTTP client, read from here: the mode, host
// and port past the cache, so another process's change counts at once. Each
// program makes these once and hands them to what fetches from the web.
class IQlProxySettings;
std::shared_ptr<IQlProxySettings> CreateProxySettings(TQlSettings& settings);

}  // namespace quillet
