#include "platform/sim/sim.hpp"

namespace tovra::platform::sim {

Status SimPasteboard::copy_text(std::string_view text, CopyMark mark) {
    std::lock_guard lock(mutex_);
    content_.text.assign(text);
    content_.mark = mark;
    ++content_.change_count;
    has_text_ = true;
    return {};
}

std::optional<std::string> SimPasteboard::read_text() {
    std::lock_guard lock(mutex_);
    if (!has_text_) return std::nullopt;
    return content_.text;
}

void SimPasteboard::clear_text() {
    std::lock_guard lock(mutex_);
    content_.text.clear();
    content_.mark = CopyMark::None;
    ++content_.change_count;
    has_text_ = false;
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
    has_text_ = false;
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
