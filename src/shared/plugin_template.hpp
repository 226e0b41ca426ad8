#pragma once
// The parser of the plugin template language: literal text with `{{ name |
// filter | … }}` variables. "{{" always opens a variable; there is no escape.
// Manifest validation parses every template at load time, so a template that
// reaches a run is known to parse.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace tovra::shared::plugins::tmpl {

struct TemplateVar {
    enum class Kind : uint8_t { Query, Clipboard, Date, Time, Form, Pref, Item, Response };
    Kind kind = Kind::Query;
    // Date: the strftime format of `date:<format>` (none for plain `date`);
    // Form, Pref, Item: the key; Response: the dotted path.
    std::optional<std::string> format;
    std::string key;
    bool operator==(const TemplateVar&) const = default;
};

enum class TemplateFilter : uint8_t { Url, Json, Trim, Upper, Lower };

struct TemplatePart {
    bool is_literal = true;
    std::string literal;                 // literal text, byte for byte
    TemplateVar var;                     // a variable
    std::vector<TemplateFilter> filters; // in order, repeats allowed
};

using Template = std::vector<TemplatePart>;

// Not empty; the first character an ASCII letter or digit, the others ASCII
// letters, digits, "-" or "_".
bool is_valid_key(std::string_view key);

// Parses a template; the error texts are in the UI language of the moment.
Result<Template> parse(std::string_view text);

}  // namespace tovra::shared::plugins::tmpl

// Plugin code knows the parser under providers::plugins::tmpl.
namespace tovra::providers::plugins::tmpl {
using shared::plugins::tmpl::is_valid_key;
using shared::plugins::tmpl::parse;
using shared::plugins::tmpl::Template;
using shared::plugins::tmpl::TemplateFilter;
using shared::plugins::tmpl::TemplatePart;
using shared::plugins::tmpl::TemplateVar;
}  // namespace tovra::providers::plugins::tmpl
