#pragma once
// The emoji provider: the Emoji & Symbols entry, strong emoji matches among
// global results, the ":name" form, its own scope with recents first, and
// pasting into the app in front.

#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/provider.hpp"
#include "matcher/matcher.hpp"
#include "platform/input.hpp"
#include "platform/pasteboard.hpp"
#include "shared/paste.hpp"
#include "providers/emoji/table.hpp"

namespace tovra::providers::emoji {

struct SkinTone {
    std::string_view modifier;
    std::string_view name_zh;
    std::string_view name_en;
};
extern const std::array<SkinTone, 5> SKIN_TONES;

// What pasting reaches: the pasteboard, the Accessibility trust, the key
// events and the frontmost application, and how it sleeps.
using PasteServices = shared::paste::PasteServices;

// A copy of the recent glyphs, newest first (read from emoji-recent.json once per process).
std::vector<std::string> recent_list();
// Records the glyph as the newest recent and saves the file.
void remember_recent(std::string_view glyph);
// Forgets the cached list so that the next use reads the file again (tests).
void reset_recent_cache();
// A handler that records the glyph and then runs `inner`.
ItemHandler with_remember(std::string glyph, ItemHandler inner);

// Copies the text and pastes it with Command-V when trusted for Accessibility.
Result<Outcome> paste_text(std::string_view text, const PasteServices& services);

// "1f636-200d-1f32b" and "U+1F636 U+200D U+1F32B": U+FE0F left out.
std::string code_point_key(std::string_view glyph);
std::string code_point_text(std::string_view glyph);
// The glyph with U+FE0F removed and the modifier after its first code point.
std::string toned_glyph(std::string_view glyph, std::string_view modifier);

ResultItem to_item(const EmojiEntry& entry, uint32_t score, const PasteServices& services);
std::vector<ResultItem> browse_items(const PasteServices& services);

class EmojiProvider final : public Provider {
public:
    EmojiProvider();  // the process's own platform backends
    explicit EmojiProvider(PasteServices services);

    std::string_view id() const override { return "emoji"; }
    Status start() override;
    std::vector<ResultItem> query(std::string_view query, std::stop_token stop = current_stop_token()) override;
    std::optional<Scope> scope() override;
    std::vector<std::string> scope_keywords() override;
    std::vector<ResultItem> query_scope(std::string_view query, std::string_view tab) override;

    // Frees the last query's hits.
    void query_cleared() override { root_hits_.clear(); }

private:
    PasteServices services_;
    // The entries the last search from the root found by their names: a
    // query typed on from it is tried on those alone (and on the glyphs).
    matcher::LastHits root_hits_;
};

}  // namespace tovra::providers::emoji
