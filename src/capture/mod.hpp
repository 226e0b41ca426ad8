#pragma once
// The capture module's process-wide state and the services its windows
// share: the event log the self-test reads, the one recognition result
// window, the open pins, the app that was in front when a capture started,
// error reports and handing the focus back. Main thread only.

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/executor.hpp"

namespace tovra::capture {

struct Session;

struct Captures {
    std::vector<QPointer<QWidget>> pins;
    std::vector<std::string> events;  // one text per capture event; only grows
    std::shared_ptr<Session> session;
    QPointer<QWidget> result_window;  // the result panel's window, which is its ResultView
    int32_t front_pid = 0;
    bool capturing = false;
};

// The application's global, made on first use.
Captures& captures();

// The executors the capture windows use: the main thread's (deferred steps,
// timers) and the background pool (recognition). Default: the app's own;
// tests install manual ones.
util::Executor& foreground();
util::Executor& background();
void set_executors(util::Executor* foreground, util::Executor* background);

// One capture event: the trace line "capture: <text>" and an entry in `events`.
void trace(std::string_view text);

// A failure of the capture flow: "tovra: 截图失败：<error>" on standard error,
// the event "error <error>", and the error shown by the app's error hook.
void report_error(const Error& error);
// How report_error shows an error to the user (set by the app).
void set_error_presenter(std::function<void(const Error&)> present);

// After a capture window closed: unless TOVRA_SELF_TEST is present, defers a
// step that, when neither a session nor a result window is open by then,
// gives the focus back to `front_pid`.
void restore_front_app();

// How the result panel's Translate opens the launcher's "translate" scope
// with a text (set by the app; prints the launcher's own failure lines).
void set_open_translate(std::function<void(const std::string& text)> open);
void open_translate(const std::string& text);

}  // namespace tovra::capture
