#include "platform/linux/desktop.hpp"

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "platform/desktop_entry.hpp"
#include "util/fs.hpp"
#include "util/lang.hpp"
#include "util/process.hpp"

namespace tovra::platform::linux_desktop {

namespace {

// The clipboard tools read the bytes as they are; a UTF-8 locale that every
// Debian system has keeps any locale-dependent conversion out of the way.
util::SpawnOptions tool_options() {
    util::SpawnOptions o;
    o.env = {{"LANG", "C.UTF-8"}, {"LC_ALL", "C.UTF-8"}};
    return o;
}

struct CopyTool {
    std::string name;
    std::vector<std::string> args;
};

std::optional<CopyTool> copy_tool() {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    bool on_wayland = wayland && *wayland;
    if (on_wayland && util::find_program("wl-copy")) return CopyTool{"wl-copy", {}};
    if (util::find_program("xclip")) return CopyTool{"xclip", {"-selection", "clipboard", "-in"}};
    if (util::find_program("wl-copy")) return CopyTool{"wl-copy", {}};
    return std::nullopt;
}

}  // namespace

Status LinuxPasteboard::copy_text(std::string_view text, CopyMark mark) {
    auto tool = copy_tool();
    if (!tool)
        return fail(tr("找不到 xclip 或 wl-copy，无法写入剪贴板",
                       "Couldn't copy to the clipboard: neither xclip nor wl-copy is installed"));
    util::SpawnOptions o = tool_options();
    o.pipe_stdin = true;
    auto r = util::run_tool(tool->name, tool->args, o, text);
    if (!r) return fail(r.error());
    if (!r->status.success())
        return fail(trf("写入剪贴板失败：{}", "Couldn't copy to the clipboard: {}", r->status.to_string()));
    std::lock_guard lock(mutex_);
    last_hash_ = std::hash<std::string_view>{}(text);
    last_mark_ = mark;
    return {};
}

CopyMark LinuxPasteboard::own_mark_for(std::string_view text) const {
    std::lock_guard lock(mutex_);
    if (last_mark_ != CopyMark::None && std::hash<std::string_view>{}(text) == last_hash_) return last_mark_;
    return CopyMark::None;
}

std::string safe_target_argument(std::string_view target) {
    if (!target.empty() && target.front() == '-') return "./" + std::string(target);
    return std::string(target);
}

Status LinuxWorkspace::open(std::string_view target) {
    util::SpawnOptions o;
    o.null_stdin = true;
    auto r = util::run_tool("xdg-open", {safe_target_argument(target)}, o);
    if (!r) return fail(r.error());
    if (!r->status.success())
        return fail(trf("open {} 失败：{}", "Couldn't open {}: {}", target, r->status.to_string()));
    return {};
}

Status LinuxWorkspace::reveal(std::string_view path) {
    // No file manager call is common to every desktop: open the folder that
    // holds the item. The path is made absolute, so it never reads as an option.
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(std::filesystem::path(std::string(path)), ec);
    if (ec) return fail(errno_error(ec.value()));
    abs = abs.lexically_normal();
    if (!abs.has_filename() && abs.has_parent_path() && abs != abs.root_path()) abs = abs.parent_path();
    std::filesystem::path folder = abs == abs.root_path() ? abs : abs.parent_path();
    util::SpawnOptions o;
    o.null_stdin = true;
    auto r = util::run_tool("xdg-open", {folder.string()}, o);
    if (!r) return fail(r.error());
    if (!r->status.success())
        return fail(trf("在访达中显示 {} 失败：{}", "Couldn't show {} in Finder: {}", path, r->status.to_string()));
    return {};
}

namespace {

Error open_failed(std::string_view target, std::string_view why) {
    return Error(trf("open {} 失败：{}", "Couldn't open {}: {}", target, why));
}

}  // namespace

Status spawn_desktop_entry(std::string_view entry_path) {
    namespace de = desktop_entry;
    auto entry = de::Entry::load(std::filesystem::path(std::string(entry_path)));
    if (!entry) return fail(open_failed(entry_path, entry.error().to_string()));
    auto exec = entry->string("Exec");
    if (!exec) return fail(open_failed(entry_path, exec.error().to_string()));
    if (!*exec) return fail(open_failed(entry_path, tr("没有 Exec 项", "the entry has no Exec key")));
    auto argv = de::exec_argv(**exec, entry->get("Icon").value_or(""), entry->get("Name").value_or(""), entry_path);
    if (!argv) return fail(open_failed(entry_path, argv.error().to_string()));
    util::SpawnOptions o;
    if (entry->flag("Terminal")) {
        if (!util::find_program("x-terminal-emulator"))
            return fail(open_failed(entry_path, tr("找不到终端程序 x-terminal-emulator",
                                                   "no terminal program (x-terminal-emulator) is installed")));
        argv->insert(argv->begin(), {"x-terminal-emulator", "-e"});
    }
    o.argv = std::move(*argv);
    if (auto dir = entry->get("Path"); dir && !dir->empty()) o.cwd = std::filesystem::path(*dir);
    o.null_stdin = true;
    o.new_process_group = true;
    o.env["GIO_LAUNCHED_DESKTOP_FILE"] = std::string(entry_path);
    o.env_remove.push_back("GIO_LAUNCHED_DESKTOP_FILE_PID");
    auto child = util::spawn(o);
    if (!child) return fail(open_failed(entry_path, child.error().to_string()));
    // The application runs on; a waiter collects its exit so it leaves no zombie.
    std::thread([c = std::move(*child)]() mutable { (void)c.wait(); }).detach();
    return {};
}

Status LinuxWorkspace::launch_application(std::string_view entry_path) {
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(std::filesystem::path(std::string(entry_path)), ec);
    if (ec) return fail(open_failed(entry_path, errno_error(ec.value()).to_string()));
    if (!util::find_program("gio")) return spawn_desktop_entry(abs.string());
    util::SpawnOptions o;
    o.null_stdin = true;
    auto r = util::run_tool("gio", {"launch", abs.string()}, o);
    if (!r) return fail(r.error());
    if (!r->status.success()) return fail(open_failed(entry_path, r->status.to_string()));
    return {};
}

std::vector<Workspace::RunningApp> running_applications_in(const std::filesystem::path& proc) {
    // pid -> the entry named in its environment, and whether it names its own pid.
    struct Env {
        pid_t ppid = 0;
        std::string file;
        std::optional<std::string> file_pid;
    };
    std::map<pid_t, Env> envs;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(proc, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        auto environ = util::read_file(it->path() / "environ");
        if (!environ) continue;  // another user's process, or gone
        Env env;
        std::string_view all = *environ;
        size_t pos = 0;
        while (pos < all.size()) {
            size_t nul = all.find('\0', pos);
            if (nul == std::string_view::npos) nul = all.size();
            std::string_view var = all.substr(pos, nul - pos);
            if (var.starts_with("GIO_LAUNCHED_DESKTOP_FILE=")) env.file = var.substr(26);
            else if (var.starts_with("GIO_LAUNCHED_DESKTOP_FILE_PID=")) env.file_pid = std::string(var.substr(30));
            pos = nul + 1;
        }
        if (env.file.empty()) continue;
        if (auto stat = util::read_file(it->path() / "stat")) {
            // "pid (comm) state ppid ...": comm may hold spaces and parentheses.
            size_t close = stat->rfind(')');
            if (close != std::string::npos) {
                int ppid = 0;
                if (std::sscanf(stat->c_str() + close + 1, " %*c %d", &ppid) == 1) env.ppid = ppid;
            }
        }
        envs.emplace(static_cast<pid_t>(std::stol(name)), std::move(env));
    }
    std::vector<Workspace::RunningApp> out;
    for (const auto& [pid, env] : envs) {
        // Children inherit the variable: count only the process that was launched.
        bool launched = env.file_pid ? *env.file_pid == std::to_string(pid) : true;
        if (!env.file_pid) {
            auto parent = envs.find(env.ppid);
            if (parent != envs.end() && parent->second.file == env.file) launched = false;
        }
        if (!launched) continue;
        Workspace::RunningApp app;
        app.pid = pid;
        char* real = ::realpath(env.file.c_str(), nullptr);
        app.bundle_path = real ? std::string(real) : env.file;
        std::free(real);
        out.push_back(std::move(app));
    }
    return out;
}

std::vector<Workspace::RunningApp> LinuxWorkspace::running_applications() {
    return running_applications_in("/proc");
}

bool LinuxWorkspace::terminate(const RunningApp& app) {
    return app.pid > 0 && ::kill(app.pid, SIGTERM) == 0;
}

LinuxPasteboard& pasteboard() {
    static LinuxPasteboard instance;
    return instance;
}

LinuxWorkspace& workspace() {
    static LinuxWorkspace instance;
    return instance;
}

}  // namespace tovra::platform::linux_desktop
