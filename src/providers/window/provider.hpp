#pragma once
// The window provider: the window commands in the global results.

#include <optional>
#include <string_view>
#include <vector>

#include "engine/provider.hpp"
#include "providers/window/commands.hpp"

namespace tovra::providers::window {

inline constexpr std::array<std::string_view, 4> PROVIDER_KEYWORDS = {"窗口", "窗口管理", "window",
                                                                      "window management"};

// The best score of the text against a provider keyword, limited to 500; none
// when no provider keyword matches.
std::optional<uint32_t> provider_keyword_score(std::string_view text);

// The command items for a trimmed text, in table order.
std::vector<ResultItem> command_items(std::string_view text, std::optional<uint32_t> keyword_score, bool trusted);

class WindowProvider : public Provider {
public:
    std::string_view id() const override { return "window"; }
    std::vector<ResultItem> query(std::string_view query, std::stop_token stop = current_stop_token()) override;
};

}  // namespace tovra::providers::window
