#pragma once
// The kernel's random source and random identifiers.

#include <cstdint>
#include <span>
#include <string>

#include "util/error.hpp"

namespace tovra::util {

// Fills `out` from getrandom(2) (the kernel's CSPRNG), retrying after signals.
Status random_bytes(std::span<uint8_t> out);

// Marks 16 random bytes as a version 4 (random) UUID of the RFC 4122 variant.
void set_uuid_v4_bits(std::span<uint8_t, 16> bytes);
// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in lower-case hexadecimal.
std::string uuid_text(std::span<const uint8_t, 16> bytes);
// A new random UUID v4 as uuid_text gives it.
Result<std::string> uuid_v4();

}  // namespace tovra::util
