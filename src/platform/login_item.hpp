#pragma once
// Registering the app to start at login.

#include <filesystem>
#include <memory>

#include "util/error.hpp"

namespace tovra::platform {

// The service's status codes: 0 not registered, 1 enabled, 2 requires
// approval, 3 not found (any other value counts as not found).
enum class LoginItemStatus { NotRegistered = 0, Enabled = 1, RequiresApproval = 2, NotFound = 3 };

class LoginItemService {
public:
    virtual ~LoginItemService() = default;
    // Errors carry a description fit to show the user.
    virtual Status register_app() = 0;
    virtual Status unregister_app() = 0;
    virtual LoginItemStatus status() = 0;
};

// Linux: an XDG autostart entry "tovra.desktop" in $XDG_CONFIG_HOME/autostart
// (default ~/.config/autostart) that starts the given executable.
std::unique_ptr<LoginItemService> make_xdg_login_item(std::filesystem::path executable);

// The folder of autostart entries, read from the environment at every call.
Result<std::filesystem::path> autostart_dir();

// One argument of a Desktop Entry Exec key, quoted and escaped: double
// quotes, backslash before `"`, `` ` ``, `$` and `\`, "%" doubled, then the
// file's string escapes (\\, \n, \t, \r).
std::string desktop_exec_arg(std::string_view arg);

}  // namespace tovra::platform
