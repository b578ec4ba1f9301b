/*
 * Tests TQlSettings and its free helpers against the design's settings table. It covers names,
 * kinds and defaults per id, and the errors for ids that name nothing. It also covers the stored
 * form of each kind, the per-object cache that Get fills and GetFresh bypasses and refreshes, and
 * writes that are skipped when unchanged or fail without touching the cache. Further tests cover
 * category subkeys, the ignore list, named and binary values, computed defaults, proxy settings
 * and use from several threads. Helpers derive expected rows from the typed constants, capture
 * EQuillet messages, and turn the store's file into a folder so that writes fail.
 */
#include "vault/app/settings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/errors.h"
#include "platform/registry.h"
#include "tests/support/child_process.h"
#include "tests/support/test_env.h"
#include "tests/support/xvfb.h"
#include "vault/files/file_procs.h"
#include "vault/net/proxy.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using platform::Registry;

// Every test starts with an empty registry and an empty cache.
class SettingsTest : public ::testing::Test {
protected:
    // With DISPLAY cleared, any default that looks for an X display finds none; the hot key test
    // relies on this and may leave DISPLAY set if an assertion ends it early.
    void SetUp() override { ::unsetenv("DISPLAY"); }

    // Declared before m_settings, so the scoped environment exists before the settings object is
    // built, and it is destroyed after it.
    test::ScopedUserEnvironment m_env;
    TQlSettings m_settings;  // fresh for each test
};

using Kind = TQlSettingKind;

// One row of the design table: the id, its stored value name, its kind and its default; number
// matters only for integers and booleans.
struct TableRow {
    int id;
    const char* name;
    Kind kind;
    int number;        // default of integers and booleans
    const char* text;  // default of strings; nullptr where computed
};

// Written from the settings table of the design, not from the code.
const TableRow kTable[] = {
    {0, "Location", Kind::String, 0, ""},
    {1, "PageIndex", Kind::Integer, 0, nullptr},
    {2, "Sounds", Kind::Boolean, 1, nullptr},
    {3, "DoubleClick", Kind::Integer, 0, nullptr},
    {4, "WebBrowser", Kind::String, 0, ""},
    {5, "AutoSave", Kind::Boolean, 1, nullptr},
    {6, "AutoSubmit", Kind::Boolean, 1, nullptr},
    {8, "AdvancedOpts", Kind::Boolean, 0, nullptr},
    {9, "ConcealPasswords", Kind::Boolean, 1, nullptr},
    {10, "SortColumn", Kind::Integer, -1, nullptr},
    {11, "Descending", Kind::Boolean, 0, nullptr},
    {12, "SelectFirstItem", Kind::Boolean, 0, nullptr},
    {13, "GeneratedPasswords", Kind::Boolean, 0, nullptr},
    {14, "ViewItemCounts", Kind::Boolean, 1, nullptr},
    {15, "DefaultCategory", Kind::String, 0, ""},
    {16, "TrayIcon", Kind::Boolean, 0, nullptr},
    {17, "AutoLock", Kind::Boolean, 1, nullptr},
    {18, "AutoLockTime", Kind::Integer, 20, nullptr},
    {19, "AutoLockScreenSaver", Kind::Boolean, 1, nullptr},
    {20, "AutoLockSessionLock", Kind::Boolean, 1, nullptr},
    {21, "AutoBackup", Kind::Boolean, 1, nullptr},
    {22, "BackupInterval", Kind::Integer, 0, nullptr},
    {23, "BackupLastCheck", Kind::DateTime, 0, nullptr},
    {24, "BackupPath", Kind::String, 0, nullptr},
    {25, "BackupGrowth", Kind::Integer, 50, nullptr},
    {30, "AutoUpdate", Kind::Boolean, 1, nullptr},
    {31, "AutoUpdateInterval", Kind::Integer, 1, nullptr},
    {32, "WebUpdateLastCheck", Kind::DateTime, 0, nullptr},
    {33, "AllowBetas", Kind::Boolean, 0, nullptr},
    {34, "Proxy", Kind::Integer, 1, nullptr},
    {35, "ProxyHost", Kind::String, 0, ""},
    {36, "ProxyPort", Kind::String, 0, "8080"},
    {37, "ProxyUser", Kind::String, 0, ""},
    {38, "ProxyPass", Kind::String, 0, ""},
    {39, "ProxyAutoConfigURL", Kind::String, 0, nullptr},
    {40, "GenerateLength", Kind::Integer, 14, nullptr},
    {41, "GenerateDigits", Kind::Integer, 2, nullptr},
    {42, "GenerateSymbols", Kind::Integer, 0, nullptr},
    {43, "AvoidAmbiguous", Kind::Boolean, 0, nullptr},
    {44, "AllowRepeats", Kind::Boolean, 1, nullptr},
    {50, "ShortCut1", Kind::Integer, 0, nullptr},
    {51, "HideLogins", Kind::Boolean, 0, nullptr},
    {52, "ExtPageIdx", Kind::Integer, -1, nullptr},
    {53, "DownloadThumbs", Kind::Boolean, 1, nullptr},
    {55, "ClearClipboard", Kind::Boolean, 1, nullptr},
    {56, "ClearClipboardTime", Kind::Integer, 90, nullptr},
    {57, "ClearClipbrdOnExit", Kind::Boolean, 1, nullptr},
    {58, "ClearClipbrdIconize", Kind::Boolean, 0, nullptr},
    {59, "MinimizeOnCopy", Kind::Boolean, 0, nullptr},
    {60, "SplitVert", Kind::Integer, 0, nullptr},
    {61, "SplitHorz", Kind::Integer, 0, nullptr},
    {65, "ChromeExe", Kind::String, 0, nullptr},
    {66, "ChromeDataDir", Kind::String, 0, nullptr},
};
// The ids in the gaps of kTable between 0 and 66: 7, 26 to 29, 45 to 49, 54 and 62 to 64. None of
// them may name a setting.
const int kUnnamed[] = {7, 26, 27, 28, 29, 45, 46, 47, 48, 49, 54, 62, 63, 64};

// Returns the what() text of an EQuillet thrown by call, or a marker when nothing is thrown; any
// other exception type escapes and fails the test.
std::string RaisedBy(const std::function<void()>& call) {
    try {
        call();
    } catch (const EQuillet& e) {
        return e.what();
    }
    return "(nothing raised)";
}

// The kind a typed constant reads and writes as.
template <typename T>
Kind KindOf(TQlSetting<T>) {
    // if constexpr compiles only the matching branch; any type other than string, bool or int
    // counts as DateTime, which is how TQlSetting<double> is used below.
    if constexpr (std::is_same_v<T, std::string>)
        return Kind::String;
    else if constexpr (std::is_same_v<T, bool>)
        return Kind::Boolean;
    else if constexpr (std::is_same_v<T, int>)
        return Kind::Integer;
    else
        return Kind::DateTime;
}
template <typename T>
Kind KindOf(TQlCategorySetting<T>) {
    // A category constant is taken as Boolean when its type is bool and as Integer otherwise.
    return std::is_same_v<T, bool> ? Kind::Boolean : Kind::Integer;
}

struct ConstantRow {
    const char* name;
    int id;
    Kind kind;
};
// Pairs the expected name with the constant's id and the kind implied by its C++ type, so a
// constant declared with the wrong type shows up as a kind mismatch.
template <typename Setting>
ConstantRow Row(const char* name, Setting constant) {
    return {name, constant.id, KindOf(constant)};
}

// On an empty store, Get must give each row's default. String rows with computed defaults (nullptr
// text) and ShortCut1 skip only the value check.
TEST_F(SettingsTest, TableOfNamesKindsAndDefaults) {
    for (const TableRow& row : kTable) {
        // The id is traced so that a failure names its row.
        SCOPED_TRACE(row.id);
        EXPECT_EQ(SettingValueName(row.id), row.name);
        EXPECT_EQ(SettingKind(row.id), row.kind);
        switch (row.kind) {
            case Kind::String:
                if (row.text) {
                    EXPECT_EQ(m_settings.Get(TQlSetting<std::string>{row.id}), row.text);
                }
                break;
            case Kind::Integer:
                // ShortCut1's default depends on the keyboard layout and is tested in
                // HotKeyDefaultFollowsTheKeyboardLayout.
                if (row.id != kSettingShortCut1) {
                    EXPECT_EQ(m_settings.Get(TQlSetting<int>{row.id}), row.number);
                }
                break;
            case Kind::Boolean:
                EXPECT_EQ(m_settings.Get(TQlSetting<bool>{row.id}), row.number != 0);
                // std::get throws std::bad_variant_access if SettingDefault holds anything but a
                // bool for a boolean setting.
                EXPECT_EQ(std::get<bool>(SettingDefault(row.id)), row.number != 0);
                break;
            case Kind::DateTime:
                EXPECT_EQ(m_settings.Get(TQlSetting<double>{row.id}), 0.0);
                break;
            // A table row whose id the code does not know would land here.
            case Kind::None:
                ADD_FAILURE();
        }
    }
    // Reading defaults writes nothing.
    EXPECT_FALSE(Registry().KeyExists(kSettingsKey));
}

// The list pairs each constant with the name it must have; the kind is derived from its type
// through Row.
TEST_F(SettingsTest, EveryTypedConstantNamesItsSettingWithItsKind) {
    const ConstantRow constants[] = {
        Row("Location", setting::Location),
        Row("PageIndex", setting::PageIndex),
        Row("Sounds", setting::Sounds),
        Row("DoubleClick", setting::DoubleClick),
        Row("WebBrowser", setting::WebBrowser),
        Row("AutoSave", setting::AutoSave),
        Row("AutoSubmit", setting::AutoSubmit),
        Row("AdvancedOpts", setting::AdvancedOpts),
        Row("ConcealPasswords", setting::ConcealPasswords),
        Row("SortColumn", setting::SortColumn),
        Row("Descending", setting::Descending),
        Row("SelectFirstItem", setting::SelectFirstItem),
        Row("GeneratedPasswords", setting::GeneratedPasswords),
        Row("ViewItemCounts", setting::ViewItemCounts),
        Row("DefaultCategory", setting::DefaultCategory),
        Row("TrayIcon", setting::TrayIcon),
        Row("AutoLock", setting::AutoLock),
        Row("AutoLockTime", setting::AutoLockTime),
        Row("AutoLockScreenSaver", setting::AutoLockScreenSaver),
        Row("AutoLockSessionLock", setting::AutoLockSessionLock),
        Row("AutoBackup", setting::AutoBackup),
        Row("BackupInterval", setting::BackupInterval),
        Row("BackupLastCheck", setting::BackupLastCheck),
        Row("BackupPath", setting::BackupPath),
        Row("BackupGrowth", setting::BackupGrowth),
        Row("AutoUpdate", setting::AutoUpdate),
        Row("AutoUpdateInterval", setting::AutoUpdateInterval),
        Row("WebUpdateLastCheck", setting::WebUpdateLastCheck),
        Row("AllowBetas", setting::AllowBetas),
        Row("Proxy", setting::Proxy),
        Row("ProxyHost", setting::ProxyHost),
        Row("ProxyPort", setting::ProxyPort),
        Row("ProxyUser", setting::ProxyUser),
        Row("ProxyPass", setting::ProxyPass),
        Row("ProxyAutoConfigURL", setting::ProxyAutoConfigURL),
        Row("GenerateLength", setting::GenerateLength),
        Row("GenerateDigits", setting::GenerateDigits),
        Row("GenerateSymbols", setting::GenerateSymbols),
        Row("AvoidAmbiguous", setting::AvoidAmbiguous),
        Row("AllowRepeats", setting::AllowRepeats),
        Row("ShortCut1", setting::ShortCut1),
        Row("HideLogins", setting::HideLogins),
        Row("ExtPageIdx", setting::ExtPageIdx),
        Row("DownloadThumbs", setting::DownloadThumbs),
        Row("ClearClipboard", setting::ClearClipboard),
        Row("ClearClipboardTime", setting::ClearClipboardTime),
        Row("ClearClipbrdOnExit", setting::ClearClipbrdOnExit),
        Row("ClearClipbrdIconize", setting::ClearClipbrdIconize),
        Row("MinimizeOnCopy", setting::MinimizeOnCopy),
        Row("SplitVert", setting::SplitVert),
        Row("SplitHorz", setting::SplitHorz),
        Row("ChromeExe", setting::ChromeExe),
        Row("ChromeDataDir", setting::ChromeDataDir),
    };
    // The ids reached through the constants, gathered to compare with the table.
    std::set<int> named;
    for (const ConstantRow& c : constants) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SettingValueName(c.id), c.name);
        EXPECT_EQ(SettingKind(c.id), c.kind);
        named.insert(c.id);
    }
    std::set<int> table;
    for (const TableRow& row : kTable)
        table.insert(row.id);
    // Set equality fails both for a table id that no constant has and for a constant whose id is
    // not in the table.
    EXPECT_EQ(named, table) << "every setting has one constant";
}

// Every accessor, typed or category, reading or writing, must raise the same message for an id
// with no name. SettingDefault raises its own message, and none of these failed calls creates the
// settings key.
TEST_F(SettingsTest, IdsThatNameNoSettingRaise) {
    std::vector<int> ids(std::begin(kUnnamed), std::end(kUnnamed));
    // -1 and 67 lie just outside the range of ids 0 to 66.
    ids.push_back(-1);
    ids.push_back(67);
    for (int id : ids) {
        SCOPED_TRACE(id);
        // For id 7 this is "No value name for setting 7.".
        const std::string noName = "No value name for setting " + std::to_string(id) + ".";
        EXPECT_EQ(SettingKind(id), Kind::None);
        EXPECT_EQ(RaisedBy([&] { SettingValueName(id); }), noName);
        EXPECT_EQ(RaisedBy([&] { m_settings.Get(TQlSetting<std::string>{id}); }), noName);
        EXPECT_EQ(RaisedBy([&] { m_settings.GetFresh(TQlSetting<std::string>{id}); }), noName);
        EXPECT_EQ(RaisedBy([&] { m_settings.Get(TQlSetting<int>{id}); }), noName);
        EXPECT_EQ(RaisedBy([&] { m_settings.GetFresh(TQlSetting<int>{id}); }), noName);
        EXPECT_EQ(RaisedBy([&] { m_settings.Get(TQlSetting<bool>{id}); }), noName);
        EXPECT_EQ(RaisedBy([&] { m_settings.Get(TQlSetting<double>{id}); }), noName);
        EXPECT_EQ(RaisedBy([&] { m_settings.Get(TQlCategorySetting<int>{id}, "Logins"); }), noName);
        EXPECT_EQ(RaisedBy([&] { m_settings.Set(TQlSetting<int>{id}, 1); }), noName);
        EXPECT_EQ(RaisedBy([&] { m_settings.Set(TQlSetting<bool>{id}, true); }), noName);
        EXPECT_EQ(RaisedBy([&] { m_settings.Set(TQlSetting<std::string>{id}, "x"s); }), noName);
        EXPECT_EQ(RaisedBy([&] { m_settings.Set(TQlSetting<double>{id}, 1.0); }), noName);
        EXPECT_EQ(RaisedBy([&] { m_settings.Set(TQlCategorySetting<int>{id}, "Logins", 1); }), noName);
        EXPECT_EQ(RaisedBy([&] { SettingDefault(id); }),
                  "No default value for setting " + std::to_string(id) + ".");
    }
    EXPECT_FALSE(Registry().KeyExists(kSettingsKey));
}

// A stored value whose type does not match the setting's kind reads as the default. An integer
// port gives "8080", the string "5" gives the lock time 20 and the string "0" gives Sounds true.
// An integer or a four-byte binary gives the date-time 0.0, and a string SortColumn in a category
// gives -1.
TEST_F(SettingsTest, ValuesOfAnotherTypeReadAsTheDefault) {
    Registry reg;
    ASSERT_TRUE(reg.WriteInteger(kSettingsKey, "ProxyPort", 3128));
    ASSERT_TRUE(reg.WriteString(kSettingsKey, "AutoLockTime", "5"));
    ASSERT_TRUE(reg.WriteString(kSettingsKey, "Sounds", "0"));
    ASSERT_TRUE(reg.WriteInteger(kSettingsKey, "BackupLastCheck", 7));
    const std::uint8_t four[] = {1, 2, 3, 4};
    ASSERT_TRUE(reg.WriteBinary(kSettingsKey, "WebUpdateLastCheck", four));
    ASSERT_TRUE(reg.WriteString(CategorySettingsKey("Logins"), "SortColumn", "2"));

    EXPECT_EQ(m_settings.Get(setting::ProxyPort), "8080");
    EXPECT_EQ(m_settings.Get(setting::AutoLockTime), 20);
    EXPECT_TRUE(m_settings.Get(setting::Sounds));
    EXPECT_EQ(m_settings.Get(setting::BackupLastCheck), 0.0);
    EXPECT_EQ(m_settings.Get(setting::WebUpdateLastCheck), 0.0);
    EXPECT_EQ(m_settings.Get(setting::SortColumn, "Logins"), -1);
}

// Booleans are stored as integers 1 and 0, integers and strings as themselves, and a date-time as
// the eight bytes of its double.
TEST_F(SettingsTest, StoredFormsMeanTheSameEverywhere) {
    m_settings.Set(setting::TrayIcon, true);
    m_settings.Set(setting::Sounds, false);
    m_settings.Set(setting::BackupLastCheck, 45000.25);
    m_settings.Set(setting::Location, "/home/u/Quillet.tamberkeychain"s);
    m_settings.Set(setting::AutoLockTime, 7);

    Registry reg;
    EXPECT_EQ(reg.ReadInteger(kSettingsKey, "TrayIcon"), 1);
    EXPECT_EQ(reg.ReadInteger(kSettingsKey, "Sounds"), 0);
    EXPECT_EQ(reg.ReadInteger(kSettingsKey, "AutoLockTime"), 7);
    EXPECT_EQ(reg.ReadString(kSettingsKey, "Location"), "/home/u/Quillet.tamberkeychain");
    const auto bytes = reg.ReadBinary(kSettingsKey, "BackupLastCheck");
    ASSERT_TRUE(bytes);
    ASSERT_EQ(bytes->size(), 8u);
    double stored = 0;
    // The eight bytes are copied back into a double in host order, so 45000.25 must come out
    // exactly.
    std::memcpy(&stored, bytes->data(), 8);
    EXPECT_EQ(stored, 45000.25);

    // Any integer but 0 reads as true.
    reg.WriteInteger(kSettingsKey, "AllowBetas", 5);
    // AllowBetas has not been read yet in this test, so Get reaches the store and reads 5 as true.
    EXPECT_TRUE(m_settings.Get(setting::AllowBetas));
    reg.WriteInteger(kSettingsKey, "AllowBetas", -1);
    // After the previous Get, AllowBetas is cached as true, so only GetFresh proves that -1 is
    // read as true.
    EXPECT_TRUE(m_settings.GetFresh(setting::AllowBetas));
}

TEST_F(SettingsTest, CacheHoldsUntilAReadBypassesIt) {
    Registry reg;
    // These first reads cache the defaults 1 and the empty string.
    EXPECT_EQ(m_settings.Get(setting::Proxy), 1);
    EXPECT_EQ(m_settings.Get(setting::ProxyHost), "");
    reg.WriteInteger(kSettingsKey, "Proxy", 2);
    reg.WriteString(kSettingsKey, "ProxyHost", "proxy.example");

    // The store now holds 2 and proxy.example, but Get still answers from the cache.
    EXPECT_EQ(m_settings.Get(setting::Proxy), 1);
    EXPECT_EQ(m_settings.Get(setting::ProxyHost), "");
    EXPECT_EQ(m_settings.GetFresh(setting::Proxy), 2);
    EXPECT_EQ(m_settings.GetFresh(setting::ProxyHost), "proxy.example");
    // The bypassing read refreshed the cache.
    EXPECT_EQ(m_settings.Get(setting::Proxy), 2);
    EXPECT_EQ(m_settings.Get(setting::ProxyHost), "proxy.example");

    // A cached boolean and date-time are kept too.
    m_settings.Set(setting::HideLogins, true);
    reg.WriteInteger(kSettingsKey, "HideLogins", 0);
    EXPECT_TRUE(m_settings.Get(setting::HideLogins));
    EXPECT_FALSE(m_settings.GetFresh(setting::HideLogins));
    m_settings.Set(setting::WebUpdateLastCheck, 1.5);
    reg.WriteFloat(kSettingsKey, "WebUpdateLastCheck", 2.5);
    // The cached 1.5 still wins over the 2.5 now in the store.
    EXPECT_EQ(m_settings.Get(setting::WebUpdateLastCheck), 1.5);
}

// Each TQlSettings keeps a cache of its own: reads and writes through one object never change what
// another has cached.
TEST_F(SettingsTest, EachObjectHasItsOwnCache) {
    Registry reg;
    m_settings.Set(setting::ClearClipboardTime, 30);
    reg.WriteInteger(kSettingsKey, "ClearClipboardTime", 60);
    TQlSettings other;
    // other has read nothing yet, so it finds the 60 written straight to the store, while
    // m_settings keeps its cached 30.
    EXPECT_EQ(other.Get(setting::ClearClipboardTime), 60) << "a new object starts empty";
    EXPECT_EQ(m_settings.Get(setting::ClearClipboardTime), 30);

    other.Set(setting::AutoLockTime, 5);
    reg.WriteInteger(kSettingsKey, "AutoLockTime", 6);
    EXPECT_EQ(other.Get(setting::AutoLockTime), 5);
    // m_settings never read AutoLockTime in this test, so it reads the store, where 6 has
    // overwritten other's 5.
    EXPECT_EQ(m_settings.Get(setting::AutoLockTime), 6)
        << "a write through another object is not cached here";
}

// A child process reads this process's write past its own cache and writes new values. This
// process must then see them with GetFresh, and its own Sets must still reach the store.
TEST_F(SettingsTest, AnotherProcessSeesWritesAndWritingBackToTheCachedValueStillWrites) {
    m_settings.Set(setting::WebBrowser, "/usr/bin/firefox"s);
    m_settings.Set(setting::BackupLastCheck, 100.0);
    m_settings.Set(setting::ClearClipboardTime, 30);

    // The other process writes its own values and reads ours past its cache.
    test::ChildProcess other([](const test::ChildProcess::Channel&) {
        TQlSettings own;
        own.Get(setting::AutoSave);  // cached there as the default
        if (own.GetFresh(setting::WebBrowser) != "/usr/bin/firefox")
            return 1;
        own.Set(setting::WebBrowser, "/usr/bin/chromium"s);
        own.Set(setting::BackupLastCheck, 200.0);
        own.Set(setting::ClearClipboardTime, 60);
        // AutoSave is cached as true in the child, so this Set writes a value that differs from
        // the cache.
        own.Set(setting::AutoSave, false);
        return 0;
    });
    ASSERT_EQ(other.Wait(), 0);

    EXPECT_TRUE(m_settings.Get(setting::AutoSubmit));
    // AutoSave was never read here, and GetFresh sees the false written by the child.
    EXPECT_FALSE(m_settings.GetFresh(setting::AutoSave));
    EXPECT_EQ(m_settings.GetFresh(setting::ClearClipboardTime), 60);

    // This process still caches its own values; setting them again must reach the store.
    m_settings.Set(setting::WebBrowser, "/usr/bin/firefox"s);
    m_settings.Set(setting::BackupLastCheck, 100.0);
    Registry reg;
    EXPECT_EQ(reg.ReadString(kSettingsKey, "WebBrowser"), "/usr/bin/firefox");
    EXPECT_EQ(reg.ReadFloat(kSettingsKey, "BackupLastCheck"), 100.0);
}

// When the store's file was last written (every write gives it a later time).
std::pair<long, long> StoreWrittenAt() {
    struct stat st {};
    if (::stat(Registry().FileName().c_str(), &st) != 0)
        return {-1, -1};
    return {static_cast<long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec};
}

// A Set is skipped when both the cache and the store already hold the value, so the file's time
// stays the same.
TEST_F(SettingsTest, SettingTheValueTheCacheAndTheStoreHoldWritesNothing) {
    m_settings.Set(setting::WebBrowser, "/usr/bin/firefox"s);
    m_settings.Set(setting::BackupLastCheck, 100.0);
    const auto written = StoreWrittenAt();
    // The first writes must have created the file, or the comparison below would prove nothing.
    ASSERT_NE(written.first, -1);
    m_settings.Set(setting::WebBrowser, "/usr/bin/firefox"s);
    m_settings.Set(setting::BackupLastCheck, 100.0);
    EXPECT_EQ(StoreWrittenAt(), written);

    // A new value is written.
    m_settings.Set(setting::WebBrowser, "/usr/bin/chromium"s);
    // A different value changes the file's time and reaches the store.
    EXPECT_NE(StoreWrittenAt(), written);
    EXPECT_EQ(Registry().ReadString(kSettingsKey, "WebBrowser"), "/usr/bin/chromium");
}

// While it lives the store's file is a folder: nothing can be written.
class UnwritableStore {
public:
    // fs::rename throws when the store file does not exist yet, so each user writes a setting
    // first. With a folder at the file's path, writing to the store fails.
    UnwritableStore() : m_file(Registry().FileName()) {
        fs::rename(m_file, m_file + ".kept");
        fs::create_directory(m_file);
    }
    // The error_code overloads keep the destructor from throwing. The folder is removed and the
    // kept file is renamed back to the store's path.
    ~UnwritableStore() {
        std::error_code error;
        fs::remove(m_file, error);
        fs::rename(m_file + ".kept", m_file, error);
    }
    // Copying is deleted so that only one object ever restores the file.
    UnwritableStore(const UnwritableStore&) = delete;
    UnwritableStore& operator=(const UnwritableStore&) = delete;

private:
    std::string m_file;
};

// Ordinary settings report a failed write without throwing, and the cache keeps the last value
// that did reach the store.
TEST_F(SettingsTest, AWriteThatFailsLeavesTheCacheAsItWas) {
    m_settings.Set(setting::AutoLockTime, 7);
    m_settings.Set(setting::HideLogins, true);
    m_settings.Set(setting::WebBrowser, "/usr/bin/firefox"s);
    m_settings.Set(setting::BackupLastCheck, 100.0);
    m_settings.Set(setting::SortColumn, "Logins", 2);
    {
        UnwritableStore unwritable;
        // Each of these writes fails, but no exception comes out of Set.
        EXPECT_NO_THROW(m_settings.Set(setting::AutoLockTime, 9));
        EXPECT_NO_THROW(m_settings.Set(setting::HideLogins, false));
        EXPECT_NO_THROW(m_settings.Set(setting::WebBrowser, "/usr/bin/chromium"s));
        EXPECT_NO_THROW(m_settings.Set(setting::BackupLastCheck, 200.0));
        EXPECT_NO_THROW(m_settings.Set(setting::SortColumn, "Logins", 4));
        // Get must still return the old values, so a failed write did not update the cache.
        EXPECT_EQ(m_settings.Get(setting::AutoLockTime), 7);
        EXPECT_TRUE(m_settings.Get(setting::HideLogins));
        EXPECT_EQ(m_settings.Get(setting::WebBrowser), "/usr/bin/firefox");
        EXPECT_EQ(m_settings.Get(setting::BackupLastCheck), 100.0);
    }
    // The store kept the values written before.
    TQlSettings reread;
    // A new object has an empty cache, so these values come from the restored file.
    EXPECT_EQ(reread.Get(setting::AutoLockTime), 7);
    EXPECT_TRUE(reread.Get(setting::HideLogins));
    EXPECT_EQ(reread.Get(setting::WebBrowser), "/usr/bin/firefox");
    EXPECT_EQ(reread.Get(setting::BackupLastCheck), 100.0);
    EXPECT_EQ(reread.Get(setting::SortColumn, "Logins"), 2);
}

// Category settings are stored under a subkey named after the category and are read from the store
// each time. The plain setting with the same id in the main key stays separate.
TEST_F(SettingsTest, CategorySettingsLiveInTheirSubkeyAndAreNotCached) {
    // A plain constant with the category setting's id reads the value in the main settings key.
    const TQlSetting<int> plainSortColumn{kSettingSortColumn};
    EXPECT_EQ(m_settings.Get(plainSortColumn), -1);
    m_settings.Set(setting::SortColumn, "Logins", 3);
    m_settings.Set(setting::Descending, "Logins", true);
    // A 32-character name is accepted as a category name like any other.
    m_settings.Set(setting::SortColumn, "0123456789ABCDEF0123456789ABCDEF", 1);

    Registry reg;
    // The full key is spelled out so that the form CategorySettingsKey gives for Logins is pinned
    // down.
    EXPECT_EQ(reg.ReadInteger("Software\\Tamberworks\\Quillet\\Categories\\Logins", "SortColumn"), 3);
    EXPECT_EQ(reg.ReadInteger("Software\\Tamberworks\\Quillet\\Categories\\Logins", "Descending"), 1);
    EXPECT_FALSE(reg.ValueExists(kSettingsKey, "SortColumn"));
    // Writing the category values left the plain SortColumn at its default -1.
    EXPECT_EQ(m_settings.Get(plainSortColumn), -1);

    EXPECT_EQ(m_settings.Get(setting::SortColumn, "Logins"), 3);
    EXPECT_TRUE(m_settings.Get(setting::Descending, "Logins"));
    EXPECT_EQ(m_settings.Get(setting::SortColumn, "0123456789ABCDEF0123456789ABCDEF"), 1);
    // A category with nothing stored reads the defaults -1 and false.
    EXPECT_EQ(m_settings.Get(setting::SortColumn, "Wallet"), -1);
    EXPECT_FALSE(m_settings.Get(setting::Descending, "Wallet"));

    reg.WriteInteger(CategorySettingsKey("Logins"), "SortColumn", 4);
    // A direct write is seen at once because category values are not cached.
    EXPECT_EQ(m_settings.Get(setting::SortColumn, "Logins"), 4);
}

// Entries containing slashes, backslashes, wildcards and percent signs must come back exactly.
// Order is not kept, so both lists are sorted before they are compared.
TEST_F(SettingsTest, IgnoreListEntriesComeBackUnchanged) {
    const std::vector<std::string> sites = {"example.com", "https://bank.example/login*",
                                            "back\\slash.example", "a/b\\c*", "%2F.example"};
    ASSERT_TRUE(m_settings.WriteIgnoreList(sites));
    // The left-over entry must be gone after the read, which shows that ReadIgnoreList replaces
    // the vector's contents.
    std::vector<std::string> read = {"left over"};
    ASSERT_TRUE(m_settings.ReadIgnoreList(read));
    std::sort(read.begin(), read.end());
    std::vector<std::string> want = sites;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(read, want);
    // Each entry is a value name under the ignore list key with an empty string as its data.
    EXPECT_EQ(Registry().ReadString(kIgnoreListKey, "a/b\\c*"), "");
    // The backslash inside an entry did not create a subkey.
    EXPECT_TRUE(Registry().GetKeyNames(kIgnoreListKey).empty());  // no levels made

    // The whole list is replaced; an empty one leaves no key.
    ASSERT_TRUE(m_settings.WriteIgnoreList({"other.example"}));
    // The return values of these reads are not checked; only the contents of read are.
    m_settings.ReadIgnoreList(read);
    EXPECT_EQ(read, std::vector<std::string>{"other.example"});
    ASSERT_TRUE(m_settings.WriteIgnoreList({}));
    // Writing an empty list removes the key itself.
    EXPECT_FALSE(Registry().KeyExists(kIgnoreListKey));
    m_settings.ReadIgnoreList(read);
    // With no key, the read leaves the vector empty.
    EXPECT_TRUE(read.empty());
}

// Values named by what keeps them share the settings key with the settings and
// keep their stored form: other installations and older runs read them as they are.
TEST_F(SettingsTest, NamedAndBinaryValuesKeepTheirStoredForm) {
    // A named value that is missing reads as nullopt.
    EXPECT_EQ(m_settings.GetNamedInt("MsgAutoType"), std::nullopt);
    ASSERT_TRUE(m_settings.SetNamedInt("MsgAutoType", 2));
    EXPECT_EQ(Registry().ReadInteger(kSettingsKey, "MsgAutoType"), 2);
    EXPECT_EQ(m_settings.GetNamedInt("msgautotype"), 2);  // names match ignoring case
    // Not cached: another process's change counts at once.
    ASSERT_TRUE(Registry().WriteInteger(kSettingsKey, "MsgAutoType", 1));
    EXPECT_EQ(m_settings.GetNamedInt("MsgAutoType"), 1);
    // DeleteNamed returns true when a value was removed and false when there was none.
    ASSERT_TRUE(m_settings.DeleteNamed("MsgAutoType"));
    EXPECT_FALSE(Registry().ValueExists(kSettingsKey, "MsgAutoType"));
    EXPECT_FALSE(m_settings.DeleteNamed("MsgAutoType"));

    // A value of another type reads as none.
    ASSERT_TRUE(Registry().WriteString(kSettingsKey, "DomainListKey", std::string(64, 'A')));
    EXPECT_EQ(m_settings.GetNamedString("DomainListKey"), std::string(64, 'A'));
    EXPECT_EQ(m_settings.GetNamedInt("DomainListKey"), std::nullopt);
    ASSERT_TRUE(Registry().WriteInteger(kSettingsKey, "Number", 3));
    EXPECT_EQ(m_settings.GetNamedString("Number"), std::nullopt);

    // The window key is a subkey of the settings key, and the empty value name addresses its
    // unnamed value.
    const std::string window = std::string(kSettingsKey) + "\\FrmQlMain";
    const std::vector<std::uint8_t> bytes = {1, 0, 0, 0, 255, 7};
    EXPECT_EQ(m_settings.GetBinary(window, ""), std::nullopt);
    ASSERT_TRUE(m_settings.SetBinary(window, "", bytes));
    EXPECT_EQ(Registry().ReadBinary(window, ""), bytes);
    EXPECT_EQ(m_settings.GetBinary(window, ""), bytes);
    // Number holds an integer, so reading it as binary gives nullopt.
    EXPECT_EQ(m_settings.GetBinary(kSettingsKey, "Number"), std::nullopt);
}

// While the store cannot be written, SetNamedInt and SetBinary return false instead of throwing.
// GetNamedInt gives nullopt instead of the 1 written before.
TEST_F(SettingsTest, NamedValuesThatCannotBeWrittenSayFalse) {
    ASSERT_TRUE(m_settings.SetNamedInt("MsgAutoType", 1));
    UnwritableStore store;
    EXPECT_FALSE(m_settings.SetNamedInt("MsgAutoType", 2));
    EXPECT_FALSE(m_settings.SetBinary(kSettingsKey, "Place", std::vector<std::uint8_t>{1, 2}));
    EXPECT_EQ(m_settings.GetNamedInt("MsgAutoType"), std::nullopt);
}

// GetBackupFolder(false) gives the default path without creating it. Get and GetFresh return that
// path, and only Get with true as its second argument creates the folder.
TEST_F(SettingsTest, BackupFolderDefaultIsMadeOnlyWhenAsked) {
    const std::string folder = GetBackupFolder(false);
    EXPECT_EQ(m_settings.GetFresh(setting::BackupPath), folder);
    EXPECT_EQ(m_settings.Get(setting::BackupPath), folder);
    EXPECT_FALSE(fs::exists(folder));
    // Asked for it, the folder is made though the default was read before.
    EXPECT_EQ(m_settings.Get(setting::BackupPath, true), folder);
    EXPECT_TRUE(fs::is_directory(folder));

    m_settings.Set(setting::BackupPath, "/srv/backups"s);
    // A stored path comes back as stored, even when the folder is asked for.
    EXPECT_EQ(m_settings.Get(setting::BackupPath, true), "/srv/backups");
    EXPECT_EQ(m_settings.GetFresh(setting::BackupPath), "/srv/backups");
}

TEST_F(SettingsTest, ChromeDefaultsFindTheProfileFolder) {
    // When /usr/bin/google-chrome is missing, the default is /usr/bin/chromium if that exists, and
    // otherwise still google-chrome's path.
    const std::string exe = m_settings.Get(setting::ChromeExe);
    EXPECT_TRUE(exe == "/usr/bin/google-chrome" || exe == "/usr/bin/chromium") << exe;
    if (!fs::exists("/usr/bin/google-chrome")) {
        EXPECT_EQ(exe, fs::exists("/usr/bin/chromium") ? "/usr/bin/chromium" : "/usr/bin/google-chrome");
    }

    // The profile folder is looked for under the test's own config folder. With neither profile
    // present, google-chrome's path is the default; with only chromium's, chromium's path. When
    // both exist, google-chrome's path wins, and GetFresh is used so that the cached value is not
    // reused.
    const fs::path config = m_env.Root() / "config";
    const std::string google = (config / "google-chrome/Default").string();
    const std::string chromium = (config / "chromium/Default").string();
    EXPECT_EQ(m_settings.GetFresh(setting::ChromeDataDir), google);
    fs::create_directories(chromium);
    EXPECT_EQ(m_settings.GetFresh(setting::ChromeDataDir), chromium);
    fs::create_directories(google);
    EXPECT_EQ(m_settings.GetFresh(setting::ChromeDataDir), google);
}

// The proxy object reads mode, host and port from the store on each call, so another process's
// writes show at once. The user name goes through this settings object's cache.
TEST_F(SettingsTest, ProxySettingsReadThroughTheirObjectAndSeeAnotherProcesssModeAtOnce) {
    const auto proxy = CreateProxySettings(m_settings);
    // The object reports kProxySystem when nothing is stored, and the port falls back to its
    // default 8080.
    EXPECT_EQ(proxy->ProxyMode(), kProxySystem);
    EXPECT_EQ(proxy->ProxyPort(), "8080");
    m_settings.Set(setting::ProxyUser, "me"s);
    EXPECT_EQ(proxy->ProxyUser(), "me");

    // other is built before the store writes but reads nothing until the last line, so its cache
    // is still empty then.
    TQlSettings other;
    Registry reg;  // as another process would write them
    reg.WriteInteger(kSettingsKey, "Proxy", kProxyManual);
    reg.WriteString(kSettingsKey, "ProxyHost", "proxy.example");
    reg.WriteString(kSettingsKey, "ProxyPort", "3128");
    reg.WriteString(kSettingsKey, "ProxyUser", "someone");
    EXPECT_EQ(proxy->ProxyMode(), kProxyManual);
    EXPECT_EQ(proxy->ProxyHost(), "proxy.example");
    EXPECT_EQ(proxy->ProxyPort(), "3128");
    // The user name is the one this object holds; another object reads the stored one.
    EXPECT_EQ(proxy->ProxyUser(), "me");
    EXPECT_EQ(CreateProxySettings(other)->ProxyUser(), "someone");
}

// A keyboard layout name for setxkbmap and the ShortCut1 default expected under it.
struct HotKeyCase {
    const char* layout;
    int want;
};

TEST_F(SettingsTest, HotKeyDefaultFollowsTheKeyboardLayout) {
    // GetFresh is used here and below because the computed default would otherwise be answered
    // from the cache.
    EXPECT_EQ(m_settings.GetFresh(setting::ShortCut1), 0x40DC);  // no X display: Ctrl+"\"

    test::XvfbServer x;
    if (!x.Started())
        GTEST_SKIP() << "Xvfb is not installed";
    ::setenv("DISPLAY", x.Display().c_str(), 1);
    // Each layout has its own expected default; under fr it is 0.
    for (const HotKeyCase& c : {HotKeyCase{"us", 0x40DC}, HotKeyCase{"de", 0xC0DB}, HotKeyCase{"fr", 0},
                                HotKeyCase{"gb", 0x40DC}}) {
        ASSERT_EQ(x.Run(std::string("setxkbmap ") + c.layout), 0) << c.layout;
        EXPECT_EQ(m_settings.GetFresh(setting::ShortCut1), c.want) << c.layout;
    }
    // A stored hot key wins.
    m_settings.Set(setting::ShortCut1, 0x6041);
    // Once a value is stored, it is read instead of the computed default, whatever the layout.
    EXPECT_EQ(m_settings.GetFresh(setting::ShortCut1), 0x6041);
    ::unsetenv("DISPLAY");
}

// DBUS_SESSION_BUS_ADDRESS points at a socket path where nothing listens. Setting the password
// must throw and leave nothing cached or stored. The password's text must not appear in the file.
TEST_F(SettingsTest, ProxyPasswordIsNeverStoredInTheClearWithoutASecretService) {
    // A bus address that leads nowhere: no Secret Service can answer.
    const std::string bus = "unix:path=" + (m_env.Root() / "no-bus").string();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
    // Unlike the other settings, whose failed writes are silent, the proxy password's failed write
    // throws EQuillet.
    EXPECT_THROW(m_settings.Set(setting::ProxyPass, "pr0xy secret"s), EQuillet);
    EXPECT_EQ(m_settings.Get(setting::ProxyPass), "");
    EXPECT_EQ(m_settings.GetFresh(setting::ProxyPass), "");
    const std::string ini = test::ReadFile(Registry().FileName());
    EXPECT_EQ(ini.find("pr0xy"), std::string::npos);

    // A marker whose secret cannot be reached reads as no password.
    Registry().WriteString(kSettingsKey, "ProxyPass", "(kept in the Secret Service)");
    // A stored marker whose secret cannot be fetched from the keyring reads as an empty password.
    EXPECT_EQ(m_settings.GetFresh(setting::ProxyPass), "");
}

// Four threads write their own integer and a shared browser path, and two threads keep reading the
// path from the cache. A read must never see a value that no thread wrote, and the store must end
// with each thread's last write.
TEST_F(SettingsTest, ThreadsSharingOneObjectNeitherLoseNorMixValues) {
    // Each writing thread has a setting of its own and writes a shared one that
    // other threads keep reading from the cache meanwhile.
    const TQlSetting<int> own[] = {setting::GenerateLength, setting::GenerateDigits, setting::GenerateSymbols,
                                   setting::BackupGrowth};
    std::vector<std::string> browsers;
    for (char c : {'a', 'b', 'c', 'd'})
        browsers.push_back("/opt/" + std::string(40, c) + "/browser");  // too long to sit in the object
    const auto known = [&](const std::string& seen) {
        return seen.empty() || std::find(browsers.begin(), browsers.end(), seen) != browsers.end();
    };
    constexpr int kRounds = 30;
    // Counts the writers still running; the readers stop once it falls to 0.
    std::atomic<int> writing{4};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 1; i <= kRounds; ++i) {
                m_settings.Set(own[t], i);
                // Only thread t writes own[t], so any value other than i means a lost or mixed
                // write.
                if (m_settings.Get(own[t]) != i || m_settings.GetFresh(own[t]) != i)
                    ++wrong;
                m_settings.Set(setting::WebBrowser, browsers[static_cast<size_t>(t)]);
            }
            --writing;
        });
    for (int r = 0; r < 2; ++r)
        threads.emplace_back([&] {
            // Besides the four paths, only the empty default may be seen, because readers can
            // start before any write.
            while (writing > 0)
                if (!known(m_settings.Get(setting::WebBrowser)))
                    ++wrong;
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);

    // A new object starts with an empty cache, so it reads the store, where each thread's last
    // write was kRounds, 30.
    TQlSettings reread;
    for (const TQlSetting<int>& setting : own)
        EXPECT_EQ(reread.Get(setting), kRounds) << SettingValueName(setting.id);
    EXPECT_TRUE(known(reread.Get(setting::WebBrowser)));
}

}  // namespace
}  // namespace quillet
