/*
 * Turns JSON text into ordered Json: the program's own reader parses the text, convert() rebuilds
 * the result recursively, and a parse error is handed on unchanged.
 */
#include "mcp/json.hpp"

#include "util/json_reader.hpp"

namespace tovra::mcp {

namespace {

Json convert(const util::json::Value& v) {
    using util::json::Kind;
    using util::json::NumberKind;
    switch (v.kind) {
        case Kind::Null: return nullptr;
        case Kind::Bool: return v.boolean;
        case Kind::Number:
            if (v.number_kind == NumberKind::Unsigned) return v.u;
            if (v.number_kind == NumberKind::Negative) return v.i;
            return v.f;
        case Kind::String: return v.text;
        case Kind::Array: {
            Json a = Json::array();
            for (const auto& item : v.items) a.push_back(convert(item));
            return a;
        }
        case Kind::Object: {
            Json o = Json::object();
            // Assigning through [] lets a repeated key keep its first position but take its later
            // value.
            for (const auto& m : v.members) o[m.key] = convert(m.value);
            return o;
        }
    }
    return nullptr;
}

}  // namespace

Result<Json> parse_json(std::string_view text) {
    auto v = util::json::parse(text);
    if (!v) return std::unexpected(v.error());
    return convert(*v);
}

std::string dump(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

const std::string* string_member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return nullptr;
    // The pointer refers to the string inside object, so it is valid only while that object lives
    // and the member isn't replaced. Callers copy the text when they need it longer.
    return it->get_ptr<const std::string*>();
}

}  // namespace tovra::mcp
