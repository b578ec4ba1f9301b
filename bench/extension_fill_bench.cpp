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
#include <memory>
#include <string>

#include "addon/addon_items.h"
#include "bench/private_environment.h"
#include "tests/addon/host/extension_browser.h"
#include "vault/item_factory.h"
#include "vault/keychain.h"
#include "vault/keychain_keys.h"
#include "vault/ql_items.h"
#include "vault/settings.h"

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
    TKeychain keychain;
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
    for (auto _ : state) {
        state.PauseTiming();
        browser->Reload();
        state.ResumeTiming();
        browser->Run(hotKey);
        if (!browser->X().WaitForPost("/login", 10000)) {
            state.SkipWithError("the page was not submitted");
            return;
        }
        ++fills;
    }
    const double perFill = fills ? 1.0 / static_cast<double>(fills) : 0;
    state.counters["page_calls_per_fill"] = browser->Run("pageCalls").toDouble() * perFill;
    state.counters["page_side_ms_per_fill"] = browser->Run("pageSideMs").toDouble() * perFill;
    state.counters["elements"] = static_cast<double>(elements);
}
BENCHMARK(BM_HotKeyFillThroughTheExtension)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
