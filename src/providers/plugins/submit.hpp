#pragma once
// `tovra plugins submit <folder> [--yes]`: checks a plugin folder against the
// plugin center's package rules, prints the plan, and with --yes publishes it
// as a pull request to the registry repository through `gh` and `git`.

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "providers/plugins/registry.hpp"
#include "util/error.hpp"

namespace tovra::providers::plugins::submit {

inline constexpr std::string_view DEFAULT_REPO = "tovra-app/tovra-plugins";

// A file of the package as the walk read it: the bytes hashed are the bytes
// committed, with the permission bits seen then.
struct PackageFile {
    std::string bytes;
    unsigned mode = 0644;
};

struct Submission {
    std::string folder;
    std::string id;
    std::string version;
    std::string author;
    std::vector<std::string> permissions_en;
    std::vector<std::string> permissions_zh;
    std::vector<registry::FileEntry> files;
    std::string repo;
    std::string branch;
    std::optional<std::string> license;
    std::vector<PackageFile> contents;  // one per entry of `files`
};

// The whole command: the plan on `out`, then (with `yes`) the submission.
Status run(std::string_view folder, bool yes, std::FILE* out = stdout);

// Walks one folder of the package; appends records and problems. `contents`,
// when given, receives each record's bytes and mode.
void check_files(const std::filesystem::path& folder, const std::string& prefix, std::vector<registry::FileEntry>& files,
                 std::vector<std::string>& problems, std::vector<PackageFile>* contents = nullptr);

// Runs `program` with the arguments (in `cwd` when given); its trimmed output.
Result<std::string> gh(std::string_view program, const std::vector<std::string>& args,
                       const std::optional<std::filesystem::path>& cwd = std::nullopt);

std::string pr_body(const Submission& s, bool is_update);
std::optional<std::string> first_url_line(std::string_view output);

}  // namespace tovra::providers::plugins::submit

namespace tovra::plugins::submit {
// An owner or repository name: ASCII letters, digits, - _ . only, not empty.
bool is_safe_name(std::string_view text);
}  // namespace tovra::plugins::submit
