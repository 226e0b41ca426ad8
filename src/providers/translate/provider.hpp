#pragma once
// The translate provider: a Translate entry, a scope ("fy ", "tr ", "翻译 ")
// that translates the typed text, or the text selected in another app, with
// one of the user's own models while the user types, the result page with
// copy, replace and speak, and an in-memory history of 20 translations that
// is also the cache and the ↑ recall list.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "engine/provider.hpp"

namespace tovra::providers::translate {

struct TranslationRecord {
    std::string key;
    std::string source_text;
    std::string translation;
    std::string model_name;
    std::string source;
    std::string target;
    std::string usage;
};

// The history shared by the provider and every form item's handler.
struct SharedState {
    static constexpr size_t LIMIT = 20;
    std::mutex mutex;
    std::deque<TranslationRecord> records;  // newest first
};

struct Language {
    std::string_view code, zh, en;
};
// The nine target languages, in menu order.
const std::vector<Language>& target_languages();
std::optional<std::string> language_label(std::string_view code);  // UI language
std::optional<std::string> language_name(std::string_view code);   // English

// One blank between the runs of non-white-space text; cut to limit
// characters followed by "…" when longer.
std::string collapse_whitespace(std::string_view text, std::optional<size_t> limit = std::nullopt);
std::optional<std::string> detect_language(std::string_view text);
// SipHash-1-3 with both keys zero.
uint64_t siphash13(std::string_view bytes);

void record_history(SharedState& state, TranslationRecord record);

ResultItem entry_item(std::string section, uint32_t score);
ItemAction send_to_translate_action(std::string text);
ItemDetail help_detail();
ItemDetail result_detail(const TranslationRecord& record, std::optional<std::chrono::duration<double>> elapsed);
ItemDetail error_text(const Error& error, const config::ModelConfig& model);

// What the form item captured when it was made.
struct Captured {
    std::string text;
    std::string source = "auto";
    std::string target;
    std::string model_id;
};
Result<Outcome> translate_text(const Captured& captured, const FormValues& form, SharedState& state);

// The result page's actions (selection and speech).
Result<Outcome> replace_selection(const std::string& text);
Result<Outcome> speak(std::string_view code, std::string_view text);

class TranslateProvider final : public Provider {
public:
    using ShortcutHintFn = std::function<std::vector<Accessory>(std::string_view)>;
    // Reads the selection of the app in front; body of on_enter (default:
    // models::selection::grab_selection).
    using GrabFn = std::function<void(std::mutex&, std::optional<std::string>&, bool panel_was_hidden)>;

    TranslateProvider(ShortcutHintFn shortcut_hint = {}, GrabFn grab = {});

    std::string_view id() const override { return "translate"; }
    std::vector<ResultItem> query(std::string_view query, std::stop_token stop = current_stop_token()) override;
    std::optional<Scope> scope() override;
    std::vector<std::string> scope_keywords() override;
    std::vector<ResultItem> query_scope(std::string_view query, std::string_view tab) override;
    std::vector<ResultItem> idle_items() override;
    void on_enter(bool panel_was_hidden) override;
    std::vector<std::string> input_history() override;

    std::shared_ptr<SharedState> state() const { return state_; }

private:
    ResultItem entry(std::string section, uint32_t score) const;

    ShortcutHintFn shortcut_hint_;
    GrabFn grab_;
    std::shared_ptr<SharedState> state_ = std::make_shared<SharedState>();
    std::mutex selection_mutex_;
    std::optional<std::string> selection_;
};

}  // namespace tovra::providers::translate
