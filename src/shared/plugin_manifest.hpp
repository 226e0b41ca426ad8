#pragma once
// The records of a plugin's `plugin.json` and their strict reader.
//
// Every record rejects keys it does not list, a repeated key and a value of
// the wrong JSON type; the first fault ends the read with the JSON reader's
// message and position ("unknown field `nmae`, expected one of `$comment`, …
// at line 3 column 9"). Whole-file reading with validation is
// manifest::parse (plugin_validate.hpp).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shared/result.hpp"
#include "util/error.hpp"
#include "util/json_reader.hpp"

namespace tovra::shared::plugins::manifest {

// A fault of the reader: the message without its position, and the position.
struct Fault {
    std::string message;
    util::json::Pos pos;
    // "<message> at line L column C".
    std::string text() const;
};
template <class T>
using Read = std::expected<T, Fault>;

// A user-visible text: one string for every language, or a map from
// language tag to string (ordered by tag; a repeated tag keeps its last value).
struct Text {
    std::variant<std::string, std::map<std::string, std::string>> value;

    Text() = default;
    Text(std::string plain) : value(std::move(plain)) {}
    Text(std::map<std::string, std::string> map) : value(std::move(map)) {}

    bool is_plain() const { return std::holds_alternative<std::string>(value); }
    const std::string* plain() const { return std::get_if<std::string>(&value); }
    const std::map<std::string, std::string>* map() const {
        return std::get_if<std::map<std::string, std::string>>(&value);
    }

    // The text for the UI language of the moment: a plain string as it is;
    // from a map "zh-Hans", else "zh", for Chinese and "en" for English, each
    // falling back to the other language; empty when nothing fits.
    std::string_view resolve() const;
    // Every text: the plain string, or the map's values in tag order.
    std::vector<std::string_view> texts() const;

    // Reads a JSON string or an object of strings; anything else is
    // "data did not match any variant of untagged enum Text".
    static Read<Text> read(const util::json::Value& v);
    // The same, as an error with the position ("… at line L column C").
    static Result<Text> deserialize(const util::json::Value& v);

    bool operator==(const Text&) const = default;
};

// ---- actions -----------------------------------------------------------------

enum class HttpMethod : uint8_t { Get, Post, Put, Patch, Delete };
std::string_view method_name(HttpMethod m);  // "GET" … "DELETE"

enum class OutputMode : uint8_t { Message, Silent, Copy, Paste };
std::string_view output_mode_name(OutputMode m);  // "message" … "paste"

struct OpenSpec {
    std::string url;  // a template
};

struct TextSpec {
    std::string text;  // a template
};

struct Success {
    std::vector<uint16_t> status;  // empty: any 2xx status
    std::optional<std::string> json_path;
    std::optional<util::json::Value> equals;  // never JSON null
    bool optional = false;  // compare only when the field at json_path exists
};

struct HttpSpec {
    HttpMethod method = HttpMethod::Get;
    std::string url;                            // a template
    std::map<std::string, std::string> headers; // values are templates
    std::optional<util::json::Value> json;      // every string inside is a template
    std::optional<std::string> body;            // a template
    std::optional<uint64_t> timeout_ms;
    Success success;
    std::optional<Text> message;                // a template with response variables
    std::optional<std::string> error_path;
};

struct ScriptSpec {
    std::string path;  // relative to the plugin folder
    std::vector<std::string> args;              // templates
    std::map<std::string, std::string> env;     // values are templates
    std::optional<std::string> stdin_text;      // `stdin`, a template
    std::optional<uint64_t> timeout_ms;
    OutputMode output = OutputMode::Message;
};

// What running a command (or choosing a list item) does: one of five kinds.
struct ActionSpec {
    enum class Type : uint8_t { Open, Http, Script, Copy, Paste };
    Type type = Type::Open;
    // OpenSpec for Open, HttpSpec for Http, ScriptSpec for Script, TextSpec
    // for Copy and Paste.
    std::variant<OpenSpec, HttpSpec, ScriptSpec, TextSpec> payload;

    const OpenSpec* open() const { return std::get_if<OpenSpec>(&payload); }
    const HttpSpec* http() const { return std::get_if<HttpSpec>(&payload); }
    const ScriptSpec* script() const { return std::get_if<ScriptSpec>(&payload); }
    const TextSpec* text() const { return std::get_if<TextSpec>(&payload); }  // copy, paste

    // Reads an action object (`type` beside the payload's members).
    static Read<ActionSpec> read(const util::json::Value& v);
};
std::string_view action_type_name(ActionSpec::Type t);  // "open" … "paste"

// ---- preferences, form fields, MCP servers -----------------------------------

enum class PreferenceType : uint8_t { Text, Secret, Select, Checkbox };
std::string_view preference_type_name(PreferenceType t);  // "text" … "checkbox"

enum class FormFieldType : uint8_t { Text, Textarea, Select };
std::string_view form_field_type_name(FormFieldType t);  // "text", "textarea", "select"

struct Choice {
    Text title;
    std::string value;
};

struct Preference {
    std::string id;
    PreferenceType type = PreferenceType::Text;
    Text title;
    std::optional<Text> description;
    std::optional<Text> placeholder;
    bool required = false;
    std::optional<std::string> default_value;  // `default`
    std::vector<Choice> options;
    std::vector<std::string> allowed_hosts;    // `allowedHosts`
};

struct FormField {
    std::string id;
    FormFieldType type = FormFieldType::Text;
    Text label;
    std::optional<Text> placeholder;
    bool required = false;
    std::optional<std::string> default_value;  // `default`, a template
    std::vector<Choice> options;
};

struct McpServerSpec {
    std::optional<std::string> command;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::optional<std::string> cwd;
    std::optional<std::string> url;
    std::map<std::string, std::string> headers;
};

// ---- commands and the top level ------------------------------------------------

struct Argument {
    std::optional<Text> placeholder;
    bool required = false;
};

struct ListScript {
    std::string path;
    std::vector<std::string> args;            // templates
    std::map<std::string, std::string> env;   // values are templates
    std::optional<uint64_t> timeout_ms;
};

struct ListSpec {
    ListScript script;
    std::optional<ActionSpec> action;
    uint64_t min_query_length = 0;
    uint64_t cache_seconds = 0;
};

struct Command {
    std::string id;
    Text title;
    std::optional<Text> subtitle;
    std::vector<std::string> keywords;
    std::optional<std::string> icon;
    std::optional<std::string> tint;
    std::optional<Argument> argument;
    std::vector<FormField> form;
    std::optional<ActionSpec> action;
    std::optional<ListSpec> list;
};

struct Manifest {
    uint32_t schema_version = 0;
    std::string id;
    Text name;
    std::optional<Text> description;
    std::string version;
    std::string author;
    std::optional<std::string> homepage;
    std::optional<std::string> license;
    std::optional<std::string> icon;
    std::optional<std::string> tint;
    std::vector<std::string> permissions;
    std::vector<Preference> preferences;
    std::vector<Command> commands;
    std::map<std::string, McpServerSpec> mcp_servers;  // `mcpServers`, by name

    // Reads the top-level value of a `plugin.json` (already parsed as JSON).
    static Read<Manifest> read(const util::json::Value& v);
};

// A lower-case tint name of plugin.json ("blue" … "graphite"), exact.
std::optional<Tint> parse_tint(std::string_view name);

}  // namespace tovra::shared::plugins::manifest

// Plugin code knows these records under providers::plugins::manifest.
namespace tovra::providers::plugins::manifest {
using shared::plugins::manifest::ActionSpec;
using shared::plugins::manifest::Argument;
using shared::plugins::manifest::Choice;
using shared::plugins::manifest::Command;
using shared::plugins::manifest::FormField;
using shared::plugins::manifest::FormFieldType;
using shared::plugins::manifest::HttpMethod;
using shared::plugins::manifest::HttpSpec;
using shared::plugins::manifest::ListScript;
using shared::plugins::manifest::ListSpec;
using shared::plugins::manifest::Manifest;
using shared::plugins::manifest::McpServerSpec;
using shared::plugins::manifest::OpenSpec;
using shared::plugins::manifest::OutputMode;
using shared::plugins::manifest::parse_tint;
using shared::plugins::manifest::Preference;
using shared::plugins::manifest::PreferenceType;
using shared::plugins::manifest::ScriptSpec;
using shared::plugins::manifest::Success;
using shared::plugins::manifest::Text;
using shared::plugins::manifest::TextSpec;
}  // namespace tovra::providers::plugins::manifest
