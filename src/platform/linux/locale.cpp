#include "platform/locale.hpp"

#include <cstdlib>

namespace tovra::platform {

namespace {
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}
}  // namespace

std::vector<std::string> preferred_languages_from(const std::string& language, const std::string& lc_all,
                                                  const std::string& lc_messages, const std::string& lang) {
    std::vector<std::string> out;
    // The locale that decides LC_MESSAGES.
    std::string locale = !lc_all.empty() ? lc_all : !lc_messages.empty() ? lc_messages : lang;
    // glibc ignores LANGUAGE when the messages locale is "C".
    const bool c_locale = locale.empty() || locale == "C" || locale == "POSIX";
    if (!language.empty() && !c_locale) {
        size_t start = 0;
        while (start <= language.size()) {
            size_t colon = language.find(':', start);
            if (colon == std::string::npos) colon = language.size();
            if (colon > start) out.push_back(language.substr(start, colon - start));
            start = colon + 1;
        }
    }
    if (!locale.empty()) out.push_back(locale);
    return out;
}

std::vector<std::string> preferred_languages() {
    return preferred_languages_from(env("LANGUAGE"), env("LC_ALL"), env("LC_MESSAGES"), env("LANG"));
}

}  // namespace tovra::platform
