#pragma once
// The `plugins` provider: the commands of enabled plugins as results, each
// input-taking command's own scope (its single item, or the rows of a list
// command), and running a command or a list row. Every run checks again that
// the plugin is enabled and its consent current, so a row shown before the
// plugin was turned off answers "Plugin … isn't enabled".

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/provider.hpp"
#include "providers/plugins/exec.hpp"
#include "providers/plugins/list_output.hpp"
#include "shared/plugin_state.hpp"
#include "shared/result.hpp"

namespace tovra::providers::plugins {

// The shared plugin of an enabled plugin, or the reason it can't run.
Result<std::shared_ptr<const Plugin>> enabled_plugin(std::string_view plugin_id);

// "plugins:<plugin id>/<command id>" of an enabled plugin's command that takes input.
std::optional<std::pair<std::shared_ptr<const Plugin>, std::string>> parse_command_scope(std::string_view scope_id);

// The command's input hint.
std::string input_placeholder(const manifest::Command& command);

// The side-effect-free preview of a command template: only the query, dates
// and declared non-secret preferences; nothing when anything else is used.
std::optional<std::string> render_command_template(const Plugin& plugin, std::string_view text, std::string_view query);

// The resolver of the values of a plugin's MCP servers: pref.<key> only.
Result<std::string> resolve_pref_only(const Plugin& plugin, const tmpl::TemplateVar& var);

// The runnable item of a command.
ResultItem command_result(const std::shared_ptr<const Plugin>& plugin, const manifest::Command& command,
                          uint32_t score, std::string_view query);

// The handler of a command item (also runs it from the command line and links).
Result<Outcome> run_command(const std::shared_ptr<const Plugin>& plugin, std::string_view command_id,
                            std::string_view query, const Icon& icon, const std::optional<FormValues>& form);

// The recent outcomes of list scripts, one entry per command.
struct ListCache {
    struct Entry {
        std::string query;
        std::chrono::steady_clock::time_point made;
        std::variant<std::vector<ListItem>, std::string> outcome;
    };
    std::mutex mu;
    std::map<std::string, Entry> entries;
};

// The rows of a list command for the typed text; a failure is one error row.
std::vector<ResultItem> run_list(ListCache& cache, const std::shared_ptr<const Plugin>& plugin,
                                 const manifest::Command& command, const manifest::ListSpec& list,
                                 std::string_view text);

// What a `tovra://plugin/<id>/<command>?q=` link does.
struct PluginLink {
    enum class Kind : uint8_t {
        Failed,     // `error` (the plugin isn't enabled, no such command)
        RunNow,     // run `item` without showing the panel
        OpenScope,  // open the panel in `scope` with the query
        Keyword,    // open the panel and type `keyword`, so the command waits for Return
    };
    Kind kind = Kind::Failed;
    std::string error;
    std::optional<ResultItem> item;
    std::string scope;
    std::string keyword;
};
// A link may run an `open` command at once only when the link's text can
// change nothing but an encoded part of the address: the URL starts with its
// own scheme, the plugin is allowed to open that scheme, and every {{query}}
// in it goes through the url filter. Anything else waits for Return.
PluginLink plan_plugin_link(std::string_view plugin_id, std::string_view command_id, std::string_view q);

class PluginsProvider : public Provider {
public:
    std::string_view id() const override { return "plugins"; }
    Status start() override;
    std::vector<ResultItem> query(std::string_view query, std::stop_token stop = current_stop_token()) override;
    std::optional<Scope> scope_for(std::string_view scope_id) override;
    std::vector<ResultItem> query_for(std::string_view scope_id, std::string_view query) override;

private:
    ListCache cache_;
};

}  // namespace tovra::providers::plugins

namespace tovra::actions {
// Runs a list row of a plugin's list command: the list's action (or opening
// the row's arg) with the row's fields as item.* values.
Result<Outcome> run_plugin_command(const std::shared_ptr<const providers::plugins::Plugin>& plugin,
                                   std::string_view command_id, std::string_view query,
                                   const std::map<std::string, std::string>& item, const Icon& icon);
}  // namespace tovra::actions
