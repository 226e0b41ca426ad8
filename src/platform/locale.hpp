#pragma once
// The system's preferred UI languages.

#include <string>
#include <vector>

namespace tovra::platform {

// The preferred languages as an ordered list of tags, most preferred first.
// On Linux: LANGUAGE (split at ':'), then the first non-empty of LC_ALL,
// LC_MESSAGES and LANG, the order in which glibc reads them.
std::vector<std::string> preferred_languages();

// The same, from given variable values (empty = unset), for tests.
std::vector<std::string> preferred_languages_from(const std::string& language, const std::string& lc_all,
                                                  const std::string& lc_messages, const std::string& lang);

}  // namespace tovra::platform
