#pragma once
// Chinese-to-pinyin readings, per character.
//
// Readings are in plain spelling: lower-case Latin letters without tone marks or
// tone digits, with ü and ê written as those letters (never "v").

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

}  // namespace tovra::matcher
