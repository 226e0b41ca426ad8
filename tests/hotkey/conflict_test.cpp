/*
 * Checks how the system's shortcuts are gathered, how a wanted shortcut is tested against them,
 * and how a recorder turns key events into a saved change. The first tests put preferences in a
 * throwaway home folder or in the simulated platform and look entries up in the returned list. The
 * later ones use SimHotkeys as the hot key service and read its log. The recorder test works on
 * process-wide state (the service, the recheck callback and SUSPEND_COUNT), so it ends its
 * suspensions before it clears the service.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "hotkey/conflict.hpp"
#include "platform/sim/hotkeys.hpp"
#include "platform/sim/symbolic_hotkeys.hpp"
#include "tovra_test/support.hpp"
#include "util/lang.hpp"

using namespace tovra;
using namespace tovra::hotkey;
using namespace tovra::hotkey::conflict;
namespace fs = std::filesystem;

namespace {

// Dereferences without a check, so the text must be one that parse_shortcut accepts.
ParsedShortcut ps(const char* t) { return *parse_shortcut(t); }

// A home folder of its own for each test, removed with everything in it when the test ends, also
// after a failed ASSERT.
struct TempHome {
    fs::path dir;
    TempHome() {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/tovra-hk-XXXXXX";
        dir = mkdtemp(tmpl);
        fs::create_directories(dir / "Library/Preferences");
    }
    ~TempHome() { fs::remove_all(dir); }
    void write(const std::string& text) {
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the test reads it.
        std::ofstream(dir / "Library/Preferences/com.apple.symbolichotkeys.plist") << text;
    }
};

// One entry per case: switched off, a signed key with an integer for `enabled`, a plain change, a
// key without modifiers, no parameters, and a name that is not a number. The second parameter is
// the key code and the third the modifier mask: 1048576 is 0x100000, Command.
const char* PLIST = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>AppleSymbolicHotKeys</key><dict>
<key>64</key><dict><key>enabled</key><false/></dict>
<key>+60</key><dict><key>enabled</key><integer>1</integer><key>value</key><dict><key>parameters</key>
  <array><integer>65535</integer><integer>49</integer><integer>1048576</integer></array></dict></dict>
<key>118</key><dict><key>enabled</key><true/><key>value</key><dict><key>parameters</key>
  <array><integer>65535</integer><integer>18</integer><integer>262144</integer></array></dict></dict>
<key>200</key><dict><key>enabled</key><true/><key>value</key><dict><key>parameters</key>
  <array><integer>65535</integer><integer>0</integer><integer>0</integer></array></dict></dict>
<key>28</key><dict><key>enabled</key><true/></dict>
<key>abc</key><dict><key>enabled</key><true/></dict>
</dict></dict></plist>)";

// Returns the first match as a pointer into v, or null. The list must outlive the pointer, so
// tests that read names keep it in a variable.
const SystemShortcut* find(const std::vector<SystemShortcut>& v, const char* text) {
    for (const auto& s : v)
        if (s.shortcut == ps(text)) return &s;
    return nullptr;
}

}  // namespace

TEST(SystemShortcuts, DefaultsWithoutAFile) {
    TempHome home;
    auto list = system_shortcuts(home.dir);
    EXPECT_EQ(list.size(), 27u);
    ASSERT_TRUE(find(list, "cmd-space"));
    EXPECT_EQ(find(list, "cmd-space")->names->second, "Spotlight");
    // `first` holds the Chinese name and `second` the English one.
    EXPECT_EQ(find(list, "cmd-shift-3")->names->first, "截屏");
}

TEST(SystemShortcuts, ReadsThePreferencesFile) {
    TempHome home;
    home.write(PLIST);
    auto list = system_shortcuts(home.dir);
    // 64 (Spotlight) is off, but "+60" puts Command-Space on the input-source switch.
    ASSERT_TRUE(find(list, "cmd-space"));
    EXPECT_EQ(find(list, "cmd-space")->names->first, "切换输入法");
    EXPECT_FALSE(find(list, "ctrl-space"));  // 60's default is replaced by the file's value
    ASSERT_TRUE(find(list, "ctrl-1"));       // 118: Control (0x40000) + 1
    EXPECT_EQ(find(list, "ctrl-1")->names->second, "Switch Spaces");
    EXPECT_TRUE(find(list, "cmd-shift-3"));  // 28 without parameters: its default
    EXPECT_TRUE(find(list, "f11"));          // 36 absent from the file: default
    // 200 (the key a without modifiers) and "abc" add nothing.
    EXPECT_EQ(list.size(), 27u);
}

TEST(SystemShortcuts, UnreadableFileFallsBackWithAMessage) {
    TempHome home;
    home.write("not a plist at all");
    // The capture has to start before the call, since the message is written while the list is
    // built.
    testing::internal::CaptureStderr();
    auto list = system_shortcuts(home.dir);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(list.size(), 27u);
    // rfind with position 0 finds the text only at the very start, so this is a prefix check.
    EXPECT_EQ(err.rfind("tovra: 读取系统快捷键 ", 0), 0u) << err;
    EXPECT_NE(err.find("失败，按系统默认判断："), std::string::npos);
}

TEST(SystemShortcuts, ReadThroughThePlatformReader) {
    // With the simulated platform the entries come from the simulated
    // preferences, whatever the home folder holds.
    TempHome home;
    home.write(PLIST);
    test::EnvGuard env;
    env.set("TOVRA_PLATFORM", "sim");
    auto& sim = platform::sim::symbolic_hotkeys();
    EXPECT_EQ(system_shortcuts(home.dir).size(), 27u);  // nothing set: no file, the defaults
    // The file on disk moves 60 to Command-Space, so finding Control-Space shows that the file was
    // not used.
    ASSERT_TRUE(find(system_shortcuts(home.dir), "ctrl-space"));

    platform::SymbolicHotkeyPrefs prefs;
    // The parameters have the same layout as in the file: key code 18 is the 1 key, 0x40000 is
    // Control.
    prefs.hotkeys.push_back({"60", true, true, std::vector<std::optional<int64_t>>{65535, 18, 0x40000}});
    prefs.hotkeys.push_back({"64", true, false, std::nullopt});  // switched off
    sim.set(prefs);
    auto list = system_shortcuts(home.dir);
    EXPECT_FALSE(find(list, "ctrl-space"));
    ASSERT_TRUE(find(list, "ctrl-1"));  // 60 moved to Control-1
    EXPECT_FALSE(find(list, "cmd-space"));

    // An error in the preferences leads back to the defaults, and its text ends up as the reason
    // in the message.
    prefs.error = "根节点不是字典";
    prefs.hotkeys.clear();
    sim.set(prefs);
    testing::internal::CaptureStderr();
    EXPECT_EQ(system_shortcuts(home.dir).size(), 27u);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("com.apple.symbolichotkeys.plist 失败，按系统默认判断：根节点不是字典"), std::string::npos) << err;
    // The simulated preferences are shared by the whole process, so they are put back for the
    // tests that follow.
    sim.reset();
}

TEST(Probe, OrderOfChecks) {
    TempHome home;
    auto sys = system_shortcuts(home.dir);
    platform::sim::SimHotkeys sim;
    config::Config c;
    using K = ShortcutConflict::Kind;
    const GlobalCommand clip = GlobalCommand::scope("clipboard");
    const GlobalCommand translate = GlobalCommand::scope("translate");
    // Command-Space is in the list from the home folder, so the answer comes from there and
    // carries the entry's names.
    EXPECT_EQ(probe(clip, ps("cmd-space"), sys, c, &sim).kind, K::System);
    EXPECT_EQ(probe(clip, ps("cmd-space"), sys, c, &sim).names->first, "聚焦搜索");
    EXPECT_EQ(probe(clip, ps("cmd-tab"), sys, c, &sim).names->second, "Switch apps");
    auto copy = probe(clip, ps("cmd-c"), sys, c, &sim);
    EXPECT_EQ(copy.kind, K::AppShortcut);
    EXPECT_EQ(copy.names->second, "Ctrl+C Copy");
    // This is the clipboard's own default, and a command does not conflict with itself. The same
    // keys wanted for translate, just below, are a conflict that names the clipboard.
    EXPECT_EQ(probe(clip, ps("cmd-shift-v"), sys, c, &sim).kind, K::None);
    auto other = probe(translate, ps("cmd-shift-v"), sys, c, &sim);
    EXPECT_EQ(other.kind, K::Command);
    EXPECT_EQ(other.command, clip);
    sim.hold_elsewhere(ps("ctrl-alt-shift-k").id);
    EXPECT_EQ(probe(clip, ps("ctrl-alt-shift-k"), sys, c, &sim).kind, K::OtherApp);
    // Only a shortcut held elsewhere counts as taken; a trial that fails with another error is
    // reported as no conflict.
    sim.fail_trial(ps("ctrl-alt-shift-j").id, -50);
    EXPECT_EQ(probe(clip, ps("ctrl-alt-shift-j"), sys, c, &sim).kind, K::None);
}

TEST(RunningLaunchers, NamesKnownLaunchersOnce) {
    config::set_thread_ui_language(1);
    // Two identifiers belong to Alfred, yet the name appears once. Spotlight is not named at all,
    // as the next check shows on its own.
    EXPECT_EQ(running_launchers({"com.raycast.macos", "com.runningwithcrayons.Alfred",
                                 "com.runningwithcrayons.Alfred-Preferences", "com.apple.Spotlight"}),
              "Taken by another app (probably Raycast, Alfred); change it in Raycast, Alfred or quit it and Tovra "
              "takes it over automatically");
    EXPECT_EQ(running_launchers({"com.apple.Spotlight"}),
              "Taken by another app; change it there or quit that app and Tovra takes it over automatically");
    config::set_thread_ui_language(0);
    EXPECT_EQ(running_launchers({"org.yuanli.utools"}),
              "已被其他应用占用（可能是 uTools）；在 uTools 里换掉这个快捷键或退出它，Tovra 会自动接管");
    config::set_thread_ui_language(2);
}

TEST(Recorder, SuspensionIsCountedAndKeysAreChecked) {
    TempHome home;
    setenv("HOME", home.dir.c_str(), 1);
    platform::sim::SimHotkeys sim;
    set_service(&sim);
    int pings = 0;
    // Counts the recheck requests the recorders make over the test.
    set_recheck([&] { ++pings; });

    std::vector<RecorderChange> changes;
    Recorder a, b;
    a.command = GlobalCommand::scope("translate");
    a.configured = [] { return std::optional<std::string>("alt-shift-t"); };
    a.emit_change = [&](const RecorderChange& ch) { changes.push_back(ch); };
    b.command = GlobalCommand::toggle();
    b.clearable = false;

    suspend_hotkeys(a);
    suspend_hotkeys(b);
    // Both recorders are counted, but only the first suspension reaches the service, hence one log
    // entry.
    EXPECT_EQ(SUSPEND_COUNT.load(), 2u);
    EXPECT_EQ(sim.symbolic_log().size(), 1u);

    // Backspace asks to clear the shortcut. b is not clearable, so it shows a status and goes on
    // recording.
    record_event(b, {"backspace", {}, std::nullopt});
    EXPECT_EQ(b.status.kind, RecorderStatus::Kind::LauncherCannotBeCleared);
    EXPECT_TRUE(b.recording);

    // Shift alone is not enough for a letter key.
    RecorderKey shift_a{"a", {}, RecorderKey::Native{0x00, FLAG_SHIFT}};
    record_event(a, shift_a);
    EXPECT_EQ(a.status.kind, RecorderStatus::Kind::NeedsModifier);
    record_event(a, {"?", {}, RecorderKey::Native{0x47, FLAG_COMMAND}});
    EXPECT_EQ(a.status.kind, RecorderStatus::Kind::UnsupportedKey);
    // The status keeps the key code of an unsupported key.
    EXPECT_EQ(a.status.key_code, 0x47);
    // No native event here, so the key name and the view's modifiers decide.
    record_event(a, {"c", {.cmd = true}, std::nullopt});
    EXPECT_EQ(a.status.kind, RecorderStatus::Kind::Conflict);
    EXPECT_EQ(a.status.display, "Ctrl+C");
    EXPECT_TRUE(a.recording);
    // Its own shortcut again: ends without a change.
    record_event(a, {"t", {}, RecorderKey::Native{0x11, FLAG_OPTION | FLAG_SHIFT}});
    EXPECT_FALSE(a.recording);
    EXPECT_TRUE(changes.empty());
    // One suspension is left, so nothing has been popped yet.
    EXPECT_EQ(sim.symbolic_log().size(), 1u);  // b still records

    // A function key is accepted without modifiers. Ending b brings the count to 0, and only then
    // is the push undone.
    record_event(b, {"f5", {}, RecorderKey::Native{0x60, 0}});
    EXPECT_FALSE(b.recording);
    EXPECT_EQ(SUSPEND_COUNT.load(), 0u);
    EXPECT_EQ(sim.symbolic_log(), (std::vector<std::string>{"push 1", "pop 1"}));
    EXPECT_FALSE(sim.symbolic_token());
    EXPECT_EQ(pings, 2);

    // Without a native event the view's key name is used; a free combination
    // is saved in canonical form.
    suspend_hotkeys(a);
    record_event(a, {"space", {.control = true, .cmd = true}, std::nullopt});
    EXPECT_EQ(a.status.kind, RecorderStatus::Kind::Conflict);  // reserved: Emoji & Symbols
    EXPECT_EQ(a.status.conflict.kind, ShortcutConflict::Kind::AppShortcut);
    record_event(a, {"shift", {.shift = true}, std::nullopt});
    EXPECT_EQ(a.status.kind, RecorderStatus::Kind::NeedsModifier);
    record_event(a, {"k", {.alt = true, .cmd = true}, std::nullopt});
    EXPECT_FALSE(a.recording);
    // The list holds one change: a's repeat of its own shortcut reported nothing, and b has no
    // emit_change to report its f5.
    EXPECT_EQ(changes, (std::vector<RecorderChange>{{RecorderChange::Kind::Set, "alt-cmd-k"}}));
    EXPECT_EQ(SUSPEND_COUNT.load(), 0u);
    // The service is a pointer to the local `sim`, so it is cleared before that object goes away.
    set_service(nullptr);
}
