/*
 * Holds the Models pane's behaviour apart from drawing. The listeners change the state s or pass
 * the edit on to the config functions, and several then ask for a repaint. Tests and probes are
 * posted to the background executor, and their results are posted back to the main one, where
 * alive_ decides whether the pane still exists. start sets the first selection, and before_draw
 * repairs it and reloads the form ahead of each drawing. The free functions at the end derive row
 * texts and labels from the configuration.
 */
#include "models/pane/pane.hpp"

#include "config/store.hpp"
#include "models/pane/background.hpp"
#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::models::pane {

PaneModel::PaneModel(util::Executor& background, util::Executor& main) : background_(background), main_(main) {}

void PaneModel::start() {
    {
        // The inner scope releases this snapshot before load_form runs. With no models the
        // selection is left as it was.
        const auto snap = config::current();
        if (!snap->models.empty()) s.selected_id = snap->models.front().id;
    }
    load_form();
    refresh_ollama_status();
}

void PaneModel::before_draw() {
    if (s.selected_id) {
        const auto snap = config::current();
        bool found = false;
        for (const auto& m : snap->models) found = found || m.id == *s.selected_id;
        if (!found) {
            if (snap->models.empty()) s.selected_id.reset();
            else s.selected_id = snap->models.front().id;
        }
    }
    // Must follow the repair above, so that the form is loaded for a model that still exists.
    load_form();
    const uint64_t generation = config::UI_LANGUAGE_GENERATION.load();
    // Placeholders are translated again only when the language generation has moved, not at each
    // drawing.
    if (s.seen_language_generation != generation) {
        s.seen_language_generation = generation;
        s.name_placeholder = tr("如 DeepSeek", "e.g. DeepSeek");
        s.api_key_placeholder = tr("只存在本机密钥环", "Stored only in this computer's keyring");
        s.model_placeholder = tr("如 deepseek-chat", "e.g. deepseek-chat");
    }
}

void PaneModel::refresh_ollama_status() {
    std::vector<std::pair<std::string, std::string>> targets;
    {
        // The ids and URLs are copied out here, so the background task reads no configuration.
        const auto snap = config::current();
        for (const auto& m : snap->models)
            if (m.kind == config::ModelKind::Ollama) targets.emplace_back(m.id, m.base_url);
    }
    if (targets.empty()) return;
    std::weak_ptr<char> alive = alive_;
    // The background part must not touch this, as the pane may be gone by then. That is why the
    // executor is captured by its own reference, and it must outlive the task.
    background_.post([this, alive, targets, &main = main_] {
        auto results = probe_ollama(targets);
        main.post([this, alive, results] {
            // The lock only tells whether the pane exists at this moment; it doesn't keep it
            // alive. That is enough as long as the pane is also destroyed on the main thread, so
            // that nothing can happen between check and call.
            if (alive.lock()) apply_probe_results(*this, results);
        });
    });
}

void PaneModel::on_model_clicked(const std::string& id) { select_model(id); }

void PaneModel::on_add() { config::add_model(*this); }

void PaneModel::on_remove() { config::remove_model(*this); }

void PaneModel::on_test_clicked() {
    // test_connection reads the key from the keychain, so a key still being typed has to be stored
    // first.
    store_api_key();
    auto model = selected_model();
    if (!model) return;
    // A second click while a test is running starts nothing.
    if (s.status.kind == PaneStatus::Kind::Testing) return;
    s.status = {PaneStatus::Kind::Testing, {}, {}, {}};
    render();
    std::weak_ptr<char> alive = alive_;
    // The task takes a copy of the model; edits made during the test affect neither the request
    // nor the id the result is filed under.
    background_.post([this, alive, m = *model, &main = main_] {
        Status result = test_connection(m);
        main.post([this, alive, m, result] {
            if (alive.lock()) finish_test(*this, m, result);
        });
    });
}

// At most one dropdown is open: with 1 open, toggling 2 switches to 2, and toggling 2 again closes
// it.
void PaneModel::toggle_dropdown(uint8_t index) {
    if (s.open_dropdown == index) s.open_dropdown.reset();
    else s.open_dropdown = index;
    render();
}

void PaneModel::choose_option(const std::string& value, const std::function<void(const std::string&)>& handler) {
    s.open_dropdown.reset();
    handler(value);
    render();
}

void PaneModel::close_dropdown() {
    s.open_dropdown.reset();
    render();
}

void PaneModel::on_field_changed(config::ModelField field, const std::string& text, config::TextFieldEvent event) {
    if (event == config::TextFieldEvent::Changed) {
        switch (field) {
            case config::ModelField::Name: s.name_input = text; break;
            case config::ModelField::BaseUrl: s.base_url_input = text; break;
            case config::ModelField::Model: s.model_input = text; break;
        }
    }
    // Every event is passed on, while the input's text above is taken over only from Changed.
    config::update_model_field(*this, field, text, event);
}

void PaneModel::on_api_key_event(KeyEvent event, const std::string& text) {
    switch (event) {
        case KeyEvent::Changed:
            s.api_key_input = text;
            // Typing only marks the key as edited; store_api_key is called on Return, on loss of
            // focus or before a test, not at each keystroke.
            s.key_edited = true;
            break;
        case KeyEvent::Return:
        case KeyEvent::FocusLost: store_api_key(); break;
        case KeyEvent::Focused: break;
    }
}

void PaneModel::on_kind_chosen(const std::string& value) { config::update_model_kind(*this, value); }

void PaneModel::on_translate_model_chosen(const std::string& id) { config::update_translate_model(*this, id); }

void PaneModel::on_target_chosen(const std::string& target) { config::update_translate_target(*this, target); }

// Returns a copy, which stays valid when the configuration changes. A model_id that matches no
// model falls back like a missing one.
std::optional<config::ModelConfig> effective_translate_model(const config::Config& c) {
    if (c.translate.model_id)
        for (const auto& m : c.models)
            if (m.id == *c.translate.model_id) return m;
    if (c.models.empty()) return std::nullopt;
    return c.models.front();
}

std::string tile_letter(const config::ModelConfig& m) {
    switch (m.kind) {
        case config::ModelKind::Anthropic: return "A";
        case config::ModelKind::Ollama: return "O";
        case config::ModelKind::OpenAiCompatible: break;
    }
    // Decoding first takes a whole character instead of its first byte: "deepseek" gives "D".
    auto cps = util::decode_utf8(m.name);
    if (cps.empty()) return "?";
    std::string first;
    util::append_utf8(first, cps.front());
    return util::to_upper(first);
}

std::string model_subtitle(const config::ModelConfig& m) {
    if (m.kind != config::ModelKind::Ollama) {
        std::string kind = m.kind == config::ModelKind::Anthropic ? std::string("Anthropic")
                                                                  : tr("OpenAI 兼容接口", "OpenAI-Compatible API");
        return kind + " · " + m.model;
    }
    const std::string trimmed = util::trim_copy(m.base_url);
    std::string_view host = trimmed.empty() ? config::default_base_url(config::ModelKind::Ollama) : trimmed;
    while (host.starts_with("http://")) host.remove_prefix(7);
    while (host.starts_with("https://")) host.remove_prefix(8);
    while (host.ends_with('/')) host.remove_suffix(1);
    const bool local = trimmed.empty() || trimmed.find("localhost") != std::string::npos ||
                       trimmed.find("127.0.0.1") != std::string::npos || trimmed.find("[::1]") != std::string::npos;
    if (local) return trf("Ollama · 本机 {}", "Ollama · {} (local)", host);
    return "Ollama · " + std::string(host);
}

// The size must match the number of rows: a missing row would compile and leave an entry with
// empty texts.
const TargetOption TARGET_OPTIONS[10] = {
    {"中英互译（自动）", "Auto (Chinese ↔ English)", "auto"},
    {"英文", "English", "en"},
    {"简体中文", "Simplified Chinese", "zh-Hans"},
    {"繁体中文", "Traditional Chinese", "zh-Hant"},
    {"日文", "Japanese", "ja"},
    {"韩文", "Korean", "ko"},
    {"法文", "French", "fr"},
    {"德文", "German", "de"},
    {"西班牙文", "Spanish", "es"},
    {"俄文", "Russian", "ru"},
};

std::string target_label(std::string_view value) {
    for (const auto& o : TARGET_OPTIONS)
        if (o.value == value) return tr(o.zh, o.en);
    return std::string(value);
}

}  // namespace tovra::models::pane
