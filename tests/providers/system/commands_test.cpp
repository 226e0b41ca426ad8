/*
 * Checks the system commands by sending actions from the command table through run_command,
 * run_child or run_item to stub programs, a recording runner or a fake list of apps. The stubs log
 * their arguments and environment, and the tests compare those logs with exact text. Error and
 * dry-run messages depend on the UI language, so calls whose message is compared run inside
 * english or chinese. Environment variables steer the trash, session and display tests and must be
 * set before the action runs.
 */
#include "providers/system/commands.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <fmt/format.h>

#include "tovra_test/stubs.hpp"
#include "util/lang.hpp"

namespace tovra::providers::system {
namespace {

using test::EnvGuard;
using test::StubBin;
using test::TempDir;

// Fixes the UI language while f runs and passes its result on. The message text is settled inside
// that call, so an error can still be read afterwards.
template <class F>
auto english(F&& f) { return config::with_ui_language(1, std::forward<F>(f)); }
template <class F>
auto chinese(F&& f) { return config::with_ui_language(0, std::forward<F>(f)); }

// The reference points into the table that commands() returns, so that table must live on after
// this call. An unknown id throws, which fails the test.
const SystemCommand& row(std::string_view id) {
    for (const auto& c : commands())
        if (c.id == id) return c;
    throw std::runtime_error("no row");
}

class RecordingRunner final : public SystemRunner {
public:
    // Success is reported for every action, so callers go on as if it had run, while only its
    // description is kept.
    Status run(const CommandAction& a) override {
        ran.push_back(describe_command(a));
        return {};
    }
    std::vector<std::string> ran;
};

TEST(SystemTable, TenRowsInOrderWithFiveDangerous) {
    std::vector<std::string> ids, dangerous;
    for (const auto& c : commands()) {
        ids.emplace_back(c.id);
        if (c.confirmation) dangerous.emplace_back(c.id);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"lock", "sleep", "empty-trash", "show-desktop", "hide-others",
                                             "dark-mode", "restart", "shutdown", "logout", "quit-all"}));
    EXPECT_EQ(dangerous,
              (std::vector<std::string>{"empty-trash", "restart", "shutdown", "logout", "quit-all"}));
}

TEST(RunChild, ErrorsNameProgramStatusAndTrimmedStderr) {
    StubBin bin;
    bin.add("fails", "echo '  it broke  ' >&2; exit 3");
    bin.add("quiet", "exit 1");
    bin.add("killed", "kill -9 $$");
    bin.add("ok", "echo out; exit 0");
    english([&] {
        EXPECT_TRUE(run_child("ok", {"a b", "c"}).has_value());
        // The stub logs one argument per line, so "a b" on a single line shows that it was not
        // split.
        EXPECT_EQ(bin.args("ok"), "a b\nc\n");
        EXPECT_EQ(bin.env("ok"), "LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8\n");
        auto r = run_child("fails", {});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "fails failed (exit status: 3): it broke");
        r = run_child("quiet", {});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "quiet failed (exit status: 1): ");
        r = run_child("killed", {});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "killed failed (signal: 9 (SIGKILL)): ");
        r = run_child("/nonexistent/tool", {});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "Couldn’t start /nonexistent/tool");
        EXPECT_NE(r.error().root_cause(), r.error().message());  // the system's error is kept as the cause
    });
    chinese([&] {
        auto r = run_child("quiet", {});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "quiet 失败（exit status: 1）：");
    });
}

TEST(RunCommand, ProgramsGetTheirExactArguments) {
    StubBin bin;
    bin.add("loginctl");
    bin.add("systemctl");
    ASSERT_TRUE(run_command(row("lock").action));
    EXPECT_EQ(bin.args("loginctl"), "lock-session\n");
    ASSERT_TRUE(run_command(row("sleep").action));
    ASSERT_TRUE(run_command(row("restart").action));
    ASSERT_TRUE(run_command(row("shutdown").action));
    EXPECT_EQ(bin.args("systemctl"), "suspend\nreboot\npoweroff\n");
}

TEST(RunCommand, LogOutEndsTheCallersSessionOrIsNotAvailable) {
    StubBin bin;
    bin.add("loginctl");
    EnvGuard env;
    env.set("XDG_SESSION_ID", "c7");
    ASSERT_TRUE(run_command(row("logout").action));
    EXPECT_EQ(bin.args("loginctl"), "terminate-session\nc7\n");
    // Without a session id there is no session to name, so the command reports that it isn't
    // available.
    env.set("XDG_SESSION_ID", nullptr);
    auto r = english([&] { return run_command(row("logout").action); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "“Log Out” isn’t available on this system");
}

// The command reads the current scheme and then sets the other one: prefer-dark turns to default,
// and default to prefer-dark.
TEST(RunCommand, DarkModeFlipsTheColorScheme) {
    StubBin bin;
    // The closing exit 0 matters: on a set call the [ ] test is false, and the script would
    // otherwise end with status 1.
    bin.add("gsettings", "[ \"$1\" = get ] && echo \"'prefer-dark'\"; exit 0");
    ASSERT_TRUE(run_command(row("dark-mode").action));
    EXPECT_EQ(bin.args("gsettings"),
              "get\norg.gnome.desktop.interface\ncolor-scheme\n"
              "set\norg.gnome.desktop.interface\ncolor-scheme\ndefault\n");

    // This stub must be found ahead of the one above, which still exists until the test ends.
    StubBin light;
    light.add("gsettings", "[ \"$1\" = get ] && echo \"'default'\"; exit 0");
    ASSERT_TRUE(run_command(row("dark-mode").action));
    EXPECT_NE(light.args("gsettings").find("color-scheme\nprefer-dark\n"), std::string::npos);

    StubBin broken;
    broken.add("gsettings", "echo 'No such schema' >&2; exit 1");
    auto r = english([&] { return run_command(row("dark-mode").action); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "gsettings failed (exit status: 1): No such schema");
    EXPECT_EQ(broken.args("gsettings").find("set"), std::string::npos);  // nothing set after a failed read
}

TEST(RunCommand, WindowManagerCommandsNeedAnX11Desktop) {
    EnvGuard env;
    env.set("DISPLAY", nullptr);
    // A dry run only describes the action, so it succeeds even with DISPLAY unset.
    env.set("TOVRA_DRY_RUN", "1");
    auto runner = std::make_shared<RecordingRunner>();
    auto dry = english([&] { return run_item(row("show-desktop").action, runner); });
    ASSERT_TRUE(dry);
    EXPECT_EQ(dry->text, "Would run: _NET_SHOWING_DESKTOP (toggle)");
    EXPECT_TRUE(runner->ran.empty());
    env.set("TOVRA_DRY_RUN", nullptr);
    // No X display (or Wayland): the commands say they aren't available here.
    for (auto [id, title] : {std::pair{"show-desktop", "Show Desktop"}, std::pair{"hide-others", "Hide Other Apps"}}) {
        auto r = english([&] { return run_command(row(id).action); });
        ASSERT_FALSE(r) << id;
        EXPECT_EQ(r.error().message(), fmt::format("“{}” isn’t available on this system", title));
    }
    env.set("DISPLAY", ":0");
    // Both variables are set now, and Wayland decides: an X display is not enough.
    env.set("WAYLAND_DISPLAY", "wayland-0");
    auto wayland = chinese([&] { return run_command(row("hide-others").action); });
    ASSERT_FALSE(wayland);
    EXPECT_EQ(wayland.error().message(), "「隐藏其他应用」在这个系统上不可用");
}

TEST(EmptyTrash, RemovesFilesAndInfoButKeepsTheFolders) {
    TempDir data;
    EnvGuard env;
    env.set("XDG_DATA_HOME", data.path().c_str());
    auto trash = data / "Trash";
    std::filesystem::create_directories(trash / "files/sub");
    std::filesystem::create_directories(trash / "info");
    std::ofstream(trash / "files/a.txt") << "x";
    std::ofstream(trash / "files/sub/b.txt") << "y";
    std::ofstream(trash / "info/a.txt.trashinfo") << "[Trash Info]";
    std::ofstream(data / "keep.txt") << "z";
    // This must hold before the command runs, because files are really deleted; the assertion
    // stops the test if the trash lies anywhere but in the temporary folder.
    ASSERT_EQ(trash_dir(), trash.string());
    ASSERT_TRUE(run_command(row("empty-trash").action));
    // is_empty throws for a missing path, so these two lines also show that the folders themselves
    // remain.
    EXPECT_TRUE(std::filesystem::is_empty(trash / "files"));
    EXPECT_TRUE(std::filesystem::is_empty(trash / "info"));
    EXPECT_TRUE(std::filesystem::exists(data / "keep.txt"));
    // A trash that was never created is simply empty.
    std::filesystem::remove_all(trash);
    EXPECT_TRUE(run_command(row("empty-trash").action));
}

TEST(RunItem, DryRunDescribesOnlyWithExactlyOne) {
    auto runner = std::make_shared<RecordingRunner>();
    EnvGuard env;
    env.set("TOVRA_DRY_RUN", "1");
    english([&] {
        auto o = run_item(row("sleep").action, runner);
        ASSERT_TRUE(o);
        EXPECT_EQ(o->kind, Outcome::Kind::Text);
        EXPECT_EQ(o->text, "Would run: systemctl suspend");
        o = run_item(row("lock").action, runner);
        EXPECT_EQ(o->text, "Would run: loginctl lock-session");
    });
    EXPECT_EQ(chinese([&] { return run_item(row("restart").action, runner); })->text, "将执行：systemctl reboot");
    EXPECT_TRUE(runner->ran.empty());
    // These values do not turn the dry run on: true and yes both run the command, giving the two
    // entries checked below.
    for (const char* v : {"true", "yes"}) {
        env.set("TOVRA_DRY_RUN", v);
        auto o = run_item(row("sleep").action, runner);
        ASSERT_TRUE(o);
        EXPECT_EQ(o->kind, Outcome::Kind::Done);
    }
    EXPECT_EQ(runner->ran, (std::vector<std::string>{"systemctl suspend", "systemctl suspend"}));
}

TEST(Describe, QuotesWordsWithSpaces) {
    EXPECT_EQ(describe_command(CommandAction::run("/opt/My Tool/run", {"1", "a b"})), "'/opt/My Tool/run' 1 'a b'");
}

class FakeApps final : public AppControl {
public:
    std::vector<RunningApp> apps;
    std::vector<std::optional<pid_t>> fronts;  // one per poll, the last repeats
    std::vector<pid_t> refuse;
    std::vector<pid_t> hidden, asked;
    size_t polls = 0;

    std::vector<RunningApp> running_apps() override { return apps; }
    // Polls are counted to step through fronts: with {10, 10, 30} the first two calls give 10 and
    // later ones 30. fronts needs at least one entry, since size() - 1 wraps around on an empty
    // vector.
    std::optional<pid_t> frontmost() override {
        auto f = fronts[std::min(polls, fronts.size() - 1)];
        ++polls;
        return f;
    }
    bool can_hide() override { return true; }
    bool hide(const RunningApp& a) override {
        hidden.push_back(a.pid);
        return std::find(refuse.begin(), refuse.end(), a.pid) == refuse.end();
    }
    bool terminate(const RunningApp& a) override {
        asked.push_back(a.pid);
        return std::find(refuse.begin(), refuse.end(), a.pid) == refuse.end();
    }
};

// Pid 10 plays the launcher itself, 40 has neither id nor name, and 50 has its flag set to false,
// which keeps it out of both hiding and quitting.
FakeApps sample() {
    FakeApps f;
    f.apps = {{"dev.tovra.launcher", 10, true, "Tovra"},
              {"com.apple.finder", 20, true, "Finder"},
              {"org.example.editor", 30, true, "Editor"},
              {std::nullopt, 40, true, std::nullopt},
              {"org.example.agent", 50, false, "Agent"}};
    return f;
}

TEST(HideOthers, WaitsForAnotherAppThenHidesTheRestIncludingFinder) {
    auto f = sample();
    // The launcher is in front for two polls, then 30 takes over. It is spared as the app in use,
    // 10 as the caller and 50 by its flag, leaving 20 and 40.
    f.fronts = {10, 10, 30};
    ASSERT_TRUE(hide_others(f, 10));
    EXPECT_EQ(f.hidden, (std::vector<pid_t>{20, 40}));

    auto stuck = sample();
    // The launcher never leaves the front, so the wait runs out after 120 ms and nothing is
    // hidden.
    stuck.fronts = {10};
    auto r = english([&] { return hide_others(stuck, 10, std::chrono::milliseconds(120)); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Couldn’t tell which app is in use, so nothing was hidden");
    EXPECT_TRUE(stuck.hidden.empty());
}

TEST(QuitAll, SkipsFinderFileManagerAndSelfAndNamesRefusals) {
    auto f = sample();
    f.apps.push_back({"org.gnome.Nautilus", 60, true, "Files"});
    // Both refuse, yet 40 is still asked after 30: a refusal does not end the loop, and the
    // failures are reported together.
    f.refuse = {30, 40};
    auto r = english([&] { return quit_all(f, 10, "org.gnome.Nautilus"); });
    EXPECT_EQ(f.asked, (std::vector<pid_t>{30, 40}));
    ASSERT_FALSE(r);
    // An app without a name is listed by its pid.
    EXPECT_EQ(r.error().message(), "These apps didn’t accept the quit request: Editor、40");
    auto z = sample();
    z.refuse = {30, 40};
    EXPECT_EQ(chinese([&] { return quit_all(z, 10, ""); }).error().message(),
              "这些应用没有响应退出请求：Editor、40");
    auto ok = sample();
    EXPECT_TRUE(quit_all(ok, 10, ""));
}

}  // namespace
}  // namespace tovra::providers::system
