#pragma once
// JSON for the MCP server and the agent socket: objects keep their members in
// insertion order; input goes through the program's strict reader (nesting
// limit, exact error positions), output is compact UTF-8.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/error.hpp"

namespace tovra::mcp {

using Json = nlohmann::ordered_json;

// Exactly one JSON value (white space around it allowed). A repeated key
// keeps its later value.
Result<Json> parse_json(std::string_view text);

// Compact, non-ASCII written as it is; ill-formed UTF-8 inside strings is
// replaced by U+FFFD rather than failing.
std::string dump(const Json& value);

// The string at a member, or none.
const std::string* string_member(const Json& object, std::string_view key);

}  // namespace tovra::mcp
