/*
 * Checks server names, URLs and transport values, and picks the servers that may run. The checks
 * stop at the first problem; all but the name check return it as a translated message, and
 * check_transport_values applies the header or the environment check according to the transport's
 * kind.
 */
#include "shared/mcp_servers.hpp"

#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::shared::mcp::servers {

bool is_valid_name(std::string_view name) {
    if (name.empty() || util::trim(name).size() != name.size()) return false;
    size_t count = 0;
    for (size_t i = 0; i < name.size();) {
        const char32_t c = util::next_char(name, i);
        // Counts decoded characters, not bytes, so 64 Chinese characters pass although they take
        // 192 bytes in UTF-8.
        if (++count > 64) return false;
        if (util::is_alphabetic(c) || util::is_numeric(c)) continue;
        if (c == U' ' || c == U'-' || c == U'_' || c == U'.') continue;
        return false;
    }
    return true;
}

Result<std::string> check_url(std::string_view url) {
    std::string_view rest;
    if (url.starts_with("https://")) rest = url.substr(8);
    else if (url.starts_with("http://")) rest = url.substr(7);
    else
        return fail(trf("地址 {} 要以 https:// 或 http:// 开头", "URL {} must start with https:// or http://",
                        url));
    // Cut at the path, query or fragment first, so that an @ or a colon in those is not taken for
    // part of the authority.
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // An authority of me@Host:8080 becomes Host:8080 here, then Host once the port is cut, and is
    // returned as host.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string host(authority);
    // Bracketed addresses are handled apart because their own colons would be mistaken for the
    // port separator.
    if (host.starts_with('[')) {
        // The bracket up to the first closing one, which an unclosed address gets.
        host = host.substr(0, host.find(']'));
        host += ']';
    } else if (auto colon = host.find(':'); colon != std::string::npos) {
        host.resize(colon);
    }
    if (host.empty())
        return fail(trf("地址 {} 没有主机名", "URL {} has no host", url));
    return util::ascii_lower(host);
}

namespace {
// The explicit length 3 keeps the NUL in the search set; built from the literal alone, the view
// would end before it.
bool has_break(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }
}  // namespace

Status check_header(std::string_view name, std::string_view value) {
    if (has_break(name) || has_break(value))
        return fail(trf("请求头 {} 不能含换行或 NUL 字符", "Header {} can't contain line breaks or NUL characters",
                        util::debug_quote(name)));
    return {};
}

Status check_env_value(std::string_view name, std::string_view value) {
    if (has_break(value))
        return fail(trf("环境变量 {} 的值不能含换行或 NUL 字符",
                        "The value of environment variable {} can't contain line breaks or NUL characters",
                        util::debug_quote(name)));
    return {};
}

Status check_transport_values(const config::Transport& transport) {
    if (const auto* s = std::get_if<config::StdioTransport>(&transport)) {
        for (const auto& [k, v] : s->env)
            if (auto st = check_env_value(k, v); !st) return st;
    } else {
        // A transport that isn't stdio is taken as HTTP here; std::get throws if it holds some
        // further kind.
        for (const auto& [k, v] : std::get<config::HttpTransport>(transport).headers)
            if (auto st = check_header(k, v); !st) return st;
    }
    return {};
}

std::vector<config::ServerConfig> enabled_servers(const config::Config& config) {
    if (auto it = config.extensions.find("mcp"); it != config.extensions.end() && !it->second.enabled) return {};
    std::vector<config::ServerConfig> out;
    for (const auto& s : config.mcp.servers)
        if (s.enabled) out.push_back(s);
    return out;
}

}  // namespace tovra::shared::mcp::servers
