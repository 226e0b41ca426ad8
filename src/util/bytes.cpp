#include "util/bytes.hpp"

#include <isa-l/crc.h>

namespace tovra::util {

// zlib's CRC-32 (the same value, so files written before read the same), by
// ISA-L, which folds the bytes with carry-less multiplication where the
// processor has it: the caches run to megabytes and are checked at each start.
uint32_t crc32_of(std::string_view bytes) {
    return crc32_gzip_refl(0, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

}  // namespace tovra::util
