// A plugin's plugin.json: the strict reader, validation and the permissions a
// manifest implies.
#include <cstdint>
#include <string_view>

#include "shared/plugin_permissions.hpp"
#include "shared/plugin_validate.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace mf = tovra::shared::plugins::manifest;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto m = mf::parse(text, std::nullopt);
    if (m) (void)mf::Permissions::derive(*m);
    return 0;
}
