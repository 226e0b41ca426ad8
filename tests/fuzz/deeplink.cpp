// tovra:// links: the grammar and the query decoding.
#include <cstdint>
#include <string_view>

#include "deeplink/deeplink.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace dl = tovra::deeplink;
    // The data needn't end in a zero byte, so the view carries the length. Every call gets the raw
    // text, even when parse rejects it.
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)dl::parse(text);
    (void)dl::query_param(text, "q");
    (void)dl::is_link_argument(text);
    (void)dl::is_valid_plugin_id(text);
    (void)dl::safe_prefix(text);
    return 0;
}
