#pragma once
// Shared libraries opened by name on first use, so that a command that never
// needs one does not map it (and what it depends on) at start.

#include <dlfcn.h>

#include <string>

namespace tovra::util {

// Opens `name` with its symbols bound now and kept to itself; nullptr when
// it cannot be opened, with the loader's reason in `error`.
void* open_library(const char* name, std::string& error);

// Points `slot` at the function `symbol` of `lib` (opened as `name`). A
// missing one becomes `error` unless an earlier failure is there already, so
// the first reason is the one reported.
template <class F>
bool bind_function(void* lib, const char* name, const char* symbol, F& slot, std::string& error) {
    slot = reinterpret_cast<F>(::dlsym(lib, symbol));
    if (slot == nullptr && error.empty()) error = std::string(name) + " has no " + symbol;
    return slot != nullptr;
}

// The functions of one opened library, taken one after another with
// bind_function into the same `error`.
struct FunctionBinder {
    void* lib;
    const char* name;
    std::string& error;
    template <class F>
    bool operator()(const char* symbol, F& slot) const {
        return bind_function(lib, name, symbol, slot, error);
    }
};

}  // namespace tovra::util
