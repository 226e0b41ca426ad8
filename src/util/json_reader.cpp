/*
 * Turns JSON text into a tree of Value nodes and moves those nodes into typed fields. Parser makes
 * a single strict pass over the bytes, recursing for arrays and objects and noting the line and
 * column where values end, so later type errors can still point into the text. Record::finish
 * matches an object's members against the registered fields and runs each field's reader, often
 * one of the read_field overloads. The first error ends the work and is returned as a Status or
 * Result. In the other direction, compact_text writes a tree back without whitespace.
 */
#include "util/json_reader.hpp"

#include <charconv>
#include <fmt/format.h>

#include "util/encoding.hpp"
#include "util/unicode.hpp"

namespace tovra::util::json {

namespace {

// Handles one text per instance. It looks at the caller's bytes through a view, so they must stay
// alive while parsing, but the resulting values hold their own copies of strings and numbers. Each
// parse_ method starts on the first byte of its item and leaves i_ just after the last.
class Parser {
public:
    Parser(std::string_view text, const ParseOptions& options) : s_(text), options_(options) {}

    // Accepts exactly one value with optional whitespace around it. Empty text fails in
    // parse_value with an EOF error.
    Result<Value> run() {
        skip_ws();
        Value v;
        if (auto st = parse_value(v, 0); !st) return fail(st.error());
        skip_ws();
        if (i_ < s_.size()) return fail(error_at("trailing characters", peek_pos()));
        return v;
    }

    // Reads values until the text ends. No separator is required, so "[1][2]" gives two values
    // just as "1 2" does, and empty text gives an empty list. One bad value fails the whole call,
    // and the values before it are dropped.
    Result<std::vector<Value>> run_stream() {
        std::vector<Value> values;
        skip_ws();
        while (!at_end()) {
            Value v;
            if (auto st = parse_value(v, 0); !st) return fail(st.error());
            values.push_back(std::move(v));
            skip_ws();
        }
        return values;
    }

private:
    std::string_view s_;
    ParseOptions options_;
    size_t i_ = 0;
    Pos pos_{1, 0};  // position of the last consumed byte

    bool at_end() const { return i_ >= s_.size(); }
    char peek() const { return s_[i_]; }
    // Position of the next byte (where a syntax error lies).
    Pos peek_pos() const { return Pos{pos_.line, pos_.column + 1}; }

    // The one place that advances i_, so index and position can't drift apart. The caller must
    // have ruled out the end of the text. Consuming a newline moves to column 0 of the next line,
    // which makes the following byte column 1.
    void bump() {
        if (s_[i_] == '\n') {
            pos_.line++;
            pos_.column = 0;
        } else {
            pos_.column++;
        }
        i_++;
    }

    void skip_ws() {
        while (!at_end()) {
            const char c = peek();
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') bump();
            else break;
        }
    }

    // err_here points at an offending byte that is still unread, err_last at the last byte
    // consumed, which is the choice when the text ran out. In "[1 2]" the stray 2 is reported at
    // column 4; "[1" is reported at column 2.
    Status err_here(std::string_view message) { return fail(error_at(message, peek_pos())); }
    Status err_last(std::string_view message) { return fail(error_at(message, pos_)); }

    // Chooses the parser by the first byte alone, so callers skip whitespace beforehand. depth is
    // the number of arrays and objects already open around this value.
    Status parse_value(Value& v, unsigned depth) {
        if (at_end()) return err_last("EOF while parsing a value");
        const char c = peek();
        switch (c) {
            case 'n': return parse_ident(v, "null", Kind::Null, false);
            case 't': return parse_ident(v, "true", Kind::Bool, true);
            case 'f': return parse_ident(v, "false", Kind::Bool, false);
            case '"': {
                v.kind = Kind::String;
                // The quotation mark is consumed before begin is taken, so begin is the mark's own
                // position; parse_string expects to start after it.
                bump();
                v.begin = pos_;
                return parse_string(v.text, v.end);
            }
            case '[': return parse_array(v, depth);
            case '{': return parse_object(v, depth);
            default:
                if (c == '-' || (c >= '0' && c <= '9')) return parse_number(v);
                return err_here("expected value");
        }
    }

    // The switch in parse_value has already matched the first letter, so comparison starts at
    // index 1. What follows the word isn't checked here: in "nullx" the caller meets the x as a
    // trailing character.
    Status parse_ident(Value& v, std::string_view word, Kind kind, bool b) {
        v.kind = kind;
        v.boolean = b;
        bump();
        v.begin = pos_;
        for (size_t k = 1; k < word.size(); ++k) {
            if (at_end()) return err_last("EOF while parsing a value");
            if (peek() != word[k]) return err_here("expected ident");
            bump();
        }
        v.end = pos_;
        return {};
    }

    // Checks the JSON grammar by hand first, then converts the accepted text. The grammar step
    // matters because from_chars has looser rules and would take "01", for example.
    Status parse_number(Value& v) {
        const size_t start = i_;
        v.kind = Kind::Number;
        v.begin = peek_pos();
        bool negative = false;
        bool integral = true;
        if (peek() == '-') {
            negative = true;
            bump();
        }
        if (at_end()) return err_last("EOF while parsing a value");
        if (peek() == '0') {
            bump();
            // A leading zero must stand alone: "0", "0.5" and "0e1" go on, "01" stops at the 1.
            if (!at_end() && peek() >= '0' && peek() <= '9') return err_here("invalid number");
        } else if (peek() >= '1' && peek() <= '9') {
            while (!at_end() && peek() >= '0' && peek() <= '9') bump();
        } else {
            return err_here("invalid number");
        }
        if (!at_end() && peek() == '.') {
            integral = false;
            bump();
            if (at_end()) return err_last("EOF while parsing a value");
            if (!(peek() >= '0' && peek() <= '9')) return err_here("invalid number");
            while (!at_end() && peek() >= '0' && peek() <= '9') bump();
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            integral = false;
            bump();
            if (!at_end() && (peek() == '+' || peek() == '-')) bump();
            if (at_end()) return err_last("EOF while parsing a value");
            if (!(peek() >= '0' && peek() <= '9')) return err_here("invalid number");
            while (!at_end() && peek() >= '0' && peek() <= '9') bump();
        }
        v.end = pos_;
        // Keeps the digits as written; error messages and compact_text use this text, so 1.50
        // isn't rewritten as 1.5.
        v.text.assign(s_.substr(start, i_ - start));
        const char* first = v.text.data();
        const char* last = first + v.text.size();
        // Values up to 18446744073709551615 stay exact. One more no longer fits uint64_t and falls
        // through to the floating-point conversion below, where it becomes a Float.
        if (integral && !negative) {
            uint64_t u = 0;
            auto [p, ec] = std::from_chars(first, last, u);
            if (ec == std::errc() && p == last) {
                v.number_kind = NumberKind::Unsigned;
                v.u = u;
                v.f = static_cast<double>(u);
                return {};
            }
        } else if (integral) {
            // "-0" also lands here and yields NumberKind::Negative with i equal to 0, which is why
            // the unsigned readers test the sign of i and not just the kind.
            int64_t n = 0;
            auto [p, ec] = std::from_chars(first, last, n);
            if (ec == std::errc() && p == last) {
                v.number_kind = NumberKind::Negative;
                v.i = n;
                v.f = static_cast<double>(n);
                return {};
            }
        }
        v.number_kind = NumberKind::Float;
        double d = 0;
        auto [p, ec] = std::from_chars(first, last, d);
        // from_chars gives the same error code for too large and too small, so the exponent's sign
        // tells them apart: 1e-400 becomes 0, while 1e400 is refused.
        const bool tiny = v.text.find("e-") != std::string::npos || v.text.find("E-") != std::string::npos;
        if (ec == std::errc::result_out_of_range && tiny) {
            d = 0;  // underflow reads as zero
        } else if (ec != std::errc() || p != last) {
            return err_last("number out of range");
        }
        v.f = d;
        return {};
    }

    // Reads four hex digits in either case, shifting the earlier ones up by 16 each time: "00e9"
    // runs through 0, 0, 14 and 14 * 16 + 9 = 233.
    Status parse_hex4(uint32_t& out) {
        out = 0;
        for (int k = 0; k < 4; ++k) {
            if (at_end()) return err_last("EOF while parsing a string");
            const char c = peek();
            uint32_t d;
            if (c >= '0' && c <= '9') d = static_cast<uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') d = static_cast<uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') d = static_cast<uint32_t>(c - 'A' + 10);
            else return err_here("invalid escape");
            bump();
            out = out * 16 + d;
        }
        return {};
    }

    // After the opening quotation mark; end receives the closing mark's position.
    Status parse_string(std::string& out, Pos& end) {
        // Decodes escapes while copying, so out holds the text's real characters and not its JSON
        // spelling. The loop ends only at an unescaped closing mark or an error.
        out.clear();
        for (;;) {
            if (at_end()) return err_last("EOF while parsing a string");
            const unsigned char c = static_cast<unsigned char>(peek());
            if (c == '"') {
                bump();
                end = pos_;
                return {};
            }
            if (c < 0x20) return err_here("control character (\\u0000-\\u001F) found while parsing a string");
            if (c == '\\') {
                bump();
                if (at_end()) return err_last("EOF while parsing a string");
                const char e = peek();
                switch (e) {
                    case '"': out += '"'; break;
                    case '\\': out += '\\'; break;
                    case '/': out += '/'; break;
                    case 'b': out += '\b'; break;
                    case 'f': out += '\f'; break;
                    case 'n': out += '\n'; break;
                    case 'r': out += '\r'; break;
                    case 't': out += '\t'; break;
                    case 'u': {
                        bump();
                        uint32_t cp = 0;
                        if (auto s = parse_hex4(cp); !s) return s;
                        // A low surrogate can't come first; it has meaning only as the second half
                        // of a pair.
                        if (cp >= 0xDC00 && cp <= 0xDFFF) return err_last("lone leading surrogate in hex escape");
                        if (cp >= 0xD800 && cp <= 0xDBFF) {
                            if (at_end()) return err_last("EOF while parsing a string");
                            if (peek() != '\\') return err_here("unexpected end of hex escape");
                            bump();
                            if (at_end()) return err_last("EOF while parsing a string");
                            if (peek() != 'u') return err_here("unexpected end of hex escape");
                            bump();
                            uint32_t lo = 0;
                            if (auto s = parse_hex4(lo); !s) return s;
                            if (lo < 0xDC00 || lo > 0xDFFF) return err_last("lone leading surrogate in hex escape");
                            // Each half contributes 10 bits on top of 0x10000: D83D and DE00 give
                            // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                        }
                        append_utf8(out, static_cast<char32_t>(cp));
                        // Skips the bump after the switch, since parse_hex4 has already consumed
                        // the last digit; another step would swallow the next character.
                        continue;
                    }
                    default: return err_here("invalid escape");
                }
                bump();
                continue;
            }
            if (c < 0x80) {
                out += static_cast<char>(c);
                bump();
                continue;
            }
            // A multi-byte UTF-8 sequence, checked for well-formedness.
            size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
            // The lead byte gives the length: 0xC3 means 2, and a continuation byte such as 0xA9
            // in lead position means 0 and fails. The length is compared with the remaining text
            // before the slice is tested, so a cut-off sequence is an error too.
            if (len == 0 || i_ + len > s_.size() || !is_valid_utf8(s_.substr(i_, len)))
                return err_here("invalid unicode code point");
            out.append(s_.substr(i_, len));
            // Advances byte by byte through bump to keep the column in step with i_.
            for (size_t k = 0; k < len; ++k) bump();
        }
    }

    // Bounds the recursion, and with it the stack, before the bracket is consumed. With max_depth
    // 2, "[[1]]" passes and a third open bracket fails, because depth 2 + 1 exceeds 2; a limit of
    // 0 admits scalars only.
    Status enter(unsigned depth) {
        if (depth + 1 > options_.max_depth) return err_here("recursion limit exceeded");
        return {};
    }

    // An empty array is settled before the loop, so inside the loop a value is required at each
    // turn and a "]" right after a comma can be reported as a trailing comma. On an error v may
    // hold some of the items; callers pass the error up and don't use it.
    Status parse_array(Value& v, unsigned depth) {
        if (auto s = enter(depth); !s) return s;
        v.kind = Kind::Array;
        bump();
        v.begin = pos_;
        skip_ws();
        if (at_end()) return err_last("EOF while parsing a list");
        if (peek() == ']') {
            bump();
            v.end = pos_;
            return {};
        }
        for (;;) {
            Value item;
            if (auto s = parse_value(item, depth + 1); !s) return s;
            v.items.push_back(std::move(item));
            skip_ws();
            if (at_end()) return err_last("EOF while parsing a list");
            if (peek() == ',') {
                bump();
                skip_ws();
                if (at_end()) return err_last("EOF while parsing a value");
                // For "[1,]" the error points at the closing bracket, column 4.
                if (peek() == ']') return err_here("trailing comma");
                continue;
            }
            if (peek() == ']') {
                bump();
                v.end = pos_;
                return {};
            }
            return err_here("expected `,` or `]`");
        }
    }

    // Follows the same plan as parse_array, with a key and a colon before each value. Repeated
    // keys aren't an error at this level: members are stored in text order, and whoever reads the
    // object decides what a repeat means.
    Status parse_object(Value& v, unsigned depth) {
        if (auto s = enter(depth); !s) return s;
        v.kind = Kind::Object;
        bump();
        v.begin = pos_;
        skip_ws();
        if (at_end()) return err_last("EOF while parsing an object");
        if (peek() == '}') {
            bump();
            v.end = pos_;
            return {};
        }
        for (;;) {
            if (at_end()) return err_last("EOF while parsing an object");
            if (peek() != '"') return err_here("key must be a string");
            bump();
            Member m;
            // key_end stays with the member so that Record::finish can point a duplicate error at
            // the repeated key.
            if (auto s = parse_string(m.key, m.key_end); !s) return s;
            skip_ws();
            if (at_end()) return err_last("EOF while parsing an object");
            if (peek() != ':') return err_here("expected `:`");
            bump();
            skip_ws();
            if (auto s = parse_value(m.value, depth + 1); !s) return s;
            v.members.push_back(std::move(m));
            skip_ws();
            if (at_end()) return err_last("EOF while parsing an object");
            if (peek() == ',') {
                bump();
                skip_ws();
                if (at_end()) return err_last("EOF while parsing a value");
                if (peek() == '}') return err_here("trailing comma");
                continue;
            }
            if (peek() == '}') {
                bump();
                v.end = pos_;
                return {};
            }
            return err_here("expected `,` or `}`");
        }
    }
};

}  // namespace

// Searches from the back, so the last of several equal keys wins: {"a":1,"a":2} gives the 2. Null
// means the key is absent, whereas a JSON null is returned as a Value of Kind::Null. The pointer
// leads into this tree and lasts no longer than the members it was found in.
const Value* Value::find(std::string_view key) const {
    for (auto it = members.rbegin(); it != members.rend(); ++it)
        if (it->key == key) return &it->value;
    return nullptr;
}

Result<Value> parse(std::string_view text, const ParseOptions& options) { return Parser(text, options).run(); }

Result<std::vector<Value>> parse_stream(std::string_view text, const ParseOptions& options) {
    return Parser(text, options).run_stream();
}

Error error_at(std::string_view message, Pos pos) {
    return Error(fmt::format("{} at line {} column {}", message, pos.line, pos.column));
}

// Describes what was found, for the first half of a type error. Numbers appear as they were
// written in the text.
std::string unexpected(const Value& v) {
    switch (v.kind) {
        case Kind::Null: return "null";
        case Kind::Bool: return v.boolean ? "boolean `true`" : "boolean `false`";
        case Kind::Number:
            if (v.number_kind == NumberKind::Float) return fmt::format("floating point `{}`", v.text);
            return fmt::format("integer `{}`", v.text);
        case Kind::String: return "string";  // never the content
        case Kind::Array: return "sequence";
        case Kind::Object: return "map";
    }
    return "value";
}

// For a value of the wrong kind; invalid_value is for the right kind with a number out of range.
// Reading -5 as u64 gives "invalid value: integer `-5`, expected u64", while 1.5 gives an invalid
// type. Both point at the end of the value.
Error invalid_type(const Value& v, std::string_view expected) {
    return error_at(fmt::format("invalid type: {}, expected {}", unexpected(v), expected), v.end);
}

Error invalid_value(const Value& v, std::string_view expected) {
    return error_at(fmt::format("invalid value: {}, expected {}", unexpected(v), expected), v.end);
}

// Like the other overloads, writes out only on success, so a default set by the caller survives a
// failed read.
Status read_field(const Value& v, bool& out) {
    if (v.kind != Kind::Bool) return fail(invalid_type(v, "a boolean"));
    out = v.boolean;
    return {};
}

Status read_field(const Value& v, std::string& out) {
    if (v.kind != Kind::String) return fail(invalid_type(v, "a string"));
    out = v.text;
    return {};
}

Status read_field(const Value& v, uint64_t& out) {
    // A Float is refused even when it is whole: 1.0 and 1e3 both fail, as does an integer too
    // large for 64 bits, because parse_number marks that as Float as well.
    if (v.kind != Kind::Number || v.number_kind == NumberKind::Float) return fail(invalid_type(v, "u64"));
    if (v.number_kind == NumberKind::Negative) {
        // Zero gets past this test, so "-0" reads as 0; from -1 down it is an error.
        if (v.i < 0) return fail(invalid_value(v, "u64"));
        out = static_cast<uint64_t>(v.i);
        return {};
    }
    out = v.u;
    return {};
}

Status read_field(const Value& v, uint32_t& out) {
    uint64_t wide = 0;
    if (v.kind != Kind::Number || v.number_kind == NumberKind::Float) return fail(invalid_type(v, "u32"));
    if (v.number_kind == NumberKind::Negative) {
        if (v.i < 0) return fail(invalid_value(v, "u32"));
        wide = static_cast<uint64_t>(v.i);
    } else {
        wide = v.u;
    }
    // The value is held in 64 bits up to this point so the range can be tested before narrowing:
    // 4294967295 passes, 4294967296 is refused and not wrapped to 0.
    if (wide > 0xFFFFFFFFull) return fail(invalid_value(v, "u32"));
    out = static_cast<uint32_t>(wide);
    return {};
}

Status read_field(const Value& v, int64_t& out) {
    if (v.kind != Kind::Number || v.number_kind == NumberKind::Float) return fail(invalid_type(v, "i64"));
    if (v.number_kind == NumberKind::Unsigned) {
        // The unsigned range reaches twice as far, so anything above 9223372036854775807 is
        // refused before the cast.
        if (v.u > static_cast<uint64_t>(INT64_MAX)) return fail(invalid_value(v, "i64"));
        out = static_cast<int64_t>(v.u);
        return {};
    }
    // What remains is Negative, which parse_number has already fitted into int64_t.
    out = v.i;
    return {};
}

Status read_field(const Value& v, double& out) {
    if (v.kind != Kind::Number) return fail(invalid_type(v, "f64"));
    // Works for each number kind because parse_number fills f alongside the integer. Large
    // integers are rounded: 9007199254740993 reads as 9007199254740992.
    out = v.f;
    return {};
}

// Accepts any kind, null included, and hands over the value with its subtree for a caller that
// interprets it later.
Status read_field(const Value& v, Value& out) {
    out = v;
    return {};
}

// Lists the allowed names, as in "expected one of `a`, `b`", or just the name when there is one.
// The 64-byte cut may fall inside a multi-byte character, so the shortened text passes through
// lossy_utf8.
Error unknown_variant(const Value& v, const std::vector<std::string_view>& variants) {
    std::string list;
    if (variants.size() == 1) {
        list = fmt::format("`{}`", variants[0]);
    } else {
        list = "one of ";
        for (size_t k = 0; k < variants.size(); ++k) {
            if (k) list += ", ";
            list += fmt::format("`{}`", variants[k]);
        }
    }
    // An unknown variant is a short identifier from a fixed list; it is shown
    // so the user can see what to correct, but never more than 64 bytes of it.
    std::string shown = v.text.size() > 64 ? lossy_utf8(std::string_view(v.text).substr(0, 64)) + "…" : v.text;
    return error_at(fmt::format("unknown variant `{}`, expected {}", shown, list), v.end);
}

// Runs the readers in the order of the text, not of the field list, so the first bad value in the
// text decides the error. Fields read before that point have already been written to their
// outputs. The seen marks stay set, so finish is meant to run once per Record; a second run would
// report known keys as duplicates.
Status Record::finish() {
    if (!v_.is_object()) return fail(invalid_type(v_, fmt::format("struct {}", name_)));
    for (const Member& m : v_.members) {
        Field* f = nullptr;
        for (Field& candidate : fields_)
            if (candidate.key == m.key) {
                f = &candidate;
                break;
            }
        if (!f) continue;  // unknown keys are skipped
        // Tested before the reader runs, so a repeated key can't overwrite the first value.
        if (f->seen) return fail(error_at(fmt::format("duplicate field `{}`", f->key), m.key_end));
        f->seen = true;
        if (auto s = f->reader(m.value); !s) return s;
    }
    // Runs after the members, when the seen marks are complete. Only presence counts: a key
    // holding null is not missing, though its reader may have refused the null. With several
    // fields missing, the first in registration order is named, at the object's end.
    for (const Field& f : fields_)
        if (f.required && !f.seen) return fail(error_at(fmt::format("missing field `{}`", f.key), v_.end));
    return {};
}

namespace {

// Appends to one shared string and calls itself for nested values, so the recursion goes as deep
// as the tree.
void append_compact(std::string& out, const Value& v) {
    switch (v.kind) {
        case Kind::Null: out += "null"; break;
        case Kind::Bool: out += v.boolean ? "true" : "false"; break;
        // Writes the stored text and not u, i or f, so a number comes out with the digits it was
        // read with.
        case Kind::Number: out += v.text; break;
        case Kind::String:
            out += '"';
            out += json_escape(v.text);
            out += '"';
            break;
        case Kind::Array:
            out += '[';
            for (size_t i = 0; i < v.items.size(); ++i) {
                if (i) out += ',';
                append_compact(out, v.items[i]);
            }
            out += ']';
            break;
        case Kind::Object:
            out += '{';
            // Members go out in stored order, repeated keys included; the comma comes before each
            // member except the first.
            for (size_t i = 0; i < v.members.size(); ++i) {
                if (i) out += ',';
                out += '"';
                out += json_escape(v.members[i].key);
                out += "\":";
                append_compact(out, v.members[i].value);
            }
            out += '}';
            break;
    }
}

}  // namespace

// The input { "a" : [1, 2.0] } comes back as {"a":[1,2.0]}.
std::string compact_text(const Value& value) {
    std::string out;
    append_compact(out, value);
    return out;
}

}  // namespace tovra::util::json
