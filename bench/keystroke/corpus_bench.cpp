// The matcher over a generated corpus of paths and titles (about 5 %
// Chinese): the cost of preparing the keys, then per query the time to score
// every candidate and order the matches by score. bench/matcher_vs_fzy.sh
// runs fzy on the same corpus and prints the ratio.
//
//     tovra_matcher_corpus [--count N] [--write FILE] [QUERY...]
//
// With --write the corpus is written one candidate a line and nothing is
// timed. Otherwise each query prints "QUERY<TAB>MS<TAB>MATCHES<TAB>SERIAL_MS"
// (the best of three runs; the last on one thread) after a header of lines
// starting with '#'.

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/keystroke/load.hpp"
#include "matcher/matcher.hpp"

using namespace tovra;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    size_t count = 1'000'000;
    std::string write_to;
    std::vector<std::string> queries;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--count") == 0 && i + 1 < argc)
            count = static_cast<size_t>(std::stoull(argv[++i]));
        else if (std::strcmp(argv[i], "--write") == 0 && i + 1 < argc)
            write_to = argv[++i];
        else
            queries.emplace_back(argv[i]);
    }
    if (queries.empty()) queries = {"qtcore", "vsc", "lib/core", "s", "visualstudio", "weixin", "wj", "yinyue"};

    const std::vector<std::string> corpus = bench::matcher_corpus(count);
    if (!write_to.empty()) {
        std::ofstream out(write_to, std::ios::binary);
        for (const auto& line : corpus) out << line << '\n';
        return out ? 0 : 1;
    }

    size_t text_bytes = 0;
    for (const auto& c : corpus) text_bytes += c.size();
    const size_t heap0 = mallinfo2().uordblks;
    const auto prep0 = Clock::now();
    std::vector<matcher::SearchKeys> keys;
    keys.reserve(corpus.size());
    for (const auto& c : corpus) keys.push_back(matcher::SearchKeys::make(c));
    const double prep_ms = ms_since(prep0);
    // The heap in use (the keys' own objects, their texts and pinyin units).
    const size_t heap1 = mallinfo2().uordblks;
    const double per_candidate = (static_cast<double>(heap1) - static_cast<double>(heap0)) / static_cast<double>(count);
    std::printf("# %zu candidates, %.1f bytes of text each\n", count,
                static_cast<double>(text_bytes) / static_cast<double>(count));
    std::printf("# prepare: %.3f us and %.0f bytes of heap per candidate beyond the text (sizeof keys %zu)\n",
                prep_ms * 1000 / static_cast<double>(count),
                per_candidate - static_cast<double>(text_bytes) / static_cast<double>(count), sizeof(matcher::SearchKeys));

    // The hits as the providers gather them: in parallel chunks on the
    // matcher's pool (or, for the serial column, on this thread alone).
    auto run = [&](const std::string& q, size_t min_parallel, size_t& matches) {
        double best = 1e300;
        for (int round = 0; round < 3; ++round) {
            const auto t0 = Clock::now();
            const matcher::Query query(q);
            using Hit = std::pair<uint32_t, uint32_t>;  // (score, index)
            auto hits = matcher::collect_in_order<Hit>(
                keys.size(),
                [&](size_t i, std::vector<Hit>& out) {
                    if (auto m = matcher::match_keys(query, keys[i])) out.emplace_back(m->score, static_cast<uint32_t>(i));
                },
                min_parallel);
            std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.first > b.first; });
            best = std::min(best, ms_since(t0));
            matches = hits.size();
        }
        return best;
    };
    for (const auto& q : queries) {
        size_t matches = 0, serial_matches = 0;
        const double ms = run(q, matcher::PARALLEL_MIN, matches);
        const double serial_ms = run(q, SIZE_MAX, serial_matches);
        std::printf("%s\t%.2f\t%zu\t%.2f\n", q.c_str(), ms, matches, serial_ms);
    }
    return 0;
}
