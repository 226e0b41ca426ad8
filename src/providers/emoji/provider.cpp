/*
 * Finds emoji and symbols and turns hits into rows that paste or copy them. query handles the root
 * search and the ":name" form, query_scope the emoji scope, and both build rows with to_item; an
 * empty scope query lists recents first through browse_items. Handlers wrapped by with_remember
 * put the glyph in the recent list, which is passed to later searches. That list lives in g_cache,
 * is read from emoji-recent.json on first use and is saved by remember_recent. g_cache_mu guards
 * the cache and g_save_mu the file writes.
 */
#include "providers/emoji/provider.hpp"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/data_dir.hpp"
#include "config/dry_run.hpp"
#include "util/error.hpp"
#include "util/fs.hpp"
#include "util/json_reader.hpp"
#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::providers::emoji {

const std::array<SkinTone, 5> SKIN_TONES = {{
    {"\U0001F3FB", "浅肤色", "light skin tone"},
    {"\U0001F3FC", "中等浅肤色", "medium-light skin tone"},
    {"\U0001F3FD", "中等肤色", "medium skin tone"},
    {"\U0001F3FE", "中等深肤色", "medium-dark skin tone"},
    {"\U0001F3FF", "深肤色", "dark skin tone"},
}};

namespace {

constexpr size_t kMaxRecent = 24;
constexpr std::array<std::string_view, 6> kEntryKeywords = {"表情", "emoji", "符号", "symbols", "表情符号", "颜文字"};

std::mutex g_cache_mu;  // the recent cache
// nullopt means the file has not been read yet; an empty list is a read that found nothing usable.
std::optional<std::vector<std::string>> g_cache;
std::mutex g_save_mu;  // one save of emoji-recent.json at a time

// A JSON array of strings, and nothing else.
Result<std::vector<std::string>> parse_recent(std::string_view text) {
    auto doc = util::json::parse(text);
    if (!doc) return fail(doc.error());
    if (!doc->is_array()) return fail(util::json::invalid_type(*doc, "a sequence"));
    std::vector<std::string> out;
    for (const auto& v : doc->items) {
        if (!v.is_string()) return fail(util::json::invalid_type(v, "a string"));
        out.push_back(v.text);
    }
    return out;
}

void say(const std::string& line) { util::warn(line); }

// Runs with g_cache_mu held by recent_list, so nothing here may call back into the recent-list
// functions: the mutex is not recursive. A missing directory or file gives an empty list silently;
// other failures also warn.
std::vector<std::string> load_recent() {
    auto dir = config::data_dir();
    if (!dir) return {};
    const auto path = *dir / "emoji-recent.json";
    auto text = util::read_file(path);
    if (!text && text.error().not_found) return {};
    Error why = text ? Error() : Error(text.error().error).context("读取 " + util::path_text(path));
    if (text) {
        auto list = parse_recent(*text);
        if (list) return std::move(*list);
        why = Error(list.error()).context("解析 " + util::path_text(path));
    }
    // The list starts empty and the next use rewrites the file: keep the
    // unreadable one beside it first.
    say("读取最近使用的 emoji 失败，从空开始：" + why.to_string());
    auto kept = util::keep_unreadable(path);
    if (kept) say("原文件已备份到 " + util::path_text(util::unreadable_path_for(path)));
    else say("备份读不出的最近使用 emoji 失败：" + kept.error().to_string());
    return {};
}

void save_recent(const std::vector<std::string>& list) {
    auto dir = config::data_dir();
    if (!dir) return;
    // With the replace handler, invalid UTF-8 becomes U+FFFD; the default handler would throw
    // here.
    std::string text = nlohmann::json(list).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::lock_guard lock(g_save_mu);
    auto saved = util::save_atomic(*dir / "emoji-recent.json", text, {.mode = 0600});
    if (!saved) util::warn("保存最近使用的 emoji 失败：" + saved.error().to_string());
}

// Dropping U+FE0F makes a glyph with and without it equal: U+2764 U+FE0F and plain U+2764 both
// give the id "emoji:2764".
std::vector<char32_t> code_points(std::string_view glyph) {
    std::vector<char32_t> out;
    for (char32_t c : util::decode_utf8(glyph))
        if (c != 0xFE0F) out.push_back(c);
    return out;
}

}  // namespace

// Hands out a copy, so callers may keep or change it without the lock.
std::vector<std::string> recent_list() {
    std::lock_guard lock(g_cache_mu);
    if (!g_cache) g_cache = load_recent();
    return *g_cache;
}

// The cache lock is not held while the file is written, so readers of the list don't wait for the
// disk. Erasing first moves a known glyph to the front instead of doubling it: A, B, C with C used
// becomes C, A, B.
void remember_recent(std::string_view glyph) {
    auto list = recent_list();
    std::erase(list, std::string(glyph));
    list.insert(list.begin(), std::string(glyph));
    if (list.size() > kMaxRecent) list.resize(kMaxRecent);
    save_recent(list);
    std::lock_guard lock(g_cache_mu);
    g_cache = std::move(list);
}

void reset_recent_cache() {
    std::lock_guard lock(g_cache_mu);
    g_cache.reset();
}

// The glyph is recorded before inner runs, so it counts as used even when the paste or copy fails.
ItemHandler with_remember(std::string glyph, ItemHandler inner) {
    return ItemHandler([glyph = std::move(glyph), inner = std::move(inner)](const FormValues& values) {
        remember_recent(glyph);
        return inner(values);
    });
}

Result<Outcome> paste_text(std::string_view text, const PasteServices& services) {
    if (auto dry = dry_run::guard("paste", text)) return Outcome::make_text(std::move(*dry));
    // Copying comes first so that, where no key can be posted, the text is still on the pasteboard
    // to be pasted by hand.
    auto copied = clipboard::copy_text(*services.pasteboard, text);
    if (!copied) return std::unexpected(copied.error());
    if (services.accessibility->is_process_trusted()) {
        services.sleep(std::chrono::milliseconds(150));
        auto posted = clipboard::post_paste_key(services, text);
        if (!posted) return std::unexpected(posted.error());
        return Outcome::done();
    }
    // Not trusted means this desktop lets no key be posted: the one text every
    // paste gives then.
    return Outcome::make_text(clipboard::no_key_posting_text());
}

std::string code_point_key(std::string_view glyph) {
    std::string out;
    for (char32_t c : code_points(glyph)) {
        if (!out.empty()) out += '-';
        out += fmt::format("{:x}", static_cast<uint32_t>(c));
    }
    return out;
}

std::string code_point_text(std::string_view glyph) {
    std::string out;
    for (char32_t c : code_points(glyph)) {
        if (!out.empty()) out += ' ';
        // At least four digits here, while code_point_key pads nothing: U+00A9 is "U+00A9" in this
        // text and "a9" in the key.
        out += fmt::format("U+{:04X}", static_cast<uint32_t>(c));
    }
    return out;
}

// A skin tone modifier acts on the character right before it, so it has to follow the base
// directly: U+270C U+FE0F with U+1F3FD gives U+270C U+1F3FD. In U+1F9D1 U+200D U+1F4BB it goes
// before the U+200D.
std::string toned_glyph(std::string_view glyph, std::string_view modifier) {
    auto cps = code_points(glyph);
    std::string out;
    for (size_t i = 0; i < cps.size(); ++i) {
        util::append_utf8(out, cps[i]);
        if (i == 0) out.append(modifier);
    }
    return out;
}

ResultItem to_item(const EmojiEntry& entry, uint32_t score, const PasteServices& services) {
    const bool en = config::is_english();
    std::string glyph(entry.glyph);
    ResultItem item;
    item.id = "emoji:" + code_point_key(glyph);
    item.title = std::string(en ? entry.name_en : entry.name_zh);
    const auto keywords = split_keywords(en ? entry.keywords_en : entry.keywords_zh);
    for (size_t i = 0; i < keywords.size() && i < 6; ++i) {
        if (i) item.subtitle += " · ";
        item.subtitle += keywords[i];
    }
    item.section = entry.is_symbol ? tr("符号", "Symbols") : "Emoji";
    item.action_label = tr("粘贴", "Paste");
    // The services are captured by value, since the handler can run long after the reference
    // passed in here has ended.
    auto paste_handler = [services](std::string text) {
        return ItemHandler([services, text = std::move(text)](const FormValues&) {
            return paste_text(text, services);
        });
    };
    item.handler = with_remember(glyph, paste_handler(glyph));
    item.icon = Icon::glyph_text(glyph);
    auto copy = [pb = services.pasteboard](std::string text) {
        return ItemHandler([pb, text = std::move(text)](const FormValues&) { return clipboard::copy_text(*pb, text); });
    };
    item.actions.emplace_back(tr("复制", "Copy"), std::string("⌘C"), with_remember(glyph, copy(glyph)));
    item.actions.emplace_back(tr("复制码点", "Copy Code Point"), std::string("⌘⇧C"), copy(code_point_text(glyph)));
    if (entry.takes_skin_tones) {
        for (const auto& tone : SKIN_TONES) {
            std::string toned = toned_glyph(glyph, tone.modifier);
            std::string label = en ? fmt::format("Paste {} ({})", toned, tone.name_en)
                                   : fmt::format("粘贴 {}（{}）", toned, tone.name_zh);
            // Records the plain glyph, not the toned one, because browse_items finds recents by
            // comparing them with the glyphs of the table.
            item.actions.emplace_back(std::move(label), std::nullopt, with_remember(glyph, paste_handler(toned)));
        }
    }
    item.score = score;
    return item;
}

std::vector<ResultItem> browse_items(const PasteServices& services) {
    const auto& entries = table();
    auto recent = recent_list();
    std::vector<const EmojiEntry*> order;
    for (const auto& glyph : recent) {
        for (const auto& e : entries) {
            if (e.glyph == glyph) {
                order.push_back(&e);
                break;
            }
        }
    }
    for (const auto& e : entries) {
        // Recents count towards the 200: with 24 of them found, at most 176 other entries follow.
        if (order.size() >= 200) break;
        if (std::find(recent.begin(), recent.end(), e.glyph) == recent.end()) order.push_back(&e);
    }
    std::vector<ResultItem> items;
    // Scores fall from 1000 by one per row, so sorting by score keeps this order; the 200th row
    // gets 801.
    for (size_t n = 0; n < order.size() && n < 200; ++n)
        items.push_back(to_item(*order[n], n < 1000 ? static_cast<uint32_t>(1000 - n) : 0, services));
    return items;
}

EmojiProvider::EmojiProvider() : services_(PasteServices::system()) {}
EmojiProvider::EmojiProvider(PasteServices services) : services_(std::move(services)) {}

// Builds the table now, so that the first search doesn't have to wait for it.
Status EmojiProvider::start() {
    (void)table();
    return {};
}

namespace {
// Lowers a score by its place in the list so that equal hits keep their order: 900, 900, 900
// become 900, 899, 898. It stops at 0, as unsigned subtraction would wrap.
uint32_t minus(uint32_t score, size_t i) { return score > i ? static_cast<uint32_t>(score - i) : 0; }
}  // namespace

std::vector<ResultItem> EmojiProvider::query(std::string_view raw, std::stop_token) {
    std::string_view text = util::trim(raw);
    std::vector<ResultItem> items;
    if (text.size() >= 2 && text[0] == ':') {
        size_t after = 1;
        char32_t next = util::next_char(text, after);
        if (!(next >= '0' && next <= '9') && !util::is_white_space(next)) {
            auto hits = search(text.substr(1), false, 200, recent_list());
            for (size_t i = 0; i < hits.size(); ++i)
                items.push_back(to_item(*hits[i].entry, minus(hits[i].score, i), services_));
            return items;
        }
    }
    if (util::char_count(text) < 2) {
        root_hits_.clear();
        return items;
    }
    // The table never changes: it is the one list the hits are of.
    static const std::shared_ptr<const void> list(&table(), [](const void*) {});
    const matcher::Query q(text);
    const auto among = root_hits_.find(q, list);
    std::vector<uint32_t> found;
    auto hits = search_in(table(), text, true, 3, recent_list(), among.get(), found);
    // Stored before the cut at 800 below, which decides only the rows shown.
    root_hits_.store(q, list, std::move(found));
    size_t kept = 0;
    for (const auto& h : hits) {
        // A quarter of the score goes to a glyph row, while the entry row below keeps its full
        // score of 800 or more: a hit of 800 gives 200. Subtracting kept rather than the index
        // leaves no gap for skipped hits.
        if (h.score < 800) continue;
        items.push_back(to_item(*h.entry, minus(h.score / 4, kept), services_));
        ++kept;
    }
    static const matcher::Keywords prepared_entry_keywords(kEntryKeywords);
    auto best = matcher::best_score(text, prepared_entry_keywords);
    if (best && *best >= 800)
        items.push_back(scope_entry("emoji:scope", tr("Emoji 与符号", "Emoji & Symbols"),
                                    tr("按中文、拼音或英文搜索，回车粘贴", "Search by name or keyword; Return pastes"),
                                    tr("命令", "Commands"), tr("打开", "Open"), Icon::symbol("face-grinning", Tint::Orange),
                                    *best, actions::enter_scope("emoji")));
    return items;
}

std::vector<std::string> EmojiProvider::scope_keywords() { return {"emoji ", "表情 ", "符号 "}; }

std::optional<Scope> EmojiProvider::scope() {
    return make_scope("emoji", tr("Emoji 与符号", "Emoji & Symbols"), scope_keywords(),
                      tr("搜索 emoji 和符号（中文、拼音、英文）", "Search emoji and symbols"), Tint::Orange);
}

std::vector<ResultItem> EmojiProvider::query_scope(std::string_view raw, std::string_view) {
    std::string_view text = util::trim(raw);
    if (text.empty()) return browse_items(services_);
    std::vector<ResultItem> items;
    // root_hits_ is not used here: it belongs to the root's names-only search, while this one runs
    // with names_only false.
    auto hits = search(text, false, 200, recent_list());
    for (size_t i = 0; i < hits.size(); ++i) items.push_back(to_item(*hits[i].entry, minus(hits[i].score, i), services_));
    return items;
}

}  // namespace tovra::providers::emoji
