#pragma once
// One result per switched-on web-search engine for any non-blank query.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/web_search.hpp"
#include "engine/provider.hpp"

namespace tovra::providers::websearch {

using EngineSource = std::function<std::vector<config::SearchEngine>()>;

class WebSearchProvider final : public Provider {
public:
    // By default the engines of the current configuration, read at every query.
    explicit WebSearchProvider(EngineSource source = {});

    std::string_view id() const override { return "websearch"; }
    std::vector<ResultItem> query(std::string_view query, std::stop_token stop = current_stop_token()) override;

private:
    EngineSource source_;
};

// The items of one query (already trimmed, not blank).
std::vector<ResultItem> engine_items(const std::vector<config::SearchEngine>& engines, std::string_view query);
// The engine's name trimmed, else the built-in display name for its id, else the id.
std::string engine_name(const config::SearchEngine& engine);
// The symbol and tint of an engine's tile.
std::pair<std::string_view, Tint> engine_icon(std::string_view id);

}  // namespace tovra::providers::websearch
