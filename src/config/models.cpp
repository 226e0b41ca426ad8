/*
 * Carries out the operations of the Models page: filling the form, moving API keys to and from the
 * keychain, and saving changes to models and translation through update. The pane's state ties
 * them together: selected_id is the chosen model, form_id the one whose values fill the inputs,
 * and key_edited marks a typed key not yet stored. Selecting or adding a model stores such a key
 * first, because it belongs to the model selected until then. Failures appear as text in the
 * status line.
 */
#include "config/models.hpp"

#include "config/keychain.hpp"
#include "config/store.hpp"
#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::models::pane {

namespace {
const std::string SERVICE(keychain::SERVICE_MODELS);
}

std::string PaneStatus::text() const {
    switch (kind) {
        case Kind::Ok: return config::is_english() ? en : zh;
        case Kind::Error: return error;
        default: return {};
    }
}

// Gives nullopt also when the selected id is no longer in the config, so callers check the result
// rather than selected_id alone.
std::optional<config::ModelConfig> ModelsPane::selected_model() {
    const auto& id = state().selected_id;
    if (!id) return std::nullopt;
    const auto snap = config::current();
    for (const auto& m : snap->models)
        if (m.id == *id) return m;
    return std::nullopt;
}

void ModelsPane::store_api_key() {
    auto& s = state();
    if (!s.key_edited) return;
    auto model = selected_model();
    if (!model) return;
    const std::string key = util::trim_copy(s.api_key_input);
    const std::string account = config::model_key_account(model->id);
    const Status r = key.empty() ? keychain::remove(SERVICE, account) : keychain::set(SERVICE, account, key);
    if (r) s.status = key.empty() ? PaneStatus::ok("已从密钥环删除 Key", "Key removed from the keyring")
                                  : PaneStatus::ok("Key 已存入密钥环", "Key saved to the keyring");
    else s.status = PaneStatus::failed(r.error().to_string());
    // Cleared after a failure as well, so the same text is not sent again until the flag is set
    // anew.
    s.key_edited = false;
    render();
}

void ModelsPane::load_form() {
    auto& s = state();
    // Filling the form again would overwrite what the user has typed for the model it already
    // shows.
    if (s.form_id == s.selected_id) return;
    auto model = selected_model();
    s.name_input = model ? model->name : std::string();
    s.base_url_input = model ? model->base_url : std::string();
    s.model_input = model ? model->model : std::string();
    s.api_key_input.clear();
    if (model && model->kind != config::ModelKind::Ollama) {
        auto key = keychain::get(SERVICE, config::model_key_account(model->id));
        if (!key) s.status = PaneStatus::failed(key.error().to_string());
        else if (*key) s.api_key_input = **key;
    }
    // Filling the input is not an edit. Were the flag left set after a failed read, the next
    // store_api_key would take the empty input as a wish to delete the stored key.
    s.key_edited = false;
    s.form_id = s.selected_id;
}

void ModelsPane::select_model(const std::string& id) {
    // Must come before selected_id changes, since store_api_key derives the account from it;
    // later, the typed key would land under the newly chosen model.
    store_api_key();
    auto& s = state();
    s.selected_id = id;
    // Cleared before load_form, which may put a failed key read here.
    s.status = {};
    s.open_dropdown.reset();
    load_form();
    render();
}

}  // namespace tovra::models::pane

namespace tovra::config {

namespace {

const std::string SERVICE(keychain::SERVICE_MODELS);

std::string save_failure(const Error& e) { return tr("保存设置失败：", "Couldn't save settings: ") + e.to_string(); }

// A success leaves the status as it is, so a caller that wants an old message gone clears it
// first.
void report_failed_save(ModelsPane& pane, const Status& r) {
    if (!r) pane.state().status = models::pane::PaneStatus::failed(save_failure(r.error()));
}

// The pointer leads into c.models and holds only until that vector changes.
ModelConfig* find_model(Config& c, const std::string& id) {
    for (auto& m : c.models)
        if (m.id == id) return &m;
    return nullptr;
}

bool is_customised(std::string_view base_url) {
    std::string_view u = util::trim(base_url);
    while (u.ends_with('/')) u.remove_suffix(1);
    if (u.empty()) return false;
    for (auto k : {ModelKind::Anthropic, ModelKind::OpenAiCompatible, ModelKind::Ollama})
        if (u == default_base_url(k)) return false;
    return true;
}

}  // namespace

std::string_view default_base_url(ModelKind kind) {
    switch (kind) {
        case ModelKind::Anthropic: return "https://api.anthropic.com";
        case ModelKind::OpenAiCompatible: return "https://api.openai.com/v1";
        case ModelKind::Ollama: return "http://localhost:11434";
    }
    return {};
}

std::optional<ModelKind> kind_from_selector(std::string_view value) {
    if (value == "anthropic") return ModelKind::Anthropic;
    if (value == "openai") return ModelKind::OpenAiCompatible;
    if (value == "ollama") return ModelKind::Ollama;
    return std::nullopt;
}

std::string make_model_id(std::chrono::system_clock::time_point now) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    unsigned __int128 n = ms > 0 ? static_cast<unsigned __int128>(ms) : 0;
    std::string digits;
    // Takes four bits a round, lowest first, and puts each digit in front: 255 gives "mff". The
    // body runs at least once, so zero gives "m0" rather than a bare "m".
    do {
        digits.insert(digits.begin(), "0123456789abcdef"[static_cast<unsigned>(n & 0xF)]);
        n >>= 4;
    } while (n != 0);
    return "m" + digits;
}

std::string model_key_account(std::string_view id) { return "model:" + std::string(id); }

void add_model(ModelsPane& pane) {
    pane.store_api_key();
    ModelConfig entry;
    entry.id = make_model_id(std::chrono::system_clock::now());
    entry.name = tr("新模型", "New Model");
    entry.kind = ModelKind::OpenAiCompatible;
    entry.base_url = std::string(default_base_url(ModelKind::OpenAiCompatible));
    auto r = update([entry](Config& c) { c.models.push_back(entry); });
    if (r) {
        // select_model finds the entry through config::current, so it can run only once the save
        // has succeeded.
        pane.select_model(entry.id);
    } else {
        report_failed_save(pane, r);
        pane.render();
    }
}

void remove_model(ModelsPane& pane) {
    auto model = pane.selected_model();
    if (!model) return;
    auto& s = pane.state();
    const std::string account = model_key_account(model->id);
    // Kept in memory only, to put the key back should the save fail. A key
    // that cannot be read cannot be restored; the removal goes on as before.
    // An Ollama model's key is never read, only deleted.
    std::optional<std::string> saved_key;
    if (model->kind != ModelKind::Ollama)
        if (auto key = keychain::get(SERVICE, account); key && *key) saved_key = **key;
    // The key goes before the config entry; if it can't be deleted, the config stays untouched and
    // the model remains listed.
    if (auto del = keychain::remove(SERVICE, account); !del) {
        s.status = models::pane::PaneStatus::failed(del.error().to_string());
        pane.render();
        return;
    }
    const std::string id = model->id;
    auto r = update([id](Config& c) {
        std::erase_if(c.models, [&](const ModelConfig& m) { return m.id == id; });
        // Without this, translation would keep pointing at a model that is gone.
        if (c.translate.model_id == id) c.translate.model_id.reset();
    });
    if (r) {
        s.status = {};
    } else {
        std::string text = save_failure(r.error());
        if (saved_key) {
            if (auto back = keychain::set(SERVICE, account, *saved_key); !back)
                text += trf("（Key 也没能放回密钥环：{}，请在表单里重新粘贴）",
                                     " (and the key couldn't be put back into the keyring: {}; paste it again in the form)",
                                     back.error().to_string());
        }
        s.status = models::pane::PaneStatus::failed(std::move(text));
    }
    s.probes.erase(id);
    // Drops a key typed for this model; otherwise the next store_api_key would save it under the
    // model selected below.
    s.key_edited = false;
    {
        const auto snap = current();
        if (snap->models.empty()) s.selected_id.reset();
        else s.selected_id = snap->models.front().id;
    }
    // After a failed save the first model may be the one the form already shows, and its inputs
    // are then left alone.
    pane.load_form();
    pane.render();
}

void update_model_field(ModelsPane& pane, ModelField field, std::string_view text, TextFieldEvent event) {
    if (event != TextFieldEvent::Changed) return;
    auto& s = pane.state();
    // load_form sets form_id last, so a change that arrives while the form still belongs to
    // another model is dropped instead of being written into the selected one.
    if (!s.selected_id || s.form_id != s.selected_id) return;
    auto r = update([id = *s.selected_id, field, value = std::string(text)](Config& c) {
        ModelConfig* m = find_model(c, id);
        if (!m) return;
        switch (field) {
            case ModelField::Name: m->name = value; break;
            case ModelField::BaseUrl: m->base_url = value; break;
            case ModelField::Model: m->model = value; break;
        }
    });
    report_failed_save(pane, r);
    pane.render();
}

void update_model_kind(ModelsPane& pane, std::string_view selector_value) {
    const auto kind = kind_from_selector(selector_value);
    if (!kind) return;
    auto model = pane.selected_model();
    if (!model || model->kind == *kind) return;
    const bool customised = is_customised(model->base_url);
    auto& s = pane.state();
    auto r = update([id = *s.selected_id, kind = *kind, customised](Config& c) {
        ModelConfig* m = find_model(c, id);
        if (!m) return;
        m->kind = kind;
        if (!customised) m->base_url = std::string(default_base_url(kind));
    });
    s.status = {};
    report_failed_save(pane, r);
    pane.render();
    // The form already shows this model, so load_form would not refill the input; it is set
    // directly.
    if (!customised) s.base_url_input = std::string(default_base_url(*kind));
    pane.probe_ollama_models();
}

namespace {
// Shared by both translation choices; the dropdown closes whether or not the save succeeded.
void update_translate(ModelsPane& pane, const Change& change) {
    auto r = update(change);
    pane.state().open_dropdown.reset();
    report_failed_save(pane, r);
    pane.render();
}
}  // namespace

void update_translate_model(ModelsPane& pane, std::string_view model_id) {
    update_translate(pane, [id = std::string(model_id)](Config& c) { c.translate.model_id = id; });
}

void update_translate_target(ModelsPane& pane, std::string_view target) {
    update_translate(pane, [t = std::string(target)](Config& c) { c.translate.target = t; });
}

}  // namespace tovra::config
