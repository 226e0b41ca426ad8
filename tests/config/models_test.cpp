/*
 * Tests the model settings from end to end: a fake pane holds the form state, the config functions
 * change the store and config.json, and a simulated keychain holds the API keys. The pane's
 * selected_id says which model is chosen and form_id which one the input fields show; edits count
 * while the two agree. Keys live in the keychain under "model:" plus the model id, not in the
 * config, so adding and removing models must keep both places in step, also when one of them
 * fails.
 */
#include <gtest/gtest.h>

#include <map>

#include "config/keychain.hpp"
#include "config/models.hpp"
#include "platform/keychain.hpp"
#include "test_support.hpp"

using namespace tovra;
using namespace tovra::test;
using config::Config;
using config::ModelConfig;
using config::ModelKind;
using config::TextFieldEvent;
using config::current;
using models::pane::ModelsPaneState;
using platform::KeychainFailure;

namespace {

// Supplies the hooks that the base class leaves open and counts renders and probe starts.
// select_model() and store_api_key() aren't replaced here, so the tests run the program's own code
// for them. state() returns a reference, which lets a test prepare fields and see what that code
// did to them.
struct FakeModelsPane : models::pane::ModelsPane {
    ModelsPaneState s;
    int renders = 0;
    int probes_started = 0;
    ModelsPaneState& state() override { return s; }
    void render() override { ++renders; }
    void probe_ollama_models() override { ++probes_started; }
};

const std::string SERVICE = "dev.tovra.launcher";

class ModelSettings : public StoreTest {
protected:
    void SetUp() override {
        // The base fixture is set up first, since seed() needs its store. The keychain is then
        // replaced for each test, so keys from an earlier one can't show up.
        StoreTest::SetUp();
        sim = std::make_shared<platform::SimKeychain>();
        platform::set_keychain(sim);
    }
    // Puts models into the store (and the file) and points the pane at the first.
    void seed(std::vector<ModelConfig> models, std::optional<std::string> translate_id = {}) {
        // ASSERT_TRUE returns from seed() alone, not from the calling test, so after a failed
        // update the test goes on with a form that wasn't filled.
        ASSERT_TRUE(config::update([&](Config& c) {
            c.models = models;
            c.translate.model_id = translate_id;
        }));
        // With form_id cleared, no model counts as shown. A loop that seeds the same id again, as
        // the kind-switch test does with "mk", thus starts from an unfilled form.
        pane.s.form_id.reset();
        pane.select_model(models.front().id);
        // Set to zero last, so that renders caused by the selection don't count towards a test's
        // own number.
        pane.renders = 0;
    }
    std::optional<std::string> key(const std::string& id) {
        // Looks into the simulation directly instead of calling keychain::get(), so that checking
        // a key doesn't add to the reads counted by the wrapper in the Ollama test.
        auto items = sim->items();
        auto it = items.find({SERVICE, "model:" + id});
        return it == items.end() ? std::nullopt : std::optional<std::string>(it->second);
    }

    std::shared_ptr<platform::SimKeychain> sim;
    FakeModelsPane pane;
};

// An empty url stands for the default address of the kind. The model name is "gpt" throughout,
// which the field-edit test relies on to see that an edit was ignored.
ModelConfig model(std::string id, ModelKind kind = ModelKind::OpenAiCompatible, std::string url = "") {
    return {id, "name-" + id, kind, url.empty() ? std::string(config::default_base_url(kind)) : url, "gpt"};
}

}  // namespace

TEST(ModelRecords, IdsAndReading) {
    using std::chrono::milliseconds;
    using std::chrono::system_clock;
    EXPECT_EQ(config::make_model_id(system_clock::time_point{}), "m0");
    // The id is "m" plus the milliseconds since the epoch in lowercase hex. A time before the
    // epoch counts as 0, so -5 gives "m0" and no minus sign gets into an id.
    EXPECT_EQ(config::make_model_id(system_clock::time_point{milliseconds(0x18f3a2b4c5d)}), "m18f3a2b4c5d");
    EXPECT_EQ(config::make_model_id(system_clock::time_point{milliseconds(-5)}), "m0");

    // Unknown keys are accepted, but a model entry with a missing, null or repeated field makes
    // the whole config unreadable. In translate, model_id may be null while target may not.
    struct Case {
        const char* json;
        bool readable;
    } cases[] = {
        {R"({"models":[{"id":"a","name":"","kind":"ollama","base_url":"","model":"","extra":1}]})", true},
        {R"({"models":[{"id":"a","name":"","kind":"ollama","base_url":""}]})", false},         // no `model`
        {R"({"models":[{"id":"a","name":"","kind":"openai","base_url":"","model":""}]})", false},  // selector value
        {R"({"models":[{"id":null,"name":"","kind":"ollama","base_url":"","model":""}]})", false},
        {R"({"models":[{"id":"a","id":"b","name":"","kind":"ollama","base_url":"","model":""}]})", false},
        {R"({"translate":{"target":null}})", false},
        {R"({"translate":{"target":"ja","target":"ja"}})", false},
        {R"({"translate":{"model_id":null,"target":"de","x":[]}})", true},
    };
    for (const auto& c : cases) EXPECT_EQ(Config::deserialize(c.json).has_value(), c.readable) << c.json;

    // An empty section is filled with defaults on reading, and the writer then spells them out,
    // null model_id included.
    auto empty_translate = Config::deserialize(R"({"translate":{}})");
    ASSERT_TRUE(empty_translate);
    EXPECT_EQ(empty_translate->translate, config::TranslateConfig{});
    const std::string text = *empty_translate->to_pretty_json();
    EXPECT_NE(text.find("\"models\": [],\n  \"translate\": {\n    \"model_id\": null,\n    \"target\": \"auto\"\n  }"),
              std::string::npos)
        << text;
}

TEST_F(ModelSettings, AddModelWritesADefaultEntryInTheUiLanguageAndSelectsIt) {
    for (bool english : {true, false}) {
        // A fresh start: updates apply to the file, so it goes too.
        fs::remove(dir / "config.json");
        config::ConfigStore::global().reset_for_tests(Config{});
        // The pane is replaced as well, since its selection still names the model added in the
        // round before.
        pane = FakeModelsPane{};
        config::store_ui_is_english(english);
        config::add_model(pane);
        // Read back from the file, so the checks cover what was saved and not just the copy in
        // memory.
        const Config c = file_config();
        ASSERT_EQ(c.models.size(), 1u);
        const ModelConfig& m = c.models[0];
        EXPECT_TRUE(m.id.starts_with("m")) << m.id;
        EXPECT_EQ(m.name, english ? "New Model" : "新模型");
        EXPECT_EQ(m.kind, ModelKind::OpenAiCompatible);
        EXPECT_EQ(m.base_url, "https://api.openai.com/v1");
        EXPECT_EQ(m.model, "");
        EXPECT_EQ(pane.s.selected_id, m.id);
        EXPECT_EQ(pane.s.form_id, m.id);
        EXPECT_EQ(pane.s.name_input, m.name);
        EXPECT_EQ(pane.s.base_url_input, m.base_url);
        EXPECT_EQ(pane.s.api_key_input, "");
        EXPECT_GE(pane.renders, 1);
    }
    // The file uses "open_ai_compatible", while the selector in the form uses "openai" for the
    // same kind. The two spellings aren't interchangeable, as the reading and kind-switch cases
    // show.
    EXPECT_NE(file_text().find("\"kind\": \"open_ai_compatible\""), std::string::npos);
}

TEST_F(ModelSettings, AddModelFirstStoresTheKeyTypedForTheSelectedModel) {
    seed({model("ma")});
    // The typed key hasn't been stored yet. add_model() must save it under "ma" before the
    // selection moves on, or the text would be lost when the form is refilled. The spaces and the
    // line break around it are trimmed.
    pane.s.api_key_input = "  sk-typed \n";
    pane.s.key_edited = true;
    config::add_model(pane);
    EXPECT_EQ(key("ma"), "sk-typed");
    EXPECT_EQ(current()->models.size(), 2u);
    EXPECT_NE(pane.s.selected_id, "ma");
    EXPECT_FALSE(pane.s.key_edited);
    EXPECT_EQ(pane.s.api_key_input, "");  // the new model has no key

    // A failed save keeps the selection and says why.
    block_config_file();
    // Adding selects the new model after a successful save, so a failure must leave this id and
    // the count of 2 in place.
    const auto before = pane.s.selected_id;
    config::add_model(pane);
    EXPECT_EQ(pane.s.selected_id, before);
    EXPECT_TRUE(pane.s.status.text().starts_with("保存设置失败：保存 ")) << pane.s.status.text();
    EXPECT_EQ(current()->models.size(), 2u);
}

TEST_F(ModelSettings, RemoveModel) {
    struct Case {
        const char* what;
        std::vector<std::string> ids;
        std::optional<std::string> translate_before;
        std::optional<std::string> translate_after;
        std::optional<std::string> selected_after;
    } cases[] = {
        {"the translation model", {"ma", "mb"}, "ma", std::nullopt, "mb"},
        {"another model", {"ma", "mb"}, "mb", "mb", "mb"},
        {"the only model", {"ma"}, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<ModelConfig> ms;
        for (const auto& id : c.ids) ms.push_back(model(id));
        ms.push_back(model("ma"));  // a repeated id (hand-edited file) goes too
        // The list now holds one model more than c.ids. For {"ma", "mb"} it is ma, mb, ma;
        // removing "ma" takes two of the three and leaves 1, which is the ids.size() - 1 checked
        // below.
        seed(ms, c.translate_before);
        ASSERT_TRUE(keychain::set(SERVICE, "model:ma", "sk-a"));
        // These leftovers are planted so that the checks can see them go: a probe result for the
        // removed id, an unsaved key edit and an old error.
        pane.s.probes["ma"] = models::pane::ProbeResult::Online;
        pane.s.key_edited = true;
        pane.s.status = models::pane::PaneStatus::failed("old");
        config::remove_model(pane);
        const Config f = file_config();
        for (const auto& m : f.models) EXPECT_NE(m.id, "ma");
        EXPECT_EQ(f.models.size(), c.ids.size() - 1);
        // The translation model is cleared when it was the removed one and kept when it names
        // another: "ma" becomes empty, "mb" stays.
        EXPECT_EQ(f.translate.model_id, c.translate_after);
        EXPECT_EQ(key("ma"), std::nullopt);
        // The selection moves to a model that is left, or becomes empty when none is, and the form
        // follows it.
        EXPECT_EQ(pane.s.selected_id, c.selected_after);
        EXPECT_EQ(pane.s.form_id, c.selected_after);
        EXPECT_EQ(pane.s.status.text(), "");
        EXPECT_FALSE(pane.s.key_edited);
        EXPECT_FALSE(pane.s.probes.count("ma"));
        if (!c.selected_after) {
            EXPECT_EQ(pane.s.name_input, "");
            EXPECT_EQ(pane.s.base_url_input, "");
            EXPECT_NE(file_text().find("\"models\": []"), std::string::npos);
        }
        // Removal changes the store, the keychain and the form, but draws once, at most after all
        // of them have an outcome to show.
        EXPECT_EQ(pane.renders, 1);
    }
}

TEST_F(ModelSettings, RemoveModelKeepsEverythingWhenTheKeychainRefusesAndRestoresTheKeyWhenTheSaveFails) {
    seed({model("ma"), model("mb")});
    ASSERT_TRUE(keychain::set(SERVICE, "model:ma", "sk-secret-a"));
    const std::string before = file_text();

    config::with_ui_language(1, [&] {
        // The key is deleted before the config is saved, so a refusal here stops the removal while
        // the model is still listed. Otherwise a key could stay behind with no model pointing to
        // it.
        sim->fail_next_remove({KeychainFailure::Other, "denied"});
        config::remove_model(pane);
    });
    EXPECT_EQ(pane.s.status.text(), "Couldn't delete from the keyring (dev.tovra.launcher / model:ma): denied");
    EXPECT_EQ(file_text(), before);
    EXPECT_EQ(pane.s.selected_id, "ma");
    EXPECT_EQ(key("ma"), "sk-secret-a");

    block_config_file();
    // This time the key is deleted and then the save fails. The removal must therefore hold on to
    // the old value long enough to store it again.
    config::remove_model(pane);
    EXPECT_TRUE(pane.s.status.text().starts_with("保存设置失败：保存 ")) << pane.s.status.text();
    // The value that was held for putting back must not end up in a text shown to the user.
    EXPECT_EQ(pane.s.status.text().find("sk-secret-a"), std::string::npos);
    EXPECT_EQ(current()->models.size(), 2u);
    EXPECT_EQ(key("ma"), "sk-secret-a");  // put back: the model that stays listed keeps its key
    EXPECT_EQ(pane.s.selected_id, "ma");
}

TEST_F(ModelSettings, AnOllamaModelsKeyIsDeletedOnRemovalButNeverRead) {
    // Counts the reads of each account and passes every call on.
    struct Counting : platform::Keychain {
        // The wrapper shares the fixture's simulation, so key() still sees what is stored or
        // removed through it.
        std::shared_ptr<platform::SimKeychain> inner;
        std::map<std::string, int> reads;
        platform::KeychainResult<std::optional<std::string>> find(const std::string& s, const std::string& a) override {
            ++reads[a];
            return inner->find(s, a);
        }
        platform::KeychainResult<void> store(const std::string& s, const std::string& a, const std::string& v) override {
            return inner->store(s, a, v);
        }
        platform::KeychainResult<bool> remove(const std::string& s, const std::string& a) override {
            return inner->remove(s, a);
        }
    };
    auto counting = std::make_shared<Counting>();
    counting->inner = sim;
    platform::set_keychain(counting);
    // A key for an Ollama model can be left from a time when the entry had another kind. It is
    // stored before seed() selects "mo", so a read while the form is filled would be counted too.
    ASSERT_TRUE(keychain::set(SERVICE, "model:mo", "left-over"));
    seed({model("mo", ModelKind::Ollama), model("ma")});
    config::remove_model(pane);
    EXPECT_EQ(key("mo"), std::nullopt);
    // Both the selection in seed() and the removal are covered. operator[] creates an entry with 0
    // when the account was never read, so a missing one passes.
    EXPECT_EQ(counting->reads["model:mo"], 0);
    EXPECT_EQ(pane.s.selected_id, "ma");
    platform::set_keychain(sim);
}

TEST_F(ModelSettings, KindSwitchReplacesOnlyAnUncustomisedAddress) {
    struct Case {
        ModelKind from;
        std::string url;
        const char* selector;
        ModelKind to;
        std::string url_after;
        // False when the selector names the current kind or isn't a known value; in both cases
        // nothing is written or probed.
        bool saves;
    } cases[] = {
        {ModelKind::OpenAiCompatible, "https://api.openai.com/v1/", "ollama", ModelKind::Ollama,
         "http://localhost:11434", true},
        {ModelKind::OpenAiCompatible, " https://api.anthropic.com// ", "anthropic", ModelKind::Anthropic,
         "https://api.anthropic.com", true},
        {ModelKind::OpenAiCompatible, "https://llm.example.com/v1", "ollama", ModelKind::Ollama,
         "https://llm.example.com/v1", true},
        {ModelKind::Anthropic, " \t", "openai", ModelKind::OpenAiCompatible, "https://api.openai.com/v1", true},
        {ModelKind::Ollama, "http://localhost:11434", "ollama", ModelKind::Ollama, "http://localhost:11434", false},
        {ModelKind::Ollama, "http://localhost:11434", "open_ai_compatible", ModelKind::Ollama,
         "http://localhost:11434", false},  // not a selector value
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url + " -> " + c.selector);
        ModelConfig m = model("mk", c.from);
        m.base_url = c.url;
        seed({m});
        // seed() has just written the file, so it is deleted to let its existence show whether the
        // switch saved.
        fs::remove(dir / "config.json");
        pane.s.status = models::pane::PaneStatus::failed("old");
        // The pane lives through all cases and its count keeps growing, so each case compares with
        // the number at its start.
        const int probes = pane.probes_started;
        config::update_model_kind(pane, c.selector);
        EXPECT_EQ(fs::exists(dir / "config.json"), c.saves);
        EXPECT_EQ(current()->models[0].kind, c.to);
        EXPECT_EQ(current()->models[0].base_url, c.url_after);
        if (c.saves) {
            EXPECT_EQ(pane.s.status.text(), "");
            EXPECT_EQ(pane.s.base_url_input, c.url_after);
            // A saved switch starts one probe whatever the new kind is, and also when the address
            // was kept.
            EXPECT_EQ(pane.probes_started, probes + 1);
        } else {
            EXPECT_EQ(pane.probes_started, probes);
        }
    }
}

TEST_F(ModelSettings, FieldEditsAreStoredUntrimmedOnlyWhileTheFormShowsTheSelection) {
    seed({model("ma"), model("mb")});
    config::update_model_field(pane, config::ModelField::Name, " My model ", TextFieldEvent::Changed);
    // Model fields are saved while typing, so Return brings nothing new and is ignored. The
    // extension alias works the other way round and waits for Return or loss of focus.
    config::update_model_field(pane, config::ModelField::Model, "ignored", TextFieldEvent::Return);
    config::update_model_field(pane, config::ModelField::BaseUrl, "http://x/", TextFieldEvent::Changed);
    EXPECT_EQ(file_config().models[0].name, " My model ");
    EXPECT_EQ(file_config().models[0].model, "gpt");
    EXPECT_EQ(file_config().models[0].base_url, "http://x/");
    config::update_model_field(pane, config::ModelField::Name, "", TextFieldEvent::Changed);
    EXPECT_NE(file_text().find("\"name\": \"\""), std::string::npos);
    // Three edits were accepted, Name, BaseUrl and the emptied Name, with one render each. The
    // ignored Return added none.
    EXPECT_EQ(pane.renders, 3);

    // While the form is being filled for another model, its text changes are not edits.
    pane.s.selected_id = "mb";
    config::update_model_field(pane, config::ModelField::Name, "name-ma", TextFieldEvent::Changed);
    EXPECT_EQ(current()->models[1].name, "name-mb");
    EXPECT_EQ(pane.renders, 3);
}

TEST_F(ModelSettings, TranslationChoicesAreStoredUncheckedAndCloseTheDropdown) {
    seed({model("ma")});
    pane.s.open_dropdown = models::pane::DROPDOWN_TARGET;
    config::update_translate_target(pane, "ja");
    EXPECT_EQ(file_config().translate.target, "ja");
    EXPECT_EQ(pane.s.open_dropdown, std::nullopt);
    // The id isn't compared with a list of known languages; the text is stored as given.
    config::update_translate_target(pane, "klingon");
    config::update_translate_model(pane, "ma");
    EXPECT_EQ(file_config().translate, (config::TranslateConfig{"ma", "klingon"}));

    block_config_file();
    pane.s.open_dropdown = models::pane::DROPDOWN_TRANSLATE_MODEL;
    config::with_ui_language(1, [&] { config::update_translate_model(pane, "zz"); });
    EXPECT_TRUE(pane.s.status.text().starts_with("Couldn't save settings: Couldn't save ")) << pane.s.status.text();
    // The dropdown closes although the save failed, so the status text is what tells the user. The
    // stored choice stays "ma", not "zz".
    EXPECT_EQ(pane.s.open_dropdown, std::nullopt);
    EXPECT_EQ(current()->translate.model_id, "ma");
}

TEST_F(ModelSettings, FormShowsTheStoredKeyOrTheKeychainError) {
    ASSERT_TRUE(keychain::set(SERVICE, "model:mb", "sk-b"));
    // The key exists, so the empty input for "mo" below shows that it wasn't read, and not that
    // there was nothing to read.
    ASSERT_TRUE(keychain::set(SERVICE, "model:mo", "never-read"));
    seed({model("ma"), model("mb"), model("mo", ModelKind::Ollama)});
    pane.select_model("mb");
    EXPECT_EQ(pane.s.api_key_input, "sk-b");
    pane.select_model("mo");
    EXPECT_EQ(pane.s.api_key_input, "");
    // Armed just before the selection that should meet it. The form then shows an empty key, and
    // the error in the status keeps that apart from a model without one.
    sim->fail_next_find({KeychainFailure::Other, "locked"});
    config::with_ui_language(1, [&] { pane.select_model("ma"); });
    EXPECT_EQ(pane.s.api_key_input, "");
    EXPECT_EQ(pane.s.status.text(), "Couldn't read from the keyring (dev.tovra.launcher / model:ma): locked");
    // An emptied key input deletes the stored key.
    pane.select_model("mb");
    // Blanks are trimmed first, so this counts as an emptied input and deletes the key instead of
    // storing two spaces.
    pane.s.api_key_input = "  ";
    pane.s.key_edited = true;
    pane.store_api_key();
    // An Ok text is picked in the language of the drawing.
    EXPECT_EQ(pane.s.status.text(), "已从密钥环删除 Key");
    config::with_ui_language(1, [&] { EXPECT_EQ(pane.s.status.text(), "Key removed from the keyring"); });
    EXPECT_EQ(key("mb"), std::nullopt);
}
