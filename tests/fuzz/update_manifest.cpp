// The update feed's latest.json.
#include <cstdint>
#include <string_view>

#include "updates/feed.hpp"

// The result is dropped; a finding here is a crash, sanitizer report or time-out.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)tovra::updates::feed::parse_manifest(text);
    return 0;
}
