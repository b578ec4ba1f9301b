// Started by bench_disk_speed: opens and unlocks a vault as the program does
// at start, and prints where the time went, as monotonic-clock nanoseconds:
//   main <t> engine <t> scripts <t> open <t> unlock <t> rss <kB>
// A vault path and its password are the arguments.
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "platform/unicode.h"
#include "vault/keychain/keychain.h"
#include "vault/script/script_engine.h"

namespace {

std::int64_t Now() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

long ResidentKb() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace

int main(int argc, char** argv) {
    const std::int64_t atMain = Now();
    if (argc != 3)
        return 2;
    // The engine's start on its own: the process-wide set-up and a bare global.
    { quillet::TQlScriptEngine bare; }
    const std::int64_t atEngine = Now();
    quillet::TQlSettings settings;
    quillet::TKeychain keychain{{.Settings = &settings}};
    keychain.GetEngine();  // the vault's global with its five scripts
    const std::int64_t atScripts = Now();
    if (!keychain.Open(argv[1]))
        return 3;
    const std::int64_t atOpen = Now();
    if (!keychain.Unlock(quillet::platform::Utf8ToUtf16(argv[2])))
        return 4;
    const std::int64_t atUnlock = Now();
    std::printf("main %lld engine %lld scripts %lld open %lld unlock %lld rss %ld\n",
                static_cast<long long>(atMain), static_cast<long long>(atEngine),
                static_cast<long long>(atScripts), static_cast<long long>(atOpen),
                static_cast<long long>(atUnlock), ResidentKb());
    std::fflush(stdout);
    // Leaving as the program does when it is closed at once would time the
    // engine's shutdown; the figure asked for ends at the unlock.
    ::_exit(0);
}
