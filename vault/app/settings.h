#pragma once

#include <memory>
#include <string>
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

// The settings of one program run: the current user's registry key above, read and
// written through the broker client, and the cache of the last value read or written
// per id. The program's startup (or a test fixture) creates one and owns it for as long
// as it runs; while it lives, the free functions below serve it, so a test that makes
// its own starts with an empty cache and leaves nothing behind. Objects nest: the one
// made last serves until it goes, then the one before it serves again. Where none was
// made (a tool, a fuzz target), one made on first use serves for the whole process.
// Safe to use from several threads; a call already running when its object goes
// finishes on that object's values.
class TQlSettings {
public:
    TQlSettings();
    ~TQlSettings();
    TQlSettings(const TQlSettings&) = delete;
    TQlSettings& operator=(const TQlSettings&) = delete;

    // As the free functions of the same name, on this object's cache.
    std::string GetString(int id, bool createFolder = false, bool useCache = true);
    int ReadInt(int id, bool useCache);
    int GetInt(int id) { return ReadInt(id, true); }
    bool ReadBool(int id, bool useCache) { return ReadInt(id, useCache) != 0; }
    bool GetBool(int id) { return ReadBool(id, true); }
    double GetFloat(int id);
    void SetInt(int id, int value, const std::string& category = {});
    void SetBool(int id, bool value, const std::string& category = {}) {
        SetInt(id, value ? 1 : 0, category);
    }
    void SetString(int id, const std::string& value);
    void SetFloat(int id, double value);

    class TCache;  // the values, held by the calls that run on them

private:
    std::shared_ptr<TCache> m_cache;
};

// Reading. With useCache the value last read or written through the settings object
// in force, when there is one.
std::string GetSettingString(int id, bool createFolder = false, bool useCache = true);
int ReadSettingInt(int id, bool useCache);
int GetSettingInt(int id);
bool ReadSettingBool(int id, bool useCache);
bool GetSettingBool(int id);
double GetSettingFloat(int id);
// Ids 10 and 11 under a category's subkey; never cached.
int GetCategorySettingInt(int id, const std::string& category);
bool GetCategorySettingBool(int id, const std::string& category);

// Writing. With a category name the value goes under that category's subkey and the
// cache is left alone. A write is skipped only when both the cache and the
// stored value already hold the value. A write that fails leaves the cache as it was.
void SetSettingInt(int id, int value, const std::string& category = {});
void SetSettingBool(int id, bool value, const std::string& category = {});
void SetSettingString(int id, const std::string& value);
void SetSettingFloat(int id, double value);

// The sites for which saving a login is never offered: domains, or prefixes ending in
// "*". Entries may hold any character, "/" and "\" included.
// Reading clears the list first; a missing Ignore key gives an empty list.
bool ReadIgnoreList(std::vector<std::string>& list);
// Replaces the whole stored list.
bool WriteIgnoreList(const std::vector<std::string>& list);

// The proxy settings (ids 34-39) for the HTTP client, read from here: the mode, host
// and port past the cache, so another process's change counts at once. Each
// program makes these once and hands them to what fetches from the web.
class IQlProxySettings;
std::shared_ptr<IQlProxySettings> CreateProxySettings();

}  // namespace quillet
