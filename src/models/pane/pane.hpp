#pragma once
// The Models pane without a toolkit: its state, the listeners the page's
// elements call, and the tasks that bring test and probe results back. The
// settings page draws it and forwards events; tests drive it directly.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/models.hpp"
#include "config/views.hpp"
#include "util/executor.hpp"

namespace tovra::models::pane {

// Events of the API key input.
enum class KeyEvent { Changed, Focused, Return, FocusLost };

class PaneModel final : public ModelsPane {
public:
    // Tests and probes run on `background`; their results come back on
    // `main`, the thread that owns the pane.
    PaneModel(util::Executor& background, util::Executor& main);

    ModelsPaneState s;
    // Asks the page to draw again.
    std::function<void()> repaint = [] {};

    ModelsPaneState& state() override { return s; }
    void render() override { repaint(); }
    void probe_ollama_models() override { refresh_ollama_status(); }

    // The selection from config::current (the first model), the form, and
    // the first reachability probe.
    void start();
    // Run before every drawing: a vanished selection moves to the first
    // model, the form follows the selection, placeholders follow the UI
    // language.
    void before_draw();
    // Starts one probe of every Ollama model's server.
    void refresh_ollama_status();

    void on_model_clicked(const std::string& id);
    void on_add();
    void on_remove();
    void on_test_clicked();
    void toggle_dropdown(uint8_t index);
    void choose_option(const std::string& value, const std::function<void(const std::string&)>& handler);
    void close_dropdown();
    // The user's edit of the name, base URL or model input.
    void on_field_changed(config::ModelField field, const std::string& text, config::TextFieldEvent event);
    void on_api_key_event(KeyEvent event, const std::string& text = {});

    // The dropdowns' handlers.
    void on_kind_chosen(const std::string& value);
    void on_translate_model_chosen(const std::string& id);
    void on_target_chosen(const std::string& target);

private:
    util::Executor& background_;
    util::Executor& main_;
    // Tasks hold a weak handle: a result that arrives after the pane is gone
    // is dropped.
    std::shared_ptr<char> alive_ = std::make_shared<char>();
};

// The model whose row carries "Default": the translate model_id's entry, else
// the first model; none without models.
std::optional<config::ModelConfig> effective_translate_model(const config::Config& c);

// The row tile's letter: "A", "O", or the OpenAI-compatible name's first
// character upper-cased ("?" for an empty name).
std::string tile_letter(const config::ModelConfig& m);
// The row's second line: "Anthropic · claude-…", "Ollama · 本机 localhost:11434".
std::string model_subtitle(const config::ModelConfig& m);

struct TargetOption {
    std::string_view zh, en, value;
};
extern const TargetOption TARGET_OPTIONS[10];
// The label of a target code, or the code itself when no option has it.
std::string target_label(std::string_view value);

}  // namespace tovra::models::pane
