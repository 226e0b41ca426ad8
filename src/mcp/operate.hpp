#pragma once
// What agents see of launcher results and the rules of running them: the
// privacy and purity rules, the rows of a search, form values, the choice of
// an action and the reading of the app's answer to a run request.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/json.hpp"
#include "shared/result.hpp"

namespace tovra::mcp {

// The outcome of one MCP tool.
struct ToolOutcome {
    std::string text;
    std::optional<Json> structured;
    bool is_error = false;
};

}  // namespace tovra::mcp

namespace tovra::mcp::operate {

bool is_private(std::string_view id);
bool is_pure(std::string_view id, const std::optional<std::string>& action);

// The FieldSchema of one form field.
Json arg_schema(const ItemFormField& field);
// The AgentRow of one result.
Json agent_row(const ResultItem& item);
// Up to `limit` rows of the ranked results; private ones are skipped and
// counted in `hidden` unless expose_private.
std::vector<Json> result_json(const std::vector<ResultItem>& results, bool expose_private, size_t limit,
                              size_t& hidden);

std::pair<std::string, std::string> entry_to_text_pair(const std::string& key, const Json& value);
FormValues form_fields(const Json* value);
FormValues form_values(const ResultItem& item, FormValues pairs);

struct ChosenAction {
    std::string label;
    ItemHandler handler;
};
Result<ChosenAction> resolve_action(const ResultItem& item, const std::optional<std::string>& name);

Result<ToolOutcome> run_outcome(std::string_view id, std::string_view label, const Json& reply);

}  // namespace tovra::mcp::operate
