#pragma once
// The search engine and the usage history as the launcher calls them.

#include <memory>

#include "engine/engine.hpp"
#include "launcher/host.hpp"

namespace tovra::launcher {

std::shared_ptr<EngineApi> engine_api(std::shared_ptr<engine::Engine> engine);
// Writes one Return into history.json (history::record).
void record_history(HistoryRecord record);

}  // namespace tovra::launcher
