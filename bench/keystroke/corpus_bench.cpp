// The matcher over a generated corpus of paths and titles (about 5 %
// Chinese), as a keystroke runs it in a provider: the keys are prepared once
// and kept flat (one run of text bytes, one of pinyin blocks, an 8-byte
// record and a reach mask per candidate), and each query passes over the
// masks, matches the candidates that may match in parallel chunks and keeps
// the 50 best in score order.
// Memory per candidate counts every allocation, also the blocks malloc maps
// on their own (the key arrays). bench/matcher_vs_fzy.sh runs fzy on the
// same corpus and prints the ratio.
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
    // Every byte malloc gives out: from its arenas and mapped on its own.
    auto heap = [] {
        const struct mallinfo2 mi = mallinfo2();
        return mi.uordblks + mi.hblkhd;
    };
    const size_t heap0 = heap();
    const auto prep0 = Clock::now();
    std::vector<matcher::SearchKeys> keys;
    keys.reserve(corpus.size());
    for (const auto& c : corpus) keys.push_back(matcher::SearchKeys::make(c));
    const double prep_ms = ms_since(prep0);
    // The heap in use (the keys' own objects, their texts and pinyin units).
    const size_t heap1 = heap();
    const double per_candidate = (static_cast<double>(heap1) - static_cast<double>(heap0)) / static_cast<double>(count);
    const double text_each = static_cast<double>(text_bytes) / static_cast<double>(count);
    std::printf("# %zu candidates, %.1f bytes of text each\n", count, text_each);
    std::printf("# prepare: %.3f us per candidate; one SearchKeys each: %.0f bytes per candidate in all "
                "(%.0f beyond the text; sizeof keys %zu)\n",
                prep_ms * 1000 / static_cast<double>(count), per_candidate, per_candidate - text_each,
                sizeof(matcher::SearchKeys));
    // What a provider keeps: the keys flat (a reach mask per candidate among them).
    const size_t flat0 = heap();
    matcher::FlatKeys flat;
    {
        flat.reserve(keys.size(), text_bytes, 0);  // the pinyin blocks grow as added
        for (const auto& k : keys) flat.add(k);
        flat.shrink_to_fit();
    }
    const size_t flat1 = heap();
    const double flat_each = (static_cast<double>(flat1) - static_cast<double>(flat0)) / static_cast<double>(count);
    std::printf("# flat keys (as kept for searching): %.0f bytes per candidate in all, every allocation counted "
                "(%.0f beyond the text; target <= 100 in all)\n",
                flat_each, flat_each - text_each);

    // The hits as the providers gather them: in parallel chunks on the
    // matcher's pool (or, for the serial column, on this thread alone).
    auto run = [&](const std::string& q, size_t min_parallel, size_t& matches) {
        double best = 1e300;
        for (int round = 0; round < 3; ++round) {
            const auto t0 = Clock::now();
            const matcher::Query query(q);
            using Hit = std::pair<uint32_t, uint32_t>;  // (score, index)
            auto hits = matcher::collect_in_order<Hit>(
                flat.size(),
                [&](size_t i, std::vector<Hit>& out) {
                    if (!query.may_match(flat.reach(i))) return;
                    if (auto m = matcher::match_keys(query, flat[i])) out.emplace_back(m->score, static_cast<uint32_t>(i));
                },
                min_parallel);
            matches = hits.size();
            // The best shown, in score order (ties in candidate order).
            const size_t top = std::min<size_t>(hits.size(), 50);
            std::partial_sort(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(top), hits.end(),
                              [](const Hit& a, const Hit& b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });
            hits.resize(top);
            best = std::min(best, ms_since(t0));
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
