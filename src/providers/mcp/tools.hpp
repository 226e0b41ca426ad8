#pragma once
// MCP tool descriptors and the argument forms built from their input schemas.

#include <optional>
#include <string>
#include <vector>

#include "providers/mcp/client.hpp"
#include "shared/result.hpp"

namespace tovra::providers::mcp::manager {

// One tool as read from a tools/list descriptor.
struct McpTool {
    std::string name;
    std::string description;
    std::optional<std::string> title;             // not blank
    std::optional<std::string> annotation_title;  // /annotations/title as given
    std::optional<bool> read_only_hint;
    std::optional<bool> destructive_hint;
    std::optional<bool> idempotent_hint;
    std::optional<bool> open_world_hint;
    Json input_schema;  // {"type":"object"} when the descriptor has none

    // `title`, else `name`.
    const std::string& display_name() const { return title ? *title : name; }
};

// None for a descriptor that is not an object with a text `name`.
std::optional<McpTool> parse_tool(const Json& descriptor);

// Destructive, or (no destructive hint) not read-only and not closed-world.
bool needs_confirmation(const McpTool& tool);

enum class ArgKind { String, Number, Integer, Boolean, Enum, Json };

struct SchemaProperty {
    std::string name;
    Json schema;
    bool required = false;
};

std::optional<std::string> schema_type(const Json& schema);
ArgKind arg_kind(const Json& schema);
// The arguments, required ones first; none when the schema can't be shown as fields.
std::optional<std::vector<SchemaProperty>> schema_properties(const Json& input_schema);
// The form: one field per argument, the raw JSON field, or none for no arguments.
std::optional<std::vector<ItemFormField>> schema_to_form(const Json& input_schema);

// The key of the raw arguments field.
inline constexpr const char* RAW_ARGUMENTS_KEY = "__arguments_json";

}  // namespace tovra::providers::mcp::manager
