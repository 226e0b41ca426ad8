#pragma once
// Web-search engines: the built-in table and the effective list.

#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"

namespace tovra::config {

struct BuiltinEngine {
    std::string_view id;
    std::string_view url;
    bool enabled_by_default;
};

// The five built-in engines in base order.
extern const BuiltinEngine BUILTIN_ENGINES[5];

}  // namespace tovra::config
