/*
 * Turns a typed word into one dictionary row. query_scope trims the word and asks a locked cache,
 * then define_, which by default is define: that runs the dict client and hands its output to
 * parse_dict_output. The parser cuts the output into entries at the banner lines, and entry_text
 * folds each entry into one line with the help of sense_start. That one-line text is what gets
 * cached, copied and shortened for the subtitle; only the detail view passes it through
 * layout_definition, which relies on the full stops entry_text puts after senses.
 */
#include "providers/dictionary/provider.hpp"

#include <fmt/format.h>

#include "engine/shared_actions.hpp"
#include "matcher/matcher.hpp"
#include "shared/query_text.hpp"
#include "util/lang.hpp"
#include "util/process.hpp"
#include "util/unicode.hpp"

namespace tovra::providers::dictionary {

namespace {

constexpr std::string_view ENTRY_KEYWORDS[] = {"词典", "查词", "字典", "dictionary", "define", "dict"};

Icon provider_icon() { return Icon::symbol("book-a", Tint::Red); }

// The search goes on after the inserted text, so a replacement that contains its own pattern can't
// loop. The pattern must not be empty.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
    for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
}

// The first n characters (scalar values) of the text.
std::string first_chars(std::string_view s, size_t n) {
    size_t i = 0;
    for (size_t count = 0; i < s.size() && count < n; ++count) util::next_char(s, i);
    return std::string(s.substr(0, i));
}

ItemAction translate_action(const std::string& word) {
    return ItemAction(tr("送去翻译", "Translate"), std::string("⌘T"), actions::enter_translate(word));
}

}  // namespace

std::optional<std::string> define(std::string_view word) {
    std::string_view w = util::trim(word);
    if (w.empty() || !util::find_program("dict")) return std::nullopt;
    util::SpawnOptions o;
    o.pipe_stdout = true;
    o.null_stdin = true;
    o.null_stderr = true;
    // Only a server on this machine: the lookup stays offline. "--" keeps a
    // word that starts with "-" from being read as an option.
    auto r = util::run_tool("dict", {"-h", "localhost", "--", std::string(w)}, o);
    if (!r || !r->status.success()) return std::nullopt;
    std::string definition = parse_dict_output(r->stdout_text);
    if (util::trim(definition).empty()) return std::nullopt;
    return definition;
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "N definition(s) found" and "From … [db]:".
bool is_banner(std::string_view line) {
    size_t i = 0;
    while (i < line.size() && is_digit(line[i])) ++i;
    if (i > 0 && (line.substr(i) == " definition found" || line.substr(i) == " definitions found")) return true;
    return line.starts_with("From ") && line.ends_with("]:");
}

// A line that starts a numbered sense: an optional part-of-speech word of a
// few letters, the number, "." or ":", a space. Gives (pos, number, text).
struct Sense {
    std::string pos;
    std::string number;
    std::string text;
};
// For "n. 1. A fruit" the letters and the full stop give pos "n.", the rest "1. A fruit" gives
// number "1" and text "A fruit". Without a leading word pos stays empty. A leading word of more
// than six letters fails, because the character after the sixth is not a space.
std::optional<Sense> sense_start(std::string_view line) {
    Sense s;
    size_t i = 0;
    while (i < line.size() && i < 6 && line[i] >= 'a' && line[i] <= 'z') ++i;
    if (i > 0) {
        size_t j = i;
        if (j < line.size() && line[j] == '.') ++j;
        if (j >= line.size() || line[j] != ' ') return std::nullopt;
        s.pos = std::string(line.substr(0, j));
        line.remove_prefix(j + 1);
        while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    }
    i = 0;
    while (i < line.size() && i < 3 && is_digit(line[i])) ++i;
    // More than three digits fail here, because the character after the third is then another
    // digit: "1913. x" is no sense. A number with nothing after its mark fails as well, which also
    // keeps line[i + 1] in range.
    if (i == 0 || i + 1 >= line.size() || (line[i] != '.' && line[i] != ':') || line[i + 1] != ' ') return std::nullopt;
    s.number = std::string(line.substr(0, i));
    s.text = util::trim_copy(line.substr(i + 2));
    return s;
}

void append_words(std::string& to, std::string_view words) {
    if (words.empty()) return;
    if (!to.empty()) to += ' ';
    to += words;
}

std::string entry_text(const std::vector<std::string_view>& lines) {
    std::string head;
    std::vector<Sense> senses;
    for (std::string_view raw : lines) {
        std::string_view line = util::trim(raw);
        // A source note alone on its line ("[1913 Webster]") is no part of the text.
        if (line.starts_with('[') && line.ends_with(']') && line.find(']') == line.size() - 1) continue;
        // The first line kept goes to head even if it looks like a sense, because head is still
        // empty. Later lines before the first sense also join head; after it, they continue the
        // latest sense.
        if (auto s = sense_start(line); s && !head.empty()) {
            senses.push_back(std::move(*s));
            continue;
        }
        append_words(senses.empty() ? head : senses.back().text, line);
    }
    std::string out = head;
    // Views the pos of an element of senses, which must therefore not grow in the loop below. A
    // part of speech is written only where it changes: senses n 1, n 2, v 1 come out as "n 1 … 2 …
    // v 1 …".
    std::string_view pos;
    for (auto& s : senses) {
        std::string one;
        if (!s.pos.empty() && s.pos != pos) one = s.pos + " ";
        if (!s.pos.empty()) pos = s.pos;
        one += s.number + " " + s.text;
        // layout_definition breaks lines at ". 2 " and the like, so a sense without closing
        // punctuation gets a full stop: "1 a fruit" and "2 a tree" join as "1 a fruit. 2 a tree."
        if (!one.ends_with('.') && !one.ends_with('!') && !one.ends_with('?')) one += '.';
        append_words(out, one);
    }
    std::string clean;
    for (char c : out)
        if (c != '{' && c != '}') clean += c;
    return clean;
}

}  // namespace

std::string parse_dict_output(std::string_view output) {
    std::vector<std::vector<std::string_view>> entries;
    bool open = false;
    size_t pos = 0;
    while (pos < output.size()) {
        size_t nl = output.find('\n', pos);
        std::string_view line = output.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? output.size() : nl + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (is_banner(line)) {
            open = false;  // the next text line starts a new entry
            continue;
        }
        if (util::trim(line).empty()) continue;
        // An entry is created at its first text line, not at a banner, so the count line followed
        // directly by a "From" line leaves no empty entry. Blank lines neither open nor close one.
        if (!open) entries.emplace_back();
        open = true;
        entries.back().push_back(line);
    }
    std::string out;
    for (const auto& e : entries) {
        std::string text = entry_text(e);
        if (text.empty()) continue;
        if (!out.empty()) out += " \u2022 ";
        out += text;
    }
    return out;
}

std::string layout_definition(std::string_view definition) {
    std::string s(definition);
    replace_all(s, " \u2022 ", "\n\u2022 ");
    // Starting at 2 leaves sense 1 on the headword's line: "apple n 1 A fruit. 2 A tree." breaks
    // only before the 2.
    for (int n = 2; n <= 30; ++n) replace_all(s, fmt::format(". {} ", n), fmt::format(".\n{} ", n));
    // Matching needs capitals and a space on both sides, so "usage" in a sentence stays put, as
    // does a section word that opens or ends the text.
    for (std::string_view word : {"PHRASAL VERBS", "PHRASES", "DERIVATIVES", "ORIGIN", "USAGE"})
        replace_all(s, fmt::format(" {} ", word), fmt::format("\n\n{}\n", word));
    return s;
}

std::string dictionary_link(std::string_view word) {
    return "dict://" + scripts::args::percent_encode(word);
}

DictionaryProvider::DictionaryProvider() : DictionaryProvider(DefineFn(&define)) {}
DictionaryProvider::DictionaryProvider(DefineFn define) : define_(std::move(define)) {}

std::vector<std::string> DictionaryProvider::scope_keywords() { return {"define ", "dict ", "d ", "词典 ", "查 "}; }

std::optional<Scope> DictionaryProvider::scope() {
    return make_scope("dictionary", tr("词典", "Dictionary"), scope_keywords(),
                      tr("输入要查的单词", "Type a word to look up"), Tint::Red);
}

std::vector<ResultItem> DictionaryProvider::query(std::string_view query, std::stop_token) {
    std::string_view q = util::trim(query);
    if (q.empty()) return {};
    static const matcher::Keywords prepared_entry_keywords(ENTRY_KEYWORDS);
    auto best = matcher::best_score(q, prepared_entry_keywords);
    if (!best) return {};
    return {scope_entry("dictionary:open", tr("词典", "Dictionary"),
                        tr("用系统词典离线查词，如「define apple」", "Look up words offline, e.g. “define apple”"),
                        tr("快捷命令", "Commands"), tr("进入", "Open"), provider_icon(), *best,
                        actions::enter_scope("dictionary"))};
}

std::vector<ResultItem> DictionaryProvider::query_scope(std::string_view query, std::string_view) {
    std::string word = util::trim_copy(query);
    if (word.empty()) return {};
    std::optional<std::string> definition;
    {
        // Held over the lookup: a word is looked up once however many queries ask for it.
        std::lock_guard lock(cache_mutex_);
        // The key is the trimmed word with its case kept, so "Apple" and "apple" are separate
        // entries. The value is copied out, so nothing below needs the lock.
        if (auto it = cache_.find(word); it != cache_.end()) {
            definition = it->second;
        } else {
            // A full cache is emptied whole: the 257th distinct word clears 256 entries and is
            // then stored alone.
            if (cache_.size() >= CACHE_LIMIT) cache_.clear();
            // A miss is stored too, as nullopt, so an unknown word doesn't run the client again;
            // it stays a miss until the cache is cleared.
            definition = define_(word);
            cache_.emplace(word, definition);
        }
    }
    const std::string link = dictionary_link(word);
    ResultItem item;
    item.section = tr("词典", "Dictionary");
    item.icon = provider_icon();
    item.score = 1000;
    if (definition) {
        item.id = "dictionary:" + word;
        item.title = word;
        item.subtitle = first_chars(*definition, 120);
        item.action_label = tr("复制释义", "Copy Definition");
        item.handler = actions::copy_text(*definition);
        item.actions.emplace_back(tr("在词典中打开", "Open in Dictionary"), std::string("⌘↵"),
                                  actions::open_target(link));
        item.actions.emplace_back(tr("复制单词", "Copy Word"), std::string("⌘C"), actions::copy_text(word));
        item.actions.push_back(translate_action(word));
        ItemDetail d;
        d.heading = word;
        d.icon = provider_icon();
        d.blocks.push_back(DetailBlock::title(layout_definition(*definition), false));
        d.blocks.push_back(DetailBlock::note(tr("dictd 词典 · 离线", "dictd dictionary · offline")));
        item.detail = std::move(d);
    } else {
        item.id = "dictionary:none:" + word;
        item.title = trf("没有找到“{}”的释义", "No definition for “{}”", word);
        item.subtitle = tr("系统词典里没有这个词，或词典还没下载：回车在「词典」App 中查（首次打开会下载词典）",
                           "Not in the system dictionaries, or they aren’t downloaded yet. Press Return to look it "
                           "up in the Dictionary app (it downloads them on first launch).");
        item.action_label = tr("在词典中打开", "Open in Dictionary");
        item.handler = actions::open_target(link);
        item.actions.push_back(translate_action(word));
    }
    return {item};
}

}  // namespace tovra::providers::dictionary
