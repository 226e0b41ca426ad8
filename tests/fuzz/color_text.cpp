// Colour texts: hex, rgb(a), hsl(a) and names, and the formats of a colour.
#include <cstdint>
#include <string_view>

#include "providers/color/color.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace color = tovra::providers::color;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto c = color::parse(text)) {
        (void)color::formats(*c);
        (void)color::hex_string(*c);
    }
    (void)color::channel(text, 255);
    (void)color::trim_zeros(text);
    return 0;
}
