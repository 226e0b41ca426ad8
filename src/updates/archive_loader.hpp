#pragma once
// libarchive is loaded on first use (archive_loader.cpp); this says whether it could be.

#include <optional>
#include <string>

namespace tovra::updates {

// Why libarchive could not be loaded (the loader's message), or none once it
// is loaded. The first call loads it.
std::optional<std::string> archive_load_error();

}  // namespace tovra::updates
