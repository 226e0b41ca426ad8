/*
 * Offers the saved snippets in the launcher: general search gives entries to open, create and
 * import, and the snippets scope lists the stored ones with their actions. In the scope,
 * match_snippets scores the cached list, query_scope sorts it, and snippet_row turns each match
 * into a row whose handlers render the template when they run. Creating, duplicating and deleting
 * share one sequence that must keep its order: take the writers' lock, load the file afresh,
 * change the list, save it. Editing happens on the settings page, which is told the snippet
 * through a pending id kept in this file.
 */
#include "providers/snippets/provider.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <set>

#include "matcher/matcher.hpp"
#include "platform/pasteboard.hpp"
#include "shared/paste.hpp"
#include "providers/snippets/template.hpp"
#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::providers::snippets {

namespace {

std::mutex g_pending_mu;
// A single slot guarded by g_pending_mu: a second request made before the first is taken replaces
// it.
std::optional<std::string> g_pending_edit;

std::string section() { return tr("片段", "Snippets"); }
Icon symbol(std::string name) { return Icon::symbol(std::move(name), Tint::Purple); }

// A field missing from the form reads the same as one left empty.
std::string text_of(const FormValues& values, const std::string& key) {
    auto it = values.find(key);
    return it == values.end() ? std::string() : it->second;
}

// The first line that is not blank, trimmed and cut to 80 characters.
std::string subtitle_of(std::string_view content) {
    // The bound includes the size itself, so an empty last line after a final line break is looked
    // at too; substr allows that position. For "\n  hi\r\nx" the first line is blank and the
    // second gives "hi".
    for (size_t start = 0; start <= content.size();) {
        size_t end = content.find('\n', start);
        std::string_view line = content.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        std::string_view t = util::trim(line);
        if (!t.empty()) {
            size_t cut = 0, chars = 0;
            while (cut < t.size() && chars < 80) {
                util::next_char(t, cut);
                ++chars;
            }
            // The ellipsis is added only when something was cut off, so a line of exactly 80
            // characters is shown unchanged.
            if (cut < t.size()) return std::string(t.substr(0, cut)) + "…";
            return std::string(t);
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return {};
}

// No fallback makes the form field required, while an empty fallback still leaves it optional, so
// the two must stay distinct.
struct ArgumentSpec {
    std::string name;
    std::optional<std::string> fallback;
};

// Lists the arguments in the order they first appear. A repeated name is asked for once, and its
// first placeholder decides about the default, even if a later one carries another.
std::vector<ArgumentSpec> argument_specs(std::string_view content) {
    std::vector<ArgumentSpec> specs;
    std::set<std::string> seen;
    for (const auto& token : tmpl::parse(content)) {
        const auto* ph = std::get_if<tmpl::Placeholder>(&token);
        if (!ph || ph->name != "argument") continue;
        std::string name = tmpl::argument_name(ph->attributes);
        if (!seen.insert(name).second) continue;
        auto d = ph->attributes.find("default");
        specs.push_back({name, d == ph->attributes.end() ? std::nullopt : std::optional<std::string>(d->second)});
    }
    return specs;
}

}  // namespace

void set_pending_edit(std::string id) {
    std::lock_guard lock(g_pending_mu);
    g_pending_edit = std::move(id);
}

std::optional<std::string> take_pending_edit() {
    std::lock_guard lock(g_pending_mu);
    // Reading and clearing happen under one lock, so a request is handed to one caller and the
    // next finds nothing.
    return std::exchange(g_pending_edit, std::nullopt);
}

Outcome request_edit(std::string id) {
    // The id is stored before the outcome is returned, so it is already there when the settings
    // page comes to ask for it.
    set_pending_edit(std::move(id));
    return Outcome::open_settings_at(settings::Page::Snippets);
}

// Copies the snippet as the row held it, not as the file has it now. The copy gets its own id and
// an empty keyword, so it doesn't compete with the original for the same keyword, and it goes to
// the end of the list.
Result<Outcome> duplicate_snippet(const Snippet& snippet) {
    Snippet copy{store::new_id(), trf("{} 副本", "{} Copy", snippet.name), "", snippet.content, snippet.tags};
    auto path = store::snippets_path();
    if (!path) return fail(path.error());
    auto writers = store::lock_writers(*path);
    auto list = store::load_file(*path);
    if (!list) return fail(list.error());
    list->push_back(std::move(copy));
    if (auto saved = store::save_file(*path, *list); !saved) return fail(saved.error());
    return Outcome::done();
}

// The id alone picks the snippet; the name serves only the error message. If the freshly loaded
// list no longer has the id, the file is not rewritten and the user is told.
Result<Outcome> delete_snippet(std::string_view id, std::string_view name) {
    auto path = store::snippets_path();
    if (!path) return fail(path.error());
    auto writers = store::lock_writers(*path);
    auto list = store::load_file(*path);
    if (!list) return fail(list.error());
    size_t removed = std::erase_if(*list, [&](const Snippet& s) { return s.id == id; });
    if (removed == 0) return fail(trf("片段「{}」已经不在了", "The snippet “{}” no longer exists", name));
    if (auto saved = store::save_file(*path, *list); !saved) return fail(saved.error());
    return Outcome::dismiss();
}

// Returns pairs of index and score in the order of the list; sorting is left to query_scope. An
// empty query matches every snippet with score 0.
std::vector<std::pair<size_t, uint32_t>> match_snippets(const std::vector<Snippet>& snippets, std::string_view query) {
    std::vector<std::pair<size_t, uint32_t>> out;
    std::string lower_query = util::to_lower(query);
    for (size_t i = 0; i < snippets.size(); ++i) {
        const Snippet& s = snippets[i];
        if (query.empty()) {
            out.emplace_back(i, 0);
            continue;
        }
        // A keyword typed in full, ignoring ASCII case, gets a fixed 2000 and the other fields are
        // not looked at. An empty keyword is left out.
        if (!s.keyword.empty() && util::ascii_iequals(s.keyword, query)) {
            out.emplace_back(i, 2000);
            continue;
        }
        std::optional<uint32_t> best;
        auto consider = [&](std::string_view candidate, uint32_t less) {
            auto [ok, score] = matcher::score(query, candidate);
            if (!ok) return;
            // Unsigned subtraction would wrap around, so the result stops at 0: with 100 taken
            // off, a tag scoring 250 counts 150 and one scoring 60 counts 0.
            uint32_t v = score > less ? score - less : 0;
            best = std::max(best.value_or(0), v);
        };
        consider(s.name, 0);
        if (!s.keyword.empty()) consider(s.keyword, 0);
        for (const auto& tag : s.tags) consider(tag, 100);
        // Text found in the content lifts the score to at least 300: a name scoring 120 becomes
        // 300, one scoring 500 stays.
        if (util::to_lower(s.content).find(lower_query) != std::string::npos) best = std::max(best.value_or(0), 300u);
        // Tests whether anything matched, not whether the score is above zero, so a tag lowered to
        // 0 still lists its snippet.
        if (best) out.emplace_back(i, *best);
    }
    return out;
}

ItemFormField form_field(std::string id, std::string label, std::string placeholder, std::string value,
                         bool text_area, bool required) {
    ItemFormField f;
    f.id = std::move(id);
    f.label = std::move(label);
    f.default_value = std::move(value);
    f.kind = ItemFieldKind::text(std::move(placeholder), text_area);
    f.required = required;
    return f;
}

ResultItem create_form(std::string initial_name, uint32_t score) {
    ResultItem item = scope_entry("snippets:new", tr("新建片段", "Create Snippet"),
                                  tr("支持 {date} {time} {clipboard} {cursor} {uuid} {argument name=\"…\"}",
                                     "Supports {date} {time} {clipboard} {cursor} {uuid} {argument name=\"…\"}"),
                                  section(), tr("保存", "Save"), symbol("file-plus"), score,
                                  ItemHandler(submit_create_form));
    // The field ids are the keys submit_create_form looks up, so both must change together; a key
    // that isn't found would silently read as empty.
    item.form = std::vector<ItemFormField>{
        form_field("name", tr("名称", "Name"), tr("如 邮件签名", "e.g. Email Signature"), std::move(initial_name), false,
                   true),
        form_field("keyword", tr("关键词", "Keyword"), tr("可选，如 qm", "Optional, e.g. sig"), "", false, false),
        form_field("content", tr("内容", "Content"), tr("要粘贴的文字", "Text to paste"), "", true, true),
        form_field("tags", tr("标签", "Tags"), tr("可选，逗号分隔", "Optional, comma-separated"), "", false, false),
    };
    return item;
}

Result<Outcome> submit_create_form(const FormValues& values) {
    Snippet s;
    s.id = store::new_id();
    s.name = util::trim_copy(text_of(values, "name"));
    s.keyword = util::trim_copy(text_of(values, "keyword"));
    // Unlike the name and keyword, the content is not trimmed, since its spaces and line breaks
    // are part of the text to paste.
    s.content = text_of(values, "content");
    s.tags = store::parse_tags(text_of(values, "tags"));
    auto path = store::snippets_path();
    if (!path) return fail(path.error());
    auto writers = store::lock_writers(*path);
    auto list = store::load_file(*path);
    if (!list) return fail(list.error());
    // Checked under the lock against the list just loaded, so the check still holds when the
    // snippet is added and saved.
    if (auto ok = store::validate(*list, s); !ok) return fail(ok.error());
    // Kept for the message, because the snippet is moved into the list on the next line.
    std::string name = s.name;
    list->push_back(std::move(s));
    if (auto saved = store::save_file(*path, *list); !saved) return fail(saved.error());
    return Outcome::make_text(trf("已保存片段「{}」", "Saved the snippet “{}”", name));
}

ResultItem import_form(uint32_t score) {
    ResultItem item = scope_entry("snippets:import", tr("导入片段", "Import Snippets"),
                                  tr("从 Raycast 导出的 JSON 或 Alfred 的 .alfredsnippets 导入",
                                     "From Raycast’s exported JSON or Alfred’s .alfredsnippets"),
                                  section(), tr("导入", "Import"), symbol("import"), score,
                                  ItemHandler(submit_import_form));
    item.form = std::vector<ItemFormField>{
        form_field("path", tr("文件路径", "File Path"), "~/Downloads/snippets.json", "", false, true)};
    return item;
}

Result<Outcome> submit_import_form(const FormValues& values) {
    std::string text = util::trim_copy(text_of(values, "path"));
    std::filesystem::path path = text;
    if (text.size() >= 2 && text.starts_with("~/")) {
        // The first two characters are cut off because the rest has to be relative: joining a path
        // that starts with a slash would throw the home folder away. "~/a.json" with HOME at
        // /home/u becomes /home/u/a.json. Without HOME the path stays as typed.
        if (const char* home = std::getenv("HOME")) path = std::filesystem::path(home) / text.substr(2);
    }
    auto counts = store::import_file(path);
    if (!counts) return fail(counts.error());
    return Outcome::make_text(
        trf("导入了 {} 个片段，跳过 {} 个重复的", "Imported {} snippets, skipped {} duplicates", counts->imported,
            counts->skipped));
}

// Copies only the text; the cursor position matters for pasting alone and is passed on by
// paste_rendered.
Result<Outcome> copy_rendered(const std::string& content, const SnippetList& snippets, const FormValues& values) {
    auto rendered = tmpl::render(content, *snippets, values, true);
    return clipboard::copy_text(platform::pasteboard(), rendered.text);
}

Result<Outcome> paste_rendered(const std::string& content, const SnippetList& snippets, const FormValues& values) {
    auto rendered = tmpl::render(content, *snippets, values, true);
    return clipboard::paste_text(rendered.text, rendered.cursor_back);
}

// The position is the row's place after sorting, and it alone decides the score. The snippet and
// the list are references, so the handlers, which run later, capture copies instead.
ResultItem snippet_row(const Snippet& s, const SnippetList& snippets, size_t position) {
    ResultItem item("snippets:" + s.id, s.name);
    item.subtitle = subtitle_of(s.content);
    item.section = section();
    if (!s.keyword.empty()) item.accessories.push_back(Accessory::badge(s.keyword, BadgeStyle::Neutral));
    item.icon = symbol("text-quote");
    item.action_label = tr("粘贴", "Paste");
    std::string content = s.content;
    item.handler = ItemHandler([content, snippets](const FormValues& v) { return paste_rendered(content, snippets, v); });
    item.actions.emplace_back(
        tr("复制", "Copy"), std::string("⌘C"),
        ItemHandler([content, snippets](const FormValues& v) { return copy_rendered(content, snippets, v); }));
    item.actions.emplace_back(
        tr("编辑", "Edit"), std::string("⌘E"),
        ItemHandler([id = s.id](const FormValues&) -> Result<Outcome> { return request_edit(id); }));
    item.actions.emplace_back(
        tr("复制一份", "Duplicate"), std::string("⌘D"),
        ItemHandler([copy = s](const FormValues&) { return duplicate_snippet(copy); }, true));
    Icon icon = item.icon;
    item.actions.emplace_back(
        tr("删除", "Delete"), std::string("⌘⌫"),
        ItemHandler(
            [id = s.id, name = s.name, icon](const FormValues&) -> Result<Outcome> {
                // The action itself removes nothing: it returns a detail view asking for
                // confirmation, and only that view's button calls delete_snippet. The id and name
                // are copied again, as the inner handler can outlive the outer call.
                ItemHandler confirm([id, name](const FormValues&) { return delete_snippet(id, name); }, true);
                return Outcome::make_detail(irreversible_detail(icon, trf("删除片段「{}」？", "Delete the snippet “{}”?", name),
                                                         tr("删除后无法恢复。", "It can’t be recovered once deleted."),
                                                         tr("删除", "Delete"), std::move(confirm)));
            },
            true));

    ItemDetail detail;
    detail.heading = s.name;
    // The preview is rendered while the row is built, without form values and with the last flag
    // false; the paste and copy handlers render again with the values entered.
    detail.blocks.push_back(DetailBlock::body(tmpl::render(s.content, *snippets, {}, false).text));
    if (!s.keyword.empty()) detail.rows.emplace_back(tr("关键词", "Keyword"), s.keyword);
    if (!s.tags.empty()) {
        std::string sep = config::is_english() ? ", " : "、";
        std::string joined;
        for (const auto& t : s.tags) joined += (joined.empty() ? "" : sep) + t;
        detail.rows.emplace_back(tr("标签", "Tags"), joined);
    }
    detail.icon = item.icon;
    item.detail = std::move(detail);

    // A snippet with arguments gets a form whose field ids are the argument names, which is how
    // the entered values find their placeholders in the render call. An argument "to" with default
    // "Bob" gives an optional field filled with "Bob"; without a default the field is empty and
    // required.
    auto specs = argument_specs(s.content);
    if (!specs.empty()) {
        std::vector<ItemFormField> fields;
        for (auto& spec : specs) {
            std::string fallback = spec.fallback.value_or("");
            fields.push_back(form_field(spec.name, spec.name, fallback, fallback, false, !spec.fallback));
        }
        item.form = std::move(fields);
    }
    // Turns the sorted order into falling scores: position 0 gets 10000, position 3 gets 9997. The
    // cap keeps the subtraction from wrapping, so positions from 10000 on get 0.
    item.score = 10000 - static_cast<uint32_t>(std::min<size_t>(position, 10000));
    return item;
}

// The keystroke's test needs only these: the placeholder's count reads the store.
std::vector<std::string> SnippetsProvider::scope_keywords() { return {"sn ", "片段 "}; }

std::optional<Scope> SnippetsProvider::scope() {
    auto list = store::load_cached(cache_);
    // If the store can't be loaded the placeholder shows 0; the error itself is shown by
    // query_scope.
    size_t count = list ? (*list)->size() : 0;
    return make_scope("snippets", tr("片段", "Snippets"), scope_keywords(),
                      trf("搜索 {} 个片段", "Search {} snippets", count), Tint::Purple);
}

std::vector<ResultItem> SnippetsProvider::query(std::string_view raw, std::stop_token) {
    std::string_view q = util::trim(raw);
    std::vector<ResultItem> out;
    if (q.empty()) return out;
    static const matcher::Keywords open_keywords{"片段", "文本片段", "常用语", "模板", "snippet", "snippets", "template"};
    static const matcher::Keywords create_keywords{"新建片段", "添加片段", "new snippet", "create snippet", "add snippet"};
    static const matcher::Keywords import_keywords{"导入片段", "import snippets", "raycast snippets", "alfred snippets",
                                                   "导入 raycast 片段"};
    const matcher::KeywordQuery typed(q);
    // The three keyword sets are tested independently, so one query can bring up several entries,
    // each with its own score.
    if (auto s = matcher::best_score(typed, open_keywords))
        out.push_back(scope_entry("snippets:open", tr("文本片段", "Snippets"),
                                  tr("搜索并粘贴常用文字", "Search and paste saved text"), section(), tr("打开", "Open"),
                                  symbol("text-quote"), *s, actions::enter_scope("snippets")));
    if (auto s = matcher::best_score(typed, create_keywords))
        out.push_back(create_form("", *s));
    if (auto s = matcher::best_score(typed, import_keywords))
        out.push_back(import_form(*s));
    return out;
}

// If the store can't be loaded the only row is the error, without the create and import forms that
// otherwise end the list.
std::vector<ResultItem> SnippetsProvider::query_scope(std::string_view raw, std::string_view) {
    auto list = store::load_cached(cache_);
    if (!list) {
        ResultItem err("snippets:error", tr("读取片段失败", "Couldn’t load snippets"));
        err.subtitle = list.error().to_string();
        err.section = section();
        err.icon = symbol("circle-x");
        return {std::move(err)};
    }
    const auto& snippets = **list;
    std::string query = util::trim_copy(raw);
    auto matches = match_snippets(snippets, query);
    // Higher scores come first, then names in byte order, and equal names keep their stored order.
    // With an empty query all scores are 0, so the list is sorted by name.
    std::stable_sort(matches.begin(), matches.end(), [&](const auto& a, const auto& b) {
        if (a.second != b.second) return a.second > b.second;
        return snippets[a.first].name < snippets[b.first].name;
    });
    std::vector<ResultItem> out;
    for (size_t i = 0; i < matches.size(); ++i) out.push_back(snippet_row(snippets[matches[i].first], *list, i));
    bool any = !out.empty();
    // Below matches the two forms get scores 2 and 1, far under the first rows, which count down
    // from 10000. With no match they get 20000 and 19999, creating still before importing, and the
    // text typed becomes the new snippet's name.
    out.push_back(create_form(query, any ? 2 : 20000));
    out.push_back(import_form(any ? 1 : 19999));
    return out;
}

}  // namespace tovra::providers::snippets
