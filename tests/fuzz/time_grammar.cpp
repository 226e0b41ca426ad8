// The world-time grammar: times of day, dates, timestamps, zones, shifts.
#include <cstdint>
#include <string_view>

#include "providers/time/provider.hpp"
#include "providers/time/zones.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace t = tovra::providers::time;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    static const t::Zone utc = t::utc_zone();
    // Built once. If the name is not found, this zone is UTC as well.
    static const t::Zone shanghai = t::zone_by_iana_name("Asia/Shanghai").value_or(utc);
    const t::Instant now{1735704000, 0};
    (void)t::parse_time_of_day(text);
    (void)t::parse_date(text);
    (void)t::zone_by_name(text);
    // Reads the text under both local zones, because the zone is an input to the reading as well
    // as to the rows built from it.
    for (const t::Zone* local : {&utc, &shanghai})
        if (auto m = t::read_query(text, now, *local)) (void)t::rows_for(*m, now, *local);
    return 0;
}
