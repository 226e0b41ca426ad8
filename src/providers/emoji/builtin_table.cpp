/*
 * Supplies the one emoji table that searches run on. table() builds it on first use from arrays
 * prepared in advance, and falls back to parsing TABLE_TEXT if table_from_prepared finds an
 * offset, key range or key id out of bounds. Entries hold views into the text, not copies, so the
 * text must live as long as the table.
 */
#include <optional>

#include "providers/emoji/table.hpp"

#include <algorithm>

namespace tovra::providers::emoji {

std::optional<EmojiTable> table_from_prepared(const PreparedTable& prepared, std::string_view text) {
    if (prepared.text_size != text.size() || prepared.rows.size() > UINT32_MAX) return std::nullopt;
    auto keys = matcher::FlatKeys::from_parts(prepared.keys, prepared.reaches, prepared.key_text, prepared.key_units);
    if (!keys) return std::nullopt;
    EmojiTable table;
    table.entries.reserve(prepared.rows.size());
    for (const PreparedRow& row : prepared.rows) {
        auto piece = [&](const uint32_t (&at)[2]) -> std::optional<std::string_view> {
            // Subtracting avoids a wrap in 32-bit arithmetic: {4294967295, 2} would add up to 1
            // and seem to fit. The first test guarantees that the subtraction can't go below zero.
            if (at[0] > text.size() || at[1] > text.size() - at[0]) return std::nullopt;
            return text.substr(at[0], at[1]);
        };
        auto glyph = piece(row.glyph), name_en = piece(row.name_en), name_zh = piece(row.name_zh),
             keywords_en = piece(row.keywords_en), keywords_zh = piece(row.keywords_zh);
        if (!glyph || !name_en || !name_zh || !keywords_en || !keywords_zh) return std::nullopt;
        if (row.first_key > prepared.key_ids.size() || row.key_count > prepared.key_ids.size() - row.first_key)
            return std::nullopt;
        EmojiEntry e;
        e.glyph = *glyph;
        e.name_en = *name_en;
        e.name_zh = *name_zh;
        e.keywords_en = *keywords_en;
        e.keywords_zh = *keywords_zh;
        e.reach_mask = row.reach_mask;
        e.first_key = row.first_key;
        e.key_count = row.key_count;
        // The same bits prepare.cpp writes: 1 for a symbol, 2 for skin tones, so 3 is both.
        e.is_symbol = (row.flags & 1) != 0;
        e.takes_skin_tones = (row.flags & 2) != 0;
        table.entries.push_back(e);
    }
    // A row only names a range of key_ids, and each id indexes keys; checking them once here
    // covers all rows.
    for (uint32_t id : prepared.key_ids) {
        if (id >= keys->size()) return std::nullopt;
    }
    table.key_ids.assign(prepared.key_ids.begin(), prepared.key_ids.end());
    table.keys = std::move(*keys);
    table.ascii_glyph_bytes = longest_ascii_glyph(table.entries);
    return table;
}

const EmojiTable& table() {
    static const EmojiTable entries = [] {
        // The arrays come from this build's own text and matcher; should they
        // not fit, the text is parsed as it always could be.
        if (auto t = table_from_prepared(PREPARED, TABLE_TEXT)) return std::move(*t);
        return parse_table(TABLE_TEXT);
    }();
    return entries;
}

std::vector<Hit> search(std::string_view query, bool names_only, size_t limit,
                        const std::vector<std::string>& recent) {
    return search_in(table(), query, names_only, limit, recent);
}

}  // namespace tovra::providers::emoji
