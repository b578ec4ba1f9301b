// Filling a login through the browser extension, as a person using Chromium
// gets it: from the fill request that the hot key makes (the site's one login
// filled at once) to the site receiving the post, on a page of about 1,000
// elements. Real headless Chromium, the extension, and the host program with
// its vault. Reports the time per fill and the host's calls into the page
// (each one a round trip host -> extension -> page agent -> host). Choosing
// the login in the popup runs the same fill, minus making the popup, so this
// time bounds that one too.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>

#include "addon/addon_items.h"
#include "addon/host/extension_ids.h"
#include "bench/private_environment.h"
#include "tests/addon/host/extension_browser.h"
#include "tests/desktop/x_session.h"
#include "vault/app/settings.h"
#include "vault/items/ql_items.h"
#include "vault/keychain/item_factory.h"
#include "vault/keychain/keychain.h"
#include "vault/keychain/keychain_keys.h"

namespace {

using namespace quillet;
using namespace quillet::addon;
using quillet::addon::test::TExtensionBrowser;

constexpr char16_t kMasterPassword[] = u"bench password";

// A vault with one login for bank.test, named by the Location setting of the
// private environment that the browser and the host inherit.
void MakeVault(const std::filesystem::path& root) {
    const std::string path = CreateKeychainFromTemplate((root / "Vault").string(), kMasterPassword);
    SetSettingString(kSettingLocation, path);
    TKeychain keychain{bench::QuietKeychain()};
    if (!keychain.Open(path) || !keychain.Unlock(kMasterPassword))
        throw EQuillet("the bench vault did not open");
    TQlLoginFactory factory(keychain, "", "bank.test", u"Bank");
    if (!factory.Item() || !factory.SaveContents())
        throw EQuillet("the bench login was not made: " + factory.Error());
    AssignCapturedFields(static_cast<TQlLogin&>(*factory.Item()),
                         {{u"user", u"alice", 1}, {u"pw", u"s3cret", 2}});
}

class TBenchBrowser {
public:
    explicit TBenchBrowser(const std::filesystem::path& root) {
        MakeVault(root);
        m_x = std::make_unique<TExtensionBrowser>(TExtensionBrowser::TOptions{
            QUILLET_HOST_PROGRAM, QUILLET_EXTENSION_DIR, {{"QT_QPA_PLATFORM", "offscreen"}}, {}});
        m_url = m_x->Url("bank.test", "/big_login.html");
        m_x->OpenTab(m_url);
        m_worker = m_x->Worker();
        if (m_worker.isEmpty())
            throw EQuillet("the extension's background did not start");
        if (Run("request('unlock', ['bench password'])") != QJsonValue(true))
            throw EQuillet("the host did not unlock the vault");
        m_tab = Run("api.tabs.query({url: '*://bank.test/*'}).then((t) => t[0].id)").toInt();
        // The host's calls into the page, and the time the browser side took
        // to answer them (the extension and the page agent); the rest of a
        // fill is the host's own work and the native-messaging pipe.
        Run("globalThis.pageCalls = 0; globalThis.pageSideMs = 0; const answer = answerCall; "
            "answerCall = async (m) => { const start = performance.now(); await answer(m); "
            "++pageCalls; pageSideMs += performance.now() - start; }; 0");
    }

    QJsonValue Run(const QString& expression) {
        const TExtensionBrowser::TEvaluated answer = m_x->Evaluate(m_worker, expression);
        if (!answer.Exception.empty())
            throw EQuillet(answer.Exception);
        return answer.Value;
    }

    // The login page, loaded afresh, with the agent in it.
    void Reload() {
        m_x->Site().ClearPosts();
        Run(QString("api.tabs.update(%1, {url: %2}).then(async () => { "
                    "for (let i = 0; i < 400; ++i) { "
                    "  const t = await api.tabs.get(%1); "
                    "  if (t.status === 'complete' && t.url.endsWith('/big_login.html')) return true; "
                    "  await new Promise((r) => setTimeout(r, 5)); } return false; })")
                .arg(m_tab)
                .arg(TExtensionBrowser::Literal(QString::fromStdString(m_url))));
    }

    // The mean time of a no-op call from the host to the page and back, over count calls.
    double BareRoundTripMs(int count) {
        return Run(QString(
                       "(async () => { await request('isLocked', []); await agentCall(%1, 'document', {}); "
                       "const start = performance.now(); "
                       "for (let i = 0; i < %2; ++i) { await request('isLocked', []); "
                       "await agentCall(%1, 'document', {}); } "
                       "return (performance.now() - start) / %2; })()")
                       .arg(m_tab)
                       .arg(count))
            .toDouble();
    }

    int Tab() const { return m_tab; }
    TExtensionBrowser& X() { return *m_x; }
    long Elements() {
        const std::string target = m_x->FindTarget("page", QString::fromStdString(m_url));
        return m_x->Evaluate(m_x->Attach(target), "document.getElementsByTagName('*').length").Value.toInt();
    }

private:
    std::unique_ptr<TExtensionBrowser> m_x;
    std::string m_url;
    QString m_worker;
    int m_tab = 0;
};

void BM_HotKeyFillThroughTheExtension(benchmark::State& state) {
    bench::PrivateEnvironment env;
    std::unique_ptr<TBenchBrowser> browser;
    try {
        browser = std::make_unique<TBenchBrowser>(env.Root());
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    const long elements = browser->Elements();
    const QString hotKey = QString("request('ShowPopup', [%1, true])").arg(browser->Tab());
    long fills = 0;
    double fillMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        browser->Reload();
        state.ResumeTiming();
        QElapsedTimer clock;
        clock.start();
        browser->Run(hotKey);
        if (!browser->X().WaitForPost("/login", 10000)) {
            state.SkipWithError("the page was not submitted");
            return;
        }
        fillMs += static_cast<double>(clock.nsecsElapsed()) / 1e6;
        ++fills;
    }
    const double perFill = fills ? 1.0 / static_cast<double>(fills) : 0;
    state.counters["page_calls_per_fill"] = browser->Run("pageCalls").toDouble() * perFill;
    state.counters["page_side_ms_per_fill"] = browser->Run("pageSideMs").toDouble() * perFill;
    state.counters["elements"] = static_cast<double>(elements);
    // A bare round trip, host to page and back, in the same run: its two legs
    // with nothing to do at either end, the host's (a request it answers at
    // once) and the page's (the agent naming its document), one after the other.
    browser->Reload();
    const double bare = browser->BareRoundTripMs(50);
    state.counters["bare_round_trip_ms"] = bare;
    state.counters["fill_per_round_trip"] = bare > 0 ? fillMs * perFill / bare : 0;
}
BENCHMARK(BM_HotKeyFillThroughTheExtension)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// The same fill in Firefox ESR, which no debugging protocol drives here: the
// browser shows the page on a private X display, and the hot key is pressed
// there with xdotool. Time: from the key press to the site receiving the post
// (it includes starting xdotool, a few milliseconds).
class TFirefoxBench {
public:
    explicit TFirefoxBench(const std::filesystem::path& root) : m_x("1280x800x24") {
        namespace fs = std::filesystem;
        if (!m_x.SkipReason().empty())
            throw EQuillet(m_x.SkipReason());
        if (QStandardPaths::findExecutable("firefox-esr").isEmpty() ||
            QStandardPaths::findExecutable("xdotool").isEmpty())
            throw EQuillet("Firefox ESR or xdotool is not installed");
        MakeVault(root);
        const fs::path profile = root / "profile";
        fs::create_directories(profile / "extensions");
        fs::copy_file(QUILLET_EXTENSION_XPI,
                      profile / "extensions" / (std::string(kFirefoxExtensionId) + ".xpi"));
        std::ofstream(profile / "user.js")
            << "user_pref(\"xpinstall.signatures.required\", false);\n"
               "user_pref(\"extensions.autoDisableScopes\", 0);\n"
               "user_pref(\"network.dns.localDomains\", \"bank.test\");\n"
               "user_pref(\"browser.shell.checkDefaultBrowser\", false);\n"
               "user_pref(\"browser.aboutwelcome.enabled\", false);\n"
               "user_pref(\"browser.startup.homepage_override.mstone\", \"ignore\");\n"
               "user_pref(\"datareporting.policy.dataSubmissionEnabled\", false);\n"
               "user_pref(\"signon.rememberSignons\", false);\n"
               "user_pref(\"app.update.disabledForTesting\", true);\n";
        const fs::path hosts =
            fs::path(qgetenv("HOME").toStdString()) / ".mozilla" / "native-messaging-hosts";
        fs::create_directories(hosts);
        std::ofstream(hosts / (std::string(kHostName) + ".json"))
            << R"({"name":")" << kHostName << R"(","description":"Quillet","path":")" << QUILLET_HOST_PROGRAM
            << R"(","type":"stdio","allowed_extensions":[")" << kFirefoxExtensionId << R"("]})";
        m_url = "http://bank.test:" + std::to_string(m_site.Port()) + "/big_login.html";

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", QString::fromStdString(m_x.Display()));
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("MOZ_CRASHREPORTER_DISABLE", "1");
        m_firefox.setProcessEnvironment(env);
        m_firefox.setStandardOutputFile(QProcess::nullDevice());
        m_firefox.setStandardErrorFile(QProcess::nullDevice());
        m_firefox.setChildProcessModifier([] { ::setsid(); });
        m_firefox.start("firefox-esr",
                        {"--no-remote", "--new-instance", "--profile",
                         QString::fromStdString(profile.string()), QString::fromStdString(m_url)});
        if (!m_firefox.waitForStarted(10000))
            throw EQuillet("Firefox did not start");
        m_window = WaitForWindow("A long page", 90000);
        if (m_window.empty())
            throw EQuillet("Firefox did not show the page");
        // The host opens the vault locked: the first key asks for the master password.
        for (int tries = 0; tries < 6; ++tries) {
            Tool({"windowactivate", "--sync", QString::fromStdString(m_window)});
            Tool({"key", "--clearmodifiers", "ctrl+shift+l"});
            const std::string unlock = WaitForWindow("^Unlock Quillet Data$", 15000);
            if (unlock.empty())
                continue;
            Tool({"windowactivate", "--sync", QString::fromStdString(unlock)});
            Tool({"type", "--delay", "20", QString::fromStdU16String(kMasterPassword)});
            Tool({"key", "Return"});
            if (WaitForPost(20000))
                return;
        }
        throw EQuillet("the first fill in Firefox did not reach the site");
    }
    ~TFirefoxBench() {
        if (m_firefox.state() == QProcess::NotRunning)
            return;
        const pid_t group = pid_t(m_firefox.processId());
        ::kill(-group, SIGTERM);
        if (!m_firefox.waitForFinished(10000))
            ::kill(-group, SIGKILL);
        m_firefox.waitForFinished(5000);
        ::kill(-group, SIGKILL);
    }

    // The login page again, loaded and with the window active.
    void Reload() {
        m_site.ClearPosts();
        // The answer to the last post replaces the login page first.
        for (int tries = 0; tries < 100 && Title().find("A long page") == 0; ++tries)
            QThread::msleep(50);
        Tool({"windowactivate", "--sync", QString::fromStdString(m_window)});
        Tool({"key", "--clearmodifiers", "ctrl+l"});
        Tool({"type", "--delay", "5", QString::fromStdString(m_url)});
        Tool({"key", "Return"});
        for (int tries = 0; tries < 200; ++tries) {
            QThread::msleep(50);
            if (Title().find("A long page") == 0)
                break;
        }
        QThread::msleep(300);  // the agent of the new page is in place
    }

    void PressHotKey() { Tool({"key", "--clearmodifiers", "ctrl+shift+l"}); }

    bool WaitForPost(int timeoutMs) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs) {
            for (const auto& post : m_site.Posts())
                if (post.path == "/login")
                    return true;
            QThread::msleep(2);
        }
        return false;
    }

private:
    std::string Title() { return Tool({"getwindowname", QString::fromStdString(m_window)}); }

    std::string Tool(const QStringList& arguments) {
        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", QString::fromStdString(m_x.Display()));
        tool.setProcessEnvironment(env);
        tool.start("xdotool", arguments);
        if (!tool.waitForFinished(10000)) {
            tool.kill();
            tool.waitForFinished(1000);
        }
        return tool.readAllStandardOutput().trimmed().toStdString();
    }
    std::string WaitForWindow(const QString& title, int timeoutMs) {
        for (int waited = 0; waited <= timeoutMs; waited += 250) {
            const std::string found = Tool({"search", "--onlyvisible", "--name", title});
            if (!found.empty())
                return found.substr(0, found.find('\n'));
            QThread::msleep(250);
        }
        return {};
    }

    quillet::test::XSession m_x;
    quillet::addon::testing::TLocalSite m_site;
    QProcess m_firefox;
    std::string m_url;
    std::string m_window;
};

void BM_HotKeyFillInFirefox(benchmark::State& state) {
    bench::PrivateEnvironment env;
    std::unique_ptr<TFirefoxBench> firefox;
    try {
        firefox = std::make_unique<TFirefoxBench>(env.Root());
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        firefox->Reload();
        state.ResumeTiming();
        firefox->PressHotKey();
        if (!firefox->WaitForPost(10000)) {
            state.SkipWithError("the page was not submitted");
            return;
        }
    }
}
BENCHMARK(BM_HotKeyFillInFirefox)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
