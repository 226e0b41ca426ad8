/*
 * Checks the way from a configuration to live hot keys. bindings turns a Config into commands with
 * shortcut texts, register_all brings the service in line with them and notes in RegistryState
 * what is active and what went wrong, and HotkeyTask repeats this on pings and timed retries while
 * it dispatches presses. SimHotkeys plays the service: tests let it hold a shortcut elsewhere,
 * fail or deliver a press, then compare its counters with the state. The generation, the shortcut
 * hints and SUSPEND_COUNT are process-wide, so a test that changes the count sets it back.
 */
#include <gtest/gtest.h>

#include <memory>

#include "hotkey/registry.hpp"
#include "hotkey/task.hpp"
#include "platform/sim/hotkeys.hpp"

using namespace tovra;
using namespace tovra::hotkey;

namespace {

// Dereferences without a check, so the text must be a valid shortcut.
ParsedShortcut ps(const char* text) { return *parse_shortcut(text); }

// Works on its own copy of the configuration and replaces the whole entry for `id`. Passing no
// hotkey leaves the extension's default in force, while a blank text switches the shortcut off.
config::Config with_ext(config::Config c, const std::string& id, std::optional<std::string> hk, bool enabled = true) {
    config::ExtensionConfig e;
    e.enabled = enabled;
    e.hotkey = std::move(hk);
    c.extensions[id] = e;
    return c;
}

const GlobalCommand CLIP = GlobalCommand::scope("clipboard");

}  // namespace

TEST(Registry, DefaultsRegisterSixShortcuts) {
    platform::sim::SimHotkeys sim;
    RegistryState st;
    auto msgs = register_all(st, sim, bindings(config::Config{}));
    EXPECT_TRUE(msgs.empty());
    // `states` has entries only for commands with a problem, so it is empty when all went well.
    EXPECT_TRUE(st.states.empty());
    // Checked first, because the lookups below use [], which would add a missing command instead
    // of failing.
    ASSERT_EQ(st.active.size(), 6u);
    EXPECT_EQ(st.active[GlobalCommand::toggle()], ps("alt-space"));
    EXPECT_EQ(st.active[CLIP], ps("cmd-shift-v"));
    EXPECT_EQ(st.active[GlobalCommand::run_item("screenshot:clipboard", "截图")], ps("cmd-shift-1"));
    EXPECT_EQ(st.active[GlobalCommand::run_item("screenshot:ocr-screen", "截图识别文字")], ps("cmd-shift-2"));
    EXPECT_EQ(st.active[GlobalCommand::scope("translate")], ps("alt-shift-t"));
    EXPECT_EQ(st.active[GlobalCommand::scope("agents")], ps("ctrl-alt-a"));
    EXPECT_EQ(sim.registered().size(), 6u);

    // Unchanged configuration: no calls to the service.
    int calls = sim.register_calls() + sim.unregister_calls();
    EXPECT_TRUE(register_all(st, sim, bindings(config::Config{})).empty());
    EXPECT_EQ(sim.register_calls() + sim.unregister_calls(), calls);
}

TEST(Registry, BindingsFollowExtensions) {
    // Position 1 in the bindings is the clipboard; 2 and 3 are the two screenshot commands.
    auto b = bindings(with_ext(config::Config{}, "clipboard", "  "));
    EXPECT_FALSE(b[1].shortcut);
    b = bindings(with_ext(config::Config{}, "clipboard", std::nullopt));
    EXPECT_EQ(b[1].shortcut, "cmd-shift-v");
    // Switching an extension off takes the shortcuts of both its commands and leaves the others
    // alone.
    auto c = with_ext(config::Config{}, "screenshot", std::nullopt, false);
    b = bindings(c);
    EXPECT_FALSE(b[2].shortcut);
    EXPECT_FALSE(b[3].shortcut);
    EXPECT_TRUE(b[1].shortcut);
    // The configured texts stay.
    EXPECT_EQ(configured_shortcut(c, GlobalCommand::run_item("screenshot:ocr-screen", "截图识别文字")), "cmd-shift-2");
    // An extension with two commands answers with one of them, while "launcher" has no command
    // here.
    EXPECT_EQ(command_for_id("screenshot")->id, "screenshot:ocr-screen");
    EXPECT_FALSE(command_for_id("launcher"));
    EXPECT_EQ(GlobalCommand::run_item("screenshot:clipboard", "截图").debug(),
              "RunItem { id: \"screenshot:clipboard\", query: \"截图\" }");
    EXPECT_EQ(CLIP.debug(), "Scope(\"clipboard\")");
}

TEST(Registry, ConflictInvalidAndFailed) {
    platform::sim::SimHotkeys sim;
    RegistryState st;
    // The state carries over between the calls below; each register_all starts from what the one
    // before left active.
    register_all(st, sim, bindings(config::Config{}));

    // The launcher takes the clipboard's shortcut: clipboard loses, keeps nothing free? Its
    // previous cmd-shift-v is the disputed one, so it has none.
    config::Config c;
    c.general.hotkey = "cmd-shift-v";
    auto msgs = register_all(st, sim, bindings(c));
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0], "「剪贴板历史」的快捷键 Ctrl+Shift+V 与「唤起 Tovra」冲突，未生效");
    EXPECT_EQ(st.states[CLIP].kind, RegistrationState::Kind::Conflict);
    // The state names the command that won the disputed shortcut.
    EXPECT_EQ(st.states[CLIP].with, GlobalCommand::toggle());
    EXPECT_FALSE(st.active.contains(CLIP));
    EXPECT_EQ(st.active[GlobalCommand::toggle()], ps("cmd-shift-v"));

    // An invalid text keeps the previous registration.
    c.general.hotkey = "hyper-k";
    msgs = register_all(st, sim, bindings(c));
    ASSERT_FALSE(msgs.empty());
    EXPECT_EQ(msgs[0], "「唤起 Tovra」的快捷键无效：「hyper-k」里的「hyper」不是修饰键（可用 cmd、ctrl、alt、shift）");
    EXPECT_EQ(st.active[GlobalCommand::toggle()], ps("cmd-shift-v"));
    EXPECT_EQ(st.states[GlobalCommand::toggle()].kind, RegistrationState::Kind::Invalid);

    // A shortcut held elsewhere: the old one is registered again and kept.
    RegistryState st2;
    platform::sim::SimHotkeys sim2;
    register_all(st2, sim2, bindings(config::Config{}));
    // Set after the first registration, so cmd-shift-v is already active and there is something to
    // go back to.
    sim2.hold_elsewhere(ps("cmd-shift-c").id);
    msgs = register_all(st2, sim2, bindings(with_ext(config::Config{}, "clipboard", "cmd-shift-c")));
    ASSERT_EQ(msgs.size(), 1u);
    // Only the start is compared, since the service's own error text follows the colon.
    EXPECT_EQ(msgs[0].rfind("「剪贴板历史」的快捷键 Ctrl+Shift+C 注册失败（可能被系统或其他 App 占用），继续使用 Ctrl+Shift+V：", 0), 0u)
        << msgs[0];
    EXPECT_EQ(st2.states[CLIP].kind, RegistrationState::Kind::Failed);
    EXPECT_EQ(st2.states[CLIP].kept, ps("cmd-shift-v"));
    // Asks the service itself and not just the state: the old shortcut really is registered again.
    EXPECT_TRUE(sim2.registered().contains(ps("cmd-shift-v").id));
}

TEST(Registry, UnregisterFailureIsReportedAndDropped) {
    platform::sim::SimHotkeys sim;
    RegistryState st;
    register_all(st, sim, bindings(config::Config{}));
    // Makes giving up the old shortcut fail. The failure is reported, yet the new shortcut is
    // registered and replaces the old one in the state.
    sim.fail_unregister(ps("cmd-shift-v").id, "boom");
    auto msgs = register_all(st, sim, bindings(with_ext(config::Config{}, "clipboard", "cmd-shift-c")));
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0], "注销「剪贴板历史」的旧快捷键失败：boom");
    EXPECT_EQ(st.active[CLIP], ps("cmd-shift-c"));
}

TEST(HotkeyTask, DispatchesPressesRetriesAndRebuilds) {
    platform::sim::SimHotkeys sim;
    auto cfg = std::make_shared<config::Config>(with_ext(config::Config{}, "clipboard", "cmd-shift-c"));
    // Held before the first registration, so the clipboard's shortcut starts out as Failed and the
    // task has something to retry.
    sim.hold_elsewhere(ps("cmd-shift-c").id);
    RegistryState st;
    register_all(st, sim, bindings(*cfg));
    // Publishes the starting state before the generation is read, so the later comparison sees
    // only what the task changed.
    commit(st);
    uint64_t gen = registry_generation();
    // Shared, so the test can still send pings after handing the channel to the task.
    auto pings = std::make_shared<PingChannel>();
    std::vector<GlobalCommand> dispatched;
    HotkeyTask task(sim, st, pings, [&](const GlobalCommand& c) { dispatched.push_back(c); },
                    [&] { return config::Snapshot(cfg); });

    sim.press(ps("alt-space").id);
    // A key release, and after it a press with an id nobody registered: neither is dispatched, so
    // the tick below delivers exactly one command.
    sim.press(ps("alt-space").id, false);
    sim.press(12345);
    task.tick();
    ASSERT_EQ(dispatched.size(), 1u);
    EXPECT_EQ(dispatched[0], GlobalCommand::toggle());
    // Presses delivered on their own (the service's descriptor turned
    // readable) leave the tick's duties alone: no tick counted, no rebuild.
    sim.press(ps("alt-space").id);
    // Sent before deliver_presses to show that the call leaves a waiting ping alone. It is drained
    // afterwards, or the next tick would rebuild.
    pings->send();
    const int regs_before = sim.register_calls();
    task.deliver_presses();
    ASSERT_EQ(dispatched.size(), 2u);
    EXPECT_EQ(task.tick_count(), 1u);
    EXPECT_EQ(sim.register_calls(), regs_before);
    pings->drain();

    // Retries every 60 ticks while Failed; takes over once the other side lets go.
    for (int i = 0; i < 58; ++i) task.tick();
    EXPECT_FALSE(task.state().active.contains(CLIP));
    sim.release_elsewhere(ps("cmd-shift-c").id);
    task.tick();  // tick 60
    EXPECT_EQ(task.state().active.at(CLIP), ps("cmd-shift-c"));
    EXPECT_FALSE(task.state().states.contains(CLIP));
    EXPECT_GT(registry_generation(), gen);

    // A ping rebuilds; a suspension releases everything but keeps the shown states.
    gen = registry_generation();
    pings->send();
    pings->send();
    int regs = sim.register_calls();
    task.tick();
    // The rebuild finds the same configuration, so it neither calls the service nor publishes a
    // new generation.
    EXPECT_EQ(sim.register_calls(), regs);
    EXPECT_EQ(registry_generation(), gen);
    // Set directly in place of an open recorder. The count alone does nothing; the ping makes the
    // next tick look at it.
    SUSPEND_COUNT = 1;
    pings->send();
    task.tick();
    EXPECT_TRUE(sim.registered().empty());
    // No hint is shown for a shortcut that is released at the moment.
    EXPECT_TRUE(shortcut_hint("translate").empty());
    SUSPEND_COUNT = 0;
    pings->send();
    task.tick();
    // All six are back, the clipboard's with the shortcut taken over earlier.
    EXPECT_EQ(sim.registered().size(), 6u);
    auto hint = shortcut_hint("clipboard");
    ASSERT_EQ(hint.size(), 1u);
    // One entry per key, modifiers before the letter.
    EXPECT_EQ(hint[0].keys, (std::vector<std::string>{"⇧", "⌘", "C"}));
}

TEST(HotkeyLaunch, FallsBackToTheDefaultOrRunsOnWithoutOne) {
    {
        platform::sim::SimHotkeys sim;
        // Only the configured shortcut is taken; the default is free, so the launcher can fall
        // back to it.
        sim.hold_elsewhere(ps("cmd-space").id);
        config::Config c;
        c.general.hotkey = "cmd-space";
        testing::internal::CaptureStderr();
        auto launch = register_at_launch(sim, c);
        std::string err = testing::internal::GetCapturedStderr();
        auto* st = &launch.state;
        EXPECT_FALSE(launch.launcher_missing);
        EXPECT_EQ(st->active.at(GlobalCommand::toggle()), ps("alt-space"));
        EXPECT_NE(err.find("tovra: 暂时改用默认唤起快捷键 Alt+Space\n"), std::string::npos) << err;
        // The remembered Failed state now names the default as kept.
        EXPECT_EQ(st->states.at(GlobalCommand::toggle()).kind, RegistrationState::Kind::Failed);
        EXPECT_EQ(st->states.at(GlobalCommand::toggle()).kept, ps("alt-space"));
    }
    {
        platform::sim::SimHotkeys sim;
        config::Config c;
        // An empty launcher text is an error and leads to the default, unlike a blank extension
        // shortcut, which just means none.
        c.general.hotkey = "";
        testing::internal::CaptureStderr();
        auto launch = register_at_launch(sim, c);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(launch.launcher_missing);
        EXPECT_NE(err.find("快捷键为空"), std::string::npos);
        EXPECT_NE(err.find("暂时改用默认唤起快捷键 Alt+Space"), std::string::npos);
    }
}

// Neither the configured shortcut nor the default: the registration goes on
// for the other commands and one line, in the UI language, names what is
// taken and the two ways out; nothing about the launcher is said twice.
TEST(HotkeyLaunch, TakenLauncherShortcutAndDefaultGiveOneLineAndNoQuit) {
    // `want` lists pieces that must all appear in the launcher_missing text; the rest of the
    // wording is left open.
    struct Case {
        const char* configured;
        bool english;
        std::vector<std::string> want;
    };
    const std::vector<Case> cases = {
        {"alt-space", false, {"唤起快捷键 Alt+Space 已被其他程序占用", "general.hotkey",
                               "`tovra tovra://show`"}},
        {"alt-space", true, {"The launcher shortcut Alt+Space is taken by another program",
                              "general.hotkey", "bind the command `tovra tovra://show`"}},
        {"ctrl-alt-k", false, {"唤起快捷键 Alt+Super+K 和默认的 Alt+Space 都已被其他程序占用"}},
        {"cmd-shift-k", true, {"The launcher shortcut Ctrl+Shift+K and the default Alt+Space are both taken"}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.configured) + (k.english ? " en" : " zh"));
        platform::sim::SimHotkeys sim;
        sim.hold_elsewhere(ps("alt-space").id);
        // In the alt-space cases this holds the same id as the line above, so the text has one
        // shortcut to name instead of two.
        sim.hold_elsewhere(ps(k.configured).id);
        config::Config c;
        c.general.hotkey = k.configured;
        testing::internal::CaptureStderr();
        // The text is composed during registration, so the language has to be in force around the
        // whole call.
        auto launch = config::with_ui_language(k.english ? 1 : 0, [&] { return register_at_launch(sim, c); });
        std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(launch.launcher_missing);
        for (const auto& w : k.want) EXPECT_NE(launch.launcher_missing->find(w), std::string::npos) << *launch.launcher_missing;
        EXPECT_FALSE(launch.state.active.contains(GlobalCommand::toggle()));
        // The quick commands are registered all the same.
        EXPECT_EQ(launch.state.active.size(), 5u);
        // The launcher's problem is returned in launcher_missing, so the error output must not
        // repeat it.
        EXPECT_EQ(err.find("唤起 Tovra"), std::string::npos) << err;
        EXPECT_EQ(err.find("注册失败"), std::string::npos) << err;
        EXPECT_EQ(err.find("唤起快捷键注册失败"), std::string::npos) << err;
    }
}

// The hot key task's retries of a shortcut that stays taken say nothing; a
// configuration change reports again.
TEST(HotkeyTask, RetryThatChangesNothingIsSilent) {
    platform::sim::SimHotkeys sim;
    auto cfg = std::make_shared<config::Config>();
    sim.hold_elsewhere(ps("alt-space").id);
    testing::internal::CaptureStderr();
    auto launch = register_at_launch(sim, *cfg);
    // Ends the capture and drops the launch messages, so the next capture holds only what the
    // ticks print.
    testing::internal::GetCapturedStderr();
    auto pings = std::make_shared<PingChannel>();
    HotkeyTask task(sim, launch.state, pings, [](const GlobalCommand&) {}, [&] { return config::Snapshot(cfg); });
    testing::internal::CaptureStderr();
    // Covers several retries, at one every 60 ticks.
    for (int i = 0; i < 200; ++i) task.tick();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::CaptureStderr();
    // Stands for a configuration change: the ping, not the failed retry, makes the task report
    // again.
    pings->send();
    task.tick();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("注册失败"), std::string::npos);
    // Once the other side lets go, the retry takes it.
    sim.release_elsewhere(ps("alt-space").id);
    // Sixty ticks in a row include one retry wherever the count stands. After 201 ticks it comes
    // at tick 240.
    for (int i = 0; i < 60; ++i) task.tick();
    EXPECT_EQ(task.state().active.at(GlobalCommand::toggle()), ps("alt-space"));
}
