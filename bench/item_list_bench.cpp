// Filling the main window's item list from a category of 10,000 logins, next to
// the category's own load (the scan of the item files) that every fill follows.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/login_vault.h"
#include "desktop/item_list.h"
#include "vault/keychain/categories.h"
#include "vault/keychain/keychain.h"

namespace {

using namespace quillet;

constexpr int kItems = 10000;
constexpr int kVisibleRows = 40;  // what a list window shows at once

bench::UnlockedLoginVault& Vault() {
    static bench::UnlockedLoginVault vault(kItems);
    return vault;
}

TQlSystemCategory& Logins() {
    return Vault().Categories->GetLogins();
}

// What a view asks of the rows it shows.
void PaintVisibleRows(const TQlItemModel& model) {
    for (int row = 0; row < model.rowCount() && row < kVisibleRows; ++row)
        for (int column = 0; column < model.columnCount(); ++column) {
            benchmark::DoNotOptimize(model.data(model.index(row, column)));
            benchmark::DoNotOptimize(model.data(model.index(row, column), TQlItemModel::StrengthRole));
        }
}

void Load(benchmark::State& state) {
    Logins().Reload();  // warm the file and scan caches, as the program's first load does
    for (auto _ : state) {
        Logins().Reload();
        benchmark::DoNotOptimize(Logins().Count());
    }
}
BENCHMARK(Load)->Unit(benchmark::kMillisecond);

// The fill after a load: the rows, a sort (column -1: none) and the visible rows.
void Fill(benchmark::State& state) {
    const int sortColumn = static_cast<int>(state.range(0));
    Logins().Reload();
    TQlItemModel model;
    for (auto _ : state) {
        model.SetCategory(&Logins());
        model.Sort(sortColumn, false);
        PaintVisibleRows(model);
    }
    state.SetLabel(sortColumn < 0 ? "unsorted" : "sorted by column " + std::to_string(sortColumn));
}
BENCHMARK(Fill)->Arg(-1)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

// A one-letter find: the filtered load alone, and with the fill sorted by title.
void Find(benchmark::State& state) {
    const bool fill = state.range(0) != 0;
    Logins().Reload();
    TQlItemModel model;
    for (auto _ : state) {
        Logins().Load(u"a", false);
        if (fill) {
            model.SetCategory(&Logins());
            model.Sort(0, false);
            PaintVisibleRows(model);
        }
    }
    state.SetLabel(fill ? "load and fill" : "load alone");
}
BENCHMARK(Find)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
