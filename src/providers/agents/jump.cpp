/*
 * Turns a session target into one action, a command to run or an X11 window to activate, and then
 * carries it out. open_session resolves a link through desktop_link_command, and a pid or an open
 * file through focus_terminal, which inspects the process and its ancestors. Everything is
 * resolved before the dry-run test, so a dry run reports the action a real one would take. System
 * access for processes and windows goes through JumpSystem, while the external tools are started
 * directly.
 */
#include "providers/agents/jump.hpp"

#include <chrono>

#include <fmt/format.h>

#include "config/dry_run.hpp"
#include "platform/x11_windows.hpp"
#include "util/lang.hpp"
#include "util/process.hpp"
#include "util/unicode.hpp"

namespace tovra::providers::agents {

namespace {

// Keeps a missing value (None) apart from an empty one, which shows as a quoted empty string in
// the error text.
std::string debug_opt(const std::optional<std::string>& v) {
    return v ? "Some(" + util::debug_quote(*v) + ")" : "None";
}

std::string window_text(const WindowTarget& w) {
    return fmt::format("activate-window 0x{:x} ({}, pid {})", w.window, w.app_class.empty() ? "?" : w.app_class, w.pid);
}

}  // namespace

JumpSystem JumpSystem::real() {
    JumpSystem s{process::ProcessTable(), {}, {}};
    s.windows = [] {
        std::vector<WindowTarget> out;
        for (const auto& w : platform::x11::client_windows())
            if (w.normal) out.push_back({w.id, w.pid, w.app_class});
        return out;
    };
    s.activate = [](uint64_t w) { return platform::x11::activate_window(w); };
    return s;
}

// Makes an AppleScript string literal. Backslashes and double quotes are escaped, so text put into
// a script can't end the literal early: a"b becomes "a\"b".
std::string applescript_string(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else out += c;
    }
    return out + "\"";
}

// The script travels as one argument of its own, with no shell between, so it needs no shell
// quoting.
CommandSpec osascript_command(std::string script) { return {"osascript", {"-e", std::move(script)}}; }

// Gives the command as text for the dry-run message; a real run passes the arguments as a list and
// doesn't use this.
std::string shell_quote(const CommandSpec& command) {
    static constexpr std::string_view safe = "-_./:=@%+,";
    std::string out = command.program;
    for (const auto& a : command.args) {
        out += ' ';
        bool plain = !a.empty();
        for (char c : a)
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  safe.find(c) != std::string_view::npos))
                plain = false;
        if (a.empty()) continue;
        if (plain) {
            out += a;
            continue;
        }
        out += '\'';
        // Nothing can be escaped inside single quotes, so a quote closes the string, adds an
        // escaped quote and opens it again: it's becomes 'it'\''s'.
        for (char c : a) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        out += '\'';
    }
    return out;
}

// Builds a script that selects the tab whose tty matches and returns at once. The last line,
// error, is thus reached only when no tab matched; osascript then fails, and open_session shows
// the message. The tty comes without /dev/, as ProcessTable::tty gives it.
std::string terminal_script(std::string_view tty) {
    std::string message = trf("Terminal 里找不到 tty 为 /dev/{} 的标签页", "No Terminal tab with tty /dev/{}", tty);
    return fmt::format(
        "tell application id \"com.apple.Terminal\"\n"
        "\trepeat with w in windows\n"
        "\t\trepeat with t in tabs of w\n"
        "\t\t\tif tty of t is {} then\n"
        "\t\t\t\tset selected tab of w to t\n"
        "\t\t\t\tset index of w to 1\n"
        "\t\t\t\tactivate\n"
        "\t\t\t\treturn\n"
        "\t\t\tend if\n"
        "\t\tend repeat\n"
        "\tend repeat\n"
        "end tell\n"
        "error {}",
        applescript_string("/dev/" + std::string(tty)), applescript_string(message));
}

// Works like terminal_script with one more level, since in iTerm2 the tty belongs to a session
// inside a tab. Window, tab and session are selected from the outside in.
std::string iterm_script(std::string_view tty) {
    std::string message = trf("iTerm2 里找不到 tty 为 /dev/{} 的会话", "No iTerm2 session with tty /dev/{}", tty);
    return fmt::format(
        "tell application id \"com.googlecode.iterm2\"\n"
        "\trepeat with w in windows\n"
        "\t\trepeat with t in tabs of w\n"
        "\t\t\trepeat with s in sessions of t\n"
        "\t\t\t\tif tty of s is {} then\n"
        "\t\t\t\t\tselect w\n"
        "\t\t\t\t\tselect t\n"
        "\t\t\t\t\tselect s\n"
        "\t\t\t\t\tactivate\n"
        "\t\t\t\t\treturn\n"
        "\t\t\t\tend if\n"
        "\t\t\tend repeat\n"
        "\t\tend repeat\n"
        "\tend repeat\n"
        "end tell\n"
        "error {}",
        applescript_string("/dev/" + std::string(tty)), applescript_string(message));
}

// Tries the most exact way first: a script that selects the very tab, then opening the host app by
// path or bundle identifier, and last an X11 window of an ancestor. The start time serves only as
// a test that the process exists.
Result<JumpAction> focus_terminal(const JumpSystem& sys, int32_t pid) {
    const auto& procs = sys.processes;
    if (!procs.start_time_secs(pid)) return fail(trf("进程 {} 已不存在", "Process {} no longer exists", pid));
    std::optional<std::string> tty = procs.tty(pid);
    if (tty && (tty->empty() || *tty == "??")) tty.reset();
    std::vector<std::string> env = procs.environ(pid).value_or(std::vector<std::string>{});
    std::optional<std::string> term_program = process::env_value(env, "TERM_PROGRAM");

    // The ancestors, nearest first (the agent itself is not one).
    std::vector<int32_t> ancestors;
    std::optional<std::string> host_app;
    if (pid >= 1) {
        auto cur = procs.parent(pid);
        // The climb stops before pid 1, after 32 steps, or at the first ancestor inside an app
        // bundle. The step limit also ends it should the parent links form a loop.
        for (int i = 0; i < 32 && cur && *cur >= 2; ++i) {
            ancestors.push_back(*cur);
            if (!host_app)
                if (auto exe = procs.exe(*cur); exe && util::is_valid_utf8(*exe))
                    if (size_t at = exe->find(".app/"); at != std::string::npos) host_app = exe->substr(0, at + 4);
            if (host_app) break;
            cur = procs.parent(*cur);
        }
    }
    std::optional<std::string> bundle_id = process::env_value(env, "__CFBundleIdentifier");
    // The bundle name stands in when the environment lacks TERM_PROGRAM, for example because it
    // can't be read. An executable under /Applications/iTerm.app/ gives the host app
    // /Applications/iTerm.app, and so the iTerm2 script when a tty is known.
    if (host_app && !term_program) {
        std::string last = std::filesystem::path(*host_app).filename().string();
        if (last == "Terminal.app") term_program = "Apple_Terminal";
        else if (last == "iTerm.app") term_program = "iTerm.app";
    }
    if (tty && term_program == "Apple_Terminal") return JumpAction(osascript_command(terminal_script(*tty)));
    if (tty && term_program == "iTerm.app") return JumpAction(osascript_command(iterm_script(*tty)));
    if (host_app) return JumpAction(CommandSpec{"open", {"-a", *host_app}});
    if (bundle_id) return JumpAction(CommandSpec{"open", {"-b", *bundle_id}});
    // On X11: the window of the nearest ancestor (the terminal emulator) that owns one.
    if (sys.windows) {
        auto windows = sys.windows();
        if (!host_app) {
            ancestors.clear();
            for (auto cur = procs.parent(pid); cur && *cur >= 2 && ancestors.size() < 32; cur = procs.parent(*cur))
                ancestors.push_back(*cur);
        }
        // Ancestors form the outer loop, so the nearest one with a window wins whatever the order
        // of the windows.
        for (int32_t a : ancestors)
            for (const auto& w : windows)
                if (w.pid == a) return JumpAction(w);
    }
    Error e(trf("找不到宿主 App（tty={}，TERM_PROGRAM={}）", "Couldn’t find the host app (tty={}, TERM_PROGRAM={})",
                debug_opt(tty), debug_opt(term_program)));
    return fail(std::move(e).context(trf("定位进程 {} 的窗口", "Locating the window of process {}", pid)));
}

// Asks for a handler before handing out xdg-open, so that a missing one gives a clear error. The
// handler's name is only tested for being there; xdg-open gets the whole link and makes its own
// choice.
Result<CommandSpec> desktop_link_command(std::string_view link) {
    const size_t colon = link.find(':');
    const std::string scheme(link.substr(0, colon == std::string_view::npos ? 0 : colon));
    std::string app = scheme == "claude" ? "Claude" : scheme == "codex" ? "Codex" : scheme;
    auto no_handler = [&] {
        Error e(trf("没有应用能打开 {}:// 链接", "no application is set up to open {}:// links", scheme));
        return fail(std::move(e).context(trf("启动 {} 失败", "Couldn’t start {}", app)));
    };
    if (scheme.empty()) return no_handler();
    // The desktop's handler of the scheme, as xdg-open would pick it.
    util::SpawnOptions o;
    o.pipe_stdout = true;
    o.null_stdin = true;
    o.null_stderr = true;
    o.time_limit = std::chrono::seconds(5);
    auto answer = util::run_tool("xdg-mime", {"query", "default", "x-scheme-handler/" + scheme}, o);
    // A failed run and a successful one with blank output both count as no handler.
    if (!answer || !answer->status.success() || util::trim(util::lossy_utf8(answer->stdout_text)).empty())
        return no_handler();
    return CommandSpec{"xdg-open", {std::string(link)}};
}

Result<Outcome> open_session(const JumpSystem& sys, const SessionTarget& target) {
    JumpAction action;
    switch (target.tag) {
    case SessionTarget::Tag::Link: {
        auto command = desktop_link_command(target.text);
        if (!command) return fail(command.error());
        action = std::move(*command);
        break;
    }
    case SessionTarget::Tag::Pid: {
        auto a = focus_terminal(sys, static_cast<int32_t>(target.pid));
        if (!a) return fail(a.error());
        action = std::move(*a);
        break;
    }
    case SessionTarget::Tag::File: {
        auto holders = sys.processes.holders(target.text);
        if (holders.empty())
            return fail(trf("没有进程持有 {}，会话可能刚结束", "No process holds {}; the session may have just ended",
                            target.text));
        // The list is sorted, so with several holders the lowest pid is used.
        auto a = focus_terminal(sys, holders.front());
        if (!a) return fail(a.error());
        action = std::move(*a);
        break;
    }
    }
    // The lookup above has run by now, including any xdg-mime query; only the activation or the
    // command itself is left out.
    if (dry_run::is_active()) {
        std::string what = std::holds_alternative<CommandSpec>(action) ? shell_quote(std::get<CommandSpec>(action))
                                                                        : window_text(std::get<WindowTarget>(action));
        return Outcome::make_text(trf("将执行：{}", "Would run: {}", what));
    }
    if (auto* w = std::get_if<WindowTarget>(&action)) {
        // An unset activate function is reported like a failed activation.
        if (sys.activate && sys.activate(w->window)) return Outcome::done();
        return fail(trf("激活窗口 0x{:x} 失败", "Couldn’t activate window 0x{:x}", w->window));
    }
    const auto& cmd = std::get<CommandSpec>(action);
    // Looked up beforehand so that a missing program gives a plain "not found" error under the
    // usual context.
    auto program = util::find_program(cmd.program);
    if (!program) {
        Error e(errno_error(ENOENT));
        return fail(std::move(e).context(trf("启动 {} 失败", "Couldn’t start {}", cmd.program)));
    }
    util::SpawnOptions opts;
    opts.argv.push_back(program->string());
    opts.argv.insert(opts.argv.end(), cmd.args.begin(), cmd.args.end());
    opts.env = {{"LANG", "en_US.UTF-8"}, {"LC_ALL", "en_US.UTF-8"}};
    opts.pipe_stdout = true;
    opts.pipe_stderr = true;
    opts.null_stdin = true;
    auto out = util::run(opts);
    if (!out) return fail(std::move(out.error()).context(trf("启动 {} 失败", "Couldn’t start {}", cmd.program)));
    // A started tool can still fail; its trimmed stderr goes into the message, which is how the
    // "no tab" texts of the scripts reach the user.
    if (!out->status.success())
        return fail(trf("{} 失败（{}）：{}", "{} failed ({}): {}", cmd.program, out->status.to_string(),
                        util::trim(util::lossy_utf8(out->stderr_text))));
    return Outcome::done();
}

Result<Outcome> open_session(const SessionTarget& target) { return open_session(JumpSystem::real(), target); }

}  // namespace tovra::providers::agents
