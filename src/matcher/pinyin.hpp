#pragma once
// Chinese-to-pinyin readings, per character.
//
// Readings are in plain spelling: lower-case Latin letters without tone marks or
// tone digits, with ü and ê written as those letters (never "v").

#include <cstdint>
#include <span>
#include <string_view>

namespace tovra::matcher {

class PinyinConversion {
public:
    virtual ~PinyinConversion() = default;

    // All readings of c, main reading first, without repeats; empty when c has none.
    // The views stay valid as long as the conversion object.
    virtual std::span<const std::string_view> readings(char32_t c) const = 0;

    bool has_reading(char32_t c) const { return !readings(c).empty(); }
    // The main reading, or an empty view when c has none.
    std::string_view main_reading(char32_t c) const {
        const auto r = readings(c);
        return r.empty() ? std::string_view{} : r.front();
    }
};

// The compiled-in table generated from the Unihan readings (CJK ideographs and 〇).
const PinyinConversion& builtin_pinyin();

// The built-in table's reading sets by number: prepared keys keep a
// character's set number instead of copies of its spellings.
namespace builtin_sets {
// The number of c's reading set, or -1 when c has none.
int32_t of(char32_t c);
// The readings of set `set` (< count()), main reading first, without repeats.
std::span<const std::string_view> readings(uint32_t set);
uint32_t count();
}  // namespace builtin_sets

}  // namespace tovra::matcher
