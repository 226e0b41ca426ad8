#pragma once
// Running a plugin action: open, copy, paste, http and script, every template
// rendered first. An http request reaches only a host of the plugin's network
// permissions (checked on the host libcurl itself parsed), follows no
// redirect and verifies TLS; a script must lie inside the plugin folder after
// symbolic links are resolved; secret preferences are read only when a
// template uses them and are masked in every text a run returns. Rendered
// templates, headers and bodies are never written to a trace or a log.
// Every run blocks its (background) thread.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "providers/plugins/prefs.hpp"
#include "providers/plugins/template.hpp"
#include "shared/paste.hpp"
#include "shared/plugin_state.hpp"
#include "shared/result.hpp"
#include "util/error.hpp"

namespace tovra::providers::plugins::exec {

// What the script runner hands back: both streams (lossy UTF-8, bounded) and
// the raw wait status.
struct ScriptOutput {
    std::string stdout_text;
    std::string stderr_text;
    int status = 0;
};
using ScriptRunner = std::function<Result<ScriptOutput>(
    const std::filesystem::path& path, const std::vector<std::string>& args, const std::filesystem::path& cwd,
    std::chrono::nanoseconds timeout, const std::vector<std::pair<std::string, std::string>>& env,
    const std::optional<std::string>& stdin_bytes)>;
// The program's script runner (own process group, time limit, bounded
// output), handed over by the composition root.
void set_script_runner(ScriptRunner runner);

struct ScriptRequest {
    std::string path;                        // relative to the plugin folder, as written
    std::vector<std::string> args;           // templates
    std::map<std::string, std::string> env;  // values are templates
    std::optional<std::string> stdin_text;   // a template
    std::chrono::nanoseconds limit{std::chrono::seconds(30)};
};

// The secret values read during one run, in the order read.
using UsedSecrets = std::vector<std::string>;

struct ActionContext {
    Icon icon;
    std::shared_ptr<const Plugin> plugin;
    std::string title;  // resolved for the UI language
    std::string query;
    std::map<std::string, std::string> form;
    std::optional<std::map<std::string, std::string>> item;  // a list item's fields
};

// The `pref` resolvers of actions and list scripts: pref_value, remembering
// secret values in `used` (the action resolver only non-empty ones).
std::function<Result<std::string>(std::string_view)> action_pref_resolver(std::shared_ptr<const Plugin> plugin,
                                                                           std::shared_ptr<UsedSecrets> used);
std::function<Result<std::string>(std::string_view)> list_pref_resolver(std::shared_ptr<const Plugin> plugin,
                                                                         std::shared_ptr<UsedSecrets> used);

// "[clipboard]" in dry run, else the clipboard's plain text (empty when none).
std::string read_clipboard();

// A copy of the value with every string (at any depth) rendered.
Result<util::json::Value> render_json_body(const util::json::Value& value, const TemplateVars& vars);

// Every recorded secret longer than 3 characters replaced by "••••".
std::string mask_secrets(std::string text, const UsedSecrets& used);
Error mask_secrets(const Error& error, const UsedSecrets& used);

// The text trimmed; more than n characters: the first n and "…".
std::string excerpt(std::string_view text, size_t n);

// Renders and runs a plugin script (the script's standard output on success).
Result<std::string> run_script(const Plugin& plugin, std::string_view title, const ScriptRequest& request,
                               const TemplateVars& vars);

// Copies the text and posts Ctrl+V to the application in front when keys can
// be posted; otherwise answers with the no-key-posting text.
Result<Outcome> paste(const shared::paste::PasteServices& services, std::string_view text);
Result<Outcome> paste(std::string_view text);

// Runs one action. The caller has checked that the plugin is enabled and
// that its required preferences are set.
Result<Outcome> run_action(const ActionContext& context, const manifest::ActionSpec& action);

// Tests: the paste services run_action uses (system ones when unset).
void set_paste_services_for_tests(std::optional<shared::paste::PasteServices> services);

}  // namespace tovra::providers::plugins::exec
