#pragma once
// Rendering plugin templates: a parsed template (shared/plugin_template.hpp)
// against the values of one run, with the filters, the local date and time
// and JSON path lookups into an http action's answer.
//
//     TemplateVars vars;
//     vars.query = "a b";
//     auto url = render_template("https://x.test/?q={{query|url}}", vars);  // …?q=a%20b
//
// A template is parsed again every time it is rendered; nothing is cached.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "shared/plugin_template.hpp"
#include "util/error.hpp"
#include "util/json_reader.hpp"

namespace tovra::providers::plugins {

// The values one rendering may read.
struct TemplateVars {
    std::string query;
    std::optional<std::map<std::string, std::string>> form;  // form field id -> text
    // Preference key -> value; an error ends the rendering. Unset: empty text.
    std::function<Result<std::string>(std::string_view key)> pref;
    // The clipboard's text; an error ends the rendering. Unset: empty text.
    std::function<Result<std::string>()> clipboard;
    std::optional<std::map<std::string, std::string>> item;  // list item key -> text
    std::optional<util::json::Value> response;               // an http action's JSON answer
    int64_t now = 0;  // seconds since the Unix epoch, read once by the caller
};

// The standard resolver over `vars`.
Result<std::string> resolve_variable(const tmpl::TemplateVar& var, const TemplateVars& vars);

// Parses `text` and renders it with resolve_variable.
Result<std::string> render_template(std::string_view text, const TemplateVars& vars);

// The current time for TemplateVars::now (0 before the epoch).
int64_t now_seconds();

}  // namespace tovra::providers::plugins

namespace tovra::providers::plugins::tmpl {

using Resolver = std::function<Result<std::string>(const TemplateVar&)>;

// Literal parts as they are; each variable's text from `resolve`, through
// its filters left to right. The first resolver error ends the rendering.
Result<std::string> render(const Template& tmpl, const Resolver& resolve);

// One filter applied to a text.
std::string apply_filter(TemplateFilter filter, std::string_view text);

// The text as the inside of a JSON string literal (no quotation marks).
std::string json_escape(std::string_view text);

// `now` as local time through strftime (a 256-byte buffer); empty when the
// format holds a NUL, the local time can't be computed or the output doesn't
// fit. Invalid UTF-8 in the output is replaced.
std::string format_date(int64_t now, std::string_view format);

// The value at a dotted path ("$." allowed in front): object members by exact
// name, array elements by decimal index ("+" allowed); nullptr when nothing.
const util::json::Value* json_path(const util::json::Value& value, std::string_view path);

// Compact JSON text of a value, object members in their order.
std::string json_text(const util::json::Value& value);

// A JSON string gives its text, null gives nothing, anything else its compact JSON.
std::string value_text(const util::json::Value& value);

}  // namespace tovra::providers::plugins::tmpl
