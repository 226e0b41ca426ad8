#include "providers/snippets/template.hpp"

#include <ctime>
#include <cstdlib>

#include <fmt/format.h>

#include "config/dry_run.hpp"
#include "platform/pasteboard.hpp"
#include "util/encoding.hpp"
#include "util/fs.hpp"
#include "util/now.hpp"
#include "util/unicode.hpp"

namespace tovra::providers::snippets::tmpl {

namespace {

constexpr std::string_view kNames[] = {"date", "time", "datetime", "clipboard", "uuid", "cursor", "argument", "snippet"};
constexpr int kMaxExpandDepth = 3;

std::string_view trim_start(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        size_t next = i;
        if (!util::is_white_space(util::next_char(s, next))) break;
        i = next;
    }
    return s.substr(i);
}

bool has_white_space(std::string_view s) {
    for (size_t i = 0; i < s.size();)
        if (util::is_white_space(util::next_char(s, i))) return true;
    return false;
}

std::optional<Placeholder> read_placeholder(std::string_view inner) {
    std::vector<std::string_view> pieces;
    for (size_t start = 0;;) {
        size_t bar = inner.find('|', start);
        pieces.push_back(inner.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
        if (bar == std::string_view::npos) break;
        start = bar + 1;
    }
    Placeholder ph;
    for (size_t i = 1; i < pieces.size(); ++i) {
        std::string_view m = util::trim(pieces[i]);
        if (m.empty()) return std::nullopt;
        ph.modifiers.emplace_back(m);
    }
    std::string_view head = util::trim(pieces[0]);
    size_t name_end = 0;
    while (name_end < head.size()) {
        size_t next = name_end;
        if (util::is_white_space(util::next_char(head, next))) break;
        name_end = next;
    }
    std::string_view name = head.substr(0, name_end);
    if (name.empty()) return std::nullopt;
    bool known = false;
    for (auto n : kNames) known = known || n == name;
    if (!known) return std::nullopt;
    ph.name = std::string(name);
    std::string_view rest = trim_start(head.substr(name_end));
    while (!rest.empty()) {
        size_t eq = rest.find('=');
        if (eq == std::string_view::npos) return std::nullopt;
        std::string_view key = util::trim(rest.substr(0, eq));
        if (key.empty() || has_white_space(key)) return std::nullopt;
        std::string_view after = trim_start(rest.substr(eq + 1));
        if (after.empty() || after.front() != '"') return std::nullopt;
        size_t end_quote = after.find('"', 1);
        if (end_quote == std::string_view::npos) return std::nullopt;
        ph.attributes.insert_or_assign(std::string(key), std::string(after.substr(1, end_quote - 1)));
        rest = trim_start(after.substr(end_quote + 1));
    }
    return ph;
}

std::string written_back(const Placeholder& ph) {
    std::string out = "{" + ph.name;
    for (const auto& [k, v] : ph.attributes) out += fmt::format(" {}=\"{}\"", k, v);
    for (const auto& m : ph.modifiers) out += " | " + m;
    out += "}";
    return out;
}

std::string json_stringify(std::string_view s) { return "\"" + util::json_escape(s) + "\""; }

std::string apply_modifier(std::string value, std::string_view modifier) {
    if (modifier == "trim") return std::string(util::trim(value));
    if (modifier == "uppercase") return util::to_upper(value);
    if (modifier == "lowercase") return util::to_lower(value);
    if (modifier == "percent-encode") return util::percent_encode(value);
    if (modifier == "json-stringify") return json_stringify(value);
    return value;
}

std::string find_or(const std::map<std::string, std::string>& m, const std::string& key, std::string fallback) {
    auto it = m.find(key);
    return it == m.end() ? std::move(fallback) : it->second;
}

// The value of one placeholder, or none when it is written back as text.
std::optional<std::string> value_of(const Placeholder& ph, const RenderContext& ctx, int depth) {
    const std::string& n = ph.name;
    if (n == "date") return date_format(ctx.now, find_or(ph.attributes, "format", "yyyy-MM-dd"));
    if (n == "time") return date_format(ctx.now, "HH:mm");
    if (n == "datetime") return date_format(ctx.now, "yyyy-MM-dd HH:mm");
    if (n == "clipboard") return ctx.clipboard;
    if (n == "uuid") return ctx.new_uuid ? ctx.new_uuid() : store::new_uuid();
    if (n == "argument") {
        auto it = ctx.arguments.find(argument_name(ph.attributes));
        if (it != ctx.arguments.end() && !it->second.empty()) return it->second;
        return find_or(ph.attributes, "default", "");
    }
    if (n == "snippet") {
        auto name = ph.attributes.find("name");
        if (depth > kMaxExpandDepth || name == ph.attributes.end() || !ctx.snippets) return std::nullopt;
        auto content = snippet_by_name(*ctx.snippets, name->second);
        if (!content) return std::nullopt;
        std::string nested;
        std::optional<size_t> filled = 0;  // a {cursor} inside has no effect
        evaluate(*content, ctx, depth + 1, nested, filled);
        return nested;
    }
    return std::nullopt;
}

}  // namespace

std::vector<Token> parse(std::string_view text) {
    std::vector<Token> tokens;
    size_t pending = 0, search = 0;
    auto rest_literal = [&] {
        if (pending < text.size()) tokens.emplace_back(std::string(text.substr(pending)));
    };
    while (true) {
        size_t open = text.find('{', search);
        if (open == std::string_view::npos) {
            rest_literal();
            break;
        }
        size_t close = text.find('}', open + 1);
        if (close == std::string_view::npos) {
            rest_literal();
            break;
        }
        auto ph = read_placeholder(text.substr(open + 1, close - open - 1));
        if (!ph) {
            search = open + 1;
            continue;
        }
        if (open > pending) tokens.emplace_back(std::string(text.substr(pending, open - pending)));
        tokens.emplace_back(std::move(*ph));
        pending = search = close + 1;
    }
    return tokens;
}

std::string date_format(const DateTime& t, std::string_view f) {
    std::string out;
    for (size_t i = 0; i < f.size();) {
        auto starts = [&](std::string_view tok) { return f.substr(i, tok.size()) == tok; };
        if (starts("yyyy")) {
            out += t.year < 0 ? fmt::format("-{:04}", -static_cast<int64_t>(t.year)) : fmt::format("{:04}", t.year);
            i += 4;
        } else if (starts("yy")) {
            int64_t y = ((static_cast<int64_t>(t.year) % 100) + 100) % 100;
            out += fmt::format("{:02}", y);
            i += 2;
        } else if (starts("MM") || starts("dd") || starts("HH") || starts("mm") || starts("ss")) {
            char c = f[i];
            uint32_t v = c == 'M' ? t.month : c == 'd' ? t.day : c == 'H' ? t.hour : c == 'm' ? t.minute : t.second;
            out += fmt::format("{:02}", v);
            i += 2;
        } else if (f[i] == 'M' || f[i] == 'd' || f[i] == 'H') {
            char c = f[i];
            out += fmt::format("{}", c == 'M' ? t.month : c == 'd' ? t.day : t.hour);
            i += 1;
        } else {
            out += f[i];
            i += 1;
        }
    }
    return out;
}

DateTime local_fields(int64_t unix_seconds) {
    ::tzset();
    time_t secs = static_cast<time_t>(unix_seconds);
    std::tm tm{};
    if (!::localtime_r(&secs, &tm)) return {};
    auto clamp = [](int v) { return static_cast<uint32_t>(v < 0 ? 0 : v); };
    DateTime d;
    int64_t year = static_cast<int64_t>(tm.tm_year) + 1900;
    d.year = static_cast<int32_t>(year < 0 ? 0 : year);
    d.month = clamp(tm.tm_mon + 1);
    d.day = clamp(tm.tm_mday);
    d.hour = clamp(tm.tm_hour);
    d.minute = clamp(tm.tm_min);
    d.second = clamp(tm.tm_sec);
    return d;
}

DateTime now() {
    if (auto fixed = util::fixed_now_from_env()) {
        if (fixed->kind == util::FixedNow::Kind::Instant) return local_fields(fixed->unix_seconds);
        if (fixed->year >= INT32_MIN && fixed->year <= INT32_MAX)
            return DateTime{static_cast<int32_t>(fixed->year), fixed->month, fixed->day,
                            fixed->hour,                       fixed->minute, fixed->second};
    }
    time_t t = ::time(nullptr);
    return local_fields(t < 0 ? 0 : static_cast<int64_t>(t));
}

std::string argument_name(const std::map<std::string, std::string>& attributes) {
    auto it = attributes.find("name");
    if (it != attributes.end() && !util::trim(it->second).empty()) return it->second;
    return "argument";
}

void evaluate(std::string_view text, const RenderContext& ctx, int depth, std::string& out,
              std::optional<size_t>& cursor) {
    for (const Token& token : parse(text)) {
        if (const auto* literal = std::get_if<std::string>(&token)) {
            out += *literal;
            continue;
        }
        const auto& ph = std::get<Placeholder>(token);
        if (ph.name == "cursor") {
            if (!cursor) cursor = out.size();
            continue;
        }
        auto value = value_of(ph, ctx, depth);
        if (!value) {
            out += written_back(ph);
            continue;
        }
        for (const auto& m : ph.modifiers) value = apply_modifier(std::move(*value), m);
        out += *value;
    }
}

RenderedSnippet render_with(std::string_view text, const RenderContext& context) {
    RenderedSnippet r;
    std::optional<size_t> cursor;
    evaluate(text, context, 0, r.text, cursor);
    if (cursor) r.cursor_back = util::char_count(std::string_view(r.text).substr(*cursor));
    return r;
}

std::optional<std::string> clipboard_text() {
    if (const char* fixture = std::getenv("TOVRA_CLIPBOARD_FIXTURE")) {
        auto text = util::read_file(fixture);
        if (!text) return std::nullopt;
        return std::move(*text);
    }
    if (dry_run::is_active()) return std::nullopt;
    return platform::pasteboard().read_string();
}

RenderedSnippet render(std::string_view text, const std::vector<Snippet>& snippets,
                       const std::map<std::string, std::string>& arguments, bool with_clipboard) {
    RenderContext ctx;
    ctx.now = now();
    if (with_clipboard) ctx.clipboard = clipboard_text();
    ctx.arguments = arguments;
    ctx.snippets = &snippets;
    return render_with(text, ctx);
}

std::string render_preview(std::string_view text, const std::vector<Snippet>& snippets) {
    return render(text, snippets, {}, false).text;
}

}  // namespace tovra::providers::snippets::tmpl
