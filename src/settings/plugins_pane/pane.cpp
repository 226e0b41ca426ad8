#include "settings/plugins_pane/pane.hpp"

#include <cstdio>

#include "config/data_dir.hpp"
#include "config/extensions.hpp"
#include "config/secrets.hpp"
#include "config/store.hpp"
#include "engine/engine.hpp"
#include "engine/shared_actions.hpp"
#include "mcp/ipc.hpp"
#include "mcp/plugin_dev.hpp"
#include "providers/plugins/plugins.hpp"
#include "providers/plugins/settings.hpp"
#include "util/fs.hpp"
#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::settings::plugins_pane {

namespace fs = std::filesystem;
namespace plugins = providers::plugins;
using plugins::manifest::PreferenceType;

namespace {

Status run_handler(const ItemHandler& h) {
    auto r = h();
    if (!r) return fail(r.error());
    return {};
}

std::string join(const std::vector<std::string>& items, bool english) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += english ? "; " : "；";
        out += items[i];
    }
    return out;
}

std::string saved_placeholder() { return tr("已存入密钥环（输入新值可替换）", "Saved in the keyring (type to replace)"); }

const std::string& stored_pref(const std::map<std::string, config::PluginSettings>& plugins_cfg, const std::string& plugin,
                               const std::string& pref) {
    static const std::string EMPTY;
    auto it = plugins_cfg.find(plugin);
    if (it == plugins_cfg.end()) return EMPTY;
    auto p = it->second.prefs.find(pref);
    return p == it->second.prefs.end() ? EMPTY : p->second;
}

std::optional<std::string> current_value(const std::map<std::string, config::PluginSettings>& plugins_cfg,
                                         const std::string& plugin, const plugins::manifest::Preference& pref) {
    if (auto it = plugins_cfg.find(plugin); it != plugins_cfg.end())
        if (auto p = it->second.prefs.find(pref.id); p != it->second.prefs.end()) return p->second;
    return pref.default_value;
}

}  // namespace

Ports default_ports() {
    Ports p;
    p.fetch_index = [] { return registry::fetch_index(registry::base_url(*config::current())); };
    p.install = [](const std::string& id) { return registry::install(id); };
    p.open = [](const std::string& t) { return run_handler(actions::open_target(t)); };
    p.reveal = [](const std::string& path) { return run_handler(actions::reveal_in_finder(path)); };
    p.scaffold = [](const fs::path& folder, std::string_view id) { return mcp::plugin_dev::scaffold_plugin(folder, id); };
    p.get_secret = [](const std::string& plugin, const std::string& pref) { return secrets::get_plugin_secret(plugin, pref); };
    p.set_secret = [](const std::string& plugin, const std::string& pref, const std::string& value) {
        return secrets::set_plugin_secret(plugin, pref, value);
    };
    p.provider_ids = [] {
        const engine::Engine* e = engine::EngineGlobal::get();
        return e ? e->provider_ids() : std::vector<std::string>{};
    };
    return p;
}

PluginsPane::PluginsPane(Ports ports) : ports_(std::move(ports)) {}
PluginsPane::~PluginsPane() = default;

void PluginsPane::redraw() {
    if (on_redraw) on_redraw();
}

void PluginsPane::set_status_error(std::string text) { status = {PaneStatus::Kind::Error, std::move(text)}; }
void PluginsPane::set_ok(std::string text) { status = {PaneStatus::Kind::Ok, std::move(text)}; }
void PluginsPane::set_error(const Error& e) { status = {PaneStatus::Kind::Error, e.to_string()}; }

void PluginsPane::before_render() {
    if (auto id = mcp::ipc::PENDING_PLUGIN_SELECTION.take()) select_plugin(std::move(*id));
    if (selected() && !plugins::find_plugin(*selected())) plugin_state_.selected.reset();
    rebuild_pref_inputs();
}

// ---- opening things ----

void PluginsPane::open(const Result<std::string>& target) {
    Status r = target ? ports_.open(*target) : Status(fail(target.error()));
    if (!r) set_error(r.error());
    redraw();
}

void PluginsPane::open_plugins_folder() {
    auto dir = plugins::plugins_dir();
    open(dir ? Result<std::string>(util::lossy_utf8(dir->string())) : Result<std::string>(fail(dir.error())));
}
void PluginsPane::open_center_page() { open(std::string(CENTER_PAGE)); }
void PluginsPane::open_developer_docs() { open(std::string(config::is_english() ? DOCS_EN : DOCS_ZH)); }
void PluginsPane::open_homepage(const std::string& url) { open(url); }

// ---- the plugin list ----

void PluginsPane::reload() {
    auto set = plugins::reload();
    size_t broken = 0;
    for (const auto& p : *set)
        if (!p.loaded()) ++broken;
    set_ok(trf("已重新加载 {} 个插件，{} 个出错", "Reloaded {} plugins, {} with errors", set->size(), broken));
    inputs_for.reset();
    rebuild_pref_inputs();
    redraw();
}

void PluginsPane::new_plugin() {
    auto made = [&]() -> Result<fs::path> {
        auto dir = plugins::plugins_dir();
        if (!dir) return fail(dir.error());
        auto exists = [](const fs::path& p) {
            std::error_code ec;
            auto st = fs::symlink_status(p, ec);
            return !ec && st.type() != fs::file_type::not_found;
        };
        std::optional<std::string> name;
        if (!exists(*dir / TEMPLATE_ID)) name = std::string(TEMPLATE_ID);
        for (int n = 2; !name && n <= 999; ++n) {
            std::string candidate = fmt::format("{}-{}", TEMPLATE_ID, n);
            if (!exists(*dir / candidate)) name = candidate;
        }
        if (!name)
            return fail(trf("{} 里的示例插件太多了，先删掉几个", "Too many example plugins in {}; remove some first",
                            util::path_text(*dir)));
        const fs::path folder = *dir / *name;
        if (auto s = ports_.scaffold(folder, *name); !s) return fail(s.error());
        return folder;
    }();
    if (!made) {
        set_error(made.error());
        redraw();
        return;
    }
    if (auto r = ports_.reveal(util::lossy_utf8((*made / "plugin.json").string())); !r)
        util::warn("在文件管理器中显示新插件失败：" + r.error().to_string());
    plugins::reload();
    select_plugin(plugins::folder_id(*made));
    set_ok(trf("已在 {} 生成模板插件：改好 plugin.json 后在这里启用", "Created a template plugin in {}. Edit plugin.json, then turn it on here.",
               config::tilde_path(*made)));
    redraw();
}

void PluginsPane::select_plugin(std::optional<std::string> id) {
    plugin_state_.selected = std::move(id);
    plugin_state_.awaiting_consent.reset();
    status = {};
    rebuild_pref_inputs();
    redraw();
}

void PluginsPane::row_clicked(const std::string& id) {
    if (selected() == id) select_plugin(std::nullopt);
    else select_plugin(id);
}

void PluginsPane::switch_plugin(const LoadedPlugin& plugin, bool on) { config::update_plugin_enabled(*this, plugin, on); }
void PluginsPane::allow_consent(const LoadedPlugin& plugin) { config::enable_plugin(*this, plugin); }
void PluginsPane::cancel_consent() {
    plugin_state_.awaiting_consent.reset();
    redraw();
}

void PluginsPane::set_builtin_enabled(const std::string& provider_id, bool on) {
    config::update_extension_enabled_for_plugins(*this, provider_id, on);
}

// ---- the plugin center ----

void PluginsPane::load_center() {
    if (center.kind == CenterState::Kind::Loading) return;
    center = {CenterState::Kind::Loading, nullptr, {}};
    redraw();
    std::weak_ptr<int> alive = alive_;
    auto fetch = ports_.fetch_index;
    util::Executor* fg = ports_.foreground;
    ports_.background->post([this, alive, fetch, fg] {
        auto result = fetch();
        fg->post([this, alive, result = std::move(result)]() mutable {
            if (alive.expired()) return;  // the window closed meanwhile
            apply_center_result(std::move(result));
        });
    });
}

void PluginsPane::apply_center_result(Result<registry::Index> result) {
    if (result) center = {CenterState::Kind::Loaded, std::make_shared<const registry::Index>(std::move(*result)), {}};
    else center = {CenterState::Kind::Failed, nullptr, result.error().to_string()};
    check_offered_listed();
    redraw();
}

void PluginsPane::check_offered_listed() {
    if (!offered || center.kind != CenterState::Kind::Loaded || !center.index) return;
    for (const auto& l : center.index->plugins)
        if (l.id == *offered) return;
    // The link named an id the center doesn't list: there is nothing to click.
    set_error(Error(trf("插件中心里没有 {}", "{} isn't in the plugin center", *offered)));
    offered.reset();
    scroll_to_offered = false;
}

namespace {

std::string builtin_message(const std::string& id) {
    return trf("{} 是 Tovra 自带的插件，已经装好了，不需要从插件中心安装：在「设置 › 插件」里启用即可",
               "{} comes bundled with Tovra, so there's nothing to install: turn it on in Settings › Plugins", id);
}

}  // namespace

void PluginsPane::install_from_center(const std::string& id) {
    if (registry::is_builtin_id(id)) {
        plugin_state_.selected = id;
        plugin_state_.awaiting_consent.reset();
        set_ok(builtin_message(id));
        redraw();
        return;
    }
    if (installing) return;
    installing = id;
    offered.reset();
    set_ok(trf("正在从插件中心安装 {}…", "Installing {} from the plugin center…", id));
    redraw();
    std::weak_ptr<int> alive = alive_;
    auto install = ports_.install;
    util::Executor* fg = ports_.foreground;
    ports_.background->post([this, alive, install, fg, id] {
        auto result = install(id);
        fg->post([this, alive, id, result = std::move(result)]() mutable {
            if (alive.expired()) return;
            apply_install_result(std::move(result), id);
        });
    });
}

void PluginsPane::apply_install_result(Result<registry::PluginInstallOutcome> result, const std::string&) {
    installing.reset();
    if (!result) {
        set_error(result.error());
        redraw();
        return;
    }
    const auto& o = *result;
    auto found = plugins::find_plugin(o.id);
    const bool enabled = found && plugins::plugin_state(*found, config::current()->plugins) == PluginState::Enabled;
    plugin_state_.selected = o.id;
    inputs_for.reset();
    if (enabled) plugin_state_.awaiting_consent.reset();
    else plugin_state_.awaiting_consent = o.id;
    if (o.up_to_date) set_ok(trf("{} 已是最新", "{} is already up to date", o.id));
    else if (o.previous) set_ok(trf("已更新 {}：{} → {}", "Updated {}: {} → {}", o.id, *o.previous, o.version));
    else set_ok(trf("已安装 {} {}：确认权限后启用", "Installed {} {}. Review its permissions to turn it on.", o.id, o.version));
    redraw();
}

void PluginsPane::offer_from_center(const std::string& id) {
    if (registry::is_builtin_id(id)) {
        install_from_center(id);  // selects the bundled plugin and says so; nothing is downloaded
        return;
    }
    offered = id;
    scroll_to_offered = true;
    set_ok(trf("插件中心的 {} 列在下方：确认后点它的「安装」或「更新」按钮", 
               "{} from the plugin center is listed below: click its Install or Update button to go ahead", id));
    if (center.kind == CenterState::Kind::NotLoaded || center.kind == CenterState::Kind::Failed) {
        load_center();
        return;
    }
    check_offered_listed();
    redraw();
}

// ---- preferences ----

PrefInput* PluginsPane::find_input(std::string_view pref_id) {
    for (auto& p : pref_inputs)
        if (p.pref_id == pref_id) return &p;
    return nullptr;
}

void PluginsPane::rebuild_pref_inputs() {
    if (inputs_for == selected() && (inputs_for || pref_inputs.empty())) return;
    inputs_for = selected();
    pref_inputs.clear();
    if (!selected()) return;
    auto found = plugins::find_plugin(*selected());
    if (!found || !found->loaded() || !ports_.make_input) return;
    const auto plugin = found->shared();
    const auto cfg = config::current();
    const std::string plugin_id = plugin->id();
    for (const auto& pref : plugin->manifest.preferences) {
        if (pref.type != PreferenceType::Text && pref.type != PreferenceType::Secret) continue;
        const bool secret = pref.type == PreferenceType::Secret;
        std::string initial, placeholder;
        bool saved = false;
        if (secret) {
            auto stored = ports_.get_secret(plugin_id, pref.id);
            if (!stored) set_error(stored.error());
            else if (*stored && !stored->value().empty()) {
                saved = true;
                placeholder = saved_placeholder();
            }
        } else {
            initial = stored_pref(cfg->plugins, plugin_id, pref.id);
        }
        if (!saved) {
            if (pref.placeholder) placeholder = std::string(pref.placeholder->resolve());
            else if (pref.default_value) placeholder = *pref.default_value;
        }
        auto input = ports_.make_input(placeholder, initial, secret,
                                       [this, plugin_id, pref_id = pref.id, secret](config::TextFieldEvent e) {
                                           save_pref_input(plugin_id, pref_id, secret, e);
                                       });
        pref_inputs.push_back({pref.id, std::move(input), saved, secret});
    }
}

void PluginsPane::save_pref_input(const std::string& plugin_id, const std::string& pref_id, bool secret,
                                  config::TextFieldEvent event) {
    if (!config::commits(event)) return;
    PrefInput* in = find_input(pref_id);
    if (!in || !in->input) return;
    const std::string text = in->input->text();
    if (secret) {
        if (util::trim(text).empty()) return;
        if (auto r = ports_.set_secret(plugin_id, pref_id, text); !r) {
            set_error(r.error());
            redraw();
            return;
        }
        set_ok(tr("已存入密钥环", "Saved to the keyring"));
        in->saved_in_keychain = true;
        in->input->set_text("");
        in->input->set_placeholder(saved_placeholder());
        redraw();
        return;
    }
    const std::string trimmed = util::trim_copy(text);
    if (trimmed == stored_pref(config::current()->plugins, plugin_id, pref_id)) return;
    auto r = config::update([&](config::Config& c) { c.set_plugin_pref(plugin_id, pref_id, trimmed); });
    if (!r) {
        util::warn("保存插件设置失败：" + r.error().to_string());
        set_status_error(tr("保存设置失败：", "Couldn't save settings: ") + r.error().to_string());
    }
    redraw();
}

void PluginsPane::choose_select_option(const std::string& plugin_id, const std::string& pref_id, const std::string& value) {
    config::update_plugin_pref(*this, plugin_id, pref_id, value);
}

void PluginsPane::set_pref_flag(const std::string& plugin_id, const std::string& pref_id, bool on) {
    config::update_plugin_flag(*this, plugin_id, pref_id, on);
}

void PluginsPane::clear_secret(const std::string& plugin_id, const std::string& pref_id) {
    if (auto r = ports_.set_secret(plugin_id, pref_id, ""); !r) {
        set_error(r.error());
    } else {
        set_ok(tr("已从密钥环删除", "Removed from the keyring"));
        if (PrefInput* in = find_input(pref_id)) {
            in->saved_in_keychain = false;
            if (in->input) in->input->set_placeholder(tr("未设置", "Not set"));
        }
    }
    redraw();
}

// ---- models ----

std::string empty_user_plugins_text() {
    return tr("还没有安装插件。把插件文件夹放进插件文件夹，或点「新建插件」从模板开始。",
              "No plugins installed yet. Drop a plugin folder into the plugins folder, or click New Plugin to start from a "
              "template.");
}

RowModel plugin_row(const PluginsPane& pane, const LoadedPlugin& plugin,
                    const std::map<std::string, config::PluginSettings>& plugins_cfg) {
    RowModel m;
    m.id = plugin.id;
    const PluginState state = plugins::plugin_state(plugin, plugins_cfg);
    m.expanded = pane.selected() == plugin.id;
    const std::string badge = plugin.user_plugin ? tr("用户插件", "User plugin") : tr("自带", "Bundled");
    if (const auto* p = plugin.loaded()) {
        m.title = std::string(p->manifest.name.resolve());
        m.subtitle = fmt::format("v{} · {} · {}", p->manifest.version, p->manifest.author, badge);
        Icon icon = plugins::command_icon(*p, std::nullopt, std::nullopt);
        m.icon = icon.kind == Icon::Kind::Symbol ? icon : Icon::symbol("puzzle", Tint::Gray);
    } else {
        m.title = plugin.id;
        m.icon = Icon::symbol("triangle-alert", Tint::Red);
        m.subtitle = plugin.problems().empty() ? badge : badge + " · " + join(plugin.problems(), config::is_english());
    }
    switch (state) {
        case PluginState::Enabled: break;
        case PluginState::Disabled: m.state = StateLabel{tr("已停用", "disabled"), false}; break;
        case PluginState::NeedsConsent: m.state = StateLabel{tr("权限有变化，待确认", "needs permission review"), true}; break;
        case PluginState::Error: m.state = StateLabel{tr("出错", "error"), true}; break;
    }
    if (pane.center.kind == CenterState::Kind::Loaded && pane.center.index) {
        for (const auto& l : pane.center.index->plugins)
            if (l.id == plugin.id) {
                m.update_available = registry::listing_status(l, plugins_cfg, {plugin}).kind ==
                                     registry::ListingStatus::Kind::UpdateAvailable;
                break;
            }
    }
    m.has_switch = state != PluginState::Error;
    m.checked = state == PluginState::Enabled;
    m.switch_label = trf("启用{}", "Enable {}", m.title);
    if (pane.consent_pending() == plugin.id) {
        std::vector<std::string> lines;
        if (const auto* p = plugin.loaded())
            for (const auto& t : p->permissions.describe()) lines.push_back("• " + t);
        if (lines.empty()) lines.push_back(tr("没有额外权限（只在 Tovra 里显示内容）", "No extra permissions"));
        m.consent = std::move(lines);
    }
    return m;
}

std::string listing_permissions(const registry::Listing& l) {
    const bool en = config::is_english();
    const std::vector<std::string>* list = nullptr;
    if (auto it = l.permissions_text.find(en ? "en" : "zh-Hans"); it != l.permissions_text.end()) list = &it->second;
    else if (auto e = l.permissions_text.find("en"); e != l.permissions_text.end()) list = &e->second;
    else list = &l.permissions;
    if (list->empty()) return tr("无额外权限", "No extra permissions");
    return join(*list, en);
}

CenterSection center_section(const PluginsPane& pane, const std::map<std::string, config::PluginSettings>& plugins_cfg,
                             const std::vector<LoadedPlugin>& loaded) {
    using K = CenterState::Kind;
    CenterSection s;
    switch (pane.center.kind) {
        case K::NotLoaded:
            s.message = CenterMessage{tr("插件中心里的插件都经过维护者人工审核。安装时校验每个文件的 SHA-256，装好后默认停用。",
                                         "Every plugin in the plugin center is reviewed by a maintainer. Each file's SHA-256 "
                                         "is checked on install, and plugins start turned off."),
                                      false, tr("浏览插件中心", "Browse Plugin Center")};
            return s;
        case K::Loading: s.message = CenterMessage{tr("正在获取插件中心…", "Loading the plugin center…"), false, std::nullopt}; return s;
        case K::Failed:
            s.message = CenterMessage{trf("获取插件中心失败：{}", "Couldn't load the plugin center: {}", pane.center.message), true,
                                      tr("重试", "Retry")};
            return s;
        case K::Loaded: break;
    }
    if (!pane.center.index || pane.center.index->plugins.empty()) {
        s.message = CenterMessage{tr("插件中心暂时没有插件", "The plugin center has no plugins yet"), false, std::nullopt};
        return s;
    }
    using SK = registry::ListingStatus::Kind;
    for (const auto& l : pane.center.index->plugins) {
        const auto st = registry::listing_status(l, plugins_cfg, loaded);
        CenterRow r;
        r.id = l.id;
        r.name = std::string(l.name.resolve());
        r.version_line = fmt::format("v{} · {}", l.version, l.author);
        if (st.kind == SK::UpdateAvailable)
            r.version_line += config::is_english() ? fmt::format(" (installed: {})", st.installed_version)
                                                   : fmt::format("（已装 {}）", st.installed_version);
        if (l.description) r.description = std::string(l.description->resolve());
        r.permissions = trf("权限：{}", "Permissions: {}", listing_permissions(l));
        if (pane.installing == l.id) {
            r.button = tr("正在安装…", "Installing…");
            r.disabled = true;
        } else {
            switch (st.kind) {
                case SK::BuiltIn: r.button = tr("已自带", "Bundled"); r.disabled = true; break;
                case SK::NotInstalled: r.button = tr("安装", "Install"); r.disabled = pane.installing.has_value(); break;
                case SK::Installed: r.button = tr("已安装", "Installed"); r.disabled = true; break;
                case SK::UpdateAvailable:
                    r.button = trf("更新到 {}", "Update to {}", l.version);
                    r.disabled = pane.installing.has_value();
                    break;
                case SK::LocalConflict: r.button = tr("本地已有同 id 插件", "Local copy exists"); r.disabled = true; break;
            }
        }
        r.offered = pane.offered == l.id;
        s.rows.push_back(std::move(r));
    }
    return s;
}

DetailsModel plugin_details(PluginsPane& pane, const LoadedPlugin& plugin,
                            const std::map<std::string, config::PluginSettings>& plugins_cfg) {
    DetailsModel d;
    if (plugin.dir) d.folder = config::tilde_path(*plugin.dir);
    const auto* p = plugin.loaded();
    if (!p) {
        d.failed = true;
        d.problems = plugin.problems();
        return d;
    }
    const auto& m = p->manifest;
    if (m.description) d.description = std::string(m.description->resolve());
    d.homepage = m.homepage;
    for (const auto& c : m.commands) {
        std::string line(c.title.resolve());
        if (!c.keywords.empty() && !c.keywords[0].empty()) line += " · " + c.keywords[0];
        d.commands.push_back(std::move(line));
    }
    for (const auto& t : p->permissions.describe()) d.permissions.push_back("• " + t);
    if (d.permissions.empty()) d.permissions.push_back(tr("无", "None"));
    d.has_prefs = !m.preferences.empty();
    for (const auto& pref : m.preferences) {
        PrefModel pm;
        pm.id = pref.id;
        pm.type = pref.type;
        pm.title = std::string(pref.title.resolve());
        if (pref.required) pm.title = fmt::format("{} *", pm.title);
        if (pref.description) pm.description = std::string(pref.description->resolve());
        const auto value = current_value(plugins_cfg, m.id, pref);
        switch (pref.type) {
            case PreferenceType::Text:
            case PreferenceType::Secret:
                pm.input = pane.find_input(pref.id);
                pm.show_clear = pref.type == PreferenceType::Secret && pm.input && pm.input->saved_in_keychain;
                if (!pm.input) continue;  // the inputs belong to another plugin for this frame
                break;
            case PreferenceType::Select:
                pm.select_label = tr("未选择", "Not set");
                for (const auto& o : pref.options) {
                    const bool ticked = value && *value == o.value;
                    if (ticked) pm.select_label = std::string(o.title.resolve());
                    pm.options.push_back({std::string(o.title.resolve()), o.value, ticked});
                }
                break;
            case PreferenceType::Checkbox: pm.checked = value && *value == "true"; break;
        }
        d.prefs.push_back(std::move(pm));
    }
    return d;
}

}  // namespace tovra::settings::plugins_pane
