#pragma once
// Between a toolkit's screen coordinates (pixels of the virtual desktop,
// origin top left, y growing down) and the panel's (points, origin at the
// bottom left of the primary screen, y growing up). `primary` is the primary
// screen's rectangle in toolkit coordinates.

#include "platform/window_system.hpp"

namespace tovra::platform {

inline Rect rect_from_toolkit(const Rect& r, const Rect& primary) {
    return {r.x - primary.x, (primary.y + primary.height) - (r.y + r.height), r.width, r.height};
}

inline Point point_from_toolkit(const Point& p, const Rect& primary) {
    return {p.x - primary.x, (primary.y + primary.height) - p.y};
}

// The toolkit's top-left corner for a window of `height` whose bottom-left
// corner is `origin` in panel coordinates.
inline Point origin_to_toolkit(const Point& origin, double height, const Rect& primary) {
    return {origin.x + primary.x, (primary.y + primary.height) - (origin.y + height)};
}

}  // namespace tovra::platform
