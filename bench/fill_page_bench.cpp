// Filling a login into a page of 1,000 elements in headless Chromium, end to
// end over the DevTools pipe: the fill's page calls as the engine makes them
// (candidates, kinds, the form, focus/set/blur of user name and password,
// confirmation fields, the same-named password fields of the whole page, the
// focus before submitting). Reports the time per fill and the calls that
// crossed to the browser; each contract call is one round trip.

#include <benchmark/benchmark.h>

#include <QJsonObject>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "addon/page/devtools_pipe.h"
#include "addon/page/firefox_callbacks.h"
#include "addon/ql_dom.h"
#include "bench/private_environment.h"
#include "tests/addon/test_services.h"
#include "tests/support/fake_auto_lock.h"
#include "vault/app/settings.h"
#include "vault/ui/clipboard.h"
#include "vault/ui/ql_dialogs.h"
#include "widgets/message_beep.h"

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

// 1,000 elements: a long page of text, links, lists and a search form, with
// the login form near the end.
std::string WriteBigPage(const std::filesystem::path& folder) {
    const auto path = folder / "big.html";
    std::ofstream out(path);
    out << "<!doctype html><html><head><title>Big</title></head><body>\n";
    int elements = 0;
    out << "<form id=\"search\" action=\"/search\"><input name=\"q\"><input type=\"submit\" "
           "value=\"Go\"></form>\n";
    elements += 3;
    while (elements < 990) {
        out << "<div class=\"row\"><p>Item " << elements << " <a href=\"#" << elements
            << "\">more</a> <span>note</span></p>"
            << "<input name=\"field" << elements << "\" value=\"v\"></div>\n";
        elements += 5;
    }
    out << "<form id=\"login\" name=\"login\" method=\"post\" action=\"/login\">"
           "<label>User name <input name=\"user\"></label>"
           "<label>Password <input name=\"pw\" type=\"password\"></label>"
           "<input type=\"submit\" value=\"Sign in\"></form>\n</body></html>\n";
    return "file://" + path.string();
}

// Focus, set, blur with the page's focus handler out of the way: how the fill sets a field.
void SetField(TQlDOM& dom, const TQlElement& e, const std::u16string& value) {
    dom.FireEvent(e, u"focus");
    dom.SetValue(e, value);
    const std::u16string onfocus = dom.GetAttribute(e, u"onfocus");
    dom.SetAttribute(e, u"onfocus", u"");
    dom.FireEvent(e, u"blur");
    dom.SetAttribute(e, u"onfocus", onfocus);
}

void FillLoginCalls(TQlDOM& dom) {
    dom.ErrorText.clear();
    const TQlElements pwCandidates = dom.FindElements(u"pw", u"");
    const TQlElements userCandidates = dom.FindElements(u"user", u"");
    const TQlElement pw = pwCandidates.empty() ? nullptr : pwCandidates.front();
    if (pwCandidates.size() > 1)
        dom.GetFieldKind(pw);
    const TQlElement form = dom.GetForm(pw);
    const TQlFormInfo info = dom.GetFormInfo(form);
    const TQlElementInfo container{u"form", u"id", info.ID};
    // The other saved field (the user name): by name in the form, then same-named fields.
    if (const TQlElement user = dom.FindField(container, u"user", u"alice"))
        SetField(dom, user, u"alice");
    for (const auto& e : dom.FindFieldsIn(container, fkText))
        if (dom.GetValue(e).empty() && dom.GetAttribute(e, u"name") == u"user")
            SetField(dom, e, u"alice");
    for (const auto& e : dom.FindElements(u"user", u"alice"))
        if (dom.GetValue(e).empty() && dom.GetFieldKind(e) != 0)
            SetField(dom, e, u"alice");
    dom.FindField(container, u"user", u"alice");  // the user name's kind decides nothing more here
    SetField(dom, pw, u"s3cret");
    // Confirmation fields, then same-named password fields of the whole page.
    if (dom.FindFieldsIn(container, fkPassword).size() > 1)
        dom.SetValue(pw, u"s3cret");
    for (const auto& e : dom.FindFieldsIn({}, fkPassword))
        if (dom.GetValue(e).empty())
            SetField(dom, e, u"s3cret");
    dom.FocusAndSubmit(pw, 2, true);  // auto-submit "never": the page stays for the next round
}

void BM_FillLoginOnAThousandElementPage(benchmark::State& state) {
    bench::PrivateEnvironment env;
    std::unique_ptr<TQlDevToolsChannel> browser;
    try {
        browser = std::make_unique<TQlDevToolsChannel>();
    } catch (const EQuillet& e) {
        state.SkipWithError(e.what());
        return;
    }
    const std::string url = WriteBigPage(env.Root());
    browser->Call("navigate", {{"url", QString::fromStdString(url)}});
    if (!browser->WaitLoaded(30000)) {
        state.SkipWithError("the page did not load");
        return;
    }
    TCountingChannel counting(*browser);
    TQlFirefoxCallbacks page(counting);
    TQlSettings settings;
    TQlClipboard clipboard;
    testing::TSilentBeep beep;  // the fill shows no message box here
    TQlDOM dom(page, std::make_shared<quillet::test::FakeAutoLock>(), {settings, Dialogs(), clipboard, beep},
               bench::QuietKeychain(settings));
    const long elements = browser->EvaluateInPage("document.body.getElementsByTagName('*').length").toInt();

    long fills = 0;
    for (auto _ : state) {
        state.PauseTiming();
        browser->EvaluateInPage(
            "for (const f of document.forms.login.elements) if (f.type !== 'submit') f.value = ''");
        state.ResumeTiming();
        FillLoginCalls(dom);
        ++fills;
    }
    state.counters["calls_per_fill"] = static_cast<double>(counting.Calls) / static_cast<double>(fills);
    state.counters["elements"] = static_cast<double>(elements);
    const bool filled = browser->EvaluateInPage("document.forms.login.pw.value === 's3cret'").toBool();
    if (!filled)
        state.SkipWithError("the password was not filled");
}
BENCHMARK(BM_FillLoginOnAThousandElementPage)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
