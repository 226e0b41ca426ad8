// The application run for real: the tovra binary on the offscreen platform
// with a temporary data folder, driven by its self-test mode.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <sys/wait.h>
#include <signal.h>

#include "app/selftest.hpp"
#include "mcp/ipc.hpp"
#include "mcp/json.hpp"
#include "tovra_test/support.hpp"
#include "util/fs.hpp"
#include "util/process.hpp"

using namespace tovra;
namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs the binary with the environment prefix; returns its exit status.
int run_app(const tovra::test::TempDir& t, const std::string& env, const std::string& args = "") {
    std::string cmd = "cd " + t.path().string() + " && env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen TOVRA_DATA_DIR=" +
                      (t / "data").string() + " " + env + " timeout 60 " + TOVRA_BINARY + " " + args +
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

TEST(SelfTestParsing, PointerTokensNativeKeysPagesAndTheCaptureSummary) {
    using app::selftest::PointerEvent;
    EXPECT_EQ(app::selftest::parse_numbers(" 10, x ,+20.5,"), (std::vector<float>{10.f, 20.5f}));
    EXPECT_FALSE(app::selftest::pointer_events("click:10"));
    auto click = app::selftest::pointer_events("click:10,x,20");
    ASSERT_TRUE(click);
    ASSERT_EQ(click->size(), 3u);
    EXPECT_EQ((*click)[0], (PointerEvent{PointerEvent::Kind::Move, PointerEvent::Button::None, 10, 20, 1, 0}));
    EXPECT_EQ((*click)[1], (PointerEvent{PointerEvent::Kind::Press, PointerEvent::Button::Left, 10, 20, 1, 0}));
    EXPECT_EQ(app::selftest::pointer_events("dclick:1,2")->at(1).clicks, 2);
    EXPECT_EQ(app::selftest::pointer_events("rclick:1,2")->at(2).button, PointerEvent::Button::Right);
    auto drag = app::selftest::pointer_events("drag:0,0,10,20");
    ASSERT_EQ(drag->size(), 4u);
    EXPECT_EQ((*drag)[1], (PointerEvent{PointerEvent::Kind::Move, PointerEvent::Button::Left, 5, 10, 1, 0}));
    EXPECT_EQ(app::selftest::pointer_events("scroll:1,2,-30")->at(0).dy, -30.f);
    EXPECT_FALSE(app::selftest::pointer_events("scroll:1,2"));

    EXPECT_EQ(app::selftest::native_key_code('a'), 0);
    EXPECT_EQ(app::selftest::native_key_code('z'), 6);
    EXPECT_EQ(app::selftest::native_key_code('^'), 36);
    EXPECT_EQ(app::selftest::native_key_code('_'), 49);
    EXPECT_FALSE(app::selftest::native_key_code('3'));
    EXPECT_FALSE(app::selftest::native_key_code('A'));

    EXPECT_EQ(app::selftest::parse_u64("+5"), 5u);
    EXPECT_EQ(app::selftest::parse_u64("18446744073709551615"), UINT64_MAX);
    EXPECT_FALSE(app::selftest::parse_u64("18446744073709551616"));
    EXPECT_FALSE(app::selftest::parse_u64("++5"));
    EXPECT_FALSE(app::selftest::parse_u64("-5"));

    EXPECT_EQ(app::selftest::capture_state({}), "overlays=0 selection=None busy=false result=None pins=0 log=[]");
    app::selftest::CaptureView c;
    c.overlays = 2;
    c.selection = std::array<double, 4>{12, 8, 310.5, 100};
    c.result = "识别中 | ";
    c.log = {"start", "say \"hi\""};
    EXPECT_EQ(app::selftest::capture_state(c),
              "overlays=2 selection=Some((12.0, 8.0, 310.5, 100.0)) busy=false result=Some(\"识别中 | \") pins=0 "
              "log=[\"start\", \"say \\\"hi\\\"\"]");
}

TEST(SelfTest, SettingsPointerNativeSnapshotAndReshow) {
    tovra::test::TempDir t("tovra-app");
    int rc = run_app(t,
                     "TOVRA_SELF_TEST=1 TOVRA_SELF_TEST_KEY_WINDOW=1 TOVRA_SELF_TEST_SETTINGS=nope TOVRA_SELF_TEST_AGENT_CONFIRM='zzzqqq|x' "
                     "TOVRA_SNAPSHOT_DIR=" + t.path().string() + " TOVRA_SELF_TEST_RESHOW=+1 "
                     "TOVRA_SELF_TEST_KEYS='click:10,20 native:a3 snap:../panel ~ab'");
    std::string out = slurp(t / "out.txt");
    std::string err = slurp(t / "err.txt");
    ASSERT_EQ(rc, 0) << out << err;
    auto has = [&](const std::string& s) { return out.find(s) != std::string::npos; };
    EXPECT_TRUE(has("self-test agent-confirm: 查询 \"zzzqqq\" 没有结果 x\n")) << out;
    EXPECT_TRUE(has("self-test agent-confirm: visible=true")) << out;
    // No such page: no settings window, and the key script stays with the launcher.
    EXPECT_TRUE(has("self-test 没有这个设置页：nope\n")) << out;
    // A pointer token aimed at the launcher prints nothing.
    EXPECT_FALSE(has("self-test key click:")) << out;
    // The panel is the key window; without an X display no key can be posted, '3' has no key code.
    EXPECT_TRUE(has("self-test native: 发键失败：")) << out;
    EXPECT_TRUE(has("self-test native: 不支持的键 '3'\n")) << out;
    EXPECT_TRUE(has("self-test key native:a3: ")) << out;
    // The snapshot name cannot leave the folder.
    EXPECT_TRUE(fs::exists(t / "___panel.png")) << out;
    EXPECT_FALSE(has("self-test snap")) << out;
    EXPECT_TRUE(has("self-test key ~ab: scope=None query=\"ab\"")) << out;
    EXPECT_TRUE(has("self-test reshow after 1s: query=\"ab\"\n")) << out;
}

TEST(SelfTest, AgentRequestComesUpForApproval) {
    tovra::test::TempDir t("tovra-app");
    int rc = run_app(t, "TOVRA_SELF_TEST=1 TOVRA_SELF_TEST_AGENT_CONFIRM='2+2' TOVRA_SELF_TEST_KEYS='escape'");
    std::string out = slurp(t / "out.txt");
    ASSERT_EQ(rc, 0) << out << slurp(t / "err.txt");
    size_t at = out.find("self-test agent-confirm: ");
    size_t key = out.find("self-test key escape: ");
    ASSERT_NE(at, std::string::npos) << out;
    ASSERT_NE(key, std::string::npos) << out;
    // The approval item of the first result, alone in the list, with its page.
    std::string shown = out.substr(at, key - at);
    EXPECT_NE(shown.find("results=1\n  Agent\t"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Claude Code"), std::string::npos) << shown;
    EXPECT_NE(shown.find(" · 4\n"), std::string::npos) << shown;
    EXPECT_TRUE(shown.find("No answer within 60 seconds counts as denied.") != std::string::npos ||
                shown.find("60 秒内不处理视为拒绝。") != std::string::npos)
        << shown;
    // Escape drops the page.
    EXPECT_EQ(out.find("Claude Code", key), std::string::npos) << out.substr(key);
}

TEST(SelfTest, DrivesPanelQueriesHotKeyLinkAndKeys) {
    tovra::test::TempDir t("tovra-app");
    int rc = run_app(t,
                     "TOVRA_SELF_TEST='emoji||' TOVRA_SELF_TEST_HOTKEY=launcher "
                     "TOVRA_SELF_TEST_LINK='tovra://show?q=hello+world' TOVRA_SELF_TEST_KEYS='down ~x bogus-key escape'");
    std::string out = slurp(t / "out.txt");
    std::string err = slurp(t / "err.txt");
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

// With no display at all the app says so in the UI language, naming both
// variables, and exits 1 instead of letting Qt abort.
TEST(AppStart, NoDisplayIsAClearErrorNotAnAbort) {
    struct Case {
        const char* lang;
        const char* want;
    };
    for (Case c : {Case{"en_US.UTF-8", "tovra: No graphical display: neither DISPLAY nor WAYLAND_DISPLAY is set"},
                   Case{"zh_CN.UTF-8", "tovra: 找不到图形显示：DISPLAY 和 WAYLAND_DISPLAY 都没有设置"}}) {
        SCOPED_TRACE(c.lang);
        tovra::test::TempDir t("tovra-app");
        fs::create_directories(t / "data");
        std::string cmd = "cd " + t.path().string() +
                          " && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u LANGUAGE -u LC_ALL -u LC_MESSAGES LANG=" +
                          c.lang + " TOVRA_DATA_DIR=" + (t / "data").string() + " timeout 60 " + TOVRA_BINARY +
                          " >out.txt 2>err.txt";
        int rc = std::system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(rc));
        EXPECT_EQ(WEXITSTATUS(rc), 1);
        std::string err = slurp(t / "err.txt");
        EXPECT_TRUE(err.starts_with(c.want)) << err;
        EXPECT_EQ(err.find("qt.qpa"), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
}

TEST(SelfTest, SecondStartForwardsItsLinkToTheRunningApp) {
    tovra::test::TempDir t("tovra-app");
    fs::create_directories(t / "data");
    std::string data = (t / "data").string();
    std::string app = "cd " + t.path().string() +
                      " && env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen TOVRA_TRACE=1 TOVRA_DATA_DIR=" +
                      data + " TOVRA_SELF_TEST=1 TOVRA_SELF_TEST_KEYS='until:scope=emoji' timeout 60 " + TOVRA_BINARY +
                      " >app-out.txt 2>app-err.txt & echo $! > " + (t / "app.pid").string();
    ASSERT_EQ(std::system(app.c_str()), 0);
    // Once the first instance shows its panel, a second one starts; the
    // first one's key script waits for the scope the link opens.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(50);
    while (slurp(t / "app-out.txt").find("self-test after-show:") == std::string::npos &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_NE(slurp(t / "app-out.txt").find("self-test after-show:"), std::string::npos) << slurp(t / "app-err.txt");
    std::string second = "cd " + t.path().string() + " && env -u DISPLAY TOVRA_DATA_DIR=" + data + " " +
                         TOVRA_BINARY + " 'tovra://scope/emoji?q=smile' 'tovra://bogus' 'TOVRA://show' >second.txt 2>&1";
    int rc = std::system(second.c_str());
    EXPECT_EQ(WEXITSTATUS(rc), 0) << slurp(t / "second.txt");
    std::string wait = "cd " + t.path().string() + " && while kill -0 $(cat app.pid) 2>/dev/null; do sleep 0.2; done";
    std::system(wait.c_str());
    std::string err = slurp(t / "app-err.txt");
    EXPECT_NE(err.find("deeplink tovra://scope/emoji?q=smile"), std::string::npos) << err;
    EXPECT_NE(err.find("tovra: 不认识的链接 tovra://bogus"), std::string::npos) << err;
    // An upper-case scheme is forwarded too, and is then not a link the app knows.
    EXPECT_NE(err.find("tovra: 不认识的链接 TOVRA://show"), std::string::npos) << err;
    EXPECT_TRUE(fs::exists(t / "data/instance.sock"));
    EXPECT_NE(slurp(t / "app-out.txt").find("self-test key until:scope=emoji: visible=true"), std::string::npos)
        << slurp(t / "app-out.txt");
}

TEST(SelfTest, ASecondStartGivesUpOnARunningInstanceThatDoesNotAnswer) {
    tovra::test::TempDir t("tovra-app");
    fs::create_directories(t / "data");
    // The lock is held and the socket listens, but nothing ever accepts: a hung first instance.
    int lfd = open((t / "data/instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(flock(lfd, LOCK_EX), 0);
    int sfd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, (t / "data/instance.sock").c_str());
    ASSERT_EQ(bind(sfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(sfd, 4), 0);
    EXPECT_EQ(run_app(t, "", "'tovra://show?q=x'"), 1);
    std::string err = slurp(t / "err.txt");
    EXPECT_TRUE(err == "tovra: 正在运行的 Tovra 没有回应，链接没有送达\n" ||
                err == "tovra: The running Tovra didn't answer; the link was not delivered\n")
        << err;
    close(sfd);
    close(lfd);
}

TEST(SelfTest, ADataFolderTooDeepForTheSocketRunsWithoutForwarding) {
    tovra::test::TempDir t("tovra-app");
    fs::path data = t / std::string(110, 'd');
    fs::create_directories(data);
    std::string cmd = "cd " + t.path().string() +
                      " && env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen TOVRA_TRACE=1 TOVRA_DATA_DIR=" +
                      data.string() + " TOVRA_SELF_TEST=1 timeout 60 " + TOVRA_BINARY +
                      " 'tovra://show?q=hello' >out.txt 2>err.txt";
    int rc = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(rc));
    std::string err = slurp(t / "err.txt");
    EXPECT_EQ(WEXITSTATUS(rc), 0) << err;
    std::string warning = "无法建立实例套接字，别处打开的链接不会转到这里";
    if (err.find(warning) == std::string::npos)
        warning = "Couldn't set up the instance socket; links opened elsewhere won't reach this Tovra";
    size_t at = err.find(warning);
    ASSERT_NE(at, std::string::npos) << err;
    EXPECT_EQ(err.find(warning, at + 1), std::string::npos) << err;  // said once
    // The start's own link still reached the panel.
    EXPECT_NE(err.find("deeplink tovra://show?q=hello"), std::string::npos) << err;
}

// Temporary files of stores that a killed writer left are removed by the next
// start; one whose store's lock is held (a writer at work) stays.
TEST(SelfTest, AStartRemovesTheTemporaryFilesOfKilledWriters) {
    tovra::test::TempDir t("tovra-app");
    const fs::path data = t / "data";
    fs::create_directories(data);
    std::ofstream(data / "config.json") << R"({"onboarding_done": true})";
    for (const char* name : {"config.json.tmp", "history.json.tmp", "snippets.json.tmp", "emoji-recent.json.tmp"})
        std::ofstream(data / name) << "{\"half";
    std::ofstream(data / "fx.json.tmp") << "{";
    std::ofstream(data / "notes.txt.tmp") << "not a store";
    const int fd = ::open(util::lock_path_for(data / "fx.json").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    util::SpawnOptions o;
    o.argv = {TOVRA_BINARY};
    o.env = {{"QT_QPA_PLATFORM", "offscreen"}, {"TOVRA_DATA_DIR", data.string()}, {"TOVRA_SELF_TEST", "1"}};
    o.env_remove = {"DISPLAY", "WAYLAND_DISPLAY", "TOVRA_TRACE"};
    o.pipe_stdout = true;
    o.pipe_stderr = true;
    o.time_limit = std::chrono::seconds(60);
    auto r = util::run(o);
    ::close(fd);
    ASSERT_TRUE(r) << r.error().to_string();
    ASSERT_TRUE(r->status.success()) << r->stderr_text;
    for (const char* name : {"config.json.tmp", "history.json.tmp", "snippets.json.tmp", "emoji-recent.json.tmp"})
        EXPECT_FALSE(fs::exists(data / name)) << name;
    EXPECT_TRUE(fs::exists(data / "fx.json.tmp"));
    EXPECT_TRUE(fs::exists(data / "notes.txt.tmp"));
}

TEST(SelfTestParsing, UntilCaptureKindsReadTheCaptureWindowsAndOtherTextsAreItemIds) {
    app::selftest::CaptureView none;
    app::selftest::CaptureView open;
    open.overlays = 2;
    open.log = {"open copy", "closed", "[dry-run] copy image 10x10", "saved /x.png", "pinned 10x10",
                "recognized copied=false"};
    for (const char* kind : {"capture", "copied", "saved", "pinned", "recognized"}) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(app::selftest::capture_state_reached(kind, none), false);
        EXPECT_EQ(app::selftest::capture_state_reached(kind, open), true);
    }
    // "recognizing" is not done yet; an item id is no capture state.
    app::selftest::CaptureView busy;
    busy.log = {"open ocr", "recognizing"};
    EXPECT_EQ(app::selftest::capture_state_reached("recognized", busy), false);
    EXPECT_EQ(app::selftest::capture_state_reached("mcp:confirm", open), std::nullopt);
}

// ---- agents' requests one after another, on the real app -----------------------

namespace {

enum class Answer { Allow, Deny, Escape, EarlyReturn, Quit };

// The key-script tokens that answer one request once its page shows.
std::string keys_for(Answer a) {
    switch (a) {
        case Answer::Allow: return "until:mcp:confirm wait:1 enter";
        case Answer::EarlyReturn: return "until:mcp:confirm enter wait:1 enter";
        case Answer::Deny: return "until:mcp:confirm wait:1 cmd-k down enter";
        case Answer::Escape: return "until:mcp:confirm escape";
        case Answer::Quit: return "until:mcp:confirm";  // the script ends: the app quits
    }
    return "";
}
// The key lines the script prints for one answer, the last once its pause is over.
size_t key_lines_for(Answer a) {
    switch (a) {
        case Answer::Allow: return 1;
        case Answer::EarlyReturn: return 2;
        case Answer::Deny: return 3;
        case Answer::Escape: return 1;
        case Answer::Quit: return 0;
    }
    return 0;
}
std::string decision_for(Answer a) {
    return a == Answer::Allow || a == Answer::EarlyReturn ? "allowed" : "denied";
}

// The app headless in self-test mode with its agent socket; the test is the agent.
struct AgentApp {
    tovra::test::TempDir t{"tovra-app-agent"};
    pid_t pid = -1;
    fs::path data() const { return t / "data"; }
    std::string out() const { return slurp(t / "out.txt"); }
    std::string err() const { return slurp(t / "err.txt"); }

    void start(const std::string& keys, std::vector<std::string> env = {}) {
        fs::create_directories(data());
        std::ofstream(data() / "config.json") << R"({"onboarding_done": true})";
        env.insert(env.end(), {"QT_QPA_PLATFORM=offscreen", "TOVRA_DATA_DIR=" + data().string(), "TOVRA_SELF_TEST=1",
                               "TOVRA_NO_WELCOME=1", "TOVRA_DRY_RUN=1", "TOVRA_TRACE=1", "LANG=en_US.UTF-8",
                               "TOVRA_SELF_TEST_KEYS=" + keys});
        const std::string out = (t / "out.txt").string(), errf = (t / "err.txt").string();
        pid = fork();
        if (pid == 0) {
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            for (auto& e : env) putenv(e.data());
            int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int e2 = ::open(errf.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(o, 1);
            dup2(e2, 2);
            execl(TOVRA_BINARY, TOVRA_BINARY, static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    // Until the socket listens and the self-test has shown the panel (its
    // first toggle would otherwise hide a panel a request brought up).
    bool wait_for_socket() {
        for (int i = 0; i < 6000; ++i) {
            if (fs::exists(data() / "agent.sock") && out().find("self-test after-show:") != std::string::npos)
                return true;
            usleep(10000);
        }
        return false;
    }
    // Until the script has printed `n` key lines: its pause after a key is
    // over and it looks for the next page.
    bool wait_for_key_lines(size_t n) {
        for (int i = 0; i < 6000; ++i) {
            const std::string o = out();
            size_t seen = 0;
            for (size_t at = o.find("self-test key "); at != std::string::npos; at = o.find("self-test key ", at + 1))
                ++seen;
            if (seen >= n) return true;
            usleep(10000);
        }
        return false;
    }
    // One run request on the agent socket; the decision, or the error.
    std::string ask(int n) {
        mcp::Json req = mcp::Json::parse(fmt::format(
            R"({{"v":1,"type":"run","agent":"claude-code","query":"2+{}","id":"calculator:result","action":"Copy Expression and Result"}})",
            n));
        auto r = mcp::ipc::request_at(data() / "agent.sock", req, 150);
        if (!r) return "error: " + r.error().to_string();
        if (!std::holds_alternative<mcp::Json>(*r)) return "not running";
        const mcp::Json& v = std::get<mcp::Json>(*r);
        if (const std::string* d = mcp::string_member(v, "decision")) return *d;
        return mcp::dump(v);
    }
    // Waits for the app to end; its exit status.
    int finish() {
        for (int i = 0; i < 9000; ++i) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
            usleep(10000);
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    // The ids of every result the launcher ran.
    std::vector<std::string> executed() const {
        std::vector<std::string> ids;
        std::istringstream in(err());
        for (std::string l; std::getline(in, l);)
            if (auto at = l.find(" execute "); at != std::string::npos && l.back() == ')')
                ids.push_back(l.substr(l.rfind('(') + 1, l.size() - l.rfind('(') - 2));
        return ids;
    }
};

// Runs the answers in a row, each request sent once the last was answered.
void run_requests(const std::vector<Answer>& answers) {
    std::string keys, label;
    for (auto a : answers) {
        keys += keys_for(a) + " ";
        label += keys_for(a) + " | ";
    }
    SCOPED_TRACE(label);
    AgentApp app;
    app.start(keys);
    ASSERT_TRUE(app.wait_for_socket()) << app.err();
    // Each request goes once the script watches for its page: a page that
    // came up during the pause after the last key would be older than the
    // arming interval by the time the script looks, and an early Return
    // would no longer be early.
    size_t lines = 0;
    for (size_t i = 0; i < answers.size(); ++i) {
        ASSERT_TRUE(app.wait_for_key_lines(lines)) << "request " << i << "\n" << app.out();
        EXPECT_EQ(app.ask(static_cast<int>(i) + 1), decision_for(answers[i])) << "request " << i << "\n" << app.out();
        lines += key_lines_for(answers[i]);
    }
    EXPECT_EQ(app.finish(), 0) << app.err();
    // Return ran approvals only, never an ordinary result.
    for (const auto& id : app.executed()) EXPECT_EQ(id, "mcp:confirm") << app.err();
    // A Return inside the arming interval left the page as it was.
    if (std::find(answers.begin(), answers.end(), Answer::EarlyReturn) != answers.end()) {
        EXPECT_NE(app.err().find("return ignored: mcp:confirm"), std::string::npos) << app.err();
    }
}

}  // namespace

TEST(AgentRequestsOnTheApp, InARowWithEveryAnswer) {
    const std::vector<std::vector<Answer>> table = {
        {Answer::Allow, Answer::Allow},
        {Answer::Allow, Answer::Deny},
        {Answer::Escape, Answer::Allow},
        {Answer::EarlyReturn, Answer::Escape},
        {Answer::Deny, Answer::EarlyReturn},
        {Answer::Allow, Answer::EarlyReturn, Answer::Allow},
        {Answer::Escape, Answer::Deny, Answer::Allow},
        {Answer::Allow, Answer::Escape, Answer::EarlyReturn, Answer::Deny, Answer::Allow},
        {Answer::EarlyReturn, Answer::Allow, Answer::Deny, Answer::Escape, Answer::Quit},
    };
    std::vector<std::thread> runs;
    for (const auto& seq : table) runs.emplace_back([seq] { run_requests(seq); });
    for (auto& r : runs) r.join();
}

// A second request while a page shows: its page replaces the first, whose
// agent (the real `tovra mcp`, started by this test) is told "denied" at
// once; Return then answers the page shown. The page names the program
// behind `tovra mcp`: this test, with its pid.
TEST(AgentRequestsOnTheApp, ASecondRequestReplacesThePageShown) {
    AgentApp app;
    app.start("until:mcp:confirm wait:1 down until:mcp:confirm wait:1 enter");
    ASSERT_TRUE(app.wait_for_socket()) << app.err();

    int in[2], outp[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(outp), 0);
    pid_t mcp = fork();
    if (mcp == 0) {
        dup2(in[0], 0);
        dup2(outp[1], 1);
        close(in[1]);
        close(outp[0]);
        setenv("TOVRA_DATA_DIR", app.data().c_str(), 1);
        execl(TOVRA_BINARY, TOVRA_BINARY, "mcp", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(in[0]);
    close(outp[1]);
    const std::string lines =
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"claude-code","version":"1"}}})"
        "\n"
        R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"tovra_run","arguments":{"query":"2+1","id":"calculator:result","action":"Copy Expression and Result"}}})"
        "\n";
    ASSERT_EQ(write(in[1], lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    std::string answer;
    std::thread reader([&] {
        char buf[4096];
        while (answer.find("\"id\":2") == std::string::npos) {
            ssize_t n = read(outp[0], buf, sizeof buf);
            if (n <= 0) break;
            answer.append(buf, static_cast<size_t>(n));
        }
    });
    // The first page shows (the key line after "down").
    for (int i = 0; i < 6000 && app.out().find("self-test key down:") == std::string::npos; ++i) usleep(10000);
    const std::string first = app.out();
    ASSERT_NE(first.find("self-test key down:"), std::string::npos) << first << app.err();
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    EXPECT_NE(first.find(fmt::format("Process = {} (pid {})", self, getpid())), std::string::npos) << first;

    EXPECT_EQ(app.ask(2), "allowed") << app.out();
    reader.join();
    close(in[1]);
    close(outp[0]);
    kill(mcp, SIGTERM);
    waitpid(mcp, nullptr, 0);
    EXPECT_NE(answer.find("denied"), std::string::npos) << answer;
    EXPECT_EQ(app.finish(), 0) << app.err();
    for (const auto& id : app.executed()) EXPECT_EQ(id, "mcp:confirm") << app.err();
}

// Each form shows its own fields on the real app: a plugin command's form
// reached by a link, then the forms of three tools of a real stdio MCP
// server (the reference "everything" server) reached by Tab, and one again
// after another scope.
TEST(SelfTest, EachFormShowsItsOwnFields) {
    const fs::path server = fs::path(TOVRA_SOURCE_DIR) /
                            "tests/mcp_peers/node_modules/@modelcontextprotocol/server-everything/dist/index.js";
    ASSERT_TRUE(fs::exists(server)) << server << " is missing: run scripts/install-deps";
    tovra::test::TempDir t("tovra-app-forms");
    const std::string env = "TOVRA_DATA_DIR=" + (t / "data").string() + " ";
    // The server, and its tools read once into the cache.
    ASSERT_EQ(std::system((env + TOVRA_BINARY + " mcp-client add everything -- node " + server.string() +
                           " >/dev/null 2>&1").c_str()),
              0);
    ASSERT_EQ(std::system((env + "timeout 60 " + TOVRA_BINARY + " mcp-client tools everything >/dev/null 2>&1").c_str()),
              0);
    int rc = run_app(t,
                     "LANG=en_US.UTF-8 TOVRA_SELF_TEST=1 TOVRA_SELF_TEST_LINK='tovra://plugin/dev.tovra.obsidian/capture' "
                     "TOVRA_SELF_TEST_KEYS='down escape ~get-sum tab escape ~echo tab escape ~trigger-long tab escape "
                     "~emoji tab escape ~get-sum tab'");
    std::string out = slurp(t / "out.txt");
    ASSERT_EQ(rc, 0) << out << slurp(t / "err.txt");
    // The forms in the order they came up, as the panel drew them.
    std::vector<std::string> drawn;
    std::istringstream lines(out);
    for (std::string l; std::getline(lines, l);)
        if (l.starts_with("  drawn form: ")) drawn.push_back(l.substr(14));
    const std::vector<std::string> want = {
        R"([("Content", text ""), ("File name", input "")])",
        R"([("a", input ""), ("b", input "")])",
        R"([("message", text "")])",
        R"([("duration", input "10"), ("steps", input "5")])",
        R"([("a", input ""), ("b", input "")])",
    };
    ASSERT_EQ(drawn.size(), want.size()) << out;
    for (size_t i = 1; i < want.size(); ++i) EXPECT_EQ(drawn[i], want[i]) << out;
    // The link's form: its own two fields, each with its input.
    EXPECT_NE(drawn[0].find(", text \"\"), ("), std::string::npos) << drawn[0];
    EXPECT_EQ(drawn[0].find("none"), std::string::npos) << drawn[0];
}
