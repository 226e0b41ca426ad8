#pragma once
// The plugin-development tools of the MCP server (scaffold, validate, list,
// install, test and submit), the settings as they are on disk now, and the
// plugin guide with the server's documentation resources.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/config.hpp"
#include "mcp/json.hpp"
#include "mcp/operate.hpp"
#include "util/error.hpp"

namespace tovra::mcp::plugin_dev {

// config.json read afresh, so settings changed in the running app apply to
// the next call; falls back to this process's snapshot.
config::Config read_config();

// ---- scaffold ------------------------------------------------------------------

// One file of a template: a shell script, written with mode 0755.
struct ScaffoldFile {
    std::string path;  // relative to the plugin folder
    std::string_view content;
};

// The argument `key`: present, a string, not blank; returned untrimmed.
Result<std::string> required_str(const Json& args, std::string_view key);
// A folder argument that must begin with "/".
Result<std::filesystem::path> absolute_dir(std::string_view text);

// Writes the starter template into `folder`: bin/hello.sh and bin/list.sh
// (executable) and plugin.json with `id` in place of every __ID__.
Status scaffold_plugin(const std::filesystem::path& folder, std::string_view id);

// The generated manifest and the files of a non-starter kind.
Result<std::pair<Json, std::vector<ScaffoldFile>>> scaffold_files(std::string_view kind, std::string_view id,
                                                                  std::string_view name);
Json manifest_json(std::string_view id, std::string_view name, Json commands, Json preferences);
// The keyword of a generated command: the id's last "."-part, ASCII letters,
// digits and "-" only; "myplugin" when nothing is left.
std::string command_keyword(std::string_view id);

// Creates or truncates the file with the whole text; mode 0755 when `executable`.
Status write_file(const std::filesystem::path& path, std::string_view text, bool executable);
// Every file below the folder as full-path texts, depth first, in path order.
std::vector<std::string> list_files(const std::filesystem::path& folder);

// The tool tovra_plugin_scaffold.
Result<ToolOutcome> scaffold_tool(const Json& args);

// ---- documentation -------------------------------------------------------------

// The documentation resources this build serves.
Json resource_list();
// The `resources/read` answer, or (code, message).
std::expected<Json, std::pair<int64_t, std::string>> read_resource(const Json& params);

}  // namespace tovra::mcp::plugin_dev
