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

struct EmojiEntry {
    std::string_view glyph;
    std::string_view name_en;
    std::string_view name_zh;
    std::vector<std::string_view> keywords_en;
    std::vector<std::string_view> keywords_zh;
    matcher::SearchKeys name_en_keys;
    matcher::SearchKeys name_zh_keys;
    std::vector<matcher::SearchKeys> keyword_keys;  // English first, then Chinese
    uint64_t reach_mask = 0;  // every key's reach mask joined: a query that fails it matches no key
    bool is_symbol = false;       // kind contains s
    bool takes_skin_tones = false;  // kind contains t
};

// One row of the table text, or nothing for comments, blank lines and rows
// without six fields. The entry refers to the line's bytes.
std::optional<EmojiEntry> parse_line(std::string_view line);

// Every row of a table text, in order.
std::vector<EmojiEntry> parse_table(std::string_view text);

// The compiled-in table, parsed on first use; the same list for every caller.
const std::vector<EmojiEntry>& table();

// The entry's score for the query, or no match.
std::optional<uint32_t> score_entry(const EmojiEntry& entry, std::string_view query, bool names_only);

struct Hit {
    const EmojiEntry* entry;
    uint32_t score;
};

// At most `limit` hits, best first; equal scores in recent order (newest
// first, recent before not recent), then in table order.
std::vector<Hit> search(std::string_view query, bool names_only, size_t limit,
                        const std::vector<std::string>& recent);
std::vector<Hit> search_in(const std::vector<EmojiEntry>& entries, std::string_view query, bool names_only,
                           size_t limit, const std::vector<std::string>& recent);

}  // namespace tovra::providers::emoji
