#include "vault/app/settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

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
using platform::Registry;

// Every test starts with an empty registry and an empty cache.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override { ::unsetenv("DISPLAY"); }

    test::ScopedUserEnvironment m_env;
    TQlSettings m_settings;  // fresh for each test
};

using Kind = TQlSettingKind;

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
const int kUnnamed[] = {7, 26, 27, 28, 29, 45, 46, 47, 48, 49, 54, 62, 63, 64};

std::string RaisedBy(const std::function<void()>& call) {
    try {
        call();
    } catch (const EQuillet& e) {
        return e.what();
    }
    return "(nothing raised)";
}

TEST_F(SettingsTest, TableOfNamesKindsAndDefaults) {
    for (const TableRow& row : kTable) {
        SCOPED_TRACE(row.id);
        EXPECT_EQ(SettingValueName(row.id), row.name);
        EXPECT_EQ(SettingKind(row.id), row.kind);
        switch (row.kind) {
            case Kind::String:
                if (row.text) {
                    EXPECT_EQ(GetSettingString(row.id), row.text);
                }
                break;
            case Kind::Integer:
                if (row.id != kSettingShortCut1) {
                    EXPECT_EQ(GetSettingInt(row.id), row.number);
                }
                break;
            case Kind::Boolean:
                EXPECT_EQ(GetSettingBool(row.id), row.number != 0);
                EXPECT_EQ(std::get<bool>(SettingDefault(row.id)), row.number != 0);
                break;
            case Kind::DateTime:
                EXPECT_EQ(GetSettingFloat(row.id), 0.0);
                break;
            case Kind::None:
                ADD_FAILURE();
        }
    }
    // Reading defaults writes nothing.
    EXPECT_FALSE(Registry().KeyExists(kSettingsKey));
}

TEST_F(SettingsTest, IdsThatNameNoSettingRaise) {
    std::vector<int> ids(std::begin(kUnnamed), std::end(kUnnamed));
    ids.push_back(-1);
    ids.push_back(67);
    for (int id : ids) {
        SCOPED_TRACE(id);
        const std::string noName = "No value name for setting " + std::to_string(id) + ".";
        EXPECT_EQ(SettingKind(id), Kind::None);
        EXPECT_EQ(RaisedBy([&] { SettingValueName(id); }), noName);
        EXPECT_EQ(RaisedBy([&] { GetSettingString(id); }), noName);
        EXPECT_EQ(RaisedBy([&] { GetSettingInt(id); }), noName);
        EXPECT_EQ(RaisedBy([&] { GetSettingBool(id); }), noName);
        EXPECT_EQ(RaisedBy([&] { GetSettingFloat(id); }), noName);
        EXPECT_EQ(RaisedBy([&] { GetCategorySettingInt(id, "Logins"); }), noName);
        EXPECT_EQ(RaisedBy([&] { SetSettingInt(id, 1); }), noName);
        EXPECT_EQ(RaisedBy([&] { SetSettingString(id, "x"); }), noName);
        EXPECT_EQ(RaisedBy([&] { SetSettingFloat(id, 1.0); }), noName);
        EXPECT_EQ(RaisedBy([&] { SettingDefault(id); }),
                  "No default value for setting " + std::to_string(id) + ".");
    }
    EXPECT_FALSE(Registry().KeyExists(kSettingsKey));
}

TEST_F(SettingsTest, ValuesOfAnotherTypeReadAsTheDefault) {
    Registry reg;
    ASSERT_TRUE(reg.WriteInteger(kSettingsKey, "ProxyPort", 3128));
    ASSERT_TRUE(reg.WriteString(kSettingsKey, "AutoLockTime", "5"));
    ASSERT_TRUE(reg.WriteString(kSettingsKey, "Sounds", "0"));
    ASSERT_TRUE(reg.WriteInteger(kSettingsKey, "BackupLastCheck", 7));
    const std::uint8_t four[] = {1, 2, 3, 4};
    ASSERT_TRUE(reg.WriteBinary(kSettingsKey, "WebUpdateLastCheck", four));
    ASSERT_TRUE(reg.WriteString(CategorySettingsKey("Logins"), "SortColumn", "2"));

    EXPECT_EQ(GetSettingString(kSettingProxyPort), "8080");
    EXPECT_EQ(GetSettingInt(kSettingAutoLockTime), 20);
    EXPECT_TRUE(GetSettingBool(kSettingSounds));
    EXPECT_EQ(GetSettingFloat(kSettingBackupLastCheck), 0.0);
    EXPECT_EQ(GetSettingFloat(kSettingWebUpdateLastCheck), 0.0);
    EXPECT_EQ(GetCategorySettingInt(kSettingSortColumn, "Logins"), -1);
}

TEST_F(SettingsTest, StoredFormsMeanTheSameEverywhere) {
    SetSettingBool(kSettingTrayIcon, true);
    SetSettingBool(kSettingSounds, false);
    SetSettingFloat(kSettingBackupLastCheck, 45000.25);
    SetSettingString(kSettingLocation, "/home/u/Quillet.tamberkeychain");
    SetSettingInt(kSettingAutoLockTime, 7);

    Registry reg;
    EXPECT_EQ(reg.ReadInteger(kSettingsKey, "TrayIcon"), 1);
    EXPECT_EQ(reg.ReadInteger(kSettingsKey, "Sounds"), 0);
    EXPECT_EQ(reg.ReadInteger(kSettingsKey, "AutoLockTime"), 7);
    EXPECT_EQ(reg.ReadString(kSettingsKey, "Location"), "/home/u/Quillet.tamberkeychain");
    const auto bytes = reg.ReadBinary(kSettingsKey, "BackupLastCheck");
    ASSERT_TRUE(bytes);
    ASSERT_EQ(bytes->size(), 8u);
    double stored = 0;
    std::memcpy(&stored, bytes->data(), 8);
    EXPECT_EQ(stored, 45000.25);

    // Any integer but 0 reads as true.
    reg.WriteInteger(kSettingsKey, "AllowBetas", 5);
    EXPECT_TRUE(GetSettingBool(kSettingAllowBetas));
}

TEST_F(SettingsTest, CacheHoldsUntilAReadBypassesIt) {
    Registry reg;
    EXPECT_EQ(GetSettingInt(kSettingProxy), 1);
    EXPECT_EQ(GetSettingString(kSettingProxyHost), "");
    reg.WriteInteger(kSettingsKey, "Proxy", 2);
    reg.WriteString(kSettingsKey, "ProxyHost", "proxy.example");

    EXPECT_EQ(GetSettingInt(kSettingProxy), 1);
    EXPECT_EQ(GetSettingString(kSettingProxyHost), "");
    EXPECT_EQ(ReadSettingInt(kSettingProxy, false), 2);
    EXPECT_EQ(GetSettingString(kSettingProxyHost, false, false), "proxy.example");
    // The bypassing read refreshed the cache.
    EXPECT_EQ(GetSettingInt(kSettingProxy), 2);
    EXPECT_EQ(GetSettingString(kSettingProxyHost), "proxy.example");

    // A cached date-time is kept too.
    SetSettingFloat(kSettingWebUpdateLastCheck, 1.5);
    reg.WriteFloat(kSettingsKey, "WebUpdateLastCheck", 2.5);
    EXPECT_EQ(GetSettingFloat(kSettingWebUpdateLastCheck), 1.5);
}

TEST_F(SettingsTest, TheSettingsObjectMadeLastServesWithItsOwnCacheUntilItGoes) {
    Registry reg;
    SetSettingInt(kSettingClearClipboardTime, 30);
    reg.WriteInteger(kSettingsKey, "ClearClipboardTime", 60);
    {
        TQlSettings inner;
        EXPECT_EQ(GetSettingInt(kSettingClearClipboardTime), 60) << "a new object starts empty";
        SetSettingInt(kSettingAutoLockTime, 5);
        reg.WriteInteger(kSettingsKey, "AutoLockTime", 6);
        EXPECT_EQ(inner.Get(setting::AutoLockTime), 5);
        EXPECT_EQ(m_settings.Get(setting::AutoLockTime), 6) << "the outer object has its own cache";
    }
    EXPECT_EQ(GetSettingInt(kSettingClearClipboardTime), 30) << "the outer object serves again";
    EXPECT_EQ(GetSettingInt(kSettingAutoLockTime), 6);

    // Objects need not go in the order they came.
    auto first = std::make_unique<TQlSettings>();
    auto second = std::make_unique<TQlSettings>();
    second->Set(setting::GenerateLength, 20);
    first.reset();
    reg.WriteInteger(kSettingsKey, "GenerateLength", 21);
    EXPECT_EQ(GetSettingInt(kSettingGenerateLength), 20);
    second.reset();
    EXPECT_EQ(GetSettingInt(kSettingGenerateLength), 21);
}

TEST_F(SettingsTest, AnotherProcessSeesWritesAndWritingBackToTheCachedValueStillWrites) {
    SetSettingString(kSettingWebBrowser, "/usr/bin/firefox");
    SetSettingFloat(kSettingBackupLastCheck, 100.0);
    SetSettingInt(kSettingClearClipboardTime, 30);

    // The other process writes its own values and reads ours past its cache.
    test::ChildProcess other([](const test::ChildProcess::Channel&) {
        TQlSettings own;
        GetSettingInt(kSettingAutoSave);  // cached there as the default
        if (GetSettingString(kSettingWebBrowser, false, false) != "/usr/bin/firefox")
            return 1;
        SetSettingString(kSettingWebBrowser, "/usr/bin/chromium");
        SetSettingFloat(kSettingBackupLastCheck, 200.0);
        SetSettingInt(kSettingClearClipboardTime, 60);
        SetSettingBool(kSettingAutoSave, false);
        return 0;
    });
    ASSERT_EQ(other.Wait(), 0);

    EXPECT_TRUE(GetSettingBool(kSettingAutoSubmit));
    EXPECT_FALSE(ReadSettingBool(kSettingAutoSave, false));
    EXPECT_EQ(ReadSettingInt(kSettingClearClipboardTime, false), 60);

    // This process still caches its own values; setting them again must reach the store.
    SetSettingString(kSettingWebBrowser, "/usr/bin/firefox");
    SetSettingFloat(kSettingBackupLastCheck, 100.0);
    Registry reg;
    EXPECT_EQ(reg.ReadString(kSettingsKey, "WebBrowser"), "/usr/bin/firefox");
    EXPECT_EQ(reg.ReadFloat(kSettingsKey, "BackupLastCheck"), 100.0);
}

TEST_F(SettingsTest, CategorySettingsLiveInTheirSubkeyAndAreNotCached) {
    EXPECT_EQ(GetSettingInt(kSettingSortColumn), -1);
    SetSettingInt(kSettingSortColumn, 3, "Logins");
    SetSettingBool(kSettingDescending, true, "Logins");
    SetSettingInt(kSettingSortColumn, 1, "0123456789ABCDEF0123456789ABCDEF");

    Registry reg;
    EXPECT_EQ(reg.ReadInteger("Software\\Tamberworks\\Quillet\\Categories\\Logins", "SortColumn"), 3);
    EXPECT_EQ(reg.ReadInteger("Software\\Tamberworks\\Quillet\\Categories\\Logins", "Descending"), 1);
    EXPECT_FALSE(reg.ValueExists(kSettingsKey, "SortColumn"));
    EXPECT_EQ(GetSettingInt(kSettingSortColumn), -1);

    EXPECT_EQ(GetCategorySettingInt(kSettingSortColumn, "Logins"), 3);
    EXPECT_TRUE(GetCategorySettingBool(kSettingDescending, "Logins"));
    EXPECT_EQ(GetCategorySettingInt(kSettingSortColumn, "0123456789ABCDEF0123456789ABCDEF"), 1);
    EXPECT_EQ(GetCategorySettingInt(kSettingSortColumn, "Wallet"), -1);
    EXPECT_FALSE(GetCategorySettingBool(kSettingDescending, "Wallet"));

    reg.WriteInteger(CategorySettingsKey("Logins"), "SortColumn", 4);
    EXPECT_EQ(GetCategorySettingInt(kSettingSortColumn, "Logins"), 4);
}

TEST_F(SettingsTest, IgnoreListEntriesComeBackUnchanged) {
    const std::vector<std::string> sites = {"example.com", "https://bank.example/login*",
                                            "back\\slash.example", "a/b\\c*", "%2F.example"};
    ASSERT_TRUE(WriteIgnoreList(sites));
    std::vector<std::string> read = {"left over"};
    ASSERT_TRUE(ReadIgnoreList(read));
    std::sort(read.begin(), read.end());
    std::vector<std::string> want = sites;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(read, want);
    EXPECT_EQ(Registry().ReadString(kIgnoreListKey, "a/b\\c*"), "");
    EXPECT_TRUE(Registry().GetKeyNames(kIgnoreListKey).empty());  // no levels made

    // The whole list is replaced; an empty one leaves no key.
    ASSERT_TRUE(WriteIgnoreList({"other.example"}));
    ReadIgnoreList(read);
    EXPECT_EQ(read, std::vector<std::string>{"other.example"});
    ASSERT_TRUE(WriteIgnoreList({}));
    EXPECT_FALSE(Registry().KeyExists(kIgnoreListKey));
    ReadIgnoreList(read);
    EXPECT_TRUE(read.empty());
}

TEST_F(SettingsTest, BackupFolderDefaultIsMadeOnlyWhenAsked) {
    const std::string folder = GetBackupFolder(false);
    EXPECT_EQ(GetSettingString(kSettingBackupPath, false, false), folder);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(GetSettingString(kSettingBackupPath, true, false), folder);
    EXPECT_TRUE(fs::is_directory(folder));

    SetSettingString(kSettingBackupPath, "/srv/backups");
    EXPECT_EQ(GetSettingString(kSettingBackupPath, true, false), "/srv/backups");
}

TEST_F(SettingsTest, ChromeDefaultsFindTheProfileFolder) {
    const std::string exe = GetSettingString(kSettingChromeExe);
    EXPECT_TRUE(exe == "/usr/bin/google-chrome" || exe == "/usr/bin/chromium") << exe;
    if (!fs::exists("/usr/bin/google-chrome")) {
        EXPECT_EQ(exe, fs::exists("/usr/bin/chromium") ? "/usr/bin/chromium" : "/usr/bin/google-chrome");
    }

    const fs::path config = m_env.Root() / "config";
    const std::string google = (config / "google-chrome/Default").string();
    const std::string chromium = (config / "chromium/Default").string();
    EXPECT_EQ(GetSettingString(kSettingChromeDataDir, false, false), google);
    fs::create_directories(chromium);
    EXPECT_EQ(GetSettingString(kSettingChromeDataDir, false, false), chromium);
    fs::create_directories(google);
    EXPECT_EQ(GetSettingString(kSettingChromeDataDir, false, false), google);
}

TEST_F(SettingsTest, ProxySettingsSeeAnotherProcesssModeAtOnce) {
    const auto proxy = CreateProxySettings();
    EXPECT_EQ(proxy->ProxyMode(), kProxySystem);
    EXPECT_EQ(proxy->ProxyPort(), "8080");
    SetSettingString(kSettingProxyUser, "me");
    EXPECT_EQ(proxy->ProxyUser(), "me");

    Registry reg;  // as another process would write them
    reg.WriteInteger(kSettingsKey, "Proxy", kProxyManual);
    reg.WriteString(kSettingsKey, "ProxyHost", "proxy.example");
    reg.WriteString(kSettingsKey, "ProxyPort", "3128");
    EXPECT_EQ(proxy->ProxyMode(), kProxyManual);
    EXPECT_EQ(proxy->ProxyHost(), "proxy.example");
    EXPECT_EQ(proxy->ProxyPort(), "3128");
}

struct HotKeyCase {
    const char* layout;
    int want;
};

TEST_F(SettingsTest, HotKeyDefaultFollowsTheKeyboardLayout) {
    EXPECT_EQ(ReadSettingInt(kSettingShortCut1, false), 0x40DC);  // no X display: Ctrl+"\"

    test::XvfbServer x;
    if (!x.Started())
        GTEST_SKIP() << "Xvfb is not installed";
    ::setenv("DISPLAY", x.Display().c_str(), 1);
    for (const HotKeyCase& c : {HotKeyCase{"us", 0x40DC}, HotKeyCase{"de", 0xC0DB}, HotKeyCase{"fr", 0},
                                HotKeyCase{"gb", 0x40DC}}) {
        ASSERT_EQ(x.Run(std::string("setxkbmap ") + c.layout), 0) << c.layout;
        EXPECT_EQ(ReadSettingInt(kSettingShortCut1, false), c.want) << c.layout;
    }
    // A stored hot key wins.
    SetSettingInt(kSettingShortCut1, 0x6041);
    EXPECT_EQ(ReadSettingInt(kSettingShortCut1, false), 0x6041);
    ::unsetenv("DISPLAY");
}

TEST_F(SettingsTest, ProxyPasswordIsNeverStoredInTheClearWithoutASecretService) {
    // A bus address that leads nowhere: no Secret Service can answer.
    const std::string bus = "unix:path=" + (m_env.Root() / "no-bus").string();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
    EXPECT_THROW(SetSettingString(kSettingProxyPass, "pr0xy secret"), EQuillet);
    EXPECT_EQ(GetSettingString(kSettingProxyPass, false, false), "");
    const std::string ini = test::ReadFile(Registry().FileName());
    EXPECT_EQ(ini.find("pr0xy"), std::string::npos);

    // A marker whose secret cannot be reached reads as no password.
    Registry().WriteString(kSettingsKey, "ProxyPass", "(kept in the Secret Service)");
    EXPECT_EQ(GetSettingString(kSettingProxyPass, false, false), "");
}

}  // namespace
}  // namespace quillet
