#include "main/providers.hpp"

#include <memory>

#include "hotkey/registry.hpp"
#include "onboarding/checks.hpp"
#include "platform/permissions.hpp"
#include "providers/agents/provider.hpp"
#include "providers/apps/provider.hpp"
#include "providers/bookmarks/provider.hpp"
#include "providers/builtin/builtin.hpp"
#include "providers/calculator/provider.hpp"
#include "providers/clipboard/provider.hpp"
#include "providers/screenshot/provider.hpp"
#include "providers/scripts/provider.hpp"
#include "providers/scripts/runner.hpp"
#include "providers/plugins/exec.hpp"
#include "providers/plugins/provider.hpp"
#include "providers/plugins/plugins.hpp"
#include "providers/plugins/template.hpp"
#include "providers/mcp/manager.hpp"
#include "providers/mcp/provider.hpp"
#include "providers/mcp/servers.hpp"
#include "providers/color/provider.hpp"
#include "providers/devtools/provider.hpp"
#include "providers/dictionary/provider.hpp"
#include "providers/emoji/provider.hpp"
#include "providers/files/provider.hpp"
#include "providers/processes/provider.hpp"
#include "providers/settings_panes/provider.hpp"
#include "providers/snippets/provider.hpp"
#include "providers/system/provider.hpp"
#include "providers/time/provider.hpp"
#include "providers/toggles/provider.hpp"
#include "providers/translate/provider.hpp"
#include "providers/websearch/websearch.hpp"
#include "providers/window/provider.hpp"
#include "shared/mcp_manager_hooks.hpp"

namespace tovra::app {

namespace {

// Plugin scripts and list scripts run through the script commands' runner
// (own process group, time limit, bounded output).
void hand_plugins_the_script_runner() {
    providers::plugins::exec::set_script_runner(
        [](const std::filesystem::path& path, const std::vector<std::string>& args, const std::filesystem::path& cwd,
           std::chrono::nanoseconds timeout, const std::vector<std::pair<std::string, std::string>>& env,
           const std::optional<std::string>& input) -> Result<providers::plugins::exec::ScriptOutput> {
            auto out = providers::scripts::runner::run(path, args, cwd, timeout, env, input);
            if (!out) return fail(std::move(out.error()));
            return providers::plugins::exec::ScriptOutput{std::move(out->stdout_text), std::move(out->stderr_text),
                                                           out->status};
        });
}

// The MCP client finds plugin-declared servers in the plugin set, and
// renders their values with the plugin's preferences only.
void hand_mcp_the_plugin_set() {
    providers::mcp::servers::set_plugin_source(
        {[] { return providers::plugins::plugin_set(); },
         [](const providers::plugins::Plugin& plugin, const std::string& text) -> Result<std::string> {
             auto parsed = shared::plugins::tmpl::parse(text);
             if (!parsed) return fail(parsed.error());
             return providers::plugins::tmpl::render(*parsed, [&plugin](const shared::plugins::tmpl::TemplateVar& var) {
                 return providers::plugins::resolve_pref_only(plugin, var);
             });
         }});
    // The settings changes stop and forget servers through the manager from
    // the start, also in a process that has not used it yet, so that a
    // removed server's cached tools leave tools.json.
    shared::mcp::manager::set_hooks({[](const std::string& n) { providers::mcp::manager::stop_server(n); },
                                     [](const std::string& n) { providers::mcp::manager::forget_server(n); }});
}

}  // namespace

// The one list of providers. Its order is the program's: builtin, calculator,
// system, apps, screenshot, clipboard, scripts, plugins, mcp, agents,
// translate, processes, window, snippets, websearch, files, settings-panes,
// toggles, bookmarks, dictionary, time, devtools, emoji, color. A provider
// joins the build at its own place in that order.
std::vector<ProviderPtr> build_providers() {
    hand_plugins_the_script_runner();
    hand_mcp_the_plugin_set();
    std::vector<ProviderPtr> list;
    list.push_back(std::make_shared<providers::builtin::BuiltinProvider>());
    list.push_back(std::make_shared<providers::calculator::CalculatorProvider>());
    list.push_back(std::make_shared<providers::system::SystemProvider>());
    list.push_back(std::make_shared<providers::apps::AppsProvider>());
    providers::screenshot::ScreenshotServices shots;
    shots.screen_recording_granted = [] { return onboarding::screen_recording_granted(platform::permissions()); };
    shots.shortcut_hint = hotkey::shortcut_hint;
    list.push_back(std::make_shared<providers::screenshot::ScreenshotProvider>(std::move(shots)));
    auto clipboard = providers::clipboard::ClipboardServices::system();
    clipboard.shortcut_hint = hotkey::shortcut_hint;
    list.push_back(std::make_shared<providers::clipboard::ClipboardProvider>(std::move(clipboard)));
    list.push_back(std::make_shared<providers::scripts::ScriptsProvider>());
    list.push_back(std::make_shared<providers::plugins::PluginsProvider>());
    list.push_back(std::make_shared<providers::mcp::McpProvider>());
    list.push_back(std::make_shared<providers::agents::AgentsProvider>());
    list.push_back(std::make_shared<providers::translate::TranslateProvider>(hotkey::shortcut_hint));
    list.push_back(std::make_shared<providers::processes::ProcessesProvider>());
    list.push_back(std::make_shared<providers::window::WindowProvider>());
    list.push_back(std::make_shared<providers::snippets::SnippetsProvider>());
    list.push_back(std::make_shared<providers::websearch::WebSearchProvider>());
    list.push_back(std::make_shared<providers::files::FilesProvider>());
    list.push_back(std::make_shared<providers::settings_panes::SettingsPanesProvider>());
    list.push_back(std::make_shared<providers::toggles::TogglesProvider>());
    list.push_back(std::make_shared<providers::bookmarks::BookmarksProvider>());
    list.push_back(std::make_shared<providers::dictionary::DictionaryProvider>());
    list.push_back(std::make_shared<providers::time::TimeProvider>());
    list.push_back(std::make_shared<providers::devtools::DevToolsProvider>());
    list.push_back(std::make_shared<providers::emoji::EmojiProvider>());
    list.push_back(std::make_shared<providers::color::ColorProvider>());
    return list;
}

}  // namespace tovra::app
