#include "matcher/pinyin.hpp"

#include <algorithm>

#include "matcher/pinyin_table.hpp"

namespace tovra::matcher {

namespace {

class BuiltinPinyin final : public PinyinConversion {
public:
    std::span<const std::string_view> readings(char32_t c) const override {
        const int32_t set = builtin_sets::of(c);
        if (set < 0) return {};
        return builtin_sets::readings(static_cast<uint32_t>(set));
    }
};

}  // namespace

namespace builtin_sets {

int32_t of(char32_t c) {
    using namespace pinyin_data;
    const Run* begin = RUNS;
    const Run* end = RUNS + RUN_COUNT;
    if (c < begin->first) return -1;
    // The last run whose first code point is <= c.
    const Run* run = std::upper_bound(begin, end, c, [](char32_t v, const Run& r) { return v < r.first; }) - 1;
    const uint32_t offset = static_cast<uint32_t>(c) - run->first;
    if (offset >= run->count) return -1;
    return CHAR_SET[run->base + offset];
}

std::span<const std::string_view> readings(uint32_t set) {
    using namespace pinyin_data;
    return {SET_POOL + SET_START[set], SET_POOL + SET_START[set + 1]};
}

uint32_t count() { return static_cast<uint32_t>(pinyin_data::SET_COUNT); }

}  // namespace builtin_sets

const PinyinConversion& builtin_pinyin() {
    static const BuiltinPinyin table;
    return table;
}

}  // namespace tovra::matcher
