#pragma once
// In-memory stand-ins for the platform services, for tests and for a tovra
// run with TOVRA_PLATFORM=sim.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/pasteboard.hpp"
#include "platform/workspace.hpp"

namespace tovra::platform::sim {

class SimPasteboard final : public Pasteboard {
public:
    Status copy_text(std::string_view text, CopyMark mark = CopyMark::None) override;

    struct Content {
        std::string text;
        CopyMark mark = CopyMark::None;
        uint64_t change_count = 0;  // bumped by every copy
    };
    Content content() const;
    uint64_t change_count() const;
    void reset();

private:
    mutable std::mutex mutex_;
    Content content_;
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
