#pragma once
// A realistic load for the keystroke and matcher benchmarks, made in a
// temporary folder from a fixed seed: application desktop entries, text
// clips in the clipboard database, a tree of files, and a matcher corpus of
// paths and titles (about 5 % Chinese).

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace tovra::bench {

struct LoadSize {
    size_t apps = 10'000;
    size_t clips = 10'000;
    size_t clip_max_chars = 300;
    size_t files = 100'000;
};

struct Load {
    std::filesystem::path root;      // everything below lives here
    std::filesystem::path home;      // HOME: the file tree
    std::filesystem::path data_dir;  // TOVRA_DATA_DIR: clipboard.sqlite
    std::filesystem::path data_home; // XDG_DATA_HOME: applications/
    std::filesystem::path icons;     // the entries' Icon= files bench-<n>.png, n < ICON_FILES (made by the caller)
};

inline constexpr size_t ICON_FILES = 50;

// Makes the load under a new folder in the temporary directory and points
// HOME, XDG_DATA_HOME, XDG_DATA_DIRS, XDG_CONFIG_HOME, TOVRA_DATA_DIR and the
// files provider's roots and backend at it. Exits on failure.
Load make_load(const LoadSize& size = {});

// Points the same variables at a load made before (its root folder).
Load use_load(const std::filesystem::path& root);

// Removes the folder (best effort).
void remove_load(const Load& load);

// `count` candidate lines: file paths and titles, about 5 % with Chinese words.
std::vector<std::string> matcher_corpus(size_t count);

// The typed queries the keystroke benchmark replays (each typed a character
// at a time).
const std::vector<std::string>& typed_queries();

// The resident set size of this process in bytes (VmRSS).
size_t rss_bytes();

// The value at fraction p (0 to 1) of v, the nearest by rounding; 0 for none.
double percentile(std::vector<double> v, double p);

}  // namespace tovra::bench
