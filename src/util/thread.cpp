#include "util/thread.hpp"

#include <pthread.h>

#include "util/unicode.hpp"

namespace tovra::util {

namespace {
thread_local std::string FULL_NAME;
}

std::string kernel_thread_name(std::string_view full) {
    size_t n = full.size() < 15 ? full.size() : 15;
    while (n > 0 && !is_char_boundary(full, n)) --n;
    return std::string(full.substr(0, n));
}

void set_thread_name(std::string_view full) {
    FULL_NAME = std::string(full);
    pthread_setname_np(pthread_self(), kernel_thread_name(full).c_str());
}

const std::string& thread_name() { return FULL_NAME; }

std::thread spawn_named(std::string name, std::function<void()> fn) {
    return std::thread([name = std::move(name), fn = std::move(fn)]() {
        set_thread_name(name);
        fn();
    });
}

}  // namespace tovra::util
