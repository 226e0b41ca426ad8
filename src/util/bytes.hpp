#pragma once

// Fixed-width records for the caches kept in the data folder: numbers as they
// lie in memory, texts after their 32-bit length, and the CRC-32 that seals a
// file. A cache is read back only by the program that wrote it on the same
// machine, so no byte order is fixed.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace tovra::util {

// CRC-32 (zlib's) of the bytes.
uint32_t crc32_of(std::string_view bytes);

template <class T>
void put(std::string& out, T v) {
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

inline void put_text(std::string& out, std::string_view text) {
    put(out, static_cast<uint32_t>(text.size()));
    out.append(text);
}

// Reads what `put` and `put_text` wrote, refusing to run past the end: once a
// read falls short, `ok` is false and every later read gives zero or empty.
struct ByteReader {
    std::string_view rest;
    bool ok = true;

    template <class T>
    T get() {
        T v{};
        if (!ok || rest.size() < sizeof v) {
            ok = false;
            return v;
        }
        std::memcpy(&v, rest.data(), sizeof v);
        rest.remove_prefix(sizeof v);
        return v;
    }
    std::string_view bytes(size_t n) {
        if (!ok || rest.size() < n) {
            ok = false;
            return {};
        }
        std::string_view t = rest.substr(0, n);
        rest.remove_prefix(n);
        return t;
    }
    std::string_view text() { return bytes(get<uint32_t>()); }
};

}  // namespace tovra::util
