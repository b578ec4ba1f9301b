// Listing and searching 10,000 logins next to a plain C loop that opens, reads
// and closes the same files on one thread; the memory a listing adds; and the
// time from process start to an unlocked vault. The ratios are printed at the
// end of the run, from the figures of that run.
//
// Options besides Google Benchmark's own (used by the run on itself):
//   --memory=VAULT   print the resident kB after listing VAULT, then exit
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <QJsonDocument>
#include <QJsonObject>
#include "bench/login_vault.h"

#include "vault/files/file_cache.h"
#include "vault/files/file_procs.h"
#include "vault/scan/keychain_scans.h"
#include "vault/scan/scan_reader.h"
#include "vault/scan/vault_caches.h"
#include "vault/script/vault_engine.h"

// posix_spawn takes the environment explicitly; the children get this process's own environment.
extern char** environ;

namespace {

using namespace quillet;

constexpr int kItems = 10000;

// The vault is made on the first call and shared by every benchmark. Each benchmark touches it
// before its timed loop, so making it is never timed.
bench::LoginVault& BigVault() {
    static bench::LoginVault vault(kItems);
    return vault;
}

std::vector<std::string>& ItemPaths() {
    // The paths are listed once, in whatever order the directory gives.
    static std::vector<std::string> paths = [] {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(BigVault().Path() + "/data/default"))
            out.push_back(e.path().string());
        return out;
    }();
    return paths;
}

// Engine and Caches are declared before Scans, which keeps references to both, so they exist
// before Scans is built.
struct TScanner {
    std::unique_ptr<TQlScriptEngine> Engine = NewVaultEngine();
    TQlVaultCaches Caches;  // what the scans keep, emptied for a cold scan
    TQlKeychainScans Scans;
    TScanner(const std::string& path, TQlSettings& settings)
        : Scans(path, *Engine, Caches, [] { return true; }) {
        std::string keyID;
        // A keychain on the same vault reads its key id. The id is then written into the scanner's
        // engine as a quoted script string. Any failure aborts, so no figure comes from a scanner
        // that misreads the vault.
        TKeychain keychain{{.Settings = &settings}};
        // The scans compare key ids with the vault's own.
        if (!keychain.Open(path) || !keychain.GetEngine().EvalString("keychain.keyIDs.SL5;", keyID) ||
            !Engine->Execute("keychain.keyIDs.SL5 = '" + keyID + "';"))
            std::abort();
    }
};

TScanner& Scanner() {
    static TScanner scanner(BigVault().Path(), BigVault().Settings());
    return scanner;
}

// The list and a title search over it, as the item list's filter does.
int ListAndSearch(TQlKeychainScans& scans) {
    // Each listed item that matches the title search "BANK 12" adds one to the count.
    int found = 0;
    for (const auto& item : scans.ListItems("webforms"))
        found += scans.MatchesSearch(item, u"BANK 12", false);
    return found;
}

void BM_CLoopReadingEveryFile(benchmark::State& state) {
    const auto& paths = ItemPaths();
    // One static 64 KiB buffer is shared by all reads, keeping it off the stack and out of the
    // timing.
    static char buffer[65536];
    for (auto _ : state) {
        size_t bytes = 0;
        for (const std::string& path : paths) {
            const int fd = ::open(path.c_str(), O_RDONLY);
            // Files that cannot be opened are skipped, not counted.
            if (fd < 0)
                continue;
            ssize_t n;
            while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
                bytes += static_cast<size_t>(n);
            ::close(fd);
        }
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_CLoopReadingEveryFile)->Unit(benchmark::kMillisecond);

void BM_ListAndSearchCold(benchmark::State& state) {
    // The first call builds the vault and the scanner before timing starts.
    Scanner();
    for (auto _ : state) {
        // Clearing the scan results, the file cache and the engine's garbage while timing is
        // paused makes every timed run start cold.
        state.PauseTiming();
        Scanner().Caches.Scans.Clear();
        Scanner().Caches.ClearFileCache();
        Scanner().Engine->CollectGarbage();
        state.ResumeTiming();
        benchmark::DoNotOptimize(ListAndSearch(Scanner().Scans));
    }
}
BENCHMARK(BM_ListAndSearchCold)->Unit(benchmark::kMillisecond);

void BM_ListAndSearchWarm(benchmark::State& state) {
    // One untimed listing fills the caches, so every timed run is warm.
    ListAndSearch(Scanner().Scans);
    for (auto _ : state)
        benchmark::DoNotOptimize(ListAndSearch(Scanner().Scans));
}
BENCHMARK(BM_ListAndSearchWarm)->Unit(benchmark::kMillisecond);

// The other scans of the vault core, warm: they share the list's reading.
void BM_OtherScansWarm(benchmark::State& state) {
    auto& scans = Scanner().Scans;
    for (auto _ : state) {
        benchmark::DoNotOptimize(scans.CountItems("webforms"));
        benchmark::DoNotOptimize(scans.CountItemsByTrashed(true));
        benchmark::DoNotOptimize(scans.ListItemsInFolder("").size());
        benchmark::DoNotOptimize(scans.ListFolderItems("system.folder.Regular", "").size());
    }
    // Four scans run per iteration; the counter records that for reading the time per scan.
    state.counters["scans"] = 4;
}
BENCHMARK(BM_OtherScansWarm)->Unit(benchmark::kMillisecond);

// Reading the facts of one login file, by the scans' reader and by Qt's
// document reader (what the choice of reader rests on).
const std::string& OneLoginText() {
    // The text of the first item file is read once and reused by all three reader benchmarks.
    static const std::string text = ReadTextFile(ItemPaths().front());
    return text;
}

void BM_FactsOfOneFileNative(benchmark::State& state) {
    const std::string& text = OneLoginText();
    // The item id is the file name without its extension.
    const std::string id = std::filesystem::path(ItemPaths().front()).stem().string();
    TItemFacts facts;
    for (auto _ : state)
        benchmark::DoNotOptimize(ReadItemFacts(text, id, facts));
}
BENCHMARK(BM_FactsOfOneFileNative);

void BM_FactsOfOneFileQtDocument(benchmark::State& state) {
    const QByteArray text = QByteArray::fromStdString(OneLoginText());
    for (auto _ : state) {
        // Each iteration parses the whole document and then takes the same three facts the native
        // reader gives.
        const QJsonObject object = QJsonDocument::fromJson(text).object();
        std::u16string title = object.value(u"title").toString().toStdU16String();
        std::string type = object.value(u"typeName").toString().toStdString();
        benchmark::DoNotOptimize(title);
        benchmark::DoNotOptimize(type);
        benchmark::DoNotOptimize(object.value(u"updatedAt").toDouble());
    }
}
BENCHMARK(BM_FactsOfOneFileQtDocument);

void BM_FactsOfOneFileEngine(benchmark::State& state) {
    const std::string& text = OneLoginText();
    const std::string id = std::filesystem::path(ItemPaths().front()).stem().string();
    for (auto _ : state)
        benchmark::DoNotOptimize(ReadItemFactsByEngine(*Scanner().Engine, text, id));
}
BENCHMARK(BM_FactsOfOneFileEngine);

// ---- figures from child processes ---------------------------------------

std::int64_t Now() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // The monotonic clock in nanoseconds; for example, 2 s and 5 ns give 2000000005.
    return std::int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

// Runs the program and gives its standard output.
std::string RunChild(const std::vector<std::string>& args, std::int64_t* started = nullptr,
                     std::int64_t* ended = nullptr) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output goes to the pipe's write end, and the child closes the read end.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // The start stamp is taken before the spawn, so a timing includes starting the process.
    const std::int64_t start = Now();
    // posix_spawn does not search PATH, so args[0] must be a path.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    // Only a spawned child is waited for; on a failed spawn the pipe yields nothing at once.
    if (spawned == 0)
        ::waitpid(pid, &status, 0);
    if (started)
        *started = start;
    if (ended)
        *ended = Now();
    // Output counts only on a clean exit with status 0; otherwise the empty string tells callers
    // the child failed.
    return spawned == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : std::string();
}

std::string SelfPath() {
    // The path of this very program, so a child can be this benchmark run with --memory.
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

long ResidentKb() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    // The second field of statm is resident pages; for example, 3000 pages of 4096 bytes give 3000
    // × 4 = 12000 kB.
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// In the child: one vault engine, one listing, the resident size after it.
int MeasureListingMemory(const std::string& vault) {
    TQlSettings settings;
    TScanner scanner(vault, settings);
    // glibc heap figures around the listing, used only for the detail line.
    const struct mallinfo2 before = mallinfo2();
    const long rssBefore = ResidentKb();
    const auto items = scanner.Scans.ListItems("webforms");
    const struct mallinfo2 after = mallinfo2();
    // The single line "kB items" on standard output is what the parent parses.
    std::printf("%ld %zu\n", ResidentKb(), items.size());
    // Details go to standard error, so standard output stays parseable.
    if (std::getenv("QUILLET_BENCH_DETAIL"))
        std::fprintf(stderr, "rss %+ld kB, heap in use %+ld kB, mapped %+ld kB\n", ResidentKb() - rssBefore,
                     static_cast<long>(after.uordblks - before.uordblks) / 1024,
                     static_cast<long>(after.hblkhd - before.hblkhd) / 1024);
    return 0;
}

// ---- the closing figures ----------------------------------------------

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // Only plain iteration runs are kept, not aggregates, keyed by benchmark name. The value
        // is in each benchmark's own unit; the ratios compare benchmarks that are all in
        // milliseconds.
        for (const Run& run : runs)
            if (run.iterations > 0 && run.run_type == Run::RT_Iteration)
                m_seconds[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    double Time(const std::string& name) const {
        const auto it = m_seconds.find(name);
        // An unknown name gives 0, which PrintFigures checks before dividing.
        return it == m_seconds.end() ? 0 : it->second;
    }

private:
    std::map<std::string, double> m_seconds;
};

void PrintFigures(const RatioReporter& reporter) {
    const double loop = reporter.Time("BM_CLoopReadingEveryFile");
    if (loop > 0) {
        // For example, 120 ms cold against a 100 ms C loop prints 1.20, within the bound of 1.5.
        std::printf("\nCold list + search / C loop: %.2f (at most 1.5)\n",
                    reporter.Time("BM_ListAndSearchCold") / loop);
        std::printf("Warm list + search / C loop: %.2f (at most 0.3)\n",
                    reporter.Time("BM_ListAndSearchWarm") / loop);
    }

    // Memory: the same child lists a 1-item vault and the 10,000-item one.
    bench::LoginVault small(1);
    // A one-item vault is the baseline, so the difference is what listing the extra items adds.
    // The kB value stays -1 when the child fails or prints nothing, and then the memory line is
    // skipped.
    const auto rss = [](const std::string& vault) {
        long kb = -1;
        size_t items = 0;
        std::istringstream(RunChild({SelfPath(), "--memory=" + vault})) >> kb >> items;
        return std::pair{kb, items};
    };
    const auto [smallKb, smallItems] = rss(small.Path());
    const auto [bigKb, bigItems] = rss(BigVault().Path());
    // For example, 60000 kB against 50000 kB prints +9.8 MB.
    if (smallKb > 0 && bigKb > 0)
        std::printf("Memory of listing %zu items over %zu: %+.1f MB (at most 10)\n", bigItems, smallItems,
                    (bigKb - smallKb) / 1024.0);

    // Start-up: the best of a few runs of the probe, from spawn to unlock.
    const std::string probe =
        (std::filesystem::path(SelfPath()).parent_path() / "quillet_startup_probe").string();
    double best = 1e9;
    std::string bestLine;
    std::int64_t bestStart = 0;
    // Seven probe runs; the one with the smallest spawn-to-unlock time is kept.
    for (int i = 0; i < 7; ++i) {
        std::int64_t start = 0;
        // The probe prints word/value pairs. Its stamps are subtracted from Now's values, so the
        // probe and Now must share a clock.
        const std::string line = RunChild({probe, small.Path(), "bench password"}, &start);
        std::istringstream in(line);
        std::string word;
        std::map<std::string, long long> at;
        long long value;
        while (in >> word >> value)
            at[word] = value;
        // A run without an "unlock" stamp did not reach an unlocked vault and is ignored.
        if (!at.count("unlock"))
            continue;
        const double total = (at["unlock"] - start) / 1e9;
        if (total < best) {
            best = total;
            bestLine = line;
            bestStart = start;
        }
    }
    if (bestLine.empty()) {
        std::printf("Start-up: the probe did not run (%s)\n", probe.c_str());
        return;
    }
    // The best run's line is parsed again to split its total into stages.
    std::istringstream in(bestLine);
    std::string word;
    std::map<std::string, long long> at;
    long long value;
    while (in >> word >> value)
        at[word] = value;
    // Nanoseconds to milliseconds; for example, 1500000 gives 1.5.
    const auto ms = [](long long from, long long to) { return (to - from) / 1e6; };
    // Each stage runs from the stamp before it, so the stages add up to the total.
    std::printf(
        "Start to unlocked vault: %.3f s (at most 0.1): program start %.1f ms, engine start %.1f ms, "
        "five scripts %.1f ms, open (key file) %.1f ms, unlock (key derivations) %.1f ms; %ld kB resident\n",
        best, ms(bestStart, at["main"]), ms(at["main"], at["engine"]), ms(at["engine"], at["scripts"]),
        ms(at["scripts"], at["open"]), ms(at["open"], at["unlock"]), static_cast<long>(at["rss"]));
}

}  // namespace

int main(int argc, char** argv) {
    // --memory is handled before Google Benchmark sees the arguments, so the child runs no
    // benchmarks. The 9 is the length of "--memory=", and what follows it is the vault path.
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--memory=", 9) == 0)
            return MeasureListingMemory(argv[i] + 9);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    // The reporter keeps each run's time for the closing figures, which are printed after all
    // runs.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintFigures(reporter);
    benchmark::Shutdown();
    return 0;
}
