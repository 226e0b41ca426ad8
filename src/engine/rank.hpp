#pragma once
// Ranking of a search's results: score, then recency, then title; then
// gathered by section and capped.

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

}  // namespace tovra::engine
