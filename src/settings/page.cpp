/*
 * Two fixed tables, one of page records and one of search keywords, answer which page a name, a
 * search text or an environment variable means. Both are indexed by the page's numeric value, so
 * their rows must stay in the order of the Page values. A search runs from page_for_search through
 * page_matches to the names and keywords, while the starting page goes from the environment
 * through parse_page. A lookup that finds nothing ends in a fallback page or in nullopt.
 */
#include "settings/page.hpp"

#include <cstdlib>

#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::settings {

const std::array<PageInfo, PAGE_COUNT>& all_pages() {
    static const std::array<PageInfo, PAGE_COUNT> t = {{
        {Page::General, "General", "通用", "General", "settings", Tint::Gray},
        {Page::Extensions, "Extensions", "扩展", "Extensions", "puzzle", Tint::Blue},
        {Page::Plugins, "Plugins", "插件", "Plugins", "blocks", Tint::Indigo},
        {Page::Mcp, "MCP", "MCP", "Mcp", "plug", Tint::Teal},
        {Page::Models, "Models", "模型", "Models", "cpu", Tint::Teal},
        {Page::Agents, "Agents", "Agent", "Agents", "sparkles", Tint::Purple},
        {Page::Clipboard, "Clipboard", "剪贴板", "Clipboard", "clipboard", Tint::Orange},
        {Page::Snippets, "Snippets", "片段", "Snippets", "text-quote", Tint::Purple},
        {Page::Screenshot, "Screenshot", "截图", "Screenshot", "scan", Tint::Indigo},
        {Page::Appearance, "Appearance", "外观", "Appearance", "contrast", Tint::Graphite},
        {Page::About, "About", "关于", "About", "info", Tint::Gray},
    }};
    return t;
}

// The index is unchecked: p must be below PAGE_COUNT, and row n must hold the page with value n,
// or another page's name and icon come back.
const PageInfo& page_info(Page p) { return all_pages()[static_cast<size_t>(p)]; }

std::string page_name(Page p) { return tr(page_info(p).zh, page_info(p).en); }

const std::vector<std::string_view>& page_keywords(Page p) {
    // The query is lower-cased and these words are not, so an upper-case letter here could keep a
    // word from matching.
    static const std::array<std::vector<std::string_view>, PAGE_COUNT> k = {{
        {"快捷键", "热键", "唤起", "开机", "登录", "启动", "菜单栏", "清空", "输入法", "屏幕", "更新", "语言", "hotkey",
         "shortcut", "keyboard", "login", "launch", "menu bar", "input source", "screen", "update", "language"},
        {"插件", "别名", "脚本", "raycast", "启用", "extension", "plugin", "alias", "script", "enable"},
        {"插件", "清单", "权限", "flomo", "obsidian", "plugin", "manifest", "permission", "webhook"},
        {"mcp", "服务器", "工具", "导入", "server", "tool", "import", "claude", "cursor", "codex"},
        {"api", "key", "翻译", "claude", "openai", "ollama", "deepseek", "model", "translate", "translation"},
        {"claude", "codex", "会话", "agent", "session"},
        {"历史", "粘贴", "隐私", "密码", "保留", "clipboard", "history", "paste", "privacy", "password", "retention"},
        {"文本片段", "常用语", "模板", "导入", "snippet", "template", "import", "raycast", "alfred"},
        {"ocr", "文字识别", "语言", "保存", "目录", "screenshot", "text recognition", "language", "save", "folder"},
        {"深色", "浅色", "主题", "暗色", "dark", "light", "theme", "appearance"},
        {"版本", "数据", "目录", "tovra", "version", "data", "folder"},
    }};
    return k[static_cast<size_t>(p)];
}

std::optional<Page> parse_page(std::string_view text) {
    std::string_view t = util::trim(text);
    for (const PageInfo& info : all_pages()) {
        if (t == info.zh) return info.page;
        if (util::ascii_iequals(t, info.en)) return info.page;
    }
    return std::nullopt;
}

bool page_matches(Page p, std::string_view text) {
    std::string q = util::to_lower(util::trim(text));
    // White space alone counts as no search, and then the page matches.
    if (q.empty()) return true;
    const PageInfo& info = page_info(p);
    if (util::to_lower(info.zh).find(q) != std::string::npos) return true;
    if (util::to_lower(info.en).find(q) != std::string::npos) return true;
    // Keywords match in both directions: "key" finds "hotkey", and "hotkeys" matches because it
    // contains "hotkey". The names above match one way, with the query inside the name.
    for (std::string_view k : page_keywords(p))
        if (k.find(q) != std::string_view::npos || q.find(k) != std::string::npos) return true;
    return false;
}

Page page_for_search(Page current, std::string_view text) {
    // The current page is tried first, so typing does not leave a page that still matches. "api
    // keys" typed on General finds nothing there and moves to Models, whose keyword "api" it
    // contains.
    if (page_matches(current, text)) return current;
    for (const PageInfo& info : all_pages())
        if (page_matches(info.page, text)) return info.page;
    return current;
}

Page initial_page() {
    const char* v = std::getenv("TOVRA_SETTINGS_PAGE");
    if (!v || !util::is_valid_utf8(v)) return Page::General;
    return parse_page(v).value_or(Page::General);
}

}  // namespace tovra::settings
