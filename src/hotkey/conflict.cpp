#include "hotkey/conflict.hpp"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "hotkey/keycaps.hpp"
#include "platform/symbolic_hotkeys.hpp"
#include "trace/trace.hpp"
#include "util/error.hpp"
#include "util/fs.hpp"
#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::hotkey::conflict {

const std::array<ReservedShortcut, 25>& reserved_shortcuts() {
    static const std::array<ReservedShortcut, 25> t = {{
        {"cmd-tab", "切换应用", "Switch apps", true},
        {"cmd-shift-tab", "切换应用", "Switch apps", true},
        {"alt-cmd-escape", "强制退出", "Force Quit", true},
        {"ctrl-cmd-q", "锁定屏幕", "Lock Screen", true},
        {"cmd-shift-q", "退出登录", "Log Out", true},
        {"cmd-q", "Ctrl+Q 退出", "Ctrl+Q Quit", false},
        {"cmd-w", "Ctrl+W 关闭窗口", "Ctrl+W Close Window", false},
        {"cmd-h", "Ctrl+H 隐藏", "Ctrl+H Hide", false},
        {"alt-cmd-h", "Ctrl+Alt+H 隐藏其他", "Ctrl+Alt+H Hide Others", false},
        {"cmd-m", "Ctrl+M 最小化", "Ctrl+M Minimize", false},
        {"cmd-c", "Ctrl+C 拷贝", "Ctrl+C Copy", false},
        {"cmd-v", "Ctrl+V 粘贴", "Ctrl+V Paste", false},
        {"cmd-x", "Ctrl+X 剪切", "Ctrl+X Cut", false},
        {"cmd-z", "Ctrl+Z 撤销", "Ctrl+Z Undo", false},
        {"cmd-shift-z", "Ctrl+Shift+Z 重做", "Ctrl+Shift+Z Redo", false},
        {"cmd-a", "Ctrl+A 全选", "Ctrl+A Select All", false},
        {"cmd-s", "Ctrl+S 存储", "Ctrl+S Save", false},
        {"cmd-n", "Ctrl+N 新建", "Ctrl+N New", false},
        {"cmd-o", "Ctrl+O 打开", "Ctrl+O Open", false},
        {"cmd-p", "Ctrl+P 打印", "Ctrl+P Print", false},
        {"cmd-f", "Ctrl+F 查找", "Ctrl+F Find", false},
        {"cmd-t", "Ctrl+T 新建标签页", "Ctrl+T New Tab", false},
        {"cmd-,", "Ctrl+, 设置", "Ctrl+, Settings", false},
        {"ctrl-cmd-f", "Ctrl+Super+F 全屏", "Ctrl+Super+F Full Screen", false},
        {"ctrl-cmd-space", "Ctrl+Super+Space 表情与符号", "Ctrl+Super+Space Emoji & Symbols", false},
    }};
    return t;
}

const std::array<std::pair<int, std::string_view>, 27>& symbolic_defaults() {
    static const std::array<std::pair<int, std::string_view>, 27> t = {{
        {7, "ctrl-f2"}, {8, "ctrl-f3"}, {9, "ctrl-f4"}, {10, "ctrl-f5"}, {11, "ctrl-f6"}, {12, "ctrl-f1"},
        {13, "ctrl-f7"}, {27, "cmd-`"}, {28, "cmd-shift-3"}, {29, "ctrl-cmd-shift-3"}, {30, "cmd-shift-4"},
        {31, "ctrl-cmd-shift-4"}, {32, "ctrl-up"}, {33, "ctrl-down"}, {36, "f11"}, {52, "alt-cmd-d"},
        {57, "ctrl-f8"}, {59, "cmd-f5"}, {60, "ctrl-space"}, {61, "ctrl-alt-space"}, {64, "cmd-space"},
        {65, "alt-cmd-space"}, {79, "ctrl-left"}, {81, "ctrl-right"}, {98, "cmd-shift-/"}, {162, "alt-cmd-f5"},
        {184, "cmd-shift-5"},
    }};
    return t;
}

std::optional<Names> symbolic_hotkey_name(int id) {
    auto n = [](const char* zh, const char* en) { return std::optional<Names>(Names{zh, en}); };
    if ((id >= 7 && id <= 13) || id == 57) return n("键盘导航", "Keyboard navigation");
    if (id >= 15 && id <= 26) return n("缩放与显示辅助", "Zoom and display accessibility");
    if (id == 27) return n("将焦点移到下一个窗口", "Move focus to next window");
    if ((id >= 28 && id <= 31) || id == 184) return n("截屏", "Screenshot");
    if (id == 32 || id == 34) return n("调度中心", "Mission Control");
    if (id == 33 || id == 35) return n("应用程序窗口", "Application windows");
    if (id == 36 || id == 37) return n("显示桌面", "Show Desktop");
    if (id == 52) return n("程序坞自动隐藏", "Dock hiding");
    if (id >= 53 && id <= 56) return n("显示器亮度", "Display brightness");
    if (id == 59) return n("旁白", "VoiceOver");
    if (id == 60 || id == 61) return n("切换输入法", "Switch input source");
    if (id == 64) return n("聚焦搜索", "Spotlight");
    if (id == 65) return n("聚焦搜索：访达搜索窗口", "Spotlight: Finder search window");
    if ((id >= 79 && id <= 82) || (id >= 118 && id <= 133)) return n("切换桌面", "Switch Spaces");
    if (id == 98) return n("显示帮助菜单", "Show Help menu");
    if (id == 162) return n("辅助功能快捷键", "Accessibility Shortcuts");
    return std::nullopt;
}

namespace {

std::optional<int> parse_id(std::string_view key) {
    if (key.starts_with('+')) key.remove_prefix(1);
    if (key.empty()) return std::nullopt;
    int v = 0;
    auto [p, ec] = std::from_chars(key.data(), key.data() + key.size(), v);
    if (ec != std::errc() || p != key.data() + key.size() || v < 0) return std::nullopt;
    return v;
}

bool function_flag_key(uint32_t key) {
    if (is_function_key(key)) return true;
    const KeyRow* r = row_by_code(key);
    if (!r) return false;
    static const std::set<std::string_view> keys = {"delete", "end", "home", "pageup", "pagedown",
                                                    "up", "down", "left", "right"};
    return keys.contains(r->parse_name);
}

void add_default(std::vector<SystemShortcut>& out, int id) {
    for (const auto& [did, text] : symbolic_defaults()) {
        if (did != id) continue;
        if (auto s = parse_shortcut(text)) out.push_back({symbolic_hotkey_name(id), *s});
    }
}

}  // namespace

std::vector<SystemShortcut> system_shortcuts(std::optional<std::filesystem::path> home) {
    std::vector<SystemShortcut> out;
    std::set<int> seen;
    if (!home) {
        if (const char* h = std::getenv("HOME")) home = std::filesystem::path(h);
    }
    if (home) {
        const platform::SymbolicHotkeyPrefs prefs = platform::symbolic_hotkeys().read(*home);
        if (prefs.error) {
            util::warn(fmt::format("读取系统快捷键 {} 失败，按系统默认判断：{}", prefs.path.string(), *prefs.error));
        }
        for (const auto& entry : prefs.hotkeys) {
            auto id = parse_id(entry.key);
            if (!id) continue;
            seen.insert(*id);
            if (!entry.is_entry) continue;
            if (!entry.enabled) continue;
            if (!entry.parameters) {
                add_default(out, *id);
                continue;
            }
            const auto& params = *entry.parameters;
            if (params.size() < 3) continue;
            auto vk = params[1];
            auto flags = params[2];
            if (!vk || *vk > 65535 || !flags) continue;
            const KeyRow* row = row_by_virtual_key(static_cast<uint16_t>(*vk));
            if (!row) continue;
            uint64_t f = static_cast<uint64_t>(*flags);
            if ((f & FLAG_FUNCTION) && !function_flag_key(row->code)) continue;
            uint32_t mods = mods_from_flags(f);
            if (mods == 0 && !is_function_key(row->code)) continue;
            out.push_back({symbolic_hotkey_name(*id), make_shortcut(mods, row->code)});
        }
    }
    for (const auto& [id, text] : symbolic_defaults())
        if (!seen.contains(id)) add_default(out, id);
    return out;
}

std::string running_launchers(const std::vector<std::string>& running) {
    static const std::pair<std::string_view, std::string_view> known[] = {
        {"com.xunyong.hapigo", "HapiGo"},
        {"com.raycast.macos", "Raycast"},
        {"com.runningwithcrayons.Alfred", "Alfred"},
        {"com.runningwithcrayons.Alfred-Preferences", "Alfred"},
        {"org.yuanli.utools", "uTools"},
        {"at.obdev.LaunchBar", "LaunchBar"},
        {"com.apple.Spotlight", "Spotlight"},
    };
    std::vector<std::string> names;
    for (const auto& [id, name] : known) {
        if (name == "Spotlight") continue;
        bool is_running = false;
        for (const auto& r : running)
            if (r == id) is_running = true;
        if (!is_running) continue;
        bool dup = false;
        for (const auto& n : names)
            if (n == name) dup = true;
        if (!dup) names.emplace_back(name);
    }
    bool en = config::is_english();
    if (names.empty())
        return en ? "Taken by another app; change it there or quit that app and Tovra takes it over automatically"
                  : "已被其他应用占用；在那个应用里换掉这个快捷键或退出它，Tovra 会自动接管";
    std::string joined;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) joined += en ? ", " : "、";
        joined += names[i];
    }
    return en ? fmt::format("Taken by another app (probably {0}); change it in {0} or quit it and Tovra takes it "
                            "over automatically",
                            joined)
              : fmt::format("已被其他应用占用（可能是 {0}）；在 {0} 里换掉这个快捷键或退出它，Tovra 会自动接管", joined);
}

std::string running_launchers() { return running_launchers({}); }

ShortcutConflict probe(const GlobalCommand& own, const ParsedShortcut& candidate,
                       const std::vector<SystemShortcut>& system, const config::Config& config,
                       platform::Hotkeys* service) {
    using K = ShortcutConflict::Kind;
    auto list = configured_bindings(config);
    for (const auto& b : list) {
        if (b.command != own || !b.shortcut) continue;
        if (auto s = parse_shortcut(*b.shortcut); s && *s == candidate) return {};
    }
    for (const auto& b : list) {
        if (b.command == own || !b.shortcut) continue;
        if (auto s = parse_shortcut(*b.shortcut); s && *s == candidate) return {K::Command, b.command, std::nullopt};
    }
    for (const auto& s : system)
        if (s.shortcut == candidate) return {K::System, {}, s.names};
    for (const auto& r : reserved_shortcuts()) {
        auto s = parse_shortcut(r.text);
        if (s && *s == candidate)
            return {r.system ? K::System : K::AppShortcut, {}, Names{std::string(r.zh), std::string(r.en)}};
    }
    for (const auto& [c, s] : registry_snapshot().active)
        if (s == candidate) return {};
    if (!service || !row_by_code(candidate.key)) return {};
    platform::HotkeyTrial t = service->try_exclusive(combo_of(candidate));
    switch (t.kind) {
        case platform::HotkeyTrial::Kind::Exists: return {K::OtherApp, {}, std::nullopt};
        case platform::HotkeyTrial::Kind::OtherError:
            trace::log(fmt::format("探测快捷键失败 OSStatus {}", t.status));
            return {};
        case platform::HotkeyTrial::Kind::Free:
            if (t.unregister_error) util::warn(fmt::format("探测快捷键后注销失败（OSStatus {}）", *t.unregister_error));
            return {};
    }
    return {};
}

// ---- recording ----

namespace {
platform::Hotkeys* g_service = nullptr;
std::mutex g_symbolic_mu;
std::optional<uint64_t> g_symbolic_token;

RecorderStatus st(RecorderStatus::Kind k) {
    RecorderStatus s;
    s.kind = k;
    return s;
}

void set_status(Recorder& r, RecorderStatus s) {
    r.status = std::move(s);
    r.live = {};
}
}  // namespace

void set_service(platform::Hotkeys* service) { g_service = service; }

void suspend_hotkeys(Recorder& r) {
    if (r.recording) {
        resume_hotkeys(r);
        r.status = {};
        r.remove_focus();
        r.repaint();
        return;
    }
    if (SUSPEND_COUNT.fetch_add(1) == 0) {
        trace::log("hotkeys suspended");
        {
            std::lock_guard lock(g_symbolic_mu);
            if (!g_symbolic_token && g_service) g_symbolic_token = g_service->push_symbolic_mode();
        }
        request_recheck();
    }
    r.recording = true;
    r.system_shortcuts = system_shortcuts();
    r.status = {};
    r.live = {};
    r.focus();
    r.repaint();
}

void resume_hotkeys(Recorder& r) {
    if (r.recording) {
        uint32_t cur = SUSPEND_COUNT.load();
        while (cur > 0 && !SUSPEND_COUNT.compare_exchange_weak(cur, cur - 1)) {
        }
        if (cur == 1) {
            trace::log("hotkeys resumed");
            {
                std::lock_guard lock(g_symbolic_mu);
                if (g_symbolic_token && g_service) g_service->pop_symbolic_mode(*g_symbolic_token);
                g_symbolic_token.reset();
            }
            request_recheck();
        }
        r.recording = false;
    }
    r.live = {};
    r.repaint();
}

void blur(Recorder& r) {
    resume_hotkeys(r);
    r.status = {};
    r.remove_focus();
    r.repaint();
}

void track_modifiers(Recorder& r, const ModifierFlags& flags) {
    if (r.recording) r.live = flags;
    r.repaint();
}

void clear_shortcut(Recorder& r) {
    r.status = {};
    r.emit_change({RecorderChange::Kind::Clear, {}});
    r.repaint();
}

void record_event(Recorder& r, const RecorderKey& key) {
    if (!r.recording) return;
    using SK = RecorderStatus::Kind;
    if (key.key == "escape" && !key.flags.any()) {
        resume_hotkeys(r);
        r.status = {};
        r.remove_focus();
        r.repaint();
        return;
    }
    if ((key.key == "backspace" || key.key == "delete") && !key.flags.any()) {
        if (r.clearable) {
            r.emit_change({RecorderChange::Kind::Clear, {}});
            resume_hotkeys(r);
            r.status = {};
            r.remove_focus();
        } else {
            set_status(r, st(SK::LauncherCannotBeCleared));
        }
        r.repaint();
        return;
    }
    std::optional<ParsedShortcut> candidate;
    if (key.native) {
        const KeyRow* row = row_by_virtual_key(key.native->key_code);
        uint64_t f = key.native->modifier_flags;
        if (!row) {
            RecorderStatus s = st(SK::UnsupportedKey);
            s.key_code = key.native->key_code;
            set_status(r, s);
        } else if (!is_function_key(row->code) && !(f & (FLAG_CONTROL | FLAG_OPTION | FLAG_COMMAND))) {
            set_status(r, st(SK::NeedsModifier));
        } else {
            candidate = make_shortcut(mods_from_flags(f), row->code);
        }
    } else {
        std::string name = util::ascii_lower(key.key);
        bool fkey = false;
        if (name.size() >= 2 && name[0] == 'f') {
            int v = 0;
            bool digits = true;
            for (char c : std::string_view(name).substr(1)) {
                if (c < '0' || c > '9') digits = false;
                else v = v * 10 + (c - '0');
            }
            fkey = digits && v >= 1 && v <= 20;
        }
        if (is_modifier_name(name)) {
            set_status(r, st(SK::NeedsModifier));
        } else if (key.flags.cmd || key.flags.control || key.flags.alt || fkey) {
            std::string text;
            if (key.flags.cmd) text += "cmd-";
            if (key.flags.control) text += "ctrl-";
            if (key.flags.alt) text += "alt-";
            if (key.flags.shift) text += "shift-";
            text += name;
            if (auto s = parse_shortcut(text)) candidate = *s;
            else set_status(r, st(SK::UnsupportedKey));
        } else {
            set_status(r, st(SK::NeedsModifier));
        }
    }
    if (!candidate) {
        r.repaint();
        return;
    }
    std::string text = shortcut_text(*candidate);
    ShortcutConflict c = probe(r.command, *candidate, r.system_shortcuts, *config::current(), g_service);
    if (c.kind == ShortcutConflict::Kind::None || c.kind == ShortcutConflict::Kind::OtherApp) {
        std::optional<std::string> configured = r.configured ? r.configured() : std::nullopt;
        if (configured) {
            if (auto s = parse_shortcut(*configured); s && *s == *candidate) {
                blur(r);
                return;
            }
        }
        r.emit_change({RecorderChange::Kind::Set, text});
        resume_hotkeys(r);
        r.status = {};
        r.remove_focus();
        r.repaint();
        return;
    }
    RecorderStatus s = st(SK::Conflict);
    s.conflict = c;
    s.display = shortcut_label(*candidate);
    set_status(r, s);
    r.repaint();
}

void reset_to_default(Recorder& r) {
    auto def = default_shortcut(r.command);
    if (!def) return;
    auto parsed = parse_shortcut(*def);
    if (!parsed) return;
    ShortcutConflict c = probe(r.command, *parsed, system_shortcuts(), *config::current(), g_service);
    if (c.kind == ShortcutConflict::Kind::None || c.kind == ShortcutConflict::Kind::OtherApp) {
        r.emit_change({RecorderChange::Kind::RestoreDefault, {}});
        resume_hotkeys(r);
        r.status = {};
        r.remove_focus();
    } else {
        resume_hotkeys(r);
        RecorderStatus s = st(RecorderStatus::Kind::Conflict);
        s.conflict = c;
        s.display = shortcut_label(*parsed);
        s.from_default = true;
        r.status = s;
    }
    r.repaint();
}

}  // namespace tovra::hotkey::conflict
