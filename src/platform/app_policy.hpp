#pragma once
// The system's policy assessment of an app before it is run for the first
// time. Linux has no such policy service: the real backend allows every app
// (the release signature check is the updater's own); the simulated backend
// refuses with a set reason, so the refusal path can be tested.

#include <filesystem>
#include <optional>
#include <string>

#include "util/error.hpp"

namespace tovra::platform {

// Success, or the assessment's refusal as the error.
Status assess_app(const std::filesystem::path& bundle);

namespace sim {
// A refusal for every assessment; none allows again.
void set_app_assessment_refusal(std::optional<std::string> reason);
}  // namespace sim

}  // namespace tovra::platform
