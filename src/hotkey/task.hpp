#pragma once
// The hot key task: every 50 ms it drains the service's presses and hands
// them to the dispatcher, rebuilds after a ping (configuration change, start
// or end of a recording) and retries failed registrations every 60 ticks.
// Where the service has an event descriptor, the app delivers presses as
// soon as it turns readable, so a press never waits for the next tick.

#include <functional>
#include <memory>
#include <mutex>

#include "config/store.hpp"
#include "hotkey/registry.hpp"
#include "util/executor.hpp"

namespace tovra::hotkey {

// The rebuild requests: any thread sends, the task takes.
class PingChannel {
public:
    void send();
    bool try_take();    // one ping
    void drain();       // all remaining
private:
    std::mutex mu_;
    size_t pending_ = 0;
};

class HotkeyTask {
public:
    using Dispatch = std::function<void(const GlobalCommand&)>;
    using ConfigRead = std::function<config::Snapshot()>;
    HotkeyTask(platform::Hotkeys& service, RegistryState state, std::shared_ptr<PingChannel> pings,
               Dispatch dispatch, ConfigRead read_config);

    // One pass of the loop (without the wait): the presses, then the rest.
    void tick();
    // Hands the presses that arrived to the dispatcher and lets the keys
    // typed after one go on unless the dispatch kept them. Called by tick()
    // and whenever the service's event_fd() turns readable.
    void deliver_presses();
    // Runs tick() every 50 ms on the executor for as long as `alive` says.
    static void start(std::shared_ptr<HotkeyTask> task, util::Executor& foreground, std::function<bool()> alive);

    const RegistryState& state() const { return state_; }
    uint32_t tick_count() const { return ticks_; }

private:
    platform::Hotkeys& service_;
    RegistryState state_;
    std::shared_ptr<PingChannel> pings_;
    Dispatch dispatch_;
    ConfigRead read_config_;
    uint32_t ticks_ = 0;
};

// The launch's registration: bindings of the configuration, the fallback to
// "alt-space" for the launcher, and the diagnostics (printed). When not even
// the default can be had, the app runs on without a launcher shortcut (the
// tray menu, tovra:// links and a second start still bring the panel up):
// `launcher_missing` then holds the one line, in the UI language, that names
// the taken shortcut and how to choose another; it is not printed here.
struct LaunchRegistration {
    RegistryState state;
    std::optional<std::string> launcher_missing;
};
LaunchRegistration register_at_launch(platform::Hotkeys& service, const config::Config& c);

}  // namespace tovra::hotkey
