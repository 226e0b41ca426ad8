#pragma once
// The `mcp` provider: the cached tools of the enabled MCP servers as
// results, the "MCP" scope listing them all, a form scope per tool with
// arguments, and the two commands that open Settings › MCP. Queries read
// only the configuration and the in-memory tools cache; servers start on
// background threads.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "engine/provider.hpp"
#include "providers/mcp/manager.hpp"

namespace tovra::providers::mcp {

// A server with its cached tools.
struct ServerTools {
    McpServer server;
    std::vector<manager::McpTool> tools;
};

// Highest name score above 549, else 500 for a description match of 3+ characters.
std::optional<uint32_t> tool_match_score(const manager::McpTool& tool, std::string_view query);

namespace manager {
// "mcp:<server>/<tool>".
std::string tool_item_id(const McpServer& server, const McpTool& tool);
ResultItem tool_item(const McpServer& server, const McpTool& tool, uint32_t score);
ResultItem tool_entry_item(const McpServer& server, const McpTool& tool, uint32_t score);
// Servers with a cached list, in order; the others are started in the
// background, once per name and fingerprint.
std::vector<ServerTools> all_tools(const std::vector<McpServer>& servers);
std::optional<std::tuple<McpServer, McpTool, std::optional<std::vector<ItemFormField>>>> find_tool(std::string_view id);
}  // namespace manager

class McpProvider final : public Provider {
public:
    std::string_view id() const override { return "mcp"; }
    Status start() override;
    std::vector<ResultItem> query(std::string_view query, std::stop_token stop = current_stop_token()) override;
    std::optional<Scope> scope() override;
    std::vector<std::string> scope_keywords() override;
    std::vector<ResultItem> query_scope(std::string_view query, std::string_view tab) override;
    std::optional<Scope> scope_for(std::string_view scope_id) override;
    std::vector<ResultItem> query_for(std::string_view scope_id, std::string_view query) override;
    std::vector<ResultItem> idle_items() override;
};

}  // namespace tovra::providers::mcp
