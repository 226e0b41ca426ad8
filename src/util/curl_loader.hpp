#pragma once
// libcurl is loaded on first use (curl_loader.cpp); this says whether it could be.

#include <optional>
#include <string>

namespace tovra::util::http {

// Why libcurl could not be loaded (the loader's message), or none once it is
// loaded. The first call loads it.
std::optional<std::string> curl_load_error();

}  // namespace tovra::util::http
