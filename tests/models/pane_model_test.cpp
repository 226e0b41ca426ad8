// The Models pane's state and listeners over a real config.json, the
// simulated keychain and real local servers; background work runs on manual
// executors so each step is seen.

#include <gtest/gtest.h>

#include <filesystem>

#include "config/keychain.hpp"
#include "config/store.hpp"
#include "model_server.hpp"
#include "models/pane/pane.hpp"
#include "platform/keychain.hpp"
#include "tovra_test/support.hpp"
#include "util/lang.hpp"

using namespace tovra;
using config::Config;
using config::ModelConfig;
using config::ModelKind;
using models::pane::KeyEvent;
using models::pane::PaneModel;
using models::pane::PaneStatus;
using tovra::test::ModelServer;

namespace {

// Each test gets its own data directory, an empty config and a fresh simulated keychain. Panes
// from make() hand network work to bg and its results to fg, and the test decides when either
// queue runs by calling run_until_idle().
class PaneModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = test::make_temp_dir();
        env.set("TOVRA_DATA_DIR", dir.c_str());
        config::ConfigStore::global().reset_for_tests(Config{});
        keychain = std::make_shared<platform::SimKeychain>();
        platform::set_keychain(keychain);
        // At 2 the thread has no language of its own and texts follow store_ui_is_english(). The
        // placeholder test relies on this when it switches languages through that call alone.
        config::set_thread_ui_language(2);
        config::store_ui_is_english(true);
    }
    void TearDown() override {
        config::ConfigStore::global().reset_for_tests(Config{});
        config::set_thread_ui_language(2);
        std::error_code ec;
        // The error_code overload reports filesystem errors in ec instead of throwing, so a failed
        // cleanup does not fail the test.
        std::filesystem::remove_all(dir, ec);
    }
    // Replaces the whole model list, as another writer of the config would; a pane that is already
    // open catches up in before_draw(). On failure ASSERT_TRUE leaves only this helper, and the
    // calling test goes on.
    void seed(std::vector<ModelConfig> models) {
        ASSERT_TRUE(config::update([&](Config& c) { c.models = std::move(models); }));
    }
    std::unique_ptr<PaneModel> make() {
        auto p = std::make_unique<PaneModel>(bg, fg);
        // Installed before start(), so a repaint requested while starting would be counted too.
        p->repaint = [this] { ++repaints; };
        p->start();
        return p;
    }
    std::filesystem::path dir;
    test::EnvGuard env;
    std::shared_ptr<platform::SimKeychain> keychain;
    util::ManualExecutor bg, fg;
    int repaints = 0;
};

}  // namespace

TEST_F(PaneModelTest, StartsOnTheFirstModelAndAddSelectsTheNewOne) {
    auto empty = make();
    EXPECT_FALSE(empty->s.selected_id);
    EXPECT_EQ(bg.pending(), 0u);  // no Ollama model, no probe
    empty->on_remove();           // nothing selected: nothing happens
    // Neither starting without models nor a removal with nothing selected may ask for a repaint.
    EXPECT_EQ(repaints, 0);
    empty->on_add();
    const auto cfg = config::current();
    ASSERT_EQ(cfg->models.size(), 1u);
    const ModelConfig& m = cfg->models[0];
    EXPECT_EQ(m.name, "New Model");
    EXPECT_EQ(m.kind, ModelKind::OpenAiCompatible);
    EXPECT_EQ(m.base_url, "https://api.openai.com/v1");
    EXPECT_TRUE(m.model.empty());
    // on_add() makes up the id, so the test reads it back from the config. Selection and form must
    // both refer to the new entry.
    EXPECT_EQ(empty->s.selected_id, m.id);
    EXPECT_EQ(empty->s.form_id, m.id);
    EXPECT_EQ(empty->s.name_input, "New Model");

    seed({{"a", "A", ModelKind::Anthropic, "", "c"}, {"b", "B", ModelKind::OpenAiCompatible, "", "g"}});
    // Keys are filed under "model:" plus the model's id, so this item belongs to A and is loaded
    // when p starts on it.
    ASSERT_TRUE(keychain::set("dev.tovra.launcher", "model:a", "sk-a"));
    auto p = make();
    EXPECT_EQ(p->s.selected_id, "a");
    EXPECT_EQ(p->s.api_key_input, "sk-a");
    // Another writer removes the selected model: the next drawing moves on.
    seed({{"b", "B", ModelKind::OpenAiCompatible, "", "g"}});
    p->before_draw();
    EXPECT_EQ(p->s.selected_id, "b");
    EXPECT_EQ(p->s.name_input, "B");
    // B has no keychain item, so the input must end up empty instead of still showing A's key.
    EXPECT_EQ(p->s.api_key_input, "");
}

TEST_F(PaneModelTest, PlaceholdersFollowTheLanguageAndOkStatusIsRedrawnInIt) {
    auto p = make();
    p->before_draw();
    EXPECT_EQ(p->s.name_placeholder, "e.g. DeepSeek");
    EXPECT_EQ(p->s.api_key_placeholder, "Stored only in this computer's keyring");
    // An ok status carries both texts and text() picks one when called. That is why the last
    // switch back to English shows "Connected" without another before_draw().
    p->s.status = PaneStatus::ok("连接正常", "Connected");
    // A marker that shows whether before_draw() rewrites the placeholders: it survives while the
    // language is unchanged and is replaced after the switch.
    p->s.name_placeholder = "stale";
    p->before_draw();  // same generation: left alone
    EXPECT_EQ(p->s.name_placeholder, "stale");
    config::store_ui_is_english(false);
    p->before_draw();
    EXPECT_EQ(p->s.name_placeholder, "如 DeepSeek");
    EXPECT_EQ(p->s.model_placeholder, "如 deepseek-chat");
    EXPECT_EQ(p->s.status.text(), "连接正常");
    config::store_ui_is_english(true);
    EXPECT_EQ(p->s.status.text(), "Connected");
    // An error keeps the text of the moment it failed.
    p->s.status = PaneStatus::failed("保存设置失败：x");
    EXPECT_EQ(p->s.status.text(), "保存设置失败：x");
}

TEST_F(PaneModelTest, ConnectionTestRunsInTheBackgroundAndOnlyTheSelectedModelGetsItsStatus) {
    ModelServer server;
    server.answer(200, R"({"message":{"content":"OK"}})");
    // Both models use the same server, so one answer() call sets the reply for either of them.
    // Only "o" is an Ollama model, hence the single job queued at start.
    seed({{"o", "Local", ModelKind::Ollama, server.base(), "llama"},
          {"b", "B", ModelKind::OpenAiCompatible, server.base(), "g"}});
    auto p = make();
    // The start probes the Ollama server.
    ASSERT_EQ(bg.run_until_idle(), 1u);
    // The probe has run on bg, but its result reaches the pane's state through fg. The body is
    // shaped like a chat reply, not a tag list, and the 200 still counts as Online.
    fg.run_until_idle();
    EXPECT_EQ(p->s.probes.at("o"), models::pane::ProbeResult::Online);

    p->on_test_clicked();
    EXPECT_EQ(p->s.status.kind, PaneStatus::Kind::Testing);
    p->on_test_clicked();  // ignored while testing
    EXPECT_EQ(bg.pending(), 1u);
    bg.run_until_idle();
    EXPECT_EQ(p->s.status.kind, PaneStatus::Kind::Testing);  // not before the main thread runs
    fg.run_until_idle();
    EXPECT_EQ(p->s.status.text(), "Connected");

    // A test still running when another model is selected: the status of the
    // new selection stays, the Ollama reachability is updated.
    server.answer(500, "");
    // The job belongs to "o", although "b" is selected before it runs. Its 500 therefore turns the
    // probe entry of "o" from Online to Offline and leaves the status shown for "b" at Idle.
    p->on_test_clicked();
    p->on_model_clicked("b");
    EXPECT_EQ(p->s.status.kind, PaneStatus::Kind::Idle);
    bg.run_until_idle();
    fg.run_until_idle();
    EXPECT_EQ(p->s.status.kind, PaneStatus::Kind::Idle);
    EXPECT_EQ(p->s.probes.at("o"), models::pane::ProbeResult::Offline);

    // No key: the client's setup error, shown for the selected model.
    p->on_test_clicked();
    bg.run_until_idle();
    fg.run_until_idle();
    EXPECT_EQ(p->s.status.text(), "Enter an API key for “B”");

    // A result that arrives after the pane is gone is dropped.
    p->s.status = {};
    p->on_test_clicked();
    bg.run_until_idle();
    // The pane is destroyed after bg has posted the result and before fg delivers it. The count of
    // 1 shows that the callback still runs, so it must not touch the pane without knowing that it
    // still exists.
    p.reset();
    EXPECT_EQ(fg.run_until_idle(), 1u);
}

TEST_F(PaneModelTest, KeyEventsStoreOnReturnAndFocusLossOnly) {
    seed({{"a", "A", ModelKind::Anthropic, "", "c"}, {"b", "B", ModelKind::Anthropic, "", "c"}});
    auto p = make();
    // A has no stored key, so the input is empty. Return without an edit must leave the keychain
    // as it is.
    p->on_api_key_event(KeyEvent::Return);  // unchanged input: nothing
    EXPECT_TRUE(keychain->items().empty());
    // Changed marks the key as edited without storing it, and gaining focus does not store it
    // either. Return then writes the text without its surrounding blanks: "  sk-new \t" becomes
    // "sk-new".
    p->on_api_key_event(KeyEvent::Changed, "  sk-new \t");
    EXPECT_TRUE(p->s.key_edited);
    p->on_api_key_event(KeyEvent::Focused);
    EXPECT_TRUE(keychain->items().empty());
    p->on_api_key_event(KeyEvent::Return);
    EXPECT_EQ(keychain->items().at({"dev.tovra.launcher", "model:a"}), "sk-new");
    EXPECT_EQ(p->s.status.text(), "Key saved to the keyring");
    // Typed for A, then B clicked: stored under A before B's key is read.
    p->on_api_key_event(KeyEvent::Changed, "sk-a2");
    p->on_model_clicked("b");
    EXPECT_EQ(keychain->items().at({"dev.tovra.launcher", "model:a"}), "sk-a2");
    EXPECT_EQ(p->s.api_key_input, "");
    // The switch must clear the flag, or B's untouched input would count as an edit.
    EXPECT_FALSE(p->s.key_edited);
    // Clearing and losing focus deletes the item.
    p->on_model_clicked("a");
    // An edit to empty text means removal: the item is erased, not kept with an empty value.
    p->on_api_key_event(KeyEvent::Changed, "");
    p->on_api_key_event(KeyEvent::FocusLost);
    EXPECT_FALSE(keychain->items().count({"dev.tovra.launcher", "model:a"}));
    EXPECT_EQ(p->s.status.text(), "Key removed from the keyring");
}

TEST_F(PaneModelTest, DropdownsOpenOneAtATimeAndChoosingSaves) {
    seed({{"a", "A", ModelKind::Anthropic, "", "c"}, {"b", "B", ModelKind::OpenAiCompatible, "", "g"}});
    auto p = make();
    // open_dropdown holds one value at most, so opening a second dropdown replaces the first, and
    // toggling the open one closes it.
    p->toggle_dropdown(models::pane::DROPDOWN_KIND);
    EXPECT_EQ(p->s.open_dropdown, models::pane::DROPDOWN_KIND);
    p->toggle_dropdown(models::pane::DROPDOWN_TARGET);
    EXPECT_EQ(p->s.open_dropdown, models::pane::DROPDOWN_TARGET);
    p->toggle_dropdown(models::pane::DROPDOWN_TARGET);
    EXPECT_FALSE(p->s.open_dropdown);
    p->toggle_dropdown(models::pane::DROPDOWN_TARGET);
    // choose_option() closes the dropdown and passes the value to the callback, which saves it to
    // the config.
    p->choose_option("ja", [&](const std::string& v) { p->on_target_chosen(v); });
    EXPECT_FALSE(p->s.open_dropdown);
    EXPECT_EQ(config::current()->translate.target, "ja");
    p->toggle_dropdown(models::pane::DROPDOWN_TRANSLATE_MODEL);
    p->choose_option("b", [&](const std::string& v) { p->on_translate_model_chosen(v); });
    EXPECT_EQ(config::current()->translate.model_id, "b");
    p->toggle_dropdown(models::pane::DROPDOWN_KIND);
    p->close_dropdown();
    EXPECT_FALSE(p->s.open_dropdown);
    // Kind change to Ollama resets the default base URL and probes.
    p->choose_option("ollama", [&](const std::string& v) { p->on_kind_chosen(v); });
    EXPECT_EQ(config::current()->models[0].kind, ModelKind::Ollama);
    EXPECT_EQ(p->s.base_url_input, "http://localhost:11434");
    // Neither model was Ollama when the pane started, so this one job comes from the kind change.
    // The test leaves it queued and does not run the probe.
    EXPECT_EQ(bg.pending(), 1u);
    // Field edits save every change untrimmed, only for the form's model.
    p->on_field_changed(config::ModelField::Name, "Mine ", config::TextFieldEvent::Changed);
    EXPECT_EQ(config::current()->models[0].name, "Mine ");
    // Losing focus does not save the text passed with it: "ignored" is dropped and the name keeps
    // its trailing blank.
    p->on_field_changed(config::ModelField::Name, "ignored", config::TextFieldEvent::FocusLost);
    EXPECT_EQ(config::current()->models[0].name, "Mine ");
}

TEST(ModelRows, TileLettersSubtitlesAndTargetLabels) {
    config::set_thread_ui_language(1);
    struct Case {
        ModelConfig m;
        std::string letter, subtitle;
    };
    const Case cases[] = {
        {{"1", "deepseek", ModelKind::OpenAiCompatible, "", "deepseek-chat"}, "D", "OpenAI-Compatible API · deepseek-chat"},
        {{"2", "", ModelKind::OpenAiCompatible, "", "x"}, "?", "OpenAI-Compatible API · x"},
        {{"3", "ßig", ModelKind::OpenAiCompatible, "", "x"}, "SS", "OpenAI-Compatible API · x"},
        {{"4", "Claude", ModelKind::Anthropic, "", "claude-3"}, "A", "Anthropic · claude-3"},
        {{"5", "L", ModelKind::Ollama, "  ", "llama"}, "O", "Ollama · localhost:11434 (local)"},
        {{"6", "L", ModelKind::Ollama, "http://http://127.0.0.1:9/ ", "llama"}, "O", "Ollama · 127.0.0.1:9 (local)"},
        {{"7", "L", ModelKind::Ollama, "https://gpu.lan:11434//", "llama"}, "O", "Ollama · gpu.lan:11434"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(models::pane::tile_letter(c.m), c.letter) << c.m.id;
        EXPECT_EQ(models::pane::model_subtitle(c.m), c.subtitle) << c.m.id;
    }
    EXPECT_EQ(models::pane::target_label("zh-Hant"), "Traditional Chinese");
    // A code without a label of its own is shown unchanged.
    EXPECT_EQ(models::pane::target_label("pt-BR"), "pt-BR");
    config::set_thread_ui_language(0);
    EXPECT_EQ(models::pane::model_subtitle(cases[4].m), "Ollama · 本机 localhost:11434");
    EXPECT_EQ(models::pane::target_label("auto"), "中英互译（自动）");
    // This test has no fixture to restore the language, and the value would otherwise carry over
    // to later tests on this thread.
    config::set_thread_ui_language(2);

    Config c;
    EXPECT_FALSE(models::pane::effective_translate_model(c));
    // With models "1" and "4", an unset model_id gives the first, "4" gives its match, and "gone",
    // which matches nothing, falls back to "1". Only an empty list gives no model.
    c.models = {cases[0].m, cases[3].m};
    EXPECT_EQ(models::pane::effective_translate_model(c)->id, "1");
    c.translate.model_id = "4";
    EXPECT_EQ(models::pane::effective_translate_model(c)->id, "4");
    c.translate.model_id = "gone";
    EXPECT_EQ(models::pane::effective_translate_model(c)->id, "1");
}
