#pragma once
// The screen colour sampler: the user clicks anywhere on the screen and the
// colour under the pointer comes back in sRGB.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tovra::platform {

// sRGB components as the system gives them (not clamped).
struct SampledColor {
    double r = 0, g = 0, b = 0, a = 1;
};

// Called once with the colour, or nothing when the user cancelled. A sampler
// that drops the callback without calling it never answers.
using SampleHandler = std::function<void(std::optional<SampledColor>)>;

class ColorSampler {
public:
    virtual ~ColorSampler() = default;
    // Opens the sampler (on the UI thread where the backend needs one) and
    // returns at once; the handler runs later, on any thread.
    virtual void show(SampleHandler on_selection) = 0;
};

std::shared_ptr<ColorSampler> default_color_sampler();

namespace sim {

// Answers each show with the next scripted answer, on a thread of its own.
class SimColorSampler : public ColorSampler {
public:
    struct Answer {
        enum class Kind { Colour, Cancel, Drop } kind = Kind::Drop;
        SampledColor colour;
    };
    void show(SampleHandler on_selection) override;
    void push(Answer answer);
    int shown() const;

private:
    mutable std::mutex mu_;
    std::deque<Answer> answers_;
    int shown_ = 0;
};

}  // namespace sim

}  // namespace tovra::platform
