#include "engine/rank.hpp"

#include <algorithm>
#include <limits>
#include <numeric>

namespace tovra::engine {

namespace {

constexpr size_t NO_POSITION = std::numeric_limits<size_t>::max();

size_t position_of(std::span<const std::string> order, const std::string& id) {
    for (size_t i = 0; i < order.size(); ++i)
        if (order[i] == id) return i;
    return NO_POSITION;
}

// The comparison with both positions known.
bool goes_before(const ResultItem& a, size_t pa, const ResultItem& b, size_t pb) {
    if (a.score != b.score) return a.score > b.score;
    if (pa != pb) return pa < pb;
    return a.title < b.title;  // std::string compares bytes (as unsigned char)
}

}  // namespace

bool compare_results(std::span<const std::string> order, const ResultItem& a, const ResultItem& b) {
    return goes_before(a, position_of(order, a.id), b, position_of(order, b.id));
}

std::vector<ResultItem> rank_results(std::vector<ResultItem> items, std::span<const std::string> order) {
    const size_t n = items.size();
    if (n < 2) return items;

    // Each result's position is looked up once.
    std::vector<size_t> pos(n);
    for (size_t i = 0; i < n; ++i) pos[i] = order.empty() ? NO_POSITION : position_of(order, items[i].id);

    std::vector<size_t> idx(n);
    std::iota(idx.begin(), idx.end(), 0);
    std::stable_sort(idx.begin(), idx.end(),
                     [&](size_t x, size_t y) { return goes_before(items[x], pos[x], items[y], pos[y]); });

    // Sections in the order of their first (best-ranked) member.
    std::vector<const std::string*> sections;
    std::vector<size_t> section_of(n);
    for (size_t k : idx) {
        const std::string& s = items[k].section;
        size_t si = 0;
        while (si < sections.size() && *sections[si] != s) ++si;
        if (si == sections.size()) sections.push_back(&s);
        section_of[k] = si;
    }
    std::stable_sort(idx.begin(), idx.end(), [&](size_t x, size_t y) { return section_of[x] < section_of[y]; });

    std::vector<ResultItem> out;
    out.reserve(std::min(n, MAX_RESULTS));
    for (size_t k : idx) {
        if (out.size() == MAX_RESULTS) break;
        out.push_back(std::move(items[k]));
    }
    return out;
}

}  // namespace tovra::engine
