#pragma once
// Model and translation settings (`models`, `translate`) and the changes the
// Models pane makes to them. API keys live only in the keychain, under
// "dev.tovra.launcher" / "model:<id>".

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "config/views.hpp"

namespace tovra::models::pane {

enum class ProbeResult { Online, Offline };

// The status line beside Test Connection. An Ok status keeps both languages
// and shows the one of the moment it is drawn; an Error keeps the text made
// when it failed.
struct PaneStatus {
    enum class Kind : uint8_t { Idle, Testing, Ok, Error } kind = Kind::Idle;
    std::string zh, en;  // Ok
    std::string error;   // Error

    static PaneStatus ok(std::string zh, std::string en) { return {Kind::Ok, std::move(zh), std::move(en), {}}; }
    static PaneStatus failed(std::string text) { return {Kind::Error, {}, {}, std::move(text)}; }
    // The text to draw now: empty for Idle, the Ok half of the UI language,
    // the Error text; Testing is drawn by the pane ("Connecting…").
    std::string text() const;
};

// The dropdowns of the page, by the index that `open_dropdown` holds.
inline constexpr uint8_t DROPDOWN_KIND = 0;
inline constexpr uint8_t DROPDOWN_TRANSLATE_MODEL = 1;
inline constexpr uint8_t DROPDOWN_TARGET = 2;

// What the Models pane shows; lives and changes on the UI thread.
struct ModelsPaneState {
    std::optional<uint64_t> seen_language_generation;
    PaneStatus status;
    std::optional<std::string> selected_id;
    std::optional<std::string> form_id;  // the model whose values the form shows
    bool key_edited = false;
    std::optional<uint8_t> open_dropdown;  // none: every dropdown closed
    std::map<std::string, ProbeResult> probes;
    std::string name_input;
    std::string base_url_input;
    std::string model_input;
    std::string api_key_input;
    // Placeholders of the name, API key and model inputs, in the UI language
    // of the last language change.
    std::string name_placeholder, api_key_placeholder, model_placeholder;
};

// The Settings › Models pane. The window implements state, render and the
// background probe; the form operations below work on the state.
class ModelsPane {
public:
    virtual ~ModelsPane() = default;
    virtual ModelsPaneState& state() = 0;
    virtual void render() = 0;
    // Starts one background task probing every Ollama model's server and
    // recording the results; returns at once.
    virtual void probe_ollama_models() = 0;

    // A copy of the first model in config::current with the selected id.
    std::optional<config::ModelConfig> selected_model();
    // When the key input was edited: stores the trimmed key for the selected
    // model (an empty key deletes it) and shows the outcome in the status line.
    void store_api_key();
    // Fills the form with the selected model's values and stored key, unless
    // it already shows that model.
    void load_form();
    void select_model(const std::string& id);
};

}  // namespace tovra::models::pane

namespace tovra::config {

// The three default addresses, which also count as "not customised".
std::string_view default_base_url(ModelKind kind);
// The kind selector's value ("anthropic", "openai", "ollama"), exact bytes.
std::optional<ModelKind> kind_from_selector(std::string_view value);
// "m" and the milliseconds since the Unix epoch in lower-case hexadecimal
// (0 before the epoch).
std::string make_model_id(std::chrono::system_clock::time_point now);
// The keychain account of a model's API key.
std::string model_key_account(std::string_view id);

enum class ModelField { Name, BaseUrl, Model };

using models::pane::ModelsPane;

void add_model(ModelsPane& pane);
// Removes the selected model and its key. When the save fails, the key is put
// back, so the model that stays listed keeps it.
void remove_model(ModelsPane& pane);
// Only TextFieldEvent::Changed counts; the text is stored untrimmed.
void update_model_field(ModelsPane& pane, ModelField field, std::string_view text, TextFieldEvent event);
void update_model_kind(ModelsPane& pane, std::string_view selector_value);
void update_translate_model(ModelsPane& pane, std::string_view model_id);
void update_translate_target(ModelsPane& pane, std::string_view target);

}  // namespace tovra::config
