#pragma once
// Helpers of the MCP tools around plugins and settings: the settings as they
// are on disk now, and the server's documentation resources.

#include <string>
#include <utility>

#include "config/config.hpp"
#include "mcp/json.hpp"
#include "util/error.hpp"

namespace tovra::mcp::plugin_dev {

// config.json read afresh, so settings changed in the running app apply to
// the next call; falls back to this process's snapshot.
config::Config read_config();

// The documentation resources this build serves.
Json resource_list();
// The `resources/read` answer, or (code, message).
std::expected<Json, std::pair<int64_t, std::string>> read_resource(const Json& params);

}  // namespace tovra::mcp::plugin_dev
