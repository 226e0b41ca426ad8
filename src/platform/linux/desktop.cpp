#include "platform/linux/desktop.hpp"

#include <cstdlib>
#include <filesystem>
#include <functional>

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

std::optional<std::string> LinuxPasteboard::read_text() {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    bool on_wayland = wayland && *wayland;
    CopyTool tool;
    if (on_wayland && util::find_program("wl-paste")) tool = {"wl-paste", {"--no-newline", "--type", "text/plain"}};
    else if (util::find_program("xclip")) tool = {"xclip", {"-selection", "clipboard", "-out", "-target", "UTF8_STRING"}};
    else if (util::find_program("wl-paste")) tool = {"wl-paste", {"--no-newline", "--type", "text/plain"}};
    else return std::nullopt;
    util::SpawnOptions o = tool_options();
    o.null_stdin = true;
    o.pipe_stdout = true;
    auto r = util::run_tool(tool.name, tool.args, o);
    if (!r || !r->status.success()) return std::nullopt;
    return std::move(r->stdout_text);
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

LinuxPasteboard& pasteboard() {
    static LinuxPasteboard instance;
    return instance;
}

LinuxWorkspace& workspace() {
    static LinuxWorkspace instance;
    return instance;
}

}  // namespace tovra::platform::linux_desktop
