/*
 * Finds a folder's git branch by reading the files under .git instead of running git, and supplies
 * the text, listing and JSON helpers. Failure shows as an absent or empty result (nullopt, a null
 * pointer, an empty list), so a caller can skip one folder or record and go on. walk_three_levels
 * is built on list_dir, and the JSON functions check types before they take text.
 */
#include "providers/agents/helpers.hpp"

#include <sys/stat.h>

#include "util/fs.hpp"
#include "util/outside_file.hpp"
#include "util/unicode.hpp"

namespace tovra::providers::agents {

namespace json = util::json;

// Climbs from the folder towards the root until some level has a .git entry, then reads HEAD
// there. The nearest entry decides: if it can't be used, the search ends without trying higher
// levels.
std::optional<std::string> git_branch(const std::optional<fs::path>& folder) {
    if (!folder) return std::nullopt;
    fs::path dir = *folder;
    fs::path git_dir;
    for (;;) {
        fs::path dot = dir / ".git";
        std::error_code ec;
        auto st = fs::status(dot, ec);
        if (!ec && fs::exists(st)) {
            if (fs::is_directory(st)) {
                git_dir = dot;
            } else {
                auto text = util::read_outside_file(dot, util::outside_limit::SMALL_TEXT);
                if (!text) return std::nullopt;
                std::string_view t = *text;
                if (!t.starts_with("gitdir:")) return std::nullopt;
                // A .git file, as linked worktrees and submodules have, names the real git
                // directory. A relative name counts from the folder that holds the file, not from
                // the process's working directory.
                fs::path p(util::trim_copy(t.substr(7)));
                git_dir = p.is_absolute() ? p : dir / p;
            }
            break;
        }
        fs::path parent = dir.parent_path();
        // The root is its own parent, and a relative path ends in an empty one; without both tests
        // the loop would not end.
        if (parent == dir || parent.empty()) return std::nullopt;
        dir = parent;
    }
    auto head = util::read_outside_file(git_dir / "HEAD", util::outside_limit::SMALL_TEXT);
    if (!head) return std::nullopt;
    std::string_view h = util::trim(*head);
    constexpr std::string_view ref = "ref: refs/heads/";
    // Only the fixed prefix is cut, so a branch name keeps its slashes: "ref: refs/heads/fix/a"
    // gives "fix/a".
    if (h.starts_with(ref)) return std::string(h.substr(ref.size()));
    if (h.size() >= 7 && util::is_char_boundary(h, 7)) return "detached " + std::string(h.substr(0, 7));
    return std::nullopt;
}

std::string compact_text(std::string_view text, size_t max) {
    std::string joined;
    for (const auto& piece : util::split_white_space(text)) {
        if (piece.empty()) continue;
        if (!joined.empty()) joined += ' ';
        joined += piece;
    }
    if (util::char_count(joined) <= max) return joined;
    size_t i = 0;
    // Steps over whole characters so that the cut never splits a UTF-8 sequence; i is the byte
    // offset after max of them. With max 5, "hello  world" becomes "hello…", six characters in
    // all.
    for (size_t n = 0; n < max; ++n) util::next_char(joined, i);
    return joined.substr(0, i) + "…";
}

std::vector<fs::path> list_dir(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    if (ec) return out;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        fs::path p = folder / it->path().filename();
        std::error_code sec;
        // The status call must come first, as it sets sec. An entry that fails here, such as a
        // dangling link, is skipped without ending the listing.
        if (fs::is_directory(fs::status(p, sec)) && !sec) out.push_back(std::move(p));
    }
    return out;
}

void walk_three_levels(const fs::path& root, const std::function<bool(const fs::path&)>& fn) {
    for (const auto& a : list_dir(root))
        for (const auto& b : list_dir(a))
            for (const auto& c : list_dir(b))
                if (fn(c)) return;
}

// The pointer leads into value, so it is good only while value lives unchanged.
const std::string* string_member(const json::Value& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    const json::Value* m = value.find(key);
    return m && m->is_string() ? &m->text : nullptr;
}

bool non_blank(std::string_view text) { return !util::trim(text).empty(); }

std::optional<std::string> question_text(const json::Value& value) {
    const std::string* title = string_member(value, "title");
    if (!title) return std::nullopt;
    std::string t = util::trim_copy(*title);
    std::vector<std::string> options;
    // A title was found, so value is known to be an object here. Title "Deploy?" with options
    // "yes" and "no" gives "Deploy?（yes / no）".
    if (const json::Value* o = value.find("options"); o && o->is_array())
        for (const auto& item : o->items)
            if (item.is_string()) options.push_back(item.text);
    if (options.empty()) return t;
    std::string joined;
    for (size_t i = 0; i < options.size(); ++i) joined += (i ? " / " : "") + options[i];
    return t + "（" + joined + "）";
}

std::optional<std::string> json_questions_text(const json::Value& value) {
    if (!value.is_object()) return std::nullopt;
    const json::Value* q = value.find("questions");
    if (!q || !q->is_array()) return std::nullopt;
    std::vector<std::string> texts;
    for (const auto& item : q->items)
        if (auto t = question_text(item)) texts.push_back(std::move(*t));
    // Items without a title are dropped; if none is left the answer is nullopt, not an empty
    // string.
    if (texts.empty()) return std::nullopt;
    std::string out;
    for (size_t i = 0; i < texts.size(); ++i) out += (i ? " " : "") + texts[i];
    return out;
}

std::optional<std::string> json_content_text(const json::Value& value) {
    if (!value.is_object()) return std::nullopt;
    const json::Value* c = value.find("content");
    if (!c || !c->is_array()) return std::nullopt;
    std::vector<std::string> texts;
    for (const auto& item : c->items)
        if (const std::string* t = string_member(item, "text")) texts.push_back(*t);
    if (texts.empty()) return std::nullopt;
    std::string out;
    for (size_t i = 0; i < texts.size(); ++i) out += (i ? " " : "") + texts[i];
    return out;
}

}  // namespace tovra::providers::agents
