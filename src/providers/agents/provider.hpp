#pragma once
// The agents provider: the live coding-agent sessions in the global search,
// in their own scope grouped by state, and on the empty query while waiting.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/provider.hpp"
#include "providers/agents/session.hpp"

namespace tovra::providers::agents {

class AgentsProvider : public Provider {
public:
    AgentsProvider();
    // Tests: a given home, a ready cache, and the process table to poll with.
    AgentsProvider(std::optional<fs::path> home, AgentsCacheHandle cache,
                   process::ProcessTable processes = process::ProcessTable());

    std::string_view id() const override { return "agents"; }
    Status start() override;
    std::vector<ResultItem> query(std::string_view query, std::stop_token stop = current_stop_token()) override;
    std::optional<Scope> scope() override;
    std::vector<std::string> scope_keywords() override;
    std::vector<ResultItem> query_scope(std::string_view query, std::string_view tab) override;
    std::vector<ResultItem> idle_items() override;

    const std::optional<fs::path>& home() const { return home_; }
    AgentsCacheHandle cache() const { return cache_; }
    Icon claude_icon;
    Icon codex_icon;

private:
    std::optional<fs::path> home_;
    AgentsCacheHandle cache_;
    process::ProcessTable processes_;
};

ResultItem session_items(const AgentsProvider& provider, const AgentSession& session, uint32_t score,
                         std::string section, uint64_t now);
std::pair<bool, uint32_t> session_match(const AgentSession& session, std::string_view text,
                                        const std::optional<fs::path>& home);
std::string display_path(const fs::path& path, const std::optional<fs::path>& home);
Icon find_app_bundle(std::string_view bundle, const std::optional<fs::path>& home);

}  // namespace tovra::providers::agents
