#pragma once
// Installing an update: where it goes, the download with its size and
// SHA-256 checks, unpacking into a staging folder beside the app and the
// verification of the unpacked bundle (identity, version, release signature,
// the same signer as this app, the system's policy), the disk-image route,
// the dry-run plan, and the replace helper that swaps the bundles once the
// app has quit.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "updates/feed.hpp"
#include "updates/state.hpp"
#include "util/error.hpp"

namespace tovra::updates {

namespace fs = std::filesystem;

inline constexpr std::string_view BUNDLE_ID = "dev.tovra.launcher";
// The executable inside a bundle, started again after an update.
inline constexpr std::string_view BUNDLE_EXECUTABLE = "Contents/MacOS/tovra";

// What an update archive may unpack to, checked on the archive's own listing
// before anything is written and on the bytes written while unpacking (a
// listing can understate them). A bundle unpacks to a few hundred MB at
// about three times its download, and holds a few thousand files.
inline constexpr uint64_t MAX_UNPACKED_BYTES = uint64_t{1} << 30;  // 1 GiB
inline constexpr uint64_t MAX_UNPACK_RATIO = 20;                   // unpacked bytes per downloaded byte
inline constexpr uint64_t MAX_ARCHIVE_ENTRIES = 20'000;
// Files of the unpacked bundle that are read whole.
inline constexpr uint64_t MAX_INFO_PLIST_BYTES = uint64_t{1} << 20;

struct InstallTarget {
    // In place: the bundle to replace. Otherwise the reason why not.
    std::optional<fs::path> in_place;
    std::string reason;
};

struct Staged {
    fs::path target;
    fs::path log;
};
struct DiskImageSaved {
    std::string reason;
    fs::path file;
};
struct Plan {
    std::vector<std::string> lines;
};
using UpdateOutcome = std::variant<Staged, DiskImageSaved, Plan>;

using ProgressFn = std::function<void(const UpdatePhase&)>;

InstallTarget install_target();
// The same rules for a given executable (tests).
InstallTarget install_target_for(const fs::path& executable);

Result<UpdateOutcome> install(const UpdateInfo& info, const InstallTarget& target, bool relaunch,
                              const ProgressFn& progress);
std::vector<std::string> install_plan(const UpdateInfo& info, const InstallTarget& target);
Result<fs::path> staging_dir(const fs::path& target, const UpdateInfo& info);
// Whether the archive's listing keeps to the limits above and holds only
// entries that may be unpacked; reads no file's data.
Status check_archive(std::string_view archive);
// Unpacks the archive's bytes into the staging folder and verifies the
// bundle; the path of the staged Tovra.app. `running_signer` is the key id
// of this app's signature. Any failure removes the staging folder again.
Result<fs::path> unpack_and_verify(std::string_view archive, const fs::path& target, const UpdateInfo& info,
                                   const std::string& running_signer);
// The key id of the release key that signed a bundle, none when it is not signed.
Result<std::optional<std::string>> team_id_of(const fs::path& app);
Result<std::string> path_str(const fs::path& p);

// This user's private folder for the updater's files: $XDG_RUNTIME_DIR when
// it is a private folder of this user, else <temp>/tovra-<uid> (0700).
Result<fs::path> private_base();
// "tovra-update-<pid>" in it, made afresh (0700, exclusively).
Result<fs::path> download_dir();

// Removes what an install that did not end (the process was killed) left
// behind: the archive in the download folder of a process that has ended,
// the staging folders of such a process beside the target, and a disk image
// half written to Downloads. The files of a process whose replace helper has
// not finished (its replace.sh is still there) and every update.log stay.
// Does nothing in dry-run mode.
void remove_leftovers(const InstallTarget& target);

// Writes replace.sh into the download folder and starts it detached; the
// path of its log.
Result<fs::path> spawn_replace_helper(int pid, const fs::path& target, const fs::path& staged, bool relaunch);
// The script's fixed text.
std::string_view replace_script();

}  // namespace tovra::updates
