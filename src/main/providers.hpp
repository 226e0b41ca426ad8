#pragma once
// The program's providers, built in their one fixed order.

#include <vector>

#include "engine/provider.hpp"

namespace tovra::app {

// Every provider of this build, in the order every search, listing and start
// visits them.
std::vector<ProviderPtr> build_providers();

}  // namespace tovra::app
