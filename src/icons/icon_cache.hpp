#pragma once
// Icons of files and applications, rendered once into PNG files under the
// data folder's icon-cache and drawn from there. Lookups never block: the
// first one queues the path on a small worker pool and answers none.
// The cache remembers a bounded number of paths, those asked for last: a
// path it dropped is queued again when asked for, and its worker finds the
// PNG already written and tells the listener at once.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.hpp"
#include "util/executor.hpp"

namespace tovra::icons {

// SipHash with c compression and d finalisation rounds and a 128-bit key.
uint64_t siphash(int c, int d, uint64_t k0, uint64_t k1, std::string_view data);
// The cache file's name for a path: 16 lower-case hex digits of SipHash-1-3
// (keys 0) over the path's components and, when known, its modification time.
std::string cache_file_name(const std::filesystem::path& path);
// That file name's 64-bit key.
uint64_t cache_file_key(const std::filesystem::path& path);

// Produces the PNG bytes of a file's system icon at 128 by 128.
using IconRenderer = std::function<Result<std::string>(const std::string& path)>;
using CacheDirFn = std::function<Result<std::filesystem::path>()>;

class IconCache {
public:
    enum class State { Pending, Failed, Ready };
    // Paths remembered in each of the two generations (see newer_).
    static constexpr size_t kGeneration = 4096;
    // `pool` runs the workers (a bounded pool; at most one job per path
    // remembered). `generation` is how many paths the newer generation
    // takes before the older one is dropped.
    IconCache(IconRenderer renderer, CacheDirFn cache_dir, util::Executor& pool, size_t generation = kGeneration);

    // The cached PNG's path, or none for now (queued, failed or rendering).
    std::optional<std::filesystem::path> cached_icon(std::string_view path);
    std::optional<State> state(std::string_view path) const;

    // The worker's body: renders or reuses the file and stores the state.
    void work(const std::string& path);

    // Called on the worker with the PNG's path each time one is ready (the
    // drawing that showed a placeholder for it can draw it now).
    void set_ready_listener(std::function<void(const std::filesystem::path& png)> listener);

    // The process's cache (icon-cache under config::data_dir), set up once by the UI.
    static void install_global(std::unique_ptr<IconCache> cache);
    static IconCache* global();

private:
    // The path's normal form's 64-bit SipHash: two paths alike under it
    // would share an entry, as two files alike under the PNG's key share it.
    static uint64_t key(std::string_view path);
    IconRenderer renderer_;
    CacheDirFn cache_dir_;
    util::Executor& pool_;
    mutable std::mutex mu_;
    // One per path remembered, so kept small: a ready icon's PNG is named by its
    // folder (among the few the cache has written to) and its file's key,
    // and its path is made when asked for.
    struct Entry {
        State state = State::Pending;
        uint32_t folder = 0;  // in folders_
        uint64_t file_key = 0;
    };
    std::filesystem::path png_of(const Entry& e) const;  // under mu_
    // Entries by key in one block (open addressing; key 0 marks a free
    // slot): the map is made as rows are painted, and one small block per
    // path, kept long between the paint's short-lived ones, would keep
    // their pages resident.
    struct Table {
        std::vector<std::pair<uint64_t, Entry>> cells;
        size_t used = 0;
        const Entry* find(uint64_t k) const;
        Entry* find(uint64_t k) { return const_cast<Entry*>(std::as_const(*this).find(k)); }
        Entry& insert(uint64_t k);  // the entry of `k`, made when new
    };
    // The entry of `k` (under mu_): found in the newer generation, or copied
    // there from the older one; none when neither has it.
    Entry* find(uint64_t k);
    // Stores `e` as the entry of `k` in the newer generation (under mu_).
    void put(uint64_t k, const Entry& e);
    // By key, in two generations: the paths asked for since the last turn,
    // and those of the turn before (an entry in both is the newer's). Once
    // the newer holds `generation_` paths the older is dropped and the newer
    // becomes the older: what was not asked for over a whole generation
    // goes, and at most twice that is kept.
    size_t generation_;
    Table newer_;
    Table older_;
    std::vector<std::filesystem::path> folders_;
    std::function<void(const std::filesystem::path&)> ready_listener_;
};

}  // namespace tovra::icons
