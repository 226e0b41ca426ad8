#pragma once
// The developer-tools provider: a scope of eleven small tools.
//
//     auto dev = std::make_shared<providers::devtools::DevToolsProvider>();
//
// uses the kernel's random source, the system clock and the interface list;
// tests pass a tools::Env with their own (a failing random source, a fixed
// clock, a list of addresses).

#include <string_view>
#include <vector>

#include "engine/provider.hpp"
#include "providers/devtools/output.hpp"
#include "providers/devtools/tools.hpp"

namespace tovra::providers::devtools {

ResultItem tool_entry(const Tool& tool, uint32_t score);
std::vector<ResultItem> matching_entries(std::string_view text, const std::vector<ResultItem>& shown);

class DevToolsProvider final : public Provider {
public:
    explicit DevToolsProvider(tools::Env env = {});

    std::string_view id() const override { return "devtools"; }
    std::vector<ResultItem> query(std::string_view query, std::stop_token stop = current_stop_token()) override;
    std::optional<Scope> scope() override;
    std::vector<std::string> scope_keywords() override;
    std::vector<ResultItem> query_scope(std::string_view query, std::string_view tab) override;

private:
    tools::Env env_;
};

}  // namespace tovra::providers::devtools
