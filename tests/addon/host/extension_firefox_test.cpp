#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "addon/host/extension_ids.h"
#include "tests/addon/chromium_harness.h"
#include "tests/addon/host/browser_cases.h"
#include "tests/addon/host/host_vault.h"
#include "tests/addon/host/x_screen.h"
#include "tests/desktop/x_session.h"
#include "tests/support/wait_until.h"

namespace quillet::addon::test {
namespace {

namespace fs = std::filesystem;
using quillet::addon::testing::TLocalSite;
using quillet::addon::testing::TReceivedPost;
using quillet::test::WaitUntil;

// Between two looks through xdotool, each a process of its own.
constexpr std::chrono::milliseconds kXStep{250};

// The profile's settings: the unsigned add-on in the profile runs without a
// prompt, the test names resolve to this machine, and nothing else of the
// browser (first-run pages, its own password saving, updates) gets in the way.
// A window's last tab closed leaves a blank one (how a case gets a fresh tab),
// and the browser's work between cases (a spare content process, the session
// saved every few seconds with the closed tabs, animations) is left out: on a
// busy machine it costs more than the cases. So is the background work a
// person has and a test has no use for (reports, studies, lists and updates
// fetched, the address bar's suggestions for each key of the typed address).
// The site's content process, once its last tab closed, waits for the next
// case's tab of the site instead of a new one starting for every case.
constexpr char kUserJs[] = R"(user_pref("xpinstall.signatures.required", false);
user_pref("extensions.autoDisableScopes", 0);
user_pref("extensions.enabledScopes", 15);
user_pref("extensions.update.enabled", false);
user_pref("extensions.getAddons.cache.enabled", false);
user_pref("network.dns.localDomains", "bank.test,evil.test");
user_pref("network.proxy.type", 0);
user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("browser.aboutwelcome.enabled", false);
user_pref("browser.sessionstore.resume_from_crash", false);
user_pref("browser.tabs.warnOnClose", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);
user_pref("signon.rememberSignons", false);
user_pref("security.insecure_field_warning.contextual.enabled", false);
user_pref("browser.safebrowsing.malware.enabled", false);
user_pref("browser.safebrowsing.phishing.enabled", false);
user_pref("network.captive-portal-service.enabled", false);
user_pref("app.update.disabledForTesting", true);
user_pref("browser.startup.homepage", "about:blank");
user_pref("browser.newtabpage.enabled", false);
user_pref("browser.urlbar.autoFill", false);
user_pref("browser.tabs.closeWindowWithLastTab", false);
user_pref("dom.ipc.processPrelaunch.enabled", false);
user_pref("browser.sessionstore.max_windows_undo", 0);
user_pref("browser.sessionstore.max_tabs_undo", 0);
user_pref("browser.sessionstore.interval", 3600000);
user_pref("toolkit.cosmeticAnimations.enabled", false);
user_pref("ui.prefersReducedMotion", 1);
user_pref("layout.frame_rate", 30);
user_pref("dom.ipc.processReuse.unusedGraceMs", 60000);
user_pref("toolkit.telemetry.enabled", false);
user_pref("toolkit.telemetry.unified", false);
user_pref("toolkit.telemetry.archive.enabled", false);
user_pref("toolkit.telemetry.newProfilePing.enabled", false);
user_pref("toolkit.telemetry.shutdownPingSender.enabled", false);
user_pref("toolkit.telemetry.firstShutdownPing.enabled", false);
user_pref("toolkit.telemetry.bhrPing.enabled", false);
user_pref("datareporting.healthreport.uploadEnabled", false);
user_pref("datareporting.usage.uploadEnabled", false);
user_pref("app.normandy.enabled", false);
user_pref("app.shield.optoutstudies.enabled", false);
user_pref("browser.ping-centre.telemetry", false);
user_pref("browser.newtabpage.activity-stream.feeds.telemetry", false);
user_pref("browser.newtabpage.activity-stream.telemetry", false);
user_pref("browser.newtabpage.activity-stream.feeds.system.topstories", false);
user_pref("browser.newtabpage.activity-stream.feeds.section.topstories", false);
user_pref("browser.newtabpage.activity-stream.showSponsored", false);
user_pref("browser.newtabpage.activity-stream.showSponsoredTopSites", false);
user_pref("browser.newtabpage.activity-stream.default.sites", "");
user_pref("browser.safebrowsing.downloads.enabled", false);
user_pref("browser.safebrowsing.blockedURIs.enabled", false);
user_pref("browser.safebrowsing.provider.google4.updateURL", "");
user_pref("browser.safebrowsing.provider.mozilla.updateURL", "");
user_pref("browser.search.update", false);
user_pref("browser.region.update.enabled", false);
user_pref("browser.region.network.url", "");
user_pref("extensions.systemAddon.update.enabled", false);
user_pref("extensions.getAddons.showPane", false);
user_pref("extensions.htmlaboutaddons.recommendations.enabled", false);
user_pref("extensions.pocket.enabled", false);
user_pref("browser.discovery.enabled", false);
user_pref("media.gmp-manager.updateEnabled", false);
user_pref("dom.push.connection.enabled", false);
user_pref("network.connectivity-service.enabled", false);
user_pref("identity.fxaccounts.enabled", false);
user_pref("browser.search.suggest.enabled", false);
user_pref("browser.urlbar.suggest.searches", false);
user_pref("browser.urlbar.suggest.history", false);
user_pref("browser.urlbar.suggest.bookmark", false);
user_pref("browser.urlbar.suggest.openpage", false);
user_pref("browser.urlbar.suggest.topsites", false);
user_pref("browser.urlbar.suggest.engines", false);
user_pref("browser.urlbar.suggest.quicksuggest.sponsored", false);
user_pref("browser.urlbar.suggest.quicksuggest.nonsponsored", false);
user_pref("browser.urlbar.quicksuggest.enabled", false);
user_pref("browser.urlbar.speculativeConnect.enabled", false);
user_pref("browser.places.speculativeConnect.enabled", false);
user_pref("network.http.speculative-parallel-limit", 0);
user_pref("browser.translations.automaticallyPopup", false);
user_pref("browser.shopping.experience2023.enabled", false);
)";

// The title of a browser window that shows a blank tab.
constexpr char kBlankTabTitle[] = "Mozilla Firefox";

// The add-on's toolbar button pinned first on the navigation bar, where a
// person who uses it puts it (Firefox leaves it in the extensions menu): a
// click at kToolbarButton in the browser window reaches it. The widget's id is
// the add-on's id made an id by Firefox; the state's version is that of
// Firefox ESR's toolbar layout, so no older layout's moves run over it.
constexpr char kPinnedToolbarButton[] =
    R"(user_pref("browser.uiCustomization.state", "{\"placements\":{\"nav-bar\":[)"
    R"(\"quillet_tamberworks_com-browser-action\",\"back-button\",\"forward-button\",)"
    R"(\"stop-reload-button\",\"urlbar-container\"]},\"currentVersion\":24}");
)";
constexpr int kToolbarButton[] = {28, 64};

// The quoted word for /bin/sh.
std::string ShellWord(const std::string& text) {
    std::string word = "'";
    for (const char c : text)
        word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

// What the cases of one suite share, as it is costly to start: an X display
// with a window manager, the local site, and Firefox with a home folder and a
// profile of its own. Each case has its own vault and host program: Firefox
// starts the host through a launcher that each case points at its own user
// folders.
class TFirefoxForASuite {
public:
    TFirefoxForASuite() {
        if (QStandardPaths::findExecutable("firefox-esr").isEmpty()) {
            m_skipReason = "Firefox ESR is not installed";
            return;
        }
        if (QStandardPaths::findExecutable("xdotool").isEmpty()) {
            m_skipReason = "xdotool is not installed";
            return;
        }
        m_x = std::make_unique<quillet::test::XSession>("1280x800x24");
        if (!m_x->SkipReason().empty()) {
            m_skipReason = m_x->SkipReason();
            return;
        }
        try {
            m_site = std::make_unique<TLocalSite>();
        } catch (const std::exception& e) {
            m_skipReason = std::string("The local site cannot start: ") + e.what();
            return;
        }
        for (const char* sub : {"home", "config", "cache", "runtime", "tmp"})
            fs::create_directories(m_root.Path() / sub);
        fs::permissions(m_root.Path() / "runtime", fs::perms::owner_all);
        // Firefox finds the host through its manifest in the user's folder.
        const fs::path hosts = m_root.Path() / "home" / ".mozilla" / "native-messaging-hosts";
        fs::create_directories(hosts);
        std::ofstream(Manifest()) << R"({"name":")" << kHostName << R"(","description":"Quillet","path":")"
                                  << Launcher().string() << R"(","type":"stdio","allowed_extensions":[")"
                                  << kFirefoxExtensionId << R"("]})";
    }
    ~TFirefoxForASuite() { Stop(); }
    TFirefoxForASuite(const TFirefoxForASuite&) = delete;
    TFirefoxForASuite& operator=(const TFirefoxForASuite&) = delete;

    // Empty when the suite can run here.
    const std::string& SkipReason() const { return m_skipReason; }
    quillet::test::XSession& X() { return *m_x; }
    TLocalSite& Site() { return *m_site; }
    QProcess& Process() { return m_firefox; }
    bool Running() const { return m_firefox.state() != QProcess::NotRunning; }
    fs::path Profile() const { return m_root.Path() / "profile"; }
    fs::path Manifest() const {
        return m_root.Path() / "home" / ".mozilla" / "native-messaging-hosts" /
               (std::string(kHostName) + ".json");
    }

    // The hosts Firefox starts from now on run in the user folders of this
    // process's environment as it is now (the calling case's). Replaced whole,
    // so a host starting meanwhile reads one launcher or the other.
    void LaunchHostsHere() const {
        std::string script = "#!/bin/sh\nexec env";
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "TMPDIR"})
            if (const char* value = std::getenv(name))
                script += " " + ShellWord(std::string(name) + "=" + value);
        script += " " + ShellWord(QUILLET_HOST_PROGRAM) + " \"$@\"\n";
        const fs::path next = Launcher().string() + ".next";
        std::ofstream(next) << script;
        fs::permissions(next, fs::perms::owner_all);
        fs::rename(next, Launcher());
    }

    // Firefox on a fresh profile with the settings, showing the address; the
    // host it starts gets the same display, in the X11 platform (the test
    // program itself runs offscreen). False when it did not start.
    bool Start(const std::string& prefs, const std::string& url) {
        Stop();
        std::error_code ignored;
        fs::remove_all(Profile(), ignored);
        fs::create_directories(Profile() / "extensions");
        fs::copy_file(QUILLET_EXTENSION_XPI,
                      Profile() / "extensions" / (std::string(kFirefoxExtensionId) + ".xpi"));
        std::ofstream(Profile() / "user.js") << prefs;

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", QString::fromStdString(m_x->Display()));
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("MOZ_CRASHREPORTER_DISABLE", "1");
        env.remove("WAYLAND_DISPLAY");
        const auto folder = [this](const char* sub) {
            return QString::fromStdString((m_root.Path() / sub).string());
        };
        env.insert("HOME", folder("home"));
        env.insert("XDG_CONFIG_HOME", folder("config"));
        env.insert("XDG_CACHE_HOME", folder("cache"));
        env.insert("XDG_RUNTIME_DIR", folder("runtime"));
        env.insert("TMPDIR", folder("tmp"));
        m_firefox.setProcessEnvironment(env);
        m_firefox.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_firefox.setStandardOutputFile(QProcess::nullDevice());
        // Its own process group: the content processes and the host end with it.
        m_firefox.setChildProcessModifier([] { ::setsid(); });
        m_firefox.start("firefox-esr",
                        {"--no-remote", "--new-instance", "--profile",
                         QString::fromStdString(Profile().string()), QString::fromStdString(url)});
        return m_firefox.waitForStarted(60000);
    }

    void Stop() {
        if (m_firefox.state() == QProcess::NotRunning)
            return;
        const pid_t group = pid_t(m_firefox.processId());
        ::kill(-group, SIGTERM);
        if (!m_firefox.waitForFinished(10000)) {
            ::kill(-group, SIGKILL);
            m_firefox.waitForFinished(5000);
        }
        // What is left of the group (a host that is still closing).
        ::kill(-group, SIGKILL);
    }

private:
    fs::path Launcher() const { return m_root.Path() / "host-launcher"; }

    std::string m_skipReason;
    quillet::test::TempDir m_root;
    std::unique_ptr<quillet::test::XSession> m_x;
    std::unique_ptr<TLocalSite> m_site;
    QProcess m_firefox;
};

// Firefox ESR, not headless, on a private X display with a window manager,
// the extension installed in a fresh profile and the real host program behind
// it: the hot key is pressed and the master password typed as a person does.
class ExtensionInFirefox : public HostVault {
protected:
    // One browser for the suite's cases, while they go well.
    static void SetUpTestSuite() { s_suite = std::make_unique<TFirefoxForASuite>(); }
    static void TearDownTestSuite() { s_suite.reset(); }

    void SetUp() override {
        HostVault::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(s_suite) << "the suite's browser was not set up";
        if (!s_suite->SkipReason().empty())
            GTEST_SKIP() << s_suite->SkipReason();
        m_x = &s_suite->X();
        m_site = &s_suite->Site();
        m_firefox = &s_suite->Process();
        m_profile = s_suite->Profile();
        m_manifest = s_suite->Manifest();
        if (const char* home = std::getenv("HOME"))
            m_home = home;
        s_suite->LaunchHostsHere();
        if (FreshBrowserEachCase())
            s_suite->Stop();
    }

    void TearDown() override {
        // This case's host goes with its vault; a case that failed may have
        // left the browser in any state, so the next one starts it afresh.
        if (m_firefox && s_suite->Running()) {
            EndHosts(false);
            if (HasFailure() || FreshBrowserEachCase())
                s_suite->Stop();
        }
        HostVault::TearDown();
    }

    // The profile's settings.
    virtual std::string Prefs() const { return std::string(kUserJs) + kPinnedToolbarButton; }
    // A case whose meaning needs a browser of its own, on a new profile.
    virtual bool FreshBrowserEachCase() const { return false; }

    std::string Url(const std::string& host, const std::string& path) const {
        return "http://" + host + ":" + std::to_string(m_site->Port()) + path;
    }

    // Starts Firefox anew on the address, on a fresh profile: nothing of an
    // earlier case is left (its posts included).
    void StartFirefox(const std::string& url) {
        s_suite->Stop();
        m_site->ClearPosts();
        ASSERT_TRUE(s_suite->Start(Prefs(), url)) << "Firefox did not start";
    }

    // The visible windows of the running Firefox (its menus and prompts are windows of their own).
    QStringList FirefoxWindowIds() {
        return QString::fromStdString(
                   XDoTool({"search", "--onlyvisible", "--pid", QString::number(m_firefox->processId())}))
            .split('\n', Qt::SkipEmptyParts);
    }

    // The browser's own windows, without its menus and popups.
    QStringList BrowserWindowIds() {
        QStringList browsers;
        for (const QString& window : FirefoxWindowIds()) {
            QProcess xprop;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("DISPLAY", QString::fromStdString(m_x->Display()));
            xprop.setProcessEnvironment(env);
            xprop.start("xprop", {"-id", window, "WM_WINDOW_ROLE"});
            if (xprop.waitForFinished(60000) && xprop.readAllStandardOutput().contains("\"browser\""))
                browsers << window;
        }
        return browsers;
    }

    // The running browser, made ready for this case: any window but the first
    // closes, and the first one's tabs close until it shows the blank tab that
    // takes the last one's place. A new tab is as clean for the page and the
    // extension (each tab's state goes with the tab) as a new window, for a
    // third of the work. Then the earlier case's host ends and its posts are
    // forgotten before the address loads. False when the browser did not do
    // so (the caller starts a new one).
    bool OpenInAFreshTab(const std::string& url) {
        const QStringList earlier = BrowserWindowIds();
        if (earlier.empty())
            return false;
        const QString window = earlier.front();
        for (const QString& other : earlier.mid(1))
            PressKeys(other.toStdString(), {"ctrl+shift+w"});
        if (!WaitUntil(
                [&] {
                    const QStringList now = BrowserWindowIds();
                    return now.size() == 1 && now.front() == window;
                },
                "the other windows to close", quillet::test::kWaitLimit, kXStep)) {
            quillet::test::SaveXScreen(m_x->Display(), "firefox_windows_stay");
            return false;
        }
        // Every page of the site has a title, so the window shows the blank
        // tab's only once the earlier pages are gone. A press more than needed
        // only makes another blank tab.
        const auto blank = [&] { return XDoTool({"getwindowname", window}) == kBlankTabTitle; };
        bool cleared = false;
        for (int presses = 0; presses < 4 && !cleared; ++presses) {
            PressKeys(window.toStdString(), {"ctrl+w"});
            cleared = bool(WaitUntil(blank, "the blank tab", std::chrono::seconds(30), kXStep));
        }
        if (!cleared) {
            quillet::test::SaveXScreen(m_x->Display(), "firefox_tabs_stay");
            return false;
        }
        if (!EndHosts(false))
            return false;
        m_site->ClearPosts();
        // A tab still opening lets the keys through to nothing: the address
        // is typed again until the site sent the page.
        const std::string path = url.substr(0, url.find('?')).substr(url.find('/', url.find("//") + 2));
        for (int tries = 0; tries < 4; ++tries) {
            const int served = m_site->TimesServed(path);
            PressKeys(window.toStdString(), {"ctrl+l"});
            TypeText(window.toStdString(), QString::fromStdString(url));
            PressKeys(window.toStdString(), {"Return"});
            if (WaitUntil([&] { return m_site->TimesServed(path) > served; }, "the page served",
                          std::chrono::seconds(30)))
                return true;
        }
        quillet::test::SaveXScreen(m_x->Display(), "firefox_address_not_taken");
        return false;
    }

    // Runs xdotool on the test display; its output, trimmed.
    std::string XDoTool(const QStringList& arguments) {
        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", QString::fromStdString(m_x->Display()));
        tool.setProcessEnvironment(env);
        tool.start("xdotool", arguments);
        if (!tool.waitForFinished(60000)) {
            tool.kill();
            tool.waitForFinished(1000);
            return {};
        }
        return tool.readAllStandardOutput().trimmed().toStdString();
    }

    // The first visible window whose title matches, waiting up to the time; empty if none.
    std::string WaitForWindow(const QString& title, int timeoutMs) {
        std::string window;
        WaitUntil(
            [&] {
                const std::string found = XDoTool({"search", "--onlyvisible", "--name", title});
                window = found.substr(0, found.find('\n'));
                return !window.empty();
            },
            "the window " + title.toStdString(), std::chrono::milliseconds(timeoutMs), kXStep);
        return window;
    }

    // A file of /proc of the process; empty once it ended.
    static std::string ProcFile(const fs::path& process, const char* name) {
        std::string text;
        try {
            std::ifstream file(process / name, std::ios::binary);
            text.assign(std::istreambuf_iterator<char>(file), {});
        } catch (const std::ios_base::failure&) {
            // the process ended while it was read
        }
        return text;
    }

    struct THost {
        pid_t Pid;
        bool OfThisCase;  // runs in this case's user folders
    };
    // The host processes Firefox started for our manifest.
    std::vector<THost> Hosts() const {
        std::vector<THost> hosts;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator("/proc", ec)) {
            const std::string line = ProcFile(entry.path(), "cmdline");
            if (line.find(QUILLET_HOST_PROGRAM) == std::string::npos ||
                line.find(m_manifest.string()) == std::string::npos)
                continue;
            const std::string environment = '\0' + ProcFile(entry.path(), "environ");
            hosts.push_back(
                {pid_t(std::atoi(entry.path().filename().c_str())),
                 !m_home.empty() && environment.find('\0' + ("HOME=" + m_home) + '\0') != std::string::npos});
        }
        return hosts;
    }

    // Ends the hosts (all, or those of earlier cases) and waits until they are
    // gone; false when one would not end.
    bool EndHosts(bool earlierOnly) const {
        const auto chosen = [&] {
            std::vector<pid_t> pids;
            for (const THost& host : Hosts())
                if (!earlierOnly || !host.OfThisCase)
                    pids.push_back(host.Pid);
            return pids;
        };
        for (const int signal : {SIGTERM, SIGKILL}) {
            for (const pid_t pid : chosen())
                ::kill(pid, signal);
            if (WaitUntil([&] { return chosen().empty(); }, "the hosts to end", std::chrono::seconds(15)))
                return true;
        }
        return false;
    }

    // The host process Firefox started for this case's vault, once the
    // extension runs; 0 while there is none.
    pid_t HostPid() const {
        for (const THost& host : Hosts())
            if (host.OfThisCase)
                return host.Pid;
        return 0;
    }

    // A host of an earlier case that started late is ended: the extension
    // then connects anew, to a host of this case.
    pid_t WaitForHost(int timeoutMs) const {
        pid_t host = 0;
        WaitUntil(
            [&] {
                EndHosts(true);
                host = HostPid();
                return host != 0;
            },
            "the case's host", std::chrono::milliseconds(timeoutMs), kXStep);
        return host;
    }

    // Waits until the process shows the number of windows (a menu counts).
    ::testing::AssertionResult WaitForWindowCount(pid_t process, int count, int timeoutMs) {
        return WaitUntil(
            [&] {
                const QString found = QString::fromStdString(
                    XDoTool({"search", "--onlyvisible", "--pid", QString::number(process)}));
                return found.split('\n', Qt::SkipEmptyParts).size() == count;
            },
            std::to_string(count) + " windows", std::chrono::milliseconds(timeoutMs),
            std::chrono::milliseconds(100));
    }

    // Activates the window and presses the keys there, as a person would.
    // One xdotool for both steps: each start of it costs more than the keys.
    void PressKeys(const std::string& window, const QStringList& keys) {
        XDoTool(QStringList{"windowactivate", "--sync", QString::fromStdString(window), "key",
                            "--clearmodifiers", "--delay", "50"} +
                keys);
    }

    void TypeText(const std::string& window, const QString& text) {
        XDoTool({"windowactivate", "--sync", QString::fromStdString(window), "type", "--delay", "30", text});
    }

    // As a person signs in: the user name, Tab, the password, Enter.
    void TypeLoginAndPressEnter(const std::string& window, const QString& user, const QString& password) {
        TypeText(window, user);
        PressKeys(window, {"Tab"});
        TypeText(window, password);
        PressKeys(window, {"Return"});
    }

    // The login page shown in a window of its own, of the suite's browser or
    // of a new one when that did not make way: the window. Empty when Firefox
    // could not start here (the test is skipped, with the reason) or did not
    // show the page.
    std::string OpenLoginPage(const std::string& page = "/login.html") {
        const std::string url = Url("bank.test", page);
        const bool running = s_suite->Running();
        if (!running || !OpenInAFreshTab(url)) {
            if (running)
                std::cerr << "The running Firefox did not make way for the case: a new one starts\n";
            if (FreshBrowserEachCase()) {
                m_page = page.substr(0, page.find('?'));
                StartFirefox(url);
                return HasFatalFailure() ? std::string() : ShownPage();
            }
            // The extension runs before the case's page comes: that page
            // then loads once, never again under the keys typed into it.
            m_page = "/login.html";
            StartFirefox(Url("bank.test", m_page));
            if (HasFatalFailure())
                return {};
            const std::string first = ShownPage();
            if (first.empty())
                return {};
            if (!WaitForTheExtension(first)) {
                ADD_FAILURE() << "the extension never started the host";
                return {};
            }
            if (!OpenInAFreshTab(url)) {
                ADD_FAILURE() << "the new browser did not open the page in a tab of its own";
                return {};
            }
        }
        m_page = page.substr(0, page.find('?'));
        return ShownPage();
    }

    // The browser's window once it shows the login page. Empty when Firefox
    // could not start here (the test is skipped, with the reason) or did not
    // show the page.
    std::string ShownPage() {
        std::string browser;
        const ::testing::AssertionResult shown = WaitUntil(
            [&] {
                if (!s_suite->Running())
                    return true;
                const std::string found = XDoTool({"search", "--onlyvisible", "--name", "^Sign in"});
                browser = found.substr(0, found.find('\n'));
                return !browser.empty();
            },
            "the login page", std::chrono::seconds(90), kXStep);
        if (!s_suite->Running() && browser.empty()) {
            const int code = m_firefox->exitCode();
            [code] {
                GTEST_SKIP() << "Firefox ESR cannot start here: it ended with exit code " << code
                             << " before showing a window";
            }();
            return {};
        }
        if (!shown) {
            quillet::test::SaveXScreen(m_x->Display(), "firefox_no_page");
            ADD_FAILURE() << "Firefox did not show the login page: " << shown.message();
        }
        return browser;
    }

    // Waits until the extension runs in the browser: its background hands
    // every page load to the host, which the browser starts for it. A load
    // that came before the background did goes unseen, so the page is loaded
    // again until a host runs. A host that comes while the page loads again
    // must not let keys go to the page that is going away: each reload is
    // waited for until the site sent the page. False when no host came within
    // a few minutes.
    bool WaitForTheExtension(const std::string& browser) {
        bool reloads = true;
        const bool started = bool(WaitUntil(
            [&] {
                if (WaitForHost(5000) != 0)
                    return true;
                const int served = m_site->TimesServed(m_page);
                PressKeys(browser, {"F5"});
                reloads =
                    bool(WaitUntil([&] { return m_site->TimesServed(m_page) > served; }, "the page served"));
                return !reloads;
            },
            "the extension to start the host", std::chrono::seconds(180), std::chrono::milliseconds(0)));
        return started && reloads;
    }

    // Presses the extension's hot key on the page, once the extension runs,
    // and waits for the window with the title. Pressed once only: a second
    // press would be a second fill once the first is done.
    std::string HotKeyUntil(const std::string& browser, const QString& title) {
        if (!WaitForTheExtension(browser)) {
            ADD_FAILURE() << "the extension never started the host";
            return {};
        }
        PressKeys(browser, {"ctrl+shift+l"});
        const std::string shown = WaitForWindow(title, 120000);
        if (shown.empty())
            quillet::test::SaveXScreen(m_x->Display(), "firefox_no_window");
        return shown;
    }

    // The hot key on the locked vault brings the unlock dialog, which gets the
    // master password and Enter.
    void UnlockThroughTheHotKey(const std::string& browser) {
        const std::string unlock = HotKeyUntil(browser, "^Unlock Quillet Data$");
        ASSERT_FALSE(unlock.empty()) << "the hot key did not bring up the unlock dialog";
        TypeText(unlock, "right");
        PressKeys(unlock, {"Return"});
    }

    // The page shown on the locked vault, then the vault unlocked through the
    // hot key, which goes on to fill the page. False when Firefox could not
    // start here (the test is skipped, with the reason) or a step failed.
    bool UnlockedThroughTheHotKeyOn(const std::string& page) {
        m_vault.Lock();
        const std::string browser = OpenLoginPage(page);
        if (browser.empty())
            return false;
        UnlockThroughTheHotKey(browser);
        return !HasFatalFailure();
    }

    // The page shown on the locked vault, then the add-on's toolbar button
    // clicked; Return in the popup it brings up chooses Fill Login (which has
    // the focus), which asks for the master password and goes on to fill the
    // page. The popup's window; empty when Firefox could not start here (the
    // test is skipped, with the reason) or a step failed.
    std::string UnlockedThroughThePopupOn(const std::string& page) {
        m_vault.Lock();
        const std::string browser = OpenLoginPage(page);
        if (browser.empty())
            return {};
        if (!WaitForTheExtension(browser)) {
            ADD_FAILURE() << "the extension never started the host";
            return {};
        }
        // Clicked once: a second click would be a second popup once the first is shown.
        const QString window = QString::fromStdString(browser);
        XDoTool({"windowactivate", "--sync", window});
        XDoTool({"mousemove", "--window", window, QString::number(kToolbarButton[0]),
                 QString::number(kToolbarButton[1]), "click", "1"});
        const std::string popup = WaitForWindow("^Quillet$", 120000);
        if (popup.empty()) {
            quillet::test::SaveXScreen(m_x->Display(), "firefox_no_popup");
            ADD_FAILURE() << "the toolbar button did not bring up the popup";
            return {};
        }
        PressKeys(popup, {"Return"});
        const std::string unlock = WaitForWindow("^Unlock Quillet Data$", 60000);
        if (unlock.empty()) {
            quillet::test::SaveXScreen(m_x->Display(), "firefox_popup_no_unlock");
            ADD_FAILURE() << "Fill Login did not ask for the master password";
            return {};
        }
        TypeText(unlock, "right");
        PressKeys(unlock, {"Return"});
        return popup;
    }

    // A visible window with the title other than the one given, waiting up to
    // the time; empty if none.
    std::string WaitForWindowBesides(const QString& title, const std::string& besides, int timeoutMs) {
        std::string window;
        WaitUntil(
            [&] {
                for (const QString& found :
                     QString::fromStdString(XDoTool({"search", "--onlyvisible", "--name", title}))
                         .split('\n', Qt::SkipEmptyParts))
                    if (found.toStdString() != besides)
                        window = found.toStdString();
                return !window.empty();
            },
            "the window " + title.toStdString(), std::chrono::milliseconds(timeoutMs), kXStep);
        return window;
    }

    // The ids of the vault's item files.
    std::set<std::string> ItemFiles() const {
        std::set<std::string> files;
        for (const auto& entry : fs::directory_iterator(fs::path(m_path) / "data" / "default"))
            if (entry.path().extension() == ".quillet")
                files.insert(entry.path().stem().string());
        return files;
    }
    // Accepts the save offer, unlocks the vault it asks for, and waits for the
    // one item file the save adds: its id, or empty when none came.
    std::string SaveTheOfferedLogin(const std::string& save, const std::set<std::string>& before) {
        PressKeys(save, {"Return"});
        const std::string unlock = WaitForWindow("^Unlock Quillet Data$", 60000);
        EXPECT_FALSE(unlock.empty()) << "saving did not ask for the master password";
        if (unlock.empty())
            return {};
        TypeText(unlock, "right");
        PressKeys(unlock, {"Return"});
        std::vector<std::string> added;
        EXPECT_TRUE(WaitUntil(
            [&] {
                const std::set<std::string> now = ItemFiles();
                std::set_difference(now.begin(), now.end(), before.begin(), before.end(),
                                    std::back_inserter(added));
                return !added.empty();
            },
            "the saved login's file"));
        EXPECT_LE(added.size(), 1u) << "the save added more than one item";
        return added.empty() ? std::string() : added[0];
    }

    std::optional<TReceivedPost> WaitForPost(const std::string& path, int timeoutMs = 60000) {
        return WaitForPostWhere([&path](const TReceivedPost& post) { return post.path == path; }, timeoutMs);
    }
    // The first post the predicate picks, waiting up to the time. For what must
    // not come: it returns as soon as it does.
    template <typename Pick>
    std::optional<TReceivedPost> WaitForPostWhere(const Pick& pick, int timeoutMs) {
        return m_site->WaitForPostWhere(pick, std::chrono::milliseconds(timeoutMs));
    }

    // Types a login into the sandboxed page and sends it: not offered.
    void TypeIntoASandboxedPage(const char* page, const QString& postPath);

    static inline std::unique_ptr<TFirefoxForASuite> s_suite;
    // The suite's, for this case.
    quillet::test::XSession* m_x = nullptr;
    TLocalSite* m_site = nullptr;
    QProcess* m_firefox = nullptr;
    fs::path m_profile;
    fs::path m_manifest;
    std::string m_home;  // this case's home folder, where its host runs
    std::string m_page;  // the path of the page the browser was started on
};

TEST_F(ExtensionInFirefox, TheHotKeyAsksForTheMasterPasswordThenFillsAndSubmitsTheOneLogin) {
    MakeLogin(u"Bank", "bank.test", u"alice", u"s3cret & more");
    m_vault.Lock();
    const std::string browser = OpenLoginPage();
    if (browser.empty())
        return;  // skipped or failed, with the reason

    // The host opened the vault itself, locked: it asks first.
    const std::string unlock = HotKeyUntil(browser, "^Unlock Quillet Data$");
    quillet::test::SaveXScreen(m_x->Display(), "firefox_unlock");
    ASSERT_FALSE(unlock.empty()) << "the hot key did not bring up the unlock dialog";
    TypeText(unlock, "right");
    PressKeys(unlock, {"Return"});

    const std::optional<TReceivedPost> post = WaitForPost("/login");
    quillet::test::SaveXScreen(m_x->Display(), "firefox_submitted");
    ASSERT_TRUE(post) << "the page was not submitted";
    EXPECT_EQ(post->body, "user=alice&pw=s3cret+%26+more");
    EXPECT_EQ(post->host, "bank.test:" + std::to_string(m_site->Port()));
}

TEST_F(ExtensionInFirefox, WithTwoLoginsThePopupListsThemAndTheOneChosenByKeyboardIsFilledOnceUnlocked) {
    MakeLogin(u"Bank", "bank.test", u"alice", u"s3cret & more");
    MakeLogin(u"Bank (joint)", "bank.test", u"bob", u"b\u00F6b's = pass");
    m_vault.Lock();
    const std::string browser = OpenLoginPage();
    if (browser.empty())
        return;  // skipped or failed, with the reason

    // Two logins for the site: the hot key shows the popup, the user picks.
    const std::string popup = HotKeyUntil(browser, "^Quillet$");
    ASSERT_FALSE(popup.empty()) << "the hot key did not bring up the popup";
    const pid_t host = HostPid();
    PressKeys(popup, {"Return"});  // Fill Login has the focus and lists them
    ASSERT_TRUE(WaitForWindowCount(host, 2, 60000)) << "the list of logins did not open";
    quillet::test::SaveXScreen(m_x->Display(), "firefox_popup_logins");
    PressKeys(popup, {"Down", "Down", "Return"});

    // The choice needs the vault open. A wrong password is refused and the
    // user tries again; nothing reaches the page meanwhile.
    const std::string unlock = WaitForWindow("^Unlock Quillet Data$", 60000);
    ASSERT_FALSE(unlock.empty()) << "the unlock dialog did not open";
    TypeText(unlock, "wrong");
    PressKeys(unlock, {"Return"});
    const std::string refused = WaitForWindow("^Unable to unlock Quillet Data$", 60000);
    quillet::test::SaveXScreen(m_x->Display(), "firefox_unlock_refused");
    ASSERT_FALSE(refused.empty()) << "the wrong password was not refused";
    EXPECT_TRUE(m_site->Posts().empty());
    PressKeys(refused, {"Return"});  // Retry
    TypeText(unlock, "right");
    PressKeys(unlock, {"Return"});

    const std::optional<TReceivedPost> post = WaitForPost("/login");
    ASSERT_TRUE(post) << "the page was not submitted";
    EXPECT_EQ(post->body, "user=bob&pw=b%C3%B6b%27s+%3D+pass");
    EXPECT_EQ(m_site->Posts().size(), 1u);
}

TEST_F(ExtensionInFirefox, ALoginTypedIntoThePageAndPostedIsOfferedForSavingAndSaved) {
    m_settings.Set(setting::AutoSave, true);
    const std::string browser = OpenLoginPage("/login_focused.html");
    if (browser.empty())
        return;  // skipped or failed, with the reason
    const std::set<std::string> before = ItemFiles();

    // The user types a login the vault does not know and signs in.
    TypeLoginAndPressEnter(browser, "carol", "n3w & pass");

    const std::string save = WaitForWindow("^Save this bank\\.test Login in Quillet\\?$", 60000);
    quillet::test::SaveXScreen(m_x->Display(), "firefox_save_offered");
    ASSERT_FALSE(save.empty()) << "the posted login was not offered for saving";
    // The post went on to the site while the offer waits.
    const std::optional<TReceivedPost> post = WaitForPost("/login");
    ASSERT_TRUE(post) << "the page was not submitted";
    EXPECT_EQ(post->body, "user=carol&pw=n3w+%26+pass");

    // Saving needs the vault open in the host.
    const std::string added = SaveTheOfferedLogin(save, before);
    ASSERT_FALSE(added.empty()) << "the login was not saved";
    EXPECT_EQ(PeerSecure(added, "'|'.join(x['name'] + '=' + x['value'] for x in s['fields'])"),
              "user=carol|pw=n3w & pass");
}

TEST_F(ExtensionInFirefox, TheFillReachesTheSitesOwnFrameButNeverAFrameOfAnotherSite) {
    MakeLogin(u"Bank", "bank.test", u"alice", u"s3cret & more");
    if (!UnlockedThroughTheHotKeyOn("/frames_report.html"))
        return;  // skipped or failed, with the reason

    // Each frame tells its own site what its password field holds.
    const std::optional<TReceivedPost> same = WaitForPost("/seen");
    ASSERT_TRUE(same) << "the site's own frame was not filled";
    EXPECT_EQ(same->host, "bank.test:" + std::to_string(m_site->Port()));
    EXPECT_EQ(same->body, "pw=s3cret+%26+more");
    // The filled frame asks the others to tell what they hold after it was
    // filled: the fill was one go, so the frame of evil.test answers after
    // any value it got.
    const std::optional<TReceivedPost> looked = WaitForPostWhere(
        [](const TReceivedPost& post) {
            return post.path == "/looked" && post.host.rfind("evil.test:", 0) == 0;
        },
        60000);
    ASSERT_TRUE(looked) << "the frame of evil.test did not tell what it holds";
    EXPECT_EQ(looked->body, "pw=") << "the frame of evil.test got the bank's login";
    std::set<std::string> loaded, seen;
    for (const TReceivedPost& post : m_site->Posts())
        if (post.path == "/loaded" || post.path == "/seen")
            (post.path == "/loaded" ? loaded : seen).insert(post.host.substr(0, post.host.find(':')));
    EXPECT_EQ(loaded, (std::set<std::string>{"bank.test", "evil.test"})) << "both frames are there";
    EXPECT_EQ(seen, std::set<std::string>{"bank.test"});
}

TEST_F(ExtensionInFirefox, ASandboxedPageAtTheSitesAddressGetsNothingAndThePersonIsTold) {
    MakeLogin(u"Bank", "bank.test", u"alice", u"s3cret");
    m_vault.Lock();
    const std::string browser = OpenLoginPage("/sandboxed_login.html");
    if (browser.empty())
        return;  // skipped or failed, with the reason
    // The popup says at once that the page cannot be filled: nothing to unlock for.
    const std::string popup = HotKeyUntil(browser, "^Quillet$");
    quillet::test::SaveXScreen(m_x->Display(), "firefox_sandboxed_page");
    EXPECT_FALSE(popup.empty()) << "nothing told why nothing was filled";
    EXPECT_FALSE(WaitForPost("/login", 2000)) << "the sandboxed page was filled and sent";
}

// The profile as the installer leaves it, without the test's stand-in for
// the person's consent: Firefox keeps the new add-on disabled until the
// person confirms it, which the test does with the mouse and keyboard.
class FirefoxAfterTheInstall : public ExtensionInFirefox {
protected:
    std::string Prefs() const override {
        std::string prefs = kUserJs;
        for (const char* line : {"user_pref(\"extensions.autoDisableScopes\", 0);\n",
                                 "user_pref(\"extensions.enabledScopes\", 15);\n"})
            prefs.erase(prefs.find(line), std::string(line).size());
        return prefs;
    }
    bool FreshBrowserEachCase() const override { return true; }

    // The windows Firefox shows now.
    int FirefoxWindows() { return int(FirefoxWindowIds().size()); }
    // Firefox's own record of the profile's add-ons says ours is enabled and running.
    bool AddonActive() const {
        QFile file(QString::fromStdString((m_profile / "extensions.json").string()));
        if (!file.open(QIODevice::ReadOnly))
            return false;
        const QJsonArray addons = QJsonDocument::fromJson(file.readAll()).object().value("addons").toArray();
        for (const QJsonValue& addon : addons)
            if (addon.toObject().value("id").toString() == kFirefoxExtensionId)
                return addon.toObject().value("active").toBool() &&
                       !addon.toObject().value("userDisabled").toBool();
        return false;
    }

    // As the README says: the menu button (with its badge), "Quillet added to
    // Firefox", then "Enable" in the prompt that lists the permissions. The
    // places are those of Firefox ESR's toolbar and menu, from the window's
    // top right corner. Each step waits for what the one before showed: the
    // menu, then the add-ons page with the prompt over it, then the add-on
    // enabled in the profile.
    bool EnableAsThePersonDoes(const std::string& browser) {
        int width = 0;
        const QString shape = QString::fromStdString(
            XDoTool({"getwindowgeometry", "--shell", QString::fromStdString(browser)}));
        for (const QString& line : shape.split('\n'))
            if (line.startsWith("WIDTH="))
                width = line.mid(6).toInt();
        if (width <= 0) {
            ADD_FAILURE() << "the browser window has no size";
            return false;
        }
        const int alone = FirefoxWindows();
        const QString window = QString::fromStdString(browser);
        XDoTool({"windowactivate", "--sync", window});
        XDoTool({"mousemove", "--window", window, QString::number(width - 24), "65", "click", "1"});
        if (const auto menu = WaitUntil([&] { return FirefoxWindows() > alone; }, "the menu",
                                        quillet::test::kWaitLimit, kXStep);
            !menu) {
            ADD_FAILURE() << menu.message();
            return false;
        }
        // A menu still opening lets a click through to nothing: the item is
        // clicked again while the menu stays open.
        const auto addonsPage = [&] { return !WaitForWindow("^Add-ons Manager", 0).empty(); };
        if (const auto taken = WaitUntil(
                [&] {
                    XDoTool(
                        {"mousemove", "--window", window, QString::number(width - 204), "106", "click", "1"});
                    return bool(WaitUntil([&] { return FirefoxWindows() <= alone || addonsPage(); },
                                          "the menu to close", std::chrono::seconds(2), kXStep));
                },
                "the menu's item to take the click", quillet::test::kWaitLimit, std::chrono::milliseconds(0));
            !taken) {
            quillet::test::SaveXScreen(m_x->Display(), "firefox_menu_stays");
            ADD_FAILURE() << taken.message();
            return false;
        }
        // The prompt opens over the add-ons page that the click showed.
        if (!WaitUntil(addonsPage, "the add-ons page", quillet::test::kWaitLimit, kXStep) ||
            !WaitUntil([&] { return FirefoxWindows() > alone; }, "the prompt", quillet::test::kWaitLimit,
                       kXStep)) {
            quillet::test::SaveXScreen(m_x->Display(), "firefox_no_enable_prompt");
            ADD_FAILURE() << "the add-on's prompt did not come";
            return false;
        }
        quillet::test::SaveXScreen(m_x->Display(), "firefox_enable_prompt");
        // A prompt drawn but not yet taking keys lets the key through to
        // nothing: the key is pressed again until the profile shows the add-on on.
        if (const auto enabled = WaitUntil(
                [&] {
                    XDoTool({"key", "alt+e"});
                    return bool(
                        WaitUntil([&] { return AddonActive(); }, "the add-on on", std::chrono::seconds(5)));
                },
                "the add-on to be enabled", std::chrono::seconds(90), std::chrono::milliseconds(0));
            !enabled) {
            quillet::test::SaveXScreen(m_x->Display(), "firefox_not_enabled");
            ADD_FAILURE() << enabled.message();
            return false;
        }
        return true;
    }
};

// Right after the README's install, with nothing granted but the person's
// "Enable": a login typed into a form in an open shadow root is offered and
// saved, on a site the add-on was never given by hand.
TEST_F(FirefoxAfterTheInstall, RightAfterTheInstallALoginTypedIntoAShadowRootIsOfferedAndSaved) {
    m_settings.Set(setting::AutoSave, true);
    const std::string browser = OpenLoginPage("/shadow_login.html");
    if (browser.empty())
        return;  // skipped or failed, with the reason
    ASSERT_TRUE(EnableAsThePersonDoes(browser));
    // Back to the login page (the add-ons page closed), loaded afresh: each
    // load of the page has a title of its own.
    PressKeys(browser, {"ctrl+w"});
    const std::string shown = WaitForWindow("^Sign in", 60000);
    ASSERT_FALSE(shown.empty()) << "the login page is gone";
    // The add-on runs once its background hands a page load to the host (the
    // browser starts the host for it); a load it saw began after the add-on
    // started, so that page has the add-on's agent. Loaded again until then.
    bool reloaded = true;
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::string title = XDoTool({"getwindowname", QString::fromStdString(shown)});
            PressKeys(browser, {"F5"});
            reloaded = bool(WaitUntil(
                [&] {
                    const std::string now = XDoTool({"getwindowname", QString::fromStdString(shown)});
                    return now.rfind("Sign in (", 0) == 0 && now != title;
                },
                "the login page to load again", quillet::test::kWaitLimit, kXStep));
            return !reloaded || WaitForHost(5000) != 0;
        },
        "the add-on to start the host", std::chrono::seconds(180), std::chrono::milliseconds(0)));
    ASSERT_TRUE(reloaded) << "the login page did not load again";
    const std::set<std::string> before = ItemFiles();

    TypeLoginAndPressEnter(browser, "dave", "sh4dow pass");
    const std::optional<TReceivedPost> post = WaitForPost("/shadowlogin");
    ASSERT_TRUE(post) << "the page was not submitted";
    EXPECT_EQ(post->body, "user=dave&pw=sh4dow+pass");

    const std::string save = WaitForWindow("^Save this bank\\.test Login in Quillet\\?$", 60000);
    quillet::test::SaveXScreen(m_x->Display(), "firefox_shadow_save_offered");
    ASSERT_FALSE(save.empty()) << "the login typed into the shadow root was not offered for saving";
    const std::string added = SaveTheOfferedLogin(save, before);
    ASSERT_FALSE(added.empty()) << "the login was not saved";
    EXPECT_EQ(PeerSecure(added, "'|'.join(x['name'] + '=' + x['value'] for x in s['fields'])"),
              "user=dave|pw=sh4dow pass");
}

// A login typed into the site's own frame and sent is offered for saving.
TEST_F(ExtensionInFirefox, ALoginTypedIntoTheSitesOwnFrameIsOffered) {
    m_settings.Set(setting::AutoSave, true);
    const std::string browser = OpenLoginPage("/frame_capture.html");
    if (browser.empty())
        return;  // skipped or failed, with the reason
    ASSERT_FALSE(WaitForWindow("^Sign in \\(ready\\)", 60000).empty()) << "the frame did not load";
    TypeLoginAndPressEnter(browser, "erin", "fr4me");
    const std::optional<TReceivedPost> post = WaitForPost("/framelogin");
    ASSERT_TRUE(post) << "the frame's form was not submitted";
    EXPECT_EQ(post->body, "user=erin&pw=fr4me");
    const std::string save = WaitForWindow("^Save this bank\\.test Login in Quillet\\?$", 60000);
    quillet::test::SaveXScreen(m_x->Display(), "firefox_frame_save_offered");
    EXPECT_FALSE(save.empty()) << "the login typed into the frame was not offered for saving";
}

// A page without a form, whose button sends the fields by script: the hot
// key fills both fields and clicks that one button.
TEST_F(ExtensionInFirefox, OnAPageWithoutAFormTheHotKeyFillsAndPressesItsOneButton) {
    MakeLogin(u"Bank", "bank.test", u"alice", u"s3cret");
    m_settings.Set(setting::AutoSubmit, true);
    if (!UnlockedThroughTheHotKeyOn("/formless_login.html"))
        return;  // skipped or failed, with the reason
    const std::optional<TReceivedPost> post = WaitForPost("/api/login");
    quillet::test::SaveXScreen(m_x->Display(), "firefox_formless");
    ASSERT_TRUE(post) << "the page's button did not send the login";
    EXPECT_EQ(post->body, "user=alice&pass=s3cret");
}

// --- Login pages built on patterns of today's sites, where a person's typing signs in

struct FirefoxCaptureCase {
    const char* name;
    const char* page;   // the user name has the focus when it loads
    QStringList typed;  // each field's text, with Tab between them and Enter after
    const char* postPath;
    const char* body;
    const char* saved;        // the saved login's fields
    QStringList before = {};  // keys pressed after the typing, before the Enter that sends
};

void PrintTo(const FirefoxCaptureCase& c, std::ostream* os) {
    *os << c.name;
}

class PageCaptureInFirefox : public ExtensionInFirefox,
                             public ::testing::WithParamInterface<FirefoxCaptureCase> {};

// A login typed as a person does and sent is offered, and saved as the
// login it is.
TEST_P(PageCaptureInFirefox, ATypedLoginIsOfferedAndSaved) {
    const FirefoxCaptureCase& c = GetParam();
    m_settings.Set(setting::AutoSave, true);
    const std::string browser = OpenLoginPage(c.page);
    if (browser.empty())
        return;  // skipped or failed, with the reason
    ASSERT_TRUE(WaitForTheExtension(browser)) << "the extension never started the host";
    const std::set<std::string> before = ItemFiles();

    for (int i = 0; i < c.typed.size(); ++i) {
        if (i > 0)
            PressKeys(browser, {"Tab"});
        TypeText(browser, c.typed[i]);
    }
    if (!c.before.isEmpty())
        PressKeys(browser, c.before);
    PressKeys(browser, {"Return"});
    const std::optional<TReceivedPost> post = WaitForPost(c.postPath);
    ASSERT_TRUE(post) << "the page was not submitted";
    EXPECT_EQ(post->body, c.body);

    const std::string save = WaitForWindow("^Save this bank\\.test Login in Quillet\\?$", 60000);
    quillet::test::SaveXScreen(m_x->Display(), QString("firefox_capture_") + c.name);
    ASSERT_FALSE(save.empty()) << "the posted login was not offered for saving";
    const std::string added = SaveTheOfferedLogin(save, before);
    ASSERT_FALSE(added.empty()) << "the login was not saved";
    // The new login's file is written twice (made, then given its fields).
    std::string fields;
    EXPECT_TRUE(WaitUntil(
        [&] {
            try {
                fields = PeerSecure(added, "'|'.join(x['name'] + '=' + x['value'] for x in s['fields'])");
                return true;
            } catch (const std::exception&) {
                return false;
            }
        },
        "the login's fields", quillet::test::kWaitLimit, std::chrono::milliseconds(100)));
    EXPECT_EQ(fields, c.saved);
}

INSTANTIATE_TEST_SUITE_P(Pages, PageCaptureInFirefox,
                         ::testing::Values(
                             // The code typed beside the password is spent by this sign-in: never saved.
                             FirefoxCaptureCase{"OneTimeCodeBesideThePassword",
                                                "/one_time_code.html",
                                                {"carol", "n3w pass", "123456"},
                                                "/login",
                                                "user=carol&pw=n3w+pass&otp=123456",
                                                "user=carol|pw=n3w pass"},
                             FirefoxCaptureCase{"ClosedShadowRootForm",
                                                "/closed_shadow_login.html",
                                                {"dave", "sh4dow pass"},
                                                "/shadowlogin",
                                                "user=dave&pw=sh4dow+pass",
                                                "user=dave|pw=sh4dow pass"},
                             // A text field when sent: the password shown with the eye
                             // button (Tab to it, Space, back to the password), or masked
                             // by the page's style and marked as the current password.
                             FirefoxCaptureCase{"PasswordShownWithTheEyeButton",
                                                "/eye_login.html",
                                                {"erin", "3ye pass"},
                                                "/login",
                                                "user=erin&pw=3ye+pass",
                                                "user=erin|pw=3ye pass",
                                                {"Tab", "space", "shift+Tab"}},
                             FirefoxCaptureCase{"TextFieldMaskedAsAPassword",
                                                "/masked_login.html",
                                                {"frank", "m4sked pass"},
                                                "/login",
                                                "user=frank&pw=m4sked+pass",
                                                "user=frank|pw=m4sked pass"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The fill started by the hot key, or by Fill Login in the popup that the
// toolbar button brings up.
enum class TFillBy { HotKey, Popup };

// Each case both ways.
template <typename Case>
std::vector<std::tuple<Case, TFillBy>> BothWays(const std::vector<Case>& cases) {
    std::vector<std::tuple<Case, TFillBy>> ways;
    for (const Case& c : cases) {
        ways.emplace_back(c, TFillBy::HotKey);
        ways.emplace_back(c, TFillBy::Popup);
    }
    return ways;
}

template <typename Case>
std::string FilledCaseName(const ::testing::TestParamInfo<std::tuple<Case, TFillBy>>& info) {
    const auto& [c, by] = info.param;
    return std::string(c.name) + (by == TFillBy::Popup ? "Popup" : "HotKey");
}

class PageFillInFirefox : public ExtensionInFirefox,
                          public ::testing::WithParamInterface<std::tuple<TPageFillCase, TFillBy>> {
protected:
    // The vault unlocked the way the case fills, which goes on to fill the
    // page. False when Firefox could not start here (the test is skipped,
    // with the reason) or a step failed.
    bool UnlockedAndFilledBy(TFillBy by, const std::string& page) {
        if (by == TFillBy::HotKey)
            return UnlockedThroughTheHotKeyOn(page);
        return !UnlockedThroughThePopupOn(page).empty();
    }
};

// The hot key pressed on the page, or Fill Login in the popup, fills it and
// the site receives the login once.
TEST_P(PageFillInFirefox, TheSiteReceivesTheFilledLoginOnce) {
    const auto& [c, by] = GetParam();
    TQlLogin& login = MakeLogin(u"Bank", "bank.test", c.user, u"s3cret & more");
    if (c.savedCode)
        AssignCapturedFields(login, {{u"user", c.user, fkText},
                                     {u"pass", u"s3cret & more", fkPassword},
                                     {u"otp", u"123456", fkText}});
    m_settings.Set(setting::AutoSubmit, true);
    if (!UnlockedAndFilledBy(by, c.page))
        return;  // skipped or failed, with the reason

    const std::optional<TReceivedPost> post = WaitForPost(c.postPath);
    quillet::test::SaveXScreen(m_x->Display(), QString("firefox_page_") + c.name);
    ASSERT_TRUE(post) << "the page did not send the login";
    EXPECT_EQ(post->body, c.body);
    EXPECT_EQ(post->host, "bank.test:" + std::to_string(m_site->Port()));
    EXPECT_EQ(m_site->Posts().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Pages, PageFillInFirefox, ::testing::ValuesIn(BothWays(PageFillCasesInFirefox())),
                         FilledCaseName<TPageFillCase>);

// --- Each value where a person would type it

class WhereAPersonTypesInFirefox : public ExtensionInFirefox,
                                   public ::testing::WithParamInterface<std::tuple<TWhereCase, TFillBy>> {};

TEST_P(WhereAPersonTypesInFirefox, TheFillWritesOnlyThereAndSendsOnlyASignIn) {
    const auto& [c, by] = GetParam();
    MakeLogin(u"Bank", "bank.test", u"alice", u"s3cret & more");
    m_settings.Set(setting::AutoSubmit, true);
    std::string popup;
    if (by == TFillBy::Popup) {
        popup = UnlockedThroughThePopupOn(c.page);
        if (popup.empty())
            return;  // skipped or failed, with the reason
    } else if (!UnlockedThroughTheHotKeyOn(c.page)) {
        return;  // skipped or failed, with the reason
    }

    const std::string site = "bank.test:" + std::to_string(m_site->Port());
    if (c.postPath) {
        const std::optional<TReceivedPost> post = WaitForPost(c.postPath);
        quillet::test::SaveXScreen(m_x->Display(), QString("firefox_where_") + c.name);
        ASSERT_TRUE(post) << "the page did not send the login";
        EXPECT_EQ(post->body, c.body);
        EXPECT_EQ(post->host, site);
    } else if (c.body) {
        const std::optional<TReceivedPost> seen = WaitForPost("/seen");
        ASSERT_TRUE(seen) << "the filled field did not get the focus";
        EXPECT_EQ(seen->body, c.body);
    }
    if (c.told) {
        // The message, not the popup that started the fill.
        const std::string told = WaitForWindowBesides("^Quillet$", popup, 60000);
        quillet::test::SaveXScreen(m_x->Display(), QString("firefox_where_") + c.name);
        EXPECT_FALSE(told.empty()) << "nothing asked the person to sign in";
    }
    // Where none may be sent, nothing but the page's report of its focus
    // reaches the site; nothing ever reaches the place it must not.
    if (!c.postPath || c.notTo) {
        const std::optional<TReceivedPost> stray = WaitForPostWhere(
            [&](const TReceivedPost& p) { return c.postPath ? p.path == c.notTo : p.path != "/seen"; }, 2000);
        EXPECT_FALSE(stray) << "the fill sent to " << stray->path << ": " << stray->body;
    }
    if (c.postPath) {
        const std::vector<TReceivedPost> posts = m_site->Posts();
        EXPECT_EQ(std::count_if(posts.begin(), posts.end(),
                                [&](const TReceivedPost& p) { return p.path == c.postPath; }),
                  1)
            << "the login was sent more than once";
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, WhereAPersonTypesInFirefox, ::testing::ValuesIn(BothWays(WhereCases())),
                         FilledCaseName<TWhereCase>);

// A login typed into a sandboxed page at the site's address is sent, and not
// offered as a login of that site: the page belongs to no site.
TEST_F(ExtensionInFirefox, ALoginTypedIntoASandboxedPageIsNotOffered) {
    for (const char* page : {"/sandboxed_login.html", "/sandboxed_fetch_login.html"}) {
        SCOPED_TRACE(page);
        TypeIntoASandboxedPage(page, QString(page).contains("fetch") ? "/api/login" : "/login");
    }
}

void ExtensionInFirefox::TypeIntoASandboxedPage(const char* page, const QString& postPath) {
    m_settings.Set(setting::AutoSave, true);
    const std::string browser = OpenLoginPage(page);
    if (browser.empty())
        return;  // skipped or failed, with the reason
    ASSERT_TRUE(WaitForTheExtension(browser)) << "the extension never started the host";
    TypeLoginAndPressEnter(browser, "carol", "n3w & pass");
    const std::optional<TReceivedPost> post = WaitForPost(postPath.toStdString());
    ASSERT_TRUE(post) << "the page was not submitted";
    EXPECT_EQ(post->body, "user=carol&pw=n3w+%26+pass");
    EXPECT_TRUE(WaitForWindow("^Save this", 3000).empty()) << "the sandboxed page's login was offered";
}

// A saved login the page's length limit cut as it was filled is sent, and
// not offered as a new login.
TEST_F(ExtensionInFirefox, ALoginCutByTheFieldsLengthIsNotOfferedAgain) {
    MakeLogin(u"Bank", "bank.test", u"alice", u"s3cret & more");
    m_settings.Set(setting::AutoSave, true);
    m_settings.Set(setting::AutoSubmit, true);
    if (!UnlockedThroughTheHotKeyOn("/short_fields.html"))
        return;  // skipped or failed, with the reason
    const std::optional<TReceivedPost> post = WaitForPost("/login");
    ASSERT_TRUE(post) << "the page did not send the login";
    EXPECT_EQ(post->body, "user=alice&pw=s3cret");
    EXPECT_TRUE(WaitForWindow("^Save this", 3000).empty()) << "the cut login was offered for saving";
}

}  // namespace
}  // namespace quillet::addon::test
