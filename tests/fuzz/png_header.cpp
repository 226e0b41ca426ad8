// The PNG header reader of captures and the pixel limit it applies.
#include <cstdint>
#include <string_view>

#include "capture/freeze.hpp"
#include "util/outside_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (auto s = tovra::capture::png_size(bytes)) (void)tovra::util::check_image_pixels(s->first, s->second);
    return 0;
}
