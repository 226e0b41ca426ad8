#pragma once
// The self-test mode: the running application drives its own launcher from
// environment settings and prints one line per step on standard output.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "deeplink/deeplink.hpp"
#include "hotkey/registry.hpp"
#include "launcher/launcher.hpp"
#include "util/executor.hpp"

namespace tovra::app::selftest {

struct Hooks {
    std::shared_ptr<launcher::Launcher> launcher;
    std::function<bool()> window_active;
    std::function<void(const hotkey::GlobalCommand&)> dispatch_hotkey;
    std::function<void(const deeplink::DeepLink&)> dispatch_link;
    std::function<void()> quit;
    std::function<void()> after_update = [] {};
};

// A keystroke of the key script ("enter", "shift-tab", "cmd-k", "a"); an
// error text when it is none.
Result<launcher::KeyPress> parse_keystroke(std::string_view token);
// "wait:N" with N a decimal u64, optional leading '+'.
std::optional<uint64_t> parse_wait(std::string_view token);
// The state line and the first three results.
std::string snapshot(const launcher::Launcher& l, bool window_active, std::string_view label);

void start(util::Executor& foreground, Hooks hooks);

}  // namespace tovra::app::selftest
