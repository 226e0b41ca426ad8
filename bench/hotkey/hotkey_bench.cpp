// Hot key press to panel painted, on a private Xvfb with the real app over the
// generated load (10,000 desktop entries, 10,000 clips, 100,000 files):
// Alt+Space is pressed through XTest at random moments (so the app's 50 ms
// task is met at every phase) and three times are taken: until the panel
// window is viewable, until its pixels first change (read through XShm), and
// until they have settled (the last change before 200 ms of stillness, the
// whole panel drawn). Between presses the panel is hidden again the same
// way. A press whose panel is not painted within a second is missed and
// counts as such in the percentiles. Prints p50, p90 and max of 30 presses.
//
//     build/bench/hotkey/tovra_bench_hotkey

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/keypress/grabber.hpp"
#include "bench/keystroke/load.hpp"
#include "xvfb.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#undef Status

using namespace tovra::test::x11;
using tovra::bench::x11::card_prop;
using tovra::bench::x11::until;
using Clock = std::chrono::steady_clock;

namespace {

// How often a wait looks again at the window.
constexpr std::chrono::microseconds POLL{250};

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

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// p in [0, 1]; a missed press is +infinity.
double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(std::ceil(p * static_cast<double>(v.size())) - 1))];
}

std::string fmt(double v) {
    if (std::isinf(v)) return "missed";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f ms", v);
    return buf;
}

void print(const char* what, const std::vector<double>& v) {
    const size_t missed = static_cast<size_t>(std::count_if(v.begin(), v.end(), [](double x) { return std::isinf(x); }));
    std::printf("hot key press -> %-30s %zu presses, p50 %s, p90 %s, max %s, missed %zu\n", what, v.size(),
                fmt(percentile(v, 0.5)).c_str(), fmt(percentile(v, 0.9)).c_str(), fmt(percentile(v, 1.0)).c_str(),
                missed);
}

constexpr double LIMIT_MS = 1000;

}  // namespace

int main() {
    const tovra::bench::Load load = tovra::bench::make_load();  // our environment points at it
    struct Cleanup {
        const tovra::bench::Load& l;
        ~Cleanup() { tovra::bench::remove_load(l); }
    } cleanup{load};
    std::ofstream(load.data_dir / "config.json") << R"({"onboarding_done": true})";
    const auto out = load.root / "out.txt", err = load.root / "err.txt";
    Xvfb x;
    if (x.display().empty()) {
        std::fprintf(stderr, "hotkey bench: Xvfb did not start: %s\n", x.log().c_str());
        return 1;
    }
    pid_t pid = spawn({TOVRA_BINARY},
                      {"DISPLAY=" + x.display(), "QT_QPA_PLATFORM=xcb", "TOVRA_DRY_RUN=1",
                       "XDG_CACHE_HOME=" + (load.root / "cache").string(), "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"},
                      out.string(), err.string());
    // Windows come and go while they are looked at: their errors are no concern here.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    Display* d = XOpenDisplay(x.display().c_str());
    if (!d || pid <= 0 || !XShmQueryExtension(d)) return 1;
    Window panel = 0;
    if (!until([&] { return (panel = panel_of(d, pid)) != 0 && viewable(d, panel); }, std::chrono::seconds(30), POLL)) {
        std::fprintf(stderr, "hotkey bench: no panel: %s\n", slurp(err).c_str());
        kill(pid, SIGTERM);
        return 1;
    }
    XWindowAttributes at{};
    XGetWindowAttributes(d, panel, &at);
    tovra::bench::x11::Grabber g(d, {at.x, at.y, at.width, at.height});
    if (!g.ok()) return 1;
    // The providers started: the shown panel has been still for a second.
    {
        std::string now = g.grab();
        auto since = Clock::now();
        const auto end = since + std::chrono::seconds(30);
        while (Clock::now() < end && Clock::now() - since < std::chrono::seconds(1)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (g.differs(now)) {
                now = g.grab();
                since = Clock::now();
            }
        }
    }
    std::mt19937 rng(5);
    std::vector<double> shown, first, settled;
    for (int i = 0; i < 30; ++i) {
        if (viewable(d, panel)) {
            alt_space(d);
            until([&] { return !viewable(d, panel); }, std::chrono::seconds(3), POLL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(150 + rng() % 100));
        if (viewable(d, panel)) continue;  // did not hide: no press to time
        std::string now = g.grab();
        const auto t0 = Clock::now();
        alt_space(d);
        double t_shown = INFINITY, t_first = INFINITY, t_last = INFINITY;
        Clock::time_point last{};
        for (;;) {
            const auto t = Clock::now();
            if (std::isinf(t_first) && ms(t - t0) > LIMIT_MS) break;
            if (!std::isinf(t_first) && ms(t - last) > 200) break;
            if (std::isinf(t_shown) && viewable(d, panel)) t_shown = ms(Clock::now() - t0);
            if (g.differs(now)) {
                last = Clock::now();
                now = g.grab();
                if (std::isinf(t_first)) t_first = ms(last - t0);
                t_last = ms(last - t0);
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
        shown.push_back(t_shown);
        first.push_back(t_first);
        settled.push_back(t_last);
    }
    kill(pid, SIGTERM);
    wait_for(pid, std::chrono::seconds(5));
    if (shown.empty()) {
        std::fprintf(stderr, "hotkey bench: the panel never came up: %s\n", slurp(err).c_str());
        return 1;
    }
    print("panel viewable", shown);
    print("first pixels of the panel", first);
    print("panel painted (settled)", settled);
    return 0;  // the grabber detaches, then the display closes with the process
}
