// The screen colour sampler on X11: the pointer and the keyboard are grabbed
// on a connection of the sampler's own (the pointer becomes a cross-hair), a
// click reads the pixel under the pointer from the root window, Escape (or a
// click of another button than the first) cancels. Where there is no X
// display, or under Wayland, or the screen cannot be grabbed, the sampler
// drops its handler, which the caller reports as a sampler that didn't answer.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

// Before Xlib, whose Status macro would otherwise rename the error type.
#include "util/error.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>

#include "platform/color_sampler.hpp"
#include "platform/input.hpp"
#include "platform/linux/x11_common.hpp"
#include "util/lang.hpp"
#include "util/thread.hpp"

namespace tovra::platform {

namespace {

// Grabs both pointer and keyboard, retrying for a moment: the panel or the
// hot key may still hold a grab while they let go.
bool grab(Display* d, Window root, Cursor cursor) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    bool pointer = false, keyboard = false;
    while (std::chrono::steady_clock::now() < end) {
        if (!pointer)
            pointer = XGrabPointer(d, root, False, ButtonPressMask | ButtonReleaseMask, GrabModeAsync, GrabModeAsync,
                                   None, cursor, CurrentTime) == GrabSuccess;
        if (!keyboard) keyboard = XGrabKeyboard(d, root, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
        if (pointer && keyboard) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// The colour of the root window's pixel at (x, y), through the default colour
// map, so every visual gives sRGB components from 0 to 1.
// A point off the screen fails quietly (the connection is one of x11_common's).
std::optional<SampledColor> pixel_at(Display* d, Window root, int x, int y) {
    XImage* image = XGetImage(d, root, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    XColor c{};
    c.pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    XQueryColor(d, DefaultColormap(d, DefaultScreen(d)), &c);
    return SampledColor{c.red / 65535.0, c.green / 65535.0, c.blue / 65535.0, 1.0};
}

// Runs one pick on its own connection; nothing when the sampler could not open.
std::optional<std::optional<SampledColor>> pick() {
    if (x11::wayland_session()) return std::nullopt;
    x11::DisplayHandle h;
    if (!h.d) return std::nullopt;
    Display* d = h.d;
    Window root = h.root();
    Cursor cursor = XCreateFontCursor(d, XC_crosshair);
    if (!grab(d, root, cursor)) {
        util::warn(tr("取色器无法接管屏幕：另一个程序占着鼠标或键盘",
                      "The color sampler couldn’t take over the screen: another program holds the pointer or the "
                      "keyboard"));
        XUngrabPointer(d, CurrentTime);
        XUngrabKeyboard(d, CurrentTime);
        XFreeCursor(d, cursor);
        return std::nullopt;
    }
    const KeyCode escape = XKeysymToKeycode(d, XK_Escape);
    std::optional<SampledColor> answer;
    bool done = false;
    while (!done) {
        XEvent ev;
        XNextEvent(d, &ev);
        if (ev.type == ButtonPress) {
            if (ev.xbutton.button == Button1) answer = pixel_at(d, root, ev.xbutton.x_root, ev.xbutton.y_root);
            done = true;
        } else if (ev.type == KeyPress && ev.xkey.keycode == escape) {
            done = true;
        }
    }
    XUngrabPointer(d, CurrentTime);
    XUngrabKeyboard(d, CurrentTime);
    XFreeCursor(d, cursor);
    XSync(d, False);
    return answer;
}

class X11ColorSampler : public ColorSampler {
public:
    // The pick runs on a thread of its own (it needs no toolkit), so show()
    // returns at once and the handler runs on that thread.
    void show(SampleHandler on_selection) override {
        util::spawn_named("tovra-color-sampler", [handler = std::move(on_selection)]() mutable {
            auto picked = pick();
            if (picked) handler(*picked);
            // Not opened: the handler is destroyed unanswered.
        }).detach();
    }
};

}  // namespace

std::shared_ptr<ColorSampler> default_color_sampler() {
    static const std::shared_ptr<ColorSampler> backend =
        sim_platform_selected() ? std::shared_ptr<ColorSampler>(std::make_shared<sim::SimColorSampler>())
                                : std::make_shared<X11ColorSampler>();
    return backend;
}

}  // namespace tovra::platform
