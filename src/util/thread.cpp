/*
 * Keeps the full name and the current stop token per thread, so code deep in a call can read them
 * without extra parameters. spawn_named sets the name before it runs the function. StopScope swaps
 * its token in and later puts the earlier one back, so nested scopes must end in reverse order, on
 * the thread that opened them.
 */
#include "util/thread.hpp"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <utility>

#include "util/unicode.hpp"

namespace tovra::util {

namespace {
thread_local std::string FULL_NAME;
thread_local std::stop_token CURRENT_STOP;
}

std::string kernel_thread_name(std::string_view full) {
    // With 14 ASCII letters and a three-byte character, byte 15 lies inside that character, so the
    // cut moves back to 14.
    size_t n = full.size() < 15 ? full.size() : 15;
    while (n > 0 && !is_char_boundary(full, n)) --n;
    return std::string(full.substr(0, n));
}

void set_thread_name(std::string_view full) {
    FULL_NAME = std::string(full);
    pthread_setname_np(pthread_self(), kernel_thread_name(full).c_str());
}

const std::string& thread_name() { return FULL_NAME; }

void lower_thread_priority() {
    thread_local bool lowered = false;
    if (std::exchange(lowered, true)) return;
    // On Linux a thread's nice value is its own: this leaves the rest of the process as it is.
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
}

std::thread spawn_named(std::string name, std::function<void()> fn) {
    return std::thread([name = std::move(name), fn = std::move(fn)]() {
        set_thread_name(name);
        // An exception leaving a std::thread's function would call std::terminate and end the
        // whole process.
        try {
            fn();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "tovra: thread %s: %s\n", name.c_str(), e.what());
        } catch (...) {
            std::fprintf(stderr, "tovra: thread %s: unknown exception\n", name.c_str());
        }
    });
}

std::stop_token current_stop_token() { return CURRENT_STOP; }

StopScope::StopScope(std::stop_token token) : saved_(std::exchange(CURRENT_STOP, std::move(token))) {}
StopScope::~StopScope() { CURRENT_STOP = std::move(saved_); }

}  // namespace tovra::util
