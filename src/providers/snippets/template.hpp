#pragma once
// The snippet template language: text with single-brace placeholders
// ({date}, {clipboard}, {argument name="who" default="you"}, ...), each
// optionally followed by modifiers after vertical bars ({clipboard | trim}).
// Rendering never fails: what cannot be evaluated stays in the text.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "providers/snippets/store.hpp"

namespace tovra::providers::snippets::tmpl {

struct Placeholder {
    std::string name;  // date, time, datetime, clipboard, uuid, cursor, argument, snippet
    std::map<std::string, std::string> attributes;  // a repeated attribute keeps the last value
    std::vector<std::string> modifiers;             // in the order written
    bool operator==(const Placeholder&) const = default;
};

// A literal slice of the template, or a placeholder.
using Token = std::variant<std::string, Placeholder>;

std::vector<Token> parse(std::string_view text);

struct DateTime {
    int32_t year = 1970;
    uint32_t month = 1, day = 1, hour = 0, minute = 0, second = 0;
    bool operator==(const DateTime&) const = default;
};

// yyyy, yy, MM, dd, HH, mm, ss, M, d, H; every other character as it is.
std::string date_format(const DateTime& t, std::string_view format);
// The instant in the system's time zone (negative fields clamped to 0).
DateTime local_fields(int64_t unix_seconds);
// TOVRA_NOW when it is usable, else the system clock, in local time.
DateTime now();

struct RenderContext {
    DateTime now;
    std::optional<std::string> clipboard;
    std::map<std::string, std::string> arguments;
    const std::vector<Snippet>* snippets = nullptr;
    std::function<std::string()> new_uuid;  // store::new_uuid when empty
};

struct RenderedSnippet {
    std::string text;
    // Characters between the first {cursor} and the end; none without {cursor}.
    std::optional<uint64_t> cursor_back;
    bool operator==(const RenderedSnippet&) const = default;
};

// The value of "name" when it holds more than white space, else "argument".
std::string argument_name(const std::map<std::string, std::string>& attributes);

// Appends the template's value to `out`; the first {cursor} stores the length
// of `out` in `cursor` when it is still empty.
void evaluate(std::string_view text, const RenderContext& context, int depth, std::string& out,
              std::optional<size_t>& cursor);
RenderedSnippet render_with(std::string_view text, const RenderContext& context);

// The clipboard a copy or paste renders with: the file of
// TOVRA_CLIPBOARD_FIXTURE, none in dry run, else the pasteboard's text.
std::optional<std::string> clipboard_text();

RenderedSnippet render(std::string_view text, const std::vector<Snippet>& snippets,
                       const std::map<std::string, std::string>& arguments, bool with_clipboard);
// render without arguments and without the clipboard; the text only.
std::string render_preview(std::string_view text, const std::vector<Snippet>& snippets);

}  // namespace tovra::providers::snippets::tmpl
