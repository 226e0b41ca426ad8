/*
 * Drives the translation provider from typed text to result page against a local HTTP server, a
 * simulated keychain and a stub speech program. A test installs a model, asks for the item of a
 * text, calls its handler with form values and then checks both the page and the requests the
 * server saw. The configuration store and the keychain are global, so the fixture renews the
 * keychain before each test and empties the store after it. Counting requests is how the tests
 * tell a fresh translation from one answered out of history or stopped before sending.
 */
#include "providers/translate/provider.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "config/dry_run.hpp"
#include "config/keychain.hpp"
#include "config/store.hpp"
#include "models/model_server.hpp"
#include "platform/keychain.hpp"
#include "providers/translate/voices.hpp"
#include "tovra_test/stubs.hpp"
#include "util/lang.hpp"

namespace tovra::providers::translate {
namespace {

using config::ModelConfig;
using config::ModelKind;
using test::EnvGuard;
using test::ModelServer;

template <class F>
auto english(F&& f) { return config::with_ui_language(1, std::forward<F>(f)); }

// Each test starts with an empty simulated keychain. The pointer is kept so that a test can make
// the next lookup fail.
class TranslateTest : public ::testing::Test {
protected:
    void SetUp() override {
        keychain_ = std::make_shared<platform::SimKeychain>();
        platform::set_keychain(keychain_);
        config::set_thread_ui_language(1);
    }
    void TearDown() override {
        // The store is global; without the reset, the model of one test would hide the setup item
        // that another expects.
        config::ConfigStore::global().reset_for_tests(config::Config{});
        config::set_thread_ui_language(2);
    }
    // One OpenAI-compatible model on the test server, with a stored key.
    ModelConfig use_model(const std::string& base, ModelKind kind = ModelKind::OpenAiCompatible) {
        ModelConfig m{"m1", "Deep", kind, base, "deep-chat"};
        config::Config c;
        // The first model is the one the form preselects; the second only gives it an alternative.
        c.models = {m, ModelConfig{"m2", "Other", ModelKind::Anthropic, "", "x"}};
        config::ConfigStore::global().reset_for_tests(c);
        // The entry's name is "model:" plus the model's id, so a different id would find no key.
        EXPECT_TRUE(keychain::set("dev.tovra.launcher", "model:m1", "sk-test"));
        return m;
    }
    static std::string reply(const std::string& text) {
        // The JSON library turns a brace list of string-led pairs into an object and other lists
        // into arrays. The extra braces therefore make choices an array with one object in it:
        // {"choices":[{"message":{"content":...}}]}.
        return nlohmann::ordered_json{{"choices", {{{"message", {{"content", text}}}}}}}.dump();
    }
    static std::string system_prompt(const test::SeenRequest& r) {
        // The system prompt has to be the first message. A body that is not JSON, or lacks this
        // text, throws, which gtest reports as a failure.
        return nlohmann::json::parse(r.body)["messages"][0]["content"];
    }
    std::shared_ptr<platform::SimKeychain> keychain_;
};

TEST(TranslateHelpers, DetectionCollapsingAndItemHash) {
    struct Case {
        std::string text;
        std::optional<std::string> code;
    };
    // Kana decides for Japanese and Hangul for Korean even next to Chinese characters. Otherwise
    // the mix counts: two Chinese characters beside three English words give "en". An accented
    // letter in Latin text, or digits alone, leave the language open.
    for (const auto& c : std::vector<Case>{{"你好", "zh-Hans"},
                                           {"hello", "en"},
                                           {"ひらがな and 漢字", "ja"},
                                           {"café", std::nullopt},
                                           {"12345", std::nullopt},
                                           {"안녕하세요 韓", "ko"},
                                           {"привет ok", "ru"},
                                           {"中文 with english words", "en"}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(detect_language(c.text), c.code);
    }
    // The ideographic space U+3000 counts as whitespace, runs shrink to one space and the ends are
    // trimmed. With a limit, that many characters stay and an ellipsis marks the cut.
    EXPECT_EQ(collapse_whitespace("  a \n\t b\u3000c  "), "a b c");
    EXPECT_EQ(collapse_whitespace("abcdef", 3), "abc…");
    // SipHash-1-3, keys zero, over the bytes and one 0xFF.
    EXPECT_EQ(siphash13("hello\xff"), 0xe037876b880b8ed9ULL);
    EXPECT_EQ(siphash13("你好\xff"), 0xafb908b0b7761842ULL);
    EXPECT_EQ(siphash13("\xff"), 0x30406ea523c53defULL);
}

TEST_F(TranslateTest, EntryScopeAndSetupItem) {
    // Echoes the id it is asked about as a keycap, which lets the test see that the provider asks
    // for "translate".
    TranslateProvider p([](std::string_view id) {
        return std::vector<Accessory>{Accessory::keycaps({std::string(id)})};
    });
    EXPECT_TRUE(p.query(" ").empty());
    EXPECT_TRUE(p.query("weather").empty());
    auto entry = p.query("fy");
    ASSERT_EQ(entry.size(), 1u);
    EXPECT_EQ(entry[0].id, "translate:open");
    EXPECT_EQ(entry[0].accessories[0].keys, std::vector<std::string>{"translate"});
    auto out = (*entry[0].handler.run)({});
    ASSERT_TRUE(out);
    EXPECT_EQ(out->kind, Outcome::Kind::EnterScope);
    EXPECT_EQ(out->scope, "translate");
    EXPECT_EQ(p.idle_items().at(0).score, 710u);
    EXPECT_EQ(p.scope()->keywords, (std::vector<std::string>{"fy ", "tr ", "翻译 "}));

    // No model is configured here, so any text leads to the setup item. It does not run by itself,
    // as that would open the settings while the user is still typing.
    auto setup = p.query_scope("hello", "");
    ASSERT_EQ(setup.size(), 1u);
    EXPECT_EQ(setup[0].id, "translate:setup");
    EXPECT_FALSE(setup[0].auto_run);
    auto opened = setup[0].handler();
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->kind, Outcome::Kind::OpenSettingsAt);
    EXPECT_EQ(opened->page, shared::settings::Page::Models);
}

TEST_F(TranslateTest, FormItemCarriesTheTextTheSelectionAndTheModel) {
    // No handler is called in this test, so nothing is sent to this address.
    use_model("http://127.0.0.1:9");
    std::optional<std::string> grabbed = "  picked text ";
    // Stands in for reading the selection and fills the slot under the mutex it is given. It
    // captures grabbed by reference, so resetting that variable changes what the next on_enter
    // finds.
    TranslateProvider p({}, [&](std::mutex& m, std::optional<std::string>& slot, bool) {
        std::lock_guard lock(m);
        slot = grabbed;
    });
    auto typed = p.query_scope("  hello ", "");
    ASSERT_EQ(typed.size(), 1u);
    // The id is the hash of the trimmed text, so surrounding spaces do not make a different item.
    EXPECT_EQ(typed[0].id, "translate:e037876b880b8ed9");
    EXPECT_TRUE(typed[0].auto_run);
    EXPECT_EQ(typed[0].subtitle, "hello · Deep");
    ASSERT_TRUE(typed[0].form);
    const auto& form = *typed[0].form;
    ASSERT_EQ(form.size(), 4u);
    EXPECT_EQ(form[0].id, "text");
    EXPECT_EQ(form[0].label, "Source Text");
    EXPECT_EQ(form[0].default_value, "hello");
    EXPECT_EQ(form[1].kind.options.front(), (std::pair<std::string, std::string>{"Detect Language", "auto"}));
    EXPECT_EQ(form[1].kind.options.size(), 10u);
    EXPECT_EQ(form[2].default_value, "auto");
    EXPECT_EQ(form[3].default_value, "m1");
    EXPECT_FALSE(typed[0].detail);

    // Entering the scope fetches the selection, and a blank query then offers it.
    p.on_enter(true);
    auto selected = p.query_scope(" ", "");
    EXPECT_EQ(selected[0].form->at(0).label, "Source Text · From Selection");
    // The selection keeps its outer spaces, unlike typed text.
    EXPECT_EQ(selected[0].form->at(0).default_value, "  picked text ");
    // This is the hash of the empty text: the id follows what was typed, not the selection.
    EXPECT_EQ(selected[0].id, "translate:30406ea523c53def");

    grabbed.reset();
    p.on_enter(false);
    auto blank = p.query_scope("", "");
    EXPECT_EQ(blank[0].subtitle, "Type to translate · Deep");
    // With neither text nor selection there is nothing to translate, so the item explains itself
    // instead.
    ASSERT_TRUE(blank[0].detail);
    EXPECT_EQ(blank[0].detail->heading, "Translate as You Type");
}

TEST_F(TranslateTest, TranslatesOnceThenAnswersFromHistory) {
    ModelServer server;
    use_model(server.base() + "/v1");
    // The padding checks that the answer is trimmed before it is shown.
    server.answer(200, reply("  Hello  \n"));
    TranslateProvider p;
    auto item = p.query_scope("你好", "")[0];
    // The form's text is used and no languages are given, so Chinese is detected and goes into
    // English.
    auto first = item.handler(FormValues{{"text", " 你好 "}});
    ASSERT_TRUE(first) << first.error().to_string();
    ASSERT_EQ(first->kind, Outcome::Kind::Detail);
    EXPECT_EQ(first->detail->heading, "Translation · English");
    EXPECT_EQ(first->detail->blocks[0].text, "Hello");
    // The elapsed time differs from run to run, so only its shape is checked.
    EXPECT_THAT(first->detail->blocks[1].text, ::testing::MatchesRegex("Deep · Simplified Chinese → English · [0-9]+\\.[0-9]s"));
    EXPECT_EQ(first->detail->rows.at(0), (std::pair<std::string, std::string>{"Usage", "Your own API key"}));
    ASSERT_EQ(first->detail->actions.size(), 4u);
    EXPECT_EQ(first->detail->actions[1].key, "⌘↵");
    EXPECT_TRUE(first->detail->actions[3].handler.keep_open);

    auto seen = server.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/v1/chat/completions");
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer sk-test");
    EXPECT_EQ(system_prompt(seen[0]),
              "You are a translation engine. Translate the user's text into English. Output only the translation: "
              "no explanations, notes, quotes or the original text. Keep line breaks, Markdown, code, URLs and "
              "proper nouns as they are.");

    // The first call had spaces around the same text. Both find one record, so the page comes from
    // history and the server still has a single request.
    auto again = item.handler(FormValues{{"text", "你好"}});
    ASSERT_TRUE(again);
    EXPECT_THAT(again->detail->blocks[1].text, ::testing::EndsWith("· From history"));
    EXPECT_EQ(server.seen().size(), 1u);

    // A chosen source language is named in the prompt; hello goes into Chinese.
    server.answer(200, reply(""));
    // An empty answer is a valid result, not an error. With no target given, a language other than
    // Chinese goes into Simplified Chinese.
    auto fr = item.handler(FormValues{{"text", "bonjour"}, {"source", "fr"}});
    ASSERT_TRUE(fr);
    EXPECT_EQ(fr->detail->blocks[0].text, "");
    EXPECT_THAT(system_prompt(server.seen().back()),
                ::testing::HasSubstr("into Simplified Chinese. The source language is French. Output"));
    // The newest text comes first, and the one answered from history is listed once.
    EXPECT_EQ(p.input_history(), (std::vector<std::string>{"bonjour", "你好"}));
}

TEST_F(TranslateTest, HistoryKeepsTwentyDistinctRecords) {
    auto state = std::make_shared<SharedState>();
    for (int i = 0; i < 21; ++i)
        record_history(*state, TranslationRecord{std::to_string(i), "t " + std::to_string(i % 20), "", "", "", "", ""});
    // The list is full with keys 1 to 20 at this point. If the repeat counted as new, it would
    // push out key 1 and leave two records with key 5.
    record_history(*state, TranslationRecord{"5", "t  5", "", "", "", "", ""});
    ASSERT_EQ(state->records.size(), 20u);
    EXPECT_EQ(state->records.front().key, "5");
    EXPECT_EQ(state->records.back().key, "1");  // the 21st dropped 0; the repeat of 5 only moved it
    EXPECT_EQ(std::count_if(state->records.begin(), state->records.end(), [](auto& r) { return r.key == "5"; }), 1);
}

TEST_F(TranslateTest, FailuresBecomeTheirErrorPages) {
    ModelServer server;
    use_model(server.base());
    TranslateProvider p;
    auto item = p.query_scope("hello", "")[0];

    server.answer(401, R"({"error":{"message":"bad"}})");
    auto auth = item.handler(FormValues{});
    ASSERT_TRUE(auth);
    // A rejected key cannot be cured by trying again, so the first action leads to the settings;
    // for the server error below it is a retry.
    EXPECT_EQ(auth->detail->heading, "Invalid API key");
    EXPECT_EQ(auth->detail->blocks[1].text, "Invalid API key (HTTP 401): bad");
    EXPECT_EQ(auth->detail->actions[0].label, "Open Settings");
    EXPECT_EQ(auth->detail->icon, Icon::symbol("triangle-alert", Tint::Red));

    server.answer(503, "down");
    auto busy = item.handler(FormValues{{"text", "other"}});
    EXPECT_EQ(busy->detail->heading, "The model service had an error");
    EXPECT_EQ(busy->detail->actions[0].label, "Try Again");
    // Failed translations leave no trace in the history.
    EXPECT_TRUE(p.input_history().empty());

    // The lookup of the key fails once, before anything is sent, so the count below stays at the
    // two earlier requests.
    keychain_->fail_next_find({platform::KeychainFailure::Other, "locked"});
    auto locked = item.handler(FormValues{{"text", "third"}});
    EXPECT_EQ(locked->detail->heading, "The model isn’t set up yet");
    EXPECT_THAT(locked->detail->blocks[1].text, ::testing::HasSubstr("locked"));
    EXPECT_EQ(server.seen().size(), 2u);
}

TEST_F(TranslateTest, LocalOllamaNeedsNoKeyAndSaysSo) {
    ModelServer server;
    use_model(server.base(), ModelKind::Ollama);
    // use_model always stores a key; it is removed so that success proves none was needed.
    ASSERT_TRUE(keychain::remove("dev.tovra.launcher", "model:m1"));
    // Ollama puts the message at the top level, without a choices array.
    server.answer(200, R"({"message":{"content":"你好"}})");
    TranslateProvider p;
    auto out = p.query_scope("hello", "")[0].handler(FormValues{});
    ASSERT_TRUE(out);
    EXPECT_EQ(out->detail->blocks[0].text, "你好");
    EXPECT_EQ(out->detail->rows.at(0).second, "Local Ollama");
}

// No keyring service on this desktop: the real Secret Service backend with no
// session bus to reach it. An Ollama model translates all the same; a model
// that needs a key says it isn't set up.
TEST_F(TranslateTest, OllamaTranslatesWithoutAKeyringService) {
    ModelServer server;
    // Has to come before the keychain is replaced, because it stores a key and expects that to
    // work.
    use_model(server.base(), ModelKind::Ollama);
    EnvGuard env;
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tovra-no-bus");
    // Takes the place of the fixture's simulated keychain; the next SetUp installs a new one.
    platform::set_keychain(platform::make_secret_service_keychain());
    server.answer(200, R"({"message":{"content":"你好"}})");
    TranslateProvider p;
    auto out = p.query_scope("hello", "")[0].handler(FormValues{});
    ASSERT_TRUE(out);
    ASSERT_EQ(out->kind, Outcome::Kind::Detail);
    EXPECT_EQ(out->detail->blocks[0].text, "你好");
    ASSERT_EQ(server.seen().size(), 1u);
    // A header that was not sent reads as empty, so no credentials went out.
    EXPECT_EQ(server.seen()[0].header("Authorization"), "");

    config::Config keyed_models;
    // The store is filled directly because use_model would try to save a key in the unreachable
    // keychain.
    keyed_models.models = {ModelConfig{"m1", "Deep", ModelKind::OpenAiCompatible, server.base() + "/v1", "deep-chat"}};
    config::ConfigStore::global().reset_for_tests(keyed_models);
    // The text is a new one, so history cannot answer and the key is really looked up.
    auto keyed = p.query_scope("good morning", "")[0].handler(FormValues{});
    ASSERT_TRUE(keyed);
    EXPECT_EQ(keyed->detail->heading, "The model isn’t set up yet");
    EXPECT_EQ(server.seen().size(), 1u);
}

TEST_F(TranslateTest, DryRunGuardsSpeechAndReplacement) {
    EnvGuard env;
    env.set("TOVRA_DRY_RUN", "1");
    auto s = speak("en", "hello");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->text, "[dry-run] speak en hello");
    auto r = replace_selection("译文");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text, "[dry-run] replace-selection 译文");
}

// Returns an empty string for a missing file, which lets callers poll before the file exists.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream f(p);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST_F(TranslateTest, SpeechPicksTheVoiceAndStopsThePreviousOne) {
    test::StubBin bin;
    const auto pid_file = bin.path() / "espeak-ng.pid";
    const auto text_file = bin.path() / "espeak-ng.text";
    // Each speech records its text and process id; the Japanese one talks until stopped.
    bin.add("espeak-ng", "cat >> '" + text_file.string() + "'; echo $$ > '" + pid_file.string() + "'; [ \"$2\" = ja ] && exec sleep 60; exit 0");
    ASSERT_TRUE(speak("ja", "こんにちは"));
    // speak does not wait for the program, so the test waits up to ten seconds for its pid.
    for (int i = 0; i < 1000 && read_file(pid_file).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // stoi throws on an empty text, so a stub that never started ends the test here instead of
    // yielding a wrong pid.
    const pid_t first = std::stoi(read_file(pid_file));
    // "auto" names no voice, so the -v argument is left out and --stdin is the only one.
    ASSERT_TRUE(speak("auto", "hi"));
    EXPECT_NE(::kill(first, 0), 0);  // stopped and reaped before the second began
    // The first call records 14 characters and both together 22, so 17 is reached only once the
    // second call has recorded its own.
    for (int i = 0; i < 1000 && bin.args("espeak-ng").size() < 17; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(bin.args("espeak-ng"), "-v\nja\n--stdin\n--stdin\n");
    EXPECT_EQ(bin.env("espeak-ng"), "LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8\n");
    // Both speeches append to this file and the second may not have written yet, so only the
    // beginning is certain.
    EXPECT_THAT(read_file(text_file), ::testing::StartsWith("こんにちは"));
    // The program knows Chinese as "cmn", so the code is translated for it. The text itself goes
    // through standard input and never appears among the arguments.
    EXPECT_EQ(speech_command_args("zh-Hans"), (std::vector<std::string>{"-v", "cmn", "--stdin"}));
}

}  // namespace
}  // namespace tovra::providers::translate
