/*
 * Turns the commands of enabled plugins into result items, scopes, link plans and runs. Typed text
 * goes through query, which offers either a runnable item or, for a command that takes input, an
 * item that enters its scope; scope_for and query_for then serve that scope from its id alone.
 * Handlers hold the plugin by shared pointer, and run_command or run_plugin_command check
 * enabled_plugin and the required preferences again before exec::run_action. List outcomes are
 * kept in a cache guarded by its mutex.
 */
#include "providers/plugins/provider.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "config/store.hpp"
#include "engine/shared_actions.hpp"
#include "matcher/matcher.hpp"
#include "providers/plugins/plugins.hpp"
#include "shared/query_text.hpp"
#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::providers::plugins {

namespace {

using manifest::ActionSpec;
using manifest::Command;

// Used by scope_id_of to build ids and by parse_command_scope to take them apart. The id
// "plugins:manage" in query starts with it too, but has no slash and so isn't read as a command
// scope.
constexpr std::string_view SCOPE_PREFIX = "plugins:";

std::string scope_id_of(const Plugin& p, const Command& c) { return std::string(SCOPE_PREFIX) + p.id() + "/" + c.id; }

// Decides whether a command has a scope: query offers an enter item instead of a runnable one, and
// parse_command_scope rejects commands for which this is false. An optional argument counts too.
bool takes_input(const Command& c) { return c.argument || !c.form.empty() || c.list; }

// The pointer refers into p's manifest, so the caller must keep the plugin alive while using it.
// Null means no such command.
const Command* find_command(const Plugin& p, std::string_view id) {
    for (const Command& c : p.manifest.commands)
        if (c.id == id) return &c;
    return nullptr;
}

std::string section() { return tr("插件", "Plugins"); }

std::string resolved(const std::optional<manifest::Text>& t) { return t ? std::string(t->resolve()) : std::string(); }

std::string join_list(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += config::is_english() ? ", " : "、";
        out += p;
    }
    return out;
}

ItemAction plugin_settings_action() {
    return ItemAction(tr("插件设置", "Plugin Settings"), std::nullopt, actions::open_plugin_settings());
}

// The command's tint replaces the plugin's before parsing. If the command names a tint that
// parse_tint doesn't accept, the result is Gray, not the plugin's tint.
Tint tint_of(const Plugin& p, const Command& c) {
    const std::optional<std::string>& name = c.tint ? c.tint : p.manifest.tint;
    if (name)
        if (auto t = manifest::parse_tint(*name)) return *t;
    return Tint::Gray;
}

// The label follows the action that run_command hands to exec::run_action. An HTTP action reads
// Submit only when the command has a form to fill in.
std::string primary_label(const Command& c) {
    if (!c.action) return tr("运行", "Run");
    switch (c.action->type) {
    case ActionSpec::Type::Open: return tr("打开", "Open");
    case ActionSpec::Type::Http: return c.form.empty() ? tr("运行", "Run") : tr("提交", "Submit");
    case ActionSpec::Type::Script: return tr("运行", "Run");
    case ActionSpec::Type::Copy: return tr("复制", "Copy");
    case ActionSpec::Type::Paste: return tr("粘贴", "Paste");
    }
    return tr("运行", "Run");
}

// A list without an action is labelled Open because run_plugin_command opens the row's arg in that
// case.
std::string list_label(const manifest::ListSpec& list) {
    if (!list.action) return tr("打开", "Open");
    switch (list.action->type) {
    case ActionSpec::Type::Open: return tr("打开", "Open");
    case ActionSpec::Type::Copy: return tr("复制", "Copy");
    case ActionSpec::Type::Paste: return tr("粘贴", "Paste");
    case ActionSpec::Type::Http:
    case ActionSpec::Type::Script: return tr("运行", "Run");
    }
    return tr("运行", "Run");
}

}  // namespace

// ---- enabled plugins and scopes -------------------------------------------------

Result<std::shared_ptr<const Plugin>> enabled_plugin(std::string_view plugin_id) {
    const config::Snapshot cfg = config::current();
    // An absent entry means the extension is on; only an entry with enabled set to false stops
    // here.
    if (auto it = cfg->extensions.find("plugins"); it != cfg->extensions.end() && !it->second.enabled)
        return fail(tr("插件扩展已停用", "The Plugins extension is turned off"));
    const PluginSet set = plugin_set();
    for (const LoadedPlugin& entry : *set) {
        if (entry.id != plugin_id) continue;
        auto shared = entry.shared();
        // Tested before the state, so a plugin that failed to load is reported as having errors
        // even when it is also disabled.
        if (!shared) return fail(trf("插件 {} 出错", "Plugin {} has errors", plugin_id));
        if (plugin_state(entry, cfg->plugins) != PluginState::Enabled)
            return fail(trf("插件 {} 未启用", "Plugin {} isn't enabled", plugin_id));
        return shared;
    }
    return fail(trf("没有插件 {}", "No plugin {}", plugin_id));
}

std::optional<std::pair<std::shared_ptr<const Plugin>, std::string>> parse_command_scope(std::string_view scope_id) {
    if (!scope_id.starts_with(SCOPE_PREFIX)) return std::nullopt;
    std::string_view rest = scope_id.substr(SCOPE_PREFIX.size());
    // Splits at the first slash: "plugins:notes/add" gives plugin "notes" and command "add". Any
    // further slash stays in the command id.
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    auto plugin = enabled_plugin(rest.substr(0, slash));
    if (!plugin) return std::nullopt;
    const std::string command_id(rest.substr(slash + 1));
    const Command* c = find_command(**plugin, command_id);
    if (c == nullptr || !takes_input(*c)) return std::nullopt;
    // The shared pointer goes out with the id and keeps the manifest alive for the callers, who
    // look the command up again.
    return std::make_pair(std::move(*plugin), command_id);
}

std::string input_placeholder(const Command& c) {
    if (c.argument && c.argument->placeholder) return std::string(c.argument->placeholder->resolve());
    return c.list ? tr("输入要找的内容", "Type to search") : tr("输入内容", "Type here");
}

// ---- preference previews -------------------------------------------------------

std::optional<std::string> render_command_template(const Plugin& plugin, std::string_view text, std::string_view query) {
    auto parsed = tmpl::parse(text);
    if (!parsed) return std::nullopt;
    auto declared_plain = [&](const std::string& key) {
        for (const auto& p : plugin.manifest.preferences)
            if (p.id == key) return p.type != manifest::PreferenceType::Secret;
        return false;
    };
    // Tests every part before anything is resolved, so one unfit variable rejects the whole
    // template and no half-filled text comes out. Query, date and time pass; a preference passes
    // only when it is declared and not a secret.
    for (const auto& part : *parsed) {
        if (part.is_literal) continue;
        using K = tmpl::TemplateVar::Kind;
        const K k = part.var.kind;
        if (k == K::Query || k == K::Date || k == K::Time) continue;
        if (k == K::Pref && declared_plain(part.var.key)) continue;
        return std::nullopt;
    }
    TemplateVars vars;
    vars.query = std::string(query);
    vars.now = now_seconds();
    vars.pref = [&](std::string_view key) -> Result<std::string> {
        auto v = exec::pref_value(plugin, key);
        // The check above lets only non-secret preferences through, and exec::pref_value reports
        // errors only for secrets, so the empty fallback isn't expected to be used.
        return v ? std::move(*v) : std::string();
    };
    vars.clipboard = [] { return Result<std::string>(std::string()); };
    auto out = tmpl::render(*parsed, [&](const tmpl::TemplateVar& v) { return resolve_variable(v, vars); });
    if (!out) return std::nullopt;
    return std::move(*out);
}

// Any kind other than a preference is an error rather than empty text. An undeclared key still
// passes and yields the empty string from exec::pref_value.
Result<std::string> resolve_pref_only(const Plugin& plugin, const tmpl::TemplateVar& var) {
    if (var.kind != tmpl::TemplateVar::Kind::Pref)
        return fail(tr("MCP 服务器的环境变量只能引用 {{pref.*}}", "MCP server values may only use {{pref.*}}"));
    return exec::pref_value(plugin, var.key);
}

// ---- command items ----------------------------------------------------------------

ResultItem command_result(const std::shared_ptr<const Plugin>& plugin, const Command& c, uint32_t score,
                          std::string_view query) {
    // The item id is the command's scope id, the same one query gives to its enter item.
    ResultItem item(scope_id_of(*plugin, c), std::string(c.title.resolve()));
    const Icon icon = command_icon(*plugin, c.icon, c.tint);
    item.icon = icon;
    std::optional<std::string> preview;
    // Only an open command without a form previews its filled-in address, and only once there is
    // text. If render_command_template refuses the URL, the subtitle falls back to the command's
    // own, then the input hint, then the plugin name.
    if (c.action && c.action->type == ActionSpec::Type::Open && !query.empty() && c.form.empty())
        preview = render_command_template(*plugin, c.action->open()->url, query);
    if (preview)
        item.subtitle = std::move(*preview);
    else if (c.subtitle)
        item.subtitle = std::string(c.subtitle->resolve());
    else if (takes_input(c))
        item.subtitle = input_placeholder(c);
    else
        item.subtitle = std::string(plugin->manifest.name.resolve());
    item.section = section();
    item.accessories.push_back(Accessory::badge(std::string(plugin->manifest.name.resolve()), BadgeStyle::Neutral));
    item.action_label = primary_label(c);
    if (!c.form.empty()) {
        std::vector<ItemFormField> fields;
        for (const auto& f : c.form) {
            ItemFormField field;
            field.id = f.id;
            field.label = std::string(f.label.resolve());
            const std::string placeholder = resolved(f.placeholder);
            switch (f.type) {
            case manifest::FormFieldType::Text: field.kind = ItemFieldKind::text(placeholder, false); break;
            case manifest::FormFieldType::Textarea: field.kind = ItemFieldKind::text(placeholder, true); break;
            case manifest::FormFieldType::Select: {
                std::vector<std::pair<std::string, std::string>> options;
                for (const auto& o : f.options) options.emplace_back(std::string(o.title.resolve()), o.value);
                field.kind = ItemFieldKind::select(std::move(options));
                break;
            }
            }
            // A default that can't be rendered leaves the field empty but still shown. run_command
            // renders defaults the same way when no value was submitted.
            if (f.default_value) field.default_value = render_command_template(*plugin, *f.default_value, query).value_or("");
            field.required = f.required;
            fields.push_back(std::move(field));
        }
        item.form = std::move(fields);
    }
    // The handler can run after this call has returned, so it owns what it needs: the shared
    // plugin, copies of the id and query, and the icon. An empty set of values is passed on as no
    // form.
    item.handler = ItemHandler([plugin, id = c.id, q = std::string(query), icon](const FormValues& values) {
        return run_command(plugin, id, q, icon, values.empty() ? std::nullopt : std::optional<FormValues>(values));
    });
    item.actions.push_back(plugin_settings_action());
    item.score = score;
    return item;
}

Result<Outcome> run_command(const std::shared_ptr<const Plugin>& plugin, std::string_view command_id,
                            std::string_view query, const Icon& icon, const std::optional<FormValues>& form) {
    // The item may have been shown before the plugin was turned off or its
    // permissions changed: it runs only while the plugin is enabled.
    if (auto enabled = enabled_plugin(plugin->id()); !enabled) return fail(std::move(enabled.error()));
    // The command comes from the plugin held by the item; the enabled_plugin call above serves
    // only as a gate.
    const Command* c = find_command(*plugin, command_id);
    if (c == nullptr) return fail(trf("插件里已经没有命令 {}", "The plugin no longer has command {}", command_id));
    const std::string title(c->title.resolve());
    // Three cases: an error from reading a preference ends the run, a filled optional is the
    // set-up page to show, and an empty one lets the run go on.
    auto missing = missing_prefs_result(*plugin, icon, title);
    if (!missing) return fail(std::move(missing.error()));
    if (*missing) return Outcome::make_detail(std::move(**missing));
    // A list command's rows run through run_plugin_command instead. This point is reached from the
    // plain command item, which query_for shows while the text is shorter than min_query_length.
    if (c->list)
        return Outcome::make_text(trf("「{}」：先在搜索框里输入要找的内容", "“{}”: type what you're looking for in the search bar first", title));
    // An optional argument may stay blank. For a required one, text of only spaces is refused like
    // empty text.
    if (c->argument && c->argument->required && util::trim(query).empty()) {
        std::string hint = c->argument->placeholder ? std::string(c->argument->placeholder->resolve()) : tr("内容", "something");
        return Outcome::make_text(trf("「{}」需要输入内容：在搜索框里输入{}", "“{}” needs input: type {} in the search bar", title, hint));
    }
    std::map<std::string, std::string> values;
    std::vector<std::string> blank;
    // Each field takes its submitted value, else its rendered default, else an empty string; a
    // submitted empty value doesn't bring the default back. Blank required fields are gathered so
    // that one message names them all, as in "Title, Body".
    for (const auto& f : c->form) {
        std::string v;
        if (form && form->contains(f.id))
            v = form->at(f.id);
        else if (f.default_value)
            v = render_command_template(*plugin, *f.default_value, query).value_or("");
        if (f.required && util::trim(v).empty()) blank.emplace_back(f.label.resolve());
        values[f.id] = std::move(v);
    }
    if (!blank.empty()) return Outcome::make_text(trf("「{}」还没填：{}", "“{}” is missing: {}", title, join_list(blank)));
    if (!c->action) return fail(trf("「{}」没有动作", "“{}” has no action", title));
    exec::ActionContext ctx;
    ctx.icon = icon;
    ctx.plugin = plugin;
    ctx.title = title;
    ctx.query = std::string(query);
    ctx.form = std::move(values);
    return exec::run_action(ctx, *c->action);
}

// ---- list commands ------------------------------------------------------------------

std::vector<ResultItem> run_list(ListCache& cache, const std::shared_ptr<const Plugin>& plugin, const Command& c,
                                 const manifest::ListSpec& list, std::string_view text) {
    const Icon icon = command_icon(*plugin, c.icon, c.tint);
    const std::string title(c.title.resolve());
    const std::string scope = scope_id_of(*plugin, c);
    // One cache slot per command, so a new text replaces the previous outcome: typing "a", "ab"
    // and "a" again runs the script three times.
    const std::string key = plugin->id() + "/" + c.id;
    // At least one second: with cache_seconds of 0, the same text is still answered from the cache
    // within that second.
    const auto lifetime = std::chrono::seconds(std::max<uint64_t>(list.cache_seconds, 1));

    std::optional<std::variant<std::vector<ListItem>, std::string>> outcome;
    {
        // The outcome is copied out under the lock, which is released before the script runs, so a
        // slow script doesn't hold up other lists. Two calls with the same text can therefore both
        // run it, and the later store wins.
        std::lock_guard lock(cache.mu);
        auto it = cache.entries.find(key);
        if (it != cache.entries.end() && it->second.query == text &&
            std::chrono::steady_clock::now() - it->second.made < lifetime)
            outcome = it->second.outcome;
    }
    if (!outcome) {
        // Shared between the preference resolver and mask_secrets, so that an error can be masked
        // by what this run used.
        auto used = std::make_shared<exec::UsedSecrets>();
        TemplateVars vars;
        vars.query = std::string(text);
        vars.now = now_seconds();
        vars.pref = exec::list_pref_resolver(plugin, used);
        vars.clipboard = [] { return Result<std::string>(std::string()); };
        exec::ScriptRequest req;
        req.path = list.script.path;
        req.args = list.script.args;
        req.env = list.script.env;
        // Without timeout_ms the limit is 1000 ms.
        req.limit = std::chrono::milliseconds(list.script.timeout_ms ? static_cast<int64_t>(*list.script.timeout_ms) : 1000);
        auto out = exec::run_script(*plugin, title, req, vars);
        Result<std::vector<ListItem>> items =
            out ? parse_list_output(*out, plugin->dir) : Result<std::vector<ListItem>>(std::unexpected(out.error()));
        // The variant holds rows on success and text on failure. The text is masked before it is
        // stored, so the cache and the error row both get the masked form.
        if (items)
            outcome = std::move(*items);
        else
            outcome = exec::mask_secrets(items.error(), *used).to_string();
        std::lock_guard lock(cache.mu);
        // Failures are cached like rows, so a failing script isn't started again for the same text
        // until the entry expires. The time is taken after the script has ended: a 3 s run with a
        // 10 s lifetime is reused until about 13 s after its start.
        cache.entries[key] = ListCache::Entry{std::string(text), std::chrono::steady_clock::now(), *outcome};
    }

    std::vector<ResultItem> results;
    if (const std::string* message = std::get_if<std::string>(&*outcome)) {
        ResultItem row(scope + "#error", trf("「{}」出错", "“{}” failed", title));
        // The subtitle gets the first line and the handler the whole message. For "bad\r\nmore"
        // the cut leaves "bad\r", and the carriage return is then dropped. Without a newline, find
        // gives npos and substr takes everything.
        const size_t nl = message->find('\n');
        std::string first = message->substr(0, nl);
        if (nl != std::string::npos && first.ends_with('\r')) first.pop_back();
        row.subtitle = std::move(first);
        row.section = section();
        row.icon = Icon::symbol("triangle-alert", Tint::Red);
        row.action_label = tr("查看错误", "Show Error");
        row.handler = actions::text_outcome(*message);
        row.score = 1000;
        results.push_back(std::move(row));
        return results;
    }
    const auto& items = std::get<std::vector<ListItem>>(*outcome);
    for (size_t i = 0; i < items.size(); ++i) {
        const ListItem& li = items[i];
        const std::string* uid = li.field("uid");
        // A uid keeps the row's id steady when the script's order changes; otherwise the index is
        // used, as in "plugins:notes/find#0". The title is read with at(), which throws when it is
        // absent, so parse_list_output must have set it.
        ResultItem row(scope + "#" + (uid ? *uid : std::to_string(i)), li.fields.at("title"));
        if (const std::string* s = li.field("subtitle")) row.subtitle = *s;
        row.section = section();
        if (li.icon)
            row.icon = li.icon->kind == ListItemIcon::Kind::FileIcon ? Icon::file(li.icon->path.string())
                                                                      : Icon::image(li.icon->path.string());
        else
            row.icon = icon;
        row.accessories.push_back(Accessory::badge(std::string(plugin->manifest.name.resolve()), BadgeStyle::Neutral));
        row.action_label = list_label(list);
        if (li.valid) {
            // The fields are copied into the handler because items belongs to this call's outcome.
            // The text goes along as the query the row was listed for.
            row.handler = ItemHandler([plugin, id = c.id, q = std::string(text), fields = li.fields,
                                       row_icon = row.icon](const FormValues&) {
                return actions::run_plugin_command(plugin, id, q, fields, row_icon);
            });
        } else {
            // An invalid row does nothing when run, but still gets the copy action below.
            row.handler = ItemHandler([](const FormValues&) { return Result<Outcome>(Outcome::done()); }, true);
        }
        // The first one present wins: copy_text, then arg, then title.
        const std::string copy = li.copy_text ? *li.copy_text : li.field("arg") ? *li.field("arg") : li.fields.at("title");
        row.actions.emplace_back(tr("复制", "Copy"), std::string("⌘C"), actions::copy_text(copy));
        row.score = static_cast<uint32_t>(1000 - i);
        results.push_back(std::move(row));
    }
    return results;
}

// ---- links --------------------------------------------------------------------------

namespace {

// Whether a link's query can only reach an encoded part of this open URL.
bool link_may_open(const Plugin& plugin, const std::string& url) {
    if (url.starts_with("{{")) return false;
    // The scheme must be literal text before the first colon. A URL without a colon is refused,
    // and so is one like "ht{{query}}:x", where a variable would shape the scheme.
    const size_t colon = url.find(':');
    if (colon == std::string::npos || url.substr(0, colon).find("{{") != std::string::npos) return false;
    // Lowercased for the lookup, so a URL starting with "HTTPS:" is checked as "https".
    if (!plugin.permissions.open_schemes.contains(util::ascii_lower(url.substr(0, colon)))) return false;
    auto parsed = tmpl::parse(url);
    if (!parsed) return false;
    for (const auto& part : *parsed) {
        // Only query parts are tested for the url filter, because the query is the one value the
        // link supplies.
        if (part.is_literal || part.var.kind != tmpl::TemplateVar::Kind::Query) continue;
        if (std::find(part.filters.begin(), part.filters.end(), tmpl::TemplateFilter::Url) == part.filters.end())
            return false;
    }
    return true;
}

}  // namespace

PluginLink plan_plugin_link(std::string_view plugin_id, std::string_view command_id, std::string_view q) {
    // The kind starts as Failed, so the early returns only need to fill in error.
    PluginLink link;
    auto plugin = enabled_plugin(plugin_id);
    if (!plugin) {
        link.error = plugin.error().to_string();
        return link;
    }
    const Command* c = find_command(**plugin, command_id);
    if (c == nullptr) {
        link.error = trf("插件 {} 没有命令 {}", "Plugin {} has no command {}", plugin_id, command_id);
        return link;
    }
    ResultItem item = command_result(*plugin, *c, 1000, q);
    // Only an open command with nothing left to ask for qualifies. If a required argument is
    // blank, the link falls through to OpenScope, since takes_input is true for that command.
    const bool runs_now = c->form.empty() && !c->list && c->action && c->action->type == ActionSpec::Type::Open &&
                          (!c->argument || !c->argument->required || !util::trim(q).empty());
    // The order matters: runs_now has established that the action exists and is an open one before
    // its URL is read.
    if (runs_now && link_may_open(**plugin, c->action->open()->url)) {
        link.kind = PluginLink::Kind::RunNow;
        link.item = std::move(item);
    } else if (takes_input(*c)) {
        link.kind = PluginLink::Kind::OpenScope;
        link.scope = scope_id_of(**plugin, *c);
    } else {
        link.kind = PluginLink::Kind::Keyword;
        // What is left takes no input, for example a script command without argument, form or
        // list. Its title stands in when it has no keywords.
        link.keyword = c->keywords.empty() ? std::string(c->title.resolve()) : c->keywords.front();
    }
    return link;
}

// ---- the provider --------------------------------------------------------------------

Status PluginsProvider::start() { return plugins::start(); }

std::vector<ResultItem> PluginsProvider::query(std::string_view q, std::stop_token) {
    std::vector<ResultItem> out;
    if (util::trim(q).empty()) return out;
    static const matcher::Keywords manage_keywords{"插件管理", "管理插件", "插件", "manage plugins",
                                                   "plugins", "plugin manager", "extensions"};
    // Scored before the extension switch is read, so the row leading to the plugin settings still
    // turns up while the Plugins extension is off.
    const std::optional<uint32_t> manage = matcher::best_score(q, manage_keywords);
    if (manage) {
        ResultItem m("plugins:manage", tr("插件管理", "Manage Plugins"));
        m.subtitle = tr("启用插件、填写偏好设置、新建插件", "Turn plugins on, fill in their settings, create your own");
        m.section = tr("命令", "Commands");
        m.icon = Icon::symbol("puzzle", Tint::Blue);
        m.action_label = tr("打开设置", "Open Settings");
        m.handler = actions::open_plugin_settings();
        m.score = *manage;
        out.push_back(std::move(m));
    }
    const config::Snapshot cfg = config::current();
    if (auto it = cfg->extensions.find("plugins"); it != cfg->extensions.end() && !it->second.enabled) return out;
    const PluginSet set = plugin_set();
    const matcher::Query query(q);  // prepared once for every command's texts
    for (const LoadedPlugin& entry : *set) {
        auto plugin = entry.shared();
        if (!plugin || plugin_state(entry, cfg->plugins) != PluginState::Enabled) continue;
        for (const Command& c : plugin->manifest.commands) {
            // These are views into the manifest, which the shared pointer of this loop keeps
            // alive. Title texts join the keywords, so either can match.
            std::vector<std::string_view> candidates(c.keywords.begin(), c.keywords.end());
            for (std::string_view t : c.title.texts()) candidates.push_back(t);
            std::optional<uint32_t> best;
            // When strip_keyword accepts the text for some candidate, the command scores 1000 and
            // the matching below is skipped.
            if (takes_input(c))
                for (std::string_view cand : candidates)
                    if (shared::query_text::strip_keyword(q, cand)) best = 1000;
            if (!best) {
                for (std::string_view cand : candidates) {
                    // Only the score counts: no match is made.
                    const uint32_t score = matcher::match_score(query, matcher::SearchKeys::make(cand).view());
                    // Scores under 550 are dropped and the highest of the rest counts: 540, 600
                    // and 580 give 600, while 540 alone leaves the command out.
                    if (score >= 550 && (!best || score > *best)) best = score;
                }
            }
            if (!best) continue;
            if (!takes_input(c)) {
                // The query is empty because the typed text only served to find the command and
                // isn't input for it.
                out.push_back(command_result(plugin, c, *best, ""));
                continue;
            }
            const std::string scope = scope_id_of(*plugin, c);
            // This item enters the scope instead of running the command, so missing preferences or
            // input come up later, when an item inside the scope is run.
            ResultItem item(scope, std::string(c.title.resolve()));
            item.subtitle = c.subtitle ? std::string(c.subtitle->resolve())
                                       : trf("按 Tab 进入后输入：{}", "Press Tab, then type: {}", input_placeholder(c));
            item.section = section();
            item.icon = command_icon(*plugin, c.icon, c.tint);
            item.accessories.push_back(Accessory::badge(std::string(plugin->manifest.name.resolve()), BadgeStyle::Neutral));
            item.accessories.push_back(Accessory::keycaps({"Tab"}));
            item.action_label = tr("进入", "Open");
            item.handler = actions::enter_scope(scope);
            item.handler.keep_open = true;
            item.scope = scope;
            item.actions.push_back(plugin_settings_action());
            item.score = *best;
            out.push_back(std::move(item));
        }
    }
    return out;
}

std::optional<Scope> PluginsProvider::scope_for(std::string_view scope_id) {
    // Parsing checks again that the plugin is enabled, so the scope of a plugin turned off
    // meanwhile yields nothing.
    auto parsed = parse_command_scope(scope_id);
    if (!parsed) return std::nullopt;
    const Plugin& p = *parsed->first;
    const Command* c = find_command(p, parsed->second);
    if (c == nullptr) return std::nullopt;
    Scope s;
    s.id = std::string(scope_id);
    // A plugin with a single command lends the scope its own name; with several, the command's
    // title tells the scopes apart.
    s.title = p.manifest.commands.size() == 1 ? std::string(p.manifest.name.resolve()) : std::string(c->title.resolve());
    const Icon icon = command_icon(p, c->icon, c->tint);
    // A symbol icon carries a tint to reuse; for other kinds tint_of takes it from the command or
    // the manifest.
    s.tint = icon.kind == Icon::Kind::Symbol ? icon.tint : tint_of(p, *c);
    s.placeholder = c->form.empty() ? input_placeholder(*c)
                                    : tr("在下面填写，回车提交 · Esc 返回", "Fill in the form, then press Return · Esc to go back");
    return s;
}

std::vector<ResultItem> PluginsProvider::query_for(std::string_view scope_id, std::string_view text) {
    auto parsed = parse_command_scope(scope_id);
    if (!parsed) return {};
    const Command* c = find_command(*parsed->first, parsed->second);
    if (c == nullptr) return {};
    // Text that is too short falls through to the command item without starting the script: with
    // min_query_length 2, "a" gives that one item and "ab" runs the list. With 0 the script runs
    // for empty text too.
    if (c->list && util::char_count(text) >= c->list->min_query_length)
        return run_list(cache_, parsed->first, *c, *c->list, text);
    return {command_result(parsed->first, *c, 1000, text)};
}

}  // namespace tovra::providers::plugins

namespace tovra::actions {

// Row handlers made by run_list end here. The checks follow run_command's order, but no form or
// argument is examined, since the row's fields supply the values.
Result<Outcome> run_plugin_command(const std::shared_ptr<const providers::plugins::Plugin>& plugin,
                                   std::string_view command_id, std::string_view query,
                                   const std::map<std::string, std::string>& item, const Icon& icon) {
    namespace pp = providers::plugins;
    // A row listed before the plugin was turned off (or its consent went stale) doesn't run.
    if (auto enabled = pp::enabled_plugin(plugin->id()); !enabled) return fail(std::move(enabled.error()));
    const pp::manifest::Command* c = nullptr;
    for (const auto& cmd : plugin->manifest.commands)
        if (cmd.id == command_id) c = &cmd;
    if (c == nullptr) return fail(trf("插件里已经没有命令 {}", "The plugin no longer has command {}", command_id));
    const std::string title(c->title.resolve());
    auto missing = pp::missing_prefs_result(*plugin, icon, title);
    if (!missing) return fail(std::move(missing.error()));
    if (*missing) return Outcome::make_detail(std::move(**missing));
    // The fallback for a list that names no action. It must outlive action, which may refer to it
    // until run_action returns. The command's own action isn't consulted for rows.
    pp::manifest::ActionSpec open_arg;
    open_arg.type = pp::manifest::ActionSpec::Type::Open;
    open_arg.payload = pp::manifest::OpenSpec{"{{item.arg}}"};
    const pp::manifest::ActionSpec& action = (c->list && c->list->action) ? *c->list->action : open_arg;
    pp::exec::ActionContext ctx;
    ctx.icon = icon;
    ctx.plugin = plugin;
    ctx.title = title;
    ctx.query = std::string(query);
    ctx.item = item;
    return pp::exec::run_action(ctx, action);
}

}  // namespace tovra::actions
