#pragma once
// Screen capture: the `Captures` global of the UI application, the capture
// session with its frozen screens and one overlay per screen, finishing a
// capture (crop and delivery), pins, saving and copying, and the error
// report that every failure of the capture flow ends in. Main thread only;
// freezing and cropping run on the background executor.
//
// Use: the launcher defers capture::start(mode) to the main thread when a
// result's outcome asks for a capture. The app installs the services once
// (capture::set_services) before the first capture.

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/freeze.hpp"
#include "capture/selection.hpp"
#include "platform/window_system.hpp"
#include "shared/result.hpp"
#include "util/error.hpp"
#include "util/executor.hpp"

namespace tovra::capture {

// A cropped capture handed to saving, copying, toasts, pins and the result panel.
struct CapturedImage {
    std::shared_ptr<const std::string> png;  // shared between the receivers
    uint32_t width = 0, height = 0;          // pixels
    Rect rect;           // points, relative to the top-left corner of its screen
    Rect screen_frame;   // the screen's frame (global, bottom-left origin)
    Rect visible_frame;  // the visible frame, relative like rect
};

// One capture: its frozen screens, selections and overlay windows.
struct Session {
    std::vector<FrozenScreen> screens;
    SelectionModel selection;  // one entry per screen; selection.busy is the busy flag
    std::vector<QPointer<QWidget>> windows;  // the overlays, once all are open
    CaptureMode mode = CaptureMode::Copy;
    uint64_t serial = 0;  // tells sessions apart (a save prompt may outlive its own)

    bool busy() const { return selection.busy; }
    void set_windows(std::vector<QPointer<QWidget>> w) { windows = std::move(w); }
    // Every overlay of the session draws again.
    void notify();
    // The first screen with a selection with its frozen screen and rect; marks
    // the session busy. None when busy already or nothing is selected.
    std::optional<std::tuple<size_t, FrozenScreen, Rect>> take_selection();
    void clear_busy() { selection.busy = false; }
};

struct Captures {
    std::vector<QPointer<QWidget>> pins;
    std::vector<std::string> events;  // the capture events, oldest first
    std::unique_ptr<Session> session;
    QPointer<QWidget> result_window;  // the text-recognition result panel
    int32_t front_pid = 0;
    bool capturing = false;
};

// The global, created on first use.
Captures& captures();

// What the capture flow needs of the application around it.
struct Services {
    util::Executor* foreground = nullptr;  // the main thread's loop
    util::Executor* background = nullptr;  // freezing and cropping
    // Screens, mouse, the front application and giving the focus back.
    platform::WindowSystem* window_system = nullptr;
    // Runs the error item in the launcher as if the user chose it; false
    // (after printing why) when the launcher or its window is missing.
    std::function<bool(const ResultItem&)> execute_in_launcher;
    // The save prompt: in the folder, with the name suggested; answers once
    // with a path, none when dismissed, or an error.
    std::function<void(const fs::path& folder, const std::string& name,
                       std::function<void(Result<std::optional<std::string>>)> answer)>
        ask_save_path;
    // Replaces the clipboard's content with one item of a PNG and its TIFF
    // form (empty: none); false when the clipboard refused.
    std::function<bool(const std::string& png, const std::string& tiff)> write_clipboard_images;
    // The on-screen windows, front-most first (click-to-pick).
    std::function<std::vector<platform::WindowInfo>()> window_list;
    // The confirmation toast over a capture, and the text-recognition panel.
    std::function<void(const std::string& message, const CapturedImage& image)> show_toast;
    std::function<void(const CapturedImage& image)> open_result;
};
// Installs the services; unset members keep their defaults (the Qt
// clipboard and save dialog, the main executor, a background pool).
void set_services(Services s);
Services& services();

// Records one capture event: a trace line "capture: <text>" and an entry in `events`.
void trace(std::string_view text);
// Runs fn on the main thread after the current event.
void defer(std::function<void()> fn);

// Starts a capture unless one is open or being prepared.
void start(CaptureMode mode);
// The screens as Qt sees them now, with the on-screen windows on each, and
// the active display ids (1 + the position in Qt's screen list).
std::vector<ScreenInfo> screen_infos(std::vector<uint32_t>* active_ids);
// Ends the current session with an action (deferred by every handler).
void finish(CaptureAction action);
// Crops a frozen screen's PNG to the pixel rectangle and encodes it as PNG
// at the screen's scale (its DPI); background executor.
Result<std::string> crop(const fs::path& png_path, const PixelRect& px, double scale);
// Ends the current session: overlays removed, capture folder deleted.
void close_session(bool restore);
// Gives the focus back to the application that was in front.
void restore_front_app();
// Hides or shows the current session's overlays (around the save prompt).
void set_overlays_visible(bool show);
// Writes a capture to the chosen path (none: the prompt was dismissed).
void write_saved_capture(const CapturedImage& image, std::optional<std::string> path, bool in_session);

// Saving, copying, the error report.
void save_image(const CapturedImage& image, bool in_session);
void copy_image(const CapturedImage& image);
void report_error(const Error& error);
// The folder saved screenshots go to, from the configuration.
Result<fs::path> screenshot_folder();
// "Tovra Screenshot 2025-03-01 09.05.07.png" / "Tovra 截图 ….png" for a local time.
std::string saved_file_name(std::time_t when);

// Opens a pin window over the selected area.
void open_pin(const CapturedImage& image);

}  // namespace tovra::capture
