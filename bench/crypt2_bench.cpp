/*
 * Times the two crypto steps of the vault: deriving a key from a password with 1000 iterations,
 * and hex AES decryption of 256 and 4096 bytes.
 */
#include <benchmark/benchmark.h>

#include "platform/crypt2.h"

namespace {

using namespace quillet::platform::crypt2;

// One unlock try derives a key with the level's 1000 iterations.
void BM_DeriveKey1000(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(DeriveKeyHex("correct horse battery staple", "0102030405060708", 1000));
}
BENCHMARK(BM_DeriveKey1000);

void BM_AesDecryptHex(benchmark::State& state) {
    const std::string key = "00112233445566778899AABBCCDDEEFF";
    const std::string iv = "0F0E0D0C0B0A09080706050403020100";
    // This is 2N 'A' characters, each a hex digit, so it encodes N bytes; that is the N bytes
    // counted per iteration below.
    const std::string cipher =
        AesEncryptHex(std::string(static_cast<size_t>(state.range(0)) * 2, 'A'), key, iv);
    for (auto _ : state)
        benchmark::DoNotOptimize(AesDecryptHex(cipher, key, iv));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AesDecryptHex)->Arg(256)->Arg(4096);

}  // namespace
