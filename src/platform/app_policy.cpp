#include "platform/app_policy.hpp"

#include <mutex>

namespace tovra::platform {

namespace {
std::mutex mu;
std::optional<std::string> refusal;
}  // namespace

Status assess_app(const std::filesystem::path&) {
    std::lock_guard lock(mu);
    if (refusal) return fail(*refusal);
    return {};
}

namespace sim {
void set_app_assessment_refusal(std::optional<std::string> reason) {
    std::lock_guard lock(mu);
    refusal = std::move(reason);
}
}  // namespace sim

}  // namespace tovra::platform
