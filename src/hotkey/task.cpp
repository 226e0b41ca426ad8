#include "hotkey/task.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "trace/trace.hpp"
#include "util/error.hpp"

namespace tovra::hotkey {

void PingChannel::send() {
    std::lock_guard lock(mu_);
    ++pending_;
}
bool PingChannel::try_take() {
    std::lock_guard lock(mu_);
    if (pending_ == 0) return false;
    --pending_;
    return true;
}
void PingChannel::drain() {
    std::lock_guard lock(mu_);
    pending_ = 0;
}

HotkeyTask::HotkeyTask(platform::Hotkeys& service, RegistryState state, std::shared_ptr<PingChannel> pings,
                       Dispatch dispatch, ConfigRead read_config)
    : service_(service), state_(std::move(state)), pings_(std::move(pings)), dispatch_(std::move(dispatch)),
      read_config_(std::move(read_config)) {}

void HotkeyTask::tick() {
    for (const auto& ev : service_.poll_events()) {
        if (!ev.pressed) continue;
        const GlobalCommand* found = nullptr;
        for (const auto& [c, s] : state_.active)
            if (s.id == ev.id) found = &c;
        if (!found) {
            trace::log(fmt::format("hotkey id {} 没有对应命令", ev.id));
            continue;
        }
        GlobalCommand command = *found;
        trace::log("hotkey " + command.debug());
        dispatch_(command);
    }

    bool retry = false;
    ++ticks_;
    if (ticks_ >= 60 && !suspended()) {
        for (const auto& [c, s] : state_.states)
            if (s.kind == RegistrationState::Kind::Failed) retry = true;
        if (retry) ticks_ = 0;
    }

    bool ping = pings_->try_take();
    if (!ping && !retry) return;
    pings_->drain();

    std::vector<HotkeyBinding> list = bindings(*read_config_());
    bool paused = suspended();
    std::map<GlobalCommand, RegistrationState> saved;
    if (paused) {
        for (auto& b : list) b.shortcut.reset();
        saved = state_.states;
    }
    report(register_all(state_, service_, list));
    if (paused) state_.states = saved;
    commit(state_);
}

void HotkeyTask::start(std::shared_ptr<HotkeyTask> task, util::Executor& foreground, std::function<bool()> alive) {
    struct Loop {
        static void step(std::shared_ptr<HotkeyTask> t, util::Executor* ex, std::function<bool()> alive) {
            if (!alive()) return;
            t->tick();
            ex->post_after(std::chrono::milliseconds(50),
                           [t, ex, alive] { step(t, ex, alive); });
        }
    };
    foreground.post([task, ex = &foreground, alive] { Loop::step(task, ex, alive); });
}

Result<RegistryState> register_at_launch(platform::Hotkeys& service, const config::Config& c) {
    RegistryState state;
    std::vector<HotkeyBinding> list = bindings(c);
    report(register_all(state, service, list));
    const GlobalCommand toggle = GlobalCommand::toggle();
    if (!state.active.contains(toggle)) {
        std::optional<RegistrationState> remembered;
        if (auto it = state.states.find(toggle); it != state.states.end()) remembered = it->second;
        for (auto& b : list)
            if (b.command == toggle) b.shortcut = "alt-space";
        report(register_all(state, service, list));
        if (auto it = state.active.find(toggle); it != state.active.end()) {
            util::warn("暂时改用默认唤起快捷键 " + format_shortcut(it->second));
            if (remembered) {
                if (remembered->kind == RegistrationState::Kind::Failed) remembered->kept = it->second;
                state.states[toggle] = *remembered;
            }
        } else {
            return fail("唤起快捷键注册失败（默认的 alt-space 也不行）");
        }
    }
    return state;
}

}  // namespace tovra::hotkey
