// Shortcut texts ("cmd-shift-v"): a parsed shortcut writes out to a text that
// parses to the same shortcut.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "hotkey/shortcut.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace hk = tovra::hotkey;
    auto s = hk::parse_shortcut(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!s) return 0;
    (void)hk::format_shortcut(*s);
    auto again = hk::parse_shortcut(hk::shortcut_text(*s));
    if (!again || *again != *s) std::abort();
    return 0;
}
