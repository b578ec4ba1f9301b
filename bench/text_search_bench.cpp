// The case-folding search loops: finding text, replacing a pattern, reading an
// attribute from a page's markup.
#include <benchmark/benchmark.h>

#include <string>

#include "addon/dom_text.h"
#include "platform/unicode.h"
#include "vault/text/tw_strings.h"
#include "vault/text/tw_text.h"

namespace {

// About 64 KiB of repeated mixed-case text, with the needle only at the very end, so a search has
// to cross all of it.
std::string Haystack() {
    std::string text;
    while (text.size() < 64 * 1024)
        text += "Some Login Notes With Mixed Case, https://Example.COM/Path?q=1 ";
    return text + "NeedleAtTheEnd";
}

void BM_PosTextIgnoringCase(benchmark::State& state) {
    const std::string text = Haystack();
    for (auto _ : state)
        benchmark::DoNotOptimize(quillet::PosText("needleattheend", text));
    // Throughput is computed from the haystack's length times the iteration count.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PosTextIgnoringCase);

void BM_ReplaceAllIgnoringCase(benchmark::State& state) {
    const std::string text = Haystack();
    for (auto _ : state)
        benchmark::DoNotOptimize(quillet::ReplaceAll(text, "example.com", "example.org"));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReplaceAllIgnoringCase);

void BM_ReplaceAllIgnoringCaseUtf16(benchmark::State& state) {
    const std::u16string text = quillet::platform::Utf8ToUtf16(Haystack());
    for (auto _ : state)
        benchmark::DoNotOptimize(quillet::ReplaceAll(text, u"example.com", u"example.org"));
    // Each UTF-16 code unit is two bytes, so this figure can be compared with the 8-bit run.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size() * 2));
}
BENCHMARK(BM_ReplaceAllIgnoringCaseUtf16);

void BM_AttributeFromMarkup(benchmark::State& state) {
    // NAME comes after 2,000 other attributes, so the lookup for "name" must pass all of them
    // first.
    std::u16string markup = u"<INPUT";
    for (int i = 0; i < 2000; ++i)
        markup += u" data-x" + quillet::platform::Utf8ToUtf16(std::to_string(i)) + u"=\"v\"";
    markup += u" NAME=\"user\">";
    for (auto _ : state)
        benchmark::DoNotOptimize(quillet::addon::GetAttributeFromMarkup(u"name", markup));
}
BENCHMARK(BM_AttributeFromMarkup);

}  // namespace

BENCHMARK_MAIN();
