#pragma once
// Outcomes as plain text, for the command line and for agents.

#include <string>

#include "shared/result.hpp"

namespace tovra::cli {

// The outcome's lines joined by "\n", without a final newline; never fails.
std::string describe_outcome(Outcome outcome);

}  // namespace tovra::cli
