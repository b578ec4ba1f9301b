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
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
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
void MakeVault(bench::PrivateEnvironment& env) {
    const std::string path = CreateKeychainFromTemplate((env.Root() / "Vault").string(), kMasterPassword);
    env.Settings().Set(setting::Location, path);
    TKeychain keychain{bench::QuietKeychain(env.Settings())};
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
    explicit TBenchBrowser(bench::PrivateEnvironment& env) {
        MakeVault(env);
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
        // The host's calls into the page by method, and the time the browser
        // side took to answer them (the extension and the page agent); the
        // rest of a fill is the host's own work and the native-messaging pipe.
        // Calls made while the host looks at a held form post belong to the
        // capture of that post, the others to the fill.
        Run("globalThis.calls = { fill: {}, capture: {}, fillMs: 0, captureMs: 0, captures: 0 }; "
            "let capturing = 0; const ask = request; "
            "request = (method, args) => { "
            "  if (method !== 'StateChange' || !args[1] || args[1].method !== 'POST') return ask(method, "
            "args); "
            "  ++capturing; ++calls.captures; return ask(method, args).finally(() => --capturing); }; "
            "const answer = answerCall; "
            "answerCall = async (m) => { const part = capturing ? 'capture' : 'fill'; "
            "  const start = performance.now(); await answer(m); "
            "  calls[part][m.method] = (calls[part][m.method] ?? 0) + 1; "
            "  const ms = performance.now() - start; calls[part + 'Ms'] += ms; "
            "  calls[part + 'Ms.' + m.method] = (calls[part + 'Ms.' + m.method] ?? 0) + ms; }; 0");
    }

    // Every post the page sends next is looked at by the host (else the
    // extension hands a body to the host once in ten seconds).
    void CaptureEveryPost() { Run("handedPosts.clear(); 0"); }
    // The next posts of the login are not handed to the host, as when the
    // same body went to it a moment ago.
    void CaptureNoPost() {
        Run(QString("handedPosts.clear(); firstHanding(%1, 'user=alice&pw=s3cret'); 0").arg(m_tab));
    }
    int Captures() { return Run("calls.captures").toInt(); }
    QJsonObject Calls() { return Run("calls").toObject(); }

    // Runs script in the login page itself.
    QJsonValue InPage(const QString& expression) {
        if (m_page.isEmpty())
            m_page = m_x->Attach(m_x->FindTarget("page", QString::fromStdString(m_url)));
        const TExtensionBrowser::TEvaluated answer = m_x->Evaluate(m_page, expression);
        if (!answer.Exception.empty())
            throw EQuillet(answer.Exception);
        return answer.Value;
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
    QString m_page;
    int m_tab = 0;
};

// The calls of one part ("fill" or "capture") into the counters, per fill.
double CountCalls(benchmark::State& state, const QJsonObject& calls, const QString& part, double perFill) {
    double all = 0;
    const QJsonObject byMethod = calls.value(part).toObject();
    for (auto it = byMethod.begin(); it != byMethod.end(); ++it) {
        state.counters[(part + "." + it.key()).toStdString()] = it.value().toDouble() * perFill;
        state.counters[(part + "_ms." + it.key()).toStdString()] =
            calls.value(part + "Ms." + it.key()).toDouble() * perFill;
        all += it.value().toDouble();
    }
    return all * perFill;
}

// Arguments: 0, posts handed to the host as the extension does (one body once
// in ten seconds, so most fills here post without a capture); 1, every post
// captured, as the one press of a person who signs in now and then.
void BM_HotKeyFillThroughTheExtension(benchmark::State& state) {
    bench::PrivateEnvironment env;
    std::unique_ptr<TBenchBrowser> browser;
    try {
        browser = std::make_unique<TBenchBrowser>(env);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    const long elements = browser->Elements();
    const QString hotKey = QString("request('ShowPopup', [%1, true])").arg(browser->Tab());
    const bool captureEvery = state.range(0) == 1;
    long fills = 0, captured = 0;
    double fillMs = 0, capturedMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        browser->Reload();
        if (captureEvery)
            browser->CaptureEveryPost();
        const int captures = browser->Captures();
        state.ResumeTiming();
        QElapsedTimer clock;
        clock.start();
        browser->Run(hotKey);
        if (!browser->X().WaitForPost("/login", 60000)) {
            state.SkipWithError("the page was not submitted");
            return;
        }
        const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        state.PauseTiming();
        fillMs += ms;
        ++fills;
        if (browser->Captures() != captures) {
            capturedMs += ms;
            ++captured;
        }
        state.ResumeTiming();
    }
    const double perFill = fills ? 1.0 / static_cast<double>(fills) : 0;
    const QJsonObject calls = browser->Calls();
    state.counters["page_calls_per_fill"] = CountCalls(state, calls, "fill", perFill);
    state.counters["capture_calls_per_fill"] = CountCalls(state, calls, "capture", perFill);
    state.counters["page_side_ms_per_fill"] = calls.value("fillMs").toDouble() * perFill;
    state.counters["capture_page_side_ms_per_fill"] = calls.value("captureMs").toDouble() * perFill;
    state.counters["fills_with_capture"] = static_cast<double>(captured);
    state.counters["ms_with_capture"] = captured ? capturedMs / static_cast<double>(captured) : 0;
    state.counters["ms_without_capture"] =
        fills > captured ? (fillMs - capturedMs) / static_cast<double>(fills - captured) : 0;
    state.counters["elements"] = static_cast<double>(elements);
    // A bare round trip, host to page and back, in the same run: its two legs
    // with nothing to do at either end, the host's (a request it answers at
    // once) and the page's (the agent naming its document), one after the other.
    browser->Reload();
    const double bare = browser->BareRoundTripMs(50);
    state.counters["bare_round_trip_ms"] = bare;
    state.counters["fill_per_round_trip"] = bare > 0 ? fillMs * perFill / bare : 0;
}
BENCHMARK(BM_HotKeyFillThroughTheExtension)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20);

// Capturing a posted login: the page itself types the login and sends its
// form, and the extension holds the post while the host reads the page that
// sent it. Time: from the page's submit to the site receiving the post, with
// the host looking (argument 1) and without (0, the post not handed to it);
// the difference is the capture's.
void BM_PostedFormCapture(benchmark::State& state) {
    bench::PrivateEnvironment env;
    std::unique_ptr<TBenchBrowser> browser;
    try {
        browser = std::make_unique<TBenchBrowser>(env);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    const bool capture = state.range(0) == 1;
    const QString submit =
        "(() => { for (const [id, v] of [['user', 'alice'], ['pw', 's3cret']]) { "
        "const f = document.getElementById(id); f.focus(); f.value = v; "
        "f.dispatchEvent(new Event('input', { bubbles: true })); "
        "f.dispatchEvent(new Event('change', { bubbles: true })); } "
        "document.getElementById('login').requestSubmit(); return true; })()";
    long posts = 0;
    for (auto _ : state) {
        state.PauseTiming();
        browser->Reload();
        capture ? browser->CaptureEveryPost() : browser->CaptureNoPost();
        state.ResumeTiming();
        browser->InPage(submit);
        if (!browser->X().WaitForPost("/login", 60000)) {
            state.SkipWithError("the page was not submitted");
            return;
        }
        ++posts;
    }
    const double perPost = posts ? 1.0 / static_cast<double>(posts) : 0;
    const QJsonObject calls = browser->Calls();
    state.counters["capture_calls_per_post"] = CountCalls(state, calls, "capture", perPost);
    state.counters["capture_page_side_ms_per_post"] = calls.value("captureMs").toDouble() * perPost;
    state.counters["captures_per_post"] = browser->Captures() * perPost;
}
BENCHMARK(BM_PostedFormCapture)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// The same fill in Firefox ESR, which no debugging protocol drives here: the
// browser shows the page on a private X display, and the hot key is pressed
// there with xdotool. Time: from the key press to the site receiving the post
// (it includes starting xdotool, a few milliseconds).
class TFirefoxBench {
public:
    explicit TFirefoxBench(bench::PrivateEnvironment& privateEnv) : m_x("1280x800x24") {
        const std::filesystem::path root = privateEnv.Root();
        namespace fs = std::filesystem;
        if (!m_x.SkipReason().empty())
            throw EQuillet(m_x.SkipReason());
        if (QStandardPaths::findExecutable("firefox-esr").isEmpty() ||
            QStandardPaths::findExecutable("xdotool").isEmpty())
            throw EQuillet("Firefox ESR or xdotool is not installed");
        MakeVault(privateEnv);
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
        // The host runs behind a relay that counts its calls into the page
        // and times bare round trips, as the extension does in Chromium.
        m_relay = root / "relay";
        fs::create_directories(m_relay);
        if (::mkfifo((m_relay / "control").c_str(), 0600) != 0)
            throw EQuillet("the relay's control pipe was not made");
        const fs::path wrapper = m_relay / "host.sh";
        std::ofstream(wrapper) << "#!/bin/sh\nexec "
                               << QStandardPaths::findExecutable("python3").toStdString() << " '"
                               << QUILLET_NATIVE_RELAY << "' '" << m_relay.string() << "' '"
                               << QUILLET_HOST_PROGRAM << "' \"$@\" 2>>'" << (m_relay / "relay.log").string()
                               << "'\n";
        fs::permissions(wrapper, fs::perms::owner_all);
        std::ofstream(hosts / (std::string(kHostName) + ".json"))
            << R"({"name":")" << kHostName << R"(","description":"Quillet","path":")" << wrapper.string()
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
        // A new load of the page, seen by the extension telling the host it
        // ended (keys sent to a busy browser are sometimes lost: again then).
        const int loads = AskRelay("stats", "stats").value("loads").toInt();
        for (int attempt = 0; attempt < 3; ++attempt) {
            Tool({"windowactivate", "--sync", QString::fromStdString(m_window)});
            Tool({"key", "--clearmodifiers", "ctrl+l"});
            Tool({"type", "--delay", "5", QString::fromStdString(m_url)});
            Tool({"key", "Return"});
            bool loaded = false;
            for (int tries = 0; tries < 200 && !loaded; ++tries) {
                QThread::msleep(50);
                loaded = AskRelay("stats", "stats").value("loads").toInt() > loads &&
                         Title().find("A long page") == 0;
            }
            if (loaded)
                break;
        }
        QThread::msleep(300);  // the agent of the new page is in place
    }

    void PressHotKey() { Tool({"key", "--clearmodifiers", "ctrl+shift+l"}); }

    // The relay's errors, and the last messages it passed on.
    std::string RelayErrors() const {
        std::string text;
        for (const char* name : {"relay.log", "trace.log"}) {
            std::ifstream in(m_relay / name);
            const std::string part((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            text += part.substr(part.size() > 3000 ? part.size() - 3000 : 0);
        }
        return text;
    }

    // What the relay counted ("stats") or measured ("rt N"); null when it did not answer.
    QJsonObject AskRelay(const std::string& command, const std::string& answer) {
        const std::filesystem::path file = m_relay / (answer + ".json");
        std::filesystem::remove(file);
        std::ofstream(m_relay / "control") << command << "\n";
        for (int tries = 0; tries < 3000 && !std::filesystem::exists(file); ++tries)
            QThread::msleep(5);
        std::ifstream in(file);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
    }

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
    std::filesystem::path m_relay;
    std::string m_url;
    std::string m_window;
};

void BM_HotKeyFillInFirefox(benchmark::State& state) {
    bench::PrivateEnvironment env;
    std::unique_ptr<TFirefoxBench> firefox;
    try {
        firefox = std::make_unique<TFirefoxBench>(env);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    // The first fill (the one that asked for the master password) is not counted.
    const QJsonObject before = firefox->AskRelay("stats", "stats");
    long fills = 0, captured = 0;
    double fillMs = 0, capturedMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        firefox->Reload();
        const int captures = firefox->AskRelay("stats", "stats").value("captures").toInt();
        state.ResumeTiming();
        QElapsedTimer clock;
        clock.start();
        firefox->PressHotKey();
        if (!firefox->WaitForPost(60000)) {
            const std::string why =
                "the page was not submitted; the relay's errors: " + firefox->RelayErrors();
            state.SkipWithError(why.c_str());
            return;
        }
        const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        state.PauseTiming();
        fillMs += ms;
        ++fills;
        if (firefox->AskRelay("stats", "stats").value("captures").toInt() != captures) {
            capturedMs += ms;
            ++captured;
        }
        state.ResumeTiming();
    }
    const double perFill = fills ? 1.0 / static_cast<double>(fills) : 0;
    const QJsonObject after = firefox->AskRelay("stats", "stats");
    for (const QString& part : {QStringLiteral("fill"), QStringLiteral("capture")}) {
        const QJsonObject was = before.value("calls").toObject().value(part).toObject();
        const QJsonObject now = after.value("calls").toObject().value(part).toObject();
        double calls = 0;
        for (auto it = now.begin(); it != now.end(); ++it) {
            const double n = it.value().toDouble() - was.value(it.key()).toDouble();
            calls += n;
            if (n > 0)
                state.counters[(part + "." + it.key()).toStdString()] = n * perFill;
        }
        const double ms = after.value("page_ms").toObject().value(part).toDouble() -
                          before.value("page_ms").toObject().value(part).toDouble();
        state.counters[part == "fill" ? "page_calls_per_fill" : "capture_calls_per_fill"] = calls * perFill;
        state.counters[part == "fill" ? "page_side_ms_per_fill" : "capture_page_side_ms_per_fill"] =
            ms * perFill;
    }
    state.counters["fills_with_capture"] = static_cast<double>(captured);
    state.counters["ms_with_capture"] = captured ? capturedMs / static_cast<double>(captured) : 0;
    state.counters["ms_without_capture"] =
        fills > captured ? (fillMs - capturedMs) / static_cast<double>(fills - captured) : 0;
    firefox->Reload();
    const double bare = firefox->AskRelay("rt 50", "rt").value("ms").toDouble();
    state.counters["bare_round_trip_ms"] = bare;
    state.counters["fill_per_round_trip"] = bare > 0 ? fillMs * perFill / bare : 0;
}
BENCHMARK(BM_HotKeyFillInFirefox)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
