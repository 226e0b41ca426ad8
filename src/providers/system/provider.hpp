#pragma once
// The system provider: the fixed system commands among the global results;
// dangerous ones ask first unless the query ends in " !".

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/provider.hpp"
#include "providers/system/commands.hpp"
#include "shared/confirmation.hpp"

namespace tovra::providers::system {

class SystemProvider final : public Provider {
public:
    SystemProvider();
    SystemProvider(std::shared_ptr<SystemRunner> runner, std::function<bool()> confirm_setting);

    std::string_view id() const override { return "system"; }
    std::vector<ResultItem> query(std::string_view query, std::stop_token stop = current_stop_token()) override;

private:
    std::shared_ptr<SystemRunner> runner_;
    std::function<bool()> confirm_setting_;
};

}  // namespace tovra::providers::system
