#pragma once
// The compiled-in emoji and symbol table, its entries with prepared match keys,
// and searching it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "matcher/matcher.hpp"

namespace tovra::providers::emoji {

// The generated table text (scripts/gen-emoji-table.py): one row per line,
// six TAB-separated fields: glyph, kind (e, et, s), English name, English
// keywords (|), Chinese name, Chinese keywords (|). Lines starting with # are comments.
extern const std::string_view TABLE_TEXT;

// One row. The texts are views into the table text; the keys for the
// matcher live in the table's flat arrays.
struct EmojiEntry {
    std::string_view glyph;
    std::string_view name_en;
    std::string_view name_zh;
    std::string_view keywords_en;  // the row's keywords as written: separated by '|'
    std::string_view keywords_zh;
    uint64_t reach_mask = 0;  // every key's reach mask joined: a query that fails it matches no key
    // The entry's keys are EmojiTable::key_ids[first_key .. first_key + key_count]:
    // the English name, the Chinese name, then the keywords (English first).
    uint32_t first_key = 0;
    uint16_t key_count = 0;
    bool is_symbol = false;       // kind contains s
    bool takes_skin_tones = false;  // kind contains t
};

// The keywords of a '|'-separated field, in order (an empty one kept).
std::vector<std::string_view> split_keywords(std::string_view field);

// Parsed rows and their prepared keys. A text that occurs in many rows
// ("face", "脸") is prepared and kept once.
struct EmojiTable {
    std::vector<EmojiEntry> entries;
    std::vector<uint32_t> key_ids;  // indexes into keys
    matcher::FlatKeys keys;
    // The bytes of the longest glyph that is ASCII alone without U+FE0F (0:
    // none): an ASCII query longer than that is no glyph. Unbounded unless
    // the table was made by parse_table or table_from_prepared.
    size_t ascii_glyph_bytes = SIZE_MAX;

    size_t size() const { return entries.size(); }
    auto begin() const { return entries.begin(); }
    auto end() const { return entries.end(); }
    const EmojiEntry& front() const { return entries.front(); }
    const EmojiEntry& operator[](size_t i) const { return entries[i]; }
    // The entry's i-th key (see EmojiEntry::first_key).
    matcher::KeysView key(const EmojiEntry& entry, size_t i) const { return keys[key_ids[entry.first_key + i]]; }
};

// The bytes of the longest of `entries`' glyphs that is ASCII alone with
// U+FE0F left out; 0 when there is none.
size_t longest_ascii_glyph(std::span<const EmojiEntry> entries);

// Every row of a table text, in order: comments (#), blank lines and rows
// without six fields are passed over. The entries refer to the text's bytes.
EmojiTable parse_table(std::string_view text);

// The compiled-in table, made on first use from the arrays prepared when the
// program was built (parse_table of TABLE_TEXT, written out by
// tovra_emoji_prepare), so a start copies them instead of parsing the text
// and preparing every key; the same table for every caller.
const EmojiTable& table();

// The arrays that make the compiled-in table, as tovra_emoji_prepare writes
// them. A row's texts are (offset, size) pairs into TABLE_TEXT.
struct PreparedRow {
    uint32_t glyph[2], name_en[2], name_zh[2], keywords_en[2], keywords_zh[2];
    uint64_t reach_mask;
    uint32_t first_key;
    uint16_t key_count;
    uint8_t flags;  // 1: is_symbol, 2: takes_skin_tones
};
struct PreparedTable {
    size_t text_size;  // TABLE_TEXT.size() the arrays were made from
    std::span<const PreparedRow> rows;
    std::span<const uint32_t> key_ids;
    std::span<const matcher::FlatKeys::Key> keys;
    std::span<const uint64_t> reaches;
    std::string_view key_text;
    std::span<const unsigned char> key_units;
};
extern const PreparedTable PREPARED;

// The table the prepared arrays describe, or none when they do not fit
// `text` (made from another text) or fail FlatKeys' checks.
std::optional<EmojiTable> table_from_prepared(const PreparedTable& prepared, std::string_view text);

// The score of `table`'s entry for the query, or no match.
std::optional<uint32_t> score_entry(const EmojiTable& table, const EmojiEntry& entry, std::string_view query,
                                    bool names_only);

struct Hit {
    const EmojiEntry* entry;
    uint32_t score;
};

// At most `limit` hits, best first; equal scores in recent order (newest
// first, recent before not recent), then in table order.
std::vector<Hit> search(std::string_view query, bool names_only, size_t limit,
                        const std::vector<std::string>& recent);
std::vector<Hit> search_in(const EmojiTable& entries, std::string_view query, bool names_only,
                           size_t limit, const std::vector<std::string>& recent);
// The same where only the entries `among` (indexes in increasing order) and
// those whose glyph the query is can be hits: what search_in gives when
// every hit of it is one of those. Each hit's index, in table order, is put
// in `found` (before the cut to `limit`).
std::vector<Hit> search_in(const EmojiTable& entries, std::string_view query, bool names_only,
                           size_t limit, const std::vector<std::string>& recent,
                           const std::vector<uint32_t>* among, std::vector<uint32_t>& found);

}  // namespace tovra::providers::emoji
