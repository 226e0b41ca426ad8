#pragma once
// The fixed system commands (lock, sleep, empty trash, dark mode, restart,
// shut down, log out, quit all apps ...) and everything that performs one.
// Each command maps to the desktop's own tool, run with an argument vector;
// a command the desktop has no equivalent for answers "not available".

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shared/result.hpp"
#include "shared/system_commands.hpp"
#include "util/error.hpp"
#include "util/process.hpp"

namespace tovra::providers::system {

struct CommandAction {
    enum class Kind {
        Program,           // run `program` (a path or a name on PATH) with `args`
        EmptyTrash,        // empty the XDG trash folder
        ToggleDarkMode,    // flip GNOME's color-scheme between prefer-dark and default
        TerminateSession,  // end the caller's login session (XDG_SESSION_ID)
        ShowDesktop,       // toggle the window manager's "show desktop" mode (_NET_SHOWING_DESKTOP)
        HideOthers,        // hide every other regular app
        QuitAll,           // ask every regular app except the file manager and Tovra to quit
        Unavailable,       // no equivalent on this system
    };
    Kind kind = Kind::Program;
    std::string program;
    std::vector<std::string> args;
    // Unavailable: the command's title, for the error.
    std::string_view title_zh, title_en;

    static CommandAction run(std::string program, std::vector<std::string> args) {
        return {Kind::Program, std::move(program), std::move(args), {}, {}};
    }
    static CommandAction of(Kind k) { return {k, {}, {}, {}, {}}; }
    static CommandAction unavailable(std::string_view zh, std::string_view en) {
        return {Kind::Unavailable, {}, {}, zh, en};
    }
};

struct Confirmation {
    std::string_view title_zh, title_en, message_zh, message_en;
};

struct SystemCommand {
    CommandAction action;
    Icon icon;
    std::string_view id;
    std::string_view title_zh, title_en;
    std::string_view subtitle_zh, subtitle_en;
    std::vector<std::string_view> keywords;
    std::optional<Confirmation> confirmation;  // present: a dangerous command
};

// The ten commands, in the order the provider lists them.
std::span<const SystemCommand> commands();

// Performs commands (the real one runs them; tests record them).
class SystemRunner {
public:
    virtual ~SystemRunner() = default;
    virtual Status run(const CommandAction& action) = 0;
};

class RealSystemRunner final : public SystemRunner {
public:
    Status run(const CommandAction& action) override;
};

// The one-line description shown in dry-run mode.
std::string describe_command(const CommandAction& action);

Status run_command(const CommandAction& action);

// The body of a command item's handler: in dry-run mode "将执行：{}" /
// "Would run: {}" with the description; otherwise the runner runs it.
Result<Outcome> run_item(const CommandAction& action, const std::shared_ptr<SystemRunner>& runner);

// The XDG trash folder: $XDG_DATA_HOME/Trash, else ~/.local/share/Trash.
std::optional<std::string> trash_dir();
// Removes everything in the trash folder's "files" and "info" folders.
Status empty_trash(const std::string& dir);

// ---- running applications --------------------------------------------------

struct RunningApp {
    std::optional<std::string> bundle_id;
    pid_t pid = 0;
    bool regular = false;
    std::optional<std::string> name;
};

// What hiding and quitting apps needs of the desktop.
class AppControl {
public:
    virtual ~AppControl() = default;
    virtual std::vector<RunningApp> running_apps() = 0;
    virtual std::optional<pid_t> frontmost() = 0;
    virtual bool can_hide() = 0;
    // false when the app answered no.
    virtual bool hide(const RunningApp& app) = 0;
    virtual bool terminate(const RunningApp& app) = 0;
};

// An app's name, or its process id in decimal.
std::string app_name(const RunningApp& app);

// Waits up to `wait` (50 ms apart) for an app other than `self` to be
// frontmost, then hides every other regular app.
Status hide_others(AppControl& apps, pid_t self, std::chrono::milliseconds wait = std::chrono::milliseconds(500));
// The applications as the X window manager shows them (EWMH): one app per
// process that owns client windows, regular when one of them is a normal
// window; hiding an app iconifies its normal windows.
class WindowManagerApps final : public AppControl {
public:
    std::vector<RunningApp> running_apps() override;
    std::optional<pid_t> frontmost() override;
    // Whether a window manager lists its clients here (not under Wayland).
    bool can_hide() override;
    bool hide(const RunningApp& app) override;
    // Quitting goes through the workspace's applications, never through this.
    bool terminate(const RunningApp&) override { return false; }
};

// Asks every regular app except `self` and those with the bundle id
// `file_manager_id` to quit.
Status quit_all(AppControl& apps, pid_t self, std::string_view file_manager_id);

}  // namespace tovra::providers::system
