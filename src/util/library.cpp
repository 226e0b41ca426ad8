/*
 * Wraps dlopen and turns its failure into text.
 */
#include "util/library.hpp"

namespace tovra::util {

void* open_library(const char* name, std::string& error) {
    void* lib = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        const char* why = ::dlerror();
        // A std::string cannot be assigned from null, so name stands in.
        error = why ? why : name;
    }
    return lib;
}

}  // namespace tovra::util
