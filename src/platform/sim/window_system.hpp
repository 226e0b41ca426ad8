#pragma once
// An in-memory window system for tests: screens, a mouse, running apps and a
// log of what was asked of it.

#include <string>
#include <vector>

#include "platform/window_system.hpp"

namespace tovra::platform::sim {

class SimWindowSystem final : public WindowSystem {
public:
    std::vector<ScreenFrames> screen_list;
    Point mouse;
    int32_t front = 0;
    std::vector<int32_t> running;  // pids that can be activated
    bool active = true;
    bool other_visible = false;
    std::vector<std::string> log;  // "activate 42", "hide app"

    std::vector<ScreenFrames> screens() override { return screen_list; }
    Point mouse_location() override { return mouse; }
    int32_t frontmost_pid() override { return front; }
    bool activate_pid(int32_t pid) override;
    void hide_app() override { log.push_back("hide app"); }
    bool app_active() override { return active; }
    bool other_window_visible() override { return other_visible; }
};

}  // namespace tovra::platform::sim
