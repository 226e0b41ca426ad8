#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "deeplink/deeplink.hpp"

using namespace tovra;
using namespace tovra::deeplink;
using K = DeepLink::Kind;
namespace fs = std::filesystem;

TEST(DeepLink, ShowAndQueryDecoding) {
    for (const char* u : {"tovra://", "tovra:///", "tovra://show/", "tovra://show?q="}) {
        auto l = parse(u);
        ASSERT_TRUE(l) << u;
        EXPECT_EQ(l->kind, K::Show);
        EXPECT_FALSE(l->q) << u;
    }
    struct Case { const char* url; const char* q; };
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
    EXPECT_FALSE(query_param("q;x=1", "q"));
}

TEST(DeepLink, Routes) {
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

TEST(DeepLink, SnapshotNeedsItsVariable) {
    unsetenv("TOVRA_SNAPSHOT_DIR");
    EXPECT_FALSE(parse("tovra://debug/snapshot?q=home%20page"));
    setenv("TOVRA_SNAPSHOT_DIR", "", 1);
    auto l = parse("tovra://debug/snapshot?q=home%20page");
    ASSERT_TRUE(l);
    EXPECT_EQ(l->kind, K::Snapshot);
    EXPECT_EQ(safe_prefix(l->prefix), "home_page");
    EXPECT_EQ(parse("tovra://debug/snapshot")->prefix, "snapshot");
    EXPECT_EQ(safe_prefix("../a/b-c你"), "___a_b-c你");
    unsetenv("TOVRA_SNAPSHOT_DIR");
}

TEST(DeepLink, ReceiveStepKeepsOrderAndReportsUnknown) {
    UrlChannel ch;
    ch.send({"tovra://hide", "nope://x"});
    ch.send({"tovra://show?q=a"});
    std::vector<DeepLink> got;
    testing::internal::CaptureStderr();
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
    std::atomic<int> reopens{0};
    first->server->on_reopen([&] { ++reopens; });

    auto ch2 = std::make_shared<UrlChannel>();
    auto second = claim_instance(dir, {"tovra://hide", "tovra://scope/x?q=a\nb"}, ch2);
    ASSERT_TRUE(second) << second.error().to_string();
    EXPECT_FALSE(second->server);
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
