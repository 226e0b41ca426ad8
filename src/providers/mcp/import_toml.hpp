#pragma once
// A TOML value as JSON, for Codex's config.toml.

#include <toml++/toml.h>

#include "util/json_reader.hpp"

namespace tovra::providers::mcp::servers {

// Strings, integers, booleans and finite floats as themselves, NaN and
// infinities as null, dates and times as their TOML text, arrays and tables
// (in the table's key order) as arrays and objects.
util::json::Value toml_to_json(const toml::node& node);

}  // namespace tovra::providers::mcp::servers
