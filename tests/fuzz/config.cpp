// Loading config.json: what deserializes writes out again and reads back.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using tovra::config::Config;
    auto c = Config::deserialize(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!c) return 0;
    auto text = c->to_pretty_json();
    if (!text) std::abort();  // a loaded configuration must be writable
    if (!Config::deserialize(*text)) std::abort();  // and what was written must load
    return 0;
}
