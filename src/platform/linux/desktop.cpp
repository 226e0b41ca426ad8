/*
 * Serves the clipboard, the primary selection and the desktop's open and launch actions mostly by
 * starting command-line tools and turning their exit status and output into results. Clipboard
 * copies meet in copy_bytes, which remembers a hash and a mark of the content; types() later reads
 * the clipboard back and compares hashes to recognise this process's own copy. Most reads list the
 * offered targets first and then fetch one. The workspace half starts desktop entries with an
 * environment variable naming the entry, and the process scan finds running applications by that
 * same variable. The mutex covers the remembered copy and the fallback change counter, not the
 * tool runs.
 */
#include "platform/linux/desktop.hpp"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>

#include "platform/linux/x11_clipboard.hpp"
#include "platform/linux/x11_selection.hpp"

#include "platform/desktop_entry.hpp"
#include "util/fs.hpp"
#include "util/lang.hpp"
#include "util/process.hpp"
#include "util/refreshed.hpp"
#include "util/unicode.hpp"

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

// An empty WAYLAND_DISPLAY counts as unset. Under Wayland wl-copy goes first and xclip is the
// fallback; elsewhere the order is reversed. None means neither program was found.
std::optional<CopyTool> copy_tool() {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    bool on_wayland = wayland && *wayland;
    if (on_wayland && util::find_program("wl-copy")) return CopyTool{"wl-copy", {}};
    if (util::find_program("xclip")) return CopyTool{"xclip", {"-selection", "clipboard", "-in"}};
    if (util::find_program("wl-copy")) return CopyTool{"wl-copy", {}};
    return std::nullopt;
}

// Picks the tool for reads and for the primary selection, not for copy_tool. Wayland alone is not
// enough: with WAYLAND_DISPLAY=wayland-0, DISPLAY=:0 and xclip installed the answer is false and
// xclip is used. Without xclip, or without DISPLAY, it is true.
bool on_wayland() {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* display = std::getenv("DISPLAY");
    return wayland && *wayland && (!display || !*display || !util::find_program("xclip"));
}

// The clipboard's bytes of one target, or none (no tool, no such target).
std::optional<std::string> paste_target(std::string_view target) {
    util::SpawnOptions o = tool_options();
    o.pipe_stdout = true;
    o.null_stdin = true;
    o.null_stderr = true;
    // wl-paste can add a newline of its own after text; --no-newline stops that, as one extra byte
    // would change the hash that own_mark_for compares.
    Result<util::ProcessOutput> r = on_wayland()
        ? util::run_tool("wl-paste", {"--no-newline", "--type", std::string(target)}, o)
        : util::run_tool("xclip", {"-o", "-selection", "clipboard", "-t", std::string(target)}, o);
    // A tool that gave no result and one that exited with an error both read as none. A successful
    // but empty answer stays an empty string here; read_offered is what turns it into none.
    if (!r || !r->status.success()) return std::nullopt;
    return std::move(r->stdout_text);
}

// Takes LF and CRLF endings and drops empty lines, so "a\r\n\r\nb" gives "a" and "b". Each
// returned line has at least one character, which file_urls needs before it looks at front().
std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty()) out.emplace_back(line);
        // For a last line without a newline, end is text.size(), so start moves past it and the
        // loop ends.
        start = end + 1;
    }
    return out;
}

std::vector<std::string> raw_targets() {
    util::SpawnOptions o = tool_options();
    o.pipe_stdout = true;
    o.null_stdin = true;
    o.null_stderr = true;
    Result<util::ProcessOutput> r = on_wayland()
        ? util::run_tool("wl-paste", {"--list-types"}, o)
        : util::run_tool("xclip", {"-o", "-selection", "clipboard", "-t", "TARGETS"}, o);
    // A failed listing looks the same as a clipboard that offers nothing, so callers simply find
    // no target to read.
    if (!r || !r->status.success()) return {};
    return split_lines(r->stdout_text);
}

// The first of `wanted` that the owner offers (its TARGETS answer), or none.
// Asking for a target that is not offered is never done: some owners (xclip
// among them) answer every request with their one content.
std::optional<std::string> offered_target(std::initializer_list<std::string_view> wanted) {
    auto targets = raw_targets();
    // The outer loop runs over `wanted`, so the caller's order of preference decides, not the
    // order in which the owner lists its targets.
    for (std::string_view w : wanted)
        if (std::find(targets.begin(), targets.end(), w) != targets.end()) return std::string(w);
    return std::nullopt;
}

// The bytes of the first offered target of `wanted`; an empty answer is no content.
std::optional<std::string> read_offered(std::initializer_list<std::string_view> wanted) {
    auto target = offered_target(wanted);
    if (!target) return std::nullopt;
    auto bytes = paste_target(*target);
    if (!bytes || bytes->empty()) return std::nullopt;
    return bytes;
}

// Ordered by preference: the targets that promise UTF-8 come before the ones that leave the
// encoding open or, like STRING, mean Latin-1 on X11.
const std::initializer_list<std::string_view> TEXT_TARGETS = {
    "UTF8_STRING", "text/plain;charset=utf-8", "text/plain;charset=UTF-8", "text/plain", "STRING", "TEXT"};

}  // namespace

// Keeps the order of first appearance. For example {"TARGETS", "UTF8_STRING", "image/png",
// "STRING"} gives plain text, then PNG: TARGETS is skipped, and STRING maps to plain text again,
// which add() drops as already present.
std::vector<std::string> pasteboard_types_from_targets(const std::vector<std::string>& targets) {
    std::vector<std::string> out;
    auto add = [&](std::string_view t) {
        if (std::find(out.begin(), out.end(), t) == out.end()) out.emplace_back(t);
    };
    for (const auto& t : targets) {
        if (t == "TARGETS" || t == "TIMESTAMP" || t == "MULTIPLE" || t == "SAVE_TARGETS" || t == "DELETE" ||
            t == "INCR")
            continue;
        if (t == "UTF8_STRING" || t == "STRING" || t == "TEXT" || t == "COMPOUND_TEXT" || t == "text/plain" ||
            t == "text/plain;charset=utf-8" || t == "text/plain;charset=UTF-8")
            add(pbtype::PLAIN_TEXT);
        else if (t == "image/png") add(pbtype::PNG);
        else if (t == "image/tiff") add(pbtype::TIFF);
        else if (t == "text/uri-list") add(pbtype::FILE_URL);
        else if (t == "x-kde-passwordManagerHint") add(pbtype::CONCEALED);
        else add(t);
    }
    return out;
}

// An empty mime means plain text. own_text is the content a later read is compared with, so it
// must equal what the clipboard will give back. Hash and mark are stored only after a successful
// copy: a failure leaves the memory of the previous one untouched.
Status LinuxPasteboard::copy_bytes(std::string_view bytes, std::string_view mime, CopyMark mark,
                                   std::string_view own_text) {
    // A text that must not be recorded, copied by the app on X11: the app
    // owns the clipboard itself and offers the marker target with the text.
    const char* display = std::getenv("DISPLAY");
    // The call that takes the clipboard stands last, so it runs only when the other conditions
    // hold. When it returns false, control falls through and the copy is made by the tool below.
    if (mark != CopyMark::None && mime.empty() && serves_own_copies() && display && *display && !on_wayland() &&
        x11_own_clipboard_text(std::string(bytes), true)) {
        std::lock_guard lock(mutex_);
        last_hash_ = std::hash<std::string_view>{}(own_text);
        last_mark_ = mark;
        return {};
    }
    auto tool = copy_tool();
    if (!tool)
        return fail(tr("找不到 xclip 或 wl-copy，无法写入剪贴板",
                       "Couldn't copy to the clipboard: neither xclip nor wl-copy is installed"));
    std::vector<std::string> args = tool->args;
    // Without a mime no type option is passed and the tool uses its own default. The two programs
    // name the option differently.
    if (!mime.empty()) {
        if (tool->name == "xclip") {
            args.push_back("-t");
        } else {
            args.push_back("--type");
        }
        args.emplace_back(mime);
    }
    util::SpawnOptions o = tool_options();
    o.pipe_stdin = true;
    // The tool stays behind to serve the selection: it must not hold on to
    // our standard output and error (a caller reading them, as in
    // `$(tovra run …)`, would wait for it forever).
    o.null_stdout = true;
    o.null_stderr = true;
    auto r = util::run_tool(tool->name, args, o, bytes);
    if (!r) return fail(r.error());
    if (!r->status.success())
        return fail(trf("写入剪贴板失败：{}", "Couldn't copy to the clipboard: {}", r->status.to_string()));
    // Locked only once the tool has ended, so a slow tool doesn't hold up own_mark_for. A mark of
    // None is stored as well, which clears the mark left by an earlier copy.
    std::lock_guard lock(mutex_);
    last_hash_ = std::hash<std::string_view>{}(own_text);
    last_mark_ = mark;
    return {};
}

Status LinuxPasteboard::copy_text(std::string_view text, CopyMark mark) { return copy_bytes(text, "", mark, text); }

Status LinuxPasteboard::copy_image(std::string_view bytes, ImageEncoding encoding, CopyMark mark) {
    // The mark of an image copy is remembered by the image's bytes.
    return copy_bytes(bytes, encoding == ImageEncoding::Png ? "image/png" : "image/tiff", mark, bytes);
}

Status LinuxPasteboard::copy_files(const std::vector<std::string>& paths, CopyMark mark) {
    std::string list;
    // The uri-list format ends lines in CRLF. The whole list, its last CRLF included, is also what
    // gets hashed, so types() finds the mark only if the same bytes come back.
    for (const auto& p : paths) list += file_url_from_path(p) + "\r\n";
    return copy_bytes(list, "text/uri-list", mark, list);
}

int64_t LinuxPasteboard::change_count() {
    // When x11_clipboard_changes() has no count to give, an X11 session also uses the fingerprint
    // below.
    if (!on_wayland()) {
        if (auto n = x11_clipboard_changes()) return *n;
    }
    // No owner-change events: fingerprint the offered types and the text.
    auto targets = raw_targets();
    std::string key;
    for (const auto& t : targets) key += t + "\n";
    if (auto text = paste_target(on_wayland() ? "text/plain" : "UTF8_STRING")) key += *text;
    size_t fp = std::hash<std::string>{}(key);
    std::lock_guard lock(mutex_);
    // Both members start at 0, so the first call normally moves the count to 1, and equal content
    // then keeps it there. Changes are noticed only between two calls: compare two counts for
    // equality, don't read them as a number of copies.
    if (fp != wayland_fingerprint_) {
        wayland_fingerprint_ = fp;
        ++wayland_count_;
    }
    return wayland_count_;
}

std::vector<std::string> LinuxPasteboard::types() {
    auto types = pasteboard_types_from_targets(raw_targets());
    std::optional<std::string> probe;
    bool has_text = std::find(types.begin(), types.end(), pbtype::PLAIN_TEXT) != types.end();
    bool has_files = std::find(types.begin(), types.end(), pbtype::FILE_URL) != types.end();
    bool has_png = std::find(types.begin(), types.end(), pbtype::PNG) != types.end();
    // The probe must be the content that copy_bytes hashed, so the order matters: a file list is
    // tried before text, and an image only when neither is offered. After a Concealed copy of
    // "abc" the probe reads "abc", the hashes agree and the concealed type is added.
    if (has_files) probe = read_offered({"text/uri-list"});
    else if (has_text) probe = read_string();
    else if (has_png) probe = read_offered({"image/png"});
    if (probe) {
        CopyMark mark = own_mark_for(*probe);
        if (mark == CopyMark::Transient) types.emplace_back(pbtype::TRANSIENT);
        if (mark == CopyMark::Concealed) types.emplace_back(pbtype::CONCEALED);
    }
    return types;
}

// Asks for one fixed text target without listing the offers first. Unlike read_string, it returns
// a successful empty answer as an empty string.
std::optional<std::string> LinuxPasteboard::read_selection() {
    util::SpawnOptions o = tool_options();
    o.pipe_stdout = true;
    o.null_stdin = true;
    o.null_stderr = true;
    Result<util::ProcessOutput> r = on_wayland()
        ? util::run_tool("wl-paste", {"--primary", "--no-newline", "--type", "text/plain"}, o)
        : util::run_tool("xclip", {"-o", "-selection", "primary", "-t", "UTF8_STRING"}, o);
    if (!r || !r->status.success()) return std::nullopt;
    return std::move(r->stdout_text);
}

Status LinuxPasteboard::copy_selection_text(std::string_view text) {
    // read_selection picks its tool by the same test, so the check at the end reads through the
    // counterpart of the tool that wrote.
    const bool wayland = on_wayland();
    const std::string tool = wayland ? "wl-copy" : "xclip";
    if (!util::find_program(tool))
        return fail(trf("找不到 {}，无法写入选中文字", "Couldn't set the selection: {} isn't installed", tool));
    std::vector<std::string> args = wayland ? std::vector<std::string>{"--primary"}
                                            : std::vector<std::string>{"-selection", "primary", "-in"};
    util::SpawnOptions o = tool_options();
    o.pipe_stdin = true;
    // It stays behind to serve the selection (see copy_bytes).
    o.null_stdout = true;
    o.null_stderr = true;
    auto r = util::run_tool(tool, args, o, text);
    if (!r) return fail(r.error());
    if (!r->status.success())
        return fail(trf("写入选中文字失败：{}", "Couldn't set the selection: {}", r->status.to_string()));
    // xclip's background copy takes the selection a moment after the
    // program itself has ended: a paste pressed before then would get the
    // selection before it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // Reads before it looks at the clock, so at least one comparison is made. Each round starts a
    // process, so the wait can run past the two seconds by the length of one read.
    for (;;) {
        if (read_selection() == std::optional<std::string>(std::string(text))) return {};
        if (std::chrono::steady_clock::now() >= until) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return fail(tr("写入选中文字失败：选中文字没有变", "Couldn't set the selection: it didn't change"));
}

std::optional<std::string> LinuxPasteboard::read_string() { return read_offered(TEXT_TARGETS); }

std::vector<std::string> LinuxPasteboard::file_urls() {
    auto list = read_offered({"text/uri-list"});
    if (!list) return {};
    std::vector<std::string> out;
    // Lines beginning with # are comments in a uri-list. The rest are returned as the owner wrote
    // them, still as URLs and not as paths.
    for (auto& line : split_lines(*list))
        if (line.front() != '#') out.push_back(std::move(line));
    return out;
}

// Only the two image types are served here; text and files have read_string and file_urls.
std::optional<std::string> LinuxPasteboard::read_data(std::string_view type) {
    if (type == pbtype::PNG) return read_offered({"image/png"});
    if (type == pbtype::TIFF) return read_offered({"image/tiff"});
    return std::nullopt;
}

// Compares hashes, so the copied content itself need not be kept. The test for None comes first
// because a plain copy leaves a matching hash too. It takes mutex_ itself, which isn't recursive:
// don't call it with the lock held.
CopyMark LinuxPasteboard::own_mark_for(std::string_view text) const {
    std::lock_guard lock(mutex_);
    if (last_mark_ != CopyMark::None && std::hash<std::string_view>{}(text) == last_hash_) return last_mark_;
    return CopyMark::None;
}

// Looks at the first character alone: "-x" is refused, while "./-x" and an empty target pass.
Status check_target_argument(std::string_view target) {
    if (!target.empty() && target.front() == '-')
        return fail(trf("open {} 失败：以“-”开头的目标会被当成选项，没有打开",
                        "Couldn't open {}: a target that begins with \"-\" would be read as an option, so it wasn't opened",
                        util::escape_controls(target)));
    return {};
}

Status LinuxWorkspace::open(std::string_view target) {
    // xdg-open takes no "--": a target that looks like an option is refused.
    if (auto ok = check_target_argument(target); !ok) return ok;
    // Plain options rather than tool_options(): the locale set there would be passed on to the
    // application that xdg-open starts.
    util::SpawnOptions o;
    o.null_stdin = true;
    auto r = util::run_tool("xdg-open", {std::string(target)}, o);
    if (!r) return fail(r.error());
    if (!r->status.success())
        return fail(trf("open {} 失败：{}", "Couldn't open {}: {}", util::escape_controls(target), r->status.to_string()));
    return {};
}

Status LinuxWorkspace::reveal(std::string_view path) {
    // No file manager call is common to every desktop: open the folder that
    // holds the item. The path is made absolute, so it never reads as an option.
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(std::filesystem::path(std::string(path)), ec);
    if (ec) return fail(errno_error(ec.value()));
    abs = abs.lexically_normal();
    // A trailing slash leaves the path without a file name. "/home/a/docs/" becomes
    // "/home/a/docs", so the folder opened below is "/home/a"; without this step it would be docs
    // itself and not the folder that holds it.
    if (!abs.has_filename() && abs.has_parent_path() && abs != abs.root_path()) abs = abs.parent_path();
    // The folder of a file that is gone would still open: say it is gone instead.
    if (!std::filesystem::exists(std::filesystem::symlink_status(abs, ec)))
        return fail(trf("在文件管理器中显示 {} 失败：{}", "Couldn't show {} in the file manager: {}", path, errno_error(ENOENT).to_string()));
    // The root has nothing above it and is opened itself. The check before this doesn't follow
    // links, so a dangling link counts as present and its folder still opens.
    std::filesystem::path folder = abs == abs.root_path() ? abs : abs.parent_path();
    util::SpawnOptions o;
    o.null_stdin = true;
    auto r = util::run_tool("xdg-open", {folder.string()}, o);
    if (!r) return fail(r.error());
    if (!r->status.success())
        return fail(trf("在文件管理器中显示 {} 失败：{}", "Couldn't show {} in the file manager: {}", path, r->status.to_string()));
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
    // The answer has two layers: an error when the value can't be read, and an empty optional when
    // the key is absent. Both are checked before the double dereference below.
    auto exec = entry->string("Exec");
    if (!exec) return fail(open_failed(entry_path, exec.error().to_string()));
    if (!*exec) return fail(open_failed(entry_path, tr("没有 Exec 项", "the entry has no Exec key")));
    // Icon, Name and the entry's path are the values for the field codes %i, %c and %k. The result
    // is a list of arguments, so no shell splits or expands it again.
    auto argv = de::exec_argv(**exec, entry->get("Icon").value_or(""), entry->get("Name").value_or(""), entry_path);
    if (!argv) return fail(open_failed(entry_path, argv.error().to_string()));
    util::SpawnOptions o;
    if (entry->flag("Terminal")) {
        if (!util::find_program("x-terminal-emulator"))
            return fail(open_failed(entry_path, tr("找不到终端程序 x-terminal-emulator",
                                                   "no terminal program (x-terminal-emulator) is installed")));
        // The command becomes the terminal's arguments: {"htop"} turns into
        // {"x-terminal-emulator", "-e", "htop"}.
        argv->insert(argv->begin(), {"x-terminal-emulator", "-e"});
    }
    o.argv = std::move(*argv);
    if (auto dir = entry->get("Path"); dir && !dir->empty()) o.cwd = std::filesystem::path(*dir);
    o.null_stdin = true;
    // In a group of its own the application isn't hit by a Ctrl-C meant for this program in a
    // terminal.
    o.new_process_group = true;
    o.env["GIO_LAUNCHED_DESKTOP_FILE"] = std::string(entry_path);
    // This process may itself have been launched with that variable set. Inherited by the child,
    // it would name a foreign pid, and running_applications_in would then leave the child out.
    // With it removed, the comparison with the parent decides.
    o.env_remove.push_back("GIO_LAUNCHED_DESKTOP_FILE_PID");
    auto child = util::spawn(o);
    if (!child) return fail(open_failed(entry_path, child.error().to_string()));
    // The application runs on; the reaper collects its exit so it leaves no zombie.
    util::reap_in_background(std::move(*child));
    return {};
}

Status LinuxWorkspace::launch_application(std::string_view entry_path) {
    std::error_code ec;
    // Both ways of launching get the absolute path, since a relative one in
    // GIO_LAUNCHED_DESKTOP_FILE would mean something else to a process in another folder.
    std::filesystem::path abs = std::filesystem::absolute(std::filesystem::path(std::string(entry_path)), ec);
    if (ec) return fail(open_failed(entry_path, errno_error(ec.value()).to_string()));
    if (!util::find_program("gio")) return spawn_desktop_entry(abs.string());
    util::SpawnOptions o;
    o.null_stdin = true;
    auto r = util::run_tool("gio", {"launch", "--", abs.string()}, o);
    if (!r) return fail(r.error());
    if (!r->status.success()) return fail(open_failed(entry_path, r->status.to_string()));
    return {};
}

// Works in two passes: the first collects the processes that carry the variable, the second
// decides which of them were launched. The second needs the parent's record, and a folder listing
// may give a child before its parent. The map's key order makes the result run by pid.
std::vector<Workspace::RunningApp> running_applications_in(const std::filesystem::path& proc) {
    // pid -> the entry named in its environment, and whether it names its own pid.
    struct Env {
        pid_t ppid = 0;
        std::string file;
        std::optional<std::string> file_pid;
    };
    std::map<pid_t, Env> envs;
    std::error_code ec;
    // A folder that can't be opened gives an empty list; an error on the way ends the walk and
    // keeps what was collected so far.
    for (std::filesystem::directory_iterator it(proc, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Process folders have all-digit names. The test also ensures that std::stol below gets
        // nothing but digits.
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
            // environ is a run of NAME=value strings separated by NUL bytes. The prefixes are 26
            // and 30 characters long with their "=", which also keeps the shorter name from
            // matching the _PID variable.
            if (var.starts_with("GIO_LAUNCHED_DESKTOP_FILE=")) env.file = var.substr(26);
            else if (var.starts_with("GIO_LAUNCHED_DESKTOP_FILE_PID=")) env.file_pid = std::string(var.substr(30));
            pos = nul + 1;
        }
        if (env.file.empty()) continue;
        if (auto stat = util::read_file(it->path() / "stat")) {
            // "pid (comm) state ppid ...": comm may hold spaces and parentheses.
            size_t close = stat->rfind(')');
            // From the last ")" on only plain fields follow. In "42 (a) b) S 7" the scan starts
            // after "b)", skips the state S and reads 7. If nothing can be read, ppid stays 0 and
            // normally matches no collected process.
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
        // Without a recorded pid the parent decides. If 100 and its child 101 both name the same
        // entry, 100 is counted and 101 is not; a parent that names another entry doesn't hide the
        // child. With a recorded pid, 101 would have inherited "100" and failed the comparison
        // above.
        if (!env.file_pid) {
            auto parent = envs.find(env.ppid);
            if (parent != envs.end() && parent->second.file == env.file) launched = false;
        }
        if (!launched) continue;
        Workspace::RunningApp app;
        app.pid = pid;
        // Resolves links so that one entry reached by two paths gets one name. It returns null
        // when the file is gone, and the path from the environment is used as it stands. The
        // buffer is the caller's to free, and free() accepts null.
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

std::vector<Workspace::RunningApp> LinuxWorkspace::running_applications_recent() {
    // The static makes one cached list serve the whole process, whichever workspace object is
    // asked.
    static const util::Refreshed<std::vector<RunningApp>> recent([] { return running_applications_in("/proc"); },
                                                                 std::chrono::seconds(1));
    return recent.get();
}

bool LinuxWorkspace::terminate(const RunningApp& app) {
    // The test for a positive pid must stay: kill() takes 0 as the caller's own process group and
    // -1 as every process it may signal. True means the signal was sent, not that the application
    // has ended.
    return app.pid > 0 && ::kill(app.pid, SIGTERM) == 0;
}

// Callers share one instance, and with it the last hash and mark. A separate LinuxPasteboard would
// not recognise copies made through this one.
LinuxPasteboard& pasteboard() {
    static LinuxPasteboard instance;
    return instance;
}

LinuxWorkspace& workspace() {
    static LinuxWorkspace instance;
    return instance;
}

}  // namespace tovra::platform::linux_desktop
