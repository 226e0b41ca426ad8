#pragma once
// One field list per stored record, visited by both the reader and the writer.
//
// A record names its fields once, in the order of the keys in its file:
//
//     void visit_fields(auto& v, json::FieldsOf<General> auto& g) {
//         v("hotkey", g.hotkey);
//         v("reset_after_secs", g.reset_after_secs);
//         v("alias", g.alias, json::omit_when_empty);      // not written when none
//         v("id", g.id, json::required_field);              // missing is an error
//         v("symbol", g.symbol, SymbolCodec{});             // a coding of its own
//     }
//
// json::read_record reads an object through that list with json::Record's
// rules (exact keys, unknown keys skipped, duplicates and missing required
// fields are errors); json::write_record writes every listed field in list
// order. So a field that is read is always written back.
//
// Values are written by type: texts, booleans and numbers as themselves,
// optional values as null when absent, vectors as arrays, maps keyed by text
// as objects (in key order), enumerations through their `to_text`, records
// through their own `visit_fields`, and anything else through a `write_json`
// found next to its type. A codec is any type with
// `Status read(const Value&, T&) const` and `Out write(const T&) const`.

#include <concepts>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/json_reader.hpp"

namespace tovra::util::json {

using Out = nlohmann::ordered_json;

struct FieldOptions {
    bool required = false;    // reading: a missing key fails the record
    bool omit_empty = false;  // writing: skipped when none, or an empty list or map
};
inline constexpr FieldOptions required_field{.required = true, .omit_empty = false};
inline constexpr FieldOptions omit_when_empty{.required = false, .omit_empty = true};

// The record parameter of a field list: R itself (reading) or const R (writing).
template <class T, class R>
concept FieldsOf = std::same_as<std::remove_const_t<T>, R>;

template <class C, class T>
concept CodecFor = !std::same_as<std::remove_cvref_t<C>, FieldOptions> && requires(const C& c, const Value& v, T& t) {
    { c.read(v, t) } -> std::same_as<Status>;
    { c.write(std::as_const(t)) } -> std::convertible_to<Out>;
};

namespace detail {
template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type {};
template <class T> struct is_vector : std::false_type {};
template <class T, class A> struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T> struct is_text_map : std::false_type {};
template <class T, class C, class A> struct is_text_map<std::map<std::string, T, C, A>> : std::true_type {};

template <class T>
bool is_empty_value(const T& v) {
    if constexpr (is_optional<T>::value) return !v.has_value();
    else if constexpr (is_vector<T>::value || is_text_map<T>::value) return v.empty();
    else return false;
}
}  // namespace detail

template <class T>
Out write_value(const T& v);

// Reads one object through a field list.
class FieldReader {
public:
    FieldReader(const Value& v, std::string_view struct_name) : record_(v, struct_name) {}

    template <class T>
    void operator()(std::string_view key, T& out, FieldOptions options = {}) {
        record_.field(key, out, options.required);
    }
    template <class T, class C>
        requires CodecFor<C, T>
    void operator()(std::string_view key, T& out, C codec, FieldOptions options = {}) {
        record_.field(
            key, Record::Reader([&out, codec](const Value& x) { return codec.read(x, out); }), options.required);
    }

    Status finish() { return record_.finish(); }

private:
    Record record_;
};

// Writes one object through a field list.
class FieldWriter {
public:
    template <class T>
    void operator()(std::string_view key, const T& value, FieldOptions options = {}) {
        if (options.omit_empty && detail::is_empty_value(value)) return;
        out_[std::string(key)] = write_value(value);
    }
    template <class T, class C>
        requires CodecFor<C, T>
    void operator()(std::string_view key, const T& value, C codec, FieldOptions options = {}) {
        if (options.omit_empty && detail::is_empty_value(value)) return;
        out_[std::string(key)] = codec.write(value);
    }

    Out take() { return std::move(out_); }

private:
    Out out_ = Out::object();
};

// Reads `out` from an object through its visit_fields; `struct_name` names the
// record in type errors ("expected struct <name>").
template <class T>
Status read_record(const Value& v, std::string_view struct_name, T& out) {
    FieldReader reader(v, struct_name);
    visit_fields(reader, out);
    return reader.finish();
}

// Writes every field of `record` in its visit_fields order.
template <class T>
Out write_record(const T& record) {
    FieldWriter writer;
    visit_fields(writer, record);
    return writer.take();
}

template <class T>
Out write_value(const T& v) {
    if constexpr (detail::is_optional<T>::value) {
        return v ? write_value(*v) : Out(nullptr);
    } else if constexpr (detail::is_vector<T>::value) {
        Out a = Out::array();
        for (const auto& x : v) a.push_back(write_value(x));
        return a;
    } else if constexpr (detail::is_text_map<T>::value) {
        Out o = Out::object();
        for (const auto& [k, x] : v) o[k] = write_value(x);
        return o;
    } else if constexpr (std::is_same_v<T, std::string> || std::is_arithmetic_v<T>) {
        return Out(v);
    } else if constexpr (requires { to_text(v); }) {
        return Out(std::string(to_text(v)));
    } else if constexpr (requires { write_json(v); }) {
        return write_json(v);
    } else {
        return write_record(v);
    }
}

}  // namespace tovra::util::json
