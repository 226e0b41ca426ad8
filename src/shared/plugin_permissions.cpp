/*
 * Turns a manifest into the set of things its plugin may do and renders that set in two forms.
 * derive walks the MCP servers and commands and passes actions to add_action, which only adds to
 * the set, so one Permissions can gather many actions. keys gives stable strings for comparing
 * with stored consent, and describe gives sentences for the user; both read the gathered sets and
 * flags, not the manifest.
 */
#include "shared/plugin_permissions.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "shared/plugin_validate.hpp"
#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::shared::plugins::manifest {

Permissions Permissions::derive(const Manifest& m) {
    Permissions p;
    // The one permission taken from the manifest's own declaration, spelled with a dot there and
    // as "clipboard:read" in keys. The rest follow from what servers and commands contain.
    p.clipboard_read = std::find(m.permissions.begin(), m.permissions.end(), "clipboard.read") != m.permissions.end();
    for (const auto& [name, server] : m.mcp_servers) {
        if (server.command) p.processes.insert(*server.command);
        if (server.url) {
            auto target = check_http_url(*server.url, m.preferences);
            if (target && target->host()) p.network.emplace(*target->host(), std::nullopt);
        }
    }
    for (const auto& c : m.commands) {
        if (c.action) add_action(p, *c.action, m.preferences);
        if (c.list) {
            // A list command runs its script whatever its action does, so exec is set even when
            // the action only opens a link. Without an action the manifest names no target to take
            // a scheme from, so the widest open permission is used.
            p.exec = true;
            if (c.list->action) add_action(p, *c.list->action, m.preferences);
            else p.open_any = true;
        }
    }
    return p;
}

void Permissions::add_action(Permissions& p, const ActionSpec& action, const std::vector<Preference>& prefs) {
    switch (action.type) {
        case ActionSpec::Type::Open: {
            const std::string& url = action.open()->url;
            const size_t colon = url.find(':');
            // The scheme must be known before rendering. The second test matters for
            // "{{date:%Y}}", whose colon belongs to the template and would otherwise yield
            // "{{date" as a scheme.
            if (colon == std::string::npos || url.starts_with("{{")) p.open_any = true;
            else p.open_schemes.insert(util::ascii_lower(url.substr(0, colon)));
            break;
        }
        case ActionSpec::Type::Http: {
            auto target = check_http_url(action.http()->url, prefs);
            if (!target) break;
            // A URL from a preference may reach any of its allowed hosts, so all are added with
            // the preference id.
            if (const auto* host = target->host()) p.network.emplace(*host, std::nullopt);
            else
                for (const auto& h : target->from_pref()->hosts) p.network.emplace(h, target->from_pref()->pref);
            break;
        }
        case ActionSpec::Type::Script:
            p.exec = true;
            if (action.script()->output == OutputMode::Copy) p.clipboard_write = true;
            if (action.script()->output == OutputMode::Paste) p.clipboard_write = p.keystrokes = true;
            break;
        case ActionSpec::Type::Copy: p.clipboard_write = true; break;
        case ActionSpec::Type::Paste: p.clipboard_write = p.keystrokes = true; break;
    }
}

std::vector<std::string> Permissions::keys() const {
    std::vector<std::string> out;
    // The preference id is left out, so a host reached both directly and through a preference
    // gives equal keys, merged below.
    for (const auto& [host, pref] : network) out.push_back("network:" + host);
    for (const auto& s : open_schemes) out.push_back("open:" + s);
    if (open_any) out.push_back("open:*");
    if (clipboard_read) out.push_back("clipboard:read");
    if (clipboard_write) out.push_back("clipboard:write");
    if (keystrokes) out.push_back("keystrokes");
    if (exec) out.push_back("exec");
    for (const auto& c : processes) out.push_back("process:" + c);
    // std::unique drops only adjacent repeats, so sorting must come first; plugin_state also
    // compares the lists in order.
    std::stable_sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::vector<std::string> Permissions::describe() const {
    std::vector<std::string> out;
    for (const auto& [host, pref] : network) {
        if (pref)
            out.push_back(trf("访问网络：{}（地址来自偏好设置 {}）", "Network access: {} (URL comes from preference {})", host, *pref));
        else
            out.push_back(trf("访问网络：{}", "Network access: {}", host));
    }
    if (open_schemes.contains("http") || open_schemes.contains("https"))
        out.push_back(tr("在浏览器中打开网页", "Open web pages in your browser"));
    std::string others;
    for (const auto& s : open_schemes) {
        if (s == "http" || s == "https") continue;
        if (!others.empty()) others += config::is_english() ? ", " : "、";
        others += s + "://";
    }
    if (!others.empty()) out.push_back(trf("打开 {} 链接（会启动对应的 App）", "Open {} links (launches the matching app)", others));
    if (open_any) out.push_back(tr("打开任意链接或文件", "Open any link or file"));
    if (clipboard_read) out.push_back(tr("读取剪贴板", "Read the clipboard"));
    if (clipboard_write) out.push_back(tr("写入剪贴板", "Write to the clipboard"));
    if (keystrokes)
        out.push_back(tr("向前台应用发送 Ctrl+V（需要辅助功能权限）", "Send Ctrl+V to the front app (needs Accessibility permission)"));
    if (exec)
        out.push_back(tr("运行插件目录里的脚本（以你的用户身份，不受沙盒限制）",
                         "Run scripts from the plugin folder (as you, not sandboxed)"));
    for (const auto& c : processes)
        out.push_back(trf("运行本地程序：{}（MCP 服务器，以你的用户身份，不受沙盒限制）",
                          "Run a local program: {} (MCP server, as you, not sandboxed)", c));
    return out;
}

}  // namespace tovra::shared::plugins::manifest
