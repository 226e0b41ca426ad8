#pragma once
// Watching folders for changes. A notification says only that something
// changed (or that the watcher failed); which files changed is not told.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "util/error.hpp"

namespace tovra::platform {

struct WatchNotice {
    enum class Kind : uint8_t {
        Event,    // something changed under a watched folder
        Error,    // the watcher failed; `error` holds the system's text
        Timeout,  // the wait's limit passed without a notification
        Closed,   // the watcher is gone; no notification will come
    };
    Kind kind = Kind::Event;
    std::string error;
};

class FolderWatcher {
public:
    virtual ~FolderWatcher() = default;
    // Watches the folder and everything below it, folders created later included.
    virtual Status watch_recursive(const std::filesystem::path& folder) = 0;
    // Watches the folder's own entries only (a backend without that watches below it too).
    virtual Status watch(const std::filesystem::path& folder) { return watch_recursive(folder); }
    // Waits for the next notification, without a limit when none is given.
    virtual WatchNotice next(std::optional<std::chrono::milliseconds> limit) = 0;
};

// The system's watcher (inotify); fails with the system's error text.
Result<std::unique_ptr<FolderWatcher>> make_folder_watcher();

}  // namespace tovra::platform
