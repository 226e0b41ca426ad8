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
    // Watches the folder and the folders below it down to `max_depth` levels
    // (1: its subfolders' entries too), folders created later included, and
    // never more than `max_folders` folders in all: a tree of thousands of
    // folders costs no more than the limit.
    virtual Status watch_bounded(const std::filesystem::path& folder, unsigned max_depth, size_t max_folders) {
        (void)max_depth;
        (void)max_folders;
        return watch_recursive(folder);
    }
    // The number of folders watched now (0 when the backend does not count).
    virtual size_t watched_folders() const { return 0; }
    // Waits for the next notification, without a limit when none is given.
    virtual WatchNotice next(std::optional<std::chrono::milliseconds> limit) = 0;
};

// The system's watcher (inotify); fails with the system's error text. While
// folder watching is off, a watcher that watches nothing and never notifies.
Result<std::unique_ptr<FolderWatcher>> make_folder_watcher();

// Whether make_folder_watcher gives system watchers (true, the default). A
// command that answers once and exits turns it off: what changes after its
// answer is never read, and closing a system watcher holds the process's exit
// for tens of milliseconds while the kernel retires its watches.
void set_folder_watching(bool on);

}  // namespace tovra::platform
