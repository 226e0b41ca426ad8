#pragma once
// A cropped capture as every receiver gets it: saving, copying, toasts, pins
// and the recognition result panel. No toolkit here.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/window_system.hpp"

namespace tovra::capture {

struct CapturedImage {
    // The PNG bytes, shared read-only between the receivers.
    std::shared_ptr<const std::string> png;
    // The pixel size of that PNG.
    uint32_t width = 0, height = 0;
    // The selection in points, relative to the top-left corner of its screen (y down).
    platform::Rect rect;
    // That screen's frame, in global points with the origin at the bottom left of the primary screen.
    platform::Rect screen_frame;
    // The screen's visible frame in the same top-left-relative form as `rect`.
    platform::Rect visible_frame;
};

// The visible frame of a screen (global, bottom-left origin) in the
// top-left-relative form of CapturedImage::visible_frame.
inline platform::Rect visible_relative(const platform::Rect& frame, const platform::Rect& visible) {
    return {visible.x - frame.x, frame.y + frame.height - visible.y - visible.height, visible.width, visible.height};
}

}  // namespace tovra::capture
