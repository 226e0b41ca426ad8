#include "engine/rank.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace tovra::engine {

namespace {

constexpr size_t NO_POSITION = std::numeric_limits<size_t>::max();

size_t position_of(std::span<const std::string> order, const std::string& id) {
    for (size_t i = 0; i < order.size(); ++i)
        if (order[i] == id) return i;
    return NO_POSITION;
}

// A title's first eight bytes read as one big-endian number (zero-padded):
// two titles whose numbers differ compare as their numbers.
uint64_t head_of(std::string_view title) {
    if constexpr (std::endian::native == std::endian::little) {
        if (title.size() >= 8) {
            uint64_t head;
            std::memcpy(&head, title.data(), sizeof head);
            return std::byteswap(head);
        }
    }
    uint64_t head = 0;
    for (size_t k = 0; k < 8; ++k)
        head = head << 8 | (k < title.size() ? static_cast<unsigned char>(title[k]) : 0u);
    return head;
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

namespace {

// The ranking of the results `at` points to, in their input order: the kept
// ones are moved out, the rest stay where they are.
std::vector<ResultItem> rank_pointed(std::span<ResultItem* const> at, std::span<const std::string> order) {
    const size_t n = at.size();
    // Each result's position is looked up once (through a map when the order is long).
    std::vector<size_t> pos(n, NO_POSITION);
    if (order.size() > 16) {
        std::unordered_map<std::string_view, size_t> first;
        first.reserve(order.size());
        for (size_t i = 0; i < order.size(); ++i) first.emplace(order[i], i);
        for (size_t i = 0; i < n; ++i)
            if (auto it = first.find(at[i]->id); it != first.end()) pos[i] = it->second;
    } else if (!order.empty()) {
        for (size_t i = 0; i < n; ++i) pos[i] = position_of(order, at[i]->id);
    }
    // The ranked order with the input position deciding what compares equal:
    // the order a stable sort gives. Each result's score, position and the
    // head of its title are read once; the whole titles are compared only
    // when their heads are equal.
    struct Key {
        uint32_t score;
        size_t pos;
        uint64_t head;
    };
    std::vector<Key> key(n);
    for (size_t i = 0; i < n; ++i) key[i] = Key{at[i]->score, pos[i], head_of(at[i]->title)};
    auto ranks_before = [&](size_t x, size_t y) {
        const Key &a = key[x], &b = key[y];
        if (a.score != b.score) return a.score > b.score;
        if (a.pos != b.pos) return a.pos < b.pos;
        if (a.head != b.head) return a.head < b.head;
        const int c = at[x]->title.compare(at[y]->title);
        return c != 0 ? c < 0 : x < y;
    };

    // Each section's best-ranked member; sections go in the order of those.
    std::vector<const std::string*> sections;
    std::vector<size_t> best;
    std::vector<size_t> section_of(n);
    for (size_t k = 0; k < n; ++k) {
        const std::string& s = at[k]->section;
        size_t si = 0;
        while (si < sections.size() && *sections[si] != s) ++si;
        if (si == sections.size()) {
            sections.push_back(&s);
            best.push_back(k);
        } else if (ranks_before(k, best[si])) {
            best[si] = k;
        }
        section_of[k] = si;
    }
    std::vector<size_t> section_rank(sections.size());
    {
        std::vector<size_t> by_best(sections.size());
        std::iota(by_best.begin(), by_best.end(), 0);
        std::sort(by_best.begin(), by_best.end(), [&](size_t a, size_t b) { return ranks_before(best[a], best[b]); });
        for (size_t r = 0; r < by_best.size(); ++r) section_rank[by_best[r]] = r;
    }

    // Gathered by section, ranked inside each: only the first MAX_RESULTS are
    // put in order. Each result's place is sorted by a key of its own, read
    // without going back to the result: its section's rank and its score in
    // one number (the rank is below n, which is far below 2^32), its
    // position and the head of its title; the whole titles, then the input
    // positions, decide what those leave equal.
    struct Place {
        uint64_t section_score;
        size_t pos;
        uint64_t head;
        size_t index;
    };
    std::vector<Place> places(n);
    for (size_t k = 0; k < n; ++k)
        places[k] = Place{uint64_t{section_rank[section_of[k]]} << 32 | (UINT32_MAX - key[k].score), key[k].pos,
                          key[k].head, k};
    auto before = [&](const Place& a, const Place& b) {
        if (a.section_score != b.section_score) return a.section_score < b.section_score;
        if (a.pos != b.pos) return a.pos < b.pos;
        if (a.head != b.head) return a.head < b.head;
        const int c = at[a.index]->title.compare(at[b.index]->title);
        return c != 0 ? c < 0 : a.index < b.index;
    };
    const size_t kept = std::min(n, MAX_RESULTS);
    if (kept < n) {
        std::nth_element(places.begin(), places.begin() + static_cast<std::ptrdiff_t>(kept), places.end(), before);
        places.resize(kept);
    }
    std::sort(places.begin(), places.end(), before);

    std::vector<ResultItem> out;
    out.reserve(kept);
    for (const Place& p : places) out.push_back(std::move(*at[p.index]));
    return out;
}

}  // namespace

std::vector<ResultItem> rank_results(std::vector<ResultItem> items, std::span<const std::string> order) {
    if (items.size() < 2) return items;
    std::vector<ResultItem*> at(items.size());
    for (size_t i = 0; i < items.size(); ++i) at[i] = &items[i];
    return rank_pointed(at, order);
}

std::vector<ResultItem> rank_joined(std::span<std::vector<ResultItem>> answers, std::span<const std::string> order) {
    size_t n = 0;
    for (const auto& a : answers) n += a.size();
    std::vector<ResultItem*> at;
    at.reserve(n);
    for (auto& a : answers)
        for (auto& r : a) at.push_back(&r);
    if (n < 2) {
        std::vector<ResultItem> out;
        for (ResultItem* r : at) out.push_back(std::move(*r));
        return out;
    }
    return rank_pointed(at, order);
}

uint32_t shown_score_threshold(std::vector<uint32_t> scores) {
    if (scores.size() <= MAX_RESULTS) return 0;
    auto nth = scores.begin() + static_cast<std::ptrdiff_t>(MAX_RESULTS - 1);
    std::nth_element(scores.begin(), nth, scores.end(), std::greater<>());
    return *nth;
}

namespace {
thread_local std::span<const std::string> order_of_search;
}  // namespace

std::span<const std::string> current_order() { return order_of_search; }

OrderScope::OrderScope(std::span<const std::string> order) : saved_(order_of_search) { order_of_search = order; }
OrderScope::~OrderScope() { order_of_search = saved_; }

std::vector<bool> showable(std::span<const uint32_t> scores, const std::function<std::string(size_t)>& id_of,
                           const std::function<std::string_view(size_t)>& title_of) {
    const auto order = current_order();
    if (order.empty()) return showable_by(scores, [](size_t) { return false; }, title_of);
    if (order.size() <= 16)
        return showable_by(scores, [&](size_t i) { return position_of(order, id_of(i)) != NO_POSITION; }, title_of);
    const std::unordered_set<std::string_view> ids(order.begin(), order.end());
    return showable_by(scores, [&](size_t i) { return ids.contains(id_of(i)); }, title_of);
}

namespace {

// A tie's title with its first eight bytes read as one big-endian number
// (zero-padded): two titles whose numbers differ compare as their numbers.
struct TieKey {
    uint64_t head;
    std::string_view title;
    size_t index;
};

}  // namespace

namespace {

// The MAX_RESULTS-th highest of `scores` (more than MAX_RESULTS of them):
// counted by value when they are small, as match scores are.
uint32_t threshold_of(std::span<const uint32_t> scores) {
    constexpr uint32_t COUNTED = 1024;
    const uint32_t highest = *std::max_element(scores.begin(), scores.end());
    if (highest >= COUNTED) return shown_score_threshold({scores.begin(), scores.end()});
    std::array<uint32_t, COUNTED> count{};
    for (const uint32_t s : scores) ++count[s];
    size_t seen = 0;
    for (uint32_t s = highest;; --s) {
        seen += count[s];
        if (seen >= MAX_RESULTS || s == 0) return s;
    }
}

}  // namespace

namespace {

// The candidates kept: all above the MAX_RESULTS-th highest score, none
// below it, and of those at it every one in the recency order and the first
// of the rest in the order `before` (a strict order of candidate indices),
// as many as there is room for.
template <class Before>
std::vector<bool> showable_with(std::span<const uint32_t> scores, const std::function<bool(size_t)>& in_order,
                                auto key_of, Before before) {
    const size_t n = scores.size();
    std::vector<bool> keep(n, true);
    if (n <= MAX_RESULTS) return keep;
    const uint32_t threshold = threshold_of(scores);
    size_t above = 0, at = 0;
    for (size_t i = 0; i < n; ++i) {
        if (scores[i] > threshold) {
            ++above;
        } else if (scores[i] < threshold) {
            keep[i] = false;
        } else {
            ++at;
        }
    }
    // Every candidate at the threshold fits: none is left out.
    const size_t room = MAX_RESULTS > above ? MAX_RESULTS - above : 0;
    if (at <= room) return keep;
    // Those not in the recency order compete for the room: the first `room`
    // of them stay, gathered in a heap whose top is the last of those kept
    // so far.
    using Key = decltype(key_of(size_t{0}));
    std::vector<Key> kept;
    kept.reserve(room);
    for (size_t i = 0; i < n; ++i) {
        if (scores[i] != threshold || in_order(i)) continue;
        keep[i] = false;
        if (room == 0) continue;
        const Key key = key_of(i);
        if (kept.size() < room) {
            kept.push_back(key);
            std::push_heap(kept.begin(), kept.end(), before);
        } else if (before(key, kept.front())) {
            std::pop_heap(kept.begin(), kept.end(), before);
            kept.back() = key;
            std::push_heap(kept.begin(), kept.end(), before);
        }
    }
    for (const Key& k : kept) keep[k.index] = true;
    return keep;
}

struct RankKey {
    uint32_t rank;
    size_t index;
};

}  // namespace

std::vector<bool> showable_by(std::span<const uint32_t> scores, const std::function<bool(size_t)>& in_order,
                              const std::function<std::string_view(size_t)>& title_of) {
    // By title, then input position.
    return showable_with(
        scores, in_order,
        [&](size_t i) {
            const std::string_view title = title_of(i);
            return TieKey{head_of(title), title, i};
        },
        [](const TieKey& a, const TieKey& b) {
            if (a.head != b.head) return a.head < b.head;
            return a.title != b.title ? a.title < b.title : a.index < b.index;
        });
}

std::vector<bool> showable_ranked(std::span<const uint32_t> scores, const std::function<bool(size_t)>& in_order,
                                  const std::function<uint32_t(size_t)>& rank_of) {
    return showable_with(
        scores, in_order, [&](size_t i) { return RankKey{rank_of(i), i}; },
        [](const RankKey& a, const RankKey& b) { return a.rank < b.rank; });
}

std::vector<uint32_t> title_ranks(size_t n, const std::function<std::string_view(size_t)>& title_of) {
    // By the titles' first eight bytes as numbers, then, among equal ones,
    // by the whole titles and the index.
    std::vector<std::pair<uint64_t, uint32_t>> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = {head_of(title_of(i)), static_cast<uint32_t>(i)};
    std::sort(order.begin(), order.end());
    for (size_t a = 0; a < n;) {
        size_t b = a + 1;
        while (b < n && order[b].first == order[a].first) ++b;
        if (b - a > 1)
            std::sort(order.begin() + static_cast<std::ptrdiff_t>(a), order.begin() + static_cast<std::ptrdiff_t>(b),
                      [&](const auto& x, const auto& y) {
                          const std::string_view tx = title_of(x.second), ty = title_of(y.second);
                          return tx != ty ? tx < ty : x.second < y.second;
                      });
        a = b;
    }
    std::vector<uint32_t> ranks(n);
    for (size_t r = 0; r < n; ++r) ranks[order[r].second] = static_cast<uint32_t>(r);
    return ranks;
}

}  // namespace tovra::engine
