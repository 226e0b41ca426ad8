// The developer tools' scope: tool words and their arguments, with a fixed
// random source, clock and interface list.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "providers/devtools/provider.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace dev = tovra::providers::devtools;
    static dev::DevToolsProvider provider([] {
        dev::tools::Env env;
        // A fixed sequence that keeps moving (rejection sampling must see new bytes).
        env.random = [](std::span<uint8_t> out) -> tovra::Status {
            static uint64_t state = 0x9E3779B97F4A7C15ull;
            for (auto& b : out) {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                b = static_cast<uint8_t>(state);
            }
            return {};
        };
        env.unix_millis = [] { return int64_t{1735704000123}; };
        env.interfaces = [] { return std::vector<dev::tools::LocalAddress>{}; };
        return env;
    }());
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)provider.query_scope(text, "");
    (void)provider.query(text);
    return 0;
}
