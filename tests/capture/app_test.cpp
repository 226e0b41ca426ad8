// The real app on the offscreen platform with a fixture standing in for the
// screens: a dry-run copy from the launcher's "Screenshot" item, a failed
// capture shown as the launcher's failure page for that item, and the frozen
// screens removed however the app ends.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common.hpp"
#include "tovra_test/support.hpp"
#include "util/process.hpp"

using namespace tovra;
using namespace tovra::test::capture;
namespace fs = std::filesystem;

namespace {

// Starts the built app as a child process, steers it with a key script from the environment, and
// judges it by exit status, printed self-test lines and what remains in its runtime folder. An
// AppRun owns a temporary folder per scenario, so an empty "run" folder there means that no frozen
// screen is left. A test writes its fixture first, calls run(), which blocks until the app ends,
// then reads out. A failed ASSERT inside run() returns only from run(), not from the test. The
// SIGTERM scenario spawns the app itself, as it needs the child while it is alive.
struct AppRun {
    tovra::test::TempDir dir{"tovra-capture-app"};
    util::ProcessOutput out;
    void run(std::map<std::string, std::string> env) {
        fs::create_directories(dir / "data");
        std::ofstream(dir / "data/config.json") << R"({"onboarding_done": true})";
        fs::create_directories(dir / "run");
        // The XDG base directory spec wants the runtime folder to be accessible by its owner
        // alone.
        fs::permissions(dir / "run", fs::perms::owner_all);
        util::SpawnOptions o;
        o.argv = {TOVRA_BINARY};
        o.env = {{"QT_QPA_PLATFORM", "offscreen"}, {"TOVRA_DATA_DIR", (dir / "data").string()},
                 {"XDG_RUNTIME_DIR", (dir / "run").string()}, {"LANG", "en_US.UTF-8"}, {"TOVRA_SELF_TEST", "1"},
                 {"TOVRA_SELF_TEST_EXEC", "截图"}, {"TOVRA_CAPTURE_FIXTURE_SCALE", "1"}};
        // Applied after the defaults, so a caller's value wins: the last scenario replaces
        // TOVRA_SELF_TEST_EXEC this way.
        for (auto& [k, v] : env) o.env[k] = v;
        // Keeps the child from inheriting the desktop session's displays or a trace setting from
        // the shell that runs the tests.
        o.env_remove = {"DISPLAY", "WAYLAND_DISPLAY", "TOVRA_TRACE"};
        o.pipe_stdout = true;
        o.pipe_stderr = true;
        o.time_limit = std::chrono::seconds(60);
        auto r = util::run(o);
        ASSERT_TRUE(r);
        out = std::move(*r);
    }
};

// Overlapping matches count, since the search resumes one character after each hit: "aa" in "aaa"
// gives 2.
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

TEST(CaptureApp, TheLauncherItemCapturesTheFixtureAndADryRunCopyTouchesNoClipboard) {
    app();
    AppRun a;
    write_file(a.dir / "screen.png", png_bytes(400, 300));
    a.run({{"TOVRA_CAPTURE_FIXTURE", (a.dir / "screen.png").string()}, {"TOVRA_DRY_RUN", "1"},
           {"TOVRA_SELF_TEST_KEYS", "until:capture drag:10,10,110,60 enter until:copied"}});
    ASSERT_EQ(a.out.status.code, 0) << a.out.stderr_text;
    const std::string& o = a.out.stdout_text;
    // The drag from (10, 10) to (110, 60) makes a selection at (10, 10) of 110-10 = 100 by 60-10 =
    // 50. At fixture scale 1 the copied image below has the same 100x50 pixels.
    EXPECT_NE(o.find("self-test key drag:10,10,110,60: capture=overlays=1 selection=Some((10.0, 10.0, 100.0, 50.0)) "
                     "busy=false result=None pins=0 log=[\"open copy\"]"),
              std::string::npos)
        << o;
    EXPECT_NE(o.find("log=[\"open copy\", \"closed\", \"[dry-run] copy image 100x50\", \"toast Copied to Clipboard\"]"),
              std::string::npos)
        << o;
    EXPECT_TRUE(fs::is_empty(a.dir / "run"));  // the session's frozen screen went with it
}

TEST(CaptureApp, AFailedCaptureIsOneErrorLineOneEventAndTheLaunchersFailurePage) {
    app();
    AppRun a;
    // missing.png is never written, so reading the fixture fails. The app still has to exit with
    // 0.
    a.run({{"TOVRA_CAPTURE_FIXTURE", (a.dir / "missing.png").string()}, {"TOVRA_SELF_TEST_KEYS", "until:page=screenshot:clipboard down"}});
    ASSERT_EQ(a.out.status.code, 0) << a.out.stderr_text;
    const std::string& e = a.out.stderr_text;
    // Counted, not just found, so that reporting the same failure twice would fail the test.
    EXPECT_EQ(count(e, "tovra: 截图失败："), 1u) << e;
    EXPECT_NE(e.find("tovra: 截图失败：Couldn't read " + (a.dir / "missing.png").string()), std::string::npos) << e;
    const std::string& o = a.out.stdout_text;
    EXPECT_NE(o.find("  message: Couldn't read " + (a.dir / "missing.png").string()), std::string::npos) << o;
    EXPECT_NE(o.find("result=“Screenshot” failed | Couldn't read " + (a.dir / "missing.png").string()), std::string::npos)
        << o;
    EXPECT_NE(o.find("log=[\"open copy\", \"error Couldn't read "), std::string::npos) << o;
    // The failed freeze left no capture folder behind.
    EXPECT_TRUE(fs::is_empty(a.dir / "run"));
}

// Frozen screens never outlive the app: a capture still open when it quits,
// or when it gets SIGTERM, takes them along, and a start removes those of a
// Tovra that died during a capture.
TEST(CaptureApp, FrozenScreensGoWhenTheAppQuitsIsTerminatedOrDiedBefore) {
    app();
    {
        SCOPED_TRACE("quit with the capture open");
        AppRun a;
        write_file(a.dir / "screen.png", png_bytes(400, 300));
        // The script ends as soon as the capture is open, so the app quits with its frozen screen
        // still on disk.
        a.run({{"TOVRA_CAPTURE_FIXTURE", (a.dir / "screen.png").string()}, {"TOVRA_SELF_TEST_KEYS", "until:capture"}});
        ASSERT_EQ(a.out.status.code, 0) << a.out.stderr_text;
        EXPECT_NE(a.out.stdout_text.find("self-test key until:capture: capture=overlays=1"), std::string::npos)
            << a.out.stdout_text;
        EXPECT_TRUE(fs::is_empty(a.dir / "run"));
    }
    {
        SCOPED_TRACE("SIGTERM during the capture");
        AppRun a;
        write_file(a.dir / "screen.png", png_bytes(400, 300));
        // The same folders and config that run() would prepare, made by hand because run() is not
        // used here.
        fs::create_directories(a.dir / "data");
        std::ofstream(a.dir / "data/config.json") << R"({"onboarding_done": true})";
        fs::create_directories(a.dir / "run");
        fs::permissions(a.dir / "run", fs::perms::owner_all);
        util::SpawnOptions o;
        o.argv = {TOVRA_BINARY};
        // The key script waits for a save that never comes: the capture stays open.
        o.env = {{"QT_QPA_PLATFORM", "offscreen"}, {"TOVRA_DATA_DIR", (a.dir / "data").string()},
                 {"XDG_RUNTIME_DIR", (a.dir / "run").string()}, {"LANG", "en_US.UTF-8"}, {"TOVRA_SELF_TEST", "1"},
                 {"TOVRA_SELF_TEST_EXEC", "截图"}, {"TOVRA_CAPTURE_FIXTURE_SCALE", "1"},
                 {"TOVRA_CAPTURE_FIXTURE", (a.dir / "screen.png").string()},
                 {"TOVRA_SELF_TEST_KEYS", "until:capture until:saved"}};
        o.env_remove = {"DISPLAY", "WAYLAND_DISPLAY", "TOVRA_TRACE"};
        // Nothing reads this child's output; the scenario is judged by its files and wait status
        // alone.
        o.null_stdin = true;
        o.null_stdout = true;
        o.null_stderr = true;
        auto child = util::spawn(o);
        ASSERT_TRUE(child) << child.error().to_string();
        // The capture folder carries the app's pid, so the path can be worked out from the child
        // handle.
        const fs::path frozen = a.dir / "run" / ("tovra-capture-" + std::to_string(child->pid())) / "screen-0.png";
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(50);
        // The signal must not go out before the frozen screen exists: with nothing written yet,
        // the empty-folder check at the end would prove nothing about tidying up.
        while (!fs::exists(frozen) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Not an ASSERT: after a timeout the test still goes on to terminate the child and wait
        // for it.
        EXPECT_TRUE(fs::exists(frozen));
        ASSERT_TRUE(child->kill(SIGTERM));
        auto st = child->wait();
        ASSERT_TRUE(st);
        // Zero means the app exited by itself; the default action of SIGTERM would show up here as
        // the signal's number.
        EXPECT_EQ(st->signal, 0) << "SIGTERM ended the app without tidying up";
        EXPECT_TRUE(fs::is_empty(a.dir / "run"));
    }
    {
        SCOPED_TRACE("the folder of a Tovra that died");
        AppRun a;
        // A pid that is certainly free: a child that has been reaped.
        util::SpawnOptions t;
        t.argv = {"true"};
        auto gone = util::spawn(t);
        ASSERT_TRUE(gone);
        const pid_t dead = gone->pid();
        ASSERT_TRUE(gone->wait());
        // Both capture folders must be in place before run() starts the app. Its
        // create_directories accepts an existing "run" and leaves the contents alone.
        fs::create_directories(a.dir / "run");
        fs::permissions(a.dir / "run", fs::perms::owner_all);
        const fs::path left = a.dir / "run" / ("tovra-capture-" + std::to_string(dead));
        fs::create_directories(left);
        // With a file inside, the folder can't be removed as an empty one; its contents have to go
        // too.
        write_file(left / "screen-0.png", png_bytes(10, 10));
        // A live process's folder stays.
        const fs::path live = a.dir / "run" / ("tovra-capture-" + std::to_string(::getpid()));
        fs::create_directories(live);
        a.run({{"TOVRA_CAPTURE_FIXTURE", (a.dir / "missing.png").string()}, {"TOVRA_SELF_TEST_EXEC", "1"}, {"TOVRA_DRY_RUN", "1"}});
        ASSERT_EQ(a.out.status.code, 0) << a.out.stderr_text;
        // The two folders follow the same naming and differ in whether the pid is running: the
        // dead child's goes, while this test process's stays.
        EXPECT_FALSE(fs::exists(left));
        EXPECT_TRUE(fs::exists(live));
    }
}
