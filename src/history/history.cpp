/*
 * Keeps the recently used results, newest first, in memory and as a JSON array in history.json.
 * The first access loads the file. A change rereads it under a cross-process lock, runs a callback
 * on the list and writes the whole list back if the callback reports a change. The ids are also
 * published as a separate snapshot, which ids() tries before it takes the mutex. Failures are
 * reported as warnings and the list in memory stays usable. Where both locks are needed, the file
 * lock is taken before the mutex.
 */
#include "history/history.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>


#include "config/data_dir.hpp"
#include "util/error.hpp"
#include "util/fs.hpp"
#include "util/json_fields.hpp"
#include "util/json_reader.hpp"
#include "util/lang.hpp"

namespace tovra::history {

namespace json = util::json;

namespace {

// The order must match the enumerators of Tint, because read_tint() casts a name's index to the
// enum: "Purple" at index 2 becomes the tint with value 2. The spellings must match what
// tint_name() gives, since SymbolCodec writes those names and reads them back through this table.
constexpr std::string_view TINT_NAMES[] = {"Blue", "Indigo", "Purple", "Orange", "Teal",
                                           "Green", "Red", "Gray", "Graphite"};

Status read_tint(const json::Value& v, Tint& out) {
    const json::Value* name = &v;
    json::Value key_value;
    // A one-key object {"Gray": null} names the tint too.
    if (v.is_object() && v.members.size() == 1 && v.members[0].value.is_null()) {
        key_value.kind = json::Kind::String;
        key_value.text = v.members[0].key;
        // The stand-alone name takes over the object's range in the text, so an error about an
        // unknown name still has a place to point to.
        key_value.begin = v.begin;
        key_value.end = v.end;
        name = &key_value;
    }
    if (name->is_string()) {
        for (size_t i = 0; i < std::size(TINT_NAMES); ++i) {
            if (name->text == TINT_NAMES[i]) {
                out = static_cast<Tint>(i);
                return {};
            }
        }
    }
    if (!name->is_string()) return fail(json::invalid_type(v, "enum Tint"));
    return fail(json::unknown_variant(*name, std::vector<std::string_view>(std::begin(TINT_NAMES), std::end(TINT_NAMES))));
}

Status read_symbol(const json::Value& v, std::optional<std::pair<std::string, Tint>>& out) {
    if (v.is_null()) {
        out.reset();
        return {};
    }
    if (!v.is_array()) return fail(json::invalid_type(v, "a tuple of size 2"));
    if (v.items.size() != 2) return fail(json::error_at("invalid length " + std::to_string(v.items.size()) +
                                                            ", expected a tuple of size 2", v.end));
    // Both parts are read into a local pair first, so a bad name or tint leaves `out` as it was.
    std::pair<std::string, Tint> s;
    if (auto r = json::read_field(v.items[0], s.first); !r) return r;
    if (auto r = read_tint(v.items[1], s.second); !r) return r;
    out = std::move(s);
    return {};
}

// [glyph name, tint name], or null.
struct SymbolCodec {
    Status read(const json::Value& v, std::optional<std::pair<std::string, Tint>>& out) const {
        return read_symbol(v, out);
    }
    json::Out write(const std::optional<std::pair<std::string, Tint>>& s) const {
        if (!s) return json::Out(nullptr);
        return json::Out::array({s->first, std::string(tint_name(s->second))});
    }
};

void report(std::string_view prefix, const Error& error) {
    util::warn(std::string(prefix) + error.to_string());
}

// A system clock set before 1970 gives 0 here; the bare cast would turn the negative count into a
// huge unsigned number.
uint64_t now_ms() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

}  // namespace

// The entry's keys in file order: every one written, absent values as null;
// icon_kind only for the kinds that need it.
void visit_fields(auto& v, json::FieldsOf<Entry> auto& e) {
    v("id", e.id, json::required_field);
    v("title", e.title, json::required_field);
    v("subtitle", e.subtitle, json::required_field);
    v("badge", e.badge, json::required_field);
    v("icon", e.icon);
    v("icon_is_file", e.icon_is_file, json::required_field);
    v("symbol", e.symbol, SymbolCodec{});
    v("query", e.query, json::required_field);
    v("scope", e.scope);
    v("at_ms", e.at_ms, json::required_field);
    v("lang", e.lang);
    v("icon_kind", e.icon_kind, json::omit_when_empty);
}

// Flattens an icon into the entry's fields; entry_icon() is the way back, so a new kind needs a
// case in both. File and Image both set icon_is_file and differ only in icon_kind: an image
// "a.png" becomes icon "a.png", icon_is_file true, icon_kind "image". None leaves the fields at
// their defaults.
IconFields icon_fields(const Icon& icon) {
    IconFields f;
    switch (icon.kind) {
        case Icon::Kind::None: break;
        case Icon::Kind::Named: f.icon = icon.text; break;
        case Icon::Kind::File: f.icon = icon.text; f.icon_is_file = true; break;
        case Icon::Kind::Symbol: f.symbol = std::make_pair(icon.text, icon.tint); break;
        case Icon::Kind::Image: f.icon = icon.text; f.icon_is_file = true; f.icon_kind = "image"; break;
        case Icon::Kind::Text: f.icon = icon.text; f.icon_kind = "text"; break;
    }
    return f;
}

void set_icon_fields(Entry& entry, const IconFields& f) {
    entry.icon = f.icon;
    entry.icon_is_file = f.icon_is_file;
    entry.symbol = f.symbol;
    entry.icon_kind = f.icon_kind;
}

std::optional<Icon> entry_icon(const Entry& e) {
    if (e.icon) {
        // The kind is tested before icon_is_file because an image sets both; the other order would
        // bring it back as a plain file icon.
        if (e.icon_kind == "image") return Icon::image(*e.icon);
        if (e.icon_kind == "text") return Icon::glyph_text(*e.icon);
        return e.icon_is_file ? Icon::file(*e.icon) : Icon::named(*e.icon);
    }
    if (e.symbol) return Icon::symbol(e.symbol->first, e.symbol->second);
    return std::nullopt;
}

std::string serialize(const std::vector<Entry>& entries) {
    // The replace handler writes U+FFFD for bytes that are not valid UTF-8, where the default one
    // would throw and the list could not be saved. The indent of -1 keeps the output on one line.
    return json::write_value(entries).dump(-1, ' ', false, json::Out::error_handler_t::replace);
}

Result<std::vector<Entry>> parse(std::string_view text) {
    auto doc = json::parse(text);
    if (!doc) return fail(doc.error());
    if (!doc->is_array()) return fail(json::invalid_type(*doc, "a sequence"));
    std::vector<Entry> out;
    out.reserve(doc->items.size());
    for (const json::Value& item : doc->items) {
        Entry e;
        // One bad entry fails the whole list, so read_list() treats the file as unreadable and no
        // shortened list is taken from it.
        if (auto s = json::read_record(item, "Entry", e); !s) return fail(s.error());
        out.push_back(std::move(e));
    }
    return out;
}

std::filesystem::path history_path(const std::filesystem::path& data_dir) { return data_dir / "history.json"; }

Store::Store(DataDirFn data_dir) : data_dir_(std::move(data_dir)) {
    if (!data_dir_) data_dir_ = [] { return config::data_dir(); };
}

Store& Store::global() {
    static Store store;
    return store;
}

// Call with mutex_ held. The flag is set before load(), so a failed load is not retried here and
// the list starts empty. The ids are published even then, so ids() has a snapshot to return.
void Store::ensure_loaded() {
    if (loaded_) return;
    loaded_ = true;
    load();
    publish_ids();
}

void Store::publish_ids() {
    // Relaxed is enough because publishing happens under mutex_. If the ids and their order are
    // unchanged, as after an edit to a title, the current snapshot stays. Otherwise a new vector
    // is built, since callers of ids() may still be reading the old one without the lock.
    const Ids now = ids_.load(std::memory_order_relaxed);
    if (now && std::equal(now->begin(), now->end(), list_.begin(), list_.end(),
                          [](const std::string& id, const Entry& e) { return id == e.id; }))
        return;
    auto ids = std::make_shared<std::vector<std::string>>();
    ids->reserve(list_.size());
    for (const auto& e : list_) ids->push_back(e.id);
    ids_.store(std::move(ids), std::memory_order_release);
}

namespace {

enum class FileState { Read, Missing, Unreadable };

// Reads history.json; `error` holds the reason it could not be read.
FileState read_list(const std::filesystem::path& path, std::vector<Entry>& out, Error& error) {
    auto text = util::read_file(path);
    if (!text) {
        if (text.error().not_found) return FileState::Missing;
        error = Error(text.error().error).context("读取 " + util::path_text(path));
        return FileState::Unreadable;
    }
    auto parsed = parse(*text);
    if (!parsed) {
        error = Error(parsed.error()).context("解析 " + util::path_text(path));
        return FileState::Unreadable;
    }
    // Assigned only on success: load() relies on this to stay empty after a failure, and change()
    // to keep its current list.
    out = std::move(*parsed);
    return FileState::Read;
}

// Keeps the unreadable file as history.json.unreadable before a write
// replaces it. `always` reports even when the copy holds these bytes already.
void keep_aside(const std::filesystem::path& path, const Error& why, bool always) {
    // A folder in the file's place holds nothing to keep, and the save fails on it.
    std::error_code ec;
    if (!always && std::filesystem::is_directory(path, ec)) return;
    auto kept = util::keep_unreadable(path);
    // Stays quiet when the copy already holds these bytes. When the first access is a change and
    // the file is unreadable, load() keeps and reports it, then change() reads the same file again
    // and ends here.
    if (kept && !*kept && !always) return;
    if (!always) report("读取最近使用失败，沿用当前列表：", why);
    if (kept) report("原文件已备份到 ", Error(util::path_text(util::unreadable_path_for(path))));
    else report("备份读不出的最近使用失败：", kept.error());
}

}  // namespace

void Store::load() {
    constexpr std::string_view prefix = "读取最近使用失败，从空开始：";
    list_.clear();
    auto dir = data_dir_();
    if (!dir) return report(prefix, dir.error());
    auto path = history_path(*dir);
    Error error;
    // A missing file is an ordinary empty history and is not reported.
    if (read_list(path, list_, error) != FileState::Unreadable) return;
    report(prefix, error);
    keep_aside(path, error, true);
}

// `fn` runs with mutex_ held and returns whether the list must be saved. Without a data folder the
// change is still made, but in memory only.
void Store::change(const std::function<bool(std::vector<Entry>&)>& fn) {
    constexpr std::string_view prefix = "保存最近使用失败：";
    auto dir = data_dir_();
    if (!dir) {
        std::lock_guard lock(mutex_);
        ensure_loaded();
        const bool changed = fn(list_);
        publish_ids();
        if (changed) report(prefix, dir.error());
        return;
    }
    const auto path = history_path(*dir);
    // Under the store's cross-process lock the change is applied to the list
    // as the file holds it now, so a change another process made meanwhile is
    // kept. A missing file leaves the list in memory as it is (its last save
    // may have failed); an unreadable one is kept aside first. The file lock
    // is taken first and its wait is bounded, so readers of the list never
    // wait for another process.
    auto file_lock = util::FileLock::acquire(util::lock_path_for(path));
    std::lock_guard lock(mutex_);
    ensure_loaded();
    // Without the file lock the file is not reread or written: the change is applied to the list
    // in memory and the failed lock is reported below.
    if (file_lock) {
        std::vector<Entry> latest;
        Error error;
        switch (read_list(path, latest, error)) {
            case FileState::Read: list_ = std::move(latest); break;
            case FileState::Missing: break;
            case FileState::Unreadable: keep_aside(path, error, false); break;
        }
    }
    const bool changed = fn(list_);
    // What the file held may differ from the list as it was, changed or not.
    publish_ids();
    if (!changed) return;
    if (!file_lock) return report(prefix, Error(file_lock.error()).context("锁定 " + util::path_text(util::lock_path_for(path))));
    // The file lock is already held, so the write is told not to take one. Mode 0600 limits the
    // file to its owner, as it holds what the user typed and opened.
    auto written = util::write_atomic(path, serialize(list_), {.mode = 0600, .lock = false});
    if (!written) report(prefix, Error(written.error().error).context("写入 " + util::path_text(path)));
}

std::vector<Entry> Store::entries() {
    // The caller gets a copy made under the lock, so later changes do not affect it.
    std::lock_guard lock(mutex_);
    ensure_loaded();
    return list_;
}

Store::Ids Store::ids() {
    // The mutex is needed only until a first snapshot exists; after that this returns without
    // waiting for a change in progress.
    if (auto ids = loaded_ids()) return ids;
    std::lock_guard lock(mutex_);
    ensure_loaded();
    return ids_.load(std::memory_order_relaxed);
}

void Store::record(const ResultItem& item, std::string_view query, std::optional<std::string_view> scope) {
    // A secret or a token (a generated password, a decoded token) is never kept.
    if (item.id.starts_with("recent:") || item.no_history) return;
    Entry e;
    e.id = item.id;
    e.title = item.title;
    e.subtitle = item.subtitle;
    e.badge = item.section;
    set_icon_fields(e, icon_fields(item.icon));
    e.query = std::string(query);
    if (scope) e.scope = std::string(*scope);
    e.at_ms = now_ms();
    e.lang = config::is_english() ? "en" : "zh";

    // Saved under the lock: two saves never land in the opposite order of their changes.
    change([&](std::vector<Entry>& list) {
        // Removing the old entry first keeps each id once and moves a reused result to the front
        // with its new query and time: recording b in a, b, c gives b, a, c. The resize then cuts
        // the oldest from the end.
        std::erase_if(list, [&](const Entry& x) { return x.id == e.id; });
        list.insert(list.begin(), e);
        if (list.size() > MAX_ENTRIES) list.resize(MAX_ENTRIES);
        return true;
    });
}

void Store::update_entry(std::string_view id, const std::function<void(Entry&)>& fn) {
    change([&](std::vector<Entry>& list) {
        // The entry keeps its place and only the first match is edited. A match is saved even if
        // `fn` altered nothing; an unknown id writes nothing.
        for (Entry& e : list) {
            if (e.id == id) {
                fn(e);
                return true;
            }
        }
        return false;
    });
}

std::vector<Entry> entries() { return Store::global().entries(); }
void record(const ResultItem& item, std::string_view query, std::optional<std::string_view> scope) {
    Store::global().record(item, query, scope);
}
void update_entry(std::string_view id, const std::function<void(Entry&)>& change) {
    Store::global().update_entry(id, change);
}

}  // namespace tovra::history
