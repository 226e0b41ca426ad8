/*
 * Joins the launcher to the search engine and the usage history without holding any state beyond a
 * shared pointer to the engine. Each EngineApi call goes straight to the engine, with the language
 * flag turned into its number and the stop token moved along; record_history rebuilds a result
 * item from the launcher's record for history::record.
 */
#include "launcher/engine_adapter.hpp"

#include "history/history.hpp"

namespace tovra::launcher {

namespace {
class EngineAdapter final : public EngineApi {
public:
    explicit EngineAdapter(std::shared_ptr<engine::Engine> e) : e_(std::move(e)) {}
    std::vector<ResultItem> search_global(std::string_view text, bool english, std::stop_token stop) override {
        // The engine takes the language as a number: 1 for English, 0 otherwise.
        return e_->search_global(english ? 1 : 0, text, std::move(stop));
    }
    void search_global_then(std::string_view text, bool english, std::stop_token stop,
                            std::function<void(std::vector<ResultItem>)> answered) override {
        e_->search_global_then(english ? 1 : 0, text, std::move(stop), std::move(answered));
    }
    bool start_search_global(std::string_view text, bool english, std::stop_token stop,
                             std::function<void(std::vector<ResultItem>)>& answered) override {
        // `answered` goes on by reference and is not moved, so that the caller still holds it when
        // the engine answers false.
        return e_->start_global(english ? 1 : 0, text, std::move(stop), answered);
    }
    std::vector<ResultItem> search_scope(std::string_view id, std::string_view q, std::string_view tab,
                                         std::stop_token stop) override {
        return e_->search_scope(id, q, tab, std::move(stop));
    }
    std::optional<std::pair<Scope, std::string>> detect_scope(std::string_view text) override {
        return e_->detect_scope(text);
    }
    std::optional<Scope> scope_by_id(std::string_view id) override { return e_->scope_by_id(id); }
    ProviderPtr provider_by_id(std::string_view id) override { return e_->provider_by_id(id); }
    void enter_scope(std::string_view id) override { e_->enter_scope(id); }
    bool apps_ready() override { return e_->apps_ready(); }

private:
    std::shared_ptr<engine::Engine> e_;
};
}  // namespace

std::shared_ptr<EngineApi> engine_api(std::shared_ptr<engine::Engine> engine) {
    return std::make_shared<EngineAdapter>(std::move(engine));
}

void record_history(HistoryRecord r) {
    ResultItem item(r.id, r.title);
    item.subtitle = r.subtitle;
    item.section = r.badge;
    item.icon = r.icon;
    item.no_history = r.no_history;
    // Only a view into r.scope, which lives until this function returns. r.at_ms and r.lang are
    // not handed on.
    std::optional<std::string_view> scope;
    if (r.scope) scope = *r.scope;
    history::record(item, r.query, scope);
}

}  // namespace tovra::launcher
