#pragma once
// Named threads. Linux caps a kernel thread name at 15 bytes; the full name
// is kept for diagnostics.

#include <functional>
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

// Starts a thread that names itself and runs fn.
std::thread spawn_named(std::string name, std::function<void()> fn);

}  // namespace tovra::util
