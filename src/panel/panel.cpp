/*
 * Works out the panel's origin and keeps the pid that gets the focus back across a show and hide.
 * Coordinates grow upwards, so an origin is the window's bottom-left corner. remember_front_app
 * must run before the panel is activated; hide_panel later passes the stored pid to after_hide.
 */
#include "panel/panel.hpp"

#include <cmath>
#include <cstdio>

#include <fmt/format.h>

#include "trace/trace.hpp"
#include "util/error.hpp"

namespace tovra::panel {

std::atomic<int32_t> return_app_pid{0};
std::atomic<int32_t> pending_return_app_pid{0};
std::atomic<int32_t> last_return_app_pid{0};

platform::Point place(const platform::Rect& vf, double w, double h) {
    double x = vf.x + (vf.width - w) * 0.5;
    double top = vf.y + vf.height;
    double y = top - 0.25 * vf.height - h;
    if (y < vf.y) y = vf.y;
    // Checked last, so the top edge wins: height 520 in a visible 0 to 500 gives -145, then 0,
    // then -20.
    if (y + h > top) y = top - h;
    return {std::round(x), std::round(y)};
}

size_t choose_screen(const std::vector<platform::ScreenFrames>& screens, config::PanelScreen setting,
                     platform::Point m) {
    if (setting == config::PanelScreen::Primary) return 0;
    for (size_t i = 0; i < screens.size(); ++i) {
        const auto& f = screens[i].frame;
        if (f.x <= m.x && m.x <= f.x + f.width && f.y <= m.y && m.y <= f.y + f.height) return i;
    }
    // Also returned for an empty list, so callers check before indexing.
    return 0;
}

std::optional<Placement> placement(platform::WindowSystem& ws, config::PanelScreen setting, double w, double h) {
    auto screens = ws.screens();
    if (screens.empty()) {
        util::warn("没有可用的屏幕，面板不重新定位");
        return std::nullopt;
    }
    size_t i = choose_screen(screens, setting, ws.mouse_location());
    Placement p{i, place(screens[i].visible_frame, w, h)};
    trace::log(fmt::format("panel.position screen={} origin=({}, {})", i, p.origin.x, p.origin.y));
    return p;
}

void remember_front_app(platform::WindowSystem& ws) {
    // Cleared even when unused, so it can't leak into a later show.
    int32_t old = pending_return_app_pid.exchange(0);
    int32_t front = ws.frontmost_pid();
    return_app_pid.store(front != 0 ? front : old);
}

void after_hide(platform::WindowSystem& ws, int32_t pid) {
    // When the app isn't active, the focus is already elsewhere and stays there.
    if (!ws.app_active() || pid == 0) return;
    if (ws.other_window_visible()) ws.activate_pid(pid);
    else ws.hide_app();
}

}  // namespace tovra::panel
