// Reading and writing config.json.

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/config.hpp"

namespace tovra::config {

namespace json = util::json;
using json::Value;
using oj = nlohmann::ordered_json;

namespace {

constexpr json::Variant<PanelScreen> PANEL_SCREENS[] = {{"mouse", PanelScreen::Mouse},
                                                        {"primary", PanelScreen::Primary}};
constexpr json::Variant<Appearance> APPEARANCES[] = {
    {"system", Appearance::System}, {"light", Appearance::Light}, {"dark", Appearance::Dark}};
constexpr json::Variant<UiLanguage> UI_LANGUAGES[] = {
    {"system", UiLanguage::System}, {"zh_hans", UiLanguage::ZhHans}, {"en", UiLanguage::En}};
constexpr json::Variant<ModelKind> MODEL_KINDS[] = {{"anthropic", ModelKind::Anthropic},
                                                    {"open_ai_compatible", ModelKind::OpenAiCompatible},
                                                    {"ollama", ModelKind::Ollama}};
constexpr json::Variant<int> TRANSPORT_TYPES[] = {{"stdio", 0}, {"http", 1}};

template <class T>
oj opt(const std::optional<T>& v) {
    return v ? oj(*v) : oj(nullptr);
}

oj string_list(const std::vector<std::string>& v) {
    oj a = oj::array();
    for (const auto& s : v) a.push_back(s);
    return a;
}

template <class T>
oj string_map(const std::map<std::string, T>& m) {
    oj o = oj::object();
    for (const auto& [k, v] : m) o[k] = v;
    return o;
}

oj to_json(const General& g) {
    oj o = oj::object();
    o["hotkey"] = g.hotkey;
    o["launch_at_login"] = g.launch_at_login;
    o["show_menubar_icon"] = g.show_menubar_icon;
    o["reset_after_secs"] = g.reset_after_secs;
    o["panel_screen"] = to_text(g.panel_screen);
    o["auto_check_updates"] = g.auto_check_updates;
    o["language"] = to_text(g.language);
    return o;
}

oj to_json(const ExtensionConfig& e) {
    oj o = oj::object();
    o["enabled"] = e.enabled;
    o["alias"] = opt(e.alias);
    o["hotkey"] = opt(e.hotkey);
    return o;
}

oj to_json(const ModelConfig& m) {
    oj o = oj::object();
    o["id"] = m.id;
    o["name"] = m.name;
    o["kind"] = to_text(m.kind);
    o["base_url"] = m.base_url;
    o["model"] = m.model;
    return o;
}

oj to_json(const TranslateConfig& t) {
    oj o = oj::object();
    o["model_id"] = opt(t.model_id);
    o["target"] = t.target;
    return o;
}

oj to_json(const ClipboardConfig& c) {
    oj o = oj::object();
    o["enabled"] = c.enabled;
    o["retention_days"] = opt(c.retention_days);
    o["record_images"] = c.record_images;
    o["skip_concealed"] = c.skip_concealed;
    o["ignore_apps"] = string_list(c.ignore_apps);
    o["auto_paste"] = c.auto_paste;
    return o;
}

oj to_json(const ScreenshotConfig& s) {
    oj o = oj::object();
    o["save_dir"] = opt(s.save_dir);
    o["ocr_languages"] = string_list(s.ocr_languages);
    return o;
}

oj to_json(const CustomSearchEngine& e) {
    oj o = oj::object();
    o["id"] = e.id;
    o["name"] = e.name;
    o["url"] = e.url;
    o["enabled"] = e.enabled;
    return o;
}

oj to_json(const WebSearchConfig& w) {
    oj o = oj::object();
    o["order"] = string_list(w.order);
    o["builtin"] = string_map(w.builtin);
    oj custom = oj::array();
    for (const auto& e : w.custom) custom.push_back(to_json(e));
    o["custom"] = std::move(custom);
    return o;
}

oj to_json(const FilesConfig& f) {
    oj o = oj::object();
    o["roots"] = string_list(f.roots);
    o["excluded"] = string_list(f.excluded);
    o["in_root_search"] = f.in_root_search;
    return o;
}

oj to_json(const RegistryInstall& r) {
    oj o = oj::object();
    o["registry"] = r.registry;
    o["version"] = r.version;
    return o;
}

oj to_json(const PluginSettings& p) {
    oj o = oj::object();
    o["enabled"] = opt(p.enabled);
    o["consent"] = string_list(p.consent);
    o["prefs"] = string_map(p.prefs);
    if (p.installed) o["installed"] = to_json(*p.installed);
    return o;
}

oj to_json(const Transport& t) {
    oj o = oj::object();
    if (const auto* s = std::get_if<StdioTransport>(&t)) {
        o["type"] = "stdio";
        o["command"] = s->command;
        o["args"] = string_list(s->args);
        o["env"] = string_map(s->env);
        if (s->cwd) o["cwd"] = *s->cwd;
    } else {
        const auto& h = std::get<HttpTransport>(t);
        o["type"] = "http";
        o["url"] = h.url;
        o["headers"] = string_map(h.headers);
    }
    return o;
}

oj to_json(const ServerConfig& s) {
    oj o = oj::object();
    o["name"] = s.name;
    o["enabled"] = s.enabled;
    o["resident"] = s.resident;
    o["transport"] = to_json(s.transport);
    if (!s.secrets.empty()) o["secrets"] = string_list(s.secrets);
    if (s.timeout_secs) o["timeout_secs"] = *s.timeout_secs;
    return o;
}

oj to_json(const McpConfig& m) {
    oj o = oj::object();
    oj servers = oj::array();
    for (const auto& s : m.servers) servers.push_back(to_json(s));
    o["servers"] = std::move(servers);
    o["idle_secs"] = m.idle_secs;
    return o;
}

oj to_json(const Config& c) {
    oj o = oj::object();
    o["general"] = to_json(c.general);
    oj ext = oj::object();
    for (const auto& [id, e] : c.extensions) ext[id] = to_json(e);
    o["extensions"] = std::move(ext);
    oj models = oj::array();
    for (const auto& m : c.models) models.push_back(to_json(m));
    o["models"] = std::move(models);
    o["translate"] = to_json(c.translate);
    o["clipboard"] = to_json(c.clipboard);
    o["screenshot"] = to_json(c.screenshot);
    o["web_search"] = to_json(c.web_search);
    o["system_commands"] = oj{{"confirm_dangerous", c.system_commands.confirm_dangerous}};
    o["files"] = to_json(c.files);
    o["devtools"] = oj{{"public_ip_url", c.devtools.public_ip_url}};
    o["appearance"] = to_text(c.appearance);
    o["script_dirs"] = string_list(c.script_dirs);
    oj plugins = oj::object();
    for (const auto& [id, p] : c.plugins) plugins[id] = to_json(p);
    o["plugins"] = std::move(plugins);
    o["mcp"] = to_json(c.mcp);
    if (c.plugins_registry_url) o["plugins_registry_url"] = *c.plugins_registry_url;
    oj updates = oj::object();
    if (c.updates.feed_url) updates["feed_url"] = *c.updates.feed_url;
    o["updates"] = std::move(updates);
    o["onboarding_done"] = c.onboarding_done;
    o["mcp_server"] = oj{{"expose_private", c.mcp_server.expose_private}};
    return o;
}

}  // namespace

std::string_view to_text(PanelScreen v) { return json::enum_text(PANEL_SCREENS, v); }
std::string_view to_text(Appearance v) { return json::enum_text(APPEARANCES, v); }
std::string_view to_text(ModelKind v) { return json::enum_text(MODEL_KINDS, v); }

Status read_field(const Value& v, PanelScreen& out) { return json::read_enum(v, PANEL_SCREENS, out); }
Status read_field(const Value& v, Appearance& out) { return json::read_enum(v, APPEARANCES, out); }
Status read_field(const Value& v, UiLanguage& out) { return json::read_enum(v, UI_LANGUAGES, out); }
Status read_field(const Value& v, ModelKind& out) { return json::read_enum(v, MODEL_KINDS, out); }

Status read_field(const Value& v, General& g) {
    return json::Record(v, "General")
        .field("hotkey", g.hotkey)
        .field("launch_at_login", g.launch_at_login)
        .field("show_menubar_icon", g.show_menubar_icon)
        .field("reset_after_secs", g.reset_after_secs)
        .field("panel_screen", g.panel_screen)
        .field("auto_check_updates", g.auto_check_updates)
        .field("language", g.language)
        .finish();
}

Status read_field(const Value& v, ExtensionConfig& e) {
    return json::Record(v, "ExtensionConfig")
        .field("enabled", e.enabled)
        .field("alias", e.alias)
        .field("hotkey", e.hotkey)
        .finish();
}

Status read_field(const Value& v, ModelConfig& m) {
    return json::Record(v, "ModelConfig")
        .required("id", m.id)
        .required("name", m.name)
        .required("kind", m.kind)
        .required("base_url", m.base_url)
        .required("model", m.model)
        .finish();
}

Status read_field(const Value& v, TranslateConfig& t) {
    return json::Record(v, "TranslateConfig").field("model_id", t.model_id).field("target", t.target).finish();
}

Status read_field(const Value& v, ClipboardConfig& c) {
    return json::Record(v, "ClipboardConfig")
        .field("enabled", c.enabled)
        .field("retention_days", c.retention_days)
        .field("record_images", c.record_images)
        .field("skip_concealed", c.skip_concealed)
        .field("ignore_apps", c.ignore_apps)
        .field("auto_paste", c.auto_paste)
        .finish();
}

Status read_field(const Value& v, ScreenshotConfig& s) {
    return json::Record(v, "ScreenshotConfig")
        .field("save_dir", s.save_dir)
        .field("ocr_languages", s.ocr_languages)
        .finish();
}

Status read_field(const Value& v, CustomSearchEngine& e) {
    return json::Record(v, "CustomSearchEngine")
        .field("id", e.id)
        .field("name", e.name)
        .field("url", e.url)
        .field("enabled", e.enabled)
        .finish();
}

Status read_field(const Value& v, WebSearchConfig& w) {
    // Read as RawWebSearchConfig: the three keys plus the legacy `engines`.
    WebSearchConfig raw;
    std::optional<std::vector<CustomSearchEngine>> engines;
    auto st = json::Record(v, "RawWebSearchConfig")
                  .field("order", raw.order)
                  .field("builtin", raw.builtin)
                  .field("custom", raw.custom)
                  .field("engines", engines)
                  .finish();
    if (!st) return st;
    if (engines && raw.order.empty() && raw.builtin.empty() && raw.custom.empty()) {
        for (auto& e : *engines) {
            raw.order.push_back(e.id);
            if (is_builtin_engine(e.id)) raw.builtin[e.id] = e.enabled;
            else raw.custom.push_back(std::move(e));
        }
    }
    w = std::move(raw);
    return {};
}

Status read_field(const Value& v, SystemCommandsConfig& s) {
    return json::Record(v, "SystemCommandsConfig").field("confirm_dangerous", s.confirm_dangerous).finish();
}

Status read_field(const Value& v, FilesConfig& f) {
    return json::Record(v, "FilesConfig")
        .field("roots", f.roots)
        .field("excluded", f.excluded)
        .field("in_root_search", f.in_root_search)
        .finish();
}

Status read_field(const Value& v, DevToolsConfig& d) {
    return json::Record(v, "DevToolsConfig").field("public_ip_url", d.public_ip_url).finish();
}

Status read_field(const Value& v, RegistryInstall& r) {
    return json::Record(v, "RegistryInstall").field("registry", r.registry).field("version", r.version).finish();
}

Status read_field(const Value& v, PluginSettings& p) {
    return json::Record(v, "PluginSettings")
        .field("enabled", p.enabled)
        .field("consent", p.consent)
        .field("prefs", p.prefs)
        .field("installed", p.installed)
        .finish();
}

Status read_field(const Value& v, Transport& t) {
    if (!v.is_object()) return fail(json::invalid_type(v, "internally tagged enum Transport"));
    // The tag may stand anywhere in the object.
    const json::Member* tag = nullptr;
    for (const auto& m : v.members) {
        if (m.key != "type") continue;
        if (tag) return fail(json::error_at("duplicate field `type`", m.key_end));
        tag = &m;
    }
    if (!tag) return fail(json::error_at("missing field `type`", v.end));
    int kind = 0;
    if (auto s = json::read_enum(tag->value, TRANSPORT_TYPES, kind); !s) return s;
    if (kind == 0) {
        StdioTransport s;
        auto st = json::Record(v, "Stdio")
                      .required("command", s.command)
                      .field("args", s.args)
                      .field("env", s.env)
                      .field("cwd", s.cwd)
                      .finish();
        if (!st) return st;
        t = std::move(s);
    } else {
        HttpTransport h;
        auto st = json::Record(v, "Http").required("url", h.url).field("headers", h.headers).finish();
        if (!st) return st;
        t = std::move(h);
    }
    return {};
}

Status read_field(const Value& v, ServerConfig& s) {
    return json::Record(v, "ServerConfig")
        .required("name", s.name)
        .field("enabled", s.enabled)
        .field("resident", s.resident)
        .required("transport", s.transport)
        .field("secrets", s.secrets)
        .field("timeout_secs", s.timeout_secs)
        .finish();
}

Status read_field(const Value& v, McpConfig& m) {
    return json::Record(v, "McpConfig").field("servers", m.servers).field("idle_secs", m.idle_secs).finish();
}

Status read_field(const Value& v, UpdatesConfig& u) {
    return json::Record(v, "UpdatesConfig").field("feed_url", u.feed_url).finish();
}

Status read_field(const Value& v, McpServerConfig& m) {
    return json::Record(v, "McpServerConfig").field("expose_private", m.expose_private).finish();
}

Status read_field(const Value& v, Config& c) {
    // plugins_registry_url is the only root key that accepts null.
    return json::Record(v, "Config")
        .field("general", c.general)
        .field("extensions", c.extensions)
        .field("models", c.models)
        .field("translate", c.translate)
        .field("clipboard", c.clipboard)
        .field("screenshot", c.screenshot)
        .field("web_search", c.web_search)
        .field("system_commands", c.system_commands)
        .field("files", c.files)
        .field("devtools", c.devtools)
        .field("appearance", c.appearance)
        .field("script_dirs", c.script_dirs)
        .field("plugins", c.plugins)
        .field("mcp", c.mcp)
        .field("plugins_registry_url", c.plugins_registry_url)
        .field("updates", c.updates)
        .field("onboarding_done", c.onboarding_done)
        .field("mcp_server", c.mcp_server)
        .finish();
}

Result<Config> Config::deserialize(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed) return fail(parsed.error());
    Config c;
    if (auto s = read_field(*parsed, c); !s) return fail(s.error());
    return c;
}

Result<std::string> Config::to_pretty_json() const {
    try {
        return to_json(*this).dump(2);
    } catch (const nlohmann::json::exception&) {
        // Only a text that is not UTF-8 makes the writer fail. The library's
        // message quotes the offending byte; ours names nothing of the text.
        return fail(std::string("a setting holds text that is not valid UTF-8"));
    }
}

std::string registry_install_to_pretty_json(const RegistryInstall& r) { return to_json(r).dump(2); }

void Config::set_extension_enabled(std::string_view id, bool enabled) {
    extensions[std::string(id)].enabled = enabled;
}

void Config::set_extension_hotkey(std::string_view id, std::optional<std::string> hotkey) {
    extensions[std::string(id)].hotkey = std::move(hotkey);
}

}  // namespace tovra::config
