/*
 * Turns settings values, shortcut conflicts and registration states into the bilingual text and
 * keycaps that the settings pages show. Labels come from fixed tables where a row matches and from
 * a formatted fallback where none does. The larger texts build on the smaller ones: the clipboard
 * line uses grouped_count and size_text, and status_message uses conflict_text. The language is
 * chosen during each call, so text that was already returned does not follow a later language
 * change. Only script_count_text touches the disk.
 */
#include "settings/texts.hpp"

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include <fmt/format.h>

#include "hotkey/keycaps.hpp"
#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::settings {

// The largest uint64_t stands for "Never", so code that does arithmetic on these seconds has to
// treat that value separately or it can overflow.
const ResetAfterOption RESET_AFTER_OPTIONS[5] = {
    {0, "每次都清空", "Immediately"},
    {30, "隐藏 30 秒后", "After 30 seconds"},
    {90, "隐藏 90 秒后", "After 90 seconds"},
    {180, "隐藏 3 分钟后", "After 3 minutes"},
    {std::numeric_limits<uint64_t>::max(), "永不", "Never"},
};

std::string reset_after_label(uint64_t seconds) {
    for (const auto& o : RESET_AFTER_OPTIONS)
        if (o.seconds == seconds) return tr(o.zh, o.en);
    // A value that is in no row still gets a label: 45 gives "After 45 seconds".
    return trf("隐藏 {} 秒后", "After {} seconds", seconds);
}

// Here an empty optional means "Forever", unlike the reset table, which uses a very large number.
const RetentionOption RETENTION_OPTIONS[5] = {
    {1, "1 天", "1 day"}, {7, "7 天", "7 days"}, {30, "30 天", "30 days"}, {90, "90 天", "90 days"},
    {std::nullopt, "永久", "Forever"},
};

std::string retention_label(std::optional<uint32_t> days) {
    for (const auto& o : RETENTION_OPTIONS)
        if (o.days == days) return tr(o.zh, o.en);
    // Dereferencing is valid because an empty `days` has already matched the "Forever" row.
    // Removing that row would break this line.
    return trf("{} 天", "{} days", *days);
}

std::string grouped_count(uint64_t n) {
    std::string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever the digits still to be written are a multiple of three. For
        // 12345 that is at i = 2, with 3 left, giving "12,345". The i > 0 test stops 123 from
        // becoming ",123".
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string size_text(uint64_t bytes) {
    // Adding 1023 rounds up, so 1 byte shows as "1 KB" and only 0 bytes shows as "0 KB". Just
    // under the limit, 1048575 bytes gives "1024 KB".
    if (bytes < 1048576) return fmt::format("{} KB", (bytes + 1023) / 1024);
    return fmt::format("{:.0f} MB", static_cast<double>(bytes) / 1048576.0);
}

std::string clipboard_stats_line(uint64_t count, uint64_t bytes) {
    if (!config::is_english()) return fmt::format("共 {} 条 · 占用 {}", grouped_count(count), size_text(bytes));
    // Only English needs a singular form; the Chinese line above uses the same wording for every
    // count.
    if (count == 1) return fmt::format("1 item · {}", size_text(bytes));
    return fmt::format("{} items · {}", grouped_count(count), size_text(bytes));
}

std::string script_count_text(const std::string& folder) {
    std::error_code ec;
    // The error_code overload reports a missing or unreadable folder through ec instead of
    // throwing.
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return tr("目录不存在", "Folder not found");
    size_t n = 0;
    // A read error partway ends the walk, and the entries counted so far are still reported rather
    // than "Folder not found".
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        struct stat st {};
        // lstat looks at the entry itself, so a symbolic link to a script is not counted. An entry
        // whose lstat call fails is skipped too.
        if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) ++n;
    }
    if (n == 1) return tr("1 个", "1 script");
    return trf("{} 个", "{} scripts", n);
}

// Looks up the fixed display data of a built-in extension by its exact id. The icon is returned as
// a view into a string literal, so it stays valid for the life of the program.
ExtensionInfo builtin_extension_rows(std::string_view id) {
    struct Row {
        std::string_view id, zh, en, type_zh, type_en, icon;
        Tint tint;
        std::string_view dzh, den;
    };
    static const Row rows[] = {
        {"mcp", "MCP 工具", "MCP Tools", "MCP", "MCP", "plug", Tint::Teal,
         "把 MCP 服务器的工具变成命令，在「MCP」页添加服务器", "Turns MCP server tools into commands; add servers on the MCP page"},
        {"apps", "应用搜索", "Applications", "内置", "Built-in", "app-window", Tint::Blue, "", ""},
        {"time", "时间与时区", "Time & Time Zones", "内置", "Built-in", "clock", Tint::Blue, "时间戳、时区换算、相对时间",
         "Timestamps, time zone conversion, relative dates"},
        {"files", "文件搜索", "File Search", "内置", "Built-in", "file-search", Tint::Blue,
         "用 plocate 的索引按文件名搜索（没有索引时遍历下方目录），范围与排除目录在下方设置", "Searches file names in the plocate index (or walks the folders below); set folders below"},
        {"emoji", "Emoji 与符号", "Emoji & Symbols", "内置", "Built-in", "face-grinning", Tint::Orange, "", ""},
        {"color", "取色器", "Color Picker", "内置", "Built-in", "pipette", Tint::Purple, "取屏幕颜色，转换 HEX / RGB / HSL",
         "Pick screen colors; convert HEX / RGB / HSL"},
        {"agents", "Agent 会话", "Agent Sessions", "内置", "Built-in", "sparkles", Tint::Purple, "", ""},
        {"system", "系统命令", "System Commands", "内置", "Built-in", "power", Tint::Red, "锁屏、睡眠、关机、清空废纸篓等",
         "Lock, sleep, shut down, empty Trash, and more"},
        {"window", "窗口管理", "Window Management", "内置", "Built-in", "layout-grid", Tint::Blue, "需要辅助功能权限",
         "Needs Accessibility permission"},
        {"scripts", "脚本命令", "Script Commands", "脚本", "Script", "square-terminal", Tint::Graphite, "", ""},
        {"builtin", "Tovra 命令", "Tovra Commands", "内置", "Built-in", "settings", Tint::Gray, "", ""},
        {"plugins", "清单插件", "Manifest Plugins", "插件", "Plugin", "blocks", Tint::Indigo,
         "flomo、Obsidian、快捷搜索和你装的插件，在「插件」页管理",
         "flomo, Obsidian, Quick Search and your own plugins; manage them on the Plugins page"},
        {"toggles", "系统开关", "System Toggles", "内置", "Built-in", "sliders-horizontal", Tint::Orange,
         "防休眠、音量、显示隐藏文件、弹出磁盘", "Keep awake, volume, hidden files, eject disks"},
        {"snippets", "文本片段", "Snippets", "内置", "Built-in", "text-quote", Tint::Purple, "", ""},
        {"devtools", "开发工具", "Dev Tools", "内置", "Built-in", "wrench", Tint::Graphite, "UUID、密码、哈希、编码、JSON、JWT、IP",
         "UUID, passwords, hashes, encoding, JSON, JWT, IP"},
        {"clipboard", "剪贴板历史", "Clipboard History", "内置", "Built-in", "clipboard", Tint::Orange, "", ""},
        {"translate", "翻译", "Translate", "内置", "Built-in", "languages", Tint::Teal, "使用「模型」里配置的模型",
         "Uses the model set up in Models"},
        {"processes", "进程与端口", "Processes & Ports", "内置", "Built-in", "activity", Tint::Red, "", ""},
        {"websearch", "网页搜索", "Web Search", "内置", "Built-in", "globe", Tint::Blue, "没有本地结果时排在最前，引擎在下方调整",
         "Shown first when nothing local matches; set engines below"},
        {"bookmarks", "浏览器书签", "Browser Bookmarks", "内置", "Built-in", "bookmark", Tint::Orange,
         "Chrome、Chromium、Edge、Brave、Firefox", "Chrome, Chromium, Edge, Brave, Firefox"},
        {"screenshot", "截图与文字识别", "Screenshot & OCR", "内置", "Built-in", "scan-text", Tint::Indigo, "", ""},
        {"calculator", "计算器", "Calculator", "内置", "Built-in", "calculator", Tint::Orange, "", ""},
        {"dictionary", "词典", "Dictionary", "内置", "Built-in", "book-a", Tint::Red, "用本机的 dictd 词典服务查词，不联网",
         "Looks words up in the dictd server on this computer, offline"},
        {"settings-panes", "系统设置面板", "System Settings Panes", "内置", "Built-in", "settings-2", Tint::Gray, "", ""},
    };
    for (const Row& r : rows)
        if (r.id == id) {
            ExtensionInfo info{tr(r.zh, r.en), tr(r.type_zh, r.type_en), r.icon, std::nullopt, r.tint};
            // The Chinese text alone decides whether there is a description. A new row needs both
            // languages filled in or both left empty.
            if (!r.dzh.empty()) info.description = tr(r.dzh, r.den);
            return info;
        }
    // An unknown id still gives a row that can be drawn; callers recognise it by the empty name.
    return {std::string(), tr("内置", "Built-in"), "puzzle", std::nullopt, Tint::Gray};
}

// Splits the text from the right: the last part is the key and everything before it must be a
// modifier. For example, "cmd-ctrl-k" has key "k" and modifiers "cmd-ctrl", and comes out as ⌃, ⌘,
// K.
std::vector<std::string> recorder_keycaps(std::string_view raw) {
    std::string text = util::ascii_lower(raw);
    std::string key;
    std::vector<std::string_view> mods;
    std::string_view t = text;
    // The separator can itself be the key. "ctrl--" means Ctrl with minus, and a plain split at
    // the last dash would leave an empty key.
    if (t.size() >= 2 && t.substr(t.size() - 2) == "--") {
        key = "-";
        t = t.substr(0, t.size() - 2);
    } else if (size_t h = t.rfind('-'); h != std::string_view::npos) {
        key = std::string(t.substr(h + 1));
        t = t.substr(0, h);
    } else {
        key = std::string(t);
        t = {};
    }
    bool ctrl = false, alt = false, shift = false, cmd = false, bad = false;
    while (!t.empty()) {
        size_t h = t.find('-');
        std::string_view part = t.substr(0, h);
        // Moves past the part just read. Without another dash the rest becomes empty, which ends
        // the loop.
        t = h == std::string_view::npos ? std::string_view{} : t.substr(h + 1);
        if (part == "cmd" || part == "command" || part == "meta" || part == "super" || part == "platform") cmd = true;
        else if (part == "ctrl" || part == "control") ctrl = true;
        else if (part == "alt" || part == "opt" || part == "option") alt = true;
        else if (part == "shift") shift = true;
        else bad = true;
    }
    // Falls back to the text as it was passed in, with its original case, when there is no key,
    // the key is only a modifier such as "ctrl", or a part is not a known modifier.
    if (key.empty() || hotkey::is_modifier_name(key) || bad) return {std::string(raw)};
    std::vector<std::string> out;
    // Caps are always added in this order, whatever the order in the stored text, and aliases such
    // as "cmd" and "super" give a single cap.
    if (ctrl) out.push_back("⌃");
    if (alt) out.push_back("⌥");
    if (shift) out.push_back("⇧");
    if (cmd) out.push_back("⌘");
    static const std::pair<std::string_view, std::string_view> tokens[] = {
        {"up", "↑"},       {"down", "↓"},     {"left", "←"},   {"right", "→"},  {"tab", "⇥"},
        {"enter", "↵"},    {"pageup", "PgUp"}, {"pagedown", "PgDn"}, {"space", "Space"}, {"escape", "Esc"},
        {"delete", "⌦"},   {"backspace", "⌫"}, {"home", "Home"}, {"end", "End"},
    };
    for (const auto& [name, token] : tokens)
        if (key == name) {
            out.emplace_back(token);
            return out;
        }
    // Keys without a symbol of their own are shown in upper case: "k" as "K", "f5" as "F5".
    out.push_back(util::to_upper(key));
    return out;
}

std::string conflict_text(const hotkey::conflict::ShortcutConflict& c) {
    using K = hotkey::conflict::ShortcutConflict::Kind;
    // Names holds the Chinese text first and the English second. A missing value gives an empty
    // string.
    auto half = [](const std::optional<hotkey::conflict::Names>& n) {
        return n ? (config::is_english() ? n->second : n->first) : std::string();
    };
    switch (c.kind) {
        case K::Command: return trf("已被「{}」使用", "Already used by “{}”", hotkey::command_label(c.command));
        case K::System:
            // The desktop's shortcut may have no known name, so the text without brackets covers
            // that case.
            if (c.names) return trf("已被桌面使用（{}）", "Used by the desktop ({})", half(c.names));
            return tr("已被桌面使用", "Used by the desktop");
        case K::AppShortcut:
            return trf("会和应用内快捷键冲突（{}）", "Conflicts with a standard app shortcut ({})", half(c.names));
        case K::OtherApp: return hotkey::conflict::running_launchers();
        case K::None: break;
    }
    return {};
}

// Picks at most one message. A recorder status wins over a registration problem, whether or not
// recording is still going on.
std::optional<StatusMessage> status_message(const hotkey::conflict::RecorderStatus& s, bool recording,
                                            const std::optional<hotkey::RegistrationState>& reg) {
    using SK = hotkey::conflict::RecorderStatus::Kind;
    auto rec = [](std::string t) { return StatusMessage{StatusMessage::Kind::Recorder, std::move(t)}; };
    switch (s.kind) {
        case SK::NeedsModifier:
            return rec(tr("需要包含 Ctrl、Alt 或 Super（F1–F20 除外），请重新按下", "Include Ctrl, Alt or Super (F1–F20 work alone). Try again."));
        case SK::UnsupportedKey:
            return rec(tr("不支持这个按键，请换一个组合", "This key isn’t supported. Try another combination."));
        case SK::LauncherCannotBeCleared:
            return rec(tr("唤起快捷键不能清除；请按下新的组合，或按 Esc 取消",
                          "The launcher shortcut can’t be cleared. Press a new one, or Esc to cancel."));
        case SK::Conflict:
            // A conflict met while restoring the default is worded as a failed restore, since the
            // user did not press that combination.
            if (s.from_default)
                return rec(trf("无法恢复默认：{} {}", "Can’t restore the default: {}: {}", s.display, conflict_text(s.conflict)));
            return rec(trf("{} {}，请换一个", "{}: {}. Try another.", s.display, conflict_text(s.conflict)));
        case SK::None: break;
    }
    // While the user is recording, problems with the registered shortcut are held back; with no
    // registration state there is nothing to report.
    if (recording || !reg) return std::nullopt;
    auto problem = [](std::string t) { return StatusMessage{StatusMessage::Kind::Registration, std::move(t)}; };
    using RK = hotkey::RegistrationState::Kind;
    switch (reg->kind) {
        case RK::Invalid:
            return problem(trf("配置里的快捷键「{}」无效，未生效", "The shortcut “{}” in the config file is invalid and isn’t active",
                               reg->text));
        case RK::Conflict:
            return problem(trf("{} 已被「{}」使用，未生效", "{} is already used by “{}” and isn’t active",
                               hotkey::shortcut_label(reg->shortcut), hotkey::command_label(reg->with)));
        case RK::Failed:
            // `kept` holds the shortcut that still works after the wanted one could not be
            // registered. Without it the message has to say that no shortcut is active.
            if (reg->kept)
                return problem(trf("{} {}。在那之前仍用 {}", "{}: {}. Until then, {} still works",
                                   hotkey::shortcut_label(reg->wanted), hotkey::conflict::running_launchers(),
                                   hotkey::shortcut_label(*reg->kept)));
            return problem(trf("{} {}。在那之前没有生效的快捷键", "{}: {}. Until then, no shortcut is active",
                               hotkey::shortcut_label(reg->wanted), hotkey::conflict::running_launchers()));
    }
    // Registration states that match no case above count as no problem.
    return std::nullopt;
}

// Adding the cube of the sine makes the wave linger around the middle and peak more sharply, while
// it stays within -1 to 1. Rescaled, the opacity runs from 0.3 to 1: t = 0 gives 0.65, 0.25 gives
// 1 and 0.75 gives 0.3. t = 1 meets t = 0, so the pulse repeats without a jump.
double pulse_opacity(double t) {
    double s = std::sin(2 * M_PI * t);
    return 0.3 + 0.7 * (1 + (s + s * s * s) / 2) / 2;
}

}  // namespace tovra::settings
