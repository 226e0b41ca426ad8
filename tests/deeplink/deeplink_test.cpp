#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "deeplink/deeplink.hpp"
#include "util/lang.hpp"

using namespace tovra;
using namespace tovra::deeplink;
using K = DeepLink::Kind;
namespace fs = std::filesystem;

TEST(DeepLink, ShowAndQueryDecoding) {
    // A link without a host means show, and a q with nothing after the equals sign counts as no
    // query.
    for (const char* u : {"tovra://", "tovra:///", "tovra://show/", "tovra://show?q="}) {
        auto l = parse(u);
        ASSERT_TRUE(l) << u;
        EXPECT_EQ(l->kind, K::Show);
        EXPECT_FALSE(l->q) << u;
    }
    struct Case { const char* url; const char* q; };
    // A percent sign that starts no valid escape stays, as in 100% and %zz. In %+5x the two
    // characters after it are read as the signed hex number +5, giving byte 5 and then x, so the
    // plus must not become a space first. %ff is a lone byte that is not UTF-8 and becomes U+FFFD.
    // Of two q parameters the first counts.
    const Case cases[] = {
        {"tovra://show?q=hello+world%21", "hello world!"},
        {"tovra://show?q=100%", "100%"},
        {"tovra://show?q=%zz", "%zz"},
        {"tovra://show?q=%e4%bd%a0", "你"},
        {"tovra://show?x=1&q=a&q=b", "a"},
        {"tovra://show?q=%+5x", "\x05x"},
        {"tovra://show?q=%ff", "\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        auto l = parse(c.url);
        ASSERT_TRUE(l && l->q) << c.url;
        EXPECT_EQ(*l->q, c.q) << c.url;
    }
    // A semicolon separates nothing: the name here is q;x, which is not q.
    EXPECT_FALSE(query_param("q;x=1", "q"));
}

TEST(DeepLink, Routes) {
    // Scheme and host are compared with their case, unlike the settings page names further down.
    EXPECT_FALSE(parse("TOVRA://show"));
    EXPECT_FALSE(parse("tovra://Show"));
    EXPECT_EQ(parse("tovra://hide?q=x")->kind, K::Hide);
    EXPECT_FALSE(parse("tovra://hide?q=x")->q);
    auto s = parse("tovra://settings");
    EXPECT_EQ(s->kind, K::Settings);
    EXPECT_FALSE(s->page);
    for (const char* u : {"tovra://settings/mcp", "tovra://settings/MCP", "tovra://settings/Mcp"})
        EXPECT_EQ(parse(u)->page, settings::Page::Mcp) << u;
    EXPECT_EQ(parse("tovra://settings/about/extra")->page, settings::Page::About);
    EXPECT_FALSE(parse("tovra://settings/通用"));
    EXPECT_FALSE(parse("tovra://settings/nope"));
    auto sc = parse("tovra://scope/clipboard?q=abc");
    EXPECT_EQ(sc->kind, K::Scope);
    EXPECT_EQ(sc->id, "clipboard");
    EXPECT_EQ(sc->q, "abc");
    EXPECT_FALSE(parse("tovra://scope/"));
    // The path is kept as written, while q is percent-decoded, so an id spelled with escapes stays
    // escaped.
    EXPECT_EQ(parse("tovra://scope/%E7%BF%BB")->id, "%E7%BF%BB");
    auto p = parse("tovra://plugin/dev.a.b/run?q=x");
    EXPECT_EQ(p->kind, K::Plugin);
    EXPECT_EQ(p->id, "dev.a.b");
    EXPECT_EQ(p->command, "run");
    EXPECT_FALSE(parse("tovra://plugin/dev.a.b"));
    EXPECT_FALSE(parse("tovra://plugin/a/b/c"));
    EXPECT_EQ(parse("tovra://install-plugin?id=dev.tovra.notes")->id, "dev.tovra.notes");
    for (const char* u : {"tovra://install-plugin", "tovra://install-plugin?id=Dev.Tovra",
                          "tovra://install-plugin?id=single", "tovra://install-plugin?id=dev.-x"})
        EXPECT_FALSE(parse(u)) << u;
}

// A scope id may hold slashes (the form scope of an MCP tool): the whole path
// after scope/ is opened when it names a scope, else its first segment.
TEST(DeepLink, ScopePathsWithSlashes) {
    const std::set<std::string_view> known = {"mcp:fk/echo", "mcp:dev.demo.files/files/echo", "clipboard"};
    auto is_scope = [&](std::string_view id) { return known.contains(id); };
    struct Case {
        const char* url;
        const char* first;
        const char* opened;
    };
    // mcp:fk/echo is in the set, so the whole path opens. mcp:fk/nope is not, so the result is
    // mcp:fk, although the set lacks that too. A trailing slash does not count as part of the id.
    const Case cases[] = {
        {"tovra://scope/mcp:fk/echo?q=hi", "mcp:fk", "mcp:fk/echo"},
        {"tovra://scope/mcp:dev.demo.files/files/echo/", "mcp:dev.demo.files", "mcp:dev.demo.files/files/echo"},
        {"tovra://scope/clipboard/more/segments", "clipboard", "clipboard"},
        {"tovra://scope/mcp:fk/nope", "mcp:fk", "mcp:fk"},
        {"tovra://scope/clipboard", "clipboard", "clipboard"},
    };
    for (const Case& c : cases) {
        auto l = parse(c.url);
        ASSERT_TRUE(l) << c.url;
        EXPECT_EQ(l->kind, K::Scope) << c.url;
        EXPECT_EQ(l->id, c.first) << c.url;
        EXPECT_EQ(scope_to_open(*l, is_scope), c.opened) << c.url;
    }
    EXPECT_EQ(parse("tovra://scope/mcp:fk/echo?q=hi")->q, "hi");
    EXPECT_EQ(parse("tovra://scope/clipboard")->path, "");
}

TEST(DeepLink, SnapshotNeedsItsVariable) {
    unsetenv("TOVRA_SNAPSHOT_DIR");
    // parse looks at the environment on each call, which is why the same link is refused here and
    // accepted once the variable is set.
    EXPECT_FALSE(parse("tovra://debug/snapshot?q=home%20page"));
    setenv("TOVRA_SNAPSHOT_DIR", "", 1);
    auto l = parse("tovra://debug/snapshot?q=home%20page");
    ASSERT_TRUE(l);
    EXPECT_EQ(l->kind, K::Snapshot);
    EXPECT_EQ(safe_prefix(l->prefix), "home_page");
    EXPECT_EQ(parse("tovra://debug/snapshot")->prefix, "snapshot");
    // Dots and slashes each turn into an underscore, so ../ becomes three of them; hyphens and
    // non-ASCII letters stay.
    EXPECT_EQ(safe_prefix("../a/b-c你"), "___a_b-c你");
    unsetenv("TOVRA_SNAPSHOT_DIR");
}

TEST(DeepLink, ReceiveStepKeepsOrderAndReportsUnknown) {
    UrlChannel ch;
    ch.send({"tovra://hide", "nope://x"});
    ch.send({"tovra://show?q=a"});
    std::vector<DeepLink> got;
    testing::internal::CaptureStderr();
    // One call drains both waiting batches in sending order and carries on past the unknown link,
    // which goes to stderr instead of the callback.
    receive_step(ch, [&](const DeepLink& l) { got.push_back(l); });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "tovra: 不认识的链接 nope://x\n");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].kind, K::Hide);
    EXPECT_EQ(got[1].q, "a");
}

TEST(Instance, SecondStartHandsOverAndKeepsTheLiveSocket) {
    char tmpl[] = "/tmp/tovra-inst-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    auto ch1 = std::make_shared<UrlChannel>();
    auto first = claim_instance(dir, {"tovra://show"}, ch1);
    ASSERT_TRUE(first) << first.error().to_string();
    ASSERT_TRUE(first->server);
    struct stat st{};
    ASSERT_EQ(stat((dir + "/instance.sock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The later claims occupy this thread until they are answered, so the server has to run the
    // callback on another one; hence the atomic.
    std::atomic<int> reopens{0};
    first->server->on_reopen([&] { ++reopens; });

    auto ch2 = std::make_shared<UrlChannel>();
    // Messages to the running instance are line-based, so a newline inside a link must not get
    // through: a, newline, b arrives as a, space, b.
    auto second = claim_instance(dir, {"tovra://hide", "tovra://scope/x?q=a\nb"}, ch2);
    ASSERT_TRUE(second) << second.error().to_string();
    EXPECT_FALSE(second->server);
    // A start without links triggers on_reopen and adds no batch, which is why two batches but
    // just one reopen are expected below.
    auto third = claim_instance(dir, {}, ch2);
    ASSERT_TRUE(third);
    EXPECT_FALSE(third->server);
    EXPECT_EQ(stat((dir + "/instance.sock").c_str(), &st), 0);  // still there

    std::vector<std::vector<std::string>> batches;
    for (int i = 0; i < 100 && (batches.size() < 2 || reopens == 0); ++i) {
        for (auto& b : ch1->take_all()) batches.push_back(b);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0], (std::vector<std::string>{"tovra://show"}));
    EXPECT_EQ(batches[1], (std::vector<std::string>{"tovra://hide", "tovra://scope/x?q=a b"}));
    EXPECT_EQ(reopens.load(), 1);
    first->server.reset();
    fs::remove_all(dir);
}

namespace {

std::string temp_dir() {
    char tmpl[] = "/tmp/tovra-inst-XXXXXX";
    return mkdtemp(tmpl);
}

// A client that connects to the instance socket and never says anything.
int idle_client(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    return fd;
}

}  // namespace

TEST(Instance, IdleClientsDoNotHoldUpAForwardedLink) {
    std::string dir = temp_dir();
    auto ch1 = std::make_shared<UrlChannel>();
    auto first = claim_instance(dir, {}, ch1);
    ASSERT_TRUE(first && first->server);
    // Served one after another with a 2 s deadline each, three silent
    // clients would keep the next start waiting past its own 2 s limit.
    std::vector<int> idle;
    for (int i = 0; i < 3; ++i) idle.push_back(idle_client(dir + "/instance.sock"));
    auto second = claim_instance(dir, {"tovra://hide"}, std::make_shared<UrlChannel>());
    ASSERT_TRUE(second) << second.error().to_string();
    EXPECT_TRUE(second->forwarded);
    auto batches = ch1->take_all();  // taken before the answer was sent
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0], (std::vector<std::string>{"tovra://hide"}));
    for (int fd : idle) close(fd);
    first->server.reset();
    fs::remove_all(dir);
}

// A link the running app cannot take whole is reported, never answered as
// delivered: the start sending it fails, and so does a peer that writes a
// message over the limit itself.
TEST(Instance, AMessageOverTheLimitIsNotReportedAsDelivered) {
    std::string dir = temp_dir();
    auto ch1 = std::make_shared<UrlChannel>();
    auto first = claim_instance(dir, {}, ch1);
    ASSERT_TRUE(first && first->server);

    // The 18 characters of prefix plus 71,680 make 71,698 bytes, above the 65,536 of 64 KB; the
    // shorter link further down has 61,458.
    const std::string huge = "tovra://scope/x?q=" + std::string(70 * 1024, 'a');
    auto second = claim_instance(dir, {huge}, std::make_shared<UrlChannel>());
    ASSERT_FALSE(second);
    EXPECT_NE(second.error().to_string().find("64 KB"), std::string::npos) << second.error().to_string();

    // A raw connection bypasses claim_instance, so the server has to apply the limit by itself.
    int fd = idle_client(dir + "/instance.sock");
    const std::string msg = "url " + huge + "\n";
    size_t off = 0;
    while (off < msg.size()) {
        // The app may close its end while data is still being sent. MSG_NOSIGNAL turns the SIGPIPE
        // that would kill the test program into an error return, which ends the loop.
        ssize_t n = ::send(fd, msg.data() + off, msg.size() - off, MSG_NOSIGNAL);
        if (n <= 0) break;  // the app stopped reading
        off += static_cast<size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    // Closing the write half marks the end of the message but leaves reading possible. An empty
    // answer passes too, since just ok would claim delivery.
    std::string answer;
    char buf[64];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) answer.append(buf, static_cast<size_t>(n));
    close(fd);
    EXPECT_NE(answer, "ok\n");

    // A link within the limit still goes through, and nothing of the long one arrived.
    const std::string fits = "tovra://scope/x?q=" + std::string(60 * 1024, 'b');
    auto third = claim_instance(dir, {fits}, std::make_shared<UrlChannel>());
    ASSERT_TRUE(third) << third.error().to_string();
    EXPECT_TRUE(third->forwarded);
    auto batches = ch1->take_all();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0], (std::vector<std::string>{fits}));
    first->server.reset();
    fs::remove_all(dir);
}

TEST(Instance, ARunningInstanceThatDoesNotAnswerIsReported) {
    std::string dir = temp_dir();
    // Holds the lock and listens, but never accepts: a hung first instance.
    int lfd = open((dir + "/instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // flock locks belong to the open file, not to the process, so claim_instance opening the same
    // path finds it taken although both run here.
    ASSERT_EQ(flock(lfd, LOCK_EX), 0);
    int sfd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, (dir + "/instance.sock").c_str());
    ASSERT_EQ(bind(sfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The kernel completes connections into the backlog without accept, so the claim can connect
    // and then waits in vain for an answer.
    ASSERT_EQ(listen(sfd, 4), 0);
    for (const char* lang : {"zh", "en"}) {
        // Set before the claim, as the error text depends on this thread's language: 1 gives
        // English, 0 Chinese.
        config::set_thread_ui_language(std::string_view(lang) == "en" ? 1 : 0);
        auto claim = claim_instance(dir, {"tovra://show"}, std::make_shared<UrlChannel>());
        ASSERT_FALSE(claim);
        EXPECT_EQ(claim.error().to_string(), std::string_view(lang) == "en"
                                                 ? "The running Tovra didn't answer; the link was not delivered"
                                                 : "正在运行的 Tovra 没有回应，链接没有送达");
    }
    config::set_thread_ui_language(2);
    close(sfd);
    close(lfd);
    fs::remove_all(dir);
}

TEST(Instance, NoSocketMeansNoForwardingButTheStartGoesOn) {
    // A folder whose socket path does not fit in sun_path.
    std::string dir = temp_dir() + "/" + std::string(120, 'd');
    fs::create_directories(dir);
    auto ch = std::make_shared<UrlChannel>();
    auto claim = claim_instance(dir, {"tovra://show?q=a"}, ch);
    ASSERT_TRUE(claim);
    EXPECT_FALSE(claim->server);
    EXPECT_FALSE(claim->forwarded);
    // A socket that cannot be made is a warning inside a successful claim, and the start's link
    // still reaches its own channel.
    ASSERT_TRUE(claim->warning);
    EXPECT_NE(claim->warning->to_string().find("instance.sock"), std::string::npos) << claim->warning->to_string();
    EXPECT_EQ(ch->take_all(), (std::vector<std::vector<std::string>>{{"tovra://show?q=a"}}));
    fs::remove_all(fs::path(dir).parent_path());
}

TEST(DeepLink, LinkArgumentsAndEscapedLines) {
    for (const char* a : {"tovra://show", "TOVRA://show", "Tovra://x", "tovra://"})
        EXPECT_TRUE(is_link_argument(a)) << a;
    for (const char* a : {"tovra:/show", "--login-item", "xtovra://show", "tovra"})
        EXPECT_FALSE(is_link_argument(a)) << a;
    UrlChannel ch;
    ch.send({"TOVRA://show", "tovra://x\x1b[2J\n"});
    testing::internal::CaptureStderr();
    // Both links are refused, so a callback is a failure. The report escapes ESC and the newline,
    // which keeps each link on one line of output.
    receive_step(ch, [](const DeepLink&) { ADD_FAILURE(); });
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "tovra: 不认识的链接 TOVRA://show\ntovra: 不认识的链接 tovra://x\\u{1b}[2J\\n\n");
}
