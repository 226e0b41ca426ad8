#pragma once
// "Switch to Session": bringing the terminal window or app of an agent
// session to the front.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "providers/agents/session.hpp"
#include "shared/result.hpp"

namespace tovra::providers::agents {

struct CommandSpec {
    std::string program;
    std::vector<std::string> args;
    bool operator==(const CommandSpec&) const = default;
};

// An X11 window to activate (through the window manager's EWMH hints).
struct WindowTarget {
    uint64_t window = 0;
    int32_t pid = 0;
    std::string app_class;
    bool operator==(const WindowTarget&) const = default;
};

using JumpAction = std::variant<CommandSpec, WindowTarget>;

// What a jump reads of the system; tests put fixtures in.
struct JumpSystem {
    process::ProcessTable processes;
    // The window manager's client windows (_NET_CLIENT_LIST).
    std::function<std::vector<WindowTarget>()> windows;
    std::function<bool(uint64_t)> activate;
    static JumpSystem real();
};

std::string applescript_string(std::string_view text);
CommandSpec osascript_command(std::string script);
std::string shell_quote(const CommandSpec& command);
std::string terminal_script(std::string_view tty);
std::string iterm_script(std::string_view tty);

// What opens a desktop app's link (claude://, codex://): xdg-open, once the
// desktop names a handler of its scheme (xdg-mime); without one the error
// "Couldn’t start Claude: no application is set up to open claude:// links".
Result<CommandSpec> desktop_link_command(std::string_view link);

Result<JumpAction> focus_terminal(const JumpSystem& system, int32_t pid);
Result<Outcome> open_session(const JumpSystem& system, const SessionTarget& target);
Result<Outcome> open_session(const SessionTarget& target);

}  // namespace tovra::providers::agents
