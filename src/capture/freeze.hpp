#pragma once
// Freezing the screens: the capture folder, the on-screen window rectangles
// of each screen, one run of the `screencapture` helper for every display
// (or a fixture image), and the check that each image fits its screen, read
// from the PNG header alone. No toolkit here.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/permissions.hpp"
#include "platform/window_system.hpp"
#include "util/error.hpp"

namespace tovra::capture {

namespace fs = std::filesystem;
using platform::Rect;

// One screen as seen when the capture starts. Frames are in points with the
// origin at the bottom left of the primary screen; window rectangles are
// relative to the screen's top-left corner (y down) and not clipped.
struct ScreenInfo {
    std::vector<Rect> window_rects;
    Rect frame;
    Rect visible_frame;
    uint32_t display_id = 0;
};

// One frozen display of a session.
struct FrozenScreen {
    std::vector<Rect> window_rects;
    Rect frame;
    Rect visible_frame;
    uint32_t display_id = 0;
    fs::path png_path;
    uint32_t pixel_width = 0;
    uint32_t pixel_height = 0;
    double scale = 1;  // pixels per point
};

// The pixel size from a PNG's signature and IHDR header; none when the bytes
// are not a PNG (fewer than 24 bytes, another signature, no IHDR at 12).
std::optional<std::pair<uint32_t, uint32_t>> png_size(std::string_view bytes);

// The per-user private folder that capture temporaries live in:
// $XDG_RUNTIME_DIR when it is an absolute folder of this user that nobody
// else may enter, else "tovra-<uid>" in $TMPDIR (or /tmp), created 0700 and
// checked with lstat (a folder, no symbolic link, ours, private).
Result<fs::path> private_base();
// The capture folder "tovra-capture-<pid>" in the private base (not created).
// When the base cannot be had, the path is under the system temporary folder
// and creating it fails later with the reason.
fs::path temp_dir();
// Removes this process's capture folder with its frozen screens (nothing
// when there is none).
void remove_temp_dir();
// Removes the capture folders "tovra-capture-<pid>" that a process no longer
// running left in the private base (one killed during a capture).
void remove_stale_temp_dirs();

// The window filter: the window's rectangle (global, top-left origin) when it
// belongs to another process, lies on layer 0, is not fully transparent and
// is at least 24 by 24 points.
std::optional<Rect> window_rect(const platform::WindowInfo& w, int32_t own_pid);
// The rectangles of the windows that pass the filter, front-most first.
std::vector<Rect> window_rects(const std::vector<platform::WindowInfo>& windows, int32_t own_pid);
// The windows that overlap a display with these bounds (global, top-left),
// relative to its top-left corner and unclipped.
std::vector<Rect> windows_on_display(const std::vector<Rect>& windows, const Rect& bounds);

// The image of a screen's display (its position in the active display list
// selects the path), checked against the screen's size in points.
Result<FrozenScreen> match_screen_image(const ScreenInfo& screen, const std::vector<uint32_t>& active_ids,
                                        const std::vector<fs::path>& paths);

// Where the helper program is: `screencapture` on PATH first (tests put stubs
// there), then beside the running executable (the bundle's Contents/MacOS).
std::optional<fs::path> screencapture_program();

// Deletes and re-creates the capture folder (0700, exclusively), then freezes
// every active display with one run of the helper, or copies the fixture of
// TOVRA_CAPTURE_FIXTURE; returns one frozen screen per screen (one for a
// fixture). `active_ids` none: the display list could not be read.
Result<std::vector<FrozenScreen>> freeze_screens(const fs::path& folder, const std::vector<ScreenInfo>& screens,
                                                 const std::optional<std::vector<uint32_t>>& active_ids);

// Writes bytes to a new file (O_EXCL, no symbolic link followed, 0600).
Status write_new_file(const fs::path& path, std::string_view bytes);

// A number printed plainly: 1512 for 1512.0, 100.5 as it is.
std::string plain_number(double v);

}  // namespace tovra::capture
