#pragma once
// The launcher's floating panel: a frameless, always-on-top tool window of
// 720 by 520 that hosts the LauncherView, placed on the screen under the
// mouse (or the primary screen) each time it is shown, hidden when another
// application takes the focus, and handing the focus back to the application
// that was in front when it hides. Main thread only.
//
// Use (the application's launch callback):
//   panel::PanelOptions o;
//   o.deps = ...;                              // engine, executors, clocks, history
//   auto window = panel::create_launcher_window(std::move(o));
//   window->toggle();                          // the launcher hot key
//   window->show_launcher(true);               // Launcher::show from outside

#include <QPointer>
#include <QRegion>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "launcher/launcher.hpp"
#include "launcher/view/launcher_view.hpp"
#include "panel/window/render_marks.hpp"
#include "platform/window_system.hpp"

namespace tovra::panel {

class QtWindowSystem;

// The backdrop behind the view's drawing. There is no glass effect view on
// Linux. With a compositor the window is translucent and the view draws the
// rounded, nearly opaque body; without one (X11 with no owner of
// _NET_WM_CM_S0, the offscreen platform) the body is opaque and a window
// mask shapes the corners.
enum class Backdrop { None, Glass, Translucent, Opaque };

// Whether the desktop composites windows with an alpha channel.
bool compositing_desktop();

struct PanelOptions {
    launcher::LauncherDeps deps;
    // Screens, the mouse and the other applications; none: Qt and the X server.
    platform::WindowSystem* window_system = nullptr;
    // How often a visible panel searches again.
    std::chrono::milliseconds refresh_interval{1000};
    // Effects the launcher defers (opening the settings, starting a capture).
    std::function<void(std::optional<settings::Page>)> open_settings = [](std::optional<settings::Page>) {};
    std::function<void(CaptureMode)> start_capture = [](CaptureMode) {};
};

// Set the first time a show could not make the panel the active window.
extern std::atomic<bool> not_key_warned;

class PanelWindow final : public QWidget {
public:
    static constexpr int kWidth = 720;
    static constexpr int kHeight = 520;
    static constexpr int kCornerRadius = 24;
    // The body's alpha when a compositor blends it over what lies behind.
    static constexpr uint8_t kComposedBodyAlpha = 245;

    explicit PanelWindow(PanelOptions options);
    ~PanelWindow() override;

    launcher::view::LauncherView& view() { return *view_; }
    launcher::Launcher& launcher() { return view_->launcher(); }
    std::shared_ptr<launcher::Launcher> launcher_handle() { return view_->launcher_handle(); }
    platform::WindowSystem& window_system() { return *ws_; }
    Backdrop backdrop() const { return backdrop_; }

    // The launcher's own entry points, for hot keys, the menu bar and links.
    void show_launcher(bool reset_allowed = true);  // Launcher::show
    void hide_launcher();                           // Launcher::hide
    // Hides a launcher that is in front; else shows it with reset allowed (a
    // visible panel that lost the focus takes it back).
    void toggle();
    bool toggle_hides();

    // The window's part of showing and hiding, called by the launcher.
    void show_panel();
    bool hide_panel();

    // One pass of the once-a-second refresh (Launcher::refresh).
    void refresh_step();
    // The line of the focus traces: first responder, input context, activity.
    std::string focus_report() const;

    // Chooses the backdrop for the desktop as it is now (each show does).
    void apply_backdrop();
    // The window's shape without a compositor (empty with one).
    const QRegion& window_shape() const { return shape_; }

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;
    void setVisible(bool visible) override;

private:
    // Gives the native window an alpha channel only on a compositing desktop.
    void match_window_to_desktop();
    void install_backdrop();
    void focus_input_view();
    void schedule_refresh();
    void check_key();
    void mark_for_window_manager();
    void ask_window_manager_for_focus();
    void take_focus_back();

    PanelOptions options_;
    std::unique_ptr<QtWindowSystem> own_ws_;
    platform::WindowSystem* ws_ = nullptr;
    launcher::view::LauncherView* view_ = nullptr;
    Backdrop backdrop_ = Backdrop::None;
    std::unique_ptr<RenderMarks> marks_;  // with TOVRA_RENDER_MARKS
    uint32_t marks_window_ = 0;           // the native window they are on
    bool last_active_ = false;
    QRegion shape_;
};

// The widget in `root`'s tree (root included, depth first in child order)
// whose class or a superclass is named `class_name`; null when none.
QWidget* find_input_view(QWidget* root, const char* class_name);

// Creates the launcher window with its view and its refresh task, installs
// the icon cache, prepares the panel; not shown.
std::unique_ptr<PanelWindow> create_launcher_window(PanelOptions options);

}  // namespace tovra::panel
