#pragma once
// The app's own commands: settings, update check, quit.

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/provider.hpp"

namespace tovra::providers::builtin {

class BuiltinProvider final : public Provider {
public:
    using ExePathFn = std::function<std::optional<std::filesystem::path>()>;
    // The executable's path decides the icon; by default /proc/self/exe.
    explicit BuiltinProvider(ExePathFn exe_path = {});

    std::string_view id() const override { return "builtin"; }
    std::vector<ResultItem> query(std::string_view query, std::stop_token stop = current_stop_token()) override;

private:
    ExePathFn exe_path_;
};

// Scores the command table against the query and builds the matching items.
std::vector<ResultItem> commands(std::string_view query, const std::optional<std::filesystem::path>& exe_path);

// The nearest enclosing folder named "<name>.app" (a dot that is not the first character).
std::optional<std::filesystem::path> enclosing_bundle(const std::filesystem::path& exe);

}  // namespace tovra::providers::builtin
