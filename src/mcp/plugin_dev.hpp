#pragma once
// The plugin-development tools of the MCP server (scaffold, validate, list,
// install, test and submit), the settings as they are on disk now, and the
// plugin guide with the server's documentation resources.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/config.hpp"
#include "mcp/json.hpp"
#include "mcp/operate.hpp"
#include "shared/plugin_state.hpp"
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

// ---- validate, list, install ---------------------------------------------------

// The summary agents see of a loaded plugin.
Json plugin_summary(const shared::plugins::Plugin& plugin);
// The whole plugin list loaded afresh; the first entry with this id.
std::optional<shared::plugins::LoadedPlugin> find_plugin(std::string_view id);
// Copies a plugin tree: folders and regular files (with their permission
// bits) only, without node_modules, .git and .DS_Store; a symbolic link or
// any other kind of file ends the copy with an error.
Status copy_dir(const std::filesystem::path& from, const std::filesystem::path& to);

Result<ToolOutcome> validate_tool(const Json& args);
Result<ToolOutcome> list_tool();
// `agent` is the connected client's name, shown when the user is asked.
Result<ToolOutcome> install_tool(const Json& args, const std::string& agent);

// ---- test sandbox --------------------------------------------------------------

// The tovra executable that the sandbox and the submit run: this process's own.
Result<std::filesystem::path> tovra_executable();
// Tests that are not the tovra executable point it at the real one.
void set_executable_for_tests(std::filesystem::path path);

// The sandbox's `extensions`: every provider but plugins turned off.
Json sandbox_extensions(const std::vector<std::string>& provider_ids);
// TOVRA_TEST_SECRETS of the sandbox child: "<plugin>/<pref>" -> text.
Json test_secrets_json(std::string_view plugin_id, const FormValues& secrets);
// The child's standard error lines less blank ones and the load summary.
std::vector<std::string> stderr_lines(std::string_view text);
// The list items of a `tovra query` output that belong to the result id.
Json list_items(std::string_view result_id, std::string_view stdout_text);

// The tool tovra_plugin_test; `provider_ids` are the engine's, in order.
Result<ToolOutcome> test_tool(const Json& args, const std::string& agent, const std::vector<std::string>& provider_ids);

// ---- submit --------------------------------------------------------------------

// The pull-request address in the output of `tovra plugins submit`.
std::optional<std::string> find_link(std::string_view text);
// The tool tovra_plugin_submit: publishes only after the user allowed it in the panel.
Result<ToolOutcome> submit_tool(const Json& args, const std::string& agent);

// ---- documentation -------------------------------------------------------------

// The plugin guide: the agent guide, the plugin documentation in the chosen
// language and the three built-in manifests.
std::string guide_text(bool chinese);
// The tool tovra_plugin_guide.
Result<ToolOutcome> guide_tool(const Json& args);

}  // namespace tovra::mcp::plugin_dev
