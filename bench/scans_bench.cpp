// Listing and searching a vault of 10,000 item files, cold and warm, next to
// reading the same files with no parsing at all.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "vault/files/file_cache.h"
#include "vault/files/file_procs.h"
#include "vault/scan/keychain_scans.h"
#include "vault/scan/vault_caches.h"
#include "vault/script/vault_engine.h"
#include "vault/text/ql_consts.h"

namespace {

using namespace quillet;

// Every tenth file is a secure note and every fiftieth is trashed; since each multiple of 50 is
// also a multiple of 10, the 9,000 web forms are all untrashed and all 200 trashed items are
// secure notes.
constexpr int kItems = 10000;

// One vault folder with its engine, caches and scans, shared by every benchmark below.
struct TVault {
    std::string Path;
    std::unique_ptr<TQlScriptEngine> Engine = NewVaultEngine();
    TQlVaultCaches Caches;  // what the scans keep, emptied for a cold scan
    std::unique_ptr<TQlKeychainScans> Scans;

    TVault() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "quillet-bench-XXXXXX").string();
        Path = ::mkdtemp(tmpl.data());
        const auto folder = std::filesystem::path(Path) / "data/default";
        std::filesystem::create_directories(folder);
        const std::string keyID = NewGuidString();
        // Every file written below names this same key ID, and it is set in the engine before any
        // file exists.
        Engine->Execute("keychain.keyIDs.SL5 = '" + keyID + "';");
        for (int i = 0; i < kItems; ++i) {
            const std::string uuid = NewGuidString();
            std::ofstream(folder / (uuid + ".quillet"))
                << R"({"uuid":")" << uuid << R"(","typeName":")"
                << (i % 10 == 0 ? "securenotes.SecureNote" : "webforms.WebForm")
                << R"(","title":"Login number )" << i << R"(","location":"https://site)" << i
                << R"(.example/login","locationKey":"site)" << i
                << R"(.example","updatedAt":1700000000,"createdAt":1600000000,"keyID":")" << keyID
                << R"(","encrypted":")" << std::string(600, 'A') << R"(","trashed":)"
                << (i % 50 == 0 ? "true" : "false") << "}";
        }
        // The scans are made only after all files are on disk, and they refer to the engine and
        // caches made above.
        Scans = std::make_unique<TQlKeychainScans>(Path, *Engine, Caches, [] { return true; });
    }
    ~TVault() {
        // The scans go first, so none are left when the folder and its files are removed.
        Scans.reset();
        std::error_code ec;
        std::filesystem::remove_all(Path, ec);
    }
};

// Built on first use, so the files are written once per process; the benchmarks call it before
// timing starts or while timing is paused.
TVault& Vault() {
    static TVault vault;
    return vault;
}

// A baseline that reads every file's bytes with no parsing; the byte total is kept so the reads
// cannot be dropped.
void ReadOnly(benchmark::State& state) {
    const std::string folder = Vault().Path + "/data/default";
    for (auto _ : state) {
        size_t bytes = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            bytes += ReadTextFile(entry.path().string()).size();
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(ReadOnly)->Unit(benchmark::kMillisecond);

void ListCold(benchmark::State& state) {
    for (auto _ : state) {
        // Clearing both caches and collecting garbage is not timed, so each timed pass lists from
        // a cold start.
        state.PauseTiming();
        Vault().Caches.Scans.Clear();
        Vault().Caches.ClearFileCache();
        Vault().Engine->CollectGarbage();
        state.ResumeTiming();
        benchmark::DoNotOptimize(Vault().Scans->ListItems("webforms").size());
    }
}
BENCHMARK(ListCold)->Unit(benchmark::kMillisecond);

void ListWarm(benchmark::State& state) {
    // An untimed first listing fills the caches, so every timed pass is warm.
    Vault().Scans->ListItems("webforms");
    for (auto _ : state)
        benchmark::DoNotOptimize(Vault().Scans->ListItems("webforms").size());
}
BENCHMARK(ListWarm)->Unit(benchmark::kMillisecond);

void CountTrashedWarm(benchmark::State& state) {
    Vault().Scans->CountItemsByTrashed(true);
    for (auto _ : state)
        benchmark::DoNotOptimize(Vault().Scans->CountItemsByTrashed(true));
}
BENCHMARK(CountTrashedWarm)->Unit(benchmark::kMillisecond);

// A list and a search of its titles and addresses, as the item list's filter does.
void ListAndSearch(benchmark::State& state, bool cold) {
    for (auto _ : state) {
        // The cold case clears both caches, but unlike ListCold it does not collect garbage.
        if (cold) {
            state.PauseTiming();
            Vault().Caches.Scans.Clear();
            Vault().Caches.ClearFileCache();
            state.ResumeTiming();
        }
        int found = 0;
        for (const auto& item : Vault().Scans->ListItems("webforms"))
            found += Vault().Scans->MatchesSearch(item, u"SITE42", false);
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK_CAPTURE(ListAndSearch, cold, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ListAndSearch, warm, false)->Unit(benchmark::kMillisecond);

// The logins of one site, as the popup picks them from a warm list: by the key
// stored in each file, and by the key made again from each file's address.
void ListForSite(benchmark::State& state, bool siteKey) {
    Vault().Scans->ListItems("webforms");
    for (auto _ : state) {
        int found = 0;
        for (const auto& item : Vault().Scans->ListItems("webforms"))
            found += (siteKey ? item.SiteKey() : item.locationKey) == u"site42.example";
        benchmark::DoNotOptimize(found);
    }
}
// stored_key passes false and compares the locationKey read from the file; site_key compares
// SiteKey() instead.
BENCHMARK_CAPTURE(ListForSite, stored_key, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ListForSite, site_key, true)->Unit(benchmark::kMillisecond);

}  // namespace
