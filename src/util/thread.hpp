#pragma once
// Named threads. Linux caps a kernel thread name at 15 bytes; the full name
// is kept for diagnostics.

#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

namespace tovra::util {

// The kernel name for a full name: at most 15 bytes, cut at a character boundary.
std::string kernel_thread_name(std::string_view full);

// Names the calling thread (kernel name truncated, full name remembered).
void set_thread_name(std::string_view full);
// The full name given to the calling thread, or "" when it has none.
const std::string& thread_name();

// Lowers the calling thread's scheduling priority (nice 10), once per thread:
// background work that must yield to the interface's thread.
void lower_thread_priority();

// Starts a thread that names itself and runs fn. An exception that escapes
// fn is reported on standard error with the thread's name and ends only fn.
std::thread spawn_named(std::string name, std::function<void()> fn);

// The stop token of the call the calling thread is running (a search's), or
// an empty token that is never tripped.
std::stop_token current_stop_token();

// Makes `token` the calling thread's current stop token until destroyed.
class StopScope {
public:
    explicit StopScope(std::stop_token token);
    ~StopScope();
    StopScope(const StopScope&) = delete;
    StopScope& operator=(const StopScope&) = delete;

private:
    std::stop_token saved_;
};

}  // namespace tovra::util
