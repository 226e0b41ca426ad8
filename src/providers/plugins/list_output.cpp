/*
 * Turns the text a list script printed into rows, and fails as a whole with a bilingual message
 * when the JSON, the items array or a title is missing. The other parts are lenient: one of the
 * wrong type is treated as absent and the row stays. The helpers take the result of a find call
 * directly, so a null pointer means an absent key. Image files are looked up on disk here, so the
 * result depends on the file system as well as on the text.
 */
#include "providers/plugins/list_output.hpp"

#include <system_error>

#include "util/json_reader.hpp"
#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::providers::plugins {

namespace {

namespace json = util::json;
namespace fs = std::filesystem;

constexpr size_t OUTPUT_START_CHARS = 120;

// subtitle, arg, uid: a string as is, a number as its JSON text, an array as
// its string elements joined by line feeds; anything else is absent.
std::optional<std::string> flexible_text(const json::Value* v) {
    if (v == nullptr) return std::nullopt;
    switch (v->kind) {
    case json::Kind::String:
    case json::Kind::Number:
        return v->text;
    case json::Kind::Array: {
        std::string out;
        // The flag, not an empty `out`, decides on the separator, so an empty first element still
        // counts: ["", "a"] gives a line feed and then a, while ["a", 3, "b"] gives a and b on two
        // lines.
        bool first = true;
        for (const json::Value& e : v->items) {
            if (!e.is_string()) continue;
            if (!first) out += '\n';
            out += e.text;
            first = false;
        }
        // An array without strings gives an empty text, not an absent one, so the field is still
        // set.
        return out;
    }
    default:
        return std::nullopt;
    }
}

std::optional<ListItemIcon> item_icon(const json::Value* icon, const std::optional<fs::path>& dir) {
    if (icon == nullptr || !icon->is_object()) return std::nullopt;
    const json::Value* path = icon->find("path");
    if (path == nullptr || !path->is_string()) return std::nullopt;
    fs::path p(path->text);
    if (!path->text.starts_with('/') && dir) p = *dir / p;
    const json::Value* type = icon->find("type");
    // Returned before the checks below, so a fileicon path may name a folder, a file of another
    // type or nothing that exists.
    if (type && type->is_string() && type->text == "fileicon") return ListItemIcon{ListItemIcon::Kind::FileIcon, p};
    const std::string ext = util::ascii_lower(p.extension().string());
    if (ext != ".png" && ext != ".jpg" && ext != ".jpeg") return std::nullopt;
    std::error_code ec;
    // The error_code overload doesn't throw; a missing file costs the row its icon, not the whole
    // list.
    if (!fs::is_regular_file(p, ec)) return std::nullopt;
    return ListItemIcon{ListItemIcon::Kind::Image, p};
}

std::string output_start(std::string_view trimmed) {
    size_t i = 0, chars = 0;
    // `i` counts bytes and `chars` characters, so the cut falls between characters: 130 characters
    // give the first 120 and an ellipsis, exactly 120 give no ellipsis.
    while (i < trimmed.size() && chars < OUTPUT_START_CHARS) {
        util::next_char(trimmed, i);
        ++chars;
    }
    std::string out = util::lossy_utf8(trimmed.substr(0, i));
    if (i < trimmed.size()) out += "…";
    return out;
}

}  // namespace

Result<std::vector<ListItem>> parse_list_output(std::string_view output, const std::optional<fs::path>& plugin_dir) {
    const std::string_view trimmed = util::trim(output);
    auto doc = json::parse(trimmed);
    if (!doc)
        return fail(trf("列表脚本的输出不是 JSON（要输出 {{\"items\": [...]}}）：{}；输出开头：{}",
                        "The list script didn't print JSON (expected {{\"items\": [...]}}): {}; output starts with: {}",
                        doc.error().to_string(), output_start(trimmed)));
    // `items` points into `doc`, which must stay alive until the loop below ends.
    const json::Value* items = doc->is_object() ? doc->find("items") : nullptr;
    if (items == nullptr || !items->is_array())
        return fail(tr("列表脚本的输出缺少 items 数组", "The list script's output has no items array"));

    std::vector<ListItem> out;
    // Rows past the limit aren't looked at: with 250 items, a missing title in item 201 is no
    // error.
    const size_t n = std::min(items->items.size(), MAX_LIST_ITEMS);
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const json::Value& e = items->items[i];
        const json::Value* title = e.is_object() ? e.find("title") : nullptr;
        // Past this check `e` is known to be an object, which the find calls below rely on. A
        // numeric title is refused, unlike a numeric subtitle.
        if (title == nullptr || !title->is_string())
            return fail(trf("列表第 {} 项没有 title", "List item {} has no title", i + 1));
        ListItem item;
        item.fields["title"] = title->text;
        for (const char* key : {"subtitle", "arg", "uid"})
            if (auto t = flexible_text(e.find(key))) item.fields[key] = std::move(*t);
        if (const json::Value* url = e.find("quicklookurl"); url && url->is_string()) item.fields["url"] = url->text;
        item.icon = item_icon(e.find("icon"), plugin_dir);
        // Only a JSON boolean counts; the string "false" leaves the row valid.
        if (const json::Value* valid = e.find("valid"); valid && valid->kind == json::Kind::Bool)
            item.valid = valid->boolean;
        if (const json::Value* text = e.find("text"); text && text->is_object())
            if (const json::Value* copy = text->find("copy"); copy && copy->is_string()) item.copy_text = copy->text;
        out.push_back(std::move(item));
    }
    return out;
}

}  // namespace tovra::providers::plugins
