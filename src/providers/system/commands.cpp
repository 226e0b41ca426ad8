#include "providers/system/commands.hpp"

#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "config/dry_run.hpp"
#include "platform/workspace.hpp"
#include "platform/x11_windows.hpp"
#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::providers::system {

namespace fs = std::filesystem;
using K = CommandAction::Kind;

namespace {

constexpr std::string_view kDarkSchema = "org.gnome.desktop.interface";

std::vector<SystemCommand> build_table() {
    std::vector<SystemCommand> t;
    t.push_back({CommandAction::run("loginctl", {"lock-session"}), Icon::symbol("lock", Tint::Indigo), "lock",
                 "锁屏", "Lock Screen", "锁定屏幕，回来时需要密码", "Lock the screen",
                 {"锁屏", "锁定屏幕", "lock screen", "lock"}, std::nullopt});
    t.push_back({CommandAction::run("systemctl", {"suspend"}), Icon::symbol("moon", Tint::Indigo), "sleep", "睡眠",
                 "Sleep", "让电脑进入睡眠", "Put this computer to sleep", {"睡眠", "休眠", "sleep"}, std::nullopt});
    t.push_back({CommandAction::of(K::EmptyTrash), Icon::symbol("trash", Tint::Red), "empty-trash", "清空废纸篓",
                 "Empty Trash", "永久删除废纸篓里的所有项目", "Permanently erase everything in the Trash",
                 {"清空废纸篓", "废纸篓", "垃圾桶", "empty trash", "trash"},
                 Confirmation{"确定要清空废纸篓吗？", "Empty the Trash?",
                              "废纸篓里的所有项目会被永久删除，无法恢复。",
                              "Everything in the Trash will be permanently erased and can’t be recovered."}});
    t.push_back({CommandAction::of(K::ShowDesktop), Icon::symbol("monitor", Tint::Blue),
                 "show-desktop", "显示桌面", "Show Desktop", "把所有窗口移开，再执行一次恢复",
                 "Move all windows aside; run again to restore", {"显示桌面", "桌面", "show desktop", "desktop"},
                 std::nullopt});
    t.push_back({CommandAction::of(K::HideOthers), Icon::symbol("eye-off", Tint::Gray), "hide-others",
                 "隐藏其他应用", "Hide Other Apps", "只留下当前应用的窗口", "Keep only the current app’s windows",
                 {"隐藏其他应用", "隐藏其他", "hide others", "hide other apps"}, std::nullopt});
    t.push_back({CommandAction::of(K::ToggleDarkMode), Icon::symbol("sun-moon", Tint::Graphite), "dark-mode",
                 "切换深色模式", "Toggle Dark Mode", "在浅色与深色外观之间切换",
                 "Switch between Light and Dark appearance",
                 {"切换深色模式", "深色模式", "暗色模式", "夜间模式", "toggle dark mode", "dark mode", "appearance"},
                 std::nullopt});
    t.push_back({CommandAction::run("systemctl", {"reboot"}), Icon::symbol("rotate-ccw", Tint::Orange), "restart",
                 "重启", "Restart", "重新启动电脑", "Restart this computer", {"重启", "重新启动", "restart", "reboot"},
                 Confirmation{"确定要重启吗？", "Restart now?",
                              "所有应用都会退出，未保存的文档由各应用询问是否保存。",
                              "All apps will quit; apps with unsaved documents will ask you to save them."}});
    t.push_back({CommandAction::run("systemctl", {"poweroff"}), Icon::symbol("power", Tint::Red), "shutdown", "关机",
                 "Shut Down", "关闭电脑", "Shut down this computer", {"关机", "关闭电脑", "shut down", "shutdown", "power off"},
                 Confirmation{"确定要关机吗？", "Shut down now?",
                              "所有应用都会退出并关闭电脑，未保存的文档由各应用询问是否保存。",
                              "All apps will quit and this computer will turn off; apps with unsaved documents will ask "
                              "you to save them."}});
    t.push_back({CommandAction::of(K::TerminateSession), Icon::symbol("log-out", Tint::Orange), "logout", "注销",
                 "Log Out", "退出当前用户的登录", "Log out of this user account",
                 {"注销", "退出登录", "登出", "log out", "logout", "sign out"},
                 Confirmation{"确定要注销吗？", "Log out now?",
                              "所有应用都会退出并回到登录界面，未保存的文档由各应用询问是否保存。",
                              "All apps will quit and you’ll return to the login window; apps with unsaved "
                              "documents will ask you to save them."}});
    t.push_back({CommandAction::of(K::QuitAll), Icon::symbol("octagon-x", Tint::Red), "quit-all", "退出所有应用",
                 "Quit All Apps", "文件管理器与 Tovra 除外，未保存的文档由各应用提示",
                 "Except the file manager and Tovra; apps ask about unsaved documents",
                 {"退出所有应用", "退出全部应用", "关闭所有应用", "quit all apps", "quit all applications",
                  "close all apps"},
                 Confirmation{"确定要退出所有应用吗？", "Quit all apps?",
                              "除文件管理器与 Tovra 外的应用都会退出，未保存的文档由各应用询问是否保存。",
                              "Every app except the file manager and Tovra will quit; apps with unsaved documents will ask "
                              "you to save them."}});
    return t;
}

Error not_available(std::string_view zh, std::string_view en) {
    return Error(trf("「{}」在这个系统上不可用", "“{}” isn’t available on this system", config::is_english() ? en : zh));
}

std::optional<std::string> session_id() {
    const char* id = std::getenv("XDG_SESSION_ID");
    if (!id || !*id) return std::nullopt;
    return std::string(id);
}

// The running applications of the workspace: every listed app counts as
// regular; its bundle id is its desktop entry's id.
class WorkspaceApps final : public AppControl {
public:
    std::vector<RunningApp> running_apps() override {
        std::vector<RunningApp> out;
        for (auto& a : platform::workspace().running_applications()) {
            RunningApp r;
            r.pid = a.pid;
            r.regular = true;
            if (a.bundle_path) {
                std::string stem = fs::path(*a.bundle_path).filename().string();
                if (stem.ends_with(".desktop")) stem.resize(stem.size() - 8);
                r.bundle_id = stem;
                r.name = stem;
            }
            out.push_back(std::move(r));
        }
        return out;
    }
    std::optional<pid_t> frontmost() override { return std::nullopt; }
    bool can_hide() override { return false; }
    bool hide(const RunningApp&) override { return false; }
    bool terminate(const RunningApp& app) override {
        for (auto& a : platform::workspace().running_applications())
            if (a.pid == app.pid) return platform::workspace().terminate(a);
        return true;  // already gone
    }
};

// The desktop id of the default file manager (the app that opens folders).
std::string file_manager_id() {
    auto out = run_child_output("xdg-mime", {"query", "default", "inode/directory"});
    if (!out) return {};
    std::string id(util::trim(*out));
    if (id.ends_with(".desktop")) id.resize(id.size() - 8);
    return id;
}

std::string join_names(const std::vector<std::string>& names) {
    std::string s;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) s += "、";
        s += names[i];
    }
    return s;
}

}  // namespace

std::span<const SystemCommand> commands() {
    static const std::vector<SystemCommand> table = build_table();
    return table;
}

std::string describe_command(const CommandAction& a) {
    switch (a.kind) {
        case K::Program: {
            std::vector<std::string> words{a.program};
            words.insert(words.end(), a.args.begin(), a.args.end());
            return join_words(words);
        }
        case K::EmptyTrash: return fmt::format("empty trash folder {}", trash_dir().value_or("(none)"));
        case K::ToggleDarkMode:
            return fmt::format("gsettings set {} color-scheme (prefer-dark ↔ default)", kDarkSchema);
        case K::TerminateSession:
            return fmt::format("loginctl terminate-session {}", session_id().value_or("(none)"));
        case K::ShowDesktop: return "_NET_SHOWING_DESKTOP (toggle)";
        case K::HideOthers: return "iconify (other apps' windows)";
        case K::QuitAll: return "terminate (all apps except the file manager, Tovra)";
        case K::Unavailable: return fmt::format("{} (not available)", a.title_en);
    }
    return {};
}

std::optional<std::string> trash_dir() {
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x == '/') return (fs::path(x) / "Trash").string();
    const char* home = std::getenv("HOME");
    if (!home || !*home) return std::nullopt;
    return (fs::path(home) / ".local/share/Trash").string();
}

Status empty_trash(const std::string& dir) {
    for (const char* sub : {"files", "info"}) {
        fs::path folder = fs::path(dir) / sub;
        std::error_code ec;
        if (!fs::is_directory(folder, ec)) continue;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code rm;
            fs::remove_all(it->path(), rm);
            if (rm)
                return fail(errno_error(rm.value())
                                .context(trf("清空废纸篓失败：{}", "Couldn’t empty the Trash: {}",
                                             util::lossy_utf8(it->path().native()))));
        }
        if (ec)
            return fail(errno_error(ec.value())
                            .context(trf("清空废纸篓失败：{}", "Couldn’t empty the Trash: {}",
                                         util::lossy_utf8(folder.native()))));
    }
    return {};
}

std::vector<RunningApp> WindowManagerApps::running_apps() {
    std::vector<RunningApp> out;
    for (const auto& w : platform::x11::client_windows()) {
        if (w.pid <= 0) continue;  // a window nobody owns is no app
        auto it = std::find_if(out.begin(), out.end(), [&](const RunningApp& a) { return a.pid == w.pid; });
        if (it == out.end()) {
            RunningApp a;
            a.pid = w.pid;
            if (!w.app_class.empty()) a.name = w.app_class;
            out.push_back(std::move(a));
            it = std::prev(out.end());
        }
        if (w.normal) it->regular = true;
        if (!it->name && !w.app_class.empty()) it->name = w.app_class;
    }
    return out;
}

std::optional<pid_t> WindowManagerApps::frontmost() {
    unsigned long active = platform::x11::active_window();
    if (active == 0) return std::nullopt;
    for (const auto& w : platform::x11::client_windows())
        if (w.id == active && w.pid > 0) return w.pid;
    return std::nullopt;
}

bool WindowManagerApps::can_hide() { return platform::x11::wm_supports("_NET_CLIENT_LIST"); }

bool WindowManagerApps::hide(const RunningApp& app) {
    bool all = true;
    for (const auto& w : platform::x11::client_windows())
        if (w.pid == app.pid && w.normal && !w.hidden && !platform::x11::iconify(w.id)) all = false;
    return all;
}

std::string app_name(const RunningApp& app) { return app.name ? *app.name : std::to_string(app.pid); }

Status hide_others(AppControl& apps, pid_t self, std::chrono::milliseconds wait) {
    auto deadline = std::chrono::steady_clock::now() + wait;
    pid_t in_use = 0;
    for (;;) {
        auto front = apps.frontmost();
        if (front && *front != self) {
            in_use = *front;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return fail(tr("找不到当前在用的应用，没有隐藏任何应用",
                           "Couldn’t tell which app is in use, so nothing was hidden"));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::vector<pid_t> targets;
    for (const auto& a : apps.running_apps())
        if (a.regular && a.pid != self && a.pid != in_use) targets.push_back(a.pid);
    std::vector<std::string> refused;
    for (const auto& a : apps.running_apps())
        if (std::find(targets.begin(), targets.end(), a.pid) != targets.end() && !apps.hide(a))
            refused.push_back(app_name(a));
    if (!refused.empty())
        return fail(trf("这些应用没能隐藏：{}", "Couldn’t hide these apps: {}", join_names(refused)));
    return {};
}

Status quit_all(AppControl& apps, pid_t self, std::string_view file_manager_id) {
    std::vector<pid_t> targets;
    for (const auto& a : apps.running_apps()) {
        if (!a.regular || a.pid == self) continue;
        if (a.bundle_id && (*a.bundle_id == "com.apple.finder" ||
                            (!file_manager_id.empty() && *a.bundle_id == file_manager_id)))
            continue;
        targets.push_back(a.pid);
    }
    std::vector<std::string> refused;
    for (const auto& a : apps.running_apps())
        if (std::find(targets.begin(), targets.end(), a.pid) != targets.end() && !apps.terminate(a))
            refused.push_back(app_name(a));
    if (!refused.empty())
        return fail(trf("这些应用没有响应退出请求：{}", "These apps didn’t accept the quit request: {}",
                        join_names(refused)));
    return {};
}

Status run_command(const CommandAction& a) {
    switch (a.kind) {
        case K::Program: return run_child(a.program, a.args);
        case K::EmptyTrash: {
            auto dir = trash_dir();
            if (!dir) return fail(tr("找不到废纸篓（HOME 未设置）", "Couldn’t find the Trash (HOME is not set)"));
            return empty_trash(*dir);
        }
        case K::ToggleDarkMode: {
            auto now = run_child_output("gsettings", {"get", std::string(kDarkSchema), "color-scheme"});
            if (!now) return fail(now.error());
            bool dark = util::trim(*now) == "'prefer-dark'";
            return run_child("gsettings",
                             {"set", std::string(kDarkSchema), "color-scheme", dark ? "default" : "prefer-dark"});
        }
        case K::TerminateSession: {
            auto id = session_id();
            if (!id) return fail(not_available("注销", "Log Out"));
            return run_child("loginctl", {"terminate-session", *id});
        }
        case K::ShowDesktop: {
            auto showing = platform::x11::showing_desktop();
            if (!showing || !platform::x11::request_showing_desktop(!*showing))
                return fail(not_available("显示桌面", "Show Desktop"));
            return {};
        }
        case K::HideOthers: {
            WindowManagerApps apps;
            if (!apps.can_hide()) return fail(not_available("隐藏其他应用", "Hide Other Apps"));
            return hide_others(apps, ::getpid());
        }
        case K::QuitAll: {
            WorkspaceApps apps;
            return quit_all(apps, ::getpid(), file_manager_id());
        }
        case K::Unavailable: return fail(not_available(a.title_zh, a.title_en));
    }
    return {};
}

Status RealSystemRunner::run(const CommandAction& action) { return run_command(action); }

Result<Outcome> run_item(const CommandAction& action, const std::shared_ptr<SystemRunner>& runner) {
    if (action.kind == K::Unavailable) return fail(not_available(action.title_zh, action.title_en));
    if (dry_run::is_active())
        return Outcome::make_text(trf("将执行：{}", "Would run: {}", describe_command(action)));
    if (auto r = runner->run(action); !r) return fail(r.error());
    return Outcome::done();
}

}  // namespace tovra::providers::system
