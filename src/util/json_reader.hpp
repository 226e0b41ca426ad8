#pragma once
// The program's strict JSON reader.
//
// parse() turns a text into a DOM that keeps, for every value, its kind, the
// kind of a number token (unsigned, negative, float, with the token text) and
// its position. Objects keep their members in order, duplicates included, so
// that record readers can reject a repeated field while map readers keep the
// later value.
//
// Error texts follow one style, "<message> at line L column C", and never
// contain input text: a syntax error names only the position and what went
// wrong, so a secret in a malformed file cannot reach standard error. (The
// decoding helpers below name field and variant identifiers and numbers, as
// their messages say, but never the content of a string value.)
//
// Decoding helpers. A store's record reader is written with json::Record:
//
//     Status read_field(const json::Value& v, General& g) {
//         return json::Record(v, "General")
//             .field("hotkey", g.hotkey)                 // any type with a read_field
//             .field("reset_after_secs", g.reset_after_secs)
//             .field("panel_screen", [&](const json::Value& x) { return read_panel_screen(x, g.panel_screen); })
//             .finish();
//     }
//
// Record rules: fields match exactly; unknown keys are skipped; a field given
// twice is "duplicate field `k`"; missing fields keep what the output already
// holds (its default), unless marked required ("missing field `k`").
// read_field exists for bool, std::string, uint64_t, uint32_t, int64_t,
// double, std::optional<T> (null = none), std::vector<T> and
// std::map<std::string, T> (a repeated key: the later value wins), and for
// json::Value itself (a copy). read_enum matches a variant text exactly.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <type_traits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.hpp"

namespace tovra::util::json {

enum class Kind { Null, Bool, Number, String, Array, Object };
enum class NumberKind {
    Unsigned,  // an integer token from 0 to 2^64-1
    Negative,  // a negative integer token that fits in int64
    Float,     // a fraction, an exponent, or an integer out of range
};

// Line (from 1) and column (bytes from 1; 0 before the first byte of a line).
struct Pos {
    uint32_t line = 1;
    uint32_t column = 0;
    bool operator==(const Pos&) const = default;
};

struct Member;

struct Value {
    Kind kind = Kind::Null;
    bool boolean = false;
    NumberKind number_kind = NumberKind::Unsigned;
    uint64_t u = 0;       // Unsigned
    int64_t i = 0;        // Negative
    double f = 0;         // every number, as a double
    std::string text;     // a string's content, or a number's token text
    std::vector<Value> items;     // Array
    std::vector<Member> members;  // Object, in input order, duplicates kept
    Pos begin;  // first byte of the value
    Pos end;    // last byte of the value

    bool is_null() const { return kind == Kind::Null; }
    bool is_object() const { return kind == Kind::Object; }
    bool is_array() const { return kind == Kind::Array; }
    bool is_string() const { return kind == Kind::String; }
    // The last member with this key, or nullptr (objects only).
    const Value* find(std::string_view key) const;
};

struct Member {
    std::string key;
    Pos key_end;  // the closing quotation mark of the key
    Value value;
};

struct ParseOptions {
    unsigned max_depth = 128;  // nested arrays and objects
};

// Exactly one value, then only space, tab, LF or CR.
Result<Value> parse(std::string_view text, const ParseOptions& options = {});
// A stream of values, each followed by optional space, tab, LF or CR
// (objects and arrays may follow each other directly). An empty text is no value.
Result<std::vector<Value>> parse_stream(std::string_view text, const ParseOptions& options = {});

// The value as compact JSON: no white space, numbers as their token text,
// object members in order.
std::string compact_text(const Value& value);

// "<message> at line L column C".
Error error_at(std::string_view message, Pos pos);

// What a value is, as a type error names it: "null", "boolean `true`",
// "integer `5`", "integer `-1`", "floating point `1.5`", "string",
// "sequence", "map".
std::string unexpected(const Value& v);
// "invalid type: <unexpected>, expected <what>" at the value's end.
Error invalid_type(const Value& v, std::string_view expected);
// "invalid value: <unexpected>, expected <what>" at the value's end.
Error invalid_value(const Value& v, std::string_view expected);

Status read_field(const Value& v, bool& out);          // expected a boolean
Status read_field(const Value& v, std::string& out);   // expected a string
Status read_field(const Value& v, uint64_t& out);      // expected u64
Status read_field(const Value& v, uint32_t& out);      // expected u32
Status read_field(const Value& v, int64_t& out);       // expected i64
Status read_field(const Value& v, double& out);        // expected f64
Status read_field(const Value& v, Value& out);         // any value

template <class T>
Status read_field(const Value& v, std::optional<T>& out) {
    if (v.is_null()) {
        out.reset();
        return {};
    }
    T value{};
    if (auto s = read_field(v, value); !s) return s;
    out = std::move(value);
    return {};
}

template <class T>
Status read_field(const Value& v, std::vector<T>& out) {
    if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
    std::vector<T> result;
    result.reserve(v.items.size());
    for (const Value& item : v.items) {
        T value{};
        if (auto s = read_field(item, value); !s) return s;
        result.push_back(std::move(value));
    }
    out = std::move(result);
    return {};
}

template <class T>
Status read_field(const Value& v, std::map<std::string, T>& out) {
    if (!v.is_object()) return fail(invalid_type(v, "a map"));
    std::map<std::string, T> result;
    for (const Member& m : v.members) {
        T value{};
        if (auto s = read_field(m.value, value); !s) return s;
        result.insert_or_assign(m.key, std::move(value));
    }
    out = std::move(result);
    return {};
}

// One variant of an enumeration: its text in a file and its value.
template <class E>
struct Variant {
    std::string_view text;
    E value;
};

// "unknown variant `x`, expected one of `a`, `b`" for an unknown text (or
// "expected `a`" for one variant); a non-string is "invalid type: ...,
// expected variant identifier".
Error unknown_variant(const Value& v, const std::vector<std::string_view>& variants);

template <class E, size_t N>
Status read_enum(const Value& v, const Variant<E> (&variants)[N], E& out) {
    if (!v.is_string()) return fail(invalid_type(v, "variant identifier"));
    for (const auto& var : variants) {
        if (var.text == v.text) {
            out = var.value;
            return {};
        }
    }
    std::vector<std::string_view> names;
    for (const auto& var : variants) names.push_back(var.text);
    return fail(unknown_variant(v, names));
}

template <class E, size_t N>
std::string_view enum_text(const Variant<E> (&variants)[N], E value) {
    for (const auto& var : variants)
        if (var.value == value) return var.text;
    return variants[0].text;
}

// Reader of one record (a JSON object with named fields).
class Record {
public:
    using Reader = std::function<Status(const Value&)>;

    // struct_name is the record's name in type errors ("struct <name>").
    Record(const Value& v, std::string_view struct_name) : v_(v), name_(struct_name) {}

    Record& field(std::string_view key, Reader reader, bool required = false) {
        fields_.push_back({key, std::move(reader), required, false});
        return *this;
    }
    template <class T>
        requires(!std::is_convertible_v<T&, Reader>)
    Record& field(std::string_view key, T& out, bool required = false) {
        return field(key, Reader([&out](const Value& x) { return read_field(x, out); }), required);
    }
    template <class T>
    Record& required(std::string_view key, T& out) {
        return field(key, out, true);
    }

    // Reads the members in order and runs the field readers.
    Status finish();

private:
    struct Field {
        std::string_view key;
        Reader reader;
        bool required;
        bool seen;
    };
    const Value& v_;
    std::string_view name_;
    std::vector<Field> fields_;
};

}  // namespace tovra::util::json
