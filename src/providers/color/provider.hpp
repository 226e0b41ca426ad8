#pragma once
// The colour provider: a typed colour in six notations, and Pick Color, which
// samples a colour on screen and shows it as a detail page.

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/provider.hpp"
#include "platform/color_sampler.hpp"
#include "providers/color/color.hpp"

namespace tovra::providers::color {

// The colour's detail page: HEX heading, the 448 x 64 swatch image (when it
// could be written), one row per notation, the given actions, and the 48 x 48
// swatch as icon (the purple pipette without one).
ItemDetail detail(const Rgba& c, const std::optional<std::filesystem::path>& swatch,
                  std::vector<ItemAction> actions);

// Samples a colour (TOVRA_COLOR_FIXTURE stands in for the sampler) and returns
// its detail with six copy actions; nothing when the user cancels.
Result<Outcome> pick_color(platform::ColorSampler& sampler);

class ColorProvider final : public Provider {
public:
    ColorProvider();  // the process's colour sampler
    explicit ColorProvider(std::shared_ptr<platform::ColorSampler> sampler);

    std::string_view id() const override { return "color"; }
    std::vector<ResultItem> query(std::string_view query, std::stop_token stop = current_stop_token()) override;

private:
    std::shared_ptr<platform::ColorSampler> sampler_;
};

}  // namespace tovra::providers::color
