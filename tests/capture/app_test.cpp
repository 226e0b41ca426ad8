// The real app on the offscreen platform with a fixture standing in for the
// screens: a dry-run copy from the launcher's "Screenshot" item, and a
// failed capture shown as the launcher's failure page for that item.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common.hpp"
#include "tovra_test/support.hpp"
#include "util/process.hpp"

using namespace tovra;
using namespace tovra::test::capture;
namespace fs = std::filesystem;

namespace {

struct AppRun {
    tovra::test::TempDir dir{"tovra-capture-app"};
    util::ProcessOutput out;
    void run(std::map<std::string, std::string> env) {
        fs::create_directories(dir / "data");
        std::ofstream(dir / "data/config.json") << R"({"onboarding_done": true})";
        fs::create_directories(dir / "run");
        fs::permissions(dir / "run", fs::perms::owner_all);
        util::SpawnOptions o;
        o.argv = {TOVRA_BINARY};
        o.env = {{"QT_QPA_PLATFORM", "offscreen"}, {"TOVRA_DATA_DIR", (dir / "data").string()},
                 {"XDG_RUNTIME_DIR", (dir / "run").string()}, {"LANG", "en_US.UTF-8"}, {"TOVRA_SELF_TEST", "1"},
                 {"TOVRA_SELF_TEST_EXEC", "截图"}, {"TOVRA_CAPTURE_FIXTURE_SCALE", "1"}};
        for (auto& [k, v] : env) o.env[k] = v;
        o.env_remove = {"DISPLAY", "WAYLAND_DISPLAY", "TOVRA_TRACE"};
        o.pipe_stdout = true;
        o.pipe_stderr = true;
        o.time_limit = std::chrono::seconds(60);
        auto r = util::run(o);
        ASSERT_TRUE(r);
        out = std::move(*r);
    }
};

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
           {"TOVRA_SELF_TEST_KEYS", "drag:10,10,110,60 enter"}});
    ASSERT_EQ(a.out.status.code, 0) << a.out.stderr_text;
    const std::string& o = a.out.stdout_text;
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
    a.run({{"TOVRA_CAPTURE_FIXTURE", (a.dir / "missing.png").string()}, {"TOVRA_SELF_TEST_KEYS", "down"}});
    ASSERT_EQ(a.out.status.code, 0) << a.out.stderr_text;
    const std::string& e = a.out.stderr_text;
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
