/*
 * Turns the process arguments into one Answer: `run` matches the first word against the command
 * names and sends the rest to that command's handler. Handlers that parse their arguments do so
 * before starting providers, fetching anything or printing, so a bad argument ends the command
 * early. Results go to `out` as they are produced, while errors travel back inside the Answer. The
 * search commands also switch off background work before they start the providers. The `mcp`
 * command depends on a runner stored beforehand through set_mcp_runner and fails with
 * `unavailable` without one.
 */
#include "cli/cli.hpp"
#include "providers/mcp/cli.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/store.hpp"
#include "engine/engine.hpp"
#include "shared/watch_flag.hpp"
#include "providers/plugins/plugins.hpp"
#include "providers/plugins/registry.hpp"
#include "providers/plugins/submit.hpp"
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "config/data_dir.hpp"
#include "config/dry_run.hpp"
#include "updates/feed.hpp"
#include "updates/install.hpp"
#include "updates/version.hpp"
#include "platform/folder_watcher.hpp"
#include "trace/trace.hpp"
#include "util/fs.hpp"
#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::cli {

namespace {

void print(std::FILE* out, std::string_view text) {
    // Writes by length, so the view needs no terminating NUL and braces or percent signs in the
    // text are not interpreted.
    std::fwrite(text.data(), 1, text.size(), out);
}

// The action handler to call: one that stands for the result's own primary
// handler is replaced by it, as the launcher does.
ItemHandler effective(const ItemHandler& chosen, const ResultItem& item) {
    // Returns a copy, so the handler stays valid however long the action list it came from lives.
    return chosen.runs_primary ? item.handler : chosen;
}

// `run` and `query` end once they have answered: a refresh begun by a start
// would only compete with the other starts and be cut off at exit, and the
// answer must not wait for the network either; folder watchers would see no
// change before the exit, and closing them would hold it; nor is anything
// prepared for a later search. Set before the providers start.
void one_answer_only() {
    // These are process-wide switches and nothing here turns them back on, so a command that keeps
    // serving searches must not call this.
    shared::calculator::RATES_REFRESH_ENABLED.store(false, std::memory_order_release);
    shared::LATER_SEARCHES.store(false, std::memory_order_release);
    platform::set_folder_watching(false);
}

// Finds a result by running its query again, calls its handler, and with --then calls one action
// of the page that handler returned. The id alone is not enough: the item must turn up for this
// query and scope.
Answer run_command(engine::Engine& engine, std::span<const std::string> rest, std::FILE* out) {
    auto req = parse_run(rest);
    if (!req) return Answer::failed(req.error());
    const std::string query = req->query();
    one_answer_only();
    engine.start_all();
    auto item = engine.find_result(req->id, query, req->scope);
    if (!item) {
        // The two languages name the id and the query in opposite order, so each has its own
        // format call. Both values come from the command line and are escaped or quoted before
        // they reach the terminal.
        if (config::is_english())
            return Answer::failed(Error(fmt::format("No result {} for query {}", util::escape_controls(req->id), util::debug_quote(query))));
        return Answer::failed(Error(fmt::format("查询 {} 的结果里没有 {}", util::debug_quote(query), util::escape_controls(req->id))));
    }
    ItemHandler handler = item->handler;
    // An unknown label returns here, before any handler has run, so a mistyped --action has no
    // effect on the system.
    if (req->action) {
        auto chosen = resolve_action(item->actions, *req->action);
        if (!chosen) return Answer::failed(chosen.error());
        handler = effective(*chosen, *item);
    }
    auto outcome = handler(req->form);
    if (!outcome) return Answer::failed(outcome.error());
    // The page's actions, for --then, before the outcome is rendered.
    std::vector<ItemAction> page_actions;
    // Copied now because the next step moves the outcome away. For an outcome that is not a Detail
    // the list stays empty, so a --then label cannot match and the command fails after the first
    // outcome was already printed.
    if (outcome->kind == Outcome::Kind::Detail && outcome->detail) page_actions = outcome->detail->actions;
    print(out, describe_outcome(std::move(*outcome)) + "\n");
    if (req->then) {
        auto chosen = resolve_action(page_actions, *req->then);
        if (!chosen) return Answer::failed(chosen.error());
        // The second handler gets the same form values as the first. A page action marked
        // runs_primary resolves to the found item's handler, not to something belonging to the
        // page.
        auto second = effective(*chosen, *item)(req->form);
        if (!second) return Answer::failed(second.error());
        print(out, describe_outcome(std::move(*second)) + "\n");
    }
    return Answer::done();
}

Answer query_command(engine::Engine& engine, std::span<const std::string> rest, std::FILE* out) {
    auto req = parse_query(rest);
    if (!req) return Answer::failed(req.error());
    one_answer_only();
    engine.start_all();
    // Checked before the search so that an unknown scope is reported as an error instead of
    // looking like a search without results. The lookup comes after start_all.
    if (req->scope && !engine.scope_by_id(*req->scope))
        return Answer::failed(Error(trf("没有范围 {}", "No scope {}", util::escape_controls(*req->scope))));
    trace::log("providers started");
    const auto results = engine.search_in(req->scope, req->query());
    trace::log(fmt::format("searched: {} results", results.size()));
    // One result per line in four tab-separated columns. The last one is the id that `tovra run`
    // expects as its first argument. No results means no lines, and the command still succeeds.
    for (const auto& item : results)
        print(out, fmt::format("{}\t{}\t{}\t{}\n", item.section, item.title, item.subtitle, item.id));
    return Answer::done();
}

Answer providers_command(engine::Engine& engine, std::FILE* out) {
    // Asks only for the ids and does not call start_all, so listing the providers does not start
    // them.
    for (const auto& id : engine.provider_ids()) print(out, id + "\n");
    return Answer::done();
}

// These words form the first column of `tovra plugins`. Unlike the messages elsewhere they are not
// translated, so the column reads the same in either UI language.
std::string_view state_word(providers::plugins::PluginState s) {
    using providers::plugins::PluginState;
    switch (s) {
        case PluginState::Enabled: return "enabled";
        case PluginState::Disabled: return "disabled";
        case PluginState::NeedsConsent: return "needs-consent";
        case PluginState::Error: return "error";
    }
    // Reached when no case matches; without it control would run off the end of a function that
    // returns a value.
    return "error";
}

// `tovra plugins`: one line per plugin, built-in plugins first.
Answer plugins_list(std::FILE* out) {
    const auto config = config::current();
    for (const auto& p : providers::plugins::load_all()) {
        const std::string_view state = state_word(providers::plugins::plugin_state(p, config->plugins));
        const std::string_view source = p.user_plugin ? "user" : "bundled";
        if (const auto* plugin = p.loaded()) {
            print(out, fmt::format("{}\t{}\t{}\t{}\t{}\n", state, p.id, plugin->manifest.version, source,
                                   plugin->manifest.name.resolve()));
            continue;
        }
        // A plugin that did not load keeps the same five columns, with "-" for the version and the
        // name, and its problems follow as indented lines.
        print(out, fmt::format("{}\t{}\t-\t{}\t-\n", state, p.id, source));
        for (const auto& problem : p.problems()) print(out, fmt::format("  - {}\n", problem));
    }
    return Answer::done();
}

// Carries only the number of problems, so callers print the problems themselves before returning
// it.
Error validation_failed(size_t problems) {
    return Error(trf("插件校验失败：{} 个问题", "Plugin validation failed: {} problem(s)", problems));
}

// `tovra plugins validate <folder> [--json]`.
Answer plugins_validate(const PluginsCommand& cmd, std::FILE* out) {
    const auto entry = providers::plugins::validate_folder(cmd.target);
    const auto* plugin = entry.loaded();
    if (cmd.json) {
        // The ordered variant writes keys in the order they are assigned below, so moving a line
        // changes the output.
        nlohmann::ordered_json report;
        report["ok"] = plugin != nullptr;
        report["id"] = entry.id;
        // A default-constructed JSON value is null, so a plugin that failed to load reports
        // "version": null, next to 0 commands and empty permission lists.
        report["version"] = plugin ? nlohmann::ordered_json(plugin->manifest.version) : nlohmann::ordered_json();
        report["commands"] = plugin ? plugin->manifest.commands.size() : 0;
        report["permissions"] = plugin ? plugin->permissions.keys() : std::vector<std::string>{};
        report["permissions_text"] = plugin ? plugin->permissions.describe() : std::vector<std::string>{};
        report["errors"] = entry.problems();
        print(out, report.dump(2) + "\n");
        // The report is printed in both cases; a failed validation additionally returns a failed
        // Answer, so JSON output does not turn a failure into success.
        return plugin ? Answer::done() : Answer::failed(validation_failed(entry.problems().size()));
    }
    if (!plugin) {
        // In plain mode the problems go to stderr, which leaves `out` empty when validation fails.
        for (const auto& problem : entry.problems()) print(stderr, fmt::format("  - {}\n", problem));
        return Answer::failed(validation_failed(entry.problems().size()));
    }
    const size_t commands = plugin->manifest.commands.size();
    print(out, fmt::format("OK {} {} ({})\n", plugin->manifest.id, plugin->manifest.version,
                           trf("{} 个命令", "{} commands", commands)));
    const auto sentences = plugin->permissions.describe();
    if (sentences.empty()) {
        print(out, tr("权限：无", "Permissions: none") + "\n");
    } else {
        print(out, tr("权限：", "Permissions:") + "\n");
        for (const auto& s : sentences) print(out, fmt::format("  - {}\n", s));
    }
    return Answer::done();
}

// `tovra plugins available`: every listing of the registry with its status.
Answer plugins_available(std::FILE* out) {
    namespace reg = providers::plugins::registry;
    const auto config = config::current();
    auto index = reg::fetch_index(reg::base_url(*config));
    // A failed fetch returns before the local plugins are loaded, which are needed only to work
    // out each listing's status.
    if (!index) return Answer::failed(index.error());
    const auto local = providers::plugins::load_all();
    for (const auto& l : index->plugins)
        print(out, fmt::format("{}\t{}\t{}\t{}\n", l.id, l.version, reg::listing_status(l, config->plugins, local).text(),
                               l.name.resolve()));
    return Answer::done();
}

// `tovra plugins install <id>`: the outcome, the folder and what happens next.
Answer plugins_install(const PluginsCommand& cmd, std::FILE* out) {
    auto r = providers::plugins::registry::install(cmd.target);
    if (!r) return Answer::failed(r.error());
    // Nothing changed, so the folder and the advice on turning the plugin on are left out.
    if (r->up_to_date) {
        print(out, trf("{} {} 已是最新", "{} {} is already up to date", r->id, r->version) + "\n");
        return Answer::done();
    }
    if (r->previous)
        print(out, trf("已更新 {}：{} → {}", "Updated {}: {} → {}", r->id, *r->previous, r->version) + "\n");
    else
        print(out, trf("已安装 {} {}", "Installed {} {}", r->id, r->version) + "\n");
    print(out, util::path_text(r->folder) + "\n");
    // Worked out from a fresh load after the install. If the id is not among the loaded plugins
    // this stays empty, an empty optional equals no state, and the last message below is printed.
    std::optional<providers::plugins::PluginState> state;
    for (const auto& p : providers::plugins::load_all())
        if (p.id == r->id) {
            state = providers::plugins::plugin_state(p, config::current()->plugins);
            break;
        }
    using providers::plugins::PluginState;
    if (state == PluginState::Enabled)
        print(out, tr("权限没有变化，保持启用。", "Permissions are unchanged; it stays turned on.") + "\n");
    else if (state == PluginState::NeedsConsent)
        print(out, tr("权限有变化：在「设置 › 插件」里重新确认后才会生效。",
                      "Its permissions changed: review them in Settings › Plugins to turn it back on.") + "\n");
    else
        print(out, tr("插件默认停用：在「设置 › 插件」里查看权限并启用。",
                      "It starts turned off: review its permissions and turn it on in Settings › Plugins.") + "\n");
    return Answer::done();
}

McpRunner& mcp_runner() {
    // Created on first use, so storing a runner works even during static initialization. Until
    // then it is an empty function, which tests as false.
    static McpRunner runner;
    return runner;
}

}  // namespace

void set_mcp_runner(McpRunner runner) { mcp_runner() = std::move(runner); }

namespace {

// `tovra update check`: the feed's version against this build's.
Answer update_check(std::FILE* out) {
    auto r = updates::check();
    if (!r)
        return Answer::failed(
            Error(trf("检查更新失败：\n{}", "Couldn't check for updates:\n{}", r.error().to_string())));
    const updates::UpdateInfo& info = *r->info;
    // Strictly greater: a feed that lists the same or an older version counts as up to date, and
    // its notes are not shown.
    const bool newer = info.version > updates::version::current();
    fmt::print(out, "current: {}\nlatest: {}\nstatus: {}\nfeed: {}\n", updates::version::CURRENT, info.version.text,
               newer ? "update-available" : "up-to-date", r->feed);
    if (newer && info.notes) {
        // Treats missing notes and notes that are blank after trimming alike, so a blank text in
        // the UI language falls back to the other language below.
        auto usable = [](const std::optional<std::string>& t) -> std::optional<std::string> {
            if (!t) return std::nullopt;
            std::string trimmed = util::trim_copy(*t);
            if (trimmed.empty()) return std::nullopt;
            return trimmed;
        };
        auto first = config::is_english() ? usable(info.notes->en) : usable(info.notes->zh_hans);
        auto notes = first ? first : (config::is_english() ? usable(info.notes->zh_hans) : usable(info.notes->en));
        if (notes) {
            std::string aligned;
            for (char c : *notes) {
                aligned += c;
                // Seven spaces, the width of "notes: ", so later lines start under the first: a
                // note of "a" and "b" on two lines prints "notes: a", then "b" in the same column
                // as "a".
                if (c == '\n') aligned += "       ";
            }
            fmt::print(out, "notes: {}\n", aligned);
        }
    }
    std::fflush(out);
    return Answer::done();
}

// Whether the app runs: it holds the instance lock of the data folder.
bool app_is_running() {
    auto dir = config::data_dir();
    if (!dir) return false;
    // Opened without O_CREAT, so asking does not create the lock file; a missing file, or a
    // symbolic link in its place, counts as not running.
    int fd = ::open((*dir / "instance.lock").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    // A shared lock is refused while another process holds an exclusive one, yet two such checks
    // do not block each other. errno must be read before close, which may change it. If the lock
    // was granted, closing the descriptor releases it.
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

// `tovra update install [--yes]`: the plan, or with --yes the install without
// relaunch (the bundle is swapped once this command has exited).
Answer update_install(bool yes, std::FILE* out) {
    auto r = updates::check();
    if (!r)
        return Answer::failed(
            Error(trf("检查更新失败：\n{}", "Couldn't check for updates:\n{}", r.error().to_string())));
    const updates::UpdateInfo& info = *r->info;
    if (!(info.version > updates::version::current())) {
        fmt::print(out, "{}\n", trf("已是最新版本（0.4.1，更新源上是 {}）", "Already up to date (0.4.1; the feed has {})", info.version.text));
        std::fflush(out);
        return Answer::done();
    }
    const updates::InstallTarget target = updates::install_target();
    // Without --yes the plan is printed and the Answer is still Failed, so a caller cannot mistake
    // the preview for an install.
    if (!yes) {
        for (const auto& line : updates::install_plan(info, target)) fmt::print(out, "{}\n", line);
        std::fflush(out);
        return Answer::failed(Error(tr("还没有安装：确认无误后加 --yes 再运行（替用户操作的 agent 必须先征得用户同意）",
                                       "Nothing installed yet: run again with --yes once you've confirmed (agents must ask the user first)")));
    }
    // The checks run left to right, so the lock file is looked at only for a real install that
    // replaces the app in place.
    if (!dry_run::is_active() && target.in_place && app_is_running())
        return Answer::failed(Error(tr("Tovra 正在运行：请用托盘菜单的「更新到 …」或「设置 › 关于」安装，或先退出 Tovra 再运行这个命令",
                                       "Tovra is running: install from its tray menu's \"Update to …\" item or Settings › About, or quit Tovra first")));
    auto outcome = updates::install(info, target, false, [](const updates::UpdatePhase&) {});
    if (!outcome) return Answer::failed(outcome.error());
    // When Staged is reported the bundle has not been replaced yet; the swap waits for this
    // process to exit, so nothing after this may wait for it.
    if (auto* staged = std::get_if<updates::Staged>(&*outcome)) {
        fmt::print(out, "{}\n", trf("已校验 {}，将在本命令退出后替换 {}（日志：{}）", "Verified {}; {} will be replaced once this command exits (log: {})",
                                    info.version.text, util::path_text(staged->target), util::path_text(staged->log)));
    } else if (auto* saved = std::get_if<updates::DiskImageSaved>(&*outcome)) {
        fmt::print(out, "{}\n", trf("{}。已下载 {} 并打开它所在的文件夹", "{}. Downloaded {} and opened its folder", saved->reason,
                                    util::path_text(saved->file)));
    } else if (auto* plan = std::get_if<updates::Plan>(&*outcome)) {
        for (const auto& line : plan->lines) fmt::print(out, "{}\n", line);
    }
    std::fflush(out);
    return Answer::done();
}

}  // namespace

// The text promises that nothing was done, so return it before the command has had any effect.
Error unavailable(std::string_view command) {
    return Error(trf("此版本还不支持 {}，什么也没做", "{} isn't available in this build yet; nothing was done", command));
}

Answer run(engine::Engine& engine, const Args& args, std::FILE* out) {
    if (args.empty()) return Answer::not_a_command();
    const std::string& command = args[0];
    // The empty check above keeps size() - 1 from wrapping around. With a single argument this is
    // a valid empty span. It points into `args`, which must outlive the handler.
    std::span<const std::string> rest(args.data() + 1, args.size() - 1);
    if (command == "run") return run_command(engine, rest, out);
    if (command == "query") return query_command(engine, rest, out);
    if (command == "providers") return providers_command(engine, out);
    if (command == "mcp") {
        // Parsed before the runner is checked, so wrong arguments are reported as such even in a
        // build without a runner. The cases below differ only in the command name shown.
        auto cmd = parse_mcp(rest);
        if (!cmd) return Answer::failed(cmd.error());
        switch (cmd->kind) {
            case McpCommand::Kind::Serve:
                if (!mcp_runner()) return Answer::failed(unavailable("tovra mcp"));
                break;
            case McpCommand::Kind::Install:
                if (!mcp_runner()) return Answer::failed(unavailable("tovra mcp install"));
                break;
            case McpCommand::Kind::Status:
                if (!mcp_runner()) return Answer::failed(unavailable("tovra mcp status"));
                break;
        }
        return mcp_runner()(engine, *cmd, out);
    }
    if (command == "update") {
        auto cmd = parse_update(rest);
        if (!cmd) return Answer::failed(cmd.error());
        if (cmd->kind == UpdateCommand::Kind::Check) return update_check(out);
        return update_install(cmd->yes, out);
    }
    if (command == "plugins") {
        auto cmd = parse_plugins(rest);
        if (!cmd) return Answer::failed(cmd.error());
        if (cmd->kind == PluginsCommand::Kind::List) return plugins_list(out);
        if (cmd->kind == PluginsCommand::Kind::Validate) return plugins_validate(*cmd, out);
        if (cmd->kind == PluginsCommand::Kind::Available) return plugins_available(out);
        if (cmd->kind == PluginsCommand::Kind::Install) return plugins_install(*cmd, out);
        // Submit is what remains once the four kinds above are ruled out; a new kind needs its own
        // test before this line or it would be submitted.
        auto submitted = providers::plugins::submit::run(cmd->target, cmd->yes, out);
        if (!submitted) return Answer::failed(submitted.error());
        return Answer::done();
    }
    if (command == "mcp-client") {
        // The arguments are passed on unparsed, so this module reports its own usage errors.
        auto r = providers::mcp::cli::run(rest, out);
        return r ? Answer::done() : Answer::failed(r.error());
    }
    return Answer::not_a_command();
}

}  // namespace tovra::cli
