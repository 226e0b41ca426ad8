#include "platform/resources.hpp"

#include <system_error>

namespace tovra::resources {

namespace fs = std::filesystem;

fs::path executable_path() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : p;
}

std::optional<fs::path> bundle_of(const fs::path& executable) {
    const fs::path macos = executable.parent_path();
    const fs::path contents = macos.parent_path();
    const fs::path bundle = contents.parent_path();
    if (macos.filename() != "MacOS" || contents.filename() != "Contents") return std::nullopt;
    const std::string name = bundle.filename().string();
    if (name.size() <= 4 || !name.ends_with(".app")) return std::nullopt;
    return bundle;
}

bool runs_from_bundle() { return bundle_of(executable_path()).has_value(); }

}  // namespace tovra::resources
