/*
 * Keeps the capture state in one object made on first use and sends deferred work through two
 * executors, which are the panel's unless set_executors has replaced them. A failure goes through
 * report_error, which warns, records an event through trace and then calls the presenter if one is
 * set. Handing the focus back is a posted step that reads the shared state when it runs.
 */
#include "capture/mod.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "capture/native_window.hpp"
#include "panel/panel.hpp"
#include "panel/window/app_deps.hpp"
#include "panel/window/qt_window_system.hpp"
#include "trace/trace.hpp"

namespace tovra::capture {

namespace {
util::Executor* fg_override = nullptr;
util::Executor* bg_override = nullptr;
std::function<void(const Error&)> error_presenter;
std::function<void(const std::string&)> translate_opener;
}  // namespace

Captures& captures() {
    // Allocated once and not deleted, so no destructor touches its widget pointers at exit.
    static Captures* c = new Captures();
    return *c;
}

util::Executor& foreground() { return fg_override ? *fg_override : panel::main_executor(); }
util::Executor& background() { return bg_override ? *bg_override : panel::background_executor(); }

void set_executors(util::Executor* fg, util::Executor* bg) {
    fg_override = fg;
    bg_override = bg;
}

void trace(std::string_view text) {
    trace::log(fmt::format("capture: {}", text));
    captures().events.emplace_back(text);
}

void report_error(const Error& error) {
    const std::string text = error.to_string();
    util::warn(fmt::format("截图失败：{}", text));
    trace(fmt::format("error {}", text));
    if (error_presenter) error_presenter(error);
}

void set_error_presenter(std::function<void(const Error&)> present) { error_presenter = std::move(present); }

void restore_front_app() {
    if (self_test_mode()) return;
    foreground().post([] {
        Captures& c = captures();
        // Tested when the step runs, not when it was posted: a capture begun in between keeps the
        // focus.
        if (c.session || c.result_window) return;
        static panel::QtWindowSystem ws;
        panel::after_hide(ws, c.front_pid);
    });
}

void set_open_translate(std::function<void(const std::string&)> open) { translate_opener = std::move(open); }

void open_translate(const std::string& text) {
    if (!translate_opener) {
        util::warn("启动器还没创建");
        return;
    }
    translate_opener(text);
}

}  // namespace tovra::capture
