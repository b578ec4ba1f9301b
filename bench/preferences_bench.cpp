// Opening Preferences on a vault of 10,000 logins, with the browsers of this
// system (Firefox and Chromium, each with a profile), next to the Logins
// scan of the same vault, which the main window makes at every unlock, and
// against an empty dialog opened in the same run.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bench/desktop_bench.h"
#include "bench/login_vault.h"
#include "desktop/addon_installer.h"
#include "desktop/app_context.h"
#include "desktop/auto_type.h"
#include "desktop/forms/preferences_form.h"
#include "desktop/hyperlink.h"
#include "desktop/update_service.h"
#include "tests/desktop/harness/find_control.h"
#include "vault/app/settings.h"
#include "vault/keychain/categories.h"
#include "vault/keychain/keychain.h"
#include "vault/net/proxy.h"
#include "vault/ui/clipboard.h"
#include "vault/ui/ql_dialogs.h"
#include "widgets/message_beep.h"

namespace {

using namespace quillet;
namespace fs = std::filesystem;

constexpr int kItems = 10000;

void WriteFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

struct TBenchVault : bench::UnlockedLoginVault {
    TBenchVault() : UnlockedLoginVault(kItems) {
        // The browsers' own files, as a user who ran both has them.
        const fs::path home = std::getenv("HOME");
        const fs::path config = std::getenv("XDG_CONFIG_HOME");
        WriteFile(home / ".mozilla/firefox/profiles.ini",
                  "[Profile0]\nName=default\nIsRelative=1\nPath=a.default\n");
        fs::create_directories(home / ".mozilla/firefox/a.default");
        WriteFile(config / "chromium/Local State", R"({"profile":{"info_cache":{"Default":{}}}})");
        Files.Settings().Set(setting::Location, Files.Path());
    }
};

TBenchVault& Vault() {
    static TBenchVault vault;
    return vault;
}

void ScanAlone(benchmark::State& state) {
    TQlSystemCategory& logins = Vault().Categories->GetLogins();
    for (auto _ : state) {
        logins.Reload();
        benchmark::DoNotOptimize(logins.Count());
    }
}
BENCHMARK(ScanAlone)->Unit(benchmark::kMillisecond);

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// An empty dialog of the same size, opened the same way: what any window costs
// on this machine at this moment, the unit Preferences is read in.
double OpenEmptyDialog() {
    const Clock::time_point start = Clock::now();
    QDialog form;
    form.resize(522, 310);
    form.show();
    form.repaint();
    const double took = Milliseconds(Clock::now() - start);
    form.close();
    QCoreApplication::processEvents();
    return took;
}

// From the command to the dialog on the screen, painted. The first open of the
// run is reported apart (first_ms); every later one against an empty dialog
// opened in the same iteration (empty_ms, ratio).
void OpenPreferences(benchmark::State& state) {
    TKeychain& keychain = Vault().Keychain;
    // The services the desktop program hands its preferences dialog.
    TQlSettings settings;
    TQlDesktopBeep beep;
    TQlDesktopUrlOpener opener;
    TQlQtDialogs dialogs;
    TQlClipboard clipboard;
    TQlServiceUpdateCheck updateCheck(
        {BuiltInUpdateServiceConfig(), CreateProxySettings(settings), settings, dialogs, opener});
    const auto autoType = CreateDesktopAutoType(settings, dialogs, nullptr);
    const TQlFormServices services{settings, clipboard, dialogs, beep, opener, *autoType};
    TQlBrowserAddons addons(settings, dialogs);
    double built = 0, loaded = 0;
    const auto open = [&] {
        const Clock::time_point start = Clock::now();
        TFrmPreferences form(services, keychain, updateCheck, addons);
        const Clock::time_point made = Clock::now();
        form.LoadPreferences();
        const Clock::time_point filled = Clock::now();
        form.show();
        form.repaint();
        const double took = Milliseconds(Clock::now() - start);
        built += Milliseconds(made - start);
        loaded += Milliseconds(filled - made);
        form.close();
        QCoreApplication::processEvents();  // whatever answers arrived meanwhile
        return took;
    };
    static double first = -1;
    if (first < 0) {
        OpenEmptyDialog();  // what every first window pays, so first_ms is Preferences' own
        first = open();
    }
    double preferences = 0, empty = 0;
    built = loaded = 0;
    for (auto _ : state) {
        preferences += open();
        state.PauseTiming();
        empty += OpenEmptyDialog();
        state.ResumeTiming();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["first_ms"] = first;
    state.counters["later_ms"] = preferences / n;
    state.counters["build_ms"] = built / n;  // of later_ms: making the pages
    state.counters["load_ms"] = loaded / n;  // reading the settings into them
    state.counters["empty_ms"] = empty / n;
    state.counters["ratio"] = empty > 0 ? preferences / empty : 0;
}
BENCHMARK(OpenPreferences)->Unit(benchmark::kMillisecond);

// As the person opens it: Preferences from the main window of the program on
// the vault, with the program's own services, until it is on the screen,
// painted; then Cancel.
struct TBenchWindow {
    TDesktopContext Context;
    std::unique_ptr<TFrmQlMain> Form;

    TBenchWindow() {
        Context.Settings.Set(setting::Location, Vault().Files.Path());
        Context.Settings.Set(setting::AutoUpdate, false);  // no check for updates meanwhile
        Form = std::make_unique<TFrmQlMain>(Context.MainWindow());
        Form->resize(1000, 700);
        Form->show();
        if (!Form->Keychain().Unlock(bench::LoginVault::kPassword))
            std::abort();
        QCoreApplication::processEvents();
    }
};

double OpenFromWindow(TFrmQlMain& form) {
    Clock::time_point start;
    double took = 0;
    QTimer shown;
    shown.setInterval(0);
    QObject::connect(&shown, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<TFrmPreferences*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        dialog->repaint();
        took = Milliseconds(Clock::now() - start);
        shown.stop();
        dialog->reject();
    });
    shown.start();
    start = Clock::now();
    test::Action(form, "actPreferences")->trigger();
    QCoreApplication::processEvents();
    return took;
}

void OpenFromMainWindow(benchmark::State& state) {
    static TBenchWindow window;
    static double first = -1;
    if (first < 0) {
        OpenEmptyDialog();
        first = OpenFromWindow(*window.Form);
    }
    double preferences = 0, empty = 0;
    for (auto _ : state) {
        preferences += OpenFromWindow(*window.Form);
        state.PauseTiming();
        empty += OpenEmptyDialog();
        state.ResumeTiming();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["first_ms"] = first;
    state.counters["later_ms"] = preferences / n;
    state.counters["empty_ms"] = empty / n;
    state.counters["ratio"] = empty > 0 ? preferences / empty : 0;
}
BENCHMARK(OpenFromMainWindow)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return quillet::bench::RunDesktopBenchmarks(argc, argv);
}
