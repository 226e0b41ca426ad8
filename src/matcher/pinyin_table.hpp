#pragma once
// Layout of the generated reading table (pinyin_table.cpp). Internal to the matcher.
//
// Characters with readings form runs of consecutive code points; run r covers
// RUNS[r].first .. RUNS[r].first + RUNS[r].count - 1 and its characters' reading
// sets are CHAR_SET[RUNS[r].base ...]. Reading set k is
// SET_POOL[SET_START[k] .. SET_START[k + 1]), main reading first; there are
// SET_COUNT sets.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tovra::matcher::pinyin_data {

struct Run {
    uint32_t first;
    uint32_t count;
    uint32_t base;
};

extern const std::string_view SET_POOL[];
extern const uint32_t SET_START[];
extern const Run RUNS[];
extern const uint16_t CHAR_SET[];
extern const size_t RUN_COUNT;
extern const size_t SET_COUNT;

}  // namespace tovra::matcher::pinyin_data
