#pragma once
// Scores a typed query against a candidate text: plain tiers (exact, prefix,
// word initials, separator-free comparison, substring, subsequence) and pinyin
// tiers for candidates with Chinese characters.
//
// Pure functions; any thread may call any of them at the same time.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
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

// A prepared candidate as matching reads it, owning nothing: what
// SearchKeys holds, or the same fields kept in a caller's flat arrays.
struct KeysView {
    const char* text = nullptr;
    uint32_t size = 0;
    bool compact_differs = false;  // the text holds white space, '-' or '_'
    bool has_sep = false;          // the text holds an ASCII space, '-' or '_'
    uint64_t mask = 0;             // byte_mask(text)
    const unsigned char* units = nullptr;  // the pinyin block (see SearchKeys), or none
};

// One candidate prepared once and matched against many queries: the
// lower-cased text, a mask of the bytes it holds (a candidate that lacks a
// byte of the query is passed over at once), a few flags, and the pinyin
// units, built here once and only for candidates with Chinese characters.
// The word initials and the text without separators are read off the text
// while matching. The text and the units live in one allocation.
class SearchKeys {
public:
    SearchKeys() = default;
    SearchKeys(const SearchKeys& o) { *this = o; }
    SearchKeys(SearchKeys&& o) noexcept { *this = std::move(o); }
    SearchKeys& operator=(const SearchKeys& o);
    SearchKeys& operator=(SearchKeys&& o) noexcept;
    // Prepares `candidate` with the built-in pinyin table.
    static SearchKeys make(std::string_view candidate);
    static SearchKeys make(std::string_view candidate, const PinyinConversion& pinyin);

    // The candidate lower-cased, not trimmed.
    std::string_view text() const { return {data_.get(), size_}; }
    // True when at least one character has a pinyin reading; only then are there units.
    bool has_units() const { return block_size_ != 0; }
    size_t unit_count() const;
    size_t spelling_count(size_t unit) const;
    std::string_view spelling(size_t unit, size_t i) const;
    // The first spelling of every unit, run together (empty without units).
    std::string joined() const;
    // The bytes any match can use: those of the text and of the spellings.
    // Query::may_match tells from it alone when no match is possible.
    uint64_t reach_mask() const;
    // The fields without ownership; valid while this lives unchanged.
    KeysView view() const {
        return {data_.get(), size_, compact_differs_, has_sep_, mask_,
                block_size_ ? reinterpret_cast<const unsigned char*>(data_.get()) + size_ : nullptr};
    }
    // The pinyin block (empty without units). It stands alone: a copy of it
    // anywhere serves as KeysView::units.
    std::span<const unsigned char> unit_block() const {
        return {reinterpret_cast<const unsigned char*>(data_.get()) + size_, block_size_};
    }

private:
    std::unique_ptr<char[]> data_;  // the text, then the pinyin block
    uint32_t size_ = 0;
    uint32_t block_size_ = 0;
    uint64_t mask_ = 0;             // byte_mask(text)
    bool compact_differs_ = false;  // the text holds white space, '-' or '_'
    bool has_sep_ = false;          // the text holds an ASCII space, '-' or '_'
};

// The size of the pinyin block that `units` begins (what SearchKeys::unit_block
// holds); 0 for none.
size_t unit_block_size(const unsigned char* units);

// The prepared keys of many candidates in a flat layout a search reads in
// one pass: every text in one run of bytes, every pinyin block in another,
// one 8-byte record per candidate and its reach mask in an array of their
// own (what a search passes over first). Each view is the one the keys it
// was added from give.
class FlatKeys {
public:
    // One candidate: where its text ends in text_bytes() (it begins where the
    // one before ends) and where its pinyin block begins in unit_bytes(),
    // with the two flags in the top bits.
    struct Key {
        uint32_t text_end;
        uint32_t units;
    };

    // Room for `keys` more keys holding `bytes` bytes of text and `unit_bytes` bytes of pinyin blocks.
    void reserve(size_t keys, size_t bytes, size_t unit_bytes);
    // Appends the keys' fields and gives their index (throws std::length_error
    // when the arrays would outgrow their offsets).
    uint32_t add(const SearchKeys& keys);
    uint32_t add(const KeysView& keys);
    size_t size() const { return keys_.size(); }
    KeysView operator[](size_t index) const {
        const Key& k = keys_[index];
        const uint32_t begin = index ? keys_[index - 1].text_end : 0;
        const uint32_t at = k.units & OFFSET_BITS;
        KeysView v{bytes_.data() + begin, k.text_end - begin, (k.units & COMPACT_DIFFERS) != 0,
                   (k.units & HAS_SEP) != 0, reach_[index], nullptr};
        if (at != NO_UNITS) {
            v.units = units_.data() + at;
            std::memcpy(&v.mask, v.units, sizeof v.mask);  // the text's own mask opens the block
        }
        return v;
    }
    // The candidate's reach mask (SearchKeys::reach_mask).
    uint64_t reach(size_t index) const { return reach_[index]; }
    void shrink_to_fit();

    // The arrays, to keep them in a file.
    std::span<const Key> keys() const { return keys_; }
    std::span<const uint64_t> reaches() const { return reach_; }
    std::string_view text_bytes() const { return {bytes_.data(), bytes_.size()}; }
    std::span<const unsigned char> unit_bytes() const { return units_; }
    // The keys of arrays kept that way; none when they are not arrays a
    // FlatKeys gave (every offset and every block is checked).
    static std::optional<FlatKeys> from_parts(std::span<const Key> keys, std::span<const uint64_t> reaches,
                                              std::string_view text, std::span<const unsigned char> units);

private:
    static constexpr uint32_t COMPACT_DIFFERS = 1u << 31, HAS_SEP = 1u << 30;
    static constexpr uint32_t OFFSET_BITS = HAS_SEP - 1;
    static constexpr uint32_t NO_UNITS = OFFSET_BITS;
    std::vector<Key> keys_;
    std::vector<uint64_t> reach_;
    std::vector<char> bytes_;
    std::vector<unsigned char> units_;
};

// One bit per class of byte (letters, digits, other ASCII in a few classes,
// every non-ASCII byte in one): a text holds all bytes of another only if
// its mask holds all of the other's bits.
uint64_t byte_mask(std::string_view text);

// A query trimmed and lower-cased once, for matching against many candidates.
// match_keys(Query, keys) gives the same result as match_keys(text, keys).
class Query {
public:
    explicit Query(std::string_view query);
    // True when the query is empty after trimming white space.
    bool empty() const { return q_.empty(); }
    // The query trimmed and lower-cased.
    const std::string& text() const { return q_; }
    // False when no candidate whose reach_mask (or several candidates' masks
    // joined with |) is `reach` can match: a byte of the query is missing.
    // True does not promise a match.
    bool may_match(uint64_t reach) const { return !q_.empty() && (cq_mask_ & ~reach) == 0; }
    // True when every candidate `longer` matches is matched by this query
    // too, so that `longer` need only be tried on this query's hits: the
    // trimmed, lower-cased `longer` begins with this query's, and this query
    // keeps a character once compacted and holds no white space but among
    // ASCII separators (see narrows_to in matcher.cpp). False for an empty query.
    bool narrows_to(const Query& longer) const;

private:
    friend class Matching;
    friend class SharedStart;
    std::string q_;
    std::string p_;  // q_ without white space
    std::string cq_; // compact(q_)
    uint64_t cq_mask_ = 0;  // byte_mask(cq_)
    uint64_t p_mask_ = 0;   // byte_mask(p_)
    bool p_ascii_ = false;
    bool q_ascii_ = false;
    bool has_sep_ = false;
};

// The hits of the last query a list was searched with, kept so that a
// query it narrows to (Query::narrows_to) is tried on those alone: the
// query, the list it ran on and the ids of all its hits. Any thread may use
// it at once: a search reads a snapshot that never changes, and a finished
// search replaces the snapshot whole.
class LastHits {
public:
    using Ids = std::vector<uint32_t>;
    // The ids `query` need only be tried on: the last query's hits when that
    // query narrows to `query` on the same `list` (the same object, not an
    // equal one); null when `query` must be tried on the whole list.
    std::shared_ptr<const Ids> find(const Query& query, const std::shared_ptr<const void>& list) const;
    // Keeps `ids`, every hit of `query` on `list` in the list's order.
    void store(const Query& query, const std::shared_ptr<const void>& list, Ids ids);
    // Forgets the last query and frees its ids.
    void clear();

private:
    struct Snapshot {
        Query query;
        std::weak_ptr<const void> list;  // keeps no list alive, and no other list can take its place
        std::shared_ptr<const Ids> ids;
    };
    mutable std::mutex mutex_;
    std::shared_ptr<const Snapshot> last_;
};

// A query matched once against a beginning that many candidates share (the
// "org.example." of reverse-domain file names), so that each of them is
// matched on the rest of its text only. The beginning ends with '.', which
// ends a word and a run of letters and stays in the compacted text: each
// plain tier's test on the whole text is one on the beginning, worked out
// here, and one on the rest. Candidates with pinyin units, or whose text
// does not begin with the beginning, are matched the whole way.
class SharedStart {
public:
    // `start` as the candidates' prepared texts hold it (lower-cased), ending with '.'.
    SharedStart(const Query& query, std::string_view start);
    // What match_keys(query, keys) gives.
    std::optional<Match> match(const KeysView& keys) const;
    // The score of that match; 0 for none (every match scores above 0).
    uint32_t score(const KeysView& keys) const;

private:
    // The plain tier of a candidate with the beginning and no units; none for no match.
    std::optional<MatchKind> plain(const KeysView& keys) const;
    // The same after the length and byte tests match_keys makes first.
    std::optional<MatchKind> tier(const KeysView& keys) const;
    bool applies(const KeysView& keys) const;

    const Query* query_;
    std::string start_;
    size_t initials_ = 0;         // bytes of the beginning's word initials
    size_t compact_ = 0;          // bytes of the beginning compacted
    bool usable_ = false;         // a beginning ending with '.'
    bool prefix_in_start_ = false;      // the query is no longer than the beginning and begins it
    bool start_begins_query_ = false;   // the query is longer than the beginning and begins with it
    bool initials_in_start_ = false;    // the query begins the beginning's initials
    bool initials_begin_query_ = false; // the query is longer than those initials and begins with them
    bool compact_in_start_ = false;     // the compacted query begins the compacted beginning
    bool compact_is_start_ = false;     // the compacted query is the compacted beginning
    bool compact_begins_query_ = false; // the compacted query is longer and begins with it
    bool contained_ = false;            // the beginning holds the query
    std::vector<uint32_t> straddles_;   // k: the beginning ends with the query's first k bytes
    size_t subsequence_ = 0;            // bytes of the query the beginning takes in order
};

// Runs body(chunk) for chunk in [0, chunks): chunk 0 on the calling thread,
// the others on the matcher's pool "tovra-match", and returns once all are
// done. Bodies must not wait for one another.
void run_chunks(size_t chunks, const std::function<void(size_t chunk)>& body);

// Below this many candidates a list is matched on the calling thread.
inline constexpr size_t PARALLEL_MIN = 4096;

// The hits of `n` candidates in candidate order: each(i, out) appends the
// hits of candidate i. Large lists are cut into chunks matched at once on
// the pool and merged in chunk order, so the list is the one a loop from 0
// to n gives. `min_parallel` is the size from which it cuts (tests compare
// both ways).
template <class Hit, class Each>
std::vector<Hit> collect_in_order(size_t n, Each each, size_t min_parallel = PARALLEL_MIN) {
    std::vector<Hit> out;
    if (n < min_parallel || n < 2) {
        for (size_t i = 0; i < n; ++i) each(i, out);
        return out;
    }
    const size_t chunks = std::min<size_t>(16, std::max<size_t>(2, n / 1024));
    std::vector<std::vector<Hit>> parts(chunks);
    run_chunks(chunks, [&](size_t c) {
        const size_t begin = n * c / chunks, end = n * (c + 1) / chunks;
        // Gathered apart and stored once: the parts' headers share cache
        // lines, and a thread appending to its own there would keep taking
        // the line from the threads beside it.
        std::vector<Hit> part;
        for (size_t i = begin; i < end; ++i) each(i, part);
        parts[c] = std::move(part);
    });
    size_t total = 0;
    for (const auto& p : parts) total += p.size();
    out.reserve(total);
    for (auto& p : parts) std::move(p.begin(), p.end(), std::back_inserter(out));
    return out;
}

// No match for a query that is empty after trimming.
std::optional<Match> match_keys(std::string_view query, const SearchKeys& keys);
std::optional<Match> match_keys(const Query& query, const SearchKeys& keys);
std::optional<Match> match_keys(const Query& query, const KeysView& keys);
// The score of match_keys(query, keys), 0 for no match (every match scores
// above 0), without making the match.
uint32_t match_score(const Query& query, const KeysView& keys);
// The kind of every match with this score when the score alone tells it:
// each plain tier and the fuzzy pinyin one has a score of its own, and those
// matches carry no detail. None for the scores of the pinyin tiers that
// carry one (match_keys gives their detail).
std::optional<MatchKind> kind_of_score(uint32_t score);
// The bytes any match of the candidate can use (SearchKeys::reach_mask).
uint64_t reach_mask(const KeysView& keys);

// (matched, score). A query empty after trimming matches every candidate with score 0.
std::pair<bool, uint32_t> score(std::string_view query, std::string_view candidate);

// The highest score among the keywords the query matches; none when it matches none.
std::optional<uint32_t> best_score(std::string_view query, std::span<const std::string_view> keywords);
std::optional<uint32_t> best_score(std::string_view query, std::initializer_list<std::string_view> keywords);
std::optional<uint32_t> best_score(std::string_view query, const std::vector<std::string>& keywords);

class KeywordQuery;

// Keywords prepared once and scored against many queries: best_score over
// them gives what best_score over the same texts gives, without preparing
// each keyword again. Never changed once made, so any thread may read it.
class Keywords {
public:
    Keywords() = default;
    Keywords(std::initializer_list<std::string_view> keywords);
    explicit Keywords(std::span<const std::string_view> keywords);
    explicit Keywords(const std::vector<std::string>& keywords);
    size_t size() const { return keys_.size(); }
    bool empty() const { return keys_.empty(); }

private:
    friend std::optional<uint32_t> best_score(const KeywordQuery& query, const Keywords& keywords);
    void add(std::string_view keyword);
    std::vector<SearchKeys> keys_;
    std::vector<size_t> bytes_;  // each keyword's size as given, before lower-casing
};

// A query prepared once for scoring against several keyword lists.
class KeywordQuery {
public:
    explicit KeywordQuery(std::string_view query);

private:
    friend std::optional<uint32_t> best_score(const KeywordQuery& query, const Keywords& keywords);
    bool blank_;        // empty after trimming: every keyword matches with 0
    size_t chars_ = 0;  // characters besides white space, '-' and '_'
    Query query_;
};

// What best_score over the keywords' texts gives.
std::optional<uint32_t> best_score(std::string_view query, const Keywords& keywords);
std::optional<uint32_t> best_score(const KeywordQuery& query, const Keywords& keywords);

// The text without white-space characters, '-' and '_'.
std::string compact(std::string_view text);

// True when the characters of the non-empty needle occur in the haystack in
// order (greedy, each at the first equal character after the previous one).
// An empty needle gives false.
bool is_subsequence(std::string_view needle, std::string_view haystack);

}  // namespace tovra::matcher
