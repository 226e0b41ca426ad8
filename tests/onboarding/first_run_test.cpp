// The real app: the first start (onboarding not done) shows the welcome
// window instead of the panel; once onboarding is done, the panel.

#include <gtest/gtest.h>

#include <csignal>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "tovra_test/support.hpp"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Starts the app, waits until its standard error holds `marker` (or 60 s), stops it.
// `then`, when given, runs once the app is up (its first marker seen).
std::string run_until(const tovra::test::TempDir& t, const std::string& marker, const std::string& up = "",
                      const std::string& then = "") {
    fs::create_directories(t / "data");
    // `;` after the cd, so that `&` puts only the app's command in the
    // background and $! is its pid (env execs timeout, which passes the
    // stop on to the app and waits for it).
    std::string cmd = "cd " + t.path().string() +
                      " || exit 1; env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen TOVRA_TRACE=1 TOVRA_DATA_DIR=" +
                      (t / "data").string() + " timeout 60 " + TOVRA_BINARY + " >out.txt 2>err.txt & echo $! > app.pid";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string err;
    bool sent = then.empty();
    while (std::chrono::steady_clock::now() < until) {
        err = slurp(t / "err.txt");
        if (!sent && err.find(up) != std::string::npos) {
            sent = true;
            std::string second = "cd " + t.path().string() + " && env -u DISPLAY -u WAYLAND_DISPLAY TOVRA_DATA_DIR=" +
                                 (t / "data").string() + " " + TOVRA_BINARY + " " + then + " >second.txt 2>&1";
            EXPECT_EQ(std::system(second.c_str()), 0) << slurp(t / "second.txt");
        }
        if (err.find(marker) != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::string stop = "kill $(cat " + (t / "app.pid").string() + ") 2>/dev/null; while kill -0 $(cat " +
                       (t / "app.pid").string() + ") 2>/dev/null; do sleep 0.1; done";
    std::system(stop.c_str());
    return err;
}

}  // namespace

TEST(FirstRun, WelcomeWindowUntilOnboardingIsDone) {
    tovra::test::TempDir t("tovra-first-run");
    std::string err = run_until(t, "引导页权限状态（初始）");
    EXPECT_NE(err.find("引导页权限状态（初始）"), std::string::npos) << err;
    EXPECT_EQ(err.find("launcher.show"), std::string::npos) << err;

    tovra::test::TempDir done("tovra-first-run");
    fs::create_directories(done / "data");
    std::ofstream(done / "data/config.json") << R"({"onboarding_done": true})";
    err = run_until(done, "launcher.show");
    EXPECT_NE(err.find("launcher.show"), std::string::npos) << err;
    EXPECT_EQ(err.find("引导页权限状态"), std::string::npos) << err;
}

TEST(FirstRun, SettingsLinkOpensTheWindowInTheRunningApp) {
    tovra::test::TempDir t("tovra-first-run");
    fs::create_directories(t / "data");
    std::ofstream(t / "data/config.json") << R"({"onboarding_done": true})";
    std::string err = run_until(t, "settings page Clipboard", "launcher.show", "tovra://settings/clipboard");
    EXPECT_NE(err.find("settings window opened at"), std::string::npos) << err;
    EXPECT_NE(err.find("settings page Clipboard"), std::string::npos) << err;
}
