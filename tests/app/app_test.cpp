// The application run for real: the tovra binary on the offscreen platform
// with a temporary data folder, driven by its self-test mode.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/selftest.hpp"

using namespace tovra;
namespace fs = std::filesystem;

namespace {

struct TempDir {
    fs::path dir;
    TempDir() {
        char tmpl[] = "/tmp/tovra-app-XXXXXX";
        dir = mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(dir); }
};

std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs the binary with the environment prefix; returns its exit status.
int run_app(const TempDir& t, const std::string& env, const std::string& args = "") {
    std::string cmd = "cd " + t.dir.string() + " && env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen TOVRA_DATA_DIR=" +
                      (t.dir / "data").string() + " " + env + " timeout 60 " + TOVRA_BINARY + " " + args +
                      " >out.txt 2>err.txt";
    int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

}  // namespace

TEST(SelfTestParsing, KeystrokesAndPauses) {
    auto k = app::selftest::parse_keystroke("shift-tab");
    ASSERT_TRUE(k);
    EXPECT_EQ(k->key, "tab");
    EXPECT_TRUE(k->shift);
    k = app::selftest::parse_keystroke("cmd-k");
    ASSERT_TRUE(k);
    EXPECT_TRUE(k->command);
    EXPECT_FALSE(k->ch);
    EXPECT_EQ(app::selftest::parse_keystroke("a")->ch, "a");
    EXPECT_FALSE(app::selftest::parse_keystroke("hyper-x"));
    EXPECT_FALSE(app::selftest::parse_keystroke("click:10"));
    EXPECT_EQ(app::selftest::parse_wait("wait:+2"), 2u);
    EXPECT_FALSE(app::selftest::parse_wait("wait:"));
    EXPECT_FALSE(app::selftest::parse_wait("wait:+"));
    EXPECT_FALSE(app::selftest::parse_wait("wait:-1"));
}

TEST(SelfTest, DrivesPanelQueriesHotKeyLinkAndKeys) {
    TempDir t;
    int rc = run_app(t,
                     "TOVRA_SELF_TEST='emoji||' TOVRA_SELF_TEST_HOTKEY=launcher "
                     "TOVRA_SELF_TEST_LINK='tovra://show?q=hello+world' TOVRA_SELF_TEST_KEYS='down ~x bogus-key escape'");
    std::string out = slurp(t.dir / "out.txt");
    std::string err = slurp(t.dir / "err.txt");
    ASSERT_EQ(rc, 0) << out << err;
    auto has = [&](const std::string& s) { return out.find(s) != std::string::npos; };
    EXPECT_TRUE(has("self-test initial: visible=false")) << out;
    EXPECT_TRUE(has("self-test show-latency: ")) << out;
    EXPECT_TRUE(has("self-test after-show: visible=true")) << out;
    EXPECT_TRUE(has("self-test query \"emoji\": visible=true")) << out;
    EXPECT_TRUE(has("\tEmoji & Symbols\t")) << out;
    EXPECT_TRUE(has("self-test query \"\": visible=true")) << out;
    EXPECT_TRUE(has("self-test hotkey launcher: 没有这个扩展的快捷键")) << out;
    EXPECT_TRUE(has("self-test link tovra://show?q=hello+world: scope=None query=\"hello world\"")) << out;
    EXPECT_TRUE(has("self-test key ~x: scope=None query=\"hello worldx\"")) << out;
    EXPECT_TRUE(has("self-test 不认识的按键 \"bogus-key\"：")) << out;
    EXPECT_TRUE(has("self-test key escape: ")) << out;
    // Escape hid the panel, so the last toggle shows it again.
    EXPECT_TRUE(has("self-test after-hide: visible=true")) << out;
    // No X display: the hot keys fall back to the simulated service, and the user is told.
    EXPECT_NE(err.find("bind `tovra tovra://show` to a key"), std::string::npos) << err;
}

TEST(SelfTest, SecondStartForwardsItsLinkToTheRunningApp) {
    TempDir t;
    fs::create_directories(t.dir / "data");
    std::string data = (t.dir / "data").string();
    std::string app = "cd " + t.dir.string() +
                      " && env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen TOVRA_TRACE=1 TOVRA_DATA_DIR=" +
                      data + " TOVRA_SELF_TEST=1 TOVRA_SELF_TEST_KEYS='wait:5' timeout 60 " + TOVRA_BINARY +
                      " >app-out.txt 2>app-err.txt & echo $! > " + (t.dir / "app.pid").string();
    ASSERT_EQ(std::system(app.c_str()), 0);
    // Give the first instance time to come up, then start a second one.
    std::string second = "sleep 4; cd " + t.dir.string() + " && env -u DISPLAY TOVRA_DATA_DIR=" + data + " " +
                         TOVRA_BINARY + " 'tovra://scope/emoji?q=smile' 'tovra://bogus' >second.txt 2>&1";
    int rc = std::system(second.c_str());
    EXPECT_EQ(WEXITSTATUS(rc), 0) << slurp(t.dir / "second.txt");
    std::string wait = "cd " + t.dir.string() + " && while kill -0 $(cat app.pid) 2>/dev/null; do sleep 0.2; done";
    std::system(wait.c_str());
    std::string err = slurp(t.dir / "app-err.txt");
    EXPECT_NE(err.find("deeplink tovra://scope/emoji?q=smile"), std::string::npos) << err;
    EXPECT_NE(err.find("tovra: 不认识的链接 tovra://bogus"), std::string::npos) << err;
    EXPECT_TRUE(fs::exists(t.dir / "data/instance.sock"));
}
