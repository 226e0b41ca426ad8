/*
 * Drives the update state in tovra::updates against an HTTP server inside the test process, whose
 * address reaches the checker through TOVRA_UPDATE_FEED. That state is shared by the whole
 * process, so the fixture resets it around every test. Checks and installs run beside the test,
 * which therefore polls snapshots until the phase changes, and watches STATE_GENERATION to see
 * whether a call announced a change. Status texts are tested on hand-built states, and the watch
 * loop on a manual executor and clock, so an hour of schedule passes without waiting.
 */
#include "updates/state.hpp"

#include <optional>
#include <atomic>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "updates/install.hpp"
#include "util/executor.hpp"
#include "util/fs.hpp"
#include "util/lang.hpp"
#include "util/process.hpp"

namespace updates = tovra::updates;
using updates::Phase;
using updates::UpdatePhase;
using updates::UpdateState;

namespace {

// Doubled braces are fmt's escape for literal ones. The single asset is a zip, and the install
// test depends on that: adding a dmg here would take away the failure it expects.
std::string manifest(std::string_view version) {
    return fmt::format(R"({{"version":"{}","published_at":"x","assets":[{{"name":"Tovra.zip","kind":"zip","size":1,
        "sha256":"{}","urls":["https://example.org/a.zip"]}}]}})",
                       version, std::string(64, 'a'));
}

class StateTest : public ::testing::Test {
protected:
    void SetUp() override {
        tovra::config::set_thread_ui_language(1);
        updates::reset_state_for_tests();
        // The handler runs on a server thread while the test reads and sets the same members,
        // hence the atomics.
        server_.Get("/latest.json", [this](const httplib::Request&, httplib::Response& res) {
            ++hits_;
            // Held until the test lets go, so the check is seen running.
            while (hold_) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            res.set_content(manifest("0.5.0"), "application/json");
        });
        server_.Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
        // Binding comes before the listening thread starts, so the port is known to url() and a
        // connection can't race the bind.
        port_ = server_.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The order matters: a handler still held would keep the check in Checking until wait_idle
    // gives up, and would keep the server thread from finishing, so join() would hang.
    void TearDown() override {
        hold_ = false;
        wait_idle();
        server_.stop();
        thread_.join();
        unsetenv("TOVRA_UPDATE_FEED");
        updates::reset_state_for_tests();
        tovra::config::set_thread_ui_language(2);
    }
    std::string url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(port_) + std::string(path); }
    // Watches for the end of Checking only; an install in another phase counts as idle here. After
    // 60 s it returns without failing, so the caller's own expectations have to catch a stuck
    // check.
    static void wait_idle() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (updates::state_snapshot().phase.phase == Phase::Checking && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<int> hits_{0};
    std::atomic<bool> hold_{false};
};

// The version must be parseable, because the result is dereferenced unchecked.
std::shared_ptr<const updates::UpdateInfo> info(std::string_view version, std::optional<std::string> minimum = {}) {
    auto i = std::make_shared<updates::UpdateInfo>();
    i->version = *updates::version::parse(version);
    i->minimum_macos = std::move(minimum);
    return i;
}

}  // namespace

TEST_F(StateTest, OneCheckAtATimeAndAFailureKeepsTheLastManifest) {
    setenv("TOVRA_UPDATE_FEED", url("/latest.json").c_str(), 1);
    EXPECT_EQ(updates::status_text(updates::state_snapshot()), "Not checked yet");
    hold_ = true;
    // Read while the server is set to hold its answer: the check can't finish and raise the
    // counter again before the comparison, so the difference of 2 comes from the two calls alone.
    uint64_t before = updates::STATE_GENERATION.load();
    updates::start_check(true);
    updates::start_check(true);  // busy: changes nothing but the counter
    EXPECT_EQ(updates::STATE_GENERATION.load(), before + 2);
    EXPECT_EQ(updates::state_snapshot().phase.phase, Phase::Checking);
    EXPECT_EQ(updates::status_text(updates::state_snapshot()), "Checking for updates…");
    hold_ = false;
    wait_idle();
    // One hit after the check has ended shows that the second call was not queued for later
    // either.
    EXPECT_EQ(hits_.load(), 1);
    UpdateState s = updates::state_snapshot();
    ASSERT_TRUE(s.latest);
    EXPECT_EQ(s.latest->version.text, "0.5.0");
    EXPECT_EQ(s.feed, url("/latest.json"));
    EXPECT_TRUE(s.checked_at);
    EXPECT_EQ(updates::status_text(s), "Version 0.5.0 is available");

    // A comma separates feeds. The same address given twice is tried twice, and both failures
    // appear in the error, joined by "; ".
    setenv("TOVRA_UPDATE_FEED", (url("/missing") + "," + url("/missing")).c_str(), 1);
    // Capturing starts before the check, since the log line is written while it runs, and ends
    // once the phase has left Checking.
    testing::internal::CaptureStderr();
    updates::start_check(false);
    wait_idle();
    std::string err = testing::internal::GetCapturedStderr();
    s = updates::state_snapshot();
    ASSERT_TRUE(s.latest);
    EXPECT_EQ(s.latest->version.text, "0.5.0");
    // The feed stays the one that delivered the kept manifest, not the one that failed last.
    EXPECT_EQ(s.feed, url("/latest.json"));
    std::string why = url("/missing") + ": HTTP 404; " + url("/missing") + ": HTTP 404";
    EXPECT_EQ(s.check_error, why);
    EXPECT_EQ(updates::status_text(s), "Couldn't check for updates: " + why);
    // The log line is Chinese although this thread was set to English: the language is set per
    // thread. 自动 ("automatic") reflects the false passed to start_check.
    EXPECT_EQ(err, "tovra: 检查更新失败（自动）：" + why + "\n");
}

// Fields set earlier stay set, so the sequence also proves the precedence: a running phase hides
// the install error, which hides the check error, which hides the known version.
TEST_F(StateTest, StatusTexts) {
    UpdateState s;
    // Holds only while the program's own version is at least 0.4.1 and below 0.5.0.
    s.latest = info("0.4.1");
    EXPECT_EQ(updates::status_text(s), "You're up to date (0.4.1)");
    s.latest = info("0.5.0", "99");  // this system's version is unknown: not blocked
    EXPECT_EQ(updates::status_text(s), "Version 0.5.0 is available");
    s.check_error = "offline";
    EXPECT_EQ(updates::status_text(s), "Couldn't check for updates: offline");
    s.install_error = "bad signature";
    EXPECT_EQ(updates::status_text(s), "Update failed: bad signature");
    // Megabytes are decimal: 3300000 / 1000000 gives 3.3, where 1024-based units would give 3.1.
    s.phase = UpdatePhase{Phase::Downloading, 3300000, 10000000};
    EXPECT_EQ(updates::status_text(s), "Downloading 3.3 MB of 10.0 MB (33%)");
    // With a total of zero the percentage must come out as 0 rather than divide by it.
    s.phase = UpdatePhase{Phase::Downloading, 0, 0};
    EXPECT_EQ(updates::status_text(s), "Downloading 0.0 MB of 0.0 MB (0%)");
    s.phase = UpdatePhase{Phase::Verifying};
    EXPECT_EQ(updates::status_text(s), "Verifying the signature…");
    s.phase = UpdatePhase{Phase::Relaunching};
    EXPECT_EQ(updates::status_text(s), "Relaunching Tovra…");
    tovra::config::set_thread_ui_language(2);
    s.phase = UpdatePhase{Phase::Downloading, 3300000, 10000000};
    EXPECT_EQ(updates::status_text(s), "正在下载 3.3 MB / 10.0 MB（33%）");
    EXPECT_EQ(updates::status_text(UpdateState{}), "尚未检查更新");
}

TEST_F(StateTest, DownloadProgressIsThinnedOtherPhasesNever) {
    // Taken before the first report, so the time measured below is never shorter than the real gap
    // between the reports. On a slow machine the second may rightly get through, and the check is
    // then skipped.
    auto first = std::chrono::steady_clock::now();
    updates::report_progress(UpdatePhase{Phase::Downloading, 1, 10});
    uint64_t gen = updates::STATE_GENERATION.load();
    updates::report_progress(UpdatePhase{Phase::Downloading, 2, 10});
    if (std::chrono::steady_clock::now() - first < std::chrono::milliseconds(100)) {  // dropped
        EXPECT_EQ(updates::state_snapshot().phase, (UpdatePhase{Phase::Downloading, 1, 10}));
        EXPECT_EQ(updates::STATE_GENERATION.load(), gen);
    }
    // Read again because the second report may have been accepted. Verifying follows at once and
    // must still count.
    gen = updates::STATE_GENERATION.load();
    updates::report_progress(UpdatePhase{Phase::Verifying});
    EXPECT_EQ(updates::state_snapshot().phase.phase, Phase::Verifying);
    EXPECT_EQ(updates::STATE_GENERATION.load(), gen + 1);
}

TEST_F(StateTest, InstallStartsOnlyForANewerVersionAndReportsItsFailure) {
    uint64_t before = updates::STATE_GENERATION.load();
    // The counter moves even though nothing starts, and no error is recorded.
    updates::start_install();  // nothing known
    EXPECT_EQ(updates::STATE_GENERATION.load(), before + 1);
    EXPECT_EQ(updates::state_snapshot().phase.phase, Phase::Idle);
    EXPECT_FALSE(updates::state_snapshot().install_error);
    // The test program is no app bundle: the disk-image route, and the
    // manifest has only a zip. The worker speaks the app's language (Chinese
    // here), the status line the reader's.
    setenv("TOVRA_UPDATE_FEED", url("/latest.json").c_str(), 1);
    // No wait follows: start_install relies on the manifest being stored when this call returns.
    updates::check_thread(true);
    updates::start_install();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // wait_idle would return at once here, as it looks only for Checking. The loop in turn needs
    // start_install to have left Idle before returning.
    while (updates::state_snapshot().phase.phase != Phase::Idle && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    UpdateState s = updates::state_snapshot();
    EXPECT_EQ(s.install_error, "更新清单里没有 dmg 安装包");
    EXPECT_EQ(updates::status_text(s), "Update failed: 更新清单里没有 dmg 安装包");
    EXPECT_FALSE(updates::QUIT_FOR_UPDATE.load());
}

TEST_F(StateTest, WatchLoopScheduleRequestsAndQuitForUpdate) {
    setenv("TOVRA_UPDATE_FEED", url("/missing").c_str(), 1);
    tovra::util::ManualExecutor fg;
    tovra::util::ManualClock clock(1000);
    std::vector<std::string> calls;
    updates::watch_loop(fg, clock, 1000, {[&] { calls.push_back("stop"); }, [&] { calls.push_back("quit"); }});
    // The clock moves before the executor, so a task run by a tick sees the new time. Steps are
    // multiples of 250 ms; anything else would be rounded up.
    auto step = [&](int64_t ms) {
        for (int64_t t = 0; t < ms; t += 250) {
            clock.advance(250);
            fg.advance(250);
            wait_idle();  // a started check ends before the next tick
        }
    };
    // A failed check sets checked_at too, which lets this test count checks against a feed that
    // answers 404.
    auto checks = [] { return updates::state_snapshot().checked_at; };
    step(19'750);
    EXPECT_FALSE(checks());
    step(250);  // 20 s after the start: the first automatic check, which fails
    ASSERT_TRUE(checks());
    auto first = *checks();
    EXPECT_TRUE(updates::state_snapshot().check_error);
    // 3,599,500 ms after the first check the next is still 500 ms away; the 750 ms that follow end
    // one tick past the hour.
    step(3'600'000 - 500);
    EXPECT_EQ(*checks(), first);  // the next is due an hour later
    step(750);
    EXPECT_GT(*checks(), first);
    // A request from the launcher checks at the next tick.
    auto second = *checks();
    updates::CHECK_REQUESTED.store(true);
    step(250);
    EXPECT_GT(*checks(), second);
    EXPECT_FALSE(updates::CHECK_REQUESTED.load());
    // A staged update: the MCP servers stop, the app quits, the task ends.
    updates::QUIT_FOR_UPDATE.store(true);
    step(250);
    EXPECT_EQ(calls, (std::vector<std::string>{"stop", "quit"}));
    // Nothing pending means the loop did not schedule itself again after quitting.
    EXPECT_EQ(fg.pending(), 0u);
}

// When the app's update task starts, what a killed install left behind goes:
// the archive and its download folder, a disk image half written to Downloads.
TEST_F(StateTest, TheUpdateTaskClearsWhatAKilledInstallLeftWhenItStarts) {
    namespace fs = std::filesystem;
    unsetenv("TOVRA_DRY_RUN");
    // The leftovers are planted in a private folder of this test's own: every
    // app and update task of the suite clears dead processes' folders in the
    // shared one, and one starting beside this test took them first.
    const fs::path run = fs::path(std::getenv("HOME")) / "run";
    fs::create_directories(run);
    // Sets mode 0700 whatever the umask left, as a runtime directory is expected to be closed to
    // others.
    fs::permissions(run, fs::perms::owner_all, fs::perm_options::replace);
    // A destructor restores the variable even when an ASSERT returns early. The value is copied
    // because setenv may invalidate the pointer from getenv, and the optional tells unset from
    // empty.
    struct Restore {
        std::optional<std::string> old;
        ~Restore() {
            if (old) setenv("XDG_RUNTIME_DIR", old->c_str(), 1);
            else unsetenv("XDG_RUNTIME_DIR");
        }
    } restore{std::getenv("XDG_RUNTIME_DIR") ? std::optional<std::string>(std::getenv("XDG_RUNTIME_DIR")) : std::nullopt};
    setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    // A child that has run and been waited for supplies the process id of an owner that is really
    // gone; the leftovers below carry it in their names.
    tovra::util::SpawnOptions o;
    o.argv = {"/bin/true"};
    auto child = tovra::util::spawn(o);
    ASSERT_TRUE(child);
    const pid_t ended = child->pid();
    ASSERT_TRUE(child->wait());
    // Makes sure the planted folder lies where the update code looks; otherwise the test would
    // exercise nothing.
    ASSERT_EQ(*updates::private_base(), run);
    const fs::path folder = run / ("tovra-update-" + std::to_string(ended));
    const fs::path part = fs::path(std::getenv("HOME")) / "Downloads" / (".Tovra.dmg.tovra-" + std::to_string(ended) + ".part");
    fs::create_directories(folder);
    fs::create_directories(part.parent_path());
    ASSERT_TRUE(tovra::util::save_atomic(folder / "Tovra.zip", "PK", {.mode = 0600, .lock = false}));
    ASSERT_TRUE(tovra::util::save_atomic(part, "half", {.mode = 0600, .lock = false}));
    tovra::util::ManualExecutor fg;
    tovra::util::ManualClock clock(0);
    // Neither clock nor executor is advanced afterwards, so the clearing has to come from starting
    // the loop, not from a later tick. The polling allows for it to happen on another thread.
    updates::watch_loop(fg, clock, 0, {});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((fs::exists(folder) || fs::exists(part)) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_FALSE(fs::exists(part));
}
