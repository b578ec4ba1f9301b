// The add-on installer on fixture browser profiles in a private HOME: what it
// writes, what it leaves alone, and what it tells the user.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QToolBar>

#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "desktop/addon_installer.h"
#include "desktop/browser_profiles.h"
#include "desktop/forms/preferences_form.h"
#include "platform/errors.h"
#include "tests/desktop/harness/desktop_fixture.h"
#include "tests/desktop/harness/find_control.h"
#include "tests/support/mock_dialogs.h"
#include "vault/app/settings.h"

// Message texts in failure output.
void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace quillet {
namespace {

namespace fs = std::filesystem;
using ::testing::_;
using ::testing::AllOf;
using ::testing::Not;
using ::testing::Return;

// A message box text that holds the part.
MATCHER_P(Has, part, "") {
    // The part is passed through std::string, so the matcher takes a C string or a std::string
    // alike, and the match is a plain substring test on the box text.
    return arg.contains(QString::fromStdString(std::string(part)));
}

// The host manifest's file name, looked up in each native-messaging-hosts folder that the tests
// check.
const char kManifestName[] = "com.tamberworks.quillet.json";
// The package file name that each chosen Firefox profile gets in its extensions folder.
const char kXpiName[] = "quillet@tamberworks.com.xpi";

void WriteFile(const fs::path& path, const std::string& text) {
    // Parent folders are created first, so fixtures can write anywhere under the test root in one
    // call.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A missing file reads as an empty string. That lets the end-to-end tests poll a log that may not
// exist yet.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every file below root with its bytes (links as their targets), so a test
// sees exactly what changed.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
    std::map<std::string, std::string> files;
    // Only files and links are recorded, so folders left empty by an install or removal never show
    // as differences. The link test comes first because is_regular_file follows a link to its
    // target.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = fs::relative(it->path(), root).string();
        if (it->is_symlink())
            files[name] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_regular_file())
            files[name] = ReadFile(it->path());
    }
    return files;
}

QJsonObject ReadJson(const fs::path& path) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(ReadFile(path))).object();
}

// A process id that is surely not running: a child that has ended and been reaped.
pid_t EndedProcess() {
    // The child exits at once with _exit, running none of the parent's cleanup. Waiting for it
    // reaps it, so no zombie keeps the id alive.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

// Takes the map by value, so callers get a copy with the named entries dropped and their own map
// unchanged.
std::map<std::string, std::string> Without(std::map<std::string, std::string> files,
                                           const std::vector<std::string>& names) {
    for (const auto& name : names)
        files.erase(name);
    return files;
}

// ---------------------------------------------------------------- profiles.ini

TEST(FirefoxProfileList, ReadsRelativeAndAbsoluteProfilesOnceEach) {
    // The list starts with a byte-order mark. It mixes a comment, an install section, a second
    // entry that names the first folder with a backslash and no trailing slash, and a section
    // without a Name.
    const std::string ini =
        "\xEF\xBB\xBF[General]\nStartWithLastProfile=1\n\n"
        "; a comment\n"
        "[Profile0]\nName=default\nIsRelative=1\nPath=Profiles/abc.default/\n"
        "[Profile1]\nName=work\nIsRelative=0\nPath=/data/work\n"
        "[Profile2]\nName=again\nPath=Profiles\\abc.default\n"
        "[Install4F96D1932A9F858E]\nDefault=Profiles/abc.default\n"
        "[Profile3]\nIsRelative=1\nPath=nameless\n";
    const TFirefoxProfiles profiles = FirefoxProfilesFromIni("/home/u/.mozilla/firefox/", ini);
    // Three of the four Profile sections survive, because Profile2 resolves to the same folder as
    // Profile0.
    ASSERT_EQ(profiles.size(), 3u);
    EXPECT_EQ(profiles[0].name, "default");
    EXPECT_EQ(profiles[0].folder, "/home/u/.mozilla/firefox/Profiles/abc.default");
    EXPECT_EQ(profiles[1].name, "work");
    EXPECT_EQ(profiles[1].folder, "/data/work");
    // Without a Name key, the section's own name stands in as the profile name.
    EXPECT_EQ(profiles[2].name, "Profile3");
    EXPECT_EQ(profiles[2].folder, "/home/u/.mozilla/firefox/nameless");
    // Every listed profile starts out selected for install.
    for (const auto& p : profiles)
        EXPECT_TRUE(p.install);
}

TEST(FirefoxProfileList, DamagedTextIsRefusedWithItsLine) {
    // Each text is refused with the number of the line that broke it: a setting before any
    // section, a line without an equals sign, an empty key, and control bytes.
    const struct {
        const char* text;
        const char* line;
    } cases[] = {
        {"Name=before any section\n[Profile0]\nPath=a\n", "Line 1"},
        {"[Profile0]\nPath=a\nthis is no setting\n", "Line 3"},
        {"[Profile0]\n=no name\n", "Line 2"},
        {"[Profile0]\nPath=a\n\x01\x02\x03garbage\n", "Line 3"},
    };
    for (const auto& c : cases) {
        try {
            FirefoxProfilesFromIni("/root", c.text);
            // Reached only when nothing was thrown, which fails the case.
            ADD_FAILURE() << c.text;
        } catch (const EQuillet& e) {
            EXPECT_THAT(e.what(), ::testing::HasSubstr(c.line)) << c.text;
        }
    }
}

// ---------------------------------------------------------------- locks

TEST(BrowserLocks, ALockCountsOnlyWhileItsProcessRuns) {
    test::TempDir dir;
    const fs::path profile = dir.Path();
    EXPECT_FALSE(IsFirefoxProfileLocked(profile.string()));
    EXPECT_FALSE(IsChromiumRunning(profile.string()));

    // Firefox's lock link reads host, colon, plus and process id, and Chromium's SingletonLock
    // reads host, dash and process id. Both name this test's own process, so both count as held.
    fs::create_symlink("127.0.1.1:+" + std::to_string(::getpid()), profile / "lock");
    fs::create_symlink("myhost-" + std::to_string(::getpid()), profile / "SingletonLock");
    EXPECT_TRUE(IsFirefoxProfileLocked(profile.string()));
    EXPECT_TRUE(IsChromiumRunning(profile.string()));

    // Left over from a crash: the process is gone.
    fs::remove(profile / "lock");
    fs::remove(profile / "SingletonLock");
    const pid_t ended = EndedProcess();
    fs::create_symlink("127.0.1.1:+" + std::to_string(ended), profile / "lock");
    fs::create_symlink("myhost-" + std::to_string(ended), profile / "SingletonLock");
    EXPECT_FALSE(IsFirefoxProfileLocked(profile.string()));
    EXPECT_FALSE(IsChromiumRunning(profile.string()));

    // A link we cannot read as host and process is taken as held.
    fs::remove(profile / "lock");
    // Only the Firefox lock is retested here; the Chromium link still names the ended process.
    fs::create_symlink("something else", profile / "lock");
    EXPECT_TRUE(IsFirefoxProfileLocked(profile.string()));
}

TEST(BrowserLocks, AFileLockOnParentLockHeldByAnotherProcessCounts) {
    test::TempDir dir;
    const fs::path parentLock = dir.Path() / ".parentlock";
    WriteFile(parentLock, "");
    // An existing but unlocked .parentlock does not count as a lock.
    EXPECT_FALSE(IsFirefoxProfileLocked(dir.Path().string()));

    QProcess holder;
    // The helper takes an exclusive lockf lock, prints once it holds it and then blocks reading
    // stdin, so the lock lasts until the test closes its input.
    holder.start(QUILLET_PYTHON, {"-c",
                                  "import fcntl, sys, time\n"
                                  "f = open(sys.argv[1], 'r+')\n"
                                  "fcntl.lockf(f, fcntl.LOCK_EX)\n"
                                  "print('locked', flush=True)\n"
                                  "sys.stdin.read()\n",
                                  QString::fromStdString(parentLock.string())});
    // Waiting for the printed line makes sure the lock is held before the check runs.
    ASSERT_TRUE(holder.waitForReadyRead(60000));
    EXPECT_TRUE(IsFirefoxProfileLocked(dir.Path().string()));
    // Closing stdin ends the helper's read, so it exits and its lock is released before the final
    // check.
    holder.closeWriteChannel();
    ASSERT_TRUE(holder.waitForFinished(60000));
    EXPECT_FALSE(IsFirefoxProfileLocked(dir.Path().string()));
}

// ---------------------------------------------------------------- versions

TEST(BrowserVersions, TheVersionIsTheFirstWordThatStartsWithADigit) {
    // The version is the first word starting with a digit, suffixes such as esr included. Text
    // with no such word gives an empty string.
    EXPECT_EQ(VersionFromBanner("Chromium 156.0.8078.149 built on Debian GNU/Linux 12 (bookworm)\n"),
              "156.0.8078.149");
    EXPECT_EQ(VersionFromBanner("Google Chrome 131.0.6778.85 \n"), "131.0.6778.85");
    EXPECT_EQ(VersionFromBanner("Mozilla Firefox 153.9.0esr"), "153.9.0esr");
    EXPECT_EQ(VersionFromBanner("no version here"), "");
    // LeadingVersionNumber reads the digits before the first dot, so "156.0.8078.149" gives 156.
    // Text that does not begin with a digit gives 0.
    EXPECT_EQ(LeadingVersionNumber("156.0.8078.149"), 156);
    EXPECT_EQ(LeadingVersionNumber("9"), 9);
    EXPECT_EQ(LeadingVersionNumber("x.1"), 0);
}

// ---------------------------------------------------------------- the installer

class BrowserAddons : public test::DesktopTest {
protected:
    // Builds a private world under the test root. It holds the installer's three files in bin,
    // three Firefox profiles (two under the home and one elsewhere by absolute path) and a
    // Chromium config with two profiles.
    BrowserAddons() {
        m_home = Environment().Home();
        m_config = std::getenv("XDG_CONFIG_HOME");
        m_bin = Environment().Root() / "bin";
        // The host program, the Firefox package and the unpacked extension folder, in the order
        // the later constructions of TQlAddonFiles also use.
        m_files = {(m_bin / "TamberQlHost").string(), (m_bin / "quillet.xpi").string(),
                   (m_bin / "unpacked").string()};
        WriteFile(m_files.hostProgram, "#!/bin/sh\n");
        // owner_all gives the owner execute permission on the host script.
        fs::permissions(m_files.hostProgram, fs::perms::owner_all);
        WriteFile(m_files.firefoxPackage, "PK\x03\x04 the extension");
        fs::create_directories(m_files.extensionFolder);

        m_firefoxRoot = m_home / ".mozilla" / "firefox";
        m_work = Environment().Root() / "elsewhere" / "work";
        WriteFile(m_firefoxRoot / "profiles.ini",
                  "[General]\nStartWithLastProfile=1\n\n"
                  "[Profile0]\nName=default\nIsRelative=1\nPath=abc.default\n\n"
                  "[Profile1]\nName=work\nIsRelative=0\nPath=" +
                      m_work.string() + "\n\n[Profile2]\nName=busy\nIsRelative=1\nPath=def.busy\n");
        // Every profile gets the same prefs.js and a foreign add-on, so a snapshot shows whether
        // the installer touched other add-ons.
        for (const fs::path& profile : {m_firefoxRoot / "abc.default", m_work, m_firefoxRoot / "def.busy"}) {
            WriteFile(profile / "prefs.js", "user_pref(\"browser.startup.page\", 3);\n");
            WriteFile(profile / "extensions" / "other@example.org.xpi", "PK other add-on");
        }
        // The user allowed unsigned add-ons in the work profile and turned
        // installing add-ons off in the default one.
        WriteFile(m_work / "prefs.js", "user_pref(\"xpinstall.signatures.required\", false);\n");
        WriteFile(m_firefoxRoot / "abc.default" / "prefs.js", "user_pref(\"xpinstall.enabled\", false);\n");
        // The busy profile's lock names this test process, so it counts as held for every test
        // unless the test removes it.
        fs::create_symlink("127.0.1.1:+" + std::to_string(::getpid()), m_firefoxRoot / "def.busy" / "lock");

        m_chromium = m_config / "chromium";
        // Local State lists two profiles and carries a stats_version, which the diagnostics test
        // later reports as the Chrome version.
        WriteFile(m_chromium / "Local State",
                  R"({"profile":{"info_cache":{"Default":{"name":"Me"},"Profile 1":{"name":"Work"}}},)"
                  R"("user_experience_metrics":{"stability":{"stats_version":"156.0.8078.149-64"}}})");
        WriteFile(m_chromium / "Default" / "Preferences", R"({"extensions":{"settings":{}}})");
        WriteFile(m_chromium / "Profile 1" / "Preferences", R"({"browser":{"window_placement":{}}})");
        m_before = Snapshot(Environment().Root());
        // The snapshot above is taken before the installer exists, so anything its construction
        // wrote would show as a change. gMock tries the newest matching expectation first, so each
        // test's own EXPECT_CALL takes the boxes it matches ahead of the catch-all set below.
        m_addons.emplace(Settings(), m_dialogs, m_files);
        // Boxes a test does not look for are answered OK.
        EXPECT_CALL(m_dialogs, MessageBox(_, _, _, _, _, _))
            .Times(::testing::AnyNumber())
            .WillRepeatedly(Return(mrOk));
    }

    TQlBrowserAddons& Addons() { return *m_addons; }

    // A Firefox of that version, chosen by the user.
    void UseFirefox(const std::string& version) {
        // This program prints nothing and exits 1, so any version seen for it must come from the
        // application.ini beside it.
        const fs::path firefox = m_bin / "firefox-esr" / "firefox-esr";
        WriteFile(firefox, "#!/bin/sh\nexit 1\n");
        fs::permissions(firefox, fs::perms::owner_all);
        WriteFile(firefox.parent_path() / "application.ini",
                  "[App]\nName=Firefox\nVersion=" + version + "\n");
        Addons().SetFirefoxPath(nullptr, firefox.string());
    }
    void UseChromium() {
        const fs::path chromium = m_bin / "chromium";
        WriteFile(chromium, "#!/bin/sh\necho 'Chromium 156.0.8078.149 built on Debian'\n");
        fs::permissions(chromium, fs::perms::owner_all);
        // Chromium is chosen through the ChromeExe setting; Firefox is chosen through
        // SetFirefoxPath.
        Settings().Set(setting::ChromeExe, chromium.string());
    }
    // Asks for the browser's version and waits for the answer; how many
    // answers came (0 when none was needed).
    int WaitForVersion(TQlBrowser browser, int ms = 60000) {
        int answers = 0;
        // The receiver lives only for this call and is passed as the callback's context object.
        QObject receiver;
        Addons().LookUpVersion(browser, &receiver, [&answers] { ++answers; });
        // The count tells the caller whether the answer came in time.
        (void)QTest::qWaitFor([&] { return answers > 0; }, ms);
        return answers;
    }

    TFirefoxProfiles Profiles() { return Addons().GetFirefoxProfiles(); }
    std::map<std::string, std::string> Files() { return Snapshot(Environment().Root()); }
    // Snapshot keys are relative to the test root, so paths are made relative the same way before
    // lookups.
    std::string Rel(const fs::path& path) { return fs::relative(path, Environment().Root()).string(); }

    // Handed to the installer: none of its boxes reaches the process's dialogs.
    ::testing::NiceMock<test::MockDialogs> m_dialogs;
    // m_config comes from XDG_CONFIG_HOME as the test environment sets it, so both Chromium and
    // the XDG Firefox tests live under it.
    fs::path m_home, m_config, m_bin, m_firefoxRoot, m_work, m_chromium;
    TQlAddonFiles m_files;
    std::map<std::string, std::string> m_before;
    // Held in an optional so a test can destroy the installer and build a new one in place.
    std::optional<TQlBrowserAddons> m_addons;
};

// The order follows profiles.ini, and the absolute path of the work profile is kept as written.
TEST_F(BrowserAddons, FirefoxProfilesComeFromTheUsersProfileList) {
    const TFirefoxProfiles profiles = Profiles();
    ASSERT_EQ(profiles.size(), 3u);
    EXPECT_EQ(profiles[0].folder, (m_firefoxRoot / "abc.default").string());
    EXPECT_EQ(profiles[1].folder, m_work.string());
    EXPECT_EQ(profiles[2].name, "busy");
}

TEST_F(BrowserAddons, FirefoxInstallWritesTheHostManifestAndThePackageOnlyAndRemoveUndoesIt) {
    TFirefoxProfiles profiles = Profiles();
    profiles[2].install = false;  // the busy one
    // A single information box names the two chosen profiles and the default profile's own
    // xpinstall.enabled setting. Busy is not chosen, so its lock raises no warning.
    EXPECT_CALL(m_dialogs,
                MessageBox(_, TMsgDlgType::mtInformation, _,
                           AllOf(Has("default, work"), Has("asks you to allow"),
                                 // Unsigned: only the profile without the user's own setting is named.
                                 Has("keeps it turned off in: default."),
                                 Has("(\"xpinstall.enabled\") in: default.")),
                           mbOK, _))
        .WillOnce(Return(mrOk));
    ASSERT_TRUE(Addons().InstallAddon(nullptr, TQlBrowser::Firefox, profiles));

    const fs::path manifest = m_home / ".mozilla" / "native-messaging-hosts" / kManifestName;
    const auto after = Files();
    // Exactly three files are new: the manifest under ~/.mozilla and the package in each chosen
    // profile. added[0] is the manifest, so the package comparison starts at index 1.
    const std::vector<std::string> added{Rel(manifest),
                                         Rel(m_firefoxRoot / "abc.default" / "extensions" / kXpiName),
                                         Rel(m_work / "extensions" / kXpiName)};
    EXPECT_EQ(Without(after, added), m_before);  // prefs.js and the other add-ons untouched
    for (std::size_t i = 1; i < added.size(); ++i)
        EXPECT_EQ(after.at(added[i]), ReadFile(m_files.firefoxPackage));
    // The Firefox manifest is a stdio host pointing at the host program, allowed for the extension
    // id only. It has no allowed_origins, the key the Chromium manifest uses instead.
    const QJsonObject json = ReadJson(manifest);
    EXPECT_EQ(json.value("name").toString(), "com.tamberworks.quillet");
    EXPECT_EQ(json.value("type").toString(), "stdio");
    EXPECT_EQ(json.value("path").toString().toStdString(), m_files.hostProgram);
    EXPECT_EQ(json.value("allowed_extensions").toArray(), QJsonArray{"quillet@tamberworks.com"});
    EXPECT_FALSE(json.contains("allowed_origins"));
    EXPECT_TRUE(Addons().IsAddonInstalled(TQlBrowser::Firefox));

    fs::remove(m_firefoxRoot / "def.busy" / "lock");  // removal goes through every profile
    ASSERT_TRUE(Addons().RemoveAddon(nullptr, TQlBrowser::Firefox));
    // Apart from the removed lock, the tree matches the start, so removal took away every file the
    // install added and nothing else.
    EXPECT_EQ(Files(), Without(m_before, {Rel(m_firefoxRoot / "def.busy" / "lock")}));
    EXPECT_FALSE(Addons().IsAddonInstalled(TQlBrowser::Firefox));
}

TEST_F(BrowserAddons, ARunningFirefoxIsWaitedForAndCancelStopsBeforeAnyFileChanges) {
    TFirefoxProfiles profiles = Profiles();
    std::swap(profiles[0], profiles[2]);  // the busy profile first
    EXPECT_CALL(m_dialogs,
                MessageBox(_, TMsgDlgType::mtWarning, _,
                           QStringLiteral("Firefox (profile name: busy) is running.\r\n\r\nWe cannot "
                                          "install our Firefox add-on while Firefox is running.\r\n\r\n"
                                          "Please close the existing Firefox process, and try again."),
                           mbRetry | mbCancel, _))
        .WillOnce(Return(mrRetry))
        .WillOnce(Return(mrCancel));
    // Retry finds the lock still held and shows the same warning again, and Cancel then makes the
    // install return false.
    EXPECT_FALSE(Addons().InstallAddon(nullptr, TQlBrowser::Firefox, profiles));
    // Busy is checked first and stopped the run, so default and work, later in the list, were
    // never written to.
    EXPECT_EQ(Files(), m_before);
}

TEST_F(BrowserAddons, RetryAfterFirefoxClosedInstallsAndRemoveAsksTheSame) {
    TFirefoxProfiles profiles = Profiles();
    // Only busy is chosen, so its lock is the one thing in the way.
    profiles[0].install = profiles[1].install = false;
    const fs::path lock = m_firefoxRoot / "def.busy" / "lock";
    EXPECT_CALL(m_dialogs, MessageBox(_, TMsgDlgType::mtWarning, _, Has("cannot install"), _, _))
        .WillOnce([&](auto...) {
            fs::remove(lock);  // the user closes Firefox
            return mrRetry;
        });
    // The retry finds the lock gone, and the install completes.
    ASSERT_TRUE(Addons().InstallAddon(nullptr, TQlBrowser::Firefox, profiles));
    const fs::path package = m_firefoxRoot / "def.busy" / "extensions" / kXpiName;
    EXPECT_TRUE(fs::exists(package));

    // The lock is recreated to stand for a running Firefox while removal is attempted.
    fs::create_symlink("127.0.1.1:+" + std::to_string(::getpid()), lock);
    const auto installed = Files();
    EXPECT_CALL(m_dialogs, MessageBox(_, TMsgDlgType::mtWarning, _, Has("cannot remove"), _, _))
        .WillOnce(Return(mrCancel));
    EXPECT_FALSE(Addons().RemoveAddon(nullptr, TQlBrowser::Firefox));
    EXPECT_EQ(Files(), installed);  // the manifest stays while a profile holds the add-on
}

TEST_F(BrowserAddons, AMissingProfileFolderIsReportedAndTheOthersStillGetTheAddon) {
    TFirefoxProfiles profiles = Profiles();
    profiles[2].install = false;
    // The work profile's folder is deleted. The error box must name it in full, quoted.
    fs::remove_all(m_work);
    EXPECT_CALL(m_dialogs, MessageBox(_, TMsgDlgType::mtError, _,
                                      QString::fromStdString("Firefox profile \"" + m_work.string() +
                                                             "\" does not exist."),
                                      mbOK, _));
    // The install still reports success, and the other chosen profile still gets its package.
    EXPECT_TRUE(Addons().InstallAddon(nullptr, TQlBrowser::Firefox, profiles));
    EXPECT_TRUE(fs::exists(m_firefoxRoot / "abc.default" / "extensions" / kXpiName));
}

TEST_F(BrowserAddons, DamagedBrowserFilesAreReportedAndChangeNothing) {
    const TFirefoxProfiles profiles = Profiles();
    WriteFile(m_firefoxRoot / "profiles.ini",
              "[Profile0]\nPath=abc.default\n<html>not a profile list</html>\n");
    WriteFile(m_config / "google-chrome" / "Local State", R"({"profile": {"info_cache": )");
    // The snapshot is retaken so the damaged files count as the starting state.
    m_before = Files();

    EXPECT_CALL(m_dialogs, MessageBox(_, TMsgDlgType::mtError, _,
                                      AllOf(Has("profiles.ini is damaged"), Has("Line 3")), mbOK, _))
        .Times(2);
    // Install and remove both report the damaged profiles.ini, which accounts for the two boxes,
    // and neither succeeds.
    EXPECT_FALSE(Addons().InstallAddon(nullptr, TQlBrowser::Firefox, profiles));
    EXPECT_FALSE(Addons().RemoveAddon(nullptr, TQlBrowser::Firefox));

    // One good and one damaged Chromium-family root: neither gets the manifest.
    EXPECT_CALL(m_dialogs, MessageBox(_, TMsgDlgType::mtError, _,
                                      AllOf(Has("google-chrome/Local State"), Has("damaged")), mbOK, _));
    // The Chromium root is fine but the google-chrome one is damaged. The whole install is refused
    // with one box, and nothing changes.
    EXPECT_FALSE(Addons().InstallAddon(nullptr, TQlBrowser::Chrome, {}));
    EXPECT_EQ(Files(), m_before);
}

TEST_F(BrowserAddons, ChromiumGetsTheHostManifestAndIsToldHowToLoadTheExtension) {
    EXPECT_CALL(
        m_dialogs,
        MessageBox(_, TMsgDlgType::mtInformation, _,
                   AllOf(Has("for Chromium."), Has("Load unpacked"), Has(m_files.extensionFolder)), mbOK, _));
    // Chromium takes no profile list; the manifest goes into the config root's
    // NativeMessagingHosts folder.
    ASSERT_TRUE(Addons().InstallAddon(nullptr, TQlBrowser::Chrome, {}));
    const fs::path manifest = m_chromium / "NativeMessagingHosts" / kManifestName;
    // Only the manifest is new; Local State and Preferences stay as they were.
    EXPECT_EQ(Without(Files(), {Rel(manifest)}), m_before);  // Local State and Preferences untouched
    const QJsonObject json = ReadJson(manifest);
    EXPECT_EQ(json.value("name").toString(), "com.tamberworks.quillet");
    EXPECT_EQ(json.value("path").toString().toStdString(), m_files.hostProgram);
    // The manifest allows the extension by its origin URL, trailing slash included.
    EXPECT_EQ(json.value("allowed_origins").toArray(),
              QJsonArray{"chrome-extension://kjeejfganfgleemendacelnikidagnlf/"});
    EXPECT_TRUE(Addons().IsAddonInstalled(TQlBrowser::Chrome));

    EXPECT_CALL(m_dialogs, MessageBox(_, TMsgDlgType::mtInformation, _, Has("chrome://extensions"), mbOK, _));
    ASSERT_TRUE(Addons().RemoveAddon(nullptr, TQlBrowser::Chrome));
    EXPECT_EQ(Files(), m_before);
    EXPECT_FALSE(Addons().IsAddonInstalled(TQlBrowser::Chrome));
}

TEST_F(BrowserAddons, WithoutItsHostProgramOrPackageNothingIsInstalled) {
    const TFirefoxProfiles profiles = Profiles();
    {
        // This second installer shares the settings and dialogs but points at a host program that
        // does not exist. Both browsers refuse with a box naming the host program.
        TQlBrowserAddons noHost(
            Settings(), m_dialogs,
            {(m_bin / "missing").string(), m_files.firefoxPackage, m_files.extensionFolder});
        EXPECT_CALL(m_dialogs, MessageBox(_, TMsgDlgType::mtError, _, Has("host program"), mbOK, _)).Times(2);
        EXPECT_FALSE(noHost.InstallAddon(nullptr, TQlBrowser::Firefox, profiles));
        EXPECT_FALSE(noHost.InstallAddon(nullptr, TQlBrowser::Chrome, {}));
    }
    // Here the host exists but the package does not. Firefox refuses with a box naming the missing
    // file.
    TQlBrowserAddons noPackage(
        Settings(), m_dialogs,
        {m_files.hostProgram, (m_bin / "missing.xpi").string(), m_files.extensionFolder});
    EXPECT_CALL(m_dialogs, MessageBox(_, TMsgDlgType::mtError, _, Has("missing.xpi"), mbOK, _));
    EXPECT_FALSE(noPackage.InstallAddon(nullptr, TQlBrowser::Firefox, profiles));
    // Neither installer wrote anything.
    EXPECT_EQ(Files(), m_before);
}

TEST_F(BrowserAddons, InternetExplorerDoesNotExistHere) {
    // Internet Explorer is neither supported nor installed. Install and remove each show the same
    // error box.
    EXPECT_FALSE(Addons().IsSupported(TQlBrowser::InternetExplorer));
    EXPECT_FALSE(Addons().IsAddonInstalled(TQlBrowser::InternetExplorer));
    EXPECT_CALL(m_dialogs,
                MessageBox(_, TMsgDlgType::mtError, _,
                           QStringLiteral("Internet Explorer does not exist on this system."), mbOK, _))
        .Times(2);
    EXPECT_FALSE(Addons().InstallAddon(nullptr, TQlBrowser::InternetExplorer, {}));
    EXPECT_FALSE(Addons().RemoveAddon(nullptr, TQlBrowser::InternetExplorer));
    EXPECT_EQ(Files(), m_before);
}

TEST_F(BrowserAddons, ANewHotKeyTellsWhereEachBrowserWithTheAddonSetsIt) {
    // Nothing is installed yet, so a new hot key shows no box at all.
    EXPECT_CALL(m_dialogs, MessageBox(_, _, _, _, _, _)).Times(0);
    Addons().SetHotKey(nullptr, 0x6074);  // nothing installed: nothing to say

    ::testing::Mock::VerifyAndClearExpectations(&m_dialogs);
    // Clearing also dropped the fixture's catch-all, so the box from this install is an
    // uninteresting call that the nice mock lets pass.
    Addons().InstallAddon(nullptr, TQlBrowser::Chrome, {});
    EXPECT_CALL(m_dialogs, MessageBox(_, TMsgDlgType::mtInformation, _,
                                      AllOf(Has("with Ctrl+Shift+F5,"), Has("chrome://extensions/shortcuts"),
                                            Not(Has("about:addons"))),
                                      mbOK, _));
    // With only Chromium holding the add-on, the box names the key and Chromium's shortcuts page,
    // and leaves out Firefox's add-ons page.
    Addons().SetHotKey(nullptr, 0x6074);
}

TEST_F(BrowserAddons, ProgramsVersionsAndDiagnosticsComeFromTheBrowsersOwnFiles) {
    // A browser without a version file: GetVersion gives nothing, and no program runs.
    const fs::path firstFirefox = m_bin / "bare" / "firefox";
    // If this program ran, it would create the file "ran"; its absence below proves no version
    // lookup ran it.
    WriteFile(firstFirefox, "#!/bin/sh\ntouch " + (m_bin / "ran").string() + "\n");
    fs::permissions(firstFirefox, fs::perms::owner_all);
    Addons().SetFirefoxPath(nullptr, firstFirefox.string());
    EXPECT_EQ(Addons().GetVersion(TQlBrowser::Firefox), "");
    // Without a version, Firefox counts as unsupported.
    EXPECT_FALSE(Addons().IsSupported(TQlBrowser::Firefox));
    EXPECT_FALSE(fs::exists(m_bin / "ran"));

    // A Firefox with its application.ini, chosen by the user.
    const fs::path firefox = m_bin / "firefox-esr" / "firefox-esr";
    WriteFile(firefox, "#!/bin/sh\nexit 1\n");
    fs::permissions(firefox, fs::perms::owner_all);
    WriteFile(firefox.parent_path() / "application.ini", "[App]\nName=Firefox\nVersion=153.9.0\n");
    Addons().SetFirefoxPath(nullptr, firefox.string());
    EXPECT_EQ(Addons().GetFirefoxPath(), firefox.string());
    EXPECT_EQ(Addons().GetVersion(TQlBrowser::Firefox), "153.9.0");
    EXPECT_TRUE(Addons().IsSupported(TQlBrowser::Firefox));

    // A Chromium asked with --version in the background; one that fails gives
    // no version. Nothing waits for the answer.
    const fs::path chromium = m_bin / "chromium";
    // The script waits a second and then answers only to --version, so a quick answer would mean
    // it was not the one asked.
    WriteFile(
        chromium,
        "#!/bin/sh\nsleep 1\n[ \"$1\" = --version ] && echo 'Chromium 156.0.8078.149 built on Debian'\n");
    fs::permissions(chromium, fs::perms::owner_all);
    Settings().Set(setting::ChromeExe, chromium.string());
    QElapsedTimer clock;
    clock.start();
    // The first GetVersion returns at once with nothing, because the lookup runs in the
    // background.
    EXPECT_EQ(Addons().GetVersion(TQlBrowser::Chrome), "");
    EXPECT_EQ(WaitForVersion(TQlBrowser::Chrome), 1);
    // At least a second passed before the answer, so it came from running the script.
    EXPECT_GE(clock.elapsed(), 1000);
    EXPECT_EQ(Addons().GetVersion(TQlBrowser::Chrome), "156.0.8078.149");
    EXPECT_EQ(WaitForVersion(TQlBrowser::Chrome, 300), 0);  // known: not asked again
    // The rewritten program prints a banner but exits with 3. The next lookup runs it again, and
    // the failure status leaves the version empty.
    WriteFile(chromium, "#!/bin/sh\necho 'Chromium 157.0.1 (updated)'\nexit 3\n");
    EXPECT_EQ(WaitForVersion(TQlBrowser::Chrome), 1);
    EXPECT_EQ(Addons().GetVersion(TQlBrowser::Chrome), "");

    Addons().InstallAddon(nullptr, TQlBrowser::Chrome, {});
    std::vector<std::string> lines;
    // Lines come in the fixed order Internet Explorer, Firefox, Chrome. Chrome's version line
    // shows Local State's stats_version with its suffix, though the last lookup gave no version.
    Addons().AddBrowserDiagnostics(lines);
    EXPECT_THAT(lines, ::testing::ElementsAre(
                           "Internet Explorer=does not exist.", "Internet Explorer extension=Not installed",
                           "Mozilla Firefox=" + firefox.string(), "Mozilla Firefox version=153.9.0",
                           "Mozilla Firefox extension=Not installed", "Google Chrome=" + chromium.string(),
                           "Google Chrome version=156.0.8078.149-64", "Google Chrome extension=Installed"));
}

// The answers and the browsers still asked belong to the installer that asked.
TEST_F(BrowserAddons, AnInstallerGoneStopsTheBrowserItAskedAndANewOneAsksItself) {
    const fs::path chromium = m_bin / "chromium", pidFile = m_bin / "chromium.pid";
    // The script writes its pid to a .part file and renames it, so the pid file appears only when
    // complete. exec keeps that pid for the sleep, so the recorded id is the process that keeps
    // waiting.
    WriteFile(chromium,
              "#!/bin/sh\necho $$ > \"$0.pid.part\"\nmv \"$0.pid.part\" \"$0.pid\"\nexec sleep 600\n");
    fs::permissions(chromium, fs::perms::owner_all);
    Settings().Set(setting::ChromeExe, chromium.string());
    int answers = 0;
    QObject receiver;
    // This lookup never answers, since the script sleeps for ten minutes.
    Addons().LookUpVersion(TQlBrowser::Chrome, &receiver, [&answers] { ++answers; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(pidFile); }, 60000));
    const pid_t browser = std::stoi(ReadFile(pidFile));

    m_addons.reset();
    // Killed with its installer, not left running for the program's life.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ::kill(browser, 0) != 0; }, 60000));
    // Queued events are delivered before the count is checked, so 0 means no answer reached the
    // callback.
    QCoreApplication::processEvents();
    EXPECT_EQ(answers, 0);

    // The script now answers at once. The new installer has no version yet and runs its own
    // lookup.
    WriteFile(chromium, "#!/bin/sh\necho 'Chromium 156.0.8078.149 built on Debian'\n");
    m_addons.emplace(Settings(), m_dialogs, m_files);
    EXPECT_EQ(Addons().GetVersion(TQlBrowser::Chrome), "");
    EXPECT_EQ(WaitForVersion(TQlBrowser::Chrome), 1);
    EXPECT_EQ(Addons().GetVersion(TQlBrowser::Chrome), "156.0.8078.149");
}

TEST_F(BrowserAddons, ThePreferencesShowTheBrowsersOfThisSystem) {
    const fs::path firefox = m_bin / "firefox-esr" / "firefox-esr";
    WriteFile(firefox, "#!/bin/sh\n");
    fs::permissions(firefox, fs::perms::owner_all);
    // This application.ini has a Version but no Name.
    WriteFile(firefox.parent_path() / "application.ini", "[App]\nVersion=153.9.0\n");
    Addons().SetFirefoxPath(nullptr, firefox.string());
    const fs::path chromium = m_bin / "chromium";
    WriteFile(chromium, "#!/bin/sh\necho 'Chromium 156.0.8078.149 built on Debian'\n");
    fs::permissions(chromium, fs::perms::owner_all);
    Settings().Set(setting::ChromeExe, chromium.string());
    // Only Chromium gets the add-on, which decides the check boxes below.
    Addons().InstallAddon(nullptr, TQlBrowser::Chrome, {});

    test::TUnavailableUpdateCheck check;
    // The form is built with the mock dialogs, an update check that is unavailable, and this
    // installer.
    TFrmPreferences form(FormServicesWith(m_dialogs), Vault().Keychain(), check, Addons());
    form.LoadPreferences();
    form.show();
    // The fourth action of the TB toolbar is triggered before the browser controls are looked up.
    test::Control<QToolBar>(form, "TB")->actions()[3]->trigger();
    // This system has no Internet Explorer control at all.
    EXPECT_FALSE(test::HasControl<QCheckBox>(form, "chkIE"));
    auto* ff = test::Control<QCheckBox>(form, "chkFF");
    auto* chrome = test::Control<QCheckBox>(form, "chkChrome");
    ASSERT_TRUE(ff && chrome);
    EXPECT_TRUE(ff->isEnabled());
    // Firefox is usable but has no add-on, so its box is enabled and unchecked. Chromium's is
    // checked because its manifest exists.
    EXPECT_FALSE(ff->isChecked());
    EXPECT_EQ(ff->text(), "&Firefox 153.9.0");
    EXPECT_TRUE(chrome->isEnabled());
    EXPECT_TRUE(chrome->isChecked());
    // Chromium's version comes when it has answered.
    EXPECT_TRUE(QTest::qWaitFor([&] { return chrome->text() == "&Chromium 156.0.8078.149"; }, 60000))
        << chrome->text().toStdString();
    // The late version text leaves the checked state alone.
    EXPECT_TRUE(chrome->isChecked());
    // Both browsers are usable, so neither row shows a reason.
    for (const char* reason : {"lblFFReason", "lblChromeReason"})
        EXPECT_TRUE(test::Control<QLabel>(form, reason)->isHidden()) << reason;
    test::SaveScreenshot(&form, "addon_installer_browsers");
}

// Firefox ESR makes its first profile under XDG_CONFIG_HOME when there is no
// ~/.mozilla: the profiles are found there, and the host's manifest goes both
// there and to ~/.mozilla, where Firefox ESR reads it.
TEST_F(BrowserAddons, FirefoxProfilesUnderXdgConfigHomeAreFoundAndInstalledInto) {
    const fs::path xdgMozilla = m_config / "mozilla";
    fs::create_directories(xdgMozilla);
    // The three profiles move to the XDG folder, and ~/.mozilla goes away completely.
    fs::rename(m_firefoxRoot, xdgMozilla / "firefox");
    fs::remove_all(m_home / ".mozilla");
    const fs::path root = xdgMozilla / "firefox";
    UseFirefox("153.9.0");
    // The snapshot is retaken after the move and after UseFirefox wrote its program.
    m_before = Files();

    EXPECT_EQ(Addons().GetFirefoxProfileRoot(), root.string());
    const TFirefoxProfiles profiles = Profiles();
    ASSERT_EQ(profiles.size(), 3u);
    EXPECT_EQ(profiles[0].folder, (root / "abc.default").string());
    EXPECT_EQ(Addons().GetUnusableReason(TQlBrowser::Firefox), "");
    EXPECT_TRUE(Addons().IsSupported(TQlBrowser::Firefox));

    TFirefoxProfiles chosen = profiles;
    // Only the default profile is chosen.
    chosen[1].install = chosen[2].install = false;
    ASSERT_TRUE(Addons().InstallAddon(nullptr, TQlBrowser::Firefox, chosen));
    // The manifest is written under both mozilla folders.
    const fs::path manifests[] = {xdgMozilla / "native-messaging-hosts" / kManifestName,
                                  m_home / ".mozilla" / "native-messaging-hosts" / kManifestName};
    EXPECT_EQ(Without(Files(), {Rel(manifests[0]), Rel(manifests[1]),
                                Rel(root / "abc.default" / "extensions" / kXpiName)}),
              m_before);
    for (const fs::path& manifest : manifests)
        EXPECT_EQ(ReadJson(manifest).value("path").toString().toStdString(), m_files.hostProgram) << manifest;
    EXPECT_TRUE(Addons().IsAddonInstalled(TQlBrowser::Firefox));
    // What Firefox made stays where it is.
    EXPECT_EQ(Addons().GetFirefoxProfileRoot(), root.string());

    // The busy lock is removed so that removal can go through every profile.
    fs::remove(root / "def.busy" / "lock");
    ASSERT_TRUE(Addons().RemoveAddon(nullptr, TQlBrowser::Firefox));
    EXPECT_EQ(Files(), Without(m_before, {Rel(root / "def.busy" / "lock")}));
    EXPECT_FALSE(Addons().IsAddonInstalled(TQlBrowser::Firefox));
}

TEST_F(BrowserAddons, ProfilesInBothFirefoxFoldersAreListedAndEachGetsTheManifest) {
    const fs::path xdgRoot = m_config / "mozilla" / "firefox";
    // A second profile list under XDG_CONFIG_HOME, beside the one under the home.
    WriteFile(xdgRoot / "profiles.ini", "[Profile0]\nName=newer\nIsRelative=1\nPath=xyz.default-esr\n");
    fs::create_directories(xdgRoot / "xyz.default-esr");
    UseFirefox("153.9.0");
    TFirefoxProfiles profiles = Profiles();
    // The home's three profiles come first and the XDG one comes fourth.
    ASSERT_EQ(profiles.size(), 4u);
    EXPECT_EQ(profiles[3].name, "newer");
    EXPECT_EQ(profiles[3].folder, (xdgRoot / "xyz.default-esr").string());
    // Default and the XDG profile are chosen.
    profiles[1].install = profiles[2].install = false;
    ASSERT_TRUE(Addons().InstallAddon(nullptr, TQlBrowser::Firefox, profiles));
    // Each Firefox folder gets its own copy of the manifest.
    for (const fs::path& mozilla : {m_home / ".mozilla", m_config / "mozilla"})
        EXPECT_EQ(ReadJson(mozilla / "native-messaging-hosts" / kManifestName).value("name").toString(),
                  "com.tamberworks.quillet")
            << mozilla;
    EXPECT_TRUE(fs::exists(xdgRoot / "xyz.default-esr" / "extensions" / kXpiName));
}

// The default browser as xdg-settings would name it, read from the desktop's
// files: $BROWSER, then the http handler of the mimeapps.list files (the
// desktop's own list first), skipping entries that are not installed.
TEST_F(BrowserAddons, TheDefaultBrowserComesFromTheDesktopsOwnFiles) {
    const fs::path data = Environment().Root() / "data", system = Environment().Root() / "system";
    // The variables are saved here and restored at the end, so later tests see the environment
    // unchanged.
    const QByteArray saved[] = {qgetenv("PATH"),
                                qgetenv("XDG_DATA_HOME"),
                                qgetenv("XDG_DATA_DIRS"),
                                qgetenv("XDG_CONFIG_DIRS"),
                                qgetenv("XDG_CURRENT_DESKTOP"),
                                qgetenv("BROWSER")};
    // PATH holds only bin, so Exec names resolve to the scripts below and to nothing else on the
    // system.
    qputenv("PATH", QByteArray::fromStdString(m_bin.string()));
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(data.string()));
    qputenv("XDG_DATA_DIRS", QByteArray::fromStdString((system / "share").string()));
    qputenv("XDG_CONFIG_DIRS", QByteArray::fromStdString((system / "xdg").string()));
    // Unsetting these keeps the outer session's desktop and browser from leaking in.
    qunsetenv("XDG_CURRENT_DESKTOP");
    qunsetenv("BROWSER");
    // Three installed desktop entries exist in the user's data folder, but no list names any of
    // them yet, so there is no default.
    for (const char* name : {"web", "other", "third"}) {
        WriteFile(m_bin / name, "#!/bin/sh\n");
        fs::permissions(m_bin / name, fs::perms::owner_all);
        WriteFile(data / "applications" / (std::string(name) + ".desktop"),
                  std::string("[Desktop Entry]\nType=Application\nExec=") + name + " %U\n");
    }
    EXPECT_EQ(Addons().GetDefaultBrowser(), "");

    // A system-wide defaults.list alone is enough to choose third.
    WriteFile(system / "share" / "applications" / "defaults.list",
              "[Default Applications]\nx-scheme-handler/http=third.desktop\n");
    EXPECT_EQ(Addons().GetDefaultBrowser(), (m_bin / "third").string());
    // The user's mimeapps.list overrides it. gone.desktop is skipped because no such entry exists,
    // and web comes next. The Added Associations entry for other is not used as the default.
    WriteFile(m_config / "mimeapps.list",
              "[Added Associations]\nx-scheme-handler/http=other.desktop;\n\n"
              "[Default Applications]\nx-scheme-handler/http=gone.desktop;web.desktop;\n");
    EXPECT_EQ(Addons().GetDefaultBrowser(), (m_bin / "web").string());
    // With XDG_CURRENT_DESKTOP set to XFCE, the desktop's own list is read before the plain one.
    WriteFile(m_config / "xfce-mimeapps.list",
              "[Default Applications]\nx-scheme-handler/http=other.desktop\n");
    qputenv("XDG_CURRENT_DESKTOP", "XFCE");
    EXPECT_EQ(Addons().GetDefaultBrowser(), (m_bin / "other").string());
    // $BROWSER's first name wins over every list.
    qputenv("BROWSER", "third:web");
    EXPECT_EQ(Addons().GetDefaultBrowser(), (m_bin / "third").string());

    // A saved value that is null means the variable was unset before, so it is unset again instead
    // of set to empty.
    const char* names[] = {
        "PATH", "XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS", "XDG_CURRENT_DESKTOP", "BROWSER"};
    for (int i = 0; i < 6; ++i)
        if (saved[i].isNull())
            qunsetenv(names[i]);
        else
            qputenv(names[i], saved[i]);
}

TEST_F(BrowserAddons, ARowThatCannotBeUsedSaysWhy) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        TQlBrowser browser;
        const char* says;
    };
    // The cases run in order on one installer, each arranging only what it needs. The first one
    // relies on no Firefox having been chosen yet.
    const Case cases[] = {
        {"no Firefox", [] {}, TQlBrowser::Firefox, "Firefox is not installed"},
        {"old Firefox", [&] { UseFirefox("102.15.0"); }, TQlBrowser::Firefox,
         "Firefox 102.15.0 is too old. The add-on needs Firefox 115 or newer."},
        {"no profile yet",
         [&] {
             UseFirefox("153.9.0");
             // Firefox is usable, but without profiles.ini it has no profiles.
             fs::remove(m_firefoxRoot / "profiles.ini");
         },
         TQlBrowser::Firefox, "Start Firefox once"},
        {"no Chromium", [&] { Settings().Set(setting::ChromeExe, std::string("/nonexistent/chrome")); },
         TQlBrowser::Chrome, "Neither Chromium nor Google Chrome is installed"},
        {"Chromium never started",
         [&] {
             UseChromium();
             // The program exists, but its config folder does not.
             fs::remove_all(m_chromium);
         },
         TQlBrowser::Chrome, "Chromium has no settings yet"},
    };
    // PATH without the system's browsers.
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QByteArray::fromStdString(m_bin.string()));
    for (const Case& c : cases) {
        c.arrange();
        EXPECT_FALSE(Addons().IsSupported(c.browser)) << c.name;
        EXPECT_THAT(Addons().GetUnusableReason(c.browser), ::testing::HasSubstr(c.says)) << c.name;
    }
    // PATH is restored here. The checks above use EXPECT, so this line runs even when one fails.
    qputenv("PATH", path);
}

// ---------------------------------------------------------------- real browsers

// The installed add-on in a real browser: the browser finds the host through
// the manifest the installer wrote, starts it for our extension, and the
// extension's first message arrives. The host is a recorder (recording_host.py).
class BrowserEndToEnd : public BrowserAddons {
protected:
    // Lists background.js plus every content script and icon named in the extension's manifest,
    // and skips the test when any of them is missing from the unpacked folder.
    void SetUp() override {
        const fs::path unpacked = fs::path(QUILLET_EXTENSION_DIR) / "unpacked";
        const QJsonObject manifest = ReadJson(unpacked / "manifest.json");
        std::vector<std::string> named{"background.js"};
        for (const auto& script : manifest.value("content_scripts").toArray())
            for (const auto& js : script.toObject().value("js").toArray())
                named.push_back(js.toString().toStdString());
        for (const auto& icon : manifest.value("icons").toObject())
            named.push_back(icon.toString().toStdString());
        for (const auto& name : named)
            if (!fs::exists(unpacked / name))
                GTEST_SKIP() << "The extension is not complete yet: " << name << " is missing";
        m_host = m_bin / "recording_host.py";
        // A copy of the recording host goes into bin, so the manifest the installer writes points
        // at it.
        fs::copy_file(QUILLET_RECORDING_HOST, m_host);
        fs::permissions(m_host, fs::perms::owner_all);
        m_files = {m_host.string(), (fs::path(QUILLET_EXTENSION_DIR) / "quillet.xpi").string(),
                   unpacked.string()};
        // emplace destroys the installer the constructor built and builds one on the new files.
        m_addons.emplace(Settings(), m_dialogs, m_files);
        // The page loads again every second: a browser that starts its
        // extensions after the first load still sees a navigation.
        WriteFile(Environment().Root() / "page.html",
                  "<html><head><meta http-equiv=refresh content=1></head><body>page</body></html>");
    }

    // Runs the browser until the host has logged a message (or four minutes
    // have passed: a browser starting on a busy machine is slow, not broken).
    std::string RunUntilTheHostHears(const QString& program, const QStringList& arguments) {
        QProcess browser;
        // Merging the channels gives the browser a single output stream.
        browser.setProcessChannelMode(QProcess::MergedChannels);
        browser.start(program, arguments);
        EXPECT_TRUE(browser.waitForStarted(60000));
        const fs::path log = m_host.string() + ".log";
        QElapsedTimer clock;
        clock.start();
        // The log is polled about every 100 ms. The loop ends once the host has logged a message
        // or four minutes have passed.
        while (clock.elapsed() < 240000 && ReadFile(log).find("message ") == std::string::npos)
            browser.waitForFinished(100);
        browser.terminate();
        // terminate asks the browser to quit, and kill follows if it has not ended within 10
        // seconds.
        if (!browser.waitForFinished(10000)) {
            browser.kill();
            browser.waitForFinished(5000);
        }
        // The log is returned whether or not a message came, so a failed assertion prints what the
        // host recorded.
        return ReadFile(log);
    }

    std::string PageUrl() { return "file://" + (Environment().Root() / "page.html").string(); }

    // The add-on installed into the first of the profiles only, with the user's
    // part done (unsigned add-ons allowed, the new add-on confirmed: a
    // profile-scope add-on that is not auto-disabled), and Firefox ESR run on
    // that profile until the host hears from it.
    void RunFirefoxOnTheFirstProfile(TFirefoxProfiles profiles, std::string& log) {
        // Only the first profile is chosen, so the other two stay untouched.
        profiles[1].install = profiles[2].install = false;
        const fs::path profile = profiles[0].folder;
        WriteFile(profile / "user.js",
                  "user_pref(\"xpinstall.signatures.required\", false);\n"
                  "user_pref(\"extensions.autoDisableScopes\", 0);\n");
        // Deleting prefs.js drops the fixture's prefs, among them the default profile's
        // xpinstall.enabled false.
        fs::remove(profile / "prefs.js");
        ASSERT_TRUE(Addons().InstallAddon(nullptr, TQlBrowser::Firefox, profiles));
        // The command-line arguments run Firefox headless, with --no-remote and --profile pointing
        // at the chosen profile, and open the refreshing page.
        log = RunUntilTheHostHears(
            "firefox-esr", {"--headless", "--no-remote", "--profile",
                            QString::fromStdString(profile.string()), QString::fromStdString(PageUrl())});
    }

    fs::path m_host;
};

TEST_F(BrowserEndToEnd, ChromiumStartsTheInstalledHostForTheExtension) {
    if (QStandardPaths::findExecutable("chromium").isEmpty())
        GTEST_SKIP() << "Chromium is not installed";
    ASSERT_TRUE(Addons().InstallAddon(nullptr, TQlBrowser::Chrome, {}));
    // --load-extension does what the user would do by hand, and the disabled feature named on the
    // next line keeps that switch honoured.
    QStringList arguments{"--headless=new", "--disable-gpu", "--no-first-run",
                          QString::fromStdString("--user-data-dir=" + m_chromium.string()),
                          // What the user does by hand: Load unpacked.
                          QString::fromStdString("--load-extension=" + m_files.extensionFolder),
                          "--disable-features=DisableLoadExtensionCommandLineSwitch",
                          QString::fromStdString(PageUrl())};
    if (::geteuid() == 0)
        arguments.prepend("--no-sandbox");  // Chromium refuses its sandbox to root
    const std::string log = RunUntilTheHostHears("chromium", arguments);
    // Chromium starts the host with the extension's origin as its first argument, and the
    // extension's first message carries a method.
    EXPECT_THAT(log, ::testing::HasSubstr("args [\"chrome-extension://kjeejfganfgleemendacelnikidagnlf/\""));
    EXPECT_THAT(log, ::testing::HasSubstr("\"method\": "));
}

TEST_F(BrowserEndToEnd, FirefoxEsrLoadsTheInstalledAddonWhichStartsTheHost) {
    if (QStandardPaths::findExecutable("firefox-esr").isEmpty())
        GTEST_SKIP() << "Firefox ESR is not installed";
    std::string log;
    ASSERT_NO_FATAL_FAILURE(RunFirefoxOnTheFirstProfile(Profiles(), log));
    const std::string manifest = (m_home / ".mozilla" / "native-messaging-hosts" / kManifestName).string();
    // Firefox starts the host with the manifest's path under ~/.mozilla and the extension id.
    EXPECT_THAT(log, ::testing::HasSubstr("args [\"" + manifest + "\", \"quillet@tamberworks.com\"]"));
    EXPECT_THAT(log, ::testing::HasSubstr("\"method\": "));
}

// The same with the profile Firefox ESR keeps under XDG_CONFIG_HOME when the
// user has no ~/.mozilla: Firefox finds the host through the manifest there.
TEST_F(BrowserEndToEnd, FirefoxEsrWithItsProfileUnderXdgConfigHomeStartsTheHost) {
    if (QStandardPaths::findExecutable("firefox-esr").isEmpty())
        GTEST_SKIP() << "Firefox ESR is not installed";
    const fs::path xdgMozilla = m_config / "mozilla";
    fs::create_directories(xdgMozilla);
    fs::rename(m_firefoxRoot, xdgMozilla / "firefox");
    fs::remove_all(m_home / ".mozilla");
    const TFirefoxProfiles profiles = Profiles();
    // The profiles are found in their new place before installing.
    ASSERT_EQ(profiles.size(), 3u);
    std::string log;
    ASSERT_NO_FATAL_FAILURE(RunFirefoxOnTheFirstProfile(profiles, log));
    // Only the extension id is checked, not which manifest path Firefox passed.
    EXPECT_THAT(log, ::testing::HasSubstr("\"quillet@tamberworks.com\"]"));
    EXPECT_THAT(log, ::testing::HasSubstr("\"method\": "));
    // Firefox kept its profiles where it made them.
    EXPECT_FALSE(fs::exists(m_home / ".mozilla" / "firefox"));
}

}  // namespace
}  // namespace quillet
