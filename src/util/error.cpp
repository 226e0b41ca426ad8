/*
 * Turns error chains and system error numbers into text, and writes warnings and fatal messages to
 * stderr.
 */
#include "util/error.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tovra {

std::string Error::to_string() const {
    std::string out;
    for (size_t i = 0; i < chain_.size(); ++i) {
        if (i) out += ": ";
        out += chain_[i];
    }
    return out;
}

Error errno_error(int err) {
    char buf[256];
    // GNU strerror_r returns the message pointer.
    const char* msg = strerror_r(err, buf, sizeof buf);
    std::string text = msg;
    text += " (os error " + std::to_string(err) + ")";
    return Error(std::move(text));
}

void util::warn(std::string_view line) {
    std::string text = "tovra: ";
    text += line;
    text += '\n';
    // The line goes out in one call, so warnings from several threads do not mix within a line.
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

void fatal(std::string_view message) {
    // abort need not flush stdio buffers, so pending output is written first.
    std::fflush(stdout);
    util::warn(message);
    std::fflush(stderr);
    std::abort();
}

}  // namespace tovra
