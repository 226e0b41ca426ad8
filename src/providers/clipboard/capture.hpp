#pragma once
// The pasteboard watcher: what one read of the pasteboard yields, the 300 ms
// polling loop on the thread "tovra-clipboard-watch", and its prune schedule.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "providers/clipboard/history.hpp"

namespace tovra::providers::clipboard {

// The always-skipped transient type of an outside clipboard utility.
inline constexpr std::string_view OUTSIDE_TRANSIENT_TYPE = "de.petermaurer.TransientPasteboardType";
inline constexpr std::string_view ONE_PASSWORD_TYPE = "com.agilebits.onepassword";

// The clipboard section as capture reads it; `enabled` also requires the
// "clipboard" extension to be enabled.
struct CaptureSettings {
    bool enabled = true;
    std::optional<uint32_t> retention_days;
    bool record_images = true;
    bool skip_concealed = true;
    std::vector<std::string> ignore_apps;
    bool auto_paste = true;
    static CaptureSettings from(const config::Config& config);
};

// Reads the pasteboard once. `last_change` is the change count last dealt
// with; it is set ("marked") unless the result is Unchanged.
ClipCapture capture(platform::Pasteboard& pasteboard, std::optional<int64_t>& last_change,
                    const CaptureSettings& settings, const std::optional<FrontApp>& source);

// The frontmost application as a copy's source.
std::optional<FrontApp> frontmost_app(platform::FrontmostApp& frontmost);
// Each item's file path (items without a file URL are passed over).
std::vector<std::string> file_paths(platform::Pasteboard& pasteboard);
// Pixel size of PNG or TIFF bytes; 0 by 0 when it can't be read.
std::pair<uint32_t, uint32_t> image_size(std::string_view bytes);

struct WatcherState {
    std::shared_ptr<ClipboardState> state;
    std::optional<int64_t> last_change;
    std::optional<uint32_t> last_retention;
    SteadyTime last_prune;
};

// One tick of the watcher after its sleep: prune when due, then capture and
// store a moved change count (skipped while paused). Failures go to standard error.
void watch_tick(WatcherState& watcher, const config::Config& config, SteadyTime now);
// The thread body: sleep 300 ms, tick, forever.
[[noreturn]] void watch_loop(WatcherState watcher);

}  // namespace tovra::providers::clipboard
