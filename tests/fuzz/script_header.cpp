// Script command headers and their argument JSON.
#include <cstdint>
#include <string_view>

#include "providers/scripts/discovery.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)tovra::providers::scripts::parse_script("/scripts/fuzz.sh", text, true);
    return 0;
}
