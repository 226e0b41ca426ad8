/*
 * Turns parsed JSON values into typed manifest records, and enumeration values back into their
 * JSON names. The read overloads, one per target type, recurse: a record lists its keys,
 * read_record passes the object's members to read_members, and that runs each key's reader, which
 * may lead into another record, list or map. A reader returns nothing on success or the first
 * Fault, which travels up through the callers and ends the read. Records are filled in place, so a
 * target may be half written after a fault and must then be dropped, as the static read methods do
 * by returning only the fault.
 */
#include "shared/plugin_manifest.hpp"

#include <functional>
#include <initializer_list>

#include <fmt/format.h>

#include "util/lang.hpp"

namespace tovra::shared::plugins::manifest {

using util::json::Kind;
using util::json::Member;
using util::json::NumberKind;
using util::json::Pos;
using util::json::Value;

std::string Fault::text() const { return fmt::format("{} at line {} column {}", message, pos.line, pos.column); }

namespace {

using Check = std::optional<Fault>;

// For a value of the wrong JSON kind; value_fault below is for the right kind with a number out of
// range. Both point at the end of the value, not its start.
Fault type_fault(const Value& v, std::string_view expected) {
    return {fmt::format("invalid type: {}, expected {}", util::json::unexpected(v), expected), v.end};
}
Fault value_fault(const Value& v, std::string_view expected) {
    return {fmt::format("invalid value: {}, expected {}", util::json::unexpected(v), expected), v.end};
}

// ---- scalar readers (a fault, or nothing) ----------------------------------------

Check read(const Value& v, std::string& out) {
    if (v.kind != Kind::String) return type_fault(v, "a string");
    out = v.text;
    return {};
}

Check read(const Value& v, bool& out) {
    if (v.kind != Kind::Bool) return type_fault(v, "a boolean");
    out = v.boolean;
    return {};
}

// Common part of the unsigned readers. `name` is the type name shown in the message, and `max` is
// inclusive: with UINT16_MAX, 65535 passes and 65536 is an invalid value, expected u16.
Check read_unsigned(const Value& v, uint64_t max, std::string_view name, uint64_t& out) {
    // A Float is a wrong type, while a negative or too large integer is a wrong value, so the two
    // cases give different messages.
    if (v.kind != Kind::Number || v.number_kind == NumberKind::Float) return type_fault(v, name);
    // The sign is tested first, so `u` is compared and used only for numbers that are not
    // negative.
    if (v.number_kind == NumberKind::Negative || v.u > max) return value_fault(v, name);
    out = v.u;
    return {};
}

// With this maximum the range test can't fail, so among integers only negative ones are rejected.
Check read(const Value& v, uint64_t& out) { return read_unsigned(v, UINT64_MAX, "u64", out); }

Check read(const Value& v, uint32_t& out) {
    uint64_t wide = 0;
    // The range is checked at 64 bits before the cast, so the narrowing can't cut off bits.
    if (auto f = read_unsigned(v, UINT32_MAX, "u32", wide)) return f;
    out = static_cast<uint32_t>(wide);
    return {};
}

Check read(const Value& v, uint16_t& out) {
    uint64_t wide = 0;
    if (auto f = read_unsigned(v, UINT16_MAX, "u16", wide)) return f;
    out = static_cast<uint16_t>(wide);
    return {};
}

// Text has its own reader because it accepts two JSON shapes; its fault is passed on as it is.
Check read(const Value& v, Text& out) {
    auto t = Text::read(v);
    if (!t) return t.error();
    out = std::move(*t);
    return {};
}

// The container templates call read on their element type, and the records contain such containers
// in turn. Argument-dependent lookup doesn't search unnamed namespaces, so the overloads a
// template needs must be declared before its definition. A new record type used inside an
// optional, vector or map needs its declaration here too.
template <class T>
Check read(const Value& v, std::vector<T>& out);
template <class T>
Check read(const Value& v, std::map<std::string, T>& out);
Check read(const Value& v, ActionSpec& out);
Check read(const Value& v, Success& out);
Check read(const Value& v, Choice& out);
Check read(const Value& v, Preference& out);
Check read(const Value& v, FormField& out);
Check read(const Value& v, McpServerSpec& out);
Check read(const Value& v, Argument& out);
Check read(const Value& v, ListScript& out);
Check read(const Value& v, ListSpec& out);
Check read(const Value& v, Command& out);

// Optional keys: JSON null counts as absent.
template <class T>
Check read(const Value& v, std::optional<T>& out) {
    // Only optional targets accept null. A plain bool, number, string, vector or map goes straight
    // to its own reader, which reports null as a wrong type: `"args": null` is a fault,
    // `"homepage": null` is not.
    if (v.is_null()) {
        out.reset();
        return {};
    }
    // Reads into a fresh value, so `out` keeps its old content when the inner read fails.
    T value{};
    if (auto f = read(v, value)) return f;
    out = std::move(value);
    return {};
}

template <class T>
Check read(const Value& v, std::vector<T>& out) {
    if (!v.is_array()) return type_fault(v, "a sequence");
    std::vector<T> result;
    result.reserve(v.items.size());
    // The first bad element ends the read and the whole list is dropped; `out` is replaced only
    // once every element has been read. An empty array gives an empty vector.
    for (const Value& item : v.items) {
        T value{};
        if (auto f = read(item, value)) return f;
        result.push_back(std::move(value));
    }
    out = std::move(result);
    return {};
}

// Maps: ordered by key; a repeated key keeps its later value.
template <class T>
Check read(const Value& v, std::map<std::string, T>& out) {
    if (!v.is_object()) return type_fault(v, "a map");
    std::map<std::string, T> result;
    for (const Member& m : v.members) {
        T value{};
        // Every value is read, including one that a later member with the same key replaces, so a
        // fault in the earlier duplicate still fails the map.
        if (auto f = read(m.value, value)) return f;
        result.insert_or_assign(m.key, std::move(value));
    }
    out = std::move(result);
    return {};
}

// One enumeration name, compared exactly.
template <class E>
struct Name {
    std::string_view text;
    E value;
};

// Finds a JSON string in a name table and stores the matching value; `out` is untouched on a
// fault. Case counts: `get` against METHODS gives "unknown variant `get`, expected one of `GET`,
// `POST`, `PUT`, `PATCH`, `DELETE`", so the order of the table is also the order in the message.
template <class E, size_t N>
Check read_name(const Value& v, const Name<E> (&names)[N], E& out) {
    if (!v.is_string()) return type_fault(v, "variant identifier");
    for (const auto& n : names)
        if (n.text == v.text) {
            out = n.value;
            return {};
        }
    std::string list;
    if (N == 1) {
        list = fmt::format("`{}`", names[0].text);
    } else if (N == 2) {
        list = fmt::format("`{}` or `{}`", names[0].text, names[1].text);
    } else {
        list = "one of ";
        for (size_t k = 0; k < N; ++k) list += fmt::format("{}`{}`", k ? ", " : "", names[k].text);
    }
    return Fault{fmt::format("unknown variant `{}`, expected {}", v.text, list), v.end};
}

// The reverse of read_name. A value without a table entry yields the first name, so an enumerator
// left out of METHODS would be shown as "GET"; keep each table complete when its enumeration
// grows.
template <class E, size_t N>
std::string_view name_of(const Name<E> (&names)[N], E value) {
    for (const auto& n : names)
        if (n.value == value) return n.text;
    return names[0].text;
}

// The tables below are read in both directions: read_name parses with them and the public name
// functions at the end of the file print with them.
constexpr Name<HttpMethod> METHODS[] = {{"GET", HttpMethod::Get},
                                        {"POST", HttpMethod::Post},
                                        {"PUT", HttpMethod::Put},
                                        {"PATCH", HttpMethod::Patch},
                                        {"DELETE", HttpMethod::Delete}};
constexpr Name<OutputMode> OUTPUTS[] = {{"message", OutputMode::Message},
                                        {"silent", OutputMode::Silent},
                                        {"copy", OutputMode::Copy},
                                        {"paste", OutputMode::Paste}};
// An entry added here also needs a case in the ActionSpec reader, which picks the payload's keys
// by type.
constexpr Name<ActionSpec::Type> ACTION_TYPES[] = {{"open", ActionSpec::Type::Open},
                                                   {"http", ActionSpec::Type::Http},
                                                   {"script", ActionSpec::Type::Script},
                                                   {"copy", ActionSpec::Type::Copy},
                                                   {"paste", ActionSpec::Type::Paste}};
constexpr Name<PreferenceType> PREFERENCE_TYPES[] = {{"text", PreferenceType::Text},
                                                     {"secret", PreferenceType::Secret},
                                                     {"select", PreferenceType::Select},
                                                     {"checkbox", PreferenceType::Checkbox}};
constexpr Name<FormFieldType> FORM_FIELD_TYPES[] = {
    {"text", FormFieldType::Text}, {"textarea", FormFieldType::Textarea}, {"select", FormFieldType::Select}};

// ---- the record reader -----------------------------------------------------------

// One key of a record, in declaration order.
struct Key {
    std::string_view name;
    std::function<Check(const Value&)> read;  // empty: accepted and discarded ($comment, $schema)
    bool required = false;
};

// Binds a key to the field that receives its value, choosing the read overload by the field's
// type. The closure holds a reference, so the Key must not outlive the record being filled.
template <class T>
Key key(std::string_view name, T& out, bool required = false) {
    return {name, [&out](const Value& v) { return read(v, out); }, required};
}
// A discarded key may hold any JSON value, but it still can't repeat and still appears in the list
// of expected names.
Key discarded(std::string_view name) { return {name, {}, false}; }

// Reads the members of an object as a record: every key must be listed,
// none may repeat, and the required ones are checked after the last member.
// `at`, when given, is the position every fault of the members carries
// (the payload of an action is read only after its whole object).
Check read_members(const std::vector<const Member*>& members, const Pos& end, std::vector<Key>& keys,
                   std::optional<Pos> at = std::nullopt) {
    // Runs parallel to `keys`: seen[k] tells whether keys[k] has occurred. It serves both the
    // duplicate check and the final check for required keys.
    std::vector<bool> seen(keys.size(), false);
    // Each fault leaves through here, so with `at` set even one from deep inside a nested value
    // gets the outer position.
    auto place = [&](Fault f) {
        if (at) f.pos = *at;
        return f;
    };
    // Members are taken in document order, and for each one the name is checked before the value
    // is read. An unknown or repeated key is therefore reported without its value being looked at.
    for (const Member* m : members) {
        size_t k = 0;
        while (k < keys.size() && keys[k].name != m->key) ++k;
        if (k == keys.size()) {
            // The wording depends on the number of keys: Argument has two, giving "expected
            // `placeholder` or `required`", an open action's payload has one, giving "expected
            // `url`", and longer records get "one of".
            std::string list;
            if (keys.size() == 1) list = fmt::format("`{}`", keys[0].name);
            else if (keys.size() == 2) list = fmt::format("`{}` or `{}`", keys[0].name, keys[1].name);
            else {
                list = "one of ";
                for (size_t j = 0; j < keys.size(); ++j) list += fmt::format("{}`{}`", j ? ", " : "", keys[j].name);
            }
            return place({fmt::format("unknown field `{}`, expected {}", m->key, list), m->key_end});
        }
        if (seen[k]) return place({fmt::format("duplicate field `{}`", keys[k].name), m->key_end});
        seen[k] = true;
        // Discarded keys have an empty function, and calling an empty std::function throws.
        if (keys[k].read)
            if (auto f = keys[k].read(m->value)) return place(std::move(*f));
    }
    // Presence is all that counts here; whether null is allowed was already settled by the key's
    // reader. Keys that are absent and not required leave the field at its default.
    for (size_t k = 0; k < keys.size(); ++k)
        if (keys[k].required && !seen[k]) return place({fmt::format("missing field `{}`", keys[k].name), end});
    return {};
}

// Reads a whole object as one record, with faults at their own positions. The member pointers
// refer into `v`, which outlives the call; the list of pointers lets an action pass its members
// without `type` to the same read_members.
Check read_record(const Value& v, std::string_view struct_name, std::vector<Key> keys) {
    if (!v.is_object()) return type_fault(v, fmt::format("struct {}", struct_name));
    std::vector<const Member*> members;
    members.reserve(v.members.size());
    for (const Member& m : v.members) members.push_back(&m);
    return read_members(members, v.end, keys);
}

// ---- the records -------------------------------------------------------------------

Check read(const Value& v, Success& out) {
    return read_record(v, "Success",
                       {key("status", out.status), key("jsonPath", out.json_path),
                        {"equals",
                         [&out](const Value& x) -> Check {
                             // Null counts as absent, so `equals` never holds a JSON null. Any
                             // other value is kept as raw JSON, whatever its type.
                             if (x.is_null()) out.equals.reset();
                             else out.equals = x;
                             return {};
                         }},
                        key("optional", out.optional)});
}

// Works in two passes, because `type` decides which other keys are allowed and may stand anywhere
// in the object. The first pass reads `type` and sets the other members aside; the second reads
// those as the payload. So `{"url": "x", "type": "open"}` is accepted, and a bad `type` is
// reported before any fault in the other members.
Check read(const Value& v, ActionSpec& out) {
    if (!v.is_object()) return type_fault(v, "internally tagged enum ActionSpec");
    std::optional<ActionSpec::Type> type;
    std::vector<const Member*> rest;
    for (const Member& m : v.members) {
        if (m.key != "type") {
            rest.push_back(&m);
            continue;
        }
        if (type) return Fault{"duplicate field `type`", m.key_end};
        ActionSpec::Type t{};
        if (auto f = read_name(m.value, ACTION_TYPES, t)) return f;
        type = t;
    }
    if (!type) return Fault{"missing field `type`", v.end};
    out.type = *type;
    // Payload faults carry the end of the action object. In `{"type": "open", "url": 5}` the fault
    // about the number is placed after the closing brace, not after the 5. Faults about `type`
    // itself keep their own position.
    const Pos at = v.end;
    switch (*type) {
        case ActionSpec::Type::Open: {
            OpenSpec spec;
            std::vector<Key> keys{key("url", spec.url, true)};
            if (auto f = read_members(rest, v.end, keys, at)) return f;
            out.payload = std::move(spec);
            return {};
        }
        // Both types use the same payload, so only out.type tells a copy from a paste.
        case ActionSpec::Type::Copy:
        case ActionSpec::Type::Paste: {
            TextSpec spec;
            std::vector<Key> keys{key("text", spec.text, true)};
            if (auto f = read_members(rest, v.end, keys, at)) return f;
            out.payload = std::move(spec);
            return {};
        }
        case ActionSpec::Type::Http: {
            HttpSpec spec;
            // Held apart from spec.method, which has a default, and copied over once the payload
            // has been read.
            std::optional<HttpMethod> method;
            std::vector<Key> keys{
                {"method",
                 [&method](const Value& x) -> Check {
                     HttpMethod m{};
                     if (auto f = read_name(x, METHODS, m)) return f;
                     method = m;
                     return {};
                 },
                 true},
                key("url", spec.url, true),
                key("headers", spec.headers),
                {"json",
                 [&spec](const Value& x) -> Check {
                     // As with an optional key, null means no JSON body was given.
                     if (x.is_null()) spec.json.reset();
                     else spec.json = x;
                     return {};
                 }},
                key("body", spec.body),
                key("timeoutMs", spec.timeout_ms),
                key("success", spec.success),
                key("message", spec.message),
                key("errorPath", spec.error_path)};
            if (auto f = read_members(rest, v.end, keys, at)) return f;
            // Dereferencing is sound only because the `method` key is required: without it
            // read_members has already returned "missing field `method`". Making the key optional
            // would need a check here.
            spec.method = *method;
            out.payload = std::move(spec);
            return {};
        }
        case ActionSpec::Type::Script: {
            ScriptSpec spec;
            // `output` may be left out and then keeps ScriptSpec's default, Message; a null there
            // is a fault, since read_name takes strings only.
            std::vector<Key> keys{key("path", spec.path, true),
                                  key("args", spec.args),
                                  key("env", spec.env),
                                  key("stdin", spec.stdin_text),
                                  key("timeoutMs", spec.timeout_ms),
                                  {"output", [&spec](const Value& x) { return read_name(x, OUTPUTS, spec.output); }}};
            if (auto f = read_members(rest, v.end, keys, at)) return f;
            out.payload = std::move(spec);
            return {};
        }
    }
    // Each case above returns. A type without a case would get here and be accepted with its
    // payload members unread and unchecked.
    return {};
}

Check read(const Value& v, Choice& out) {
    return read_record(v, "Choice", {key("title", out.title, true), key("value", out.value, true)});
}

// `default` is read as a string for every preference type, so a checkbox default written as a bare
// JSON true is a type fault. Whether the options or hosts suit the type isn't checked here.
Check read(const Value& v, Preference& out) {
    return read_record(
        v, "Preference",
        {discarded("$comment"), key("id", out.id, true),
         {"type", [&out](const Value& x) { return read_name(x, PREFERENCE_TYPES, out.type); }, true},
         key("title", out.title, true), key("description", out.description), key("placeholder", out.placeholder),
         key("required", out.required), key("default", out.default_value), key("options", out.options),
         key("allowedHosts", out.allowed_hosts)});
}

Check read(const Value& v, FormField& out) {
    return read_record(v, "FormField",
                       {discarded("$comment"), key("id", out.id, true),
                        {"type", [&out](const Value& x) { return read_name(x, FORM_FIELD_TYPES, out.type); }, true},
                        key("label", out.label, true), key("placeholder", out.placeholder),
                        key("required", out.required), key("default", out.default_value),
                        key("options", out.options)});
}

// No key is required, so `{}` reads as a server with neither command nor url.
Check read(const Value& v, McpServerSpec& out) {
    return read_record(v, "McpServerSpec",
                       {discarded("$comment"), key("command", out.command), key("args", out.args),
                        key("env", out.env), key("cwd", out.cwd), key("url", out.url), key("headers", out.headers)});
}

// `$comment` isn't listed here, nor in Success, Choice, ListScript, ListSpec and the action
// payloads, so these reject it as an unknown field.
Check read(const Value& v, Argument& out) {
    return read_record(v, "Argument", {key("placeholder", out.placeholder), key("required", out.required)});
}

Check read(const Value& v, ListScript& out) {
    return read_record(v, "ListScript",
                       {key("path", out.path, true), key("args", out.args), key("env", out.env),
                        key("timeoutMs", out.timeout_ms)});
}

// `script` must be an object with a `path`; `action` may be absent or null. The two numbers
// default to 0 when absent but don't accept null.
Check read(const Value& v, ListSpec& out) {
    return read_record(v, "ListSpec",
                       {key("script", out.script, true), key("action", out.action),
                        key("minQueryLength", out.min_query_length), key("cacheSeconds", out.cache_seconds)});
}

// Neither `action` nor `list` is required and having both is no fault here; this reader checks
// shape only, not how the keys combine.
Check read(const Value& v, Command& out) {
    return read_record(v, "Command",
                       {discarded("$comment"), key("id", out.id, true), key("title", out.title, true),
                        key("subtitle", out.subtitle), key("keywords", out.keywords), key("icon", out.icon),
                        key("tint", out.tint), key("argument", out.argument), key("form", out.form),
                        key("action", out.action), key("list", out.list)});
}

}  // namespace

// ---- Text ------------------------------------------------------------------------------

std::string_view Text::resolve() const {
    // The returned view points into this Text, so it lasts only while the Text lives unchanged.
    // When the value isn't a plain string it is the map, which makes the dereference below valid.
    if (const auto* p = plain()) return *p;
    const auto& m = *map();
    const std::string* zh = nullptr;
    const std::string* en = nullptr;
    // Presence decides, not content: an empty "zh-Hans" entry still wins over a filled "zh".
    if (auto it = m.find("zh-Hans"); it != m.end()) zh = &it->second;
    else if (auto it2 = m.find("zh"); it2 != m.end()) zh = &it2->second;
    if (auto it = m.find("en"); it != m.end()) en = &it->second;
    // The language is looked up on each call, so a change of UI language shows without reading the
    // manifest again. With only "zh" and "fr" present, English gets the "zh" text; with only "fr",
    // the result is empty.
    const std::string* first = config::is_english() ? en : zh;
    const std::string* second = config::is_english() ? zh : en;
    if (first) return *first;
    if (second) return *second;
    return {};
}

// The views point into this Text, like the one from resolve. Tags other than the Chinese and
// English ones are included.
std::vector<std::string_view> Text::texts() const {
    if (const auto* p = plain()) return {*p};
    std::vector<std::string_view> out;
    for (const auto& [tag, text] : *map()) out.push_back(text);
    return out;
}

// An object with a non-string value gets the same message as a number or an array, placed at the
// end of the whole value rather than at the bad member. `{}` is accepted as an empty map, which
// resolves to empty text.
Read<Text> Text::read(const Value& v) {
    if (v.is_string()) return Text(v.text);
    if (v.is_object()) {
        std::map<std::string, std::string> m;
        bool strings = true;
        for (const Member& mem : v.members) {
            if (!mem.value.is_string()) {
                strings = false;
                break;
            }
            m.insert_or_assign(mem.key, mem.value.text);
        }
        if (strings) return Text(std::move(m));
    }
    return std::unexpected(Fault{"data did not match any variant of untagged enum Text", v.end});
}

Result<Text> Text::deserialize(const Value& v) {
    auto t = read(v);
    if (!t) return fail(t.error().text());
    return std::move(*t);
}

// ---- the rest ---------------------------------------------------------------------------

Read<ActionSpec> ActionSpec::read(const Value& v) {
    ActionSpec a;
    // The qualification is needed: inside this member, plain `read` would name the static method
    // itself, not the overload that fills a record.
    if (auto f = manifest::read(v, a)) return std::unexpected(std::move(*f));
    return a;
}

// Checks structure only: any u32 passes as `schemaVersion`, and permissions and tint stay plain
// strings. The keys refer to the local `m`, which is returned only when no fault occurred.
Read<Manifest> Manifest::read(const Value& v) {
    Manifest m;
    auto f = read_record(v, "Manifest",
                         {discarded("$comment"), discarded("$schema"), key("schemaVersion", m.schema_version, true),
                          key("id", m.id, true), key("name", m.name, true), key("description", m.description),
                          key("version", m.version, true), key("author", m.author, true),
                          key("homepage", m.homepage), key("license", m.license), key("icon", m.icon),
                          key("tint", m.tint), key("permissions", m.permissions),
                          key("preferences", m.preferences), key("commands", m.commands),
                          key("mcpServers", m.mcp_servers)});
    if (f) return std::unexpected(std::move(*f));
    return m;
}

std::string_view method_name(HttpMethod m) { return name_of(METHODS, m); }
std::string_view output_mode_name(OutputMode m) { return name_of(OUTPUTS, m); }
std::string_view action_type_name(ActionSpec::Type t) { return name_of(ACTION_TYPES, t); }
std::string_view preference_type_name(PreferenceType t) { return name_of(PREFERENCE_TYPES, t); }
std::string_view form_field_type_name(FormFieldType t) { return name_of(FORM_FIELD_TYPES, t); }

std::optional<Tint> parse_tint(std::string_view name) {
    // In the order of Tint's values.
    static constexpr std::string_view NAMES[] = {"blue", "indigo", "purple", "orange", "teal",
                                                 "green", "red", "gray", "graphite"};
    // The index becomes the enumeration value, so "green" at index 5 yields the Tint with value 5.
    // Reordering either side alone would silently give wrong colours. Case matters: "Blue" yields
    // nothing.
    for (size_t k = 0; k < std::size(NAMES); ++k)
        if (NAMES[k] == name) return static_cast<Tint>(k);
    return std::nullopt;
}

}  // namespace tovra::shared::plugins::manifest
