#pragma once
// The settings record tree stored in config.json.
//
// Every section is a plain value; Config::clone is an ordinary copy. The
// field order of each struct is the key order of the file.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/language.hpp"
#include "util/error.hpp"
#include "util/json_reader.hpp"

namespace tovra::config {

enum class PanelScreen { Mouse, Primary };
enum class Appearance { System, Light, Dark };

std::string_view to_text(PanelScreen v);   // "mouse", "primary"
std::string_view to_text(Appearance v);    // "system", "light", "dark"

struct General {
    std::string hotkey = "alt-space";
    bool launch_at_login = false;
    bool show_menubar_icon = true;
    uint64_t reset_after_secs = 90;
    PanelScreen panel_screen = PanelScreen::Mouse;
    bool auto_check_updates = true;
    UiLanguage language = UiLanguage::System;
    bool operator==(const General&) const = default;
};

// One entry of `extensions`, keyed by a provider id, a quick command's
// shortcut id or a coding-agent session source.
struct ExtensionConfig {
    bool enabled = true;
    std::optional<std::string> alias;
    // none: the built-in default shortcut; blank: no shortcut; else that shortcut.
    std::optional<std::string> hotkey;
    bool operator==(const ExtensionConfig&) const = default;
};

enum class ModelKind { Anthropic, OpenAiCompatible, Ollama };
std::string_view to_text(ModelKind v);  // "anthropic", "open_ai_compatible", "ollama"

struct ModelConfig {
    std::string id;
    std::string name;
    ModelKind kind = ModelKind::Anthropic;
    std::string base_url;
    std::string model;
    bool operator==(const ModelConfig&) const = default;
};

struct TranslateConfig {
    std::optional<std::string> model_id;
    std::string target = "auto";
    bool operator==(const TranslateConfig&) const = default;
};

struct ClipboardConfig {
    bool enabled = true;
    std::optional<uint32_t> retention_days;  // none: keep forever
    bool record_images = true;
    bool skip_concealed = true;
    std::vector<std::string> ignore_apps{"com.apple.Passwords"};
    bool auto_paste = true;
    bool operator==(const ClipboardConfig&) const = default;
};

struct ScreenshotConfig {
    std::optional<std::string> save_dir;
    std::vector<std::string> ocr_languages{"zh-Hans", "en-US"};
    bool operator==(const ScreenshotConfig&) const = default;
};

struct CustomSearchEngine {
    std::string id;
    std::string name;
    std::string url;
    bool enabled = true;
    bool operator==(const CustomSearchEngine&) const = default;
};

// True exactly for google, baidu, github, bing and bing-translate.
bool is_builtin_engine(std::string_view id);

struct WebSearchConfig {
    std::vector<std::string> order;
    std::map<std::string, bool> builtin;
    std::vector<CustomSearchEngine> custom;
    bool operator==(const WebSearchConfig&) const = default;
};

struct SystemCommandsConfig {
    bool confirm_dangerous = true;
    bool operator==(const SystemCommandsConfig&) const = default;
};

struct FilesConfig {
    std::vector<std::string> roots{"~"};
    std::vector<std::string> excluded{"node_modules", ".git", "Library", "target"};
    bool in_root_search = true;
    bool operator==(const FilesConfig&) const = default;
};

struct DevToolsConfig {
    std::string public_ip_url;
    bool operator==(const DevToolsConfig&) const = default;
};

struct RegistryInstall {
    std::string registry;
    std::string version;
    bool operator==(const RegistryInstall&) const = default;
};

struct PluginSettings {
    std::optional<bool> enabled;
    std::vector<std::string> consent;
    std::map<std::string, std::string> prefs;
    std::optional<RegistryInstall> installed;
    bool operator==(const PluginSettings&) const = default;
};

// The MCP servers this app is a client of (not to be confused with
// McpServerConfig, the app's own MCP server).
struct StdioTransport {
    std::string command;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::optional<std::string> cwd;
    bool operator==(const StdioTransport&) const = default;
};

struct HttpTransport {
    std::string url;
    std::map<std::string, std::string> headers;
    bool operator==(const HttpTransport&) const = default;
};

using Transport = std::variant<StdioTransport, HttpTransport>;

struct ServerConfig {
    std::string name;
    bool enabled = true;
    bool resident = false;
    Transport transport;
    std::vector<std::string> secrets;       // "env:NAME" / "header:NAME", sorted
    std::optional<uint64_t> timeout_secs;   // none: 60
    bool operator==(const ServerConfig&) const = default;
};

struct McpConfig {
    std::vector<ServerConfig> servers;
    uint64_t idle_secs = 600;
    bool operator==(const McpConfig&) const = default;
};

struct UpdatesConfig {
    std::optional<std::string> feed_url;
    bool operator==(const UpdatesConfig&) const = default;
};

// The app's own MCP server.
struct McpServerConfig {
    bool expose_private = false;
    bool operator==(const McpServerConfig&) const = default;
};

// The root record. Field order is the written key order.
struct Config {
    General general;
    std::map<std::string, ExtensionConfig> extensions;
    std::vector<ModelConfig> models;
    TranslateConfig translate;
    ClipboardConfig clipboard;
    ScreenshotConfig screenshot;
    WebSearchConfig web_search;
    SystemCommandsConfig system_commands;
    FilesConfig files;
    DevToolsConfig devtools;
    Appearance appearance = Appearance::System;
    std::vector<std::string> script_dirs;
    std::map<std::string, PluginSettings> plugins;
    McpConfig mcp;
    std::optional<std::string> plugins_registry_url;
    UpdatesConfig updates;
    bool onboarding_done = false;
    McpServerConfig mcp_server;

    bool operator==(const Config&) const = default;

    static Config default_config() { return Config{}; }
    // A deep copy (every member is a value).
    Config clone() const { return *this; }

    // Parses the whole text of config.json.
    static Result<Config> deserialize(std::string_view text);
    // The file's text: pretty JSON, two-space indent, no final line break.
    Result<std::string> to_pretty_json() const;

    // Inserts a default entry for id when there is none, then sets a field.
    void set_extension_enabled(std::string_view id, bool enabled);
    void set_extension_hotkey(std::string_view id, std::optional<std::string> hotkey);
};

// Section readers (used by Config::deserialize; exposed for tools that read
// one section, such as the plugin center's registry marker file).
Status read_field(const util::json::Value& v, General& out);
Status read_field(const util::json::Value& v, PanelScreen& out);
Status read_field(const util::json::Value& v, Appearance& out);
Status read_field(const util::json::Value& v, UiLanguage& out);
Status read_field(const util::json::Value& v, ExtensionConfig& out);
Status read_field(const util::json::Value& v, ModelKind& out);
Status read_field(const util::json::Value& v, ModelConfig& out);
Status read_field(const util::json::Value& v, TranslateConfig& out);
Status read_field(const util::json::Value& v, ClipboardConfig& out);
Status read_field(const util::json::Value& v, ScreenshotConfig& out);
Status read_field(const util::json::Value& v, CustomSearchEngine& out);
Status read_field(const util::json::Value& v, WebSearchConfig& out);
Status read_field(const util::json::Value& v, SystemCommandsConfig& out);
Status read_field(const util::json::Value& v, FilesConfig& out);
Status read_field(const util::json::Value& v, DevToolsConfig& out);
Status read_field(const util::json::Value& v, RegistryInstall& out);
Status read_field(const util::json::Value& v, PluginSettings& out);
Status read_field(const util::json::Value& v, Transport& out);
Status read_field(const util::json::Value& v, ServerConfig& out);
Status read_field(const util::json::Value& v, McpConfig& out);
Status read_field(const util::json::Value& v, UpdatesConfig& out);
Status read_field(const util::json::Value& v, McpServerConfig& out);
Status read_field(const util::json::Value& v, Config& out);

// The pretty form of a RegistryInstall (the plugin folder's marker file).
std::string registry_install_to_pretty_json(const RegistryInstall& r);

}  // namespace tovra::config
