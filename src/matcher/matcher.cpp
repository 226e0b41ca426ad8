#include "matcher/matcher.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include "util/executor.hpp"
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
// kind_of_score tells a plain tier by its score: no pinyin score may equal one.
static_assert([] {
    for (uint32_t pin : {SCORE_PINYIN_WHOLE, SCORE_PINYIN_START, SCORE_PINYIN_INSIDE})
        for (uint32_t s : {pin, pin - PINYIN_ALT_PENALTY})
            for (uint32_t plain : {SCORE_EXACT, SCORE_PREFIX, SCORE_WORD_INITIALS, SCORE_CONTAINS, SCORE_FUZZY,
                                   SCORE_FUZZY_PINYIN})
                if (s == plain) return false;
    return true;
}());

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

// The next character of s at i (valid UTF-8), with a shortcut for ASCII.
char32_t next_char_fast(std::string_view s, size_t& i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
        ++i;
        return b;
    }
    return util::next_char(s, i);
}

bool is_ascii_white_space(char32_t c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// White space, '-' or '_': what compact() leaves out.
bool is_compact_sep(char32_t c) {
    if (c < 0x80) return c == '-' || c == '_' || is_ascii_white_space(c);
    return util::is_white_space(c);
}

bool is_word_sep_fast(char32_t c) {
    if (c < 0x80) return c == '-' || c == '_' || c == '.' || is_ascii_white_space(c);
    return util::is_white_space(c);
}

// Whether the word initials of t (the first character of every word) begin with the non-empty q.
bool initials_start_with(std::string_view t, std::string_view q) {
    size_t j = 0;
    bool in_word = false;
    for (size_t i = 0; i < t.size();) {
        const size_t at = i;
        const char32_t c = next_char_fast(t, i);
        if (is_word_sep_fast(c)) {
            in_word = false;
            continue;
        }
        if (in_word) continue;
        in_word = true;
        for (size_t b = at; b < i; ++b) {
            if (t[b] != q[j]) return false;
            if (++j == q.size()) return true;
        }
    }
    return false;
}

// Whether compact(t) equals cq, and whether it begins with it.
std::pair<bool, bool> compare_compact(std::string_view t, std::string_view cq) {
    size_t j = 0;
    for (size_t i = 0; i < t.size();) {
        const size_t at = i;
        if (is_compact_sep(next_char_fast(t, i))) continue;
        for (size_t b = at; b < i; ++b) {
            if (j == cq.size()) return {false, true};
            if (t[b] != cq[j]) return {false, false};
            ++j;
        }
    }
    return {j == cq.size(), j == cq.size()};
}

constexpr std::array<uint64_t, 256> BYTE_BITS = [] {
    std::array<uint64_t, 256> bits{};
    for (int b = 0; b < 256; ++b) {
        int bit;
        if (b >= 'a' && b <= 'z') bit = b - 'a';
        else if (b >= 'A' && b <= 'Z') bit = b - 'A';
        else if (b >= '0' && b <= '9') bit = 26 + (b - '0');
        else if (b >= 0x80) bit = 63;
        else bit = 36 + b % 27;
        bits[static_cast<size_t>(b)] = uint64_t{1} << bit;
    }
    return bits;
}();

// Per ASCII byte: ASCII_SEP for an ASCII space, '-' and '_';
// LEAVES_COMPACT for those and the other ASCII white space (what compact()
// leaves out).
constexpr unsigned ASCII_SEP = 1, LEAVES_COMPACT = 2;
constexpr std::array<uint8_t, 128> ASCII_FLAGS = [] {
    std::array<uint8_t, 128> f{};
    for (unsigned char b : {' ', '-', '_'}) f[b] = ASCII_SEP | LEAVES_COMPACT;
    for (unsigned char b = 0x09; b <= 0x0D; ++b) f[b] = LEAVES_COMPACT;
    return f;
}();
constexpr std::array<char, 128> ASCII_LOWER = [] {
    std::array<char, 128> l{};
    for (int b = 0; b < 128; ++b) l[static_cast<size_t>(b)] = static_cast<char>(b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b);
    return l;
}();

// Length of the common beginning of a spelling and the ASCII text p from a.
// Non-ASCII bytes of a spelling (ü, ê) never equal a byte of p.
size_t common_prefix(std::string_view spelling, std::string_view p, size_t a) {
    const size_t limit = std::min(spelling.size(), p.size() - a);
    size_t c = 0;
    while (c < limit && spelling[c] == p[a + c]) ++c;
    return c;
}

// The pinyin block (SearchKeys::unit_block) is a run of bytes, its numbers
// LEB128 varints:
//   the mask of the text's bytes, the mask of the spellings' bytes and the
//   mask of the spellings' first bytes, 8 bytes each;
//   the length of joined() and its bytes (the first spelling of every unit);
//   the unit count, then one tag per unit:
//     tag & 1 == 1: a character of the built-in table, whose spellings are
//                   reading set tag >> 1;
//     tag & 3 == 0: a run of tag >> 2 bytes (the run is its one spelling);
//     tag & 3 == 2: a character of another conversion: tag >> 2 spellings
//                   follow, each its length and its bytes.
// Each unit's first spelling is the next piece of joined(). Spellings of the
// same syllable are shared from the table, so a unit takes a byte or two
// besides its letters in joined().
constexpr size_t BLOCK_HEADER = 24;

void put_varint(std::string& out, uint64_t v) {
    while (v >= 0x80) {
        out += static_cast<char>(0x80 | (v & 0x7F));
        v >>= 7;
    }
    out += static_cast<char>(v);
}

// A varint of a block known to be whole.
uint32_t get_varint(const unsigned char*& p) {
    uint32_t v = *p & 0x7F;
    for (unsigned shift = 7; *p++ & 0x80; shift += 7) v |= static_cast<uint32_t>(*p & 0x7F) << shift;
    return v;
}

// A varint of bytes that may be damaged: false past `end` or above 32 bits.
bool get_varint(const unsigned char*& p, const unsigned char* end, uint32_t& v) {
    uint64_t out = 0;
    for (unsigned shift = 0; shift < 35; shift += 7) {
        if (p == end) return false;
        const unsigned char b = *p++;
        out |= static_cast<uint64_t>(b & 0x7F) << shift;
        if (!(b & 0x80)) {
            if (out > UINT32_MAX) return false;
            v = static_cast<uint32_t>(out);
            return true;
        }
    }
    return false;
}

// The joined first spellings of a whole block.
std::string_view block_joined(const unsigned char* block) {
    const unsigned char* p = block + BLOCK_HEADER;
    const uint32_t size = get_varint(p);
    return {reinterpret_cast<const char*>(p), size};
}

uint64_t load_mask(const unsigned char* p) {
    uint64_t m;
    std::memcpy(&m, p, sizeof m);
    return m;
}

// The units of one block, decoded for matching: each unit's spellings as
// views into the block or the built-in table. The arrays keep their room
// from call to call.
struct DecodedUnits {
    struct Unit {
        const std::string_view* first;
        uint32_t count;
        std::string_view run;  // a run's one spelling
    };
    std::vector<Unit> storage;
    size_t count = 0;
    std::vector<std::string_view> own;                  // the spellings of other conversions
    std::vector<std::pair<uint32_t, uint32_t>> owners;  // (unit, its first in own)

    const Unit& operator[](size_t u) const { return storage[u]; }
    const Unit* begin() const { return storage.data(); }
    const Unit* end() const { return storage.data() + count; }

    void decode(const unsigned char* block) {
        const std::string_view joined = block_joined(block);
        const unsigned char* p = reinterpret_cast<const unsigned char*>(joined.data() + joined.size());
        count = get_varint(p);
        if (storage.size() < count) storage.resize(count);
        size_t at = 0;  // the unit's first spelling in joined
        bool others = false;
        for (size_t u = 0; u < count; ++u) {
            Unit& unit = storage[u];
            const uint32_t tag = get_varint(p);
            if (tag & 1) {
                const auto set = builtin_sets::readings(tag >> 1);
                unit.first = set.data();
                unit.count = static_cast<uint32_t>(set.size());
                at += set.front().size();
            } else if ((tag & 3) == 0) {
                unit.run = joined.substr(at, tag >> 2);
                unit.first = &unit.run;
                unit.count = 1;
                at += tag >> 2;
            } else {
                if (!others) {
                    own.clear();
                    owners.clear();
                    others = true;
                }
                owners.emplace_back(static_cast<uint32_t>(u), static_cast<uint32_t>(own.size()));
                unit.count = tag >> 2;
                for (uint32_t i = 0; i < unit.count; ++i) {
                    const uint32_t length = get_varint(p);
                    own.emplace_back(reinterpret_cast<const char*>(p), length);
                    p += length;
                }
                at += own[owners.back().second].size();
            }
        }
        if (others)
            for (const auto& [u, first] : owners) storage[u].first = own.data() + first;
    }
};

// Where a whole block ends (for copying it).
const unsigned char* block_end(const unsigned char* block) {
    const std::string_view joined = block_joined(block);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(joined.data() + joined.size());
    const uint32_t count = get_varint(p);
    for (uint32_t u = 0; u < count; ++u) {
        const uint32_t tag = get_varint(p);
        if ((tag & 3) == 2)
            for (uint32_t i = 0; i < (tag >> 2); ++i) p += get_varint(p);
    }
    return p;
}

// Whether the bytes from `block` up to `end` begin a whole block: every
// number, length and set within bounds, and the units' first spellings
// filling joined exactly.
bool check_block(const unsigned char* block, const unsigned char* end) {
    if (end - block < static_cast<std::ptrdiff_t>(BLOCK_HEADER)) return false;
    const unsigned char* p = block + BLOCK_HEADER;
    uint32_t joined = 0, count = 0;
    if (!get_varint(p, end, joined) || joined > static_cast<size_t>(end - p)) return false;
    p += joined;
    if (!get_varint(p, end, count) || count == 0 || count > joined) return false;
    size_t at = 0;
    for (uint32_t u = 0; u < count; ++u) {
        uint32_t tag = 0;
        if (!get_varint(p, end, tag)) return false;
        size_t first = 0;
        if (tag & 1) {
            if ((tag >> 1) >= builtin_sets::count()) return false;
            first = builtin_sets::readings(tag >> 1).front().size();
        } else if ((tag & 3) == 0) {
            first = tag >> 2;
        } else {
            if ((tag >> 2) == 0) return false;
            for (uint32_t i = 0; i < (tag >> 2); ++i) {
                uint32_t length = 0;
                if (!get_varint(p, end, length) || length > static_cast<size_t>(end - p)) return false;
                if (i == 0) first = length;
                p += length;
            }
        }
        if (first == 0 || first > joined - at) return false;
        at += first;
    }
    return at == joined;
}

const std::vector<std::pair<uint64_t, uint64_t>>& set_masks();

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
thread_local DecodedUnits decoded_units;

}  // namespace

// The matching steps, with access to the prepared fields.
class Matching {
public:
    Matching(const Query& q, const KeysView& k) : query(q), keys(k) {}

    std::optional<Match> run() {
        if (query.empty()) return std::nullopt;
        // Every kind of match needs the compacted query within twice the
        // candidate's length (a full pinyin spelling is at most six letters
        // for a three-byte character); a far longer query is no match.
        if (query.cq_.size() > 4 * keys.size + 16) return std::nullopt;
        // Every plain kind needs each byte of the compacted query in the
        // text, every pinyin kind each letter in the spellings.
        std::optional<Match> direct;
        if ((query.cq_mask_ & ~keys.mask) == 0) direct = plain();
        // No pinyin score exceeds 850, so a direct 900 or 1000 always stands.
        if (direct && direct->score > SCORE_PINYIN_WHOLE) return direct;
        if (!keys.units || (query.p_mask_ & ~units_mask(keys)) != 0) return direct;
        std::optional<Match> pin = pinyin();
        if (pin && (!direct || pin->score > direct->score)) return pin;
        return direct;
    }

    // run()'s score, 0 for no match.
    uint32_t score() {
        if (query.empty() || query.cq_.size() > 4 * keys.size + 16) return 0;
        uint32_t direct = 0;
        if ((query.cq_mask_ & ~keys.mask) == 0)
            if (const auto m = plain()) direct = m->score;
        if (direct > SCORE_PINYIN_WHOLE || !keys.units || (query.p_mask_ & ~units_mask(keys)) != 0) return direct;
        const auto pin = pinyin();
        return pin && pin->score > direct ? pin->score : direct;
    }

    static uint64_t units_mask(const KeysView& k) { return k.units ? load_mask(k.units + 8) : 0; }

private:
    const Query& query;
    const KeysView keys;
    size_t n = 0;  // length of p
    size_t units = 0;
    size_t width = 0;  // units + 1
    const DecodedUnits* du = nullptr;  // this thread's decoded units, set by pinyin()

    std::optional<Match> plain() const {
        const std::string& q = query.q_;
        const std::string_view t(keys.text, keys.size);
        if (q == t) return Match{MatchKind::Exact, SCORE_EXACT, std::nullopt};
        if (starts_with(t, q)) return Match{MatchKind::Prefix, SCORE_PREFIX, std::nullopt};
        if (initials_start_with(t, q)) return Match{MatchKind::WordInitials, SCORE_WORD_INITIALS, std::nullopt};
        if ((query.has_sep_ || keys.has_sep) && !query.cq_.empty()) {
            const auto [equal, prefix] = keys.compact_differs
                                             ? compare_compact(t, query.cq_)
                                             : std::pair(query.cq_ == t, starts_with(t, query.cq_));
            if (equal) return Match{MatchKind::Exact, SCORE_EXACT, std::nullopt};
            if (prefix) return Match{MatchKind::Prefix, SCORE_PREFIX, std::nullopt};
        }
        if (t.find(q) != std::string::npos) return Match{MatchKind::Contains, SCORE_CONTAINS, std::nullopt};
        if (is_subsequence(q, t)) return Match{MatchKind::Fuzzy, SCORE_FUZZY, std::nullopt};
        return std::nullopt;
    }

    // The units, decoded by pinyin() into this thread's scratch.
    const DecodedUnits& dec() const { return *du; }
    size_t spelling_count(size_t unit) const { return dec()[unit].count; }
    std::string_view spelling(size_t unit, size_t i) const { return dec()[unit].first[i]; }
    // When no start is matched: p as a subsequence of the first spellings run together.
    std::optional<Match> fuzzy_pinyin(std::string_view p) const {
        if (is_subsequence(p, block_joined(keys.units)))
            return Match{MatchKind::FuzzyPinyin, SCORE_FUZZY_PINYIN, std::nullopt};
        return std::nullopt;
    }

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
                    if (++f.spelling >= spelling_count(f.d)) break;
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
        if (!keys.units || !query.p_ascii_) return std::nullopt;
        const std::string_view p = query.p_;
        n = p.size();
        // A start needs a spelling that begins with the query's first letter;
        // without one only the fuzzy tier is left, read off joined alone.
        const bool may_start =
            !p.empty() && (load_mask(keys.units + 16) & BYTE_BITS[static_cast<unsigned char>(p[0])]) != 0;
        if (!may_start) return fuzzy_pinyin(p);
        du = &decoded_units;
        decoded_units.decode(keys.units);
        units = decoded_units.count;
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
        if (end == NO_REACH) return fuzzy_pinyin(p);
        const size_t e = static_cast<size_t>(end);
        uint32_t score = start == 0 ? (e == units ? SCORE_PINYIN_WHOLE : SCORE_PINYIN_START) : SCORE_PINYIN_INSIDE;

        PinyinDetail detail;
        bool alternate = false;
        size_t pos = 0;
        for (size_t u = start; u < e; ++u) {
            size_t best_k = 0, best_i = 0;
            for (size_t i = 0; i < spelling_count(u); ++i) {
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

uint64_t byte_mask(std::string_view text) {
    uint64_t m = 0;
    for (unsigned char b : text) m |= BYTE_BITS[b];
    return m;
}

namespace {

// Per built-in reading set: the mask of its spellings' bytes and of their first bytes.
const std::vector<std::pair<uint64_t, uint64_t>>& set_masks() {
    static const std::vector<std::pair<uint64_t, uint64_t>> masks = [] {
        std::vector<std::pair<uint64_t, uint64_t>> m(builtin_sets::count());
        for (uint32_t set = 0; set < m.size(); ++set)
            for (std::string_view r : builtin_sets::readings(set)) {
                m[set].first |= byte_mask(r);
                m[set].second |= byte_mask(r.substr(0, 1));
            }
        return m;
    }();
    return masks;
}

}  // namespace

SearchKeys SearchKeys::make(std::string_view candidate) { return make(candidate, builtin_pinyin()); }

SearchKeys& SearchKeys::operator=(const SearchKeys& o) {
    if (this == &o) return *this;
    data_.reset();
    const size_t bytes = size_t{o.size_} + o.block_size_;
    if (bytes) {
        data_ = std::make_unique_for_overwrite<char[]>(bytes);
        std::memcpy(data_.get(), o.data_.get(), bytes);
    }
    size_ = o.size_;
    block_size_ = o.block_size_;
    compact_differs_ = o.compact_differs_;
    has_sep_ = o.has_sep_;
    mask_ = o.mask_;
    return *this;
}

SearchKeys& SearchKeys::operator=(SearchKeys&& o) noexcept {
    if (this == &o) return *this;
    data_ = std::move(o.data_);
    size_ = std::exchange(o.size_, 0);
    block_size_ = std::exchange(o.block_size_, 0);
    compact_differs_ = std::exchange(o.compact_differs_, false);
    has_sep_ = std::exchange(o.has_sep_, false);
    mask_ = std::exchange(o.mask_, 0);
    return *this;
}

size_t SearchKeys::unit_count() const {
    if (!block_size_) return 0;
    const std::string_view joined = block_joined(view().units);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(joined.data() + joined.size());
    return get_varint(p);
}

size_t SearchKeys::spelling_count(size_t unit) const {
    DecodedUnits d;
    d.decode(view().units);
    if (unit >= d.count) throw std::out_of_range("no such unit");
    return d[unit].count;
}

std::string_view SearchKeys::spelling(size_t unit, size_t i) const {
    DecodedUnits d;
    d.decode(view().units);
    if (unit >= d.count) throw std::out_of_range("no such unit");
    const auto& u = d[unit];
    if (i >= u.count) throw std::out_of_range("no such spelling");
    return u.first[i];
}

std::string SearchKeys::joined() const { return block_size_ ? std::string(block_joined(view().units)) : std::string(); }

uint64_t SearchKeys::reach_mask() const { return mask_ | Matching::units_mask(view()); }

size_t unit_block_size(const unsigned char* units) {
    return units ? static_cast<size_t>(block_end(units) - units) : 0;
}

SearchKeys SearchKeys::make(std::string_view candidate, const PinyinConversion& pinyin) {
    SearchKeys k;
    // One pass for ASCII text: lower-cased, its mask and its separators.
    bool ascii = true;
    for (unsigned char b : candidate)
        if (b >= 0x80) {
            ascii = false;
            break;
        }
    std::string lowered;
    if (!ascii) lowered = util::to_lower(candidate);
    const std::string_view source = ascii ? candidate : std::string_view(lowered);
    if (source.size() > UINT32_MAX) return k;
    const uint32_t size = static_cast<uint32_t>(source.size());
    // The built-in table has no reading for an ASCII character.
    const bool builtin = &pinyin == &builtin_pinyin();
    // Kept in locals, not in k, so that the loops keep them in registers.
    uint64_t mask = 0;
    unsigned flags = 0;
    auto finish = [&](SearchKeys& keys) {
        keys.size_ = size;
        keys.mask_ = mask;
        keys.has_sep_ = (flags & ASCII_SEP) != 0;
        keys.compact_differs_ = (flags & LEAVES_COMPACT) != 0;
    };
    if (ascii && builtin) {
        if (size) k.data_ = std::make_unique_for_overwrite<char[]>(size);
        char* out = k.data_.get();
        for (size_t i = 0; i < source.size(); ++i) {
            const auto b = static_cast<unsigned char>(source[i]);
            out[i] = ASCII_LOWER[b];
            mask |= BYTE_BITS[b];
            flags |= ASCII_FLAGS[b];
        }
        finish(k);
        return k;
    }
    // The text is gathered in this thread's scratch first: the block follows
    // it in one allocation once its size is known.
    thread_local std::string text;
    text.resize(source.size());
    bool any_reading = false;
    for (size_t i = 0; i < source.size();) {
        const auto b = static_cast<unsigned char>(source[i]);
        if (b < 0x80) {
            text[i++] = ASCII_LOWER[b];
            mask |= BYTE_BITS[b];
            flags |= ASCII_FLAGS[b];
            if (!builtin && !any_reading && pinyin.has_reading(b)) any_reading = true;
            continue;
        }
        const size_t at = i;
        const char32_t c = util::next_char(source, i);
        for (size_t j = at; j < i; ++j) text[j] = source[j];
        mask |= BYTE_BITS[0x80];
        if (!(flags & LEAVES_COMPACT) && util::is_white_space(c)) flags |= LEAVES_COMPACT;
        if (!any_reading && pinyin.has_reading(c)) any_reading = true;
    }
    auto store = [&](std::string_view block) {
        if (block.size() > UINT32_MAX) block = {};  // beyond what the keys can count: no pinyin
        finish(k);
        k.block_size_ = static_cast<uint32_t>(block.size());
        const size_t bytes = size_t{size} + block.size();
        if (bytes) k.data_ = std::make_unique_for_overwrite<char[]>(bytes);
        if (size) std::memcpy(k.data_.get(), text.data(), size);
        if (!block.empty()) std::memcpy(k.data_.get() + size, block.data(), block.size());
    };
    if (!any_reading) {
        store({});
        return k;
    }
    const std::string_view t = text;

    // The units are gathered in this thread's scratch, then counted into the block.
    thread_local std::string joined, entries;
    thread_local std::vector<std::string_view> spellings;
    joined.clear();
    entries.clear();
    uint32_t units = 0;
    uint64_t units_mask = 0, initials_mask = 0;
    size_t run_begin = 0, run_end = 0;  // pending run t[run_begin, run_end)
    auto flush_run = [&]() {
        if (run_end > run_begin) {
            const std::string_view run = t.substr(run_begin, run_end - run_begin);
            put_varint(entries, uint64_t{run.size()} << 2);
            joined += run;
            units_mask |= byte_mask(run);
            initials_mask |= BYTE_BITS[static_cast<unsigned char>(run[0])];
            ++units;
        }
        run_begin = run_end = 0;
    };
    for (size_t i = 0; i < t.size();) {
        const size_t at = i;
        const char32_t c = util::next_char(t, i);
        if (builtin) {
            if (const int32_t set = builtin_sets::of(c); set >= 0) {
                flush_run();
                put_varint(entries, uint64_t(static_cast<uint32_t>(set)) << 1 | 1);
                joined += builtin_sets::readings(static_cast<uint32_t>(set)).front();
                units_mask |= set_masks()[static_cast<size_t>(set)].first;
                initials_mask |= set_masks()[static_cast<size_t>(set)].second;
                ++units;
                continue;
            }
        } else if (const auto readings = pinyin.readings(c); !readings.empty()) {
            flush_run();
            // The main reading, then every other reading not yet among the spellings.
            spellings.assign(1, pinyin.main_reading(c));
            for (std::string_view r : readings)
                if (std::find(spellings.begin(), spellings.end(), r) == spellings.end()) spellings.push_back(r);
            put_varint(entries, uint64_t{spellings.size()} << 2 | 2);
            for (std::string_view sp : spellings) {
                put_varint(entries, sp.size());
                entries += sp;
                units_mask |= byte_mask(sp);
                initials_mask |= byte_mask(sp.substr(0, 1));
            }
            joined += spellings.front();
            ++units;
            continue;
        }
        if (is_letter_or_digit(c)) {
            if (run_end == run_begin) run_begin = at;
            run_end = i;
        } else {
            flush_run();
        }
    }
    flush_run();

    thread_local std::string block;
    block.resize(BLOCK_HEADER);
    std::memcpy(block.data(), &mask, 8);
    std::memcpy(block.data() + 8, &units_mask, 8);
    std::memcpy(block.data() + 16, &initials_mask, 8);
    put_varint(block, joined.size());
    block += joined;
    put_varint(block, units);
    block += entries;
    store(block);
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
    cq_mask_ = byte_mask(cq_);
    p_mask_ = byte_mask(p_);
}

// Why a hit of `longer` is a hit of this query q when narrows_to holds.
// q's text is a prefix of longer's ending on a character boundary (both are
// whole UTF-8), so q's white-space-free text p and compacted text cq are
// prefixes of longer's, and q's masks are parts of longer's: the length and
// byte tests Matching::run makes first pass for q whenever they pass for
// longer. Then by the tier that matched longer against a candidate t:
// - exact, prefix, substring: t equals, begins with or holds longer, so it
//   begins with or holds q;
// - word initials: the initials are compared with q byte by byte as with
//   longer, and q's comparisons end first;
// - subsequence: q's characters are the first of longer's, found in the
//   same places by the greedy scan;
// - compacted exact or prefix: compact(t) begins with longer's cq and so with
//   q's, which is not empty. The tier is tried for q when q or t holds an
//   ASCII space, '-' or '_'. Otherwise q holds no white space, '-' or '_' at
//   all, so q is its own cq and compact(t), which is t with characters left
//   out, holds q as a subsequence;
// - pinyin: p is ASCII when longer's is and begins with the same letter; a
//   cut of longer's p into pieces that begin the spellings of units d, d+1,
//   ... cut short at p's end is such a cut of p from the same unit (the
//   search tries every cut), and a subsequence of the joined spellings
//   stays one.
// A query whose only characters are separators ("-") compacts to nothing
// and takes the compacted tier from no candidate, and one holding a tab or a
// non-ASCII space but no ASCII separator tries neither that tier nor finds
// itself in a candidate that holds another space: neither narrows.
bool Query::narrows_to(const Query& longer) const {
    if (q_.empty() || cq_.empty()) return false;
    if (!has_sep_ && cq_.size() != q_.size()) return false;
    return std::string_view(longer.q_).starts_with(q_);
}

// ---- LastHits ----

std::shared_ptr<const LastHits::Ids> LastHits::find(const Query& query,
                                                    const std::shared_ptr<const void>& list) const {
    std::shared_ptr<const Snapshot> last;
    {
        std::lock_guard lock(mutex_);
        last = last_;
    }
    if (!last || !list) return nullptr;
    if (last->list.owner_before(list) || list.owner_before(last->list)) return nullptr;
    if (!last->query.narrows_to(query)) return nullptr;
    return last->ids;
}

void LastHits::store(const Query& query, const std::shared_ptr<const void>& list, Ids ids) {
    auto next = std::make_shared<const Snapshot>(
        Snapshot{query, list, std::make_shared<const Ids>(std::move(ids))});
    std::lock_guard lock(mutex_);
    last_ = std::move(next);
}

void LastHits::clear() {
    std::shared_ptr<const Snapshot> old;
    std::lock_guard lock(mutex_);
    old = std::move(last_);
}

// ---- SharedStart ----

SharedStart::SharedStart(const Query& query, std::string_view start) : query_(&query), start_(start) {
    const std::string& q = query.q_;
    usable_ = !q.empty() && !start.empty() && start.back() == '.';
    if (!usable_) return;
    const size_t l = start.size();
    prefix_in_start_ = q.size() <= l && start.starts_with(q);
    start_begins_query_ = q.size() > l && std::string_view(q).starts_with(start);

    // The beginning's word initials; it ends with '.', so the rest begins a word.
    std::string initials;
    bool in_word = false;
    for (size_t i = 0; i < l;) {
        const size_t at = i;
        const char32_t c = next_char_fast(start, i);
        if (is_word_sep_fast(c)) {
            in_word = false;
        } else if (!in_word) {
            in_word = true;
            initials.append(start.substr(at, i - at));
        }
    }
    initials_ = initials.size();
    initials_in_start_ = q.size() <= initials.size() && std::string_view(initials).starts_with(q);
    initials_begin_query_ = q.size() > initials.size() && std::string_view(q).starts_with(initials);

    const std::string compacted = compact(start);
    const std::string& cq = query.cq_;
    compact_ = compacted.size();
    compact_in_start_ = cq.size() <= compacted.size() && std::string_view(compacted).starts_with(cq);
    compact_is_start_ = cq == compacted;
    compact_begins_query_ = cq.size() > compacted.size() && std::string_view(cq).starts_with(compacted);

    contained_ = start.find(q) != std::string_view::npos;
    for (size_t k = 1; k < q.size() && k <= l; ++k)
        if (start.ends_with(std::string_view(q).substr(0, k))) straddles_.push_back(static_cast<uint32_t>(k));

    // How much of the query a greedy subsequence match takes in the beginning.
    if (query.q_ascii_) {
        size_t j = 0;
        for (size_t i = 0; i < l && j < q.size(); ++i)
            if (start[i] == q[j]) ++j;
        subsequence_ = j;
    } else {
        size_t j = 0, i = 0;
        while (i < l && j < q.size()) {
            size_t next = j;
            const char32_t want = util::next_char(q, next);
            if (util::next_char(start, i) == want) j = next;
        }
        subsequence_ = j;
    }
}

bool SharedStart::applies(const KeysView& keys) const {
    return usable_ && !keys.units && keys.size >= start_.size() &&
           std::memcmp(keys.text, start_.data(), start_.size()) == 0;
}

std::optional<MatchKind> SharedStart::plain(const KeysView& keys) const {
    const std::string_view q = query_->q_;
    const std::string_view cq = query_->cq_;
    const std::string_view t(keys.text, keys.size);
    const size_t l = start_.size();
    const std::string_view rest = t.substr(l);
    if (t.size() == q.size() && t == q) return MatchKind::Exact;
    if (q.size() <= l ? prefix_in_start_ : start_begins_query_ && rest.starts_with(q.substr(l)))
        return MatchKind::Prefix;
    if (q.size() <= initials_ ? initials_in_start_
                              : initials_begin_query_ && initials_start_with(rest, q.substr(initials_)))
        return MatchKind::WordInitials;
    if ((query_->has_sep_ || keys.has_sep) && !cq.empty()) {
        bool equal = false, prefix = false;
        if (cq.size() <= compact_) {
            prefix = compact_in_start_;
            if (compact_is_start_) equal = compare_compact(rest, {}).first;
        } else if (compact_begins_query_) {
            const auto both = compare_compact(rest, cq.substr(compact_));
            equal = both.first;
            prefix = both.second;
        }
        if (equal) return MatchKind::Exact;
        if (prefix) return MatchKind::Prefix;
    }
    if (contained_ || rest.find(q) != std::string_view::npos) return MatchKind::Contains;
    for (const uint32_t k : straddles_)
        if (rest.starts_with(q.substr(k))) return MatchKind::Contains;
    if (subsequence_ == q.size() || is_subsequence(q.substr(subsequence_), rest)) return MatchKind::Fuzzy;
    return std::nullopt;
}

namespace {
uint32_t plain_tier_score(MatchKind kind) {
    switch (kind) {
        case MatchKind::Exact: return SCORE_EXACT;
        case MatchKind::Prefix: return SCORE_PREFIX;
        case MatchKind::WordInitials: return SCORE_WORD_INITIALS;
        case MatchKind::Contains: return SCORE_CONTAINS;
        default: return SCORE_FUZZY;
    }
}
}  // namespace

std::optional<MatchKind> SharedStart::tier(const KeysView& keys) const {
    // As Matching::run for a candidate without units: the plain tiers or nothing.
    const Query& query = *query_;
    if (query.cq_.size() > 4 * keys.size + 16 || (query.cq_mask_ & ~keys.mask) != 0) return std::nullopt;
    return plain(keys);
}

std::optional<Match> SharedStart::match(const KeysView& keys) const {
    if (!applies(keys)) return match_keys(*query_, keys);
    const auto kind = tier(keys);
    if (!kind) return std::nullopt;
    return Match{*kind, plain_tier_score(*kind), std::nullopt};
}

uint32_t SharedStart::score(const KeysView& keys) const {
    if (applies(keys)) {
        const auto kind = tier(keys);
        return kind ? plain_tier_score(*kind) : 0;
    }
    return match_score(*query_, keys);
}

// ---- free functions ----

std::optional<Match> match_keys(const Query& query, const SearchKeys& keys) {
    return Matching(query, keys.view()).run();
}
std::optional<Match> match_keys(const Query& query, const KeysView& keys) { return Matching(query, keys).run(); }

uint32_t match_score(const Query& query, const KeysView& keys) { return Matching(query, keys).score(); }

std::optional<MatchKind> kind_of_score(uint32_t score) {
    switch (score) {
        case SCORE_EXACT: return MatchKind::Exact;
        case SCORE_PREFIX: return MatchKind::Prefix;
        case SCORE_WORD_INITIALS: return MatchKind::WordInitials;
        case SCORE_CONTAINS: return MatchKind::Contains;
        case SCORE_FUZZY: return MatchKind::Fuzzy;
        case SCORE_FUZZY_PINYIN: return MatchKind::FuzzyPinyin;
        default: return std::nullopt;
    }
}

uint64_t reach_mask(const KeysView& keys) { return keys.mask | Matching::units_mask(keys); }


void FlatKeys::reserve(size_t keys, size_t bytes, size_t unit_bytes) {
    keys_.reserve(keys_.size() + keys);
    reach_.reserve(reach_.size() + keys);
    bytes_.reserve(bytes_.size() + bytes);
    units_.reserve(units_.size() + unit_bytes);
}

uint32_t FlatKeys::add(const SearchKeys& keys) { return add(keys.view()); }

uint32_t FlatKeys::add(const KeysView& v) {
    const size_t block = unit_block_size(v.units);
    if (keys_.size() >= UINT32_MAX || bytes_.size() + v.size > UINT32_MAX ||
        (block && units_.size() + block >= NO_UNITS))
        throw std::length_error("too many prepared keys");
    const uint32_t flags = (v.compact_differs ? COMPACT_DIFFERS : 0) | (v.has_sep ? HAS_SEP : 0);
    bytes_.insert(bytes_.end(), v.text, v.text + v.size);
    keys_.push_back(Key{static_cast<uint32_t>(bytes_.size()),
                        (block ? static_cast<uint32_t>(units_.size()) : NO_UNITS) | flags});
    reach_.push_back(reach_mask(v));
    units_.insert(units_.end(), v.units, v.units + block);
    return static_cast<uint32_t>(keys_.size() - 1);
}

void FlatKeys::shrink_to_fit() {
    keys_.shrink_to_fit();
    reach_.shrink_to_fit();
    bytes_.shrink_to_fit();
    units_.shrink_to_fit();
}

std::optional<FlatKeys> FlatKeys::from_parts(std::span<const Key> keys, std::span<const uint64_t> reaches,
                                             std::string_view text, std::span<const unsigned char> units) {
    if (keys.size() > UINT32_MAX || reaches.size() != keys.size() || text.size() > UINT32_MAX ||
        units.size() >= NO_UNITS)
        return std::nullopt;
    uint32_t begin = 0;
    for (const Key& k : keys) {
        if (k.text_end < begin || k.text_end > text.size()) return std::nullopt;
        const uint32_t at = k.units & OFFSET_BITS;
        if (at != NO_UNITS &&
            (at >= units.size() || !check_block(units.data() + at, units.data() + units.size())))
            return std::nullopt;
        begin = k.text_end;
    }
    if (begin != text.size()) return std::nullopt;
    FlatKeys flat;
    flat.keys_.assign(keys.begin(), keys.end());
    flat.reach_.assign(reaches.begin(), reaches.end());
    flat.bytes_.assign(text.begin(), text.end());
    flat.units_.assign(units.begin(), units.end());
    return flat;
}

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

Keywords::Keywords(std::initializer_list<std::string_view> keywords) {
    keys_.reserve(keywords.size());
    bytes_.reserve(keywords.size());
    for (std::string_view k : keywords) add(k);
}
Keywords::Keywords(std::span<const std::string_view> keywords) {
    keys_.reserve(keywords.size());
    bytes_.reserve(keywords.size());
    for (std::string_view k : keywords) add(k);
}
Keywords::Keywords(const std::vector<std::string>& keywords) {
    keys_.reserve(keywords.size());
    bytes_.reserve(keywords.size());
    for (std::string_view k : keywords) add(k);
}

void Keywords::add(std::string_view keyword) {
    keys_.push_back(SearchKeys::make(keyword));
    bytes_.push_back(keyword.size());
}

namespace {
// The characters far_longer_than counts, all of them.
size_t counted_chars(std::string_view query) {
    size_t count = 0;
    for (size_t i = 0; i < query.size();) {
        const char32_t c = util::next_char(query, i);
        if (c == '-' || c == '_' || util::is_white_space(c)) continue;
        ++count;
    }
    return count;
}
}  // namespace

KeywordQuery::KeywordQuery(std::string_view query)
    : blank_(util::trim(query).empty()),
      chars_(blank_ ? 0 : counted_chars(query)),
      query_(blank_ ? std::string_view() : query) {}

std::optional<uint32_t> best_score(std::string_view query, const Keywords& keywords) {
    if (keywords.empty()) return std::nullopt;
    return best_score(KeywordQuery(query), keywords);
}

// Each keyword as score(query, keyword) takes it: a blank query matches with
// 0, a query far longer than the keyword does not match, an empty prepared
// query matches with 0, and otherwise the keyword's match decides.
std::optional<uint32_t> best_score(const KeywordQuery& query, const Keywords& keywords) {
    if (keywords.empty()) return std::nullopt;
    if (query.blank_ || query.query_.empty()) return 0u;
    std::optional<uint32_t> best;
    for (size_t i = 0; i < keywords.keys_.size(); ++i) {
        if (query.chars_ > 4 * keywords.bytes_[i] + 16) continue;  // far_longer_than
        const uint32_t s = match_score(query.query_, keywords.keys_[i].view());
        if (s != 0 && (!best || s > *best)) best = s;
    }
    return best;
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

namespace {
util::ThreadPool& match_pool() {
    // Lives as long as the process (it ends with _exit).
    static util::ThreadPool* pool = new util::ThreadPool(
        std::clamp<size_t>(std::thread::hardware_concurrency(), 2, 8) - 1, "tovra-match");
    return *pool;
}
}  // namespace

void run_chunks(size_t chunks, const std::function<void(size_t chunk)>& body) {
    if (chunks == 0) return;
    // Chunks are claimed in turn by the calling thread and by the pool's: a
    // pool thread slow to wake leaves its chunk to whoever is free first. A
    // task that wakes after the last chunk was claimed finds nothing to do
    // and never touches `body`, which lives only as long as this call.
    struct Shared {
        const std::function<void(size_t)>* body = nullptr;
        size_t chunks = 0;
        std::atomic<size_t> next{0};
        std::atomic<size_t> finished{0};
        void work() {
            for (size_t c = next.fetch_add(1, std::memory_order_relaxed); c < chunks;
                 c = next.fetch_add(1, std::memory_order_relaxed)) {
                (*body)(c);
                if (finished.fetch_add(1, std::memory_order_acq_rel) + 1 == chunks) finished.notify_all();
            }
        }
    };
    auto shared = std::make_shared<Shared>();
    shared->body = &body;
    shared->chunks = chunks;
    match_pool().post_copies(chunks - 1, [shared] { shared->work(); });
    shared->work();
    for (size_t v = shared->finished.load(std::memory_order_acquire); v != chunks;
         v = shared->finished.load(std::memory_order_acquire))
        shared->finished.wait(v, std::memory_order_acquire);
}

}  // namespace tovra::matcher
