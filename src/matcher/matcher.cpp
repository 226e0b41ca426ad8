#include "matcher/matcher.hpp"

#include <algorithm>
#include <unordered_map>

#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::matcher {

namespace {

constexpr uint32_t SCORE_EXACT = 1000;
constexpr uint32_t SCORE_PREFIX = 900;
constexpr uint32_t SCORE_WORD_INITIALS = 800;
constexpr uint32_t SCORE_CONTAINS = 700;
constexpr uint32_t SCORE_FUZZY = 400;
constexpr uint32_t SCORE_PINYIN_WHOLE = 850;
constexpr uint32_t SCORE_PINYIN_START = 750;
constexpr uint32_t SCORE_PINYIN_INSIDE = 550;
constexpr uint32_t PINYIN_ALT_PENALTY = 10;
constexpr uint32_t SCORE_FUZZY_PINYIN = 300;

bool is_ascii(std::string_view s) {
    for (unsigned char ch : s)
        if (ch >= 0x80) return false;
    return true;
}

bool has_ascii_sep(std::string_view s) {
    return s.find_first_of(" -_") != std::string_view::npos;
}

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

bool is_word_sep(char32_t c) { return c == '-' || c == '_' || c == '.' || util::is_white_space(c); }

bool is_letter_or_digit(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    return util::is_alphabetic(c) || util::is_numeric(c);
}

// Byte length of the first character of s (s non-empty, valid UTF-8).
size_t first_char_len(std::string_view s) {
    size_t i = 0;
    util::next_char(s, i);
    return i;
}

// Length of the common beginning of a spelling and the ASCII text p from a.
// Non-ASCII bytes of a spelling (ü, ê) never equal a byte of p.
size_t common_prefix(std::string_view spelling, std::string_view p, size_t a) {
    const size_t limit = std::min(spelling.size(), p.size() - a);
    size_t c = 0;
    while (c < limit && spelling[c] == p[a + c]) ++c;
    return c;
}

constexpr int32_t NO_REACH = -1;

// Scratch memory of the pinyin search, kept per thread and reused by every call.
struct Scratch {
    std::vector<uint32_t> stamp;  // cell is known when stamp[cell] == generation
    std::vector<int32_t> value;   // NO_REACH, or the end unit
    uint32_t generation = 0;
    struct Frame {
        uint32_t a, d;
        uint32_t spelling;  // index of the spelling being tried
        uint32_t c;         // common-beginning length of that spelling
        uint32_t k;         // next piece length to try
        int32_t best;
    };
    std::vector<Frame> stack;
    // Above this many cells the memo keeps only the cells visited (a huge
    // query against a huge candidate must not allocate the whole table).
    static constexpr size_t DENSE_LIMIT = size_t{1} << 19;  // 4 MB of memo
    bool sparse = false;
    size_t width = 0;
    std::unordered_map<uint64_t, int32_t> visited;

    bool find(size_t a, size_t d, int32_t& out) const {
        if (sparse) {
            const auto it = visited.find(uint64_t{a} << 32 | d);
            if (it == visited.end()) return false;
            out = it->second;
            return true;
        }
        const size_t cell = a * width + d;
        if (stamp[cell] != generation) return false;
        out = value[cell];
        return true;
    }
    void store(size_t a, size_t d, int32_t v) {
        if (sparse) {
            visited[uint64_t{a} << 32 | d] = v;
            return;
        }
        const size_t cell = a * width + d;
        stamp[cell] = generation;
        value[cell] = v;
    }

    // The dense table never outgrows DENSE_LIMIT and is kept for the next call.
    void release_if_large() {
        if (stack.capacity() > DENSE_LIMIT / 8) stack = {};
        if (sparse) visited = {};
    }

    void reset(size_t rows, size_t columns) {
        width = columns;
        sparse = rows > DENSE_LIMIT / columns;
        if (sparse) {
            visited.clear();
            return;
        }
        const size_t cells = rows * columns;
        if (stamp.size() < cells) {
            stamp.assign(cells, 0);
            value.resize(cells);
            generation = 0;
        }
        if (++generation == 0) {  // wrapped: forget every old stamp
            std::fill(stamp.begin(), stamp.end(), 0);
            generation = 1;
        }
    }
};

thread_local Scratch scratch;

}  // namespace

// The matching steps, with access to the prepared fields.
class Matching {
public:
    Matching(const Query& q, const SearchKeys& k) : query(q), keys(k) {}

    std::optional<Match> run() {
        if (query.empty()) return std::nullopt;
        // Every kind of match needs the compacted query within twice the
        // candidate's length (a full pinyin spelling is at most six letters
        // for a three-byte character); a far longer query is no match.
        if (query.cq_.size() > 4 * keys.text_.size() + 16) return std::nullopt;
        std::optional<Match> direct = plain();
        // No pinyin score exceeds 850, so a direct 900 or 1000 always stands.
        if (direct && direct->score > SCORE_PINYIN_WHOLE) return direct;
        std::optional<Match> pin = pinyin();
        if (pin && (!direct || pin->score > direct->score)) return pin;
        return direct;
    }

private:
    const Query& query;
    const SearchKeys& keys;
    size_t n = 0;  // length of p
    size_t units = 0;
    size_t width = 0;  // units + 1

    std::optional<Match> plain() const {
        const std::string& q = query.q_;
        const std::string& t = keys.text_;
        if (q == t) return Match{MatchKind::Exact, SCORE_EXACT, std::nullopt};
        if (starts_with(t, q)) return Match{MatchKind::Prefix, SCORE_PREFIX, std::nullopt};
        if (starts_with(keys.initials_, q)) return Match{MatchKind::WordInitials, SCORE_WORD_INITIALS, std::nullopt};
        if ((query.has_sep_ || keys.has_sep_) && !query.cq_.empty()) {
            const std::string& ct = keys.compact_differs_ ? keys.compact_ : t;
            if (query.cq_ == ct) return Match{MatchKind::Exact, SCORE_EXACT, std::nullopt};
            if (starts_with(ct, query.cq_)) return Match{MatchKind::Prefix, SCORE_PREFIX, std::nullopt};
        }
        if (t.find(q) != std::string::npos) return Match{MatchKind::Contains, SCORE_CONTAINS, std::nullopt};
        if (is_subsequence(q, t)) return Match{MatchKind::Fuzzy, SCORE_FUZZY, std::nullopt};
        return std::nullopt;
    }

    std::string_view spelling(size_t unit, size_t i) const { return keys.spelling(unit, i); }

    // Reach from (a, d): NO_REACH, or the largest end unit of a cut of p[a..]
    // into pieces that begin spellings of units d, d+1, ... in turn.
    int32_t reach(size_t a0, size_t d0) {
        if (a0 == n) return static_cast<int32_t>(d0);
        if (d0 == units) return NO_REACH;
        Scratch& s = scratch;
        if (int32_t known; s.find(a0, d0, known)) return known;
        const std::string_view p = query.p_;
        const int32_t max_end = static_cast<int32_t>(units);
        auto push = [&](size_t a, size_t d) {
            const uint32_t c = static_cast<uint32_t>(common_prefix(spelling(d, 0), p, a));
            s.stack.push_back({static_cast<uint32_t>(a), static_cast<uint32_t>(d), 0, c, 1, NO_REACH});
        };
        s.stack.clear();
        push(a0, d0);
        int32_t result = NO_REACH;
        bool have_result = false;  // a finished child's result waits for its parent
        while (!s.stack.empty()) {
            Scratch::Frame& f = s.stack.back();
            if (have_result) {
                f.best = std::max(f.best, result);
                have_result = false;
            }
            bool pushed = false;
            while (f.best != max_end) {
                if (f.k > f.c) {
                    if (++f.spelling >= keys.spelling_count(f.d)) break;
                    f.c = static_cast<uint32_t>(common_prefix(spelling(f.d, f.spelling), p, f.a));
                    f.k = 1;
                    continue;
                }
                const size_t a = f.a + f.k;
                const size_t d = f.d + 1;
                ++f.k;
                int32_t r;
                if (a == n) {
                    r = static_cast<int32_t>(d);
                } else if (d == units) {
                    r = NO_REACH;
                } else if (!s.find(a, d, r)) {
                    push(a, d);  // invalidates f
                    pushed = true;
                    break;
                }
                f.best = std::max(f.best, r);
            }
            if (pushed) continue;
            s.store(f.a, f.d, f.best);
            result = f.best;
            have_result = true;
            s.stack.pop_back();
        }
        return result;
    }

    std::optional<Match> pinyin() {
        if (!keys.has_units_ || !query.p_ascii_) return std::nullopt;
        const std::string_view p = query.p_;
        n = p.size();
        units = keys.unit_count();
        width = units + 1;
        scratch.reset(n + 1, width);
        struct Release {  // a huge candidate's memo is not kept for the thread's lifetime
            ~Release() { scratch.release_if_large(); }
        } release;

        // The reach of (a, d) does not depend on the start, so one memo serves all starts.
        size_t start = units;
        int32_t end = NO_REACH;
        for (size_t s = 0; s < units; ++s) {
            end = reach(0, s);
            if (end != NO_REACH) {
                start = s;
                break;
            }
        }
        if (end == NO_REACH) {
            if (is_subsequence(p, keys.joined_)) return Match{MatchKind::FuzzyPinyin, SCORE_FUZZY_PINYIN, std::nullopt};
            return std::nullopt;
        }
        const size_t e = static_cast<size_t>(end);
        uint32_t score = start == 0 ? (e == units ? SCORE_PINYIN_WHOLE : SCORE_PINYIN_START) : SCORE_PINYIN_INSIDE;

        PinyinDetail detail;
        bool alternate = false;
        size_t pos = 0;
        for (size_t u = start; u < e; ++u) {
            size_t best_k = 0, best_i = 0;
            for (size_t i = 0; i < keys.spelling_count(u); ++i) {
                for (size_t k = common_prefix(spelling(u, i), p, pos); k > best_k; --k) {
                    if (reach(pos + k, u + 1) == end) {
                        best_k = k;
                        best_i = i;
                        break;
                    }
                }
            }
            const std::string_view chosen = spelling(u, best_i);
            if (best_i != 0) alternate = true;
            detail.full += chosen;
            detail.initials += chosen.substr(0, first_char_len(chosen));
            pos += best_k;
        }
        if (alternate) score -= PINYIN_ALT_PENALTY;
        MatchKind kind;
        if (n == e - start)
            kind = MatchKind::PinyinInitials;
        else if (p == detail.full)
            kind = MatchKind::FullPinyin;
        else
            kind = MatchKind::Pinyin;
        detail.whole = start == 0 && e == units;
        return Match{kind, score, std::move(detail)};
    }
};

std::string_view label(MatchKind kind) {
    const bool en = config::is_english();
    switch (kind) {
        case MatchKind::Exact: return en ? "Exact name" : "名称完全匹配";
        case MatchKind::Prefix: return en ? "Name prefix" : "名称开头";
        case MatchKind::WordInitials: return en ? "Word initials" : "单词首字母";
        case MatchKind::Contains: return en ? "Part of name" : "名称包含";
        case MatchKind::Fuzzy: return en ? "Fuzzy" : "模糊匹配";
        case MatchKind::PinyinInitials: return en ? "Pinyin initials" : "拼音首字母";
        case MatchKind::FullPinyin: return en ? "Full pinyin" : "全拼";
        case MatchKind::Pinyin: return en ? "Pinyin" : "拼音";
        case MatchKind::FuzzyPinyin: return en ? "Fuzzy pinyin" : "拼音模糊匹配";
    }
    return {};
}

// ---- SearchKeys ----

std::string_view SearchKeys::spelling(size_t unit, size_t i) const {
    const auto [offset, length] = spell_[unit_start_[unit] + i];
    return std::string_view(pool_).substr(offset, length);
}

SearchKeys SearchKeys::make(std::string_view candidate) { return make(candidate, builtin_pinyin()); }

SearchKeys SearchKeys::make(std::string_view candidate, const PinyinConversion& pinyin) {
    SearchKeys k;
    k.text_ = util::to_lower(candidate);
    const std::string_view t = k.text_;
    k.has_sep_ = has_ascii_sep(t);

    // Word initials and the compacted text, and whether any character has a reading.
    bool in_word = false;
    bool any_reading = false;
    for (size_t i = 0; i < t.size();) {
        const size_t at = i;
        const char32_t c = util::next_char(t, i);
        if (is_word_sep(c)) {
            in_word = false;
        } else if (!in_word) {
            in_word = true;
            k.initials_.append(t.substr(at, i - at));
        }
        if (!any_reading && pinyin.has_reading(c)) any_reading = true;
    }
    for (size_t i = 0; i < t.size();) {
        const size_t at = i;
        const char32_t c = util::next_char(t, i);
        if (c == '-' || c == '_' || util::is_white_space(c)) {
            if (!k.compact_differs_) {
                k.compact_differs_ = true;
                k.compact_.assign(t.substr(0, at));
            }
        } else if (k.compact_differs_) {
            k.compact_.append(t.substr(at, i - at));
        }
    }
    if (!any_reading) return k;

    k.has_units_ = true;
    k.unit_start_.push_back(0);
    auto add_spelling = [&k](std::string_view s) {
        k.spell_.emplace_back(static_cast<uint32_t>(k.pool_.size()), static_cast<uint32_t>(s.size()));
        k.pool_.append(s);
    };
    auto end_unit = [&k]() { k.unit_start_.push_back(static_cast<uint32_t>(k.spell_.size())); };
    size_t run_begin = 0, run_end = 0;  // pending run t[run_begin, run_end)
    auto flush_run = [&]() {
        if (run_end > run_begin) {
            add_spelling(t.substr(run_begin, run_end - run_begin));
            end_unit();
        }
        run_begin = run_end = 0;
    };
    for (size_t i = 0; i < t.size();) {
        const size_t at = i;
        const char32_t c = util::next_char(t, i);
        const auto readings = pinyin.readings(c);
        if (!readings.empty()) {
            flush_run();
            const size_t first = k.spell_.size();
            add_spelling(pinyin.main_reading(c));
            for (std::string_view r : readings) {
                bool seen = false;
                for (size_t j = first; j < k.spell_.size(); ++j)
                    if (std::string_view(k.pool_).substr(k.spell_[j].first, k.spell_[j].second) == r) {
                        seen = true;
                        break;
                    }
                if (!seen) add_spelling(r);
            }
            end_unit();
        } else if (is_letter_or_digit(c)) {
            if (run_end == run_begin) run_begin = at;
            run_end = i;
        } else {
            flush_run();
        }
    }
    flush_run();
    for (size_t u = 0; u + 1 < k.unit_start_.size(); ++u) k.joined_.append(k.spelling(u, 0));
    return k;
}

// ---- Query ----

Query::Query(std::string_view query) {
    q_ = util::to_lower(util::trim(query));
    q_ascii_ = is_ascii(q_);
    has_sep_ = has_ascii_sep(q_);
    for (size_t i = 0; i < q_.size();) {
        const size_t at = i;
        const char32_t c = util::next_char(q_, i);
        if (!util::is_white_space(c)) p_.append(std::string_view(q_).substr(at, i - at));
    }
    p_ascii_ = is_ascii(p_);
    cq_ = compact(q_);
}

// ---- free functions ----

std::optional<Match> match_keys(const Query& query, const SearchKeys& keys) { return Matching(query, keys).run(); }

namespace {

// True when the query holds more than four characters per byte of the
// candidate besides white space, '-' and '_': lower-casing never shortens a
// text by characters and lengthens the candidate by at most half, so such a
// query fails Matching's length test. Counting stops at the limit, so a huge
// query costs no more than the candidate.
bool far_longer_than(std::string_view query, size_t candidate_bytes) {
    const size_t limit = 4 * candidate_bytes + 16;
    size_t count = 0;
    for (size_t i = 0; i < query.size();) {
        const char32_t c = util::next_char(query, i);
        if (c == '-' || c == '_' || util::is_white_space(c)) continue;
        if (++count > limit) return true;
    }
    return false;
}

}  // namespace

std::optional<Match> match_keys(std::string_view query, const SearchKeys& keys) {
    if (far_longer_than(query, keys.text().size())) return std::nullopt;
    return match_keys(Query(query), keys);
}

std::pair<bool, uint32_t> score(std::string_view query, std::string_view candidate) {
    if (util::trim(query).empty()) return {true, 0};
    if (far_longer_than(query, candidate.size())) return {false, 0};
    const Query q(query);
    if (q.empty()) return {true, 0};
    const auto m = match_keys(q, SearchKeys::make(candidate));
    if (!m) return {false, 0};
    return {true, m->score};
}

namespace {
template <class Keywords>
std::optional<uint32_t> best_of(std::string_view query, const Keywords& keywords) {
    std::optional<uint32_t> best;
    for (std::string_view k : keywords) {
        auto [matched, s] = score(query, k);
        if (matched && (!best || s > *best)) best = s;
    }
    return best;
}
}  // namespace

std::optional<uint32_t> best_score(std::string_view query, std::span<const std::string_view> keywords) {
    return best_of(query, keywords);
}
std::optional<uint32_t> best_score(std::string_view query, std::initializer_list<std::string_view> keywords) {
    return best_of(query, keywords);
}
std::optional<uint32_t> best_score(std::string_view query, const std::vector<std::string>& keywords) {
    return best_of(query, keywords);
}

std::string compact(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const size_t at = i;
        const char32_t c = util::next_char(text, i);
        if (c == '-' || c == '_' || util::is_white_space(c)) continue;
        out.append(text.substr(at, i - at));
    }
    return out;
}

bool is_subsequence(std::string_view needle, std::string_view haystack) {
    if (needle.empty()) return false;
    if (is_ascii(needle)) {
        // An ASCII byte only ever equals an ASCII character, so bytes suffice.
        size_t j = 0;
        for (char ch : haystack)
            if (ch == needle[j] && ++j == needle.size()) return true;
        return false;
    }
    size_t i = 0, j = 0;
    char32_t want = util::next_char(needle, i);
    while (j < haystack.size()) {
        if (util::next_char(haystack, j) == want) {
            if (i == needle.size()) return true;
            want = util::next_char(needle, i);
        }
    }
    return false;
}

}  // namespace tovra::matcher
