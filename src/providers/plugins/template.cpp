/*
 * Produces the final text of a plugin template from the values of one run. render_template parses
 * the text and hands the parts to tmpl::render, which copies literals and asks resolve_variable
 * for each variable, then passes the value through its filters. Absent values become empty text,
 * while errors from parsing or from the pref and clipboard callbacks stop the rendering. The
 * functions share no state: everything comes in through TemplateVars, including the time.
 */
#include "providers/plugins/template.hpp"

#include <ctime>

#include <fmt/format.h>

#include "shared/query_text.hpp"
#include "util/encoding.hpp"
#include "util/unicode.hpp"

namespace tovra::providers::plugins {

namespace {

using tmpl::TemplateVar;

// A missing map and a missing key both give nullptr. The pointer refers into the map, so it is
// valid only while the map is unchanged.
const std::string* lookup(const std::optional<std::map<std::string, std::string>>& map, const std::string& key) {
    if (!map) return nullptr;
    auto it = map->find(key);
    return it == map->end() ? nullptr : &it->second;
}

}  // namespace

Result<std::string> resolve_variable(const TemplateVar& var, const TemplateVars& vars) {
    switch (var.kind) {
    case TemplateVar::Kind::Query:
        return vars.query;
    case TemplateVar::Kind::Clipboard:
        if (!vars.clipboard) return std::string();
        return vars.clipboard();
    case TemplateVar::Kind::Date:
        return tmpl::format_date(vars.now, var.format ? std::string_view(*var.format) : "%Y-%m-%d");
    case TemplateVar::Kind::Time:
        return tmpl::format_date(vars.now, "%H:%M");
    case TemplateVar::Kind::Form: {
        const std::string* v = lookup(vars.form, var.key);
        return v ? *v : std::string();
    }
    case TemplateVar::Kind::Pref:
        if (!vars.pref) return std::string();
        return vars.pref(var.key);
    case TemplateVar::Kind::Item: {
        const std::string* v = lookup(vars.item, var.key);
        return v ? *v : std::string();
    }
    case TemplateVar::Kind::Response: {
        if (!vars.response) return std::string();
        // Points into vars.response, so the text is built from it before returning.
        const util::json::Value* v = tmpl::json_path(*vars.response, var.key);
        return v ? tmpl::value_text(*v) : std::string();
    }
    }
    return std::string();
}

Result<std::string> render_template(std::string_view text, const TemplateVars& vars) {
    auto parsed = tmpl::parse(text);
    if (!parsed) return fail(std::move(parsed.error()));
    // Capturing by reference works because render calls the lambda only before it returns.
    return tmpl::render(*parsed, [&](const TemplateVar& v) { return resolve_variable(v, vars); });
}

int64_t now_seconds() {
    struct timespec ts {};
    if (::clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) return 0;
    return ts.tv_sec;
}

}  // namespace tovra::providers::plugins

namespace tovra::providers::plugins::tmpl {

Result<std::string> render(const Template& tmpl, const Resolver& resolve) {
    std::string out;
    for (const TemplatePart& part : tmpl) {
        if (part.is_literal) {
            out += part.literal;
            continue;
        }
        auto value = resolve(part.var);
        if (!value) return fail(std::move(value.error()));
        std::string text = std::move(*value);
        // Each filter gets the previous one's output, so order counts: " a b " through trim then
        // url gives "a%20b", while url then trim gives "%20a%20b%20".
        for (TemplateFilter f : part.filters) text = apply_filter(f, text);
        out += text;
    }
    return out;
}

std::string apply_filter(TemplateFilter filter, std::string_view text) {
    switch (filter) {
    case TemplateFilter::Url:
        return shared::query_text::percent_encode(text);
    case TemplateFilter::Json:
        return json_escape(text);
    case TemplateFilter::Trim:
        return util::trim_copy(text);
    case TemplateFilter::Upper:
        return util::to_upper(text);
    case TemplateFilter::Lower:
        return util::to_lower(text);
    }
    return std::string(text);
}

std::string json_escape(std::string_view text) { return util::json_escape(text); }

std::string format_date(int64_t now, std::string_view format) {
    // strftime takes a C string and would stop at a NUL, silently dropping the rest of the format.
    if (format.find('\0') != std::string_view::npos) return {};
    const std::string fmt_text(format);
    const auto t = static_cast<time_t>(now);
    struct tm local {};
    if (::localtime_r(&t, &local) == nullptr) return {};
    char buf[256];
    const size_t n = std::strftime(buf, sizeof buf, fmt_text.c_str(), &local);
    // strftime returns 0 when the output doesn't fit, and the buffer's contents are then
    // unspecified, so it isn't read.
    if (n == 0) return {};
    return util::lossy_utf8(std::string_view(buf, n));
}

// Walks one segment per turn. For {"a":[{"b":1}]} and "$.a.0.b", the prefix goes, "a" finds the
// array, "0" its first element and "b" the value 1. The result points into `value` and must not
// outlive it.
const util::json::Value* json_path(const util::json::Value& value, std::string_view path) {
    if (path.starts_with("$.")) path.remove_prefix(2);
    const util::json::Value* cur = &value;
    for (size_t start = 0;;) {
        const size_t dot = path.find('.', start);
        const std::string_view seg =
            path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (cur->is_object()) {
            cur = cur->find(seg);
        } else if (cur->is_array()) {
            std::string_view digits = seg.starts_with('+') ? seg.substr(1) : seg;
            // An empty segment, as in "a..b", is no index; on an object it is looked up as a
            // member with an empty name.
            if (digits.empty()) return nullptr;
            size_t index = 0;
            for (char c : digits) {
                if (c < '0' || c > '9') return nullptr;
                // Keeps index * 10 + 9 within SIZE_MAX, so a very long number can't wrap round to
                // a valid index.
                if (index > (SIZE_MAX - 9) / 10) return nullptr;  // past any array's end
                index = index * 10 + static_cast<size_t>(c - '0');
            }
            cur = index < cur->items.size() ? &cur->items[index] : nullptr;
        } else {
            // A string, number, boolean or null has nothing below it, yet a segment remains.
            return nullptr;
        }
        if (cur == nullptr) return nullptr;
        if (dot == std::string_view::npos) return cur;
        // After a trailing dot, start equals the path's length and one last empty segment is
        // looked up.
        start = dot + 1;
    }
}

std::string json_text(const util::json::Value& value) { return util::json::compact_text(value); }

std::string value_text(const util::json::Value& value) {
    // Tested first, because the compact JSON of null would put the word "null" into the text.
    if (value.is_null()) return {};
    if (value.is_string()) return value.text;
    return json_text(value);
}

}  // namespace tovra::providers::plugins::tmpl
