// Matching throughput: match_keys over prepared candidates, as a provider does
// on every keystroke.
//
//   tovra_bench_matcher [benchmark flags]
//   tovra_bench_matcher --corpus=FILE --query=TEXT [benchmark flags]
//
// With --corpus, every line of FILE is one candidate; the keys are prepared
// first and only the matching is timed.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "matcher/matcher.hpp"

namespace {

using tovra::matcher::match_keys;
using tovra::matcher::Query;
using tovra::matcher::SearchKeys;

// Measures how fast search keys are built and how fast queries are matched against them. Generated
// texts become SearchKeys that are cached for the whole process, so the matching benchmarks loop
// over finished keys and never time the building; a separate benchmark times that alone. By
// default main runs the benchmarks registered by the macros. Given a corpus, it fills the two
// corpus globals first, then replaces those benchmarks with a single one that reads them.
const char* const WORDS[] = {
    "visual", "studio", "code", "safari", "terminal", "notes", "music", "photo", "project", "report",
    "invoice", "draft", "final", "backup", "config", "server", "client", "main", "index", "test",
    "docs", "readme", "build", "release", "budget", "meeting", "slides", "design", "logo", "archive",
    "calendar", "mail", "weather", "maps", "player", "editor", "viewer", "manager", "monitor", "tools",
};
const char* const EXTS[] = {".cpp", ".hpp", ".md", ".txt", ".pdf", ".png", ".json", ".py", ".rs", ".docx"};
// Common characters for Chinese names.
const char* const HAN[] = {
    "微", "信", "支", "付", "宝", "音", "乐", "网", "易", "云", "腾", "讯", "视", "频", "文", "档",
    "中", "国", "银", "行", "地", "图", "淘", "抖", "钉", "飞", "书", "百", "度", "盘", "京", "东",
    "美", "团", "计", "算", "器", "日", "历", "相", "册", "设", "置", "天", "气", "报", "告", "重",
};

// The seed is fixed, so within one build every call gives the same texts, and a shorter list is
// the beginning of a longer one. Adding or removing an rng() call changes all later texts and
// makes timings incomparable with earlier runs.
std::vector<std::string> generate(size_t count) {
    std::mt19937 rng(20240607);
    auto pick = [&](auto& arr) -> const char* { return arr[rng() % std::size(arr)]; };
    // Works on a copy, and needs a non-empty word that starts with a lower-case ASCII letter:
    // "photo" becomes "Photo".
    auto cap = [](std::string w) {
        w[0] = static_cast<char>(w[0] - 'a' + 'A');
        return w;
    };
    std::vector<std::string> out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        std::string s;
        // Of the ten values, 0 to 3 give names, 4 to 7 paths and the remaining two Chinese text,
        // roughly a 40/40/20 mix.
        switch (rng() % 10) {
            case 0: case 1: case 2: case 3: {  // application-like names
                const size_t words = 1 + rng() % 3;
                for (size_t w = 0; w < words; ++w) {
                    if (w) s += ' ';
                    s += cap(pick(WORDS));
                }
                break;
            }
            case 4: case 5: case 6: case 7: {  // paths
                s = "/home/user";
                const size_t depth = 1 + rng() % 4;
                for (size_t d = 0; d < depth; ++d) s += std::string("/") + pick(WORDS);
                // With depth 2 a result can be "/home/user/docs/mail/logo_draft.pdf": one to four
                // directories, then two joined words and an extension.
                s += std::string("/") + pick(WORDS) + (rng() % 2 ? "_" : "-") + pick(WORDS) + pick(EXTS);
                break;
            }
            default: {  // Chinese names, some mixed with Latin
                // Two to six characters. Each HAN entry is a whole UTF-8 character, so appending
                // entries can't split one.
                const size_t chars = 2 + rng() % 5;
                if (rng() % 4 == 0) s += cap(pick(WORDS)) + " ";
                for (size_t c = 0; c < chars; ++c) s += pick(HAN);
                if (rng() % 5 == 0) s += " 2024";
                break;
            }
        }
        out.push_back(std::move(s));
    }
    return out;
}

// The first call for a cache decides its size; later calls return it whatever their count. Each
// cache must therefore be asked for with a single count: here 10000 for the first and 100000 for
// the second.
const std::vector<SearchKeys>& keys_for(size_t count) {
    static std::vector<SearchKeys> k10, k100;
    std::vector<SearchKeys>& k = count <= 10000 ? k10 : k100;
    if (k.empty())
        for (const std::string& s : generate(count)) k.push_back(SearchKeys::make(s));
    return k;
}

// Query families: Latin letters and pinyin; range(2) cuts them to length.
const char* const QUERIES[] = {"projectrepor", "weixinzhifub"};

void BM_MatchKeys(benchmark::State& state) {
    const auto& keys = keys_for(static_cast<size_t>(state.range(0)));
    // Both families are 12 letters long, the largest qlen. Family 0 cut to 4 gives "proj".
    const std::string query = std::string(QUERIES[state.range(1)]).substr(0, static_cast<size_t>(state.range(2)));
    size_t matched = 0;
    for (auto _ : state) {
        // Built inside the timed loop but once per pass, so its cost is shared by all candidates.
        const Query q(query);
        // Reset on each pass, so the counter reports the matches of one pass and not a sum that
        // grows with the iterations.
        matched = 0;
        for (const SearchKeys& k : keys) {
            auto m = match_keys(q, k);
            matched += m.has_value();
            benchmark::DoNotOptimize(m);
        }
    }
    state.counters["matched"] = static_cast<double>(matched);
    // The library multiplies this by the iterations and divides by the time: 10000 candidates at 2
    // ms a pass show as 5 million per second.
    state.counters["cand/s"] = benchmark::Counter(static_cast<double>(keys.size()), benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel(query);
}
// Runs every combination: 2 sizes, 2 families and 7 lengths make 28 runs.
BENCHMARK(BM_MatchKeys)
    ->ArgsProduct({{10000, 100000}, {0, 1}, {1, 2, 3, 4, 6, 8, 12}})
    ->ArgNames({"cands", "pinyin", "qlen"})
    ->Unit(benchmark::kMillisecond);

// The text overload trims and lower-cases the query on every call.
void BM_MatchKeysTextQuery(benchmark::State& state) {
    // The same keys as the smaller BM_MatchKeys runs, whose Latin query of length 4 is also
    // "proj", so the two can be compared.
    const auto& keys = keys_for(10000);
    for (auto _ : state)
        for (const SearchKeys& k : keys) benchmark::DoNotOptimize(match_keys("proj", k));
}
BENCHMARK(BM_MatchKeysTextQuery)->Unit(benchmark::kMillisecond);

void BM_MakeKeys(benchmark::State& state) {
    const auto texts = generate(10000);
    for (auto _ : state)
        for (const std::string& t : texts) benchmark::DoNotOptimize(SearchKeys::make(t));
    // Must equal the count passed to generate above, or the rate is wrong.
    state.counters["cand/s"] = benchmark::Counter(10000.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_MakeKeys)->Unit(benchmark::kMillisecond);

// 200 Chinese characters against a query that fits many beginnings but not the end.
void BM_PinyinWorstCase(benchmark::State& state) {
    std::string text;
    for (int i = 0; i < 200; ++i) text += "中";
    const SearchKeys k = SearchKeys::make(text);
    // Three whole syllables, then an x that the text has nothing for. The first 198 positions each
    // have three characters to offer before the mismatch.
    const Query q("zhongzhongzhongx");
    for (auto _ : state) benchmark::DoNotOptimize(match_keys(q, k));
}
BENCHMARK(BM_PinyinWorstCase)->Unit(benchmark::kMicrosecond);

// Globals because a benchmark function receives only its state; main fills both before the run
// starts.
std::vector<SearchKeys> corpus_keys;
std::string corpus_query;

void BM_Corpus(benchmark::State& state) {
    size_t matched = 0;
    for (auto _ : state) {
        const Query q(corpus_query);
        matched = 0;
        for (const SearchKeys& k : corpus_keys) {
            auto m = match_keys(q, k);
            matched += m.has_value();
            benchmark::DoNotOptimize(m);
        }
    }
    state.counters["cands"] = static_cast<double>(corpus_keys.size());
    state.counters["matched"] = static_cast<double>(matched);
}

}  // namespace

int main(int argc, char** argv) {
    std::string corpus_file;
    bool have_query = false;
    std::vector<char*> rest;
    // Starts at 0 so that the program name stays first in rest, where benchmark::Initialize
    // expects it.
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--corpus=", 0) == 0) {
            corpus_file = a.substr(9);
        } else if (a.rfind("--query=", 0) == 0) {
            corpus_query = a.substr(8);
            have_query = true;
        } else {
            rest.push_back(argv[i]);
        }
    }
    // The flag tells an empty --query= from a missing one, whereas an empty --corpus= counts as
    // not given.
    if (!corpus_file.empty() || have_query) {
        if (corpus_file.empty() || !have_query) {
            std::fprintf(stderr, "tovra_bench_matcher: --corpus=FILE and --query=TEXT go together\n");
            return 2;
        }
        std::ifstream in(corpus_file);
        if (!in) {
            std::fprintf(stderr, "tovra_bench_matcher: cannot read %s\n", corpus_file.c_str());
            return 2;
        }
        for (std::string line; std::getline(in, line);) {
            // getline removes only the newline, so files with CRLF endings would otherwise leave a
            // carriage return in each candidate. Empty lines stay as candidates.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            corpus_keys.push_back(SearchKeys::make(line));
        }
        // The macros registered their benchmarks before main began; without this they would run
        // beside the corpus.
        benchmark::ClearRegisteredBenchmarks();
        benchmark::RegisterBenchmark("BM_Corpus", BM_Corpus)->Unit(benchmark::kMillisecond);
    }
    int n = static_cast<int>(rest.size());
    // Initialize takes out the flags it knows and lowers n, so whatever remains is unknown and
    // ends the program with 1.
    benchmark::Initialize(&n, rest.data());
    if (benchmark::ReportUnrecognizedArguments(n, rest.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
