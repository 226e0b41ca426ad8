/*
 * Plays registration, trials and press delivery from memory. A test first sets up holds and
 * failures, the code under test then calls the service, and the test reads back the ids, counters
 * and log. Presses travel from press() through a queue to poll_events(), with no check that their
 * id is registered.
 */
#include "platform/sim/hotkeys.hpp"

#include <fmt/format.h>

namespace tovra::platform::sim {

Status SimHotkeys::register_combo(const HotkeyCombo& combo) {
    std::lock_guard lock(mu_);
    // Counted before the check, so refused attempts are included. Registering an id twice succeeds
    // and leaves one entry.
    ++register_calls_;
    if (held_.contains(combo.id)) return fail(HELD_ELSEWHERE);
    registered_.insert(combo.id);
    return {};
}

Status SimHotkeys::unregister_combo(const HotkeyCombo& combo) {
    std::lock_guard lock(mu_);
    ++unregister_calls_;
    // The id is removed before the scripted failure is looked up, so it is gone from registered()
    // even when the call reports an error.
    registered_.erase(combo.id);
    if (auto it = unregister_failures_.find(combo.id); it != unregister_failures_.end()) return fail(it->second);
    return {};
}

std::vector<HotkeyEvent> SimHotkeys::poll_events() {
    std::lock_guard lock(mu_);
    // Hands over all waiting events in the order they were pressed and empties the queue, so each
    // is delivered once.
    std::vector<HotkeyEvent> out(events_.begin(), events_.end());
    events_.clear();
    return out;
}

HotkeyTrial SimHotkeys::try_exclusive(const HotkeyCombo& combo) {
    std::lock_guard lock(mu_);
    // A scripted failure wins over a hold on the same id. The trial changes nothing and doesn't
    // consult registered_.
    if (auto it = trial_failures_.find(combo.id); it != trial_failures_.end())
        return {HotkeyTrial::Kind::OtherError, it->second, std::nullopt};
    if (held_.contains(combo.id)) return {HotkeyTrial::Kind::Exists, 0, std::nullopt};
    return {};
}

uint64_t SimHotkeys::push_symbolic_mode() {
    std::lock_guard lock(mu_);
    uint64_t t = next_token_++;
    token_ = t;
    symbolic_log_.push_back(fmt::format("push {}", t));
    return t;
}

void SimHotkeys::pop_symbolic_mode(uint64_t token) {
    std::lock_guard lock(mu_);
    // Only the latest token clears the mode. After pushes 1 and 2, pop 1 leaves token 2 active,
    // and pop 2 then clears it. Each pop is logged, whether it matched or not.
    if (token_ == token) token_.reset();
    symbolic_log_.push_back(fmt::format("pop {}", token));
}

void SimHotkeys::hold_elsewhere(uint32_t id) { std::lock_guard lock(mu_); held_.insert(id); }
void SimHotkeys::release_elsewhere(uint32_t id) { std::lock_guard lock(mu_); held_.erase(id); }
void SimHotkeys::fail_unregister(uint32_t id, std::string message) {
    std::lock_guard lock(mu_);
    unregister_failures_[id] = std::move(message);
}
void SimHotkeys::fail_trial(uint32_t id, int status) { std::lock_guard lock(mu_); trial_failures_[id] = status; }
void SimHotkeys::press(uint32_t id, bool pressed) { std::lock_guard lock(mu_); events_.push_back({id, pressed}); }
std::set<uint32_t> SimHotkeys::registered() const { std::lock_guard lock(mu_); return registered_; }
int SimHotkeys::register_calls() const { std::lock_guard lock(mu_); return register_calls_; }
int SimHotkeys::unregister_calls() const { std::lock_guard lock(mu_); return unregister_calls_; }
std::vector<std::string> SimHotkeys::symbolic_log() const { std::lock_guard lock(mu_); return symbolic_log_; }
std::optional<uint64_t> SimHotkeys::symbolic_token() const { std::lock_guard lock(mu_); return token_; }

}  // namespace tovra::platform::sim
