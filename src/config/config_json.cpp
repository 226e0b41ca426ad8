// Reading and writing config.json.

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "util/json_fields.hpp"

namespace tovra::config {

namespace json = util::json;
using json::Value;
using oj = json::Out;

namespace {

// Each table pairs the word in the file with its enum value. The same table serves read_enum when
// loading and enum_text when turning the value back into text, so the two directions cannot drift
// apart. A new enum value needs its row here.
constexpr json::Variant<PanelScreen> PANEL_SCREENS[] = {{"mouse", PanelScreen::Mouse},
                                                        {"primary", PanelScreen::Primary}};
constexpr json::Variant<Appearance> APPEARANCES[] = {
    {"system", Appearance::System}, {"light", Appearance::Light}, {"dark", Appearance::Dark}};
constexpr json::Variant<UiLanguage> UI_LANGUAGES[] = {
    {"system", UiLanguage::System}, {"zh_hans", UiLanguage::ZhHans}, {"en", UiLanguage::En}};
constexpr json::Variant<ModelKind> MODEL_KINDS[] = {{"anthropic", ModelKind::Anthropic},
                                                    {"open_ai_compatible", ModelKind::OpenAiCompatible},
                                                    {"ollama", ModelKind::Ollama}};
// The numbers are private to read_field for Transport, where 0 selects StdioTransport and any
// other value HttpTransport. write_json spells the two words itself, so a renamed transport has to
// change in both places.
constexpr json::Variant<int> TRANSPORT_TYPES[] = {{"stdio", 0}, {"http", 1}};

}  // namespace

// ---- the field list of every record, in the order of the keys in the file ----

void visit_fields(auto& v, json::FieldsOf<General> auto& g) {
    // The visitor `v` decides what happens to each pair of key and member; with a FieldReader, as
    // in read_field for WebSearchConfig, the members are filled from the file. A new member stays
    // out of the file until it gets a line in its record's list.
    v("hotkey", g.hotkey);
    v("launch_at_login", g.launch_at_login);
    v("show_menubar_icon", g.show_menubar_icon);
    v("reset_after_secs", g.reset_after_secs);
    v("panel_screen", g.panel_screen);
    v("auto_check_updates", g.auto_check_updates);
    v("language", g.language);
}

void visit_fields(auto& v, json::FieldsOf<ExtensionConfig> auto& e) {
    v("enabled", e.enabled);
    v("alias", e.alias);
    v("hotkey", e.hotkey);
}

void visit_fields(auto& v, json::FieldsOf<ModelConfig> auto& m) {
    // All five keys are marked required: a model entry has no optional part.
    v("id", m.id, json::required_field);
    v("name", m.name, json::required_field);
    v("kind", m.kind, json::required_field);
    v("base_url", m.base_url, json::required_field);
    v("model", m.model, json::required_field);
}

void visit_fields(auto& v, json::FieldsOf<TranslateConfig> auto& t) {
    v("model_id", t.model_id);
    v("target", t.target);
}

void visit_fields(auto& v, json::FieldsOf<ClipboardConfig> auto& c) {
    v("enabled", c.enabled);
    v("retention_days", c.retention_days);
    v("record_images", c.record_images);
    v("skip_concealed", c.skip_concealed);
    v("ignore_apps", c.ignore_apps);
    v("auto_paste", c.auto_paste);
}

void visit_fields(auto& v, json::FieldsOf<ScreenshotConfig> auto& s) {
    v("save_dir", s.save_dir);
    v("ocr_languages", s.ocr_languages);
}

void visit_fields(auto& v, json::FieldsOf<CustomSearchEngine> auto& e) {
    v("id", e.id);
    v("name", e.name);
    v("url", e.url);
    v("enabled", e.enabled);
}

void visit_fields(auto& v, json::FieldsOf<WebSearchConfig> auto& w) {
    // The legacy key `engines` is deliberately not in this list. read_field adds it by hand, so an
    // old file can still be read while a saved one carries just these three keys.
    v("order", w.order);
    v("builtin", w.builtin);
    v("custom", w.custom);
}

void visit_fields(auto& v, json::FieldsOf<SystemCommandsConfig> auto& s) { v("confirm_dangerous", s.confirm_dangerous); }

void visit_fields(auto& v, json::FieldsOf<FilesConfig> auto& f) {
    v("roots", f.roots);
    v("excluded", f.excluded);
    v("in_root_search", f.in_root_search);
}

void visit_fields(auto& v, json::FieldsOf<DevToolsConfig> auto& d) { v("public_ip_url", d.public_ip_url); }

void visit_fields(auto& v, json::FieldsOf<RegistryInstall> auto& r) {
    v("registry", r.registry);
    v("version", r.version);
}

void visit_fields(auto& v, json::FieldsOf<PluginSettings> auto& p) {
    v("enabled", p.enabled);
    v("consent", p.consent);
    v("prefs", p.prefs);
    v("installed", p.installed, json::omit_when_empty);
}

// The transports' fields; the tag "type" is written first by write_json below.
void visit_fields(auto& v, json::FieldsOf<StdioTransport> auto& s) {
    // `command` is the one required key of this transport; the tag is not listed because it
    // belongs to the variant and not to the struct.
    v("command", s.command, json::required_field);
    v("args", s.args);
    v("env", s.env);
    v("cwd", s.cwd, json::omit_when_empty);
}

void visit_fields(auto& v, json::FieldsOf<HttpTransport> auto& h) {
    v("url", h.url, json::required_field);
    v("headers", h.headers);
}

void visit_fields(auto& v, json::FieldsOf<ServerConfig> auto& s) {
    v("name", s.name, json::required_field);
    v("enabled", s.enabled);
    v("resident", s.resident);
    // The value is a nested object with its own `type` tag, handled by the Transport overloads of
    // write_json and read_field below and not by a field list of its own.
    v("transport", s.transport, json::required_field);
    v("secrets", s.secrets, json::omit_when_empty);
    v("timeout_secs", s.timeout_secs, json::omit_when_empty);
}

void visit_fields(auto& v, json::FieldsOf<McpConfig> auto& m) {
    v("servers", m.servers);
    v("idle_secs", m.idle_secs);
}

void visit_fields(auto& v, json::FieldsOf<UpdatesConfig> auto& u) { v("feed_url", u.feed_url, json::omit_when_empty); }

void visit_fields(auto& v, json::FieldsOf<McpServerConfig> auto& m) { v("expose_private", m.expose_private); }

void visit_fields(auto& v, json::FieldsOf<Config> auto& c) {
    // Most entries here are records with a field list and a read_field overload of their own, so
    // reading the root descends section by section through the overloads below.
    v("general", c.general);
    v("extensions", c.extensions);
    v("models", c.models);
    v("translate", c.translate);
    v("clipboard", c.clipboard);
    v("screenshot", c.screenshot);
    v("web_search", c.web_search);
    v("system_commands", c.system_commands);
    v("files", c.files);
    v("devtools", c.devtools);
    v("appearance", c.appearance);
    v("script_dirs", c.script_dirs);
    v("plugins", c.plugins);
    v("mcp", c.mcp);
    // The only root key that accepts null (read as unset), and left out when unset.
    v("plugins_registry_url", c.plugins_registry_url, json::omit_when_empty);
    v("updates", c.updates);
    v("onboarding_done", c.onboarding_done);
    v("mcp_server", c.mcp_server);
}

// Writes the variant as one flat object with the tag in front. A StdioTransport whose command is
// "srv" starts as {"type": "stdio", "command": "srv"}, followed by its remaining fields.
oj write_json(const Transport& t) {
    oj o = oj::object();
    oj fields;
    if (const auto* s = std::get_if<StdioTransport>(&t)) {
        o["type"] = "stdio";
        fields = json::write_record(*s);
    } else {
        o["type"] = "http";
        // Relies on Transport having exactly two alternatives: with a third one, std::get would
        // throw std::bad_variant_access here.
        fields = json::write_record(std::get<HttpTransport>(t));
    }
    // The fields are added one at a time because assigning `fields` to `o` would drop the tag. For
    // the same reason no transport may have a field called "type": it would overwrite the tag.
    for (auto& [key, value] : fields.items()) o[key] = value;
    return o;
}

std::string_view to_text(PanelScreen v) { return json::enum_text(PANEL_SCREENS, v); }
std::string_view to_text(Appearance v) { return json::enum_text(APPEARANCES, v); }
std::string_view to_text(ModelKind v) { return json::enum_text(MODEL_KINDS, v); }

Status read_field(const Value& v, PanelScreen& out) { return json::read_enum(v, PANEL_SCREENS, out); }
Status read_field(const Value& v, Appearance& out) { return json::read_enum(v, APPEARANCES, out); }
Status read_field(const Value& v, UiLanguage& out) { return json::read_enum(v, UI_LANGUAGES, out); }
Status read_field(const Value& v, ModelKind& out) { return json::read_enum(v, MODEL_KINDS, out); }

Status read_field(const Value& v, General& g) { return json::read_record(v, "General", g); }
Status read_field(const Value& v, ExtensionConfig& e) { return json::read_record(v, "ExtensionConfig", e); }
Status read_field(const Value& v, ModelConfig& m) { return json::read_record(v, "ModelConfig", m); }
Status read_field(const Value& v, TranslateConfig& t) { return json::read_record(v, "TranslateConfig", t); }
Status read_field(const Value& v, ClipboardConfig& c) { return json::read_record(v, "ClipboardConfig", c); }
Status read_field(const Value& v, ScreenshotConfig& s) { return json::read_record(v, "ScreenshotConfig", s); }
Status read_field(const Value& v, CustomSearchEngine& e) { return json::read_record(v, "CustomSearchEngine", e); }

// Fills a local record and moves it into `w` at the end, so a failed read leaves `w` as it was.
Status read_field(const Value& v, WebSearchConfig& w) {
    // Read as RawWebSearchConfig: the three keys plus the legacy `engines`.
    WebSearchConfig raw;
    // Optional, so that a file without the legacy key can be told from one with a list.
    std::optional<std::vector<CustomSearchEngine>> engines;
    json::FieldReader reader(v, "RawWebSearchConfig");
    visit_fields(reader, raw);
    // Must come before finish, whose status is the only one checked here and so has to cover the
    // legacy key as well as the three regular ones.
    reader("engines", engines);
    if (auto st = reader.finish(); !st) return st;
    // The legacy list counts only while all three new keys are empty; a file that has both forms
    // keeps the new one. Example: engines a (built in, disabled) and b (not built in) give order
    // [a, b], builtin {a: false} and custom [b].
    if (engines && raw.order.empty() && raw.builtin.empty() && raw.custom.empty()) {
        for (auto& e : *engines) {
            // The id is copied before the engine may be moved into `custom` below. List position
            // becomes the order, for both sorts of engine, and a repeated id is listed twice.
            raw.order.push_back(e.id);
            // Of a built-in engine only the switch is kept; its name and url from the old list are
            // dropped. If the id occurs again, the later switch wins.
            if (is_builtin_engine(e.id)) raw.builtin[e.id] = e.enabled;
            else raw.custom.push_back(std::move(e));
        }
    }
    w = std::move(raw);
    return {};
}

Status read_field(const Value& v, SystemCommandsConfig& s) { return json::read_record(v, "SystemCommandsConfig", s); }
Status read_field(const Value& v, FilesConfig& f) { return json::read_record(v, "FilesConfig", f); }
Status read_field(const Value& v, DevToolsConfig& d) { return json::read_record(v, "DevToolsConfig", d); }
Status read_field(const Value& v, RegistryInstall& r) { return json::read_record(v, "RegistryInstall", r); }
Status read_field(const Value& v, PluginSettings& p) { return json::read_record(v, "PluginSettings", p); }

// Works in two passes: the first finds the tag among the members, the second reads the whole
// object as the record the tag names. The tag has to be known first, because it decides which
// fields are expected.
Status read_field(const Value& v, Transport& t) {
    if (!v.is_object()) return fail(json::invalid_type(v, "internally tagged enum Transport"));
    // The tag may stand anywhere in the object.
    const json::Member* tag = nullptr;
    // The loop runs on after finding the tag so that a second `type` is noticed; the error then
    // points just behind the second key.
    for (const auto& m : v.members) {
        if (m.key != "type") continue;
        if (tag) return fail(json::error_at("duplicate field `type`", m.key_end));
        tag = &m;
    }
    // There is no key to point at, so the error is placed at the end of the object.
    if (!tag) return fail(json::error_at("missing field `type`", v.end));
    int kind = 0;
    // A word other than "stdio" or "http" ends the read here, so the starting value 0 of `kind` is
    // never mistaken for a choice.
    if (auto s = json::read_enum(tag->value, TRANSPORT_TYPES, kind); !s) return s;
    if (kind == 0) {
        StdioTransport s;
        // The record reader gets the complete object, tag included, and so meets a `type` key that
        // the field list does not name. `t` is assigned after success only and keeps its old
        // transport on failure.
        if (auto st = json::read_record(v, "Stdio", s); !st) return st;
        t = std::move(s);
    } else {
        HttpTransport h;
        if (auto st = json::read_record(v, "Http", h); !st) return st;
        t = std::move(h);
    }
    return {};
}

Status read_field(const Value& v, ServerConfig& s) { return json::read_record(v, "ServerConfig", s); }
Status read_field(const Value& v, McpConfig& m) { return json::read_record(v, "McpConfig", m); }
Status read_field(const Value& v, UpdatesConfig& u) { return json::read_record(v, "UpdatesConfig", u); }
Status read_field(const Value& v, McpServerConfig& m) { return json::read_record(v, "McpServerConfig", m); }
Status read_field(const Value& v, Config& c) { return json::read_record(v, "Config", c); }

// Runs in two stages, text to value tree and tree to Config, and returns the error of whichever
// fails first. The Config is local, so a half-filled one never reaches the caller.
Result<Config> Config::deserialize(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed) return fail(parsed.error());
    Config c;
    if (auto s = read_field(*parsed, c); !s) return fail(s.error());
    return c;
}

Result<std::string> Config::to_pretty_json() const {
    try {
        // dump checks the encoding while it writes, so bad text shows up here and not when the
        // setting is stored. The argument 2 is the indentation per level.
        return json::write_record(*this).dump(2);
    } catch (const nlohmann::json::exception&) {
        // Only a text that is not UTF-8 makes the writer fail. The library's
        // message quotes the offending byte; ours names nothing of the text.
        return fail(std::string("a setting holds text that is not valid UTF-8"));
    }
}

// Has no error result: text that is not UTF-8 leaves here as the library's exception, where
// to_pretty_json turns it into a failed Result.
std::string registry_install_to_pretty_json(const RegistryInstall& r) { return json::write_record(r).dump(2); }

void Config::set_extension_enabled(std::string_view id, bool enabled) {
    // operator[] adds an entry with default alias and hotkey when the id has none yet, so the
    // caller need not check that it exists.
    extensions[std::string(id)].enabled = enabled;
}

void Config::set_extension_hotkey(std::string_view id, std::optional<std::string> hotkey) {
    // Three states are possible: no value for the default shortcut, an empty string for a cleared
    // one, and otherwise the recorded text. As above, a missing entry is created.
    extensions[std::string(id)].hotkey = std::move(hotkey);
}

}  // namespace tovra::config
