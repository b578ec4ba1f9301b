// What the main window does with a change at 13 and at 10,000 logins: a new
// login saved from its dialog, the selected login moved to the trash, and the
// vault unlocked, each from the key to the window painted with the change.
// The sizes take turns in each iteration, so both meet the same disk and load;
// the counters give each size's mean in milliseconds and its ratio to 13.
#include <benchmark/benchmark.h>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <array>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/desktop_bench.h"
#include "bench/login_vault.h"
#include "desktop/app_context.h"
#include "desktop/forms/again_message_dlg.h"
#include "desktop/forms/login_forms.h"
#include "desktop/forms/main_form.h"
#include "desktop/item_list.h"
#include "desktop/masked_edit.h"
#include "tests/desktop/harness/find_control.h"
#include "vault/app/settings.h"
#include "vault/keychain/keychain.h"

namespace {

using namespace quillet;
using test::Action;
using test::Control;
using Clock = std::chrono::steady_clock;

constexpr std::array<int, 2> kSizes = {13, 10000};

double Milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The program's window with the program's own services on a vault of that
// many logins (its contents index as the writers leave it), unlocked.
struct TBenchWindow {
    bench::LoginVault Files;
    TDesktopContext Context;
    std::unique_ptr<TFrmQlMain> Form;

    explicit TBenchWindow(int count) : Files(count, true) {
        Context.Settings.Set(setting::Location, Files.Path());
        Context.Settings.Set(setting::AutoUpdate, false);     // no check for updates meanwhile
        Context.Settings.Set(setting::DownloadThumbs, false);  // no site icons fetched
        Context.Settings.Set(setting::DefaultCategory, std::string("Logins"));
        StoreAgainAnswer(Context.Settings, kAgainCreateNewLogin, 1);
        Form = std::make_unique<TFrmQlMain>(Context.MainWindow());
        Form->resize(1024, 740);
        Form->show();
        if (!Form->Keychain().Unlock(bench::LoginVault::kPassword))
            std::abort();
        QCoreApplication::processEvents();
    }

    TQlListView& List() { return *Control<TQlListView>(*Form, "lvItems"); }
};

std::array<std::unique_ptr<TBenchWindow>, kSizes.size()>& Windows() {
    static std::array<std::unique_ptr<TBenchWindow>, kSizes.size()> windows;
    if (!windows[0])
        for (size_t i = 0; i < kSizes.size(); ++i)
            windows[i] = std::make_unique<TBenchWindow>(kSizes[i]);
    return windows;
}

// From OK in the new login's dialog to the window painted with its row.
double AddLogin(TBenchWindow& window, const QString& title) {
    Clock::time_point start{};
    QTimer poll;
    poll.setInterval(0);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<TFrmLoginNew*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        poll.stop();
        dialog->edtTitle->setText(title);
        start = Clock::now();
        dialog->btnOK->click();
    });
    poll.start();
    Action(*window.Form, "actNewLogin")->trigger();
    window.Form->repaint();
    const double took = Milliseconds(Clock::now() - start);
    TQlItem* selected = window.Form->SelectedItem();
    if (!selected || QString::fromStdU16String(selected->GetTitle()) != title)
        std::abort();  // the new login must be the selected row
    return took;
}

// From Delete in the list, the new login selected, to the window painted without it.
double TrashSelected(TBenchWindow& window) {
    const int rows = window.List().model()->rowCount();
    window.List().setFocus();
    QApplication::setActiveWindow(window.Form.get());
    QCoreApplication::processEvents();
    const Clock::time_point start = Clock::now();
    Action(*window.Form, "actDelete")->trigger();
    window.Form->repaint();
    const double took = Milliseconds(Clock::now() - start);
    if (window.List().model()->rowCount() != rows - 1)
        std::abort();
    return took;
}

// From the master password's Enter to the window painted with the list.
double Unlock(TBenchWindow& window) {
    window.Form->Keychain().Lock();
    QCoreApplication::processEvents();
    const Clock::time_point start = Clock::now();
    if (!window.Form->Keychain().Unlock(bench::LoginVault::kPassword))
        std::abort();
    window.Form->repaint();
    const double took = Milliseconds(Clock::now() - start);
    if (window.List().model()->rowCount() < kSizes[0])
        std::abort();
    return took;
}

void BM_WindowChanges(benchmark::State& state) {
    auto& windows = Windows();
    // [operation][size]: add, trash, unlock.
    std::array<std::array<double, kSizes.size()>, 3> spent{};
    std::int64_t n = 0;
    for (auto _ : state) {
        double total = 0;
        for (size_t v = 0; v < kSizes.size(); ++v) {
            TBenchWindow& window = *windows[v];
            const double times[] = {AddLogin(window, QStringLiteral("zz Added %1").arg(n)),
                                    TrashSelected(window), Unlock(window)};
            // What the window leaves for later (the counts, the folder tree) is
            // done before the next key, as a person's pause gives it time.
            QCoreApplication::processEvents();
            for (size_t op = 0; op < 3; ++op) {
                spent[op][v] += times[op];
                total += times[op];
            }
        }
        state.SetIterationTime(total / 1000);
        ++n;
    }
    const char* const names[] = {"add", "trash", "unlock"};
    for (size_t op = 0; op < 3; ++op)
        for (size_t v = 0; v < kSizes.size(); ++v) {
            const std::string size = std::to_string(kSizes[v]);
            state.counters[std::string(names[op]) + "_ms_" + size] = spent[op][v] / static_cast<double>(n);
            if (v > 0)
                state.counters[std::string(names[op]) + "_x" + size] = spent[op][v] / spent[op][0];
        }
    // Gone while the application still is.
    for (auto& window : windows)
        window.reset();
}
BENCHMARK(BM_WindowChanges)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

}  // namespace

int main(int argc, char** argv) {
    return quillet::bench::RunDesktopBenchmarks(argc, argv);
}
