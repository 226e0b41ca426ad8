// Hot key press to panel shown, on a private Xvfb with the real app: Alt+Space
// is pressed through XTest at random moments (so the app's 50 ms task is
// met at every phase) and the time until the panel window is viewable is
// taken; between presses the panel is hidden again the same way. Prints the
// median and p90 of 30 presses.
//
//     build/bench/hotkey/tovra_bench_hotkey

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "xvfb.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#undef Status

using namespace tovra::test::x11;
using Clock = std::chrono::steady_clock;

namespace {

long card_prop(Display* d, Window w, const char* name) {
    Atom a = XInternAtom(d, name, False), actual;
    int format;
    unsigned long n = 0, after;
    unsigned char* data = nullptr;
    long v = -1;
    if (XGetWindowProperty(d, w, a, 0, 1, False, XA_CARDINAL, &actual, &format, &n, &after, &data) == Success &&
        data) {
        if (n == 1) v = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
        XFree(data);
    }
    return v;
}

// The app's 720 by 520 panel among the root's children.
Window panel_of(Display* d, pid_t pid) {
    Window root_ret, parent, *kids = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &root_ret, &parent, &kids, &n)) {
        for (unsigned i = 0; i < n && !found; ++i) {
            XWindowAttributes at{};
            if (card_prop(d, kids[i], "_NET_WM_PID") == pid && XGetWindowAttributes(d, kids[i], &at) &&
                at.width == 720 && at.height == 520)
                found = kids[i];
        }
        if (kids) XFree(kids);
    }
    return found;
}

bool viewable(Display* d, Window w) {
    XWindowAttributes at{};
    return w && XGetWindowAttributes(d, w, &at) && at.map_state == IsViewable;
}

void alt_space(Display* d) {
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Alt_L), True, 0);
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_space), True, 0);
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_space), False, 0);
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Alt_L), False, 0);
    XSync(d, False);
}

template <class F>
bool until(F f, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(250));
    }
    return false;
}

}  // namespace

int main() {
    Xvfb x;
    if (x.display().empty()) {
        std::fprintf(stderr, "hotkey bench: Xvfb did not start: %s\n", x.log().c_str());
        return 1;
    }
    tovra::test::TempDir dir("tovra-bench-hotkey");
    std::filesystem::create_directories(dir / "data");
    std::ofstream(dir / "data/config.json") << R"({"onboarding_done": true})";
    pid_t pid = spawn({TOVRA_BINARY},
                      {"DISPLAY=" + x.display(), "QT_QPA_PLATFORM=xcb", "TOVRA_DATA_DIR=" + (dir / "data").string(),
                       "TOVRA_DRY_RUN=1", "HOME=" + dir.path().string(), "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"},
                      (dir / "out.txt").string(), (dir / "err.txt").string());
    // Windows come and go while they are looked at: their errors are no concern here.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    Display* d = XOpenDisplay(x.display().c_str());
    if (!d || pid <= 0) return 1;
    Window panel = 0;
    if (!until([&] { return (panel = panel_of(d, pid)) != 0; }, std::chrono::seconds(20))) {
        std::fprintf(stderr, "hotkey bench: no panel: %s\n", slurp(dir / "err.txt").c_str());
        kill(pid, SIGTERM);
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));  // providers started
    std::mt19937 rng(5);
    std::vector<double> shown;
    for (int i = 0; i < 30; ++i) {
        if (viewable(d, panel)) {
            alt_space(d);
            until([&] { return !viewable(d, panel); }, std::chrono::seconds(3));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(150 + rng() % 100));
        if (viewable(d, panel)) continue;  // did not hide: no press to time
        const auto t0 = Clock::now();
        alt_space(d);
        if (!until([&] { return viewable(d, panel); }, std::chrono::seconds(3))) continue;
        shown.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    kill(pid, SIGTERM);
    wait_for(pid, std::chrono::seconds(5));
    XCloseDisplay(d);
    if (shown.empty()) {
        std::fprintf(stderr, "hotkey bench: the panel never came up: %s\n", slurp(dir / "err.txt").c_str());
        return 1;
    }
    std::sort(shown.begin(), shown.end());
    std::printf("hot key press -> panel viewable: %zu presses, median %.2f ms, p90 %.2f ms, max %.2f ms\n",
                shown.size(), shown[shown.size() / 2], shown[shown.size() * 9 / 10], shown.back());
    return 0;
}
