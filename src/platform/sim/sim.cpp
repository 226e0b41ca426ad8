#include "platform/sim/sim.hpp"

namespace tovra::platform::sim {

Status SimPasteboard::copy_text(std::string_view text, CopyMark mark) {
    std::lock_guard lock(mutex_);
    content_.text.assign(text);
    content_.mark = mark;
    ++content_.change_count;
    return {};
}

SimPasteboard::Content SimPasteboard::content() const {
    std::lock_guard lock(mutex_);
    return content_;
}

uint64_t SimPasteboard::change_count() const {
    std::lock_guard lock(mutex_);
    return content_.change_count;
}

void SimPasteboard::reset() {
    std::lock_guard lock(mutex_);
    content_ = {};
}

Status SimWorkspace::open(std::string_view target) {
    std::lock_guard lock(mutex_);
    calls_.push_back({"open", std::string(target)});
    if (!failure_.empty()) return fail(failure_);
    return {};
}

Status SimWorkspace::reveal(std::string_view path) {
    std::lock_guard lock(mutex_);
    calls_.push_back({"reveal", std::string(path)});
    if (!failure_.empty()) return fail(failure_);
    return {};
}

Status SimWorkspace::launch_application(std::string_view entry_path) {
    std::lock_guard lock(mutex_);
    calls_.push_back({"launch", std::string(entry_path)});
    if (!failure_.empty()) return fail(failure_);
    return {};
}

std::vector<Workspace::RunningApp> SimWorkspace::running_applications() {
    std::lock_guard lock(mutex_);
    std::vector<RunningApp> out;
    for (const auto& a : running_) out.push_back(a.app);
    return out;
}

bool SimWorkspace::terminate(const RunningApp& app) {
    std::lock_guard lock(mutex_);
    calls_.push_back({"terminate", std::to_string(app.pid)});
    for (auto it = running_.begin(); it != running_.end(); ++it) {
        if (it->app.pid != app.pid) continue;
        if (!it->accepts_quit) return false;
        running_.erase(it);
        return true;
    }
    return true;  // already gone: nothing left to refuse
}

void SimWorkspace::set_running(std::vector<SimApp> apps) {
    std::lock_guard lock(mutex_);
    running_ = std::move(apps);
}

std::vector<SimWorkspace::Call> SimWorkspace::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void SimWorkspace::fail_with(std::string message) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(message);
}

void SimWorkspace::reset() {
    std::lock_guard lock(mutex_);
    calls_.clear();
    failure_.clear();
    running_.clear();
}

SimPasteboard& pasteboard() {
    static SimPasteboard instance;
    return instance;
}

SimWorkspace& workspace() {
    static SimWorkspace instance;
    return instance;
}

}  // namespace tovra::platform::sim
