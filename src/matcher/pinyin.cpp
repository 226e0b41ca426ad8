#include "matcher/pinyin.hpp"

#include <algorithm>

#include "matcher/pinyin_table.hpp"

namespace tovra::matcher {

namespace {

class BuiltinPinyin final : public PinyinConversion {
public:
    std::span<const std::string_view> readings(char32_t c) const override {
        using namespace pinyin_data;
        const Run* begin = RUNS;
        const Run* end = RUNS + RUN_COUNT;
        if (c < begin->first) return {};
        // The last run whose first code point is <= c.
        const Run* run = std::upper_bound(begin, end, c, [](char32_t v, const Run& r) { return v < r.first; }) - 1;
        const uint32_t offset = static_cast<uint32_t>(c) - run->first;
        if (offset >= run->count) return {};
        const uint16_t set = CHAR_SET[run->base + offset];
        return {SET_POOL + SET_START[set], SET_POOL + SET_START[set + 1]};
    }
};

}  // namespace

const PinyinConversion& builtin_pinyin() {
    static const BuiltinPinyin table;
    return table;
}

}  // namespace tovra::matcher
