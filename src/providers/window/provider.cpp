/*
 * Turns typed text into result items for the window commands. A query is trimmed, scored against
 * the provider's own keywords, and passed with the permission state to command_items, which scores
 * each command and builds the items. The permission decides what an item does when run: arrange
 * the window, or open the page about granting access.
 */
#include "providers/window/provider.hpp"

#include <algorithm>

#include "matcher/matcher.hpp"
#include "platform/window_access.hpp"
#include "providers/window/arrange.hpp"
#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::providers::window {

namespace {

using matcher::best_score;

// Each command's keywords, prepared once.
const std::vector<matcher::Keywords>& command_keywords() {
    // Filled on the first call and in the order of COMMANDS, because command_items pairs the two
    // by index.
    static const std::vector<matcher::Keywords> lists = [] {
        std::vector<matcher::Keywords> out;
        out.reserve(COMMANDS.size());
        for (const auto& c : COMMANDS) out.emplace_back(std::span<const std::string_view>(c.keywords));
        return out;
    }();
    return lists;
}

ResultItem command_item(const WindowCommand& c, uint32_t score, bool trusted) {
    ResultItem item("window:" + std::string(c.id), tr(c.title_zh, c.title_en));
    item.section = tr("窗口", "Window");
    item.action_label = tr("执行", "Apply");
    item.icon = Icon::symbol(std::string(c.icon), Tint::Blue);
    item.score = score;
    if (trusted) {
        item.subtitle = tr("调整唤起 Tovra 前的前台窗口", "Arranges the window you were using");
        // The handler keeps this pointer after the function returns, so c has to be an element of
        // COMMANDS, which lives as long as the program, and not a temporary.
        const WindowCommand* command = &c;
        item.handler = ItemHandler([command](const FormValues&) { return apply(*command); });
    } else {
        item.subtitle = tr("需要辅助功能权限，回车查看如何授权", "Needs Accessibility permission; press Return to see how");
        item.accessories.push_back(Accessory::badge(tr("需授权", "Needs Access"), BadgeStyle::Warning));
        item.handler = ItemHandler(
            [](const FormValues&) -> Result<Outcome> { return Outcome::make_detail(permission_detail()); },
            /*keep_open=*/true);
    }
    return item;
}

bool permission_flag() {
    auto fx = load_fixture();
    if (!fx) return true;  // running an item reports the fixture's error
    // A fixture's own flag replaces the platform's answer, so the real permission is not asked for
    // then.
    if (*fx) return (*fx)->trusted;
    return platform::default_window_access()->is_trusted();
}

}  // namespace

std::optional<uint32_t> provider_keyword_score(std::string_view text) {
    static const matcher::Keywords keywords(PROVIDER_KEYWORDS);
    auto best = best_score(text, keywords);
    if (best) best = std::min<uint32_t>(*best, 500);
    return best;
}

std::vector<ResultItem> command_items(std::string_view text, std::optional<uint32_t> keyword_score, bool trusted) {
    std::vector<ResultItem> out;
    const matcher::KeywordQuery q(text);
    const auto& lists = command_keywords();
    for (size_t i = 0; i < COMMANDS.size(); ++i) {
        const auto& c = COMMANDS[i];
        auto own = best_score(q, lists[i]);
        // A provider keyword match lists all the commands, including those that do not match
        // themselves. The better score counts: 300 of its own and 500 from the provider gives 500.
        if (!own && !keyword_score) continue;
        uint32_t score = std::max(own.value_or(0), keyword_score.value_or(0));
        out.push_back(command_item(c, score, trusted));
    }
    return out;
}

std::vector<ResultItem> WindowProvider::query(std::string_view query, std::stop_token) {
    std::string_view text = util::trim(query);
    if (text.empty()) return {};
    return command_items(text, provider_keyword_score(text), permission_flag());
}

}  // namespace tovra::providers::window
