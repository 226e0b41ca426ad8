#pragma once
// The process-wide configuration store.
//
// Readers take an immutable snapshot with config::current() and keep it as
// long as they like. Every change goes through config::update(change): under
// one update lock it copies the snapshot, applies the change to the copy,
// writes config.json (temporary file, fsync, rename, under a cross-process
// lock on config.json.lock), publishes the copy and calls the listeners in
// registration order. Readers never wait for file work: the snapshot lock is
// held only to copy or swap one pointer.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "config/config.hpp"
#include "util/error.hpp"

namespace tovra::config {

using Snapshot = std::shared_ptr<const Config>;
using ConfigListener = std::function<void(const Config&)>;
using Change = std::function<void(Config&)>;
// A change that may refuse, judged against config.json as it is under the lock.
using CheckedChange = std::function<Status(Config&)>;

// Where the store's file lives; the default resolves config::data_dir() anew.
using DataDirFn = std::function<Result<std::filesystem::path>()>;

class ConfigStore {
public:
    explicit ConfigStore(Config initial, DataDirFn data_dir = {});

    // The store of the process, loaded on first use (concurrent first callers wait).
    static ConfigStore& global();

    Snapshot current() const;
    // Applies the change to config.json as it is on disk now (read under the
    // store's cross-process lock; the snapshot stands in for a missing file,
    // and for an unreadable one, which is first kept as config.json.unreadable),
    // writes it, publishes it and calls the listeners.
    Status update(const Change& change);
    // As update, but a change that returns an error is refused: nothing is
    // written or published, no listener is called, and the error is returned.
    Status update_checked(const CheckedChange& change);
    void on_change(ConfigListener listener);

    // Reads config.json again (after another process wrote it): a readable
    // file that differs from the snapshot is published and the listeners are
    // called. Returns whether it was.
    bool reload();
    // Watches the data folder and reloads when config.json is replaced, on a
    // thread "tovra-config-watch" that ends when its stop is requested.
    Result<std::jthread> watch_file();

    // Tests only: replaces the snapshot and drops the listeners.
    void reset_for_tests(Config config);

private:
    Config latest_locked(const std::filesystem::path& path);
    void publish(Config next);

    DataDirFn data_dir_;
    mutable std::shared_mutex current_mutex_;
    Snapshot current_;
    std::mutex listeners_mutex_;
    std::vector<ConfigListener> listeners_;
    std::mutex update_lock_;
};

// Loads config.json: a missing file gives the defaults silently; an
// unreadable one is reported on standard error ("tovra: 读取配置失败，使用默认配置：…"),
// copied to config.json.unreadable, and the defaults are used. Never fails.
Config load(const DataDirFn& data_dir = {});

// The current snapshot of the process-wide store.
Snapshot current();
// Applies one change; on failure config.json and the snapshot are unchanged.
// Errors: the data folder's error, the serialiser's, "写入 {tmp}" / "Couldn't
// write {tmp}", "保存 {path}" / "Couldn't save {path}" (in the calling thread's
// UI language), each with its cause.
Status update(const Change& change);
// Applies one change that may refuse (see ConfigStore::update_checked): a
// check made inside it sees what another process may just have written.
Status update_checked(const CheckedChange& change);
// Appends a listener, called after every successful update with the new record
// (on the updating thread, with the update lock held: it must not update), and
// after a reload of a config.json that another process wrote.
void on_change(ConfigListener listener);
// Starts watching config.json for the running app (once per process).
Status watch_file();

// Splits a list field's text at ",", "，" and line feeds; pieces are trimmed of
// Unicode white space and empty pieces dropped.
std::vector<std::string> split_list(std::string_view text);

// The paths beside config.json.
std::filesystem::path config_path(const std::filesystem::path& data_dir);        // config.json
std::filesystem::path unreadable_path(const std::filesystem::path& data_dir);    // config.json.unreadable

}  // namespace tovra::config
