/*
 * Connects the developer tools to the launcher, in the general search and in their own scope.
 * Typed text goes to tools::dispatch first, which answers when a trigger word or a recognisable
 * shape is found. The general search then adds entries for tools whose keywords match and which
 * haven't answered yet, and perhaps the entry that opens the scope. Inside the scope a dispatched
 * answer stands alone, and other text is run through the tools that accept free text.
 */
#include "providers/devtools/provider.hpp"

#include <algorithm>

#include "matcher/matcher.hpp"
#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::providers::devtools {

namespace {
constexpr std::string_view ROOT_NAMES[] = {"开发工具", "开发者工具", "dev tools", "developer tools", "devtools"};
}

// Choosing the entry computes nothing: it enters the scope with the trigger and a space already
// typed, for example "pwd ", so that arguments can follow.
ResultItem tool_entry(const Tool& tool, uint32_t score) {
    ResultItem item;
    item.id = "devtools:tool:" + std::string(tool.id);
    item.title = tool.title.text();
    item.subtitle = tool.hint.text();
    item.section = tr("开发工具", "Dev Tools");
    item.icon = Icon::symbol(std::string(tool.icon), Tint::Graphite);
    item.action_label = tr("使用", "Use");
    item.score = score;
    std::string query = std::string(tool.trigger) + " ";
    item.handler = ItemHandler(
        [query](const FormValues&) -> Result<Outcome> { return Outcome::enter_scope_with("devtools", query); }, true);
    return item;
}

std::vector<ResultItem> matching_entries(std::string_view text, const std::vector<ResultItem>& shown) {
    std::vector<ResultItem> out;
    if (util::char_count(text) < 2) return out;
    // Each tool's keywords and then its two titles, prepared once.
    static const std::vector<matcher::Keywords> keywords = [] {
        // Entry t belongs to TOOLS[t]; the loop below relies on that, so a tool must not be
        // skipped here.
        std::vector<matcher::Keywords> lists;
        lists.reserve(TOOLS.size());
        for (const auto& tool : TOOLS) {
            std::vector<std::string_view> candidates(tool.keywords.begin(), tool.keywords.end());
            candidates.push_back(tool.title.zh);
            candidates.push_back(tool.title.en);
            lists.emplace_back(std::span<const std::string_view>(candidates));
        }
        return lists;
    }();
    const matcher::KeywordQuery q(text);
    for (size_t t = 0; t < TOOLS.size(); ++t) {
        const auto& tool = TOOLS[t];
        // Answers have ids such as devtools:hash:md5, so this prefix finds a tool that has already
        // answered, and its entry is left out. Entries themselves start with devtools:tool: and
        // don't match it.
        std::string prefix = "devtools:" + std::string(tool.id) + ":";
        if (std::any_of(shown.begin(), shown.end(), [&](const ResultItem& i) { return i.id.starts_with(prefix); }))
            continue;
        auto best = matcher::best_score(q, keywords[t]);
        if (!best || *best < 700) continue;
        out.push_back(tool_entry(tool, *best));
    }
    // The stable sort leaves tools with equal scores in table order.
    std::stable_sort(out.begin(), out.end(), [](const ResultItem& a, const ResultItem& b) { return a.score > b.score; });
    return out;
}

DevToolsProvider::DevToolsProvider(tools::Env env) : env_(std::move(env)) {}

std::vector<std::string> DevToolsProvider::scope_keywords() { return {"dev ", "开发 ", "开发工具 "}; }

std::optional<Scope> DevToolsProvider::scope() {
    return make_scope(
        "devtools", tr("开发工具", "Dev Tools"), scope_keywords(),
        tr("输入命令（uuid、md5 文字、json…）或任意文字", "Type a command (uuid, md5 text, json…) or any text"),
        Tint::Graphite);
}

std::vector<ResultItem> DevToolsProvider::query(std::string_view query, std::stop_token) {
    std::string_view text = util::trim(query);
    if (text.empty()) return {};
    std::vector<ResultItem> items;
    // Runs before matching_entries, which needs these items to know which tools to leave out.
    if (auto d = tools::dispatch(text, env_)) items = std::move(*d);
    auto entries = matching_entries(text, items);
    for (auto& e : entries) items.push_back(std::move(e));

    static const matcher::Keywords root_names(ROOT_NAMES);
    auto best = matcher::best_score(text, root_names);
    if (best && *best >= 700 && util::char_count(text) >= 2)
        items.push_back(scope_entry("devtools:scope", tr("开发工具", "Dev Tools"),
                                    tr("UUID、密码、哈希、编码、JSON、命名、进制、JWT、IP",
                                       "UUID, passwords, hashes, encoding, JSON, case, bases, JWT, IP"),
                                    tr("开发工具", "Dev Tools"), tr("进入", "Open"), Icon::symbol("wrench", Tint::Graphite),
                                    *best, actions::enter_scope("devtools")));
    return items;
}

std::vector<ResultItem> DevToolsProvider::query_scope(std::string_view query, std::string_view) {
    std::string_view text = util::trim(query);
    if (text.empty()) {
        std::vector<ResultItem> out;
        // Scores fall from 1000 in steps of one, so the untouched scope shows the tools in table
        // order.
        for (size_t i = 0; i < TOOLS.size(); ++i) out.push_back(tool_entry(TOOLS[i], 1000 - static_cast<uint32_t>(i)));
        return out;
    }
    // An empty optional means that the text wasn't recognised; a tool that failed still returns
    // its error item and ends the query here.
    if (auto d = tools::dispatch(text, env_)) return std::move(*d);
    std::vector<ResultItem> items = matching_entries(text, {});
    // From here the whole text is the input, with no trigger word taken off. The order of the
    // appended answers decides their scores.
    std::vector<ToolOutput> outputs = tools::base64_outputs(text);
    for (auto& o : tools::url_outputs(text)) outputs.push_back(std::move(o));
    auto hashes = tools::hash_outputs("md5", text);
    // hash_outputs returns four digests, with md5 in front here; the first three are used and
    // sha512 is left out.
    for (size_t i = 0; i < 3; ++i) outputs.push_back(std::move(hashes[i]));
    // An empty trigger equals no key, so the case forms keep their usual order.
    for (auto& o : tools::case_outputs("", text)) outputs.push_back(std::move(o));
    // Starting at 600 puts these answers below the matching tool entries, which score at least
    // 700.
    for (auto& i : output_items(outputs, 600)) items.push_back(std::move(i));
    return items;
}

}  // namespace tovra::providers::devtools
