/*
 * Keeps all state of the service in plain containers behind one mutex, so a test can script
 * outcomes and inspect results while other threads use the Hotkeys interface. Combinations are
 * told apart by id alone.
 */
#pragma once
// The simulated hot key service: registrations in memory, combinations a test
// declares "held elsewhere", injected presses and failures, a call log.

#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "platform/hotkeys.hpp"

namespace tovra::platform::sim {

class SimHotkeys final : public Hotkeys {
public:
    Status register_combo(const HotkeyCombo& combo) override;
    Status unregister_combo(const HotkeyCombo& combo) override;
    std::vector<HotkeyEvent> poll_events() override;
    HotkeyTrial try_exclusive(const HotkeyCombo& combo) override;
    uint64_t push_symbolic_mode() override;
    void pop_symbolic_mode(uint64_t token) override;
    // False even though poll_events() can return presses, since those come only from press().
    bool receives_presses() const override { return false; }

    // ---- for tests ----
    void hold_elsewhere(uint32_t id);
    void release_elsewhere(uint32_t id);
    void fail_unregister(uint32_t id, std::string message);
    void fail_trial(uint32_t id, int status);
    void press(uint32_t id, bool pressed = true);
    std::set<uint32_t> registered() const;
    int register_calls() const;
    int unregister_calls() const;
    std::vector<std::string> symbolic_log() const;
    std::optional<uint64_t> symbolic_token() const;

private:
    // Mutable so that the const readers can lock it while they copy.
    mutable std::mutex mu_;
    std::set<uint32_t> registered_, held_;
    // Entries here and in trial_failures_ aren't used up: once set, a failure applies to each
    // later call for that id.
    std::map<uint32_t, std::string> unregister_failures_;
    std::map<uint32_t, int> trial_failures_;
    std::deque<HotkeyEvent> events_;
    int register_calls_ = 0, unregister_calls_ = 0;
    // Only ever counts up, so a stale token can't match a newer push.
    uint64_t next_token_ = 1;
    std::optional<uint64_t> token_;
    std::vector<std::string> symbolic_log_;
};

}  // namespace tovra::platform::sim
