#include "updates/state.hpp"

#include <mutex>

#include "util/lang.hpp"
#include "util/thread.hpp"

namespace tovra::updates {

std::atomic<uint64_t> STATE_GENERATION{0};
std::atomic<bool> QUIT_FOR_UPDATE{false};

namespace {

std::mutex state_mutex;
std::optional<UpdateState> state;  // absent until first touched

std::mutex progress_mutex;
std::optional<std::chrono::steady_clock::time_point> last_progress;

void bump() { STATE_GENERATION.fetch_add(1); }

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

std::string megabytes(uint64_t bytes) { return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1000000.0); }

}  // namespace

void start_check(bool manual) {
    bool start = false;
    {
        std::lock_guard lock(state_mutex);
        if (!state) state.emplace();
        if (state->phase.phase == Phase::Idle) {
            state->phase = UpdatePhase{Phase::Checking};
            start = true;
        }
    }
    bump();
    if (start) util::spawn_named("tovra-update-check", [manual] { check_thread(manual); }).detach();
}

void check_thread(bool manual) {
    auto result = check();
    {
        std::lock_guard lock(state_mutex);
        if (!state) state.emplace();
        state->phase = UpdatePhase{Phase::Idle};
        state->checked_at = std::chrono::system_clock::now();
        if (!result) {
            std::string text = one_line(result.error().to_string());
            util::warn(fmt::format("检查更新失败（{}）：{}", manual ? "手动" : "自动", text));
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

UpdateState state_snapshot() {
    std::lock_guard lock(state_mutex);
    return state ? *state : UpdateState{};
}

void report_progress(const UpdatePhase& phase) {
    auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(progress_mutex);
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
            uint64_t percent = s.phase.total == 0 ? 0 : s.phase.done * 100 / s.phase.total;
            return trf("正在下载 {} / {}（{}%）", "Downloading {} of {} ({}%)", megabytes(s.phase.done),
                       megabytes(s.phase.total), percent);
        }
        case Phase::Verifying: return tr("正在校验签名…", "Verifying the signature…");
        case Phase::Relaunching: return tr("即将重新打开 Tovra…", "Relaunching Tovra…");
        case Phase::Idle: break;
    }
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
