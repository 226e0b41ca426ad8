/*
 * Answers accessibility, key-event and frontmost-application queries from values that a test sets,
 * and records posted keys instead of sending them. The methods lock mu_ and the getters return
 * copies, so a test can script or inspect from one thread while the code under test runs on
 * another. The counters checks_ and events_ only grow; setting new answers does not restart them.
 */
#include <cstdlib>
#include <cstring>

#include "platform/input.hpp"

namespace tovra::platform::sim {

SimAccessibility::SimAccessibility() {
    const char* v = std::getenv("TOVRA_SIM_AX_TRUSTED");
    // Only the exact text "1" grants trust; unset, empty or "true" means untrusted until
    // set_trusted changes it.
    trusted_ = v && std::strcmp(v, "1") == 0;
}

bool SimAccessibility::is_process_trusted() {
    std::lock_guard lock(mu_);
    ++checks_;
    return trusted_;
}

void SimAccessibility::set_trusted(bool trusted) {
    std::lock_guard lock(mu_);
    trusted_ = trusted;
}

int SimAccessibility::checks() const {
    std::lock_guard lock(mu_);
    return checks_;
}

bool SimKeyEvents::open_source() {
    std::lock_guard lock(mu_);
    if (fail_source_) return false;
    ++open_;
    return true;
}

bool SimKeyEvents::post(uint16_t key_code, uint64_t flags, bool down) {
    std::lock_guard lock(mu_);
    // events_ counts failed posts too, so an index fails just once: counting from 0, fail_event(2)
    // fails the third post and the fourth succeeds again.
    if (events_++ == fail_event_) return false;
    posted_.push_back({key_code, flags, down, std::chrono::steady_clock::now()});
    return true;
}

void SimKeyEvents::close_source() {
    std::lock_guard lock(mu_);
    --open_;
}

std::vector<PostedKey> SimKeyEvents::posted() const {
    std::lock_guard lock(mu_);
    return posted_;
}

void SimKeyEvents::fail_source(bool fail) {
    std::lock_guard lock(mu_);
    fail_source_ = fail;
}

void SimKeyEvents::fail_event(int n) {
    std::lock_guard lock(mu_);
    fail_event_ = n;
}

int SimKeyEvents::open_sources() const {
    std::lock_guard lock(mu_);
    return open_;
}

std::optional<int64_t> SimFrontmostApp::frontmost_pid() {
    std::lock_guard lock(mu_);
    ++checks_;
    auto answer = answers_[next_];
    // Stops at the last answer, which then repeats: script({10, 20}) yields 10, 20, 20.
    if (next_ + 1 < answers_.size()) ++next_;
    return answer;
}

void SimFrontmostApp::script(std::vector<std::optional<int64_t>> answers) {
    std::lock_guard lock(mu_);
    // An empty script becomes a single "none", because frontmost_pid reads answers_[next_] and
    // needs at least one element.
    answers_ = answers.empty() ? std::vector<std::optional<int64_t>>{std::nullopt} : std::move(answers);
    next_ = 0;
}

int SimFrontmostApp::checks() const {
    std::lock_guard lock(mu_);
    return checks_;
}

std::optional<AppIdentity> SimFrontmostApp::frontmost_identity() {
    std::lock_guard lock(mu_);
    return identity_;
}

void SimFrontmostApp::set_identity(std::optional<AppIdentity> identity) {
    std::lock_guard lock(mu_);
    identity_ = std::move(identity);
}

std::optional<WindowClass> SimFrontmostApp::frontmost_window_class() {
    std::lock_guard lock(mu_);
    return window_class_;
}

std::optional<AppIdentity> SimFrontmostApp::paste_target_identity() {
    std::lock_guard lock(mu_);
    // Without a paste target of its own, the answer follows whatever set_identity last stored.
    return paste_target_ ? paste_target_ : identity_;
}

void SimFrontmostApp::set_paste_target(std::optional<AppIdentity> identity) {
    std::lock_guard lock(mu_);
    paste_target_ = std::move(identity);
}

void SimFrontmostApp::set_window_class(std::optional<WindowClass> window_class) {
    std::lock_guard lock(mu_);
    window_class_ = std::move(window_class);
}

}  // namespace tovra::platform::sim
