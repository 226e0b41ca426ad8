#include "providers/websearch/websearch.hpp"

#include "config/store.hpp"
#include "engine/shared_actions.hpp"
#include "shared/query_text.hpp"
#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::providers::websearch {

namespace {

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    size_t i = 0;
    for (;;) {
        size_t j = text.find(from, i);
        if (j == std::string_view::npos) break;
        out.append(text.substr(i, j - i));
        out.append(to);
        i = j + from.size();
    }
    out.append(text.substr(i));
    return out;
}

}  // namespace

WebSearchProvider::WebSearchProvider(EngineSource source) : source_(std::move(source)) {
    if (!source_) source_ = [] { return config::search_engines(config::current()->web_search); };
}

std::vector<ResultItem> WebSearchProvider::query(std::string_view query, std::stop_token) {
    std::string_view q = util::trim(query);
    if (q.empty()) return {};
    return engine_items(source_(), q);
}

std::string engine_name(const config::SearchEngine& engine) {
    std::string_view name = util::trim(engine.name);
    if (!name.empty()) return std::string(name);
    const std::string& id = engine.id;
    if (id == "bing") return "Bing";
    if (id == "baidu") return tr("百度", "Baidu");
    if (id == "google") return "Google";
    if (id == "github") return "GitHub";
    if (id == "bing-translate") return tr("必应翻译", "Bing Translator");
    return id;
}

std::pair<std::string_view, Tint> engine_icon(std::string_view id) {
    if (id == "google" || id == "baidu" || id == "bing") return {"search", Tint::Blue};
    if (id == "github") return {"git-branch", Tint::Graphite};
    if (id == "bing-translate") return {"languages", Tint::Teal};
    return {"globe", Tint::Gray};
}

std::vector<ResultItem> engine_items(const std::vector<config::SearchEngine>& engines, std::string_view query) {
    std::vector<ResultItem> items;
    const std::string encoded = scripts::args::percent_encode(query);
    for (const auto& engine : engines) {
        if (!engine.enabled) continue;
        std::string_view tmpl = util::trim(engine.url);
        if (tmpl.empty()) continue;
        const size_t position = items.size();
        std::string url = replace_all(tmpl, "{query}", encoded);
        std::string name = engine_name(engine);
        auto [glyph, tint] = engine_icon(engine.id);

        ResultItem item;
        item.id = "websearch:" + engine.id;
        item.title = config::is_english() ? "Search " + name + " for “" + std::string(query) + "”"
                                          : "在 " + name + " 搜索“" + std::string(query) + "”";
        item.subtitle = url;
        item.section = tr("网页搜索", "Web Search");
        item.action_label = tr("在浏览器中打开", "Open in Browser");
        item.handler = actions::open_target(url);
        item.actions.emplace_back(tr("复制链接", "Copy Link"), std::string("⌘⇧C"), actions::copy_text(url));
        item.icon = Icon::symbol(std::string(glyph), tint);
        item.score = position < 100 ? static_cast<uint32_t>(100 - position) : 0;
        items.push_back(std::move(item));
    }
    return items;
}

}  // namespace tovra::providers::websearch
