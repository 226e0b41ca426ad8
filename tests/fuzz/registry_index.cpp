// The plugin center's index.json reader with every listing check, and the
// status and version order of what it accepts.
#include <cstdint>
#include <string_view>

#include "providers/plugins/registry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace reg = tovra::providers::plugins::registry;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto index = reg::parse_index(text);
    if (!index) return 0;
    for (const auto& l : index->plugins) {
        (void)reg::listing_status(l, {}, {});
        (void)reg::is_newer_version(l.version, "1.0.0");
        (void)reg::download_base(std::string(reg::DEFAULT_BASE_URL), index->commit);
    }
    return 0;
}
