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

bool bundle_path() { return runs_from_bundle(); }

fs::path development_resources() { return fs::path(TOVRA_RESOURCES_DIR); }

std::optional<fs::path> resources_dir_in(const fs::path& executable, const fs::path& development,
                                         std::string_view name) {
    auto regular = [](const fs::path& p) {
        std::error_code ec;
        return fs::is_regular_file(p, ec);
    };
    if (!executable.empty()) {
        fs::path bundled = executable.parent_path() / "../Resources" / fs::path(name);
        if (regular(bundled)) return bundled;
    }
    if (!development.empty()) {
        fs::path dev = development / fs::path(name);
        if (regular(dev)) return dev;
    }
    return std::nullopt;
}

std::optional<fs::path> resources_dir(std::string_view name) {
    return resources_dir_in(executable_path(), development_resources(), name);
}

}  // namespace tovra::resources
