#pragma once
// The window system as Qt and the X server report it: screens and the mouse
// from QScreen and QCursor (converted to points with the origin at the bottom
// left of the primary screen), this program's windows from Qt, and the other
// applications through the window manager's hints on X11. Wayland offers no
// way to learn or change which application is in front: there the frontmost
// pid is 0 and activating another application does nothing.

#include <QPointer>
#include <QWidget>

#include "platform/window_system.hpp"

struct xcb_connection_t;

namespace tovra::panel {

class QtWindowSystem final : public platform::WindowSystem {
public:
    // The panel itself is not counted among "other windows".
    void set_panel(QWidget* panel) { panel_ = panel; }

    std::vector<platform::ScreenFrames> screens() override;
    platform::Point mouse_location() override;
    int32_t frontmost_pid() override;
    bool activate_pid(int32_t pid) override;
    void hide_app() override;
    bool app_active() override;
    bool other_window_visible() override;

    // True when Qt runs on X11 (the "xcb" platform), where EWMH answers.
    static bool on_x11();
    // Qt's own connection to the X server; none off X11 or before the
    // application is made.
    static xcb_connection_t* toolkit_connection();

private:
    QPointer<QWidget> panel_;
};

}  // namespace tovra::panel
