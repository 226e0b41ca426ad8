#include "history/history.hpp"

#include <chrono>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "config/data_dir.hpp"
#include "util/error.hpp"
#include "util/fs.hpp"
#include "util/json_reader.hpp"
#include "util/lang.hpp"

namespace tovra::history {

namespace json = util::json;

namespace {

constexpr std::string_view TINT_NAMES[] = {"Blue", "Indigo", "Purple", "Orange", "Teal",
                                           "Green", "Red", "Gray", "Graphite"};

Status read_tint(const json::Value& v, Tint& out) {
    const json::Value* name = &v;
    json::Value key_value;
    // A one-key object {"Gray": null} names the tint too.
    if (v.is_object() && v.members.size() == 1 && v.members[0].value.is_null()) {
        key_value.kind = json::Kind::String;
        key_value.text = v.members[0].key;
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
    std::pair<std::string, Tint> s;
    if (auto r = json::read_field(v.items[0], s.first); !r) return r;
    if (auto r = read_tint(v.items[1], s.second); !r) return r;
    out = std::move(s);
    return {};
}

Status read_entry(const json::Value& v, Entry& e) {
    return json::Record(v, "Entry")
        .required("id", e.id)
        .required("title", e.title)
        .required("subtitle", e.subtitle)
        .required("badge", e.badge)
        .field("icon", e.icon)
        .required("icon_is_file", e.icon_is_file)
        .field("symbol", [&](const json::Value& x) { return read_symbol(x, e.symbol); })
        .required("query", e.query)
        .field("scope", e.scope)
        .required("at_ms", e.at_ms)
        .field("lang", e.lang)
        .field("icon_kind", e.icon_kind)
        .finish();
}

void report(std::string_view prefix, const Error& error) {
    util::warn(std::string(prefix) + error.to_string());
}

uint64_t now_ms() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

}  // namespace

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
        if (e.icon_kind == "image") return Icon::image(*e.icon);
        if (e.icon_kind == "text") return Icon::glyph_text(*e.icon);
        return e.icon_is_file ? Icon::file(*e.icon) : Icon::named(*e.icon);
    }
    if (e.symbol) return Icon::symbol(e.symbol->first, e.symbol->second);
    return std::nullopt;
}

std::string serialize(const std::vector<Entry>& entries) {
    nlohmann::ordered_json arr = nlohmann::ordered_json::array();
    auto opt = [](const std::optional<std::string>& s) -> nlohmann::ordered_json {
        return s ? nlohmann::ordered_json(*s) : nlohmann::ordered_json(nullptr);
    };
    for (const Entry& e : entries) {
        nlohmann::ordered_json o;
        o["id"] = e.id;
        o["title"] = e.title;
        o["subtitle"] = e.subtitle;
        o["badge"] = e.badge;
        o["icon"] = opt(e.icon);
        o["icon_is_file"] = e.icon_is_file;
        if (e.symbol)
            o["symbol"] = nlohmann::ordered_json::array({e.symbol->first, std::string(tint_name(e.symbol->second))});
        else
            o["symbol"] = nullptr;
        o["query"] = e.query;
        o["scope"] = opt(e.scope);
        o["at_ms"] = e.at_ms;
        o["lang"] = opt(e.lang);
        if (e.icon_kind) o["icon_kind"] = *e.icon_kind;
        arr.push_back(std::move(o));
    }
    return arr.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<std::vector<Entry>> parse(std::string_view text) {
    auto doc = json::parse(text);
    if (!doc) return fail(doc.error());
    if (!doc->is_array()) return fail(json::invalid_type(*doc, "a sequence"));
    std::vector<Entry> out;
    out.reserve(doc->items.size());
    for (const json::Value& item : doc->items) {
        Entry e;
        if (auto s = read_entry(item, e); !s) return fail(s.error());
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

void Store::ensure_loaded() {
    if (loaded_) return;
    loaded_ = true;
    load();
}

void Store::load() {
    constexpr std::string_view prefix = "读取最近使用失败，从空开始：";
    list_.clear();
    auto dir = data_dir_();
    if (!dir) return report(prefix, dir.error());
    auto path = history_path(*dir);
    auto text = util::read_file(path);
    if (!text) {
        if (text.error().not_found) return;
        return report(prefix, Error(text.error().error).context("读取 " + util::path_text(path)));
    }
    auto parsed = parse(*text);
    if (!parsed) return report(prefix, Error(parsed.error()).context("解析 " + util::path_text(path)));
    list_ = std::move(*parsed);
}

void Store::save(const std::vector<Entry>& entries) {
    constexpr std::string_view prefix = "保存最近使用失败：";
    auto dir = data_dir_();
    if (!dir) return report(prefix, dir.error());
    auto path = history_path(*dir);
    util::AtomicWriteOptions options;
    options.mode = 0600;
    auto written = util::write_atomic(path, serialize(entries), options);
    if (!written) report(prefix, Error(written.error().error).context("写入 " + util::path_text(path)));
}

std::vector<Entry> Store::entries() {
    std::lock_guard lock(mutex_);
    ensure_loaded();
    return list_;
}

void Store::record(const ResultItem& item, std::string_view query, std::optional<std::string_view> scope) {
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

    std::lock_guard lock(mutex_);
    ensure_loaded();
    std::erase_if(list_, [&](const Entry& x) { return x.id == e.id; });
    list_.insert(list_.begin(), std::move(e));
    if (list_.size() > MAX_ENTRIES) list_.resize(MAX_ENTRIES);
    // Saved under the lock: two saves never land in the opposite order of their changes.
    save(list_);
}

void Store::update_entry(std::string_view id, const std::function<void(Entry&)>& change) {
    std::lock_guard lock(mutex_);
    ensure_loaded();
    for (Entry& e : list_) {
        if (e.id == id) {
            change(e);
            save(list_);
            return;
        }
    }
}

std::vector<Entry> entries() { return Store::global().entries(); }
void record(const ResultItem& item, std::string_view query, std::optional<std::string_view> scope) {
    Store::global().record(item, query, scope);
}
void update_entry(std::string_view id, const std::function<void(Entry&)>& change) {
    Store::global().update_entry(id, change);
}

}  // namespace tovra::history
