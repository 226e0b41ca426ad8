#pragma once
// The running app's updater state: what the updater is doing and what it
// last learned, the check worker, progress reports and the status text.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shared/check_request.hpp"
#include "updates/feed.hpp"
#include "util/executor.hpp"

namespace tovra::updates {

enum class Phase { Idle, Checking, Downloading, Verifying, Relaunching };

struct UpdatePhase {
    Phase phase = Phase::Idle;
    uint64_t done = 0;   // Downloading
    uint64_t total = 0;  // Downloading
    bool operator==(const UpdatePhase&) const = default;
};

struct UpdateState {
    UpdatePhase phase;
    std::optional<std::string> feed;
    std::optional<std::string> check_error;
    std::optional<std::string> install_error;
    std::optional<std::string> install_message;
    std::optional<std::chrono::system_clock::time_point> checked_at;
    std::shared_ptr<const UpdateInfo> latest;
};

// Incremented after every change of the state.
extern std::atomic<uint64_t> STATE_GENERATION;
// Set once an update is staged; the watch task then quits the app.
extern std::atomic<bool> QUIT_FOR_UPDATE;

// Starts one check on the thread "tovra-update-check" unless the updater is
// busy; returns at once.
void start_check(bool manual);
// The check worker's body (run on that thread; tests call it directly).
void check_thread(bool manual);

// Starts one install of the newer version that the last check found, on the
// thread "tovra-update-install", unless the updater is busy or nothing newer
// is known; returns at once.
void start_install();
// The install worker's body with its manifest copy (tests call it directly).
void install_thread(std::shared_ptr<const UpdateInfo> info);

// What the app's update task needs of the app: stopping the MCP servers and
// quitting, both on the main thread.
struct WatchHooks {
    std::function<void()> stop_mcp_servers;
    std::function<void()> quit;
};
// The update task: every 250 ms on `fg` it answers check requests, quits for
// a staged update, and starts automatic checks 20 s after `start`, then 24 h
// after a successful or 1 h after a failed automatic check. Ends after the
// quit. When it starts, the thread "tovra-update-clean" removes what a killed
// install left behind (remove_leftovers).
void watch_loop(util::Executor& fg, const util::Clock& clock, int64_t start_ms, WatchHooks hooks);

UpdateState state_snapshot();
std::string status_text(const UpdateState& snapshot);
// The install's progress; downloading reports closer than 100 ms are dropped.
void report_progress(const UpdatePhase& phase);

// Tests: back to an absent state.
void reset_state_for_tests();

}  // namespace tovra::updates
