// No screen colour sampler exists here without a desktop portal: the sampler
// drops its handler, which the caller reports as a sampler that didn't answer.

#include "platform/color_sampler.hpp"
#include "platform/input.hpp"

namespace tovra::platform {

namespace {
class NoColorSampler : public ColorSampler {
public:
    void show(SampleHandler) override {}
};
}  // namespace

std::shared_ptr<ColorSampler> default_color_sampler() {
    static const std::shared_ptr<ColorSampler> backend =
        sim_platform_selected() ? std::shared_ptr<ColorSampler>(std::make_shared<sim::SimColorSampler>())
                                : std::make_shared<NoColorSampler>();
    return backend;
}

}  // namespace tovra::platform
