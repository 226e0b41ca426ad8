#include "providers/mcp/servers.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <mutex>

#include <nlohmann/json.hpp>

#include "config/secrets.hpp"
#include "config/store.hpp"
#include "util/encoding.hpp"
#include "util/lang.hpp"
#include "util/shell.hpp"

namespace tovra::providers::mcp::servers {

namespace {

std::mutex g_source_mutex;
PluginSource g_source;

PluginSource plugin_source() {
    std::lock_guard lock(g_source_mutex);
    return g_source;
}

// The longest time allowed for one tool call, about 31 years: a longer one
// (timeout_secs is any 64-bit number) would overflow the clock arithmetic of
// the deadline and time out at once.
constexpr uint64_t MAX_TIMEOUT_SECS = 1'000'000'000;

McpServer from_config(const config::ServerConfig& c) {
    McpServer s;
    s.name = c.name;
    s.display_name = c.name;
    s.secrets = c.secrets;
    s.transport = c.transport;
    s.timeout = c.timeout_secs ? std::chrono::seconds(std::clamp<uint64_t>(*c.timeout_secs, 1, MAX_TIMEOUT_SECS))
                               : std::chrono::seconds(60);
    s.enabled = c.enabled;
    s.resident = c.resident;
    return s;
}

std::optional<config::Transport> from_spec(const shared::plugins::manifest::McpServerSpec& spec) {
    if (spec.command && !spec.url) {
        config::StdioTransport t;
        t.command = *spec.command;
        t.args = spec.args;
        t.env = spec.env;
        t.cwd = spec.cwd;
        return t;
    }
    if (spec.url && !spec.command) {
        config::HttpTransport t;
        t.url = *spec.url;
        t.headers = spec.headers;
        return t;
    }
    return std::nullopt;
}

nlohmann::ordered_json transport_json(const config::Transport& transport) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    if (const auto* s = std::get_if<config::StdioTransport>(&transport)) {
        j["type"] = "stdio";
        j["command"] = s->command;
        j["args"] = s->args;
        j["env"] = nlohmann::ordered_json::object();
        for (const auto& [k, v] : s->env) j["env"][k] = v;
        if (s->cwd) j["cwd"] = *s->cwd;
    } else {
        const auto& h = std::get<config::HttpTransport>(transport);
        j["type"] = "http";
        j["url"] = h.url;
        j["headers"] = nlohmann::ordered_json::object();
        for (const auto& [k, v] : h.headers) j["headers"][k] = v;
    }
    return j;
}

}  // namespace

void set_plugin_source(PluginSource source) {
    std::lock_guard lock(g_source_mutex);
    g_source = std::move(source);
}

std::vector<McpServer> effective_servers(const config::Config& config) {
    std::vector<McpServer> out;
    for (const auto& c : config.mcp.servers) out.push_back(from_config(c));
    auto source = plugin_source();
    if (!source.plugin_set) return out;
    const auto set = source.plugin_set();
    if (!set) return out;
    for (const auto& entry : *set) {
        auto plugin = entry.shared();
        if (!plugin) continue;
        if (shared::plugins::plugin_state(entry, config.plugins) != shared::plugins::PluginState::Enabled) continue;
        // mcp_servers is a std::map: keys in ascending bytewise order.
        for (const auto& [key, spec] : plugin->manifest.mcp_servers) {
            auto transport = from_spec(spec);
            if (!transport) continue;
            McpServer s;
            s.name = plugin->id() + "/" + key;
            s.display_name = key;
            s.plugin = std::make_pair(plugin->id(), plugin->manifest.name.resolve());
            s.transport = std::move(*transport);
            s.manifest = plugin;
            out.push_back(std::move(s));
        }
    }
    return out;
}

std::vector<McpServer> enabled_servers() {
    const auto snap = config::current();
    if (auto it = snap->extensions.find("mcp"); it != snap->extensions.end() && !it->second.enabled) return {};
    auto all = effective_servers(*snap);
    std::erase_if(all, [](const McpServer& s) { return !s.enabled; });
    return all;
}

std::optional<McpServer> find_server(const config::Config& config, std::string_view name) {
    for (auto& s : effective_servers(config))
        if (s.name == name) return std::move(s);
    return std::nullopt;
}

std::string fingerprint(const McpServer& server) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["transport"] = transport_json(server.transport);
    j["secrets"] = server.secrets;
    j["plugin"] = server.manifest ? nlohmann::ordered_json(server.manifest->manifest.version) : nullptr;
    const std::string text = j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
    return util::hex_lower(std::string_view(reinterpret_cast<const char*>(digest), 8));
}

Result<config::Transport> resolve_templates(const McpServer& server) {
    config::Transport t = server.transport;
    auto* stdio = std::get_if<config::StdioTransport>(&t);
    auto& values = stdio ? stdio->env : std::get<config::HttpTransport>(t).headers;
    if (server.manifest) {
        auto source = plugin_source();
        for (auto& [k, v] : values) {
            if (!source.render) break;
            auto rendered = source.render(*server.manifest, v);
            if (!rendered) return fail(rendered.error());
            v = std::move(*rendered);
        }
        if (stdio && server.manifest->dir) {
            const auto& dir = *server.manifest->dir;
            if (stdio->command.starts_with("./")) stdio->command = (dir / stdio->command.substr(2)).string();
            if (stdio->cwd && !stdio->cwd->empty()) stdio->cwd = (dir / *stdio->cwd).string();
            else stdio->cwd = dir.string();
        }
        return t;
    }
    const std::string_view prefix = stdio ? "env:" : "header:";
    for (const auto& entry : server.secrets) {
        if (!entry.starts_with(prefix)) continue;
        auto value = secrets::get_mcp_secret(server.name, entry);
        if (!value) return fail(value.error());
        if (*value && !(*value)->empty()) values[entry.substr(prefix.size())] = **value;
    }
    return t;
}

std::string command_line(const config::Transport& transport) {
    if (const auto* h = std::get_if<config::HttpTransport>(&transport)) return h->url;
    const auto& s = std::get<config::StdioTransport>(transport);
    std::string out = s.command;
    for (const auto& a : s.args) {
        out += ' ';
        out += util::shell_quote(a);
    }
    return out;
}

}  // namespace tovra::providers::mcp::servers
