#include "providers/mcp/settings.hpp"

#include <algorithm>
#include <cstdio>

#include "config/keychain.hpp"
#include "config/secrets.hpp"
#include "config/store.hpp"
#include "shared/mcp_manager_hooks.hpp"
#include "shared/mcp_servers.hpp"
#include "util/error.hpp"
#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::providers::mcp {

using namespace config;

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_env_name(std::string_view k) {
    if (k.empty() || !(is_ascii_letter(k[0]) || k[0] == '_')) return false;
    return std::all_of(k.begin(), k.end(), [](char c) { return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '_'; });
}

Status check_server(const ServerConfig& server, const std::optional<std::string>& old_name, const Config& snap) {
    if (!shared::mcp::servers::is_valid_name(server.name))
        return fail(trf("名字 {} 不合法：只能用字母、数字、中文、空格、- _ .，最长 64 个字",
                        "Invalid name {}: use letters, digits, spaces, - _ . (max 64)", util::debug_quote(server.name)));
    for (const auto& s : snap.mcp.servers)
        if (s.name == server.name && (!old_name || s.name != *old_name))
            return fail(trf("已经有叫「{}」的服务器了", "A server named “{}” already exists", server.name));
    if (const auto* h = std::get_if<HttpTransport>(&server.transport)) {
        if (auto host = shared::mcp::servers::check_url(h->url); !host) return fail(host.error());
        for (const auto& [k, v] : h->headers) {
            const std::string_view value = secrets::is_secret_name(k) ? util::trim(v) : std::string_view(v);
            if (auto st = shared::mcp::servers::check_header(k, value); !st) return st;
        }
    } else {
        const auto& s = std::get<StdioTransport>(server.transport);
        if (util::trim(s.command).empty()) return fail(tr("命令不能为空", "The command can't be empty"));
        for (const auto& [k, v] : s.env)
            if (!is_env_name(k))
                return fail(trf("环境变量名 {} 只能用字母、数字和 _", "Environment variable {} may only use letters, digits and _",
                                util::debug_quote(k)));
        for (const auto& [k, v] : s.env) {
            const std::string_view value = secrets::is_secret_name(k) ? util::trim(v) : std::string_view(v);
            if (auto st = shared::mcp::servers::check_env_value(k, value); !st) return st;
        }
    }
    return {};
}

// The words of a keychain step that failed: nothing was saved, and saving
// again is safe.
Error not_saved(Error e) {
    return std::move(e).context(tr("服务器没有保存：钥匙串操作失败，密钥还在原处，可以再保存一次",
                                   "The server wasn't saved: a Keychain step failed and the secrets are where they "
                                   "were, so you can save again"));
}

// Best effort: deletes what a failed save stored under the new name.
void undo_stores(const std::string& name, const std::vector<std::string>& stored) {
    for (const auto& secret : stored)
        if (auto r = secrets::store_mcp_secret(name, secret, ""); !r) {
            util::warn(r.error().to_string());
        }
}

}  // namespace

Result<std::string> save_mcp_server(const std::optional<std::string>& old_name, ServerConfig server,
                                    const std::vector<std::string>& cleared) {
    {
        const auto snap = current();
        if (auto st = check_server(server, old_name, *snap); !st) return fail(st.error());
    }
    const bool renaming = old_name && *old_name != server.name;

    std::erase_if(server.secrets, [&](const std::string& s) {
        return std::find(cleared.begin(), cleared.end(), s) != cleared.end();
    });
    if (old_name) {
        for (const auto& name : cleared)
            if (auto r = secrets::store_mcp_secret(*old_name, name, ""); !r) return fail(not_saved(r.error()));
    }

    // Secrets written under the new name by this save; a rename's old copies
    // are deleted only once the save succeeded.
    std::vector<std::string> stored_new;
    std::vector<std::string> moved;
    if (renaming) {
        for (const auto& name : server.secrets) {
            auto value = secrets::get_mcp_secret(*old_name, name);
            Status r = value ? Status() : fail(value.error());
            if (r && *value) r = secrets::store_mcp_secret(server.name, name, **value);
            if (!r) {
                undo_stores(server.name, stored_new);
                return fail(not_saved(r.error()));
            }
            if (*value) {
                stored_new.push_back(name);
                moved.push_back(name);
            }
        }
    }

    std::map<std::string, std::string>* values = nullptr;
    std::string prefix;
    if (auto* h = std::get_if<HttpTransport>(&server.transport)) {
        values = &h->headers;
        prefix = "header:";
    } else {
        values = &std::get<StdioTransport>(server.transport).env;
        prefix = "env:";
    }
    std::vector<std::pair<std::string, std::string>> set_aside;
    for (auto it = values->begin(); it != values->end();) {
        if (secrets::is_secret_name(it->first)) {
            set_aside.emplace_back(prefix + it->first, std::move(it->second));
            it = values->erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& [name, value] : set_aside) {
        if (util::trim(value).empty()) continue;
        if (auto r = secrets::store_mcp_secret(server.name, name, value); !r) {
            if (renaming) undo_stores(server.name, stored_new);
            return fail(not_saved(r.error()));
        }
        if (std::find(stored_new.begin(), stored_new.end(), name) == stored_new.end()) stored_new.push_back(name);
        if (std::find(server.secrets.begin(), server.secrets.end(), name) == server.secrets.end())
            server.secrets.push_back(name);
    }
    std::sort(server.secrets.begin(), server.secrets.end());

    const std::string new_name = server.name;
    auto saved = update([&old_name, &server](Config& c) {
        if (old_name) {
            for (auto& s : c.mcp.servers)
                if (s.name == *old_name) {
                    s = server;
                    return;
                }
        }
        c.mcp.servers.push_back(server);
    });
    if (!saved) {
        // config.json still names the server by its old name, whose copies are untouched.
        if (renaming) undo_stores(new_name, stored_new);
        return fail(saved.error());
    }
    if (renaming) {
        for (const auto& name : moved)
            if (auto r = secrets::store_mcp_secret(*old_name, name, ""); !r) {
                util::warn(r.error().to_string());
            }
    }
    if (old_name) shared::mcp::manager::forget_server(*old_name);
    shared::mcp::manager::forget_server(new_name);
    return new_name;
}

Status remove_mcp_server(const std::string& name) {
    std::vector<std::string> listed;
    {
        const auto snap = current();
        auto it = std::find_if(snap->mcp.servers.begin(), snap->mcp.servers.end(),
                               [&](const ServerConfig& s) { return s.name == name; });
        if (it == snap->mcp.servers.end()) return fail(trf("没有服务器 {}", "No server {}", name));
        listed = it->secrets;
    }
    shared::mcp::manager::forget_server(name);
    for (const auto& secret : listed)
        if (auto r = secrets::store_mcp_secret(name, secret, ""); !r)
            return fail(std::move(r.error())
                            .context(trf("服务器 {} 没有删除，可以再试一次", "The server {} wasn't removed; you can try again",
                                         name)));
    return update([&name](Config& c) {
        std::erase_if(c.mcp.servers, [&](const ServerConfig& s) { return s.name == name; });
    });
}

Status update_mcp_server_flags(const std::string& name, std::optional<bool> enabled, std::optional<bool> resident) {
    auto r = update([&](Config& c) {
        for (auto& s : c.mcp.servers)
            if (s.name == name) {
                if (enabled) s.enabled = *enabled;
                if (resident) s.resident = *resident;
                return;
            }
    });
    if (!r) return r;
    if (enabled == false) shared::mcp::manager::stop_server(name);
    return {};
}

}  // namespace tovra::providers::mcp
