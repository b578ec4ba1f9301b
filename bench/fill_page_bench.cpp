// Filling a login into the 995-element page in headless Chromium over the
// DevTools pipe, as the hot key's fill does it (one read of the page, one
// write), without the browser add-on between: the fill engine's own share of
// a fill. Reports the time per fill and the calls that crossed to the browser.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QJsonObject>
#include <memory>

#include "addon/addon_items.h"
#include "addon/fill.h"
#include "addon/page/firefox_callbacks.h"
#include "addon/ql_dom.h"
#include "bench/private_environment.h"
#include "platform/unicode.h"
#include "tests/addon/chromium_harness.h"
#include "tests/addon/test_services.h"
#include "tests/support/fake_auto_lock.h"
#include "vault/app/settings.h"
#include "vault/items/ql_items.h"
#include "vault/keychain/item_factory.h"
#include "vault/keychain/keychain.h"
#include "vault/keychain/keychain_keys.h"

namespace {

using namespace quillet;
using namespace quillet::addon;

// Counts the calls that cross to the browser.
class TCountingChannel : public IQlAgentChannel {
public:
    explicit TCountingChannel(IQlAgentChannel& inner) : m_inner(inner) {}
    QJsonValue Call(const QString& method, const QJsonObject& args) override {
        ++Calls;
        return m_inner.Call(method, args);
    }
    std::optional<QJsonObject> WaitEvent(int timeoutMs) override { return m_inner.WaitEvent(timeoutMs); }
    QString BrowserName() const override { return m_inner.BrowserName(); }
    long Calls = 0;

private:
    IQlAgentChannel& m_inner;
};

// Clears the login form between fills, so each one writes both fields.
constexpr char kClearForm[] =
    "for (const f of document.forms.login.elements) if (f.type !== 'submit') f.value = ''; 0";

void BM_FillLoginOnAThousandElementPage(benchmark::State& state) {
    addon::testing::TChromiumHarness& harness = addon::testing::ChromiumHarness();
    if (!harness.Ready()) {
        state.SkipWithError(harness.SkipReason().c_str());
        return;
    }
    bench::PrivateEnvironment env;
    TCountingChannel counting(harness.Channel());
    TQlFirefoxCallbacks page(counting);
    TQlSettings settings;
    addon::testing::TestServices services(settings);
    TQlDOM dom(page, std::make_shared<quillet::test::FakeAutoLock>(), services,
               bench::QuietKeychain(settings));
    settings.Set(setting::DownloadThumbs, false);
    settings.Set(setting::Location, CreateKeychainFromTemplate((env.Root() / "Vault").string(), u"pw"));
    TKeychain& vault = dom.GetKeychain(false);
    TQlLoginFactory factory(vault, "", "bank.test", u"Bank");
    if (!vault.Unlock(u"pw") || !factory.Item() || !factory.SaveContents()) {
        state.SkipWithError("the vault's login was not made");
        return;
    }
    auto& login = static_cast<TQlLogin&>(*factory.Item());
    AssignCapturedFields(login, {{u"user", u"alice", addon::fkText}, {u"pw", u"s3cret", addon::fkPassword}});
    TQlItemUpdate update(login);
    login.SetAutosubmit(2);  // never: the page stays for the next round
    update.Commit();
    if (!harness.Open(harness.Url("bank.test", "/big_login.html"))) {
        state.SkipWithError("the page did not load");
        return;
    }
    const long elements = harness.Evaluate("document.body.getElementsByTagName('*').length").toInt();

    counting.Calls = 0;
    long fills = 0;
    for (auto _ : state) {
        state.PauseTiming();
        harness.Evaluate(kClearForm);  // the harness's own call, not counted
        state.ResumeTiming();
        if (!FillLogin(dom, login)) {
            state.SkipWithError(platform::Utf16ToUtf8(dom.ErrorText).c_str());
            return;
        }
        ++fills;
    }
    state.counters["calls_per_fill"] = static_cast<double>(counting.Calls) / static_cast<double>(fills);
    state.counters["elements"] = static_cast<double>(elements);
    if (harness.Evaluate("document.forms.login.pw.value").toString() != QStringLiteral("s3cret"))
        state.SkipWithError("the password was not filled");
}
BENCHMARK(BM_FillLoginOnAThousandElementPage)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
