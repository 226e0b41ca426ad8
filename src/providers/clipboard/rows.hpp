#pragma once
// Clip rows (title, subtitle with source and age, icon, detail page) and the
// bodies of their actions.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "shared/result.hpp"
#include "providers/clipboard/history.hpp"

namespace tovra::providers::clipboard {

struct ClipRowContext {
    std::string paste_label;
    int64_t now_ms = 0;
    int64_t start_of_today_ms = 0;
};

enum class PasteMode : uint8_t { Paste, Copy, PlainText };
std::string_view paste_mode_name(PasteMode m);  // "Paste", "Copy", "PlainText"

ClipRowContext clip_actions(ClipboardState& state);
// "Just now" ... "{} days ago".
std::string age_text(int64_t now_ms, int64_t copied_at);
ResultItem clip_detail(const std::shared_ptr<ClipboardState>& state, const ClipIndexEntry& entry, uint32_t score,
                       std::string section, const ClipRowContext& context);

Result<Outcome> paste_clip(ClipboardState& state, int64_t id, PasteMode mode);
Result<Outcome> toggle_pin(ClipboardState& state, int64_t id, bool pinned);
Result<Outcome> paste_sequence(ClipboardState& state, int64_t id);
Result<Outcome> delete_clip(ClipboardState& state, int64_t id);
Result<Outcome> reveal_clip(ClipboardState& state, std::string_view path);

}  // namespace tovra::providers::clipboard
