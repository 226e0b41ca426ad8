#pragma once
// In-memory stand-ins for the platform services, for tests and for a tovra
// run with TOVRA_PLATFORM=sim.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/pasteboard.hpp"
#include "platform/workspace.hpp"

namespace tovra::platform::sim {

class SimPasteboard final : public Pasteboard {
public:
    Status copy_text(std::string_view text, CopyMark mark = CopyMark::None) override;
    Status copy_image(std::string_view bytes, ImageEncoding encoding, CopyMark mark = CopyMark::None) override;
    Status copy_files(const std::vector<std::string>& paths, CopyMark mark = CopyMark::None) override;

    int64_t change_count() override;
    std::vector<std::string> types() override;
    std::optional<std::string> read_string() override;
    std::vector<std::string> file_urls() override;
    std::optional<std::string> read_data(std::string_view type) override;
    std::optional<std::string> read_selection() override;
    // Replaces the selection (what set_selection sets).
    Status copy_selection_text(std::string_view text) override;
    // What another application has selected (none: nothing).
    void set_selection(std::optional<std::string> text);

    // One pasteboard item: (type identifier, bytes) in order.
    using Item = std::vector<std::pair<std::string, std::string>>;

    struct Content {
        std::string text;  // the plain text of the first item that has one
        CopyMark mark = CopyMark::None;
        uint64_t change_count = 0;  // bumped by every copy
        std::vector<Item> items;
    };
    Content content() const;
    // Another application's copy: replaces the items and bumps the count.
    void external_copy(std::vector<Item> items);
    // While set, every copy fails with "simulated pasteboard failure" and
    // leaves the pasteboard cleared, as a refused write does.
    void fail_writes(bool fail);
    // Runs once inside the next read of the types (tests: a copy made while
    // the watcher reads).
    void on_next_types(std::function<void()> hook);
    void reset();

private:
    Status replace(std::vector<Item> items, CopyMark mark);
    mutable std::mutex mutex_;
    Content content_;
    bool fail_ = false;
    std::function<void()> types_hook_;
    std::optional<std::string> selection_;
};

class SimWorkspace final : public Workspace {
public:
    Status open(std::string_view target) override;
    Status reveal(std::string_view path) override;
    Status launch_application(std::string_view entry_path) override;
    std::vector<RunningApp> running_applications() override;
    bool terminate(const RunningApp& app) override;

    struct Call {
        std::string op;      // "open", "reveal", "launch" or "terminate" (target: the pid)
        std::string target;
        bool operator==(const Call&) const = default;
    };
    std::vector<Call> calls() const;
    // The next calls fail with this message (empty: they succeed).
    void fail_with(std::string message);
    // The running applications and whether each accepts a quit request.
    struct SimApp {
        RunningApp app;
        bool accepts_quit = true;
    };
    void set_running(std::vector<SimApp> apps);
    void reset();

private:
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    std::string failure_;
    std::vector<SimApp> running_;
};

SimPasteboard& pasteboard();
SimWorkspace& workspace();

}  // namespace tovra::platform::sim
