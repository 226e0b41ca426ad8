/*
 * Draws bytes from the kernel and shapes 16 of them into a UUID: uuid_v4 fills a buffer,
 * overwrites the version and variant bits, then formats it, and a failed draw is returned before
 * any text is built.
 */
#include "util/random.hpp"

#include <sys/random.h>

#include <cerrno>

#include "util/encoding.hpp"

namespace tovra::util {

Status random_bytes(std::span<uint8_t> out) {
    size_t done = 0;
    while (done < out.size()) {
        // getrandom may deliver fewer bytes than asked, so each pass requests only the rest.
        ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno_error(errno));
        }
        done += static_cast<size_t>(n);
    }
    return {};
}

void set_uuid_v4_bits(std::span<uint8_t, 16> b) {
    // The high nibble becomes 4: 0xAB turns into 0x4B.
    b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
}

std::string uuid_text(std::span<const uint8_t, 16> bytes) {
    const std::string h = hex_lower(std::span<const uint8_t>(bytes));
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

Result<std::string> uuid_v4() {
    uint8_t b[16];
    if (auto s = random_bytes(b); !s) return fail(s.error());
    set_uuid_v4_bits(b);
    return uuid_text(b);
}

}  // namespace tovra::util
