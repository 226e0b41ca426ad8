#pragma once
// Arranging the front window: the Apply action of every window command, the
// memory that Restore uses, the permission page and the test fixture.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shared/result.hpp"
#include "platform/window_access.hpp"
#include "providers/window/commands.hpp"

namespace tovra::providers::window {

struct FixtureScreen {
    Rect frame;
    Rect visible;
};

// Read from TOVRA_WINDOW_FIXTURE: the displays and the window that stand in
// for the real ones.
struct Fixture {
    std::vector<Screen> screens;
    Rect window;
    bool trusted = true;
    std::optional<Rect> restore;
};

struct WindowMemoryEntry {
    Rect initial;  // the frame before the first arrangement of a chain
    Rect placed;   // the last frame Apply set
};

// None when the variable is unset or not UTF-8; an error when it is not a fixture.
Result<std::optional<Fixture>> load_fixture();
// The reader on its own, for a given text.
Result<Fixture> parse_fixture(std::string_view text);

WindowMemoryEntry remember(const std::optional<WindowMemoryEntry>& existing, const Rect& current,
                           const Rect& placed);

// The process-wide memory, keyed by application pid.
std::optional<WindowMemoryEntry> memory_lookup(int32_t pid);
void memory_store(int32_t pid, const WindowMemoryEntry& entry);
void memory_remove(int32_t pid);
void memory_clear();

Result<Outcome> apply(const WindowCommand& command);
Result<Outcome> apply(const WindowCommand& command, platform::WindowAccess& access);

ItemDetail permission_detail();

namespace ax {
// "{}: AX error {}" on failure.
Result<platform::Point> copy_position(platform::WindowAccess& a, platform::WindowHandle w);
Result<platform::Size> copy_size(platform::WindowAccess& a, platform::WindowHandle w);
bool is_settable(platform::WindowAccess& a, platform::WindowHandle w, platform::WindowAttribute attribute);
// Sets the size (when it changes), the position, and the size once more.
Status set_frame(platform::WindowAccess& a, platform::WindowHandle w, const std::string& app_name, const Rect& frame,
                 double top_height, bool size_changes);
// The screens in top-left coordinates, primary first.
std::vector<Screen> screens(platform::WindowAccess& a);
// The bottom-left convention to the top-left one (and back: the flip is its own inverse).
Rect flip(const Rect& r, double primary_height);
}  // namespace ax

}  // namespace tovra::providers::window
