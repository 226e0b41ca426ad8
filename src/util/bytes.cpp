#include "util/bytes.hpp"

#include <zlib.h>

namespace tovra::util {

uint32_t crc32_of(std::string_view bytes) {
    return static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

}  // namespace tovra::util
