// The main window on a vault of 10,000 logins: switching to the Logins
// category, typing one letter into find, sorting by title and by password
// strength, and the first paint after unlocking, next to the category's own
// load (the scan of the item files) they all start with.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <memory>

#include "bench/desktop_bench.h"
#include "bench/login_vault.h"
#include "desktop/app_context.h"
#include "desktop/category_list.h"
#include "desktop/forms/main_form.h"
#include "desktop/item_list.h"
#include "tests/desktop/harness/find_control.h"
#include "vault/app/settings.h"
#include "vault/keychain/categories.h"

namespace {

using namespace quillet;
using test::Control;

constexpr int kItems = 10000;

// The program's window with the program's own services (the vault's private
// home is made first, so they read and write no settings of the user's).
struct TBenchWindow {
    bench::LoginVault Files{kItems};
    TDesktopContext Context;
    std::unique_ptr<TFrmQlMain> Form;

    TBenchWindow() {
        Context.Settings.Set(setting::Location, Files.Path());
        Context.Settings.Set(setting::AutoUpdate, false);      // no check for updates meanwhile
        Context.Settings.Set(setting::DownloadThumbs, false);  // no site icons fetched
        Form = std::make_unique<TFrmQlMain>(Context.MainWindow());
        Form->resize(1000, 700);
        Form->show();
        if (!Form->Keychain().Unlock(bench::LoginVault::kPassword))
            std::abort();
        // The find's pause for typing is not the cost measured.
        Control<QTimer>(*Form, "tmrFind")->setInterval(0);
        QCoreApplication::processEvents();
    }
};

std::unique_ptr<TBenchWindow>& TheWindow() {
    static std::unique_ptr<TBenchWindow> window;
    return window;
}

TBenchWindow& Window() {
    if (!TheWindow())
        TheWindow() = std::make_unique<TBenchWindow>();
    return *TheWindow();
}

TQlSystemCategory& Logins() {
    return Window().Form->Categories().GetLogins();
}

// A click on a row of the category list, as the user gives it, and the paint that follows.
void ClickCategory(TFrmQlMain& form, int row) {
    QListWidget* list = Control<TQlCategoryList>(form, "lbCategories");
    const QRect rect = list->visualItemRect(list->item(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    Control<TQlListView>(form, "lvItems")->viewport()->repaint();
}

void ScanAlone(benchmark::State& state) {
    Window();
    for (auto _ : state) {
        Logins().Reload();
        benchmark::DoNotOptimize(Logins().Count());
    }
}
BENCHMARK(ScanAlone)->Unit(benchmark::kMillisecond);

void SwitchToLogins(benchmark::State& state) {
    TFrmQlMain& form = *Window().Form;
    const int identities =
        Control<TQlCategoryList>(form, "lbCategories")->RowOf(&form.Categories().GetIdentities());
    const int logins = Control<TQlCategoryList>(form, "lbCategories")->RowOf(&Logins());
    for (auto _ : state) {
        state.PauseTiming();
        ClickCategory(form, identities);
        state.ResumeTiming();
        ClickCategory(form, logins);
    }
    state.counters["rows"] = Control<TQlListView>(form, "lvItems")->model()->rowCount();
}
BENCHMARK(SwitchToLogins)->Unit(benchmark::kMillisecond);

void FindOneLetter(benchmark::State& state) {
    TFrmQlMain& form = *Window().Form;
    ClickCategory(form, Control<TQlCategoryList>(form, "lbCategories")->RowOf(&Logins()));
    form.Items().ShowFind(true);
    for (auto _ : state) {
        state.PauseTiming();
        Control<QLineEdit>(form, "edtFind")->clear();
        QCoreApplication::processEvents();
        state.ResumeTiming();
        QTest::keyClick(Control<QLineEdit>(form, "edtFind"), Qt::Key_B);
        QCoreApplication::processEvents();  // the find timer's reload
        Control<TQlListView>(form, "lvItems")->viewport()->repaint();
    }
    state.counters["rows"] = Control<TQlListView>(form, "lvItems")->model()->rowCount();
    form.Items().ShowFind(false);
}
BENCHMARK(FindOneLetter)->Unit(benchmark::kMillisecond);

// A click on a column's header of the Logins list and the paint that follows;
// each click turns the order round. The Password column sorts by strength.
void SortLogins(benchmark::State& state, bool byStrength) {
    TFrmQlMain& form = *Window().Form;
    ClickCategory(form, Control<TQlCategoryList>(form, "lbCategories")->RowOf(&Logins()));
    int column = 0;
    if (byStrength) {
        const TQlColumns& columns = Logins().GetColumns();
        for (size_t i = 0; i < columns.size(); ++i)
            if (columns[i].Kind == TQlColumn::kindStrength)
                column = static_cast<int>(i);
        if (column == 0)
            std::abort();
    }
    QHeaderView* header = Control<TQlListView>(form, "lvItems")->header();
    const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                    header->height() / 2);
    for (auto _ : state) {
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
        Control<TQlListView>(form, "lvItems")->viewport()->repaint();
    }
    state.counters["rows"] = Control<TQlListView>(form, "lvItems")->model()->rowCount();
}

void SortByTitle(benchmark::State& state) {
    SortLogins(state, false);
}
BENCHMARK(SortByTitle)->Unit(benchmark::kMillisecond);

void SortByStrength(benchmark::State& state) {
    SortLogins(state, true);
}
BENCHMARK(SortByStrength)->Unit(benchmark::kMillisecond);

// What unlocking does to the window: the default category listed and painted.
void FirstPaintUnlocked(benchmark::State& state) {
    TFrmQlMain& form = *Window().Form;
    for (auto _ : state) {
        form.ApplyLockState();
        form.repaint();
    }
    state.counters["rows"] = Control<TQlListView>(form, "lvItems")->model()->rowCount();
}
BENCHMARK(FirstPaintUnlocked)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The window goes while the application still is.
    return quillet::bench::RunDesktopBenchmarks(argc, argv, [] { TheWindow().reset(); });
}
