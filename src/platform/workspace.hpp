#pragma once
// Opening URLs, files and applications, and showing a file in the file manager.

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "util/error.hpp"

namespace tovra::platform {

class Workspace {
public:
    virtual ~Workspace() = default;
    // Opens a URL, a file or folder, or an application with its default handler.
    virtual Status open(std::string_view target) = 0;
    // Shows the file or folder in the file manager.
    virtual Status reveal(std::string_view path) = 0;

    // Starts the application that the desktop entry file describes.
    virtual Status launch_application(std::string_view entry_path) = 0;

    // A running application as the workspace lists it.
    struct RunningApp {
        pid_t pid = 0;
        // The resolved path of the application's desktop entry, when known.
        std::optional<std::string> bundle_path;
    };
    // The running applications, in the order the system lists them.
    virtual std::vector<RunningApp> running_applications() = 0;
    // The same list as of a moment ago, for what a search shows: it never
    // waits for the list to be made (the real workspace keeps it and makes
    // it again in the background). An action on a running application asks
    // running_applications() instead.
    virtual std::vector<RunningApp> running_applications_recent() { return running_applications(); }
    // Asks the application politely to quit; false when it refused.
    virtual bool terminate(const RunningApp& app) = 0;
};

// The process's workspace: the sim backend with TOVRA_PLATFORM=sim, else the
// Linux one.
Workspace& workspace();

// True when the running program selected the sim backends (TOVRA_PLATFORM=sim).
bool sim_selected();

}  // namespace tovra::platform
