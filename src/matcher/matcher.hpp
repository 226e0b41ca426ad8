#pragma once
// Scores a typed query against a candidate text: plain tiers (exact, prefix,
// word initials, separator-free comparison, substring, subsequence) and pinyin
// tiers for candidates with Chinese characters.
//
// Pure functions; any thread may call any of them at the same time.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "matcher/pinyin.hpp"

namespace tovra::matcher {

enum class MatchKind : uint8_t {
    Exact = 0,           // 1000
    Prefix = 1,          // 900
    WordInitials = 2,    // 800
    Contains = 3,        // 700
    Fuzzy = 4,           // 400
    PinyinInitials = 5,  // 850 / 750 / 550, or 10 less
    FullPinyin = 6,      // as PinyinInitials
    Pinyin = 7,          // as PinyinInitials
    FuzzyPinyin = 8,     // 300
};

// The kind's label in the calling thread's UI language.
std::string_view label(MatchKind kind);

struct PinyinDetail {
    std::string full;      // chosen spellings of the matched units, run together
    std::string initials;  // first character of each chosen spelling
    bool whole = false;    // the match began at the first unit and ended at the last
    bool operator==(const PinyinDetail&) const = default;
};

struct Match {
    MatchKind kind;
    uint32_t score;
    std::optional<PinyinDetail> detail;  // only for PinyinInitials, FullPinyin, Pinyin
    bool operator==(const Match&) const = default;
};

// One candidate prepared once and matched against many queries.
class SearchKeys {
public:
    SearchKeys() = default;
    // Prepares `candidate` with the built-in pinyin table.
    static SearchKeys make(std::string_view candidate);
    static SearchKeys make(std::string_view candidate, const PinyinConversion& pinyin);

    // The candidate lower-cased, not trimmed.
    const std::string& text() const { return text_; }
    // True when at least one character has a pinyin reading; only then are there units.
    bool has_units() const { return has_units_; }
    size_t unit_count() const { return unit_start_.empty() ? 0 : unit_start_.size() - 1; }
    size_t spelling_count(size_t unit) const { return unit_start_[unit + 1] - unit_start_[unit]; }
    std::string_view spelling(size_t unit, size_t i) const;
    // The first spelling of every unit, run together (empty without units).
    const std::string& joined() const { return joined_; }

private:
    friend class Matching;
    std::string text_;
    std::string initials_;  // word initials of text_
    std::string compact_;   // compact(text_), empty when equal to text_
    bool compact_differs_ = false;
    bool has_sep_ = false;  // text_ holds an ASCII space, '-' or '_'
    bool has_units_ = false;
    std::string pool_;                                  // spelling bytes
    std::vector<std::pair<uint32_t, uint32_t>> spell_;  // (offset, length) in pool_
    std::vector<uint32_t> unit_start_;                  // unit u: spell_[unit_start_[u] .. unit_start_[u+1])
    std::string joined_;
};

// A query trimmed and lower-cased once, for matching against many candidates.
// match_keys(Query, keys) gives the same result as match_keys(text, keys).
class Query {
public:
    explicit Query(std::string_view query);
    // True when the query is empty after trimming white space.
    bool empty() const { return q_.empty(); }
    // The query trimmed and lower-cased.
    const std::string& text() const { return q_; }

private:
    friend class Matching;
    std::string q_;
    std::string p_;  // q_ without white space
    std::string cq_; // compact(q_)
    bool p_ascii_ = false;
    bool q_ascii_ = false;
    bool has_sep_ = false;
};

// No match for a query that is empty after trimming.
std::optional<Match> match_keys(std::string_view query, const SearchKeys& keys);
std::optional<Match> match_keys(const Query& query, const SearchKeys& keys);

// (matched, score). A query empty after trimming matches every candidate with score 0.
std::pair<bool, uint32_t> score(std::string_view query, std::string_view candidate);

// The highest score among the keywords the query matches; none when it matches none.
std::optional<uint32_t> best_score(std::string_view query, std::span<const std::string_view> keywords);
std::optional<uint32_t> best_score(std::string_view query, std::initializer_list<std::string_view> keywords);
std::optional<uint32_t> best_score(std::string_view query, const std::vector<std::string>& keywords);

// The text without white-space characters, '-' and '_'.
std::string compact(std::string_view text);

// True when the characters of the non-empty needle occur in the haystack in
// order (greedy, each at the first equal character after the previous one).
// An empty needle gives false.
bool is_subsequence(std::string_view needle, std::string_view haystack);

}  // namespace tovra::matcher
