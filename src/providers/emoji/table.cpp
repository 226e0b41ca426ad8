/*
 * Turns tab-separated table text into entries with matcher keys, then scores and ranks those
 * entries for a query. parse_table cuts the text into string views, so the text must outlive the
 * table, and it joins the reach masks of a row's keys into one. Scoring tries the glyph first,
 * then uses that mask to reject a row before any key is matched, then weighs names above keywords.
 * search_in prepares the query once, scores the candidates, records their indexes and sorts them.
 * Its shortcut for ASCII queries relies on the glyph length measured at the end of parsing.
 */
#include "providers/emoji/table.hpp"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

#include "util/unicode.hpp"

namespace tovra::providers::emoji {

namespace {

// Gives one piece more than there are separators, empty pieces included: "a||b" split at '|' gives
// "a", "" and "b", and an empty text gives one empty piece. The pieces are views into s.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    size_t start = 0;
    while (true) {
        size_t at = s.find(sep, start);
        out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    return out;
}

// Whether s equals the glyph with U+FE0F removed, without building that text.
bool equals_without_fe0f(std::string_view s, std::string_view glyph) {
    if (s.size() > glyph.size()) return false;  // removing characters never lengthens
    // The first bytes agree unless the glyph begins with U+FE0F (EF B8 8F):
    // most entries are told apart here, before any character is decoded.
    if (!s.empty() && s[0] != glyph[0] && !glyph.starts_with("\xEF\xB8\x8F")) return false;
    // i walks the glyph and j walks s. j moves on only after a piece has matched, so it stays
    // within s and the substr below cannot throw.
    size_t i = 0, j = 0;
    while (i < glyph.size()) {
        const size_t start = i;
        if (util::next_char(glyph, i) == 0xFE0F) continue;
        const std::string_view piece = glyph.substr(start, i - start);
        if (s.substr(j, piece.size()) != piece) return false;
        j += piece.size();
    }
    // Text left over in s means it is longer than the glyph without its U+FE0F.
    return j == s.size();
}

// The better of a best-so-far and a new match score.
// A score of 0 is no match.
void keep_best(std::optional<uint32_t>& best, uint32_t score) {
    if (score && (!best || score > *best)) best = score;
}

}  // namespace

std::vector<std::string_view> split_keywords(std::string_view field) { return split(field, '|'); }

size_t longest_ascii_glyph(std::span<const EmojiEntry> entries) {
    size_t longest = 0;
    for (const auto& e : entries) {
        size_t bytes = 0;
        // SIZE_MAX marks a glyph holding something other than one-byte ASCII and ends its loop
        // early. A '#' followed by U+FE0F counts as 1 byte; adding U+20E3 rules the glyph out.
        for (size_t i = 0; i < e.glyph.size() && bytes != SIZE_MAX;) {
            const size_t start = i;
            const char32_t c = util::next_char(e.glyph, i);
            if (c == 0xFE0F) continue;
            bytes = c < 0x80 && i - start == 1 ? bytes + 1 : SIZE_MAX;
        }
        if (bytes != SIZE_MAX) longest = std::max(longest, bytes);
    }
    return longest;
}

EmojiTable parse_table(std::string_view text) {
    EmojiTable table;
    std::unordered_map<std::string_view, uint32_t> prepared;  // a key's text, its index in table.keys
    auto add_key = [&](std::string_view key) {
        auto [at, added] = prepared.try_emplace(key, 0);
        if (added) at->second = table.keys.add(matcher::SearchKeys::make(key));
        // A repeated text gets its id pushed again, so a row's ids stay contiguous and key_count
        // includes the repeats.
        table.key_ids.push_back(at->second);
        return table.keys[at->second];
    };
    for (auto line : split(text, '\n')) {
        if (line.starts_with('#') || util::trim(line).empty()) continue;
        auto fields = split(line, '\t');
        if (fields.size() < 6) continue;
        EmojiEntry e;
        e.glyph = fields[0];
        const std::string_view kind = fields[1];
        e.name_en = fields[2];
        e.keywords_en = fields[3];
        e.name_zh = fields[4];
        e.keywords_zh = fields[5];
        e.is_symbol = kind.find('s') != std::string_view::npos;
        e.takes_skin_tones = kind.find('t') != std::string_view::npos;
        const size_t first = table.key_ids.size();
        // Checked before the cast, which would otherwise wrap and point the row at another row's
        // keys.
        if (first > UINT32_MAX) throw std::length_error("emoji table too large");
        e.first_key = static_cast<uint32_t>(first);
        // The names go in first because score_prepared reads keys 0 and 1 as names and the rest as
        // keywords.
        for (auto key : {e.name_en, e.name_zh}) e.reach_mask |= matcher::reach_mask(add_key(key));
        for (auto field : {e.keywords_en, e.keywords_zh}) {
            // An empty keyword field still adds one empty key, so a row has at least four keys.
            for (auto key : split(field, '|')) e.reach_mask |= matcher::reach_mask(add_key(key));
        }
        const size_t count = table.key_ids.size() - first;
        if (count > UINT16_MAX) throw std::length_error("emoji row has too many keywords");
        e.key_count = static_cast<uint16_t>(count);
        table.entries.push_back(e);
    }
    table.entries.shrink_to_fit();
    table.key_ids.shrink_to_fit();
    table.keys.shrink_to_fit();
    table.ascii_glyph_bytes = longest_ascii_glyph(table.entries);
    return table;
}

namespace {

// The query is prepared (trimmed, lower-cased) once per search, not per entry.
// A glyph is found by itself, whatever the names.
bool is_glyph_of(std::string_view query, const EmojiEntry& entry) {
    // The query is compared here as typed, not in its prepared form, so a space around a pasted
    // glyph prevents the match. U+FE0F must be present as in the table or left out entirely.
    return query == entry.glyph || equals_without_fe0f(query, entry.glyph);
}

std::optional<uint32_t> score_prepared(const EmojiTable& table, const EmojiEntry& entry, std::string_view query,
                                       const matcher::Query& q, bool names_only, bool may_be_glyph = true) {
    // This comes before the mask test because the mask covers names and keywords, not the glyph.
    if (may_be_glyph && is_glyph_of(query, entry)) return 1000;
    if (!q.may_match(entry.reach_mask)) return std::nullopt;  // also an empty query
    std::optional<uint32_t> name;
    // Only the scores count here: no match is made.
    keep_best(name, matcher::match_score(q, table.key(entry, 0)));
    keep_best(name, matcher::match_score(q, table.key(entry, 1)));
    if (names_only) return name;
    std::optional<uint32_t> keyword;
    for (size_t k = 2; k < entry.key_count; ++k) keep_best(keyword, matcher::match_score(q, table.key(entry, k)));
    // Keywords lose 60 points, held at 0 so the unsigned value cannot wrap: 100 becomes 40 and 45
    // becomes 0. A keyword lowered to 0 is still a hit, since the optional keeps a value. With a
    // name score of 30 and a keyword score of 100, the entry gets 40.
    if (keyword) keyword = *keyword >= 60 ? *keyword - 60 : 0;
    if (name && keyword) return std::max(*name, *keyword);
    return name ? name : keyword;
}

}  // namespace

std::optional<uint32_t> score_entry(const EmojiTable& table, const EmojiEntry& entry, std::string_view query,
                                    bool names_only) {
    // Prepares the query on every call; search_in shares one prepared query across the entries
    // instead.
    return score_prepared(table, entry, query, matcher::Query(query), names_only);
}

std::vector<Hit> search_in(const EmojiTable& entries, std::string_view query, bool names_only,
                           size_t limit, const std::vector<std::string>& recent) {
    std::vector<uint32_t> ids;
    return search_in(entries, query, names_only, limit, recent, nullptr, ids);
}

std::vector<Hit> search_in(const EmojiTable& entries, std::string_view query, bool names_only,
                           size_t limit, const std::vector<std::string>& recent,
                           const std::vector<uint32_t>* among, std::vector<uint32_t>& ids) {
    struct Scored {
        Hit hit;
        size_t recent_pos;
        size_t index;
    };
    std::vector<Scored> found;
    const matcher::Query q(query);
    // ids must not be the vector `among` points to, or the candidates would be erased here before
    // they are read.
    ids.clear();
    // An ASCII query longer than the table's ASCII glyphs is no glyph: then
    // only the entries `among` can be hits.
    const bool may_be_glyph =
        query.size() <= entries.ascii_glyph_bytes ||
        std::any_of(query.begin(), query.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    auto keep = [&](size_t i, std::optional<uint32_t> s) {
        if (!s) return;
        ids.push_back(static_cast<uint32_t>(i));
        // An entry that is not recent gets the position past the end, so it sorts after the recent
        // ones: with three recent glyphs they take 0 to 2 and the others 3.
        size_t pos = recent.size();
        for (size_t r = 0; r < recent.size(); ++r) {
            if (recent[r] == entries[i].glyph) {
                pos = r;
                break;
            }
        }
        // The hit points into the table, so the table must stay alive and unchanged while hits are
        // in use.
        found.push_back({{&entries[i], *s}, pos, i});
    };
    if (among && !may_be_glyph) {
        for (const uint32_t i : *among)
            if (i < entries.size()) keep(i, score_prepared(entries, entries[i], query, q, names_only, false));
    } else {
        // Merges `among` with a pass over the table, which needs its indexes in increasing order.
        // With {2, 5}, entries 2 and 5 are scored in full and the others are tested as glyphs
        // alone.
        size_t next = 0;  // the next of `among`
        for (size_t i = 0; i < entries.size(); ++i) {
            std::optional<uint32_t> s;
            if (!among) {
                s = score_prepared(entries, entries[i], query, q, names_only, may_be_glyph);
            } else if (next < among->size() && (*among)[next] == i) {
                ++next;
                s = score_prepared(entries, entries[i], query, q, names_only);
            } else if (is_glyph_of(query, entries[i])) {
                s = 1000;  // as score_prepared
            }
            keep(i, s);
        }
    }
    // The index settles the last ties, so the order is fully determined even though std::sort is
    // not stable.
    std::sort(found.begin(), found.end(), [](const Scored& a, const Scored& b) {
        if (a.hit.score != b.hit.score) return a.hit.score > b.hit.score;
        if (a.recent_pos != b.recent_pos) return a.recent_pos < b.recent_pos;
        return a.index < b.index;
    });
    std::vector<Hit> hits;
    // The limit applies after sorting and shortens the hits alone; ids still holds every match for
    // a later, narrower search.
    for (size_t i = 0; i < found.size() && i < limit; ++i) hits.push_back(found[i].hit);
    return hits;
}

}  // namespace tovra::providers::emoji
