#pragma once
// Server lists of other MCP clients and pasted JSON turned into server
// records, and the built-in catalog of featured servers. Nothing here writes
// a file: saving is the caller's (the settings pane, `mcp-client import`).
// Every function is pure over files, environment variables and text.

#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "util/json_reader.hpp"

namespace tovra::providers::mcp::servers {

enum class ImportSource : uint8_t { ClaudeCode = 0, Codex = 1, Cursor = 2, Pasted = 3 };

// "Claude Code", "Codex", "Cursor", "粘贴" / "Pasted".
std::string source_label(ImportSource source);

struct ImportCandidate {
    // The server record, or the text that says why it cannot be imported.
    std::expected<config::ServerConfig, std::string> config;
    std::filesystem::path path;  // empty for pasted JSON
    std::string name;            // sanitize_name of the entry's key
    std::optional<std::string> note;
    ImportSource source = ImportSource::Pasted;
};

// The candidates of one source's files (the project folder's files too when
// given); never fails: unreadable files are skipped. One per name.
std::vector<ImportCandidate> import_candidates(ImportSource source, const std::optional<std::filesystem::path>& project);

// The candidates of several sources, read one source after another as the
// sequence is consumed (import_candidates_next).
struct ImportSequence {
    std::vector<ImportSource> sources;
    std::optional<std::filesystem::path> project;
    size_t next_source = 0;
    std::deque<ImportCandidate> ready;
};
ImportSequence import_all(std::vector<ImportSource> sources, std::optional<std::filesystem::path> project);
std::optional<ImportCandidate> import_candidates_next(ImportSequence& sequence);
// The whole sequence as a list.
std::vector<ImportCandidate> collect(ImportSequence sequence);

// {"mcpServers": {…}} or {"name": {…}}; the error text otherwise.
std::expected<std::vector<ImportCandidate>, std::string> parse_pasted_json(std::string_view text);

// One candidate per member of the object, in member order; nothing when the
// value is absent or not an object.
void parse_entries(const util::json::Value* servers, ImportSource source, const std::filesystem::path& path,
                   std::vector<ImportCandidate>& out);
std::expected<config::ServerConfig, std::string> parse_entry(std::string_view key, const util::json::Value& value);

// An object's members as texts (strings unchanged, anything else as compact
// JSON), ordered by name; anything else gives an empty map.
std::map<std::string, std::string> import_text_map(const util::json::Value* value);

// A key of another client's list made into a valid server name ("server"
// when nothing usable is left).
std::string sanitize_name(std::string_view key);

// toml_to_json is in import_toml.hpp (it needs the TOML library's types).

// The whole file as JSON; none when it can't be read, and none after one
// line on standard error when it is not valid JSON.
std::optional<util::json::Value> read_json_file(const std::filesystem::path& path);

// ---- the featured catalog ----

struct FeaturedInput {
    std::string key;  // "arg", "env:NAME" or "header:NAME"
    std::string label_zh, label_en;
    bool required = false;
};

struct FeaturedServer {
    std::string id;
    std::string title;
    std::string description_zh, description_en;
    std::string requirement;
    std::vector<std::string> args;
    std::vector<FeaturedInput> inputs;
    std::string homepage;
    std::optional<std::string> command;
    std::optional<std::string> url;
};

// The eight entries, in the order the settings pane lists them.
const std::vector<FeaturedServer>& featured_catalog();
std::optional<FeaturedServer> featured(std::string_view id);

// "KEY{separator}VALUE" lines in the map's order, joined by "\n".
std::string env_lines(const std::map<std::string, std::string>& map, std::string_view separator);

}  // namespace tovra::providers::mcp::servers
