#include "config/web_search.hpp"

namespace tovra::config {

const BuiltinEngine BUILTIN_ENGINES[5] = {
    {"google", "https://www.google.com/search?q={query}", true},
    {"baidu", "https://www.baidu.com/s?wd={query}", true},
    {"github", "https://github.com/search?q={query}", true},
    {"bing", "https://www.bing.com/search?q={query}", false},
    {"bing-translate", "https://www.bing.com/translator?text={query}", false},
};

bool is_builtin_engine(std::string_view id) {
    for (const auto& e : BUILTIN_ENGINES)
        if (e.id == id) return true;
    return false;
}

}  // namespace tovra::config
