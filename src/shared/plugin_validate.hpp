#pragma once
// Reading a whole plugin.json and validating the manifest: every problem,
// in a fixed order, as "<path>: <message>" in the UI language of the moment.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shared/plugin_manifest.hpp"

namespace tovra::shared::plugins::manifest {

// Where a template is used, which decides the variables it may read.
enum class TemplateContext : uint8_t { CommandAction, ListAction, HttpMessage, FormDefault, ListScriptInput };

// What the http URL rule yields for a URL that passes: a literal host
// (lower-cased), or a preference id with that preference's allowedHosts.
struct HttpUrlTarget {
    struct FromPref {
        std::string pref;
        std::vector<std::string> hosts;
    };
    std::variant<std::string, FromPref> target;
    const std::string* host() const { return std::get_if<std::string>(&target); }
    const FromPref* from_pref() const { return std::get_if<FromPref>(&target); }
};

// Reads `text` as a plugin.json and validates it (file checks against
// `folder` when given; a built-in manifest has none). The manifest, or every
// problem: a reading fault is the one text "plugin.json line L, column C: …".
std::expected<Manifest, std::vector<std::string>> parse(std::string_view text,
                                                         const std::optional<std::filesystem::path>& folder);

// Appends every problem of the manifest to `problems`.
void validate(const Manifest& m, const std::optional<std::filesystem::path>& folder,
              std::vector<std::string>& problems);

// "<path>: <message>".
void push_problem(std::vector<std::string>& problems, std::string_view path, std::string_view message);

// The plugin id rule: at most 100 bytes, at least two "."-separated parts of
// a-z, 0-9 and "-", none empty or starting or ending with "-".
bool is_valid_id(std::string_view id);

// The host of a URL authority: after the last "@", before the first ":".
std::string_view url_host(std::string_view authority);

// The URL rule of http actions and MCP servers: the target, or the message.
std::expected<HttpUrlTarget, std::string> check_http_url(std::string_view url, const std::vector<Preference>& prefs);

// Quoted as the problem texts show values: double quotes, backslash escapes
// for ", \, tab, CR, LF and NUL, other control characters as \u{hex}.
std::string quote(std::string_view s);

}  // namespace tovra::shared::plugins::manifest

namespace tovra::providers::plugins::manifest {
using shared::plugins::manifest::check_http_url;
using shared::plugins::manifest::HttpUrlTarget;
using shared::plugins::manifest::is_valid_id;
using shared::plugins::manifest::parse;
using shared::plugins::manifest::push_problem;
using shared::plugins::manifest::TemplateContext;
using shared::plugins::manifest::url_host;
using shared::plugins::manifest::validate;
}  // namespace tovra::providers::plugins::manifest
