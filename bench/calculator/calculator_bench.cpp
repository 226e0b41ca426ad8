// Per-keystroke cost of the calculator's pure steps on long inputs: the
// conversion grammar tries every connector and every character cut.

#include <string>

#include <benchmark/benchmark.h>

#include "providers/calculator/eval.hpp"
#include "providers/calculator/provider.hpp"
#include "providers/calculator/units.hpp"

namespace calc = tovra::providers::calculator;

// Appends whole phrases until the text holds at least n bytes, so it can run past n. For n = 20
// the English text goes 4, 18, 32 bytes; the Chinese phrase takes 22 bytes in UTF-8, so one is
// enough and the text ends at 26.
static std::string long_text(size_t n, bool chinese) {
    std::string s = "100 ";
    while (s.size() < n) s += chinese ? "美元人民币换成 " : "usd to cny in ";
    return s;
}

static void BM_ParseConversion(benchmark::State& state) {
    std::string text = long_text(static_cast<size_t>(state.range(0)), state.range(1) != 0);
    for (auto _ : state) benchmark::DoNotOptimize(calc::parse_conversion(text));
    state.SetLabel(state.range(1) ? "chinese" : "english");
}
// Six runs: each length with each language, the second argument choosing Chinese when it is 1.
BENCHMARK(BM_ParseConversion)->ArgsProduct({{20, 200, 1000}, {0, 1}});

static void BM_ShortConversion(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(calc::parse_conversion("100美元等于多少人民币"));
}
BENCHMARK(BM_ShortConversion);

static void BM_Expression(benchmark::State& state) {
    // Normalized once outside the loop, so only tokenizing and evaluating are timed.
    std::string e = calc::normalize("3*(4+5)/sqrt(2)^2 - max(1,2,3) % 7");
    for (auto _ : state) {
        auto tokens = calc::tokenize(e);
        benchmark::DoNotOptimize(calc::evaluate(*tokens));
    }
}
BENCHMARK(BM_Expression);

BENCHMARK_MAIN();
