// The strict JSON reader: single values and value streams, with the type
// texts the record readers build from them.
#include <cstdint>
#include <string_view>

#include "util/json_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace json = tovra::util::json;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto v = json::parse(text)) {
        (void)json::unexpected(*v);
        std::string s;
        (void)json::read_field(*v, s);
        if (v->is_object()) (void)v->find("k");
    }
    (void)json::parse_stream(text, {.max_depth = 16});
    return 0;
}
