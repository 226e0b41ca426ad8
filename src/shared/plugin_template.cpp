/*
 * Splits a template into literal and variable parts in one pass from left to right. parse finds
 * each "{{…}}" pair, cuts its inside at the first bar, and hands the name to parse_name and each
 * piece after it to parse_filter. The first error ends the parse, so a caller gets a whole
 * template or none. Nothing is rendered here, and whether a variable is allowed in a given place
 * is left to the caller.
 */
#include "shared/plugin_template.hpp"

#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::shared::plugins::tmpl {

namespace {

constexpr size_t MAX_DATE_FORMAT = 64;

// Compares ranges directly, so the answer does not depend on the C locale as std::isalnum does.
bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Quoted with backslash escapes, as the messages show a template or a name.
std::string quoted(std::string_view s) { return util::debug_quote(s); }

// Doubled braces stand for single ones in a format string, so for the name foo the message shows
// {{foo}}.
Error unknown_variable(std::string_view name) {
    return Error(trf("不认识的模板变量 {{{{{}}}}}（可用：query、form.<id>、pref.<id>、item.<key>、response.<路径>、clipboard、date、time）",
                     "Unknown template variable {{{{{}}}}} (available: query, form.<id>, pref.<id>, item.<key>, "
                     "response.<path>, clipboard, date, time)",
                     name));
}

Result<TemplateVar> parse_name(std::string_view name) {
    TemplateVar v;
    // Everything after the first colon is the format, later colons included: "date:%H:%M" keeps
    // "%H:%M". Only its length is checked, 1 to 64 bytes.
    if (name.starts_with("date:")) {
        std::string_view format = name.substr(5);
        if (format.empty() || format.size() > MAX_DATE_FORMAT)
            return fail(trf("{{{{date:…}}}} 的格式要写成 strftime 格式，且不超过 {} 个字符",
                            "{{{{date:…}}}} needs a strftime format of at most {} characters", MAX_DATE_FORMAT));
        v.kind = TemplateVar::Kind::Date;
        v.format = std::string(format);
        return v;
    }
    if (name == "date") return TemplateVar{TemplateVar::Kind::Date, std::nullopt, {}};
    if (name == "time") return TemplateVar{TemplateVar::Kind::Time, std::nullopt, {}};
    if (name == "clipboard") return TemplateVar{TemplateVar::Kind::Clipboard, std::nullopt, {}};
    if (name == "query") return TemplateVar{TemplateVar::Kind::Query, std::nullopt, {}};
    struct Prefix {
        std::string_view text;
        TemplateVar::Kind kind;
    };
    // A key can't hold a dot, so "form.a.b" matches the prefix but fails the key test and ends as
    // an unknown variable.
    for (const Prefix& p : {Prefix{"form.", TemplateVar::Kind::Form}, Prefix{"pref.", TemplateVar::Kind::Pref},
                            Prefix{"item.", TemplateVar::Kind::Item}}) {
        if (name.starts_with(p.text) && is_valid_key(name.substr(p.text.size())))
            return TemplateVar{p.kind, std::nullopt, std::string(name.substr(p.text.size()))};
    }
    if (name.starts_with("response.")) {
        std::string_view path = name.substr(9);
        bool ok = !path.empty();
        // Each segment between dots must be a valid key. "data.items.0" passes with three
        // segments, while "a..b" stops at the empty one.
        for (size_t start = 0; ok;) {
            size_t dot = path.find('.', start);
            std::string_view seg = path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
            ok = is_valid_key(seg);
            if (dot == std::string_view::npos) break;
            start = dot + 1;
        }
        if (ok) return TemplateVar{TemplateVar::Kind::Response, std::nullopt, std::string(path)};
    }
    return fail(unknown_variable(name));
}

Result<TemplateFilter> parse_filter(std::string_view piece) {
    // Spaces around a filter are ignored but case counts. An empty piece, as in "{{query|}}", is
    // an unknown filter.
    const std::string_view name = util::trim(piece);
    if (name == "url") return TemplateFilter::Url;
    if (name == "json") return TemplateFilter::Json;
    if (name == "trim") return TemplateFilter::Trim;
    if (name == "upper") return TemplateFilter::Upper;
    if (name == "lower") return TemplateFilter::Lower;
    return fail(trf("不认识的过滤器 {}（可用：url、json、trim、upper、lower）",
                    "Unknown filter {} (available: url, json, trim, upper, lower)", quoted(name)));
}

}  // namespace

bool is_valid_key(std::string_view key) {
    // Bytes of non-ASCII characters fail here too, so keys stay plain ASCII.
    if (key.empty() || !ascii_alnum(key[0])) return false;
    for (char c : key.substr(1))
        if (!ascii_alnum(c) && c != '-' && c != '_') return false;
    return true;
}

Result<Template> parse(std::string_view text) {
    Template out;
    std::string_view rest = text;
    for (;;) {
        const size_t open = rest.find("{{");
        if (open == std::string_view::npos) {
            if (rest.find("}}") != std::string_view::npos)
                return fail(trf("模板 {} 里有多余的 }}}}", "Template {} has a stray }}}}", quoted(text)));
            // An empty text gives a template with no parts, not one with an empty literal.
            if (!rest.empty()) out.push_back(TemplatePart{true, std::string(rest), {}, {}});
            return out;
        }
        if (open > 0) out.push_back(TemplatePart{true, std::string(rest.substr(0, open)), {}, {}});
        std::string_view after = rest.substr(open + 2);
        const size_t close = after.find("}}");
        if (close == std::string_view::npos)
            return fail(trf("模板 {} 里的 {{{{ 没有配对的 }}}}", "Template {} has a {{{{ without a matching }}}}",
                            quoted(text)));
        std::string_view inner = after.substr(0, close);
        rest = after.substr(close + 2);
        // Without a bar, substr(0, npos) takes the whole inside as the name.
        const size_t bar = inner.find('|');
        std::string_view name = util::trim(inner.substr(0, bar));
        auto var = parse_name(name);
        if (!var) return fail(var.error());
        TemplatePart part{false, {}, std::move(*var), {}};
        if (bar != std::string_view::npos) {
            std::string_view filters = inner.substr(bar + 1);
            // For "{{ query | trim | url }}" this loop sees " trim | url " and stores Trim, then
            // Url, keeping the written order.
            for (size_t start = 0;;) {
                const size_t next = filters.find('|', start);
                auto f = parse_filter(filters.substr(start, next == std::string_view::npos ? std::string_view::npos
                                                                                           : next - start));
                if (!f) return fail(f.error());
                part.filters.push_back(*f);
                if (next == std::string_view::npos) break;
                start = next + 1;
            }
        }
        out.push_back(std::move(part));
    }
}

}  // namespace tovra::shared::plugins::tmpl
