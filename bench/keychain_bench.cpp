// Creating, opening and unlocking a vault, next to the PBKDF2 work an unlock needs.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/private_environment.h"
#include "platform/crypt2.h"
#include "vault/keychain/keychain.h"
#include "vault/keychain/keychain_keys.h"

namespace {

namespace fs = std::filesystem;

using quillet::bench::PrivateEnvironment;

PrivateEnvironment& Environment() {
    static PrivateEnvironment environment;
    return environment;
}

void BM_CreateVault(benchmark::State& state) {
    int n = 0;
    for (auto _ : state) {
        const std::string path = (Environment().Root() / ("New" + std::to_string(n++))).string();
        benchmark::DoNotOptimize(quillet::CreateKeychainFromTemplate(path, u"master password"));
        state.PauseTiming();
        fs::remove_all(path + ".tamberkeychain");
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CreateVault)->Unit(benchmark::kMillisecond);

void BM_OpenAndUnlock(benchmark::State& state) {
    static const std::string vault =
        quillet::CreateKeychainFromTemplate((Environment().Root() / "Open").string(), u"master password");
    for (auto _ : state) {
        quillet::TKeychain keychain{quillet::bench::QuietKeychain(Environment().Settings())};
        keychain.Open(vault);
        if (!keychain.Unlock(u"master password"))
            state.SkipWithError("the vault did not unlock");
    }
}
BENCHMARK(BM_OpenAndUnlock)->Unit(benchmark::kMillisecond);

// The unlock of an ASCII password derives the SL5 key, and the SL3 key; a
// password with accents may need a third derivation.
void BM_ThreePbkdf2Derivations(benchmark::State& state) {
    const auto salt = quillet::platform::crypt2::RandomBytes(8);
    for (auto _ : state) {
        for (int i = 0; i < 3; ++i)
            benchmark::DoNotOptimize(quillet::platform::crypt2::DeriveKey("master password", salt, 1000, 32));
    }
}
BENCHMARK(BM_ThreePbkdf2Derivations)->Unit(benchmark::kMillisecond);

}  // namespace
