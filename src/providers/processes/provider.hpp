#pragma once
// The processes provider: find and quit this user's processes, and see which
// process listens on a TCP port.

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/provider.hpp"
#include "providers/processes/listing.hpp"
#include "util/executor.hpp"

namespace tovra::providers::processes {

class ProcessesProvider : public Provider {
public:
    struct Options {
        std::shared_ptr<ProcessSystem> system;  // default: /proc and kill(2)
        const util::Clock* clock = nullptr;     // default: the steady clock
    };
    ProcessesProvider();
    explicit ProcessesProvider(Options options);

    std::string_view id() const override { return "processes"; }
    std::vector<ResultItem> query(std::string_view query, std::stop_token stop = current_stop_token()) override;
    std::optional<Scope> scope() override;
    std::vector<std::string> scope_keywords() override;
    std::vector<ResultItem> query_scope(std::string_view query, std::string_view tab) override;

    Result<ProcessList> processes() { return cache_.processes(); }
    std::shared_ptr<ProcessSystem> system_handle() const { return system_; }

private:
    std::shared_ptr<ProcessSystem> system_;
    ProcessCache cache_;
};

// Score of one process for a trimmed query, or none.
std::optional<uint32_t> match_process(std::string_view query, const ProcessInfo& process);
ResultItem process_item(std::shared_ptr<ProcessSystem> system, const ProcessIdentity& identity);
std::vector<ResultItem> port_items(ProcessesProvider& provider, ProcessSystem& system, std::optional<uint16_t> port);
ResultItem entry_item(std::string id, std::string title, std::string subtitle, std::string symbol, uint32_t score,
                      ItemHandler handler);
ResultItem error_item(const Error& error);
// "512 MB" or "2.0 GB" for a size in kilobytes.
std::string memory_text(uint64_t rss_kb);

Result<Outcome> quit_process(ProcessSystem& system, const ProcessIdentity& identity);
Result<Outcome> force_quit(ProcessSystem& system, const ProcessIdentity& identity);
Result<Outcome> kill_process(ProcessSystem& system, const ProcessIdentity& identity, bool force);
Outcome open_ports_scope();

}  // namespace tovra::providers::processes
