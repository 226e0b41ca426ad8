/*
 * Turns a query into result items for the system commands whose keywords it matches. Each match
 * gets the matcher's score and a handler that passes the command's action and the shared runner to
 * run_item; building the list runs nothing. A command that carries a confirmation is either
 * wrapped to ask first or, when the query had a bang, marked as confirmed. Language and the
 * confirmation setting are read anew on each query, while the prepared keywords are kept after the
 * first.
 */
#include "providers/system/provider.hpp"

#include "config/store.hpp"
#include "matcher/matcher.hpp"
#include "shared/query_text.hpp"
#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::providers::system {

SystemProvider::SystemProvider()
    : SystemProvider(std::make_shared<RealSystemRunner>(), confirm_dangerous_setting) {}

SystemProvider::SystemProvider(std::shared_ptr<SystemRunner> runner, std::function<bool()> confirm_setting)
    : runner_(std::move(runner)), confirm_setting_(std::move(confirm_setting)) {}

std::vector<ResultItem> SystemProvider::query(std::string_view query, std::stop_token) {
    std::vector<ResultItem> items;
    std::string_view trimmed = util::trim(query);
    if (trimmed.empty()) return items;
    auto stripped = scripts::args::strip_bang(trimmed);
    const bool bang = stripped.has_value();
    const std::string text = bang ? *stripped : std::string(trimmed);
    const bool confirm = confirm_setting_();
    const bool english = config::is_english();

    // Each command's keywords, prepared once.
    static const std::vector<matcher::Keywords> keywords = [] {
        // Built in the order of commands(), because the loop below pairs keywords[i] with rows[i];
        // the two must stay the same length and order.
        std::vector<matcher::Keywords> out;
        for (const auto& row : commands()) out.emplace_back(std::span<const std::string_view>(row.keywords));
        return out;
    }();
    const matcher::KeywordQuery q(text);
    const auto rows = commands();
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        auto best = matcher::best_score(q, keywords[i]);
        if (!best) continue;
        ResultItem item;
        item.id = "system:" + std::string(row.id);
        item.title = std::string(english ? row.title_en : row.title_zh);
        item.subtitle = std::string(english ? row.subtitle_en : row.subtitle_zh);
        item.section = tr("系统命令", "System");
        item.action_label = tr("执行", "Run");
        item.icon = row.icon;
        item.score = *best;
        // The handler holds its own copy of the action and a share of the runner, so it does not
        // depend on this provider still existing when it runs.
        item.handler = ItemHandler([action = row.action, runner = runner_](const FormValues&) {
            return run_item(action, runner);
        });
        // With the setting off, even a command that has a confirmation runs directly, and a bang
        // changes neither subtitle nor badge.
        if (row.confirmation && confirm) {
            const auto& c = *row.confirmation;
            if (bang) {
                item.subtitle = trf("{} · 已确认，回车立即执行", "{} · Confirmed; press Return to run now", item.subtitle);
                item.accessories.push_back(Accessory::badge(tr("已确认", "Confirmed"), BadgeStyle::Info));
            } else {
                ask_for_confirmation(item, std::string(english ? c.title_en : c.title_zh),
                                     std::string(english ? c.message_en : c.message_zh));
            }
        }
        items.push_back(std::move(item));
    }
    return items;
}

}  // namespace tovra::providers::system
