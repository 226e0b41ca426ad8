// Snippet templates: parsing and rendering with a fixed clock, clipboard,
// arguments and a small snippet list (so {snippet:…} nests).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "providers/snippets/template.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace tmpl = tovra::providers::snippets::tmpl;
    // Views the raw bytes without copying them; they need not be valid UTF-8 or end in a zero.
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)tmpl::parse(text);
    // Built once and kept, since the context holds a pointer to it on every call.
    static const std::vector<tovra::providers::snippets::Snippet> snippets = [] {
        std::vector<tovra::providers::snippets::Snippet> list(2);
        list[0].name = "sig";
        list[0].keyword = "sig";
        // The content names its own snippet, so rendering it meets a cycle.
        list[0].content = "-- {snippet:sig} {date}";
        list[1].name = "addr";
        list[1].keyword = "addr";
        list[1].content = "{clipboard} {argument name=\"city\"}";
        return list;
    }();
    tmpl::RenderContext context;
    // A leap day two seconds before midnight, where small shifts change the day and month.
    context.now = tmpl::DateTime{2024, 2, 29, 23, 59, 58};
    // Holds a placeholder itself, as copied text may.
    context.clipboard = std::string("clip {cursor}");
    context.arguments = {{"city", "北京"}, {"argument", "x"}};
    context.snippets = &snippets;
    context.new_uuid = [] { return std::string("00000000-0000-4000-8000-000000000000"); };
    (void)tmpl::render_with(text, context);
    return 0;
}
