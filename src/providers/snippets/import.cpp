// Import of other launchers' snippet files into snippets.json.

#include <algorithm>
#include <system_error>

#include "providers/snippets/store.hpp"
#include "util/outside_file.hpp"
#include "util/fs.hpp"
#include "util/lang.hpp"
#include "util/process.hpp"
#include "util/unicode.hpp"

namespace tovra::providers::snippets::store {

namespace json = util::json;

namespace {

// A missing member and one that is not a string both come back as an empty string, so a caller
// that must tell them apart has to look at the value itself, as collect_import does for "text".
std::string string_member(const json::Value& object, std::string_view key) {
    const json::Value* v = object.find(key);
    return v && v->is_string() ? v->text : std::string();
}

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty: it would match at every position and
// the loop would not end.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

Error read_error(const std::filesystem::path& path, Error cause) {
    return std::move(cause).context(trf("读取 {}", "Couldn’t read {}", util::path_text(path)));
}

// Text that is not valid UTF-8 is refused here, while gather_archive repairs it with lossy_utf8.
Result<std::string> read_text(const std::filesystem::path& path) {
    auto text = util::read_outside_file(path, util::outside_limit::SETTINGS);
    if (!text) return fail(read_error(path, text.error().error));
    if (!util::is_valid_utf8(*text)) return fail(read_error(path, Error("stream did not contain valid UTF-8")));
    return std::move(*text);
}

// The comparison is case-sensitive, and the name must be longer than the suffix: "a.json" passes,
// "A.JSON" and a file called just ".json" do not.
bool has_extension(const std::filesystem::path& path, std::string_view ext) {
    std::string name = path.filename().string();
    std::string suffix = "." + std::string(ext);
    return name.size() > suffix.size() && name.ends_with(suffix);
}

// Looks at the folder's own entries without going into subfolders. The first file that can't be
// read or parsed fails the whole import, and parse_import also fails for a file without snippets.
// A folder with no .json files gives an empty list, not an error.
Result<std::vector<Snippet>> gather_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return fail(read_error(folder, errno_error(ec.value())));
    std::vector<Snippet> records;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const auto& path = it->path();
        if (!has_extension(path, "json")) continue;
        std::error_code type_ec;
        if (it->is_directory(type_ec)) continue;
        auto text = read_text(path);
        if (!text) return fail(text.error());
        auto parsed = parse_import(*text);
        if (!parsed) return fail(parsed.error());
        std::move(parsed->begin(), parsed->end(), std::back_inserter(records));
    }
    return records;
}

Result<std::vector<Snippet>> gather_archive(const std::filesystem::path& archive) {
    util::SpawnOptions o;
    // An archive named like an option is handed over as a path.
    std::string arg = archive.string();
    if (!arg.empty() && arg.front() == '-') arg = "./" + arg;
    // With -p, unzip writes the contents of the matching members one after another to standard
    // output, without their names. The result is a run of JSON documents, which parse_import can
    // take in one go.
    o.argv = {"/usr/bin/unzip", "-p", arg, "*.json"};
    o.null_stdin = true;
    o.pipe_stdout = true;
    auto out = util::run(o);
    if (!out) return fail(std::move(out.error()).context(tr("运行 unzip 失败", "Couldn’t run unzip")));
    // unzip also exits with an error when no member matches the pattern, so an archive without
    // JSON files ends here.
    if (!out->status.success())
        return fail(trf("解压 {} 失败（{}）", "Couldn’t unpack {} ({})", util::path_text(archive),
                        out->status.to_string()));
    return parse_import(util::lossy_utf8(out->stdout_text));
}

}  // namespace

// Empty content adds nothing. A blank name is replaced by the first line of the content, cut to 30
// characters and stepped by whole UTF-8 characters so that none is split: "Hello\r\nworld" is
// named "Hello".
void push_imported(std::vector<Snippet>& list, std::string name, std::string keyword, std::string content) {
    if (content.empty()) return;
    if (util::trim(name).empty()) {
        std::string_view first = content;
        first = first.substr(0, first.find('\n'));
        if (first.ends_with('\r')) first.remove_suffix(1);
        size_t end = 0, chars = 0;
        while (end < first.size() && chars < 30) {
            util::next_char(first, end);
            ++chars;
        }
        name = std::string(first.substr(0, end));
    }
    // The name has to be built before this line, because it is cut from a view into the content
    // that is moved away here. The id is a new one, and tags start empty.
    list.push_back(Snippet{new_id(), std::move(name), std::move(keyword), std::move(content), {}});
}

// Walks nested arrays and "snippets" lists down to single objects. A "snippets" member that is not
// an array doesn't count as a list, and the object is then read as one snippet. Values that are
// neither array nor object are passed over.
void collect_import(const json::Value& value, std::vector<Snippet>& list) {
    if (value.is_array()) {
        for (const auto& item : value.items) collect_import(item, list);
        return;
    }
    if (!value.is_object()) return;
    if (const json::Value* inner = value.find("snippets"); inner && inner->is_array()) {
        for (const auto& item : inner->items) collect_import(item, list);
        return;
    }
    if (const json::Value* alfred = value.find("alfredsnippet")) {
        if (!alfred->is_object()) {
            push_imported(list, {}, {}, {});
            return;
        }
        std::string content = string_member(*alfred, "snippet");
        // Alfred's placeholder is turned into the form the templates here use: "id {random:UUID}"
        // becomes "id {uuid}".
        replace_all(content, "{random:UUID}", "{uuid}");
        push_imported(list, string_member(*alfred, "name"), string_member(*alfred, "keyword"), std::move(content));
        return;
    }
    std::string content = string_member(value, "text");
    // "content" is used only if "text" is missing or not a string. An empty "text" stays empty,
    // and push_imported then drops the record.
    if (const json::Value* text = value.find("text"); !text || !text->is_string()) content = string_member(value, "content");
    push_imported(list, string_member(value, "name"), string_member(value, "keyword"), std::move(content));
}

// On success the list holds at least one snippet, since finding none is reported as an error.
Result<std::vector<Snippet>> parse_import(std::string_view text) {
    auto values = json::parse_stream(text);
    if (!values)
        return fail(std::move(values.error()).context(tr("导入文件不是合法的 JSON", "The import file isn’t valid JSON")));
    std::vector<Snippet> list;
    for (const auto& v : *values) collect_import(v, list);
    if (list.empty())
        return fail(tr("导入文件里没有找到片段（支持 Raycast 导出的 JSON 与 Alfred 的 .alfredsnippets）",
                       "No snippets found (supported: Raycast’s exported JSON and Alfred’s .alfredsnippets)"));
    return list;
}

Result<ImportCounts> import_file(const std::filesystem::path& path) {
    Result<std::vector<Snippet>> records;
    std::error_code ec;
    // The folder test comes first, so a folder whose name ends in .alfredsnippets is read as a
    // folder. A path that doesn't exist is no folder either, and its error comes from the reader
    // chosen below.
    if (std::filesystem::is_directory(path, ec)) records = gather_folder(path);
    else if (has_extension(path, "alfredsnippets")) records = gather_archive(path);
    else {
        auto text = read_text(path);
        records = text ? parse_import(*text) : Result<std::vector<Snippet>>(std::unexpected(text.error()));
    }
    if (!records) return fail(records.error());

    auto target = snippets_path();
    if (!target) return fail(target.error());
    // Taken only after the records are gathered, so reading files or running unzip doesn't keep
    // other writers waiting. It is held until the function returns, covering load, checks and save
    // as one step.
    auto writers = lock_writers(*target);
    auto list = load_file(*target);
    if (!list) return fail(list.error());

    ImportCounts counts;
    for (auto& record : *records) {
        // The list already includes records added earlier in this loop, so the same snippet twice
        // in one import counts as one imported and one skipped. Keyword and tags are not compared.
        bool duplicate = std::any_of(list->begin(), list->end(), [&](const Snippet& s) {
            return s.name == record.name && s.content == record.content;
        });
        if (duplicate) {
            ++counts.skipped;
            continue;
        }
        // A record that fails validation gets a second try without its keyword, so a bad keyword
        // costs the keyword and not the snippet. It is skipped only if it fails again.
        if (!validate(*list, record)) {
            record.keyword.clear();
            if (!validate(*list, record)) {
                ++counts.skipped;
                continue;
            }
        }
        list->push_back(std::move(record));
        ++counts.imported;
    }
    // The file is written once, after all the records, so an error return before this point leaves
    // the stored snippets as they were.
    if (auto saved = save_file(*target, *list); !saved) return fail(saved.error());
    return counts;
}

}  // namespace tovra::providers::snippets::store
