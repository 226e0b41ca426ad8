/*
 * Registers the hot keys at launch and then runs them from a repeating step on the foreground
 * executor. Each step first dispatches the presses that have arrived, then rebuilds the
 * registrations if a ping or a due retry asks for it. The task works on its own RegistryState and
 * publishes it with commit after each rebuild; register_at_launch returns its state without
 * committing it.
 */
#include "hotkey/task.hpp"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "hotkey/keycaps.hpp"
#include "trace/trace.hpp"
#include "util/error.hpp"
#include "util/lang.hpp"

namespace tovra::hotkey {

void PingChannel::send() {
    std::lock_guard lock(mu_);
    ++pending_;
}
// Takes a single ping; tick then drains the rest, so a burst of requests costs one rebuild.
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

// Matches presses to commands by shortcut id and skips releases. At most one command matches,
// because register_all does not let two commands hold the same shortcut.
void HotkeyTask::deliver_presses() {
    for (const auto& ev : service_.poll_events()) {
        if (!ev.pressed) continue;
        const GlobalCommand* found = nullptr;
        for (const auto& [c, s] : state_.active)
            if (s.id == ev.id) found = &c;
        if (!found) {
            trace::log(fmt::format("hotkey id {} 没有对应命令", ev.id));
            continue;
        }
        // A copy, so the command does not depend on the map entry while the dispatch runs.
        GlobalCommand command = *found;
        trace::log("hotkey " + command.debug());
        dispatch_(command);
    }
    // Keys typed after a press that the dispatch did not keep for the panel
    // go on to the window in front.
    service_.pass_keys();
}

void HotkeyTask::tick() {
    // Comes before any rebuild, so waiting presses are matched against the registrations they were
    // made under.
    deliver_presses();

    bool retry = false;
    ++ticks_;
    // Sixty steps at 50 ms make about three seconds between retries. The count restarts only when
    // a retry happens, and it keeps running during a suspension, so a failed shortcut is retried
    // soon after one ends.
    if (ticks_ >= 60 && !suspended()) {
        for (const auto& [c, s] : state_.states)
            if (s.kind == RegistrationState::Kind::Failed) retry = true;
        if (retry) ticks_ = 0;
    }

    bool ping = pings_->try_take();
    if (!ping && !retry) return;
    // Drained before the configuration is read: a ping sent from here on stays queued and causes
    // another rebuild on the next step.
    pings_->drain();

    std::vector<HotkeyBinding> list = bindings(*read_config_());
    // Read once, so clearing the shortcuts and restoring the states below act on the same answer.
    bool paused = suspended();
    std::map<GlobalCommand, RegistrationState> saved;
    if (paused) {
        // With every shortcut cleared, register_all releases them all. It also erases the recorded
        // problems, so those are saved and put back afterwards. A later rebuild brings the
        // registrations back.
        for (auto& b : list) b.shortcut.reset();
        saved = state_.states;
    }
    const RegistryState before = state_;
    std::vector<std::string> messages = register_all(state_, service_, list);
    if (paused) state_.states = saved;
    // A retry that changes nothing says nothing: a shortcut that another
    // program keeps holding is reported once, not every few seconds.
    if (ping || state_ != before) report(messages);
    commit(state_);
}

// Each queued step owns the task through the shared pointer and stops queueing once alive returns
// false. The next step is posted after tick returns, so steps do not overlap. The executor is held
// by plain pointer and must outlive the loop.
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

// Tries the configured launcher shortcut, then the default, and fills launcher_missing only when
// neither could be registered.
LaunchRegistration register_at_launch(platform::Hotkeys& service, const config::Config& c) {
    LaunchRegistration out;
    RegistryState& state = out.state;
    std::vector<HotkeyBinding> list = bindings(c);
    std::vector<std::string> first = register_all(state, service, list);
    const GlobalCommand toggle = GlobalCommand::toggle();
    if (state.active.contains(toggle)) {
        report(first);
        return out;
    }
    // Saved because the second register_all erases it, and it explains why the configured shortcut
    // is not in force.
    std::optional<RegistrationState> remembered;
    if (auto it = state.states.find(toggle); it != state.states.end()) remembered = it->second;
    for (auto& b : list)
        if (b.command == toggle) b.shortcut = "alt-space";
    // The whole list is passed again. The toggle comes first, so it wins "alt-space" even from a
    // quick command that got it in the first pass.
    std::vector<std::string> second = register_all(state, service, list);
    if (auto it = state.active.find(toggle); it != state.active.end()) {
        report(first);
        report(second);
        util::warn("暂时改用默认唤起快捷键 " + shortcut_label(it->second));
        if (remembered) {
            // The fallback is what the launcher now runs on, so the remembered failure names it as
            // the kept shortcut.
            if (remembered->kind == RegistrationState::Kind::Failed) remembered->kept = it->second;
            state.states[toggle] = *remembered;
        }
        return out;
    }

    // Neither the configured shortcut nor the default: one line says so
    // (instead of a failure line per attempt), the rest is reported as usual.
    std::vector<ParsedShortcut> taken;
    std::vector<std::string> prefixes;  // the registry's failure lines about the launcher
    std::string label;
    for (const auto& b : list)
        if (b.command == toggle) label = b.label;
    // The prefix must match the wording of register_all's failure message, or the filter below
    // lets the line through. Repeats are dropped: if "alt-space" was also the configured shortcut,
    // taken has one entry and the one-shortcut sentence is used.
    auto note = [&](const ParsedShortcut& s) {
        prefixes.push_back(fmt::format("「{}」的快捷键 {} 注册失败", label, shortcut_label(s)));
        if (std::find(taken.begin(), taken.end(), s) == taken.end()) taken.push_back(s);
    };
    if (remembered && remembered->kind == RegistrationState::Kind::Failed) note(remembered->wanted);
    if (auto it = state.states.find(toggle); it != state.states.end() && it->second.kind == RegistrationState::Kind::Failed)
        note(it->second.wanted);
    std::vector<std::string> rest;
    // An invalid launcher text does not match a prefix, so its message is still reported.
    for (const auto& m : first) {
        bool about_launcher = false;
        for (const auto& p : prefixes) about_launcher = about_launcher || m.starts_with(p);
        if (!about_launcher) rest.push_back(m);
    }
    report(rest);
    if (remembered) state.states[toggle] = *remembered;

    // Covers the case where neither attempt was recorded as failed, since the sentence below needs
    // a shortcut to name.
    if (taken.empty()) taken.push_back(*parse_shortcut("alt-space"));
    auto name = [](const ParsedShortcut& s) { return shortcut_label(s); };
    std::string what = taken.size() == 1
                           ? fmt::format(fmt::runtime(tr("唤起快捷键 {} 已被其他程序占用",
                                                         "The launcher shortcut {} is taken by another program")),
                                         name(taken[0]))
                           : fmt::format(fmt::runtime(tr("唤起快捷键 {} 和默认的 {} 都已被其他程序占用",
                                                         "The launcher shortcut {} and the default {} are both "
                                                         "taken by other programs")),
                                         name(taken[0]), name(taken[1]));
    // Handed back to the caller instead of being reported here.
    out.launcher_missing =
        what + tr("，Tovra 继续运行，但没有唤起快捷键：请在设置 general.hotkey（数据文件夹里的 config.json）里换一个"
                  "快捷键，或在桌面的键盘设置里把命令 `tovra tovra://show` 绑定到一个快捷键",
                  "; Tovra keeps running without one: choose another shortcut in the general.hotkey setting "
                  "(config.json in the data folder), or bind the command `tovra tovra://show` to a key in the "
                  "desktop's keyboard settings");
    return out;
}

}  // namespace tovra::hotkey
