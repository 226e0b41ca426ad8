/*
 * Holds the table of window commands and works out, with plain arithmetic, the frame that each one
 * gives a window. target_frame finds the window's screen through window_screen, answers restore
 * and next display on paths of their own, and cuts the remaining frames out of that screen's
 * visible area. The codes in the table pick the branch there, so the table and the switch must
 * change together. No state is kept here: the frame that restore returns comes in as an argument.
 */
#include "providers/window/commands.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "util/lang.hpp"

namespace tovra::providers::window {

// The row order is also the order of the result items, and the code is what target_frame switches
// on. A row with a code above 17 would be refused there by the check against NEXT_DISPLAY_CODE.
const std::array<WindowCommand, 18> COMMANDS = {{
    {"left-half", "左半屏", "Left Half", {"左半屏", "左半边", "left half"}, "panel-left", 0},
    {"right-half", "右半屏", "Right Half", {"右半屏", "右半边", "right half"}, "panel-right", 1},
    {"top-half", "上半屏", "Top Half", {"上半屏", "上半边", "top half"}, "panel-top", 2},
    {"bottom-half", "下半屏", "Bottom Half", {"下半屏", "下半边", "bottom half"}, "panel-bottom", 3},
    {"top-left", "左上四分之一", "Top Left Quarter", {"左上四分之一", "左上角", "top left"}, "grid-2x2", 4},
    {"top-right", "右上四分之一", "Top Right Quarter", {"右上四分之一", "右上角", "top right"}, "grid-2x2", 5},
    {"bottom-left", "左下四分之一", "Bottom Left Quarter", {"左下四分之一", "左下角", "bottom left"}, "grid-2x2", 6},
    {"bottom-right", "右下四分之一", "Bottom Right Quarter", {"右下四分之一", "右下角", "bottom right"}, "grid-2x2",
     7},
    {"first-third", "左三分之一", "First Third", {"左三分之一", "first third", "left third"}, "columns-3", 8},
    {"center-third", "中间三分之一", "Center Third", {"中间三分之一", "中三分之一", "center third"}, "columns-3", 9},
    {"last-third", "右三分之一", "Last Third", {"右三分之一", "last third", "right third"}, "columns-3", 10},
    {"first-two-thirds", "左三分之二", "First Two Thirds", {"左三分之二", "first two thirds"}, "columns-2", 11},
    {"last-two-thirds", "右三分之二", "Last Two Thirds", {"右三分之二", "last two thirds"}, "columns-2", 12},
    {"maximize", "最大化", "Maximize", {"最大化", "窗口最大化", "maximize", "maximise"}, "maximize", 13},
    {"almost-maximize", "几乎最大化", "Almost Maximize", {"几乎最大化", "almost maximize"}, "maximize-2", 14},
    {"center", "居中", "Center", {"居中", "窗口居中", "center", "centre"}, "square", 15},
    {"restore", "恢复窗口位置", "Restore Window", {"恢复窗口位置", "恢复原位", "恢复", "restore"}, "undo-2", 16},
    {"next-display",
     "移到下一个显示器",
     "Move to Next Display",
     {"移到下一个显示器", "下一个显示器", "下一块屏幕", "next display", "next screen"},
     "monitor",
     17},
}};

double nearest(double v) { return std::round(v); }  // std::round rounds halves away from zero

namespace {

// The left and top edges count as inside, the right and bottom ones do not, so a point on the
// border of two adjoining displays belongs to one of them: with frames from 0 to 1440 and from
// 1440 to 2880, x = 1440 is in the second.
bool contains(const Rect& f, double x, double y) {
    return f.x <= x && x < f.x + f.width && f.y <= y && y < f.y + f.height;
}

double intersection_area(const Rect& a, const Rect& b) {
    double w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
    double h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    // Both spans must be positive: rectangles apart in both directions give two negative spans,
    // whose product would look like a real area.
    return (w > 0 && h > 0) ? w * h : 0;
}

// The position limited to [low, high]; the lower end when the range is empty.
double limit(double v, double low, double high) {
    // std::clamp is undefined when its bounds are reversed, so that case must leave first.
    if (high < low) return low;
    return std::clamp(v, low, high);
}

}  // namespace

// The first screen that holds the window's centre wins; when the centre lies off all of them, the
// largest overlap decides. Only a strictly larger area replaces the best one, so a tie goes to the
// earlier screen and a window that touches no screen gets index 0.
size_t window_screen(const Rect& w, const std::vector<Screen>& screens) {
    double cx = w.x + w.width * 0.5, cy = w.y + w.height * 0.5;
    for (size_t i = 0; i < screens.size(); ++i)
        if (contains(screens[i].frame, cx, cy)) return i;
    size_t best = 0;
    double best_area = 0;
    for (size_t i = 0; i < screens.size(); ++i) {
        double area = intersection_area(screens[i].frame, w);
        if (area > best_area) {
            best_area = area;
            best = i;
        }
    }
    return best;
}

Result<Rect> target_frame(uint8_t code, const Rect& current, const std::vector<Screen>& screens,
                          const std::optional<Rect>& remembered) {
    // window_screen answers 0 for an empty list, so this check must come before the indexing
    // below; it applies to restore as well.
    if (screens.empty()) return fail(tr("找不到任何显示器", "Couldn’t find any display"));
    size_t index = window_screen(current, screens);
    const Rect& visible = screens[index].visible;

    if (code == RESTORE_CODE) {
        if (!remembered)
            return fail(tr("这个窗口还没被 Tovra 调整过，没有可恢复的位置",
                           "Tovra hasn’t moved this window yet, so there’s nothing to restore"));
        return *remembered;
    }
    if (code == NEXT_DISPLAY_CODE) {
        if (screens.size() == 1) return fail(tr("只连接了一个显示器", "Only one display is connected"));
        const Rect& c = visible;
        // The modulo wraps round: with three displays, the one after index 2 is index 0.
        const Rect& t = screens[(index + 1) % screens.size()].visible;
        // The window keeps its share of the visible area. From a display 1440 wide at x 0 to one
        // 1920 wide at x 1440, sx is 1.333, so a window 720 wide at x 360 becomes 960 wide at x
        // 1920. The floor of 1 avoids a division by zero.
        double sx = t.width / std::max(c.width, 1.0);
        double sy = t.height / std::max(c.height, 1.0);
        Rect r;
        r.width = std::min(nearest(current.width * sx), nearest(t.width));
        r.height = std::min(nearest(current.height * sy), nearest(t.height));
        // The size has to be settled before the position, since the highest x allowed is the right
        // edge less the new width.
        r.x = limit(nearest(t.x + (current.x - c.x) * sx), nearest(t.x), nearest(t.x + t.width) - r.width);
        r.y = limit(nearest(t.y + (current.y - c.y) * sy), nearest(t.y), nearest(t.y + t.height) - r.height);
        return r;
    }
    if (code > NEXT_DISPLAY_CODE) return fail(fmt::format("unknown window command {}", code));

    const double vx = nearest(visible.x), vy = nearest(visible.y);
    const double vw = nearest(visible.width), vh = nearest(visible.height);
    // Edges at a share of the visible frame; the shares are computed as the
    // half vw * 0.5, the third vw / 3 and two thirds (2 * vw) / 3.
    enum Share { Zero, Half, Third, TwoThirds, Whole };
    auto part = [](double len, Share s) {
        switch (s) {
            case Zero: return 0.0;
            case Half: return len * 0.5;
            case Third: return len / 3;
            case TwoThirds: return (2 * len) / 3;
            case Whole: return len;
        }
        return 0.0;
    };
    // Edges are rounded, and sizes are then taken as differences of rounded edges, so neighbouring
    // parts meet without a gap or an overlap. For vx 0 and vw 1000 the thirds have edges at 0,
    // 333, 667 and 1000, which gives widths of 333, 334 and 333.
    auto X = [&](Share s) { return nearest(vx + part(vw, s)); };
    auto Y = [&](Share s) { return nearest(vy + part(vh, s)); };
    auto columns = [&](Share a, Share b, double y, double h) { return Rect{X(a), y, X(b) - X(a), h}; };
    auto cell = [&](Share a, Share b, Share c, Share d) { return Rect{X(a), Y(c), X(b) - X(a), Y(d) - Y(c)}; };
    auto centred = [&](double width, double height) {
        return Rect{nearest(vx + (vw - width) * 0.5), nearest(vy + (vh - height) * 0.5), width, height};
    };

    switch (code) {
        case 0: return columns(Zero, Half, vy, vh);
        case 1: return columns(Half, Whole, vy, vh);
        case 2: return Rect{vx, Y(Zero), vw, Y(Half) - Y(Zero)};
        case 3: return Rect{vx, Y(Half), vw, Y(Whole) - Y(Half)};
        case 4: return cell(Zero, Half, Zero, Half);
        case 5: return cell(Half, Whole, Zero, Half);
        case 6: return cell(Zero, Half, Half, Whole);
        case 7: return cell(Half, Whole, Half, Whole);
        case 8: return columns(Zero, Third, vy, vh);
        case 9: return columns(Third, TwoThirds, vy, vh);
        case 10: return columns(TwoThirds, Whole, vy, vh);
        case 11: return columns(Zero, TwoThirds, vy, vh);
        case 12: return columns(Third, Whole, vy, vh);
        case 13: return Rect{vx, vy, vw, vh};
        // For a visible area of 1440x900 at 0,25 this is 1296x810, placed at 72,70.
        case 14: return centred(nearest(vw * 0.9), nearest(vh * 0.9));
        default:  // 15, centre
            // The window keeps its size unless it is larger than the visible area, in which case
            // it is cut down to fit.
            return centred(std::min(nearest(current.width), vw), std::min(nearest(current.height), vh));
    }
}

std::string frame_text(const Rect& r) {
    // The casts also drop the sign of a negative zero: -0.4 rounds to -0.0 and is written as 0.
    return fmt::format("{},{} {}x{}", static_cast<int64_t>(nearest(r.x)), static_cast<int64_t>(nearest(r.y)),
                       static_cast<int64_t>(nearest(r.width)), static_cast<int64_t>(nearest(r.height)));
}

}  // namespace tovra::providers::window
