/*
 * Keeps the one shared record of how an update is going and runs the check and install jobs that
 * change it. start_check and start_install claim the record by moving its phase away from Idle
 * under state_mutex, then leave the slow work to a detached thread, which takes the lock again to
 * store the result. Readers copy the record with state_snapshot, and STATE_GENERATION goes up
 * after a change to show that a new copy is worth taking. watch_loop sets off a repeating tick
 * that starts automatic checks and acts on the quit request an install leaves in QUIT_FOR_UPDATE.
 */
#include "updates/state.hpp"

#include <mutex>

#include "config/store.hpp"
#include "trace/trace.hpp"
#include "updates/install.hpp"
#include "util/fs.hpp"
#include "util/lang.hpp"
#include "util/thread.hpp"

namespace tovra::updates {

std::atomic<uint64_t> STATE_GENERATION{0};
// Set by install_thread once a new bundle is staged; watch_tick takes it and clears it in one
// step, so a request is acted on once.
std::atomic<bool> QUIT_FOR_UPDATE{false};

namespace {

std::mutex state_mutex;
std::optional<UpdateState> state;  // absent until first touched

// Separate from state_mutex. report_progress lets go of this one before taking the other, so the
// two are never nested.
std::mutex progress_mutex;
std::optional<std::chrono::steady_clock::time_point> last_progress;

// Called after state_mutex is released, so whoever sees the new number can take a snapshot at once
// and finds the change in it.
void bump() { STATE_GENERATION.fetch_add(1); }

// Errors may span several lines, while the log and the status show one: "a\nb" becomes "a; b".
std::string one_line(std::string text) {
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += "; ";
        else
            out += c;
    }
    return out;
}

// Decimal megabytes, not MiB: 12,345,678 bytes gives "12.3 MB".
std::string megabytes(uint64_t bytes) { return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1000000.0); }

}  // namespace

void start_check(bool manual) {
    bool start = false;
    {
        std::lock_guard lock(state_mutex);
        if (!state) state.emplace();
        // Test and change happen under one lock, so of two calls at the same moment only one
        // starts a thread. During a check or an install the call starts nothing.
        if (state->phase.phase == Phase::Idle) {
            state->phase = UpdatePhase{Phase::Checking};
            start = true;
        }
    }
    bump();
    if (start) util::spawn_named("tovra-update-check", [manual] { check_thread(manual); }).detach();
}

void check_thread(bool manual) {
    // Runs without the lock, so snapshots don't wait for the check to end.
    auto result = check();
    {
        std::lock_guard lock(state_mutex);
        if (!state) state.emplace();
        state->phase = UpdatePhase{Phase::Idle};
        state->checked_at = std::chrono::system_clock::now();
        if (!result) {
            std::string text = one_line(result.error().to_string());
            util::warn(fmt::format("检查更新失败（{}）：{}", manual ? "手动" : "自动", text));
            // latest and feed stay as the last successful check left them.
            state->check_error = std::move(text);
        } else {
            state->latest = std::move(result->info);
            state->feed = std::move(result->feed);
            state->check_error.reset();
            state->install_error.reset();
        }
    }
    bump();
}

void start_install() {
    std::shared_ptr<const UpdateInfo> copy;
    {
        std::lock_guard lock(state_mutex);
        if (!state) state.emplace();
        if (state->phase.phase == Phase::Idle) {
            // Decided again here from the stored result: with nothing newer than the running
            // version, no install starts and the phase stays Idle.
            if (auto newer = version::newer_than_current(state->latest)) {
                copy = newer;
                state->phase = UpdatePhase{Phase::Downloading, 0, 0};
                state->install_error.reset();
                state->install_message.reset();
            }
        }
    }
    bump();
    // The thread holds its own reference to the update's details, so a later change of latest
    // can't pull them away.
    if (copy) util::spawn_named("tovra-update-install", [copy] { install_thread(copy); }).detach();
}

void install_thread(std::shared_ptr<const UpdateInfo> info) {
    const InstallTarget target = install_target();
    {
        std::lock_guard lock(progress_mutex);
        last_progress = std::chrono::steady_clock::now();
    }
    // Must run without state_mutex, because the progress callback locks it in report_progress.
    auto outcome = install(*info, target, true, [](const UpdatePhase& p) { report_progress(p); });
    bool quit = false;
    {
        std::lock_guard lock(state_mutex);
        if (!state) state.emplace();
        state->phase = UpdatePhase{Phase::Idle};
        if (!outcome) {
            std::string text = one_line(outcome.error().to_string());
            util::warn(fmt::format("安装更新失败：{}", text));
            state->install_error = std::move(text);
        } else if (auto* staged = std::get_if<Staged>(&*outcome)) {
            trace::log(fmt::format("update: 新版本已就位，退出后替换 {}（日志 {}）", util::path_text(staged->target),
                                   util::path_text(staged->log)));
            // Not back to Idle: until the app quits, this phase keeps start_check and
            // start_install from beginning anything new.
            state->phase = UpdatePhase{Phase::Relaunching};
            quit = true;
        } else if (auto* saved = std::get_if<DiskImageSaved>(&*outcome)) {
            state->install_message = trf("{}。已下载 {} 并打开它所在的文件夹，请把 Tovra 拖进「应用程序」替换旧版本。",
                                         "{}. Downloaded {} and opened its folder; drag Tovra to Applications to replace the old version.",
                                         saved->reason, util::path_text(saved->file));
        } else if (auto* plan = std::get_if<Plan>(&*outcome)) {
            std::string joined;
            for (const auto& line : plan->lines) {
                std::fprintf(stdout, "%s\n", line.c_str());
                joined += (joined.empty() ? "" : "\n") + line;
            }
            std::fflush(stdout);
            state->install_message = std::move(joined);
        }
    }
    // The replace helper swaps the bundles only after the app has quit, so the quit is requested
    // here. It comes after the phase is stored, so the tick that acts on it finds Relaunching.
    if (quit) QUIT_FOR_UPDATE.store(true);
    bump();
}

namespace {

// Shared by the ticks: each posted callback holds a reference, and the last one frees it. fg and
// clock are plain references and must outlive the ticks.
struct Watch {
    util::Executor& fg;
    const util::Clock& clock;
    WatchHooks hooks;
    int64_t due_ms;
    bool waiting = false;
};

void watch_tick(std::shared_ptr<Watch> w) {
    if (CHECK_REQUESTED.exchange(false)) start_check(true);
    if (QUIT_FOR_UPDATE.exchange(false)) {
        if (w->hooks.stop_mcp_servers) w->hooks.stop_mcp_servers();
        if (w->hooks.quit) w->hooks.quit();
        // No further tick is posted, which ends the loop.
        return;
    }
    const int64_t now = w->clock.now_ms();
    if (w->waiting) {
        UpdateState snap = state_snapshot();
        if (snap.phase.phase != Phase::Checking) {
            w->waiting = false;
            // Next automatic check: one hour after a failure, 24 hours after a success.
            w->due_ms = now + (snap.check_error ? 3'600'000 : 86'400'000);
        }
    } else if (now >= w->due_ms) {
        // With the setting off, due_ms stays in the past, so turning it on starts a check at the
        // next tick.
        if (config::current()->general.auto_check_updates) {
            if (state_snapshot().phase.phase != Phase::Idle) {
                // A manual check or an install is under way; try again in an hour.
                w->due_ms = now + 3'600'000;
            } else {
                start_check(false);
                w->waiting = true;
            }
        }
    }
    w->fg.post_after(std::chrono::milliseconds(250), [w] { watch_tick(w); });
}

}  // namespace

void watch_loop(util::Executor& fg, const util::Clock& clock, int64_t start_ms, WatchHooks hooks) {
    // What a killed install left behind goes at the start, off the UI thread.
    util::spawn_named("tovra-update-clean", [] { remove_leftovers(install_target()); }).detach();
    // The first automatic check is due 20 seconds after start_ms, which must come from the same
    // clock, as the ticks compare it with now_ms.
    auto w = std::make_shared<Watch>(Watch{fg, clock, std::move(hooks), start_ms + 20'000});
    fg.post_after(std::chrono::milliseconds(250), [w] { watch_tick(w); });
}

UpdateState state_snapshot() {
    std::lock_guard lock(state_mutex);
    return state ? *state : UpdateState{};
}

void report_progress(const UpdatePhase& phase) {
    auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(progress_mutex);
        // Only download reports are thinned out, to one per 100 ms; a change to another phase
        // always gets through. now was read before the lock, so another caller may have stored a
        // later time, and the first comparison covers that.
        if (phase.phase == Phase::Downloading && last_progress &&
            (now < *last_progress || now - *last_progress < std::chrono::milliseconds(100)))
            return;
        last_progress = now;
    }
    {
        std::lock_guard lock(state_mutex);
        if (!state) state.emplace();
        state->phase = phase;
    }
    bump();
}

std::string status_text(const UpdateState& s) {
    switch (s.phase.phase) {
        case Phase::Checking: return tr("正在检查更新…", "Checking for updates…");
        case Phase::Downloading: {
            // An unknown total of 0 shows 0% instead of dividing by zero. 50,000,000 of
            // 200,000,000 bytes gives 25.
            uint64_t percent = s.phase.total == 0 ? 0 : s.phase.done * 100 / s.phase.total;
            return trf("正在下载 {} / {}（{}%）", "Downloading {} of {} ({}%)", megabytes(s.phase.done),
                       megabytes(s.phase.total), percent);
        }
        case Phase::Verifying: return tr("正在校验签名…", "Verifying the signature…");
        case Phase::Relaunching: return tr("即将重新打开 Tovra…", "Relaunching Tovra…");
        case Phase::Idle: break;
    }
    // Reached only when idle. The order sets what wins: a failed install hides a failed check, and
    // either hides a version already found.
    if (s.install_error) return trf("安装失败：{}", "Update failed: {}", *s.install_error);
    if (s.check_error) return trf("检查失败：{}", "Couldn't check for updates: {}", *s.check_error);
    if (auto newer = version::newer_than_current(s.latest)) {
        if (auto minimum = offered_update(newer))
            return trf("发现 {}，但需要 macOS {} 或更新版本", "Version {} is available but needs macOS {} or later",
                       newer->version.text, *minimum);
        return trf("发现新版本 {}", "Version {} is available", newer->version.text);
    }
    if (s.latest) return tr("已是最新版本（0.4.1）", "You're up to date (0.4.1)");
    return tr("尚未检查更新", "Not checked yet");
}

void reset_state_for_tests() {
    {
        std::lock_guard lock(state_mutex);
        state.reset();
    }
    std::lock_guard lock(progress_mutex);
    last_progress.reset();
}

}  // namespace tovra::updates
