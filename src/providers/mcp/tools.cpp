/*
 * Reads an MCP tool descriptor and turns its input schema into form fields. parse_tool keeps the
 * hints as three-state values, so needs_confirmation can tell a false hint from an absent one.
 * schema_to_form takes the arguments from schema_properties and picks each field's kind with
 * arg_kind; a schema that can't be split into fields becomes one raw JSON field. The functions
 * share no state.
 */
#include "providers/mcp/tools.hpp"

#include <algorithm>

#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::providers::mcp::manager {

namespace {

// The catch turns a pointer or lookup exception into none, the same answer as for a missing or
// non-text value.
std::optional<std::string> text_at(const Json& j, const char* pointer) {
    try {
        const auto ptr = Json::json_pointer(pointer);
        if (!j.contains(ptr)) return std::nullopt;
        const auto& v = j.at(ptr);
        if (v.is_string()) return v.get<std::string>();
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// Accepts only a real JSON boolean: the text "true" or the number 1 counts as no hint at all.
std::optional<bool> hint(const Json& d, const char* key) {
    auto a = d.find("annotations");
    if (a == d.end() || !a->is_object()) return std::nullopt;
    auto h = a->find(key);
    if (h == a->end() || !h->is_boolean()) return std::nullopt;
    return h->get<bool>();
}

std::optional<std::string> member_text(const Json& j, const char* key) {
    if (!j.is_object()) return std::nullopt;
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Compares the whole name without ASCII case: "Body" matches, "body_text" doesn't.
bool multiline_name(std::string_view name) {
    static const char* const names[] = {"body",    "text",    "code",    "html",    "note",     "script",
                                        "prompt",  "content", "message", "markdown", "contents", "query_text"};
    const std::string lower = util::ascii_lower(name);
    return std::any_of(std::begin(names), std::end(names), [&](const char* n) { return lower == n; });
}

}  // namespace

std::optional<McpTool> parse_tool(const Json& d) {
    if (!d.is_object()) return std::nullopt;
    auto name = member_text(d, "name");
    if (!name) return std::nullopt;
    McpTool t;
    t.name = *name;
    t.description = member_text(d, "description").value_or("");
    t.annotation_title = text_at(d, "/annotations/title");
    // A text `title` wins even when blank; the blank check then clears it, and display_name()
    // falls back to `name` without trying the annotation title.
    if (auto title = member_text(d, "title")) t.title = title;
    else t.title = t.annotation_title;
    if (t.title && util::trim(*t.title).empty()) t.title.reset();
    t.read_only_hint = hint(d, "readOnlyHint");
    t.destructive_hint = hint(d, "destructiveHint");
    t.idempotent_hint = hint(d, "idempotentHint");
    t.open_world_hint = hint(d, "openWorldHint");
    if (auto s = d.find("inputSchema"); s != d.end()) t.input_schema = *s;
    else t.input_schema = Json{{"type", "object"}};
    return t;
}

bool needs_confirmation(const McpTool& tool) {
    // An absent hint equals neither true nor false. So a tool without hints needs no confirmation,
    // readOnlyHint false alone does, and adding openWorldHint false or destructiveHint false lifts
    // it again.
    if (tool.destructive_hint == true) return true;
    return !tool.destructive_hint && tool.read_only_hint == false && tool.open_world_hint != false;
}

std::optional<std::string> schema_type(const Json& schema) {
    if (!schema.is_object()) return std::nullopt;
    auto t = schema.find("type");
    if (t != schema.end() && t->is_string()) return t->get<std::string>();
    // A type list yields its first text entry other than "null": ["null", "integer"] gives
    // "integer". A list without such an entry gives none, even beside an enum.
    if (t != schema.end() && t->is_array()) {
        for (const auto& e : *t)
            if (e.is_string() && e.get<std::string>() != "null") return e.get<std::string>();
        return std::nullopt;
    }
    if (schema.contains("enum")) return std::string("string");
    return std::nullopt;
}

ArgKind arg_kind(const Json& schema) {
    if (schema.is_object()) {
        auto e = schema.find("enum");
        // Enum is tested before the type and needs text values throughout, since the form submits
        // them as text. [1, 2] with type integer stays Integer. The empty check matters because
        // all_of is true for an empty list.
        if (e != schema.end() && e->is_array() && !e->empty() &&
            std::all_of(e->begin(), e->end(), [](const Json& x) { return x.is_string(); }))
            return ArgKind::Enum;
    }
    auto t = schema_type(schema);
    if (!t) return ArgKind::Json;
    if (*t == "string") return ArgKind::String;
    if (*t == "number") return ArgKind::Number;
    if (*t == "integer") return ArgKind::Integer;
    if (*t == "boolean") return ArgKind::Boolean;
    return ArgKind::Json;
}

// An empty list means the tool takes no arguments, while none means the schema can't be shown as
// fields; schema_to_form treats the two differently. A missing type is accepted as an object.
std::optional<std::vector<SchemaProperty>> schema_properties(const Json& schema) {
    auto t = schema_type(schema);
    if (schema.is_object()) {
        if (schema.contains("anyOf") || schema.contains("oneOf") || schema.contains("allOf")) return std::nullopt;
        if (schema.contains("$ref")) return std::nullopt;
    }
    if (t && *t != "object") return std::nullopt;
    std::vector<SchemaProperty> out;
    if (!schema.is_object()) return out;
    auto props = schema.find("properties");
    if (props == schema.end()) return out;
    if (!props->is_object()) return std::nullopt;
    std::vector<std::string> required;
    if (auto r = schema.find("required"); r != schema.end() && r->is_array())
        for (const auto& e : *r)
            if (e.is_string()) required.push_back(e.get<std::string>());
    for (auto it = props->begin(); it != props->end(); ++it) {
        SchemaProperty p;
        p.name = it.key();
        p.schema = it.value();
        p.required = std::find(required.begin(), required.end(), p.name) != required.end();
        out.push_back(std::move(p));
    }
    // Being stable, the sort keeps the existing order within both groups: a, b (required), c
    // becomes b, a, c.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.required && !b.required; });
    return out;
}

std::optional<std::vector<ItemFormField>> schema_to_form(const Json& schema) {
    auto props = schema_properties(schema);
    if (!props) {
        // The whole argument object is typed as one JSON text under the reserved key.
        ItemFormField f;
        f.id = RAW_ARGUMENTS_KEY;
        f.label = tr("参数（JSON）", "Arguments (JSON)");
        f.kind = ItemFieldKind::text("{}", true);
        return std::vector<ItemFormField>{f};
    }
    if (props->empty()) return std::nullopt;
    std::vector<ItemFormField> out;
    for (const auto& p : *props) {
        ItemFormField f;
        f.id = p.name;
        const std::string base = member_text(p.schema, "title").value_or(p.name);
        const std::string description = member_text(p.schema, "description").value_or("");
        if (p.schema.is_object()) {
            // A null default counts as none. Text is used without quotes and other values as
            // compact JSON, so 5 becomes "5"; the replace handler keeps invalid UTF-8 from
            // throwing.
            if (auto d = p.schema.find("default"); d != p.schema.end() && !d->is_null())
                f.default_value = d->is_string() ? d->get<std::string>() : d->dump(-1, ' ', false, Json::error_handler_t::replace);
        }
        f.required = p.required;
        f.label = base;
        // Only optional arguments get the empty choice, so a required select offers real values
        // alone.
        auto not_set = [&] {
            std::vector<std::pair<std::string, std::string>> o;
            if (!p.required) o.emplace_back(tr("（不填）", "(not set)"), "");
            return o;
        };
        switch (arg_kind(p.schema)) {
        case ArgKind::String: {
            bool multi = multiline_name(p.name);
            if (auto m = p.schema.find("maxLength"); m != p.schema.end()) {
                // A limit of 200 or more makes the field multiline, 199 doesn't. Both integer
                // representations are read; a fractional maxLength is ignored.
                if (m->is_number_unsigned() && m->get<uint64_t>() > 199) multi = true;
                else if (m->is_number_integer() && !m->is_number_unsigned() && m->get<int64_t>() > 199) multi = true;
            }
            f.kind = ItemFieldKind::text(description, multi);
            break;
        }
        case ArgKind::Number:
        case ArgKind::Integer: {
            const bool integer = arg_kind(p.schema) == ArgKind::Integer;
            const std::string word = integer ? tr("整数", "integer") : tr("数字", "number");
            f.kind = ItemFieldKind::text(description.empty() ? word : fmt::format("{}（{}）", description, word));
            break;
        }
        case ArgKind::Boolean: {
            auto o = not_set();
            o.emplace_back(tr("是", "Yes"), "true");
            o.emplace_back(tr("否", "No"), "false");
            f.kind = ItemFieldKind::select(std::move(o));
            break;
        }
        case ArgKind::Enum: {
            auto o = not_set();
            // at() and get() can't throw here, because arg_kind returned Enum only after checking
            // for a non-empty array of texts.
            for (const auto& e : p.schema.at("enum")) o.emplace_back(e.get<std::string>(), e.get<std::string>());
            f.kind = ItemFieldKind::select(std::move(o));
            break;
        }
        case ArgKind::Json:
            f.label = fmt::format("{} (JSON)", base);
            f.kind = ItemFieldKind::text(description.empty() ? "JSON" : description, true);
            break;
        }
        out.push_back(std::move(f));
    }
    return out;
}

}  // namespace tovra::providers::mcp::manager
