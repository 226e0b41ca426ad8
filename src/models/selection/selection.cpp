#include "models/selection/selection.hpp"

#include "util/unicode.hpp"

namespace tovra::models::selection {

void grab_selection(std::mutex& mutex, std::optional<std::string>& slot, bool /*panel_was_hidden*/,
                    platform::Pasteboard& pasteboard) {
    // The selection is read whether or not the panel was hidden: reading the
    // PRIMARY selection has no side effect on the other application.
    std::optional<std::string> text;
    if (auto raw = pasteboard.read_selection()) {
        std::string trimmed = util::trim_copy(util::lossy_utf8(*raw));
        if (!trimmed.empty()) text = std::move(trimmed);
    }
    std::lock_guard lock(mutex);
    slot = std::move(text);
}

}  // namespace tovra::models::selection
