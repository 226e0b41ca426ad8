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

// No other entry may have the name; the entry being replaced does not count.
Status check_unique(const std::string& name, const std::optional<std::string>& old_name,
                    const std::vector<ServerConfig>& servers) {
    for (const auto& s : servers)
        if (s.name == name && (!old_name || s.name != *old_name))
            return fail(trf("已经有叫「{}」的服务器了", "A server named “{}” already exists", name));
    return {};
}

Status check_server(const ServerConfig& server, const std::optional<std::string>& old_name, const Config& snap) {
    if (!shared::mcp::servers::is_valid_name(server.name))
        return fail(trf("名字 {} 不合法：只能用字母、数字、中文、空格、- _ .，最长 64 个字",
                        "Invalid name {}: use letters, digits, spaces, - _ . (max 64)", util::debug_quote(server.name)));
    if (auto st = check_unique(server.name, old_name, snap.mcp.servers); !st) return st;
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
    return std::move(e).context(tr("服务器没有保存：密钥环操作失败，密钥还在原处，可以再保存一次",
                                   "The server wasn't saved: a keyring step failed and the secrets are where they "
                                   "were, so you can save again"));
}

// The keychain writes of one save, each with what its account held before,
// so that a save that does not happen can put every account back as it was
// (an account that held nothing is deleted again).
class KeychainWrites {
public:
    Status store(const std::string& server, const std::string& secret, const std::string& value) {
        auto before = secrets::get_mcp_secret(server, secret);
        if (!before) return fail(std::move(before.error()));
        if (auto r = secrets::store_mcp_secret(server, secret, value); !r) return r;
        done_.push_back({server, secret, std::move(*before)});
        return {};
    }
    // Best effort, newest first.
    void undo() {
        for (auto it = done_.rbegin(); it != done_.rend(); ++it)
            if (auto r = secrets::store_mcp_secret(it->server, it->secret, it->before.value_or("")); !r)
                util::warn(r.error().to_string());
        done_.clear();
    }

private:
    struct Write {
        std::string server, secret;
        std::optional<std::string> before;
    };
    std::vector<Write> done_;
};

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
    // The deletions of cleared secrets, and what this save writes under the
    // new name; a rename's old copies are deleted only once the save succeeded.
    KeychainWrites cleared_writes;
    KeychainWrites new_writes;
    if (old_name) {
        for (const auto& name : cleared)
            if (auto r = cleared_writes.store(*old_name, name, ""); !r) return fail(not_saved(r.error()));
    }

    std::vector<std::string> moved;
    if (renaming) {
        for (const auto& name : server.secrets) {
            auto value = secrets::get_mcp_secret(*old_name, name);
            Status r = value ? Status() : fail(value.error());
            if (r && *value) r = new_writes.store(server.name, name, **value);
            if (!r) {
                new_writes.undo();
                return fail(not_saved(r.error()));
            }
            if (*value) moved.push_back(name);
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
        if (auto r = new_writes.store(server.name, name, value); !r) {
            if (renaming) new_writes.undo();
            return fail(not_saved(r.error()));
        }
        if (std::find(server.secrets.begin(), server.secrets.end(), name) == server.secrets.end())
            server.secrets.push_back(name);
    }
    std::sort(server.secrets.begin(), server.secrets.end());

    const std::string new_name = server.name;
    // The name is checked again against config.json as the store reads it
    // under its lock: another process (mcp-client add) may have saved a
    // server of that name since the snapshot was taken.
    bool taken = false;
    auto saved = update_checked([&old_name, &server, &taken](Config& c) -> Status {
        if (auto st = check_unique(server.name, old_name, c.mcp.servers); !st) {
            taken = true;
            return st;
        }
        if (old_name) {
            for (auto& s : c.mcp.servers)
                if (s.name == *old_name) {
                    s = server;
                    return {};
                }
        }
        c.mcp.servers.push_back(server);
        return {};
    });
    if (!saved) {
        // config.json still names the server by its old name, whose copies
        // are untouched. A refused name leaves the keychain as it was: the
        // accounts under that name belong to the server that has it.
        if (renaming || taken) new_writes.undo();
        if (taken) cleared_writes.undo();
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
