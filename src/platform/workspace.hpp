#pragma once
// Opening URLs, files and applications, and showing a file in the file manager.

#include <string_view>

#include "util/error.hpp"

namespace tovra::platform {

class Workspace {
public:
    virtual ~Workspace() = default;
    // Opens a URL, a file or folder, or an application with its default handler.
    virtual Status open(std::string_view target) = 0;
    // Shows the file or folder in the file manager.
    virtual Status reveal(std::string_view path) = 0;
};

// The process's workspace: the sim backend with TOVRA_PLATFORM=sim, else the
// Linux one.
Workspace& workspace();

// True when the running program selected the sim backends (TOVRA_PLATFORM=sim).
bool sim_selected();

}  // namespace tovra::platform
