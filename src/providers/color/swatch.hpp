#pragma once
// Colour swatches: small PNG files of one colour in the data folder's
// "colors" folder, reused once written.

#include <cstdint>
#include <filesystem>
#include <string>

#include "providers/color/color.hpp"
#include "util/error.hpp"

namespace tovra::providers::color {

// "ff0000ff.png" for 48 x 48, else "ff0000ff-448x64.png".
std::string swatch_file_name(const Rgba& c, uint32_t width, uint32_t height);

// Encodes a width x height 8-bit RGBA image, every pixel `rgba`, as PNG.
Result<std::string> encode_solid_png(std::array<uint8_t, 4> rgba, uint32_t width, uint32_t height);

// The swatch file of the colour at that size under config::data_dir()/colors,
// written when missing (through a temporary file of its own and a rename).
Result<std::filesystem::path> write_swatch(const Rgba& c, uint32_t width, uint32_t height);

}  // namespace tovra::providers::color
