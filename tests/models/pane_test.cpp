/*
 * Checks the steps behind the pane's connection test and Ollama probe by calling them directly,
 * with no executors in between. Requests go to a local ModelServer, so both the outgoing HTTP and
 * the text made from each reply can be checked. Results are applied through the ModelsPane
 * interface, which a small fake backs with plain state and a render count. Each fixture test
 * starts with a fresh simulated keychain and English texts.
 */
#include "models/pane/background.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/keychain.hpp"
#include "model_server.hpp"
#include "platform/keychain.hpp"
#include "util/lang.hpp"

namespace pane = tovra::models::pane;
using tovra::config::ModelConfig;
using tovra::config::ModelKind;
using tovra::test::ModelServer;

namespace {

// Its probe_ollama_models() does nothing, so results can be applied here without starting network
// work.
class FakePane : public tovra::models::pane::ModelsPane {
public:
    tovra::models::pane::ModelsPaneState s;
    int renders = 0;
    tovra::models::pane::ModelsPaneState& state() override { return s; }
    void render() override { ++renders; }
    void probe_ollama_models() override {}
};

class PaneTest : public ::testing::Test {
protected:
    void SetUp() override {
        keychain_ = std::make_shared<tovra::platform::SimKeychain>();
        tovra::platform::set_keychain(keychain_);
        tovra::config::set_thread_ui_language(1);
    }
    void TearDown() override { tovra::config::set_thread_ui_language(2); }
    std::shared_ptr<tovra::platform::SimKeychain> keychain_;
};

}  // namespace

TEST_F(PaneTest, ConnectionTestSendsOneTinyRequestWithTheStoredKey) {
    ModelServer server;
    server.answer(200, R"({"content":[{"type":"text","text":"OK"}]})");
    ModelConfig m{"m7", "Claude", ModelKind::Anthropic, server.base(), "c-1"};
    ASSERT_TRUE(tovra::keychain::set("dev.tovra.launcher", "model:m7", "sk-7"));
    auto ok = pane::test_connection(m);
    ASSERT_TRUE(ok) << ok.error().to_string();
    auto seen = server.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("x-api-key"), "sk-7");
    // The body is compared as raw text, so field order matters as well as the values.
    EXPECT_EQ(seen[0].body,
              R"({"model":"c-1","max_tokens":1,"system":"Reply with the single word OK.","messages":[{"role":"user","content":"ping"}]})");

    server.answer(401, R"({"error":{"message":"nope"}})");
    auto bad = pane::test_connection(m);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().to_string(), "Invalid API key (HTTP 401): nope");

    // The failure is armed for the next lookup. The count of 2 below shows that an unreadable key
    // ends the test before a third request is sent.
    keychain_->fail_next_find({tovra::platform::KeychainFailure::Other, "locked"});
    auto locked = pane::test_connection(m);
    ASSERT_FALSE(locked);
    EXPECT_THAT(locked.error().to_string(), ::testing::EndsWith("locked"));
    EXPECT_EQ(server.seen().size(), 2u);
}

TEST_F(PaneTest, FinishTestUpdatesStatusOnlyForTheSelectedModel) {
    FakePane p;
    p.s.selected_id = "o1";
    ModelConfig ollama{"o1", "Local", ModelKind::Ollama, "", "llama"};
    // An empty result means success. For an Ollama model it also records the server as Online.
    pane::finish_test(p, ollama, {});
    EXPECT_EQ(p.s.status.text(), "Connected");
    EXPECT_EQ(p.s.probes.at("o1"), pane::ProbeResult::Online);
    ModelConfig other{"m2", "Remote", ModelKind::OpenAiCompatible, "", "x"};
    pane::finish_test(p, other, tovra::fail("boom"));
    EXPECT_EQ(p.s.status.text(), "Connected");  // another model is selected now
    p.s.selected_id = "m2";
    pane::finish_test(p, other, {});
    // Success for this kind adds the keyring words, which the Ollama model above did not get.
    EXPECT_EQ(p.s.status.text(), "Connected · Key saved to the keyring");
    pane::finish_test(p, other, tovra::fail("boom"));
    EXPECT_EQ(p.s.status.text(), "boom");
    // One render for each of the four calls, including the one that left the status alone.
    EXPECT_EQ(p.renders, 4);
}

TEST_F(PaneTest, ProbeAsksEachOllamaServerForItsTags) {
    // "up" keeps the default 200 with "{}", which is enough to count as online; no tag list is
    // needed.
    ModelServer up, failing;
    failing.answer(500, "");
    int gone_port;
    {
        // The inner scope shuts this server down, leaving a port number on which it no longer
        // listens.
        ModelServer gone;
        gone_port = gone.port();
    }
    // The first URL has a leading blank and ends in "/api//". Both are cleaned off before the tags
    // path is added, so the server sees "/api/tags" and not a doubled "/api".
    auto results = pane::probe_ollama({{"a", " " + up.base() + "/api//"},
                                       {"b", failing.base()},
                                       {"c", "http://127.0.0.1:" + std::to_string(gone_port)}});
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0], (std::pair<std::string, bool>{"a", true}));
    EXPECT_EQ(results[1], (std::pair<std::string, bool>{"b", false}));
    EXPECT_EQ(results[2], (std::pair<std::string, bool>{"c", false}));
    ASSERT_EQ(up.seen().size(), 1u);
    EXPECT_EQ(up.seen()[0].method, "GET");
    EXPECT_EQ(up.seen()[0].path, "/api/tags");
    EXPECT_FALSE(up.seen()[0].has("User-Agent"));

    FakePane p;
    p.s.probes["z"] = pane::ProbeResult::Online;
    pane::apply_probe_results(p, results);
    // Results are merged by id: a, b and c join z, which was not probed and keeps its value.
    EXPECT_EQ(p.s.probes.size(), 4u);
    EXPECT_EQ(p.s.probes.at("b"), pane::ProbeResult::Offline);
    EXPECT_EQ(p.s.probes.at("z"), pane::ProbeResult::Online);
}
