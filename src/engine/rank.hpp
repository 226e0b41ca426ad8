#pragma once
// Ranking of a search's results: score, then recency, then title; then
// gathered by section and capped.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string_view>
#include <span>
#include <string>
#include <vector>

#include "shared/result.hpp"

namespace tovra::engine {

inline constexpr size_t MAX_RESULTS = 200;

// Whether a goes before b: higher score, then the earlier position in
// `order` (ids newest first; an id not in it is later than every position),
// then the byte-wise smaller title.
bool compare_results(std::span<const std::string> order, const ResultItem& a, const ResultItem& b);

// Sorts stably with compare_results, gathers the sections in the order of
// their best-ranked result, keeps the first MAX_RESULTS. Nothing is merged.
std::vector<ResultItem> rank_results(std::vector<ResultItem> items, std::span<const std::string> order);
// rank_results() of the answers joined in their order, each result moved
// once: the kept ones are moved out, the rest are left in the answers.
std::vector<ResultItem> rank_joined(std::span<std::vector<ResultItem>> answers, std::span<const std::string> order);

// The recency order (ids newest first) of the global search this thread is
// answering; empty outside one. The engine sets it around each provider call.
std::span<const std::string> current_order();
class OrderScope {
public:
    explicit OrderScope(std::span<const std::string> order);
    ~OrderScope();
    OrderScope(const OrderScope&) = delete;
    OrderScope& operator=(const OrderScope&) = delete;

private:
    std::span<const std::string> saved_;
};

// The lowest score a provider's candidate may have and still be shown: the
// MAX_RESULTS-th highest of `scores` (0 when there are no more than that).
uint32_t shown_score_threshold(std::vector<uint32_t> scores);

// Which of a provider's candidates of one section can be among the
// MAX_RESULTS ranked results, whatever the other providers answer: ranking
// puts every candidate below the threshold score, and every candidate at it
// that is not in the recency order and has more than MAX_RESULTS others
// before it by title, after MAX_RESULTS others of the same section. Dropping
// the rest before their result items are built leaves the ranked list as it
// was. `keep` has one flag per candidate.
std::vector<bool> showable(std::span<const uint32_t> scores, const std::function<std::string(size_t)>& id_of,
                           const std::function<std::string_view(size_t)>& title_of);
// The same with `in_order(i)` telling whether candidate i's id is in the
// recency order, for providers that can tell without making the id. It is
// asked only of candidates at the threshold, and only when more of them
// than can be shown are there.
std::vector<bool> showable_by(std::span<const uint32_t> scores, const std::function<bool(size_t)>& in_order,
                              const std::function<std::string_view(size_t)>& title_of);

// showable_by() with the titles' order given as numbers: rank_of(i) is
// below rank_of(j) exactly when candidate i's title is below j's byte-wise,
// or equal to it with i before j (title_ranks() gives such numbers). No
// title is read.
std::vector<bool> showable_ranked(std::span<const uint32_t> scores, const std::function<bool(size_t)>& in_order,
                                  const std::function<uint32_t(size_t)>& rank_of);
// For n titles, each one's place in their order byte-wise, equal titles by index.
std::vector<uint32_t> title_ranks(size_t n, const std::function<std::string_view(size_t)>& title_of);

// Drops, in place and keeping the order, the candidates whose flag is false.
template <class T>
void drop_unshown(std::vector<T>& candidates, const std::vector<bool>& keep) {
    size_t out = 0;
    for (size_t i = 0; i < candidates.size(); ++i)
        if (keep[i]) {
            if (out != i) candidates[out] = std::move(candidates[i]);
            ++out;
        }
    candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(out), candidates.end());
}

// Every candidate's score, in order.
template <class T, class ScoreOf>
std::vector<uint32_t> scores_of(const std::vector<T>& candidates, ScoreOf score_of) {
    std::vector<uint32_t> scores;
    scores.reserve(candidates.size());
    for (const auto& c : candidates) scores.push_back(score_of(c));
    return scores;
}

// Drops, in place and keeping the order, the candidates showable() leaves out.
template <class T, class ScoreOf, class IdOf, class TitleOf>
void keep_showable(std::vector<T>& candidates, ScoreOf score_of, IdOf id_of, TitleOf title_of) {
    if (candidates.size() <= MAX_RESULTS) return;
    drop_unshown(candidates, showable(
                                 scores_of(candidates, score_of), [&](size_t i) { return std::string(id_of(candidates[i])); },
                                 [&](size_t i) { return std::string_view(title_of(candidates[i])); }));
}

// The same with showable_by(): `in_order(c)` tells whether candidate c's id
// is in the recency order.
template <class T, class ScoreOf, class InOrder, class TitleOf>
void keep_showable_by(std::vector<T>& candidates, ScoreOf score_of, InOrder in_order, TitleOf title_of) {
    if (candidates.size() <= MAX_RESULTS) return;
    drop_unshown(candidates, showable_by(
                                 scores_of(candidates, score_of), [&](size_t i) { return bool(in_order(candidates[i])); },
                                 [&](size_t i) { return std::string_view(title_of(candidates[i])); }));
}

// The same with showable_ranked(): `rank_of(c)` orders candidate c's title
// among the others as showable_ranked() says, and follows the candidates'
// order among equal titles.
template <class T, class ScoreOf, class InOrder, class RankOf>
void keep_showable_ranked(std::vector<T>& candidates, ScoreOf score_of, InOrder in_order, RankOf rank_of) {
    if (candidates.size() <= MAX_RESULTS) return;
    drop_unshown(candidates, showable_ranked(
                                 scores_of(candidates, score_of), [&](size_t i) { return bool(in_order(candidates[i])); },
                                 [&](size_t i) { return uint32_t(rank_of(candidates[i])); }));
}

}  // namespace tovra::engine
