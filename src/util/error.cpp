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

void fatal(std::string_view message) {
    std::fflush(stdout);
    std::fprintf(stderr, "tovra: %.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::abort();
}

}  // namespace tovra
