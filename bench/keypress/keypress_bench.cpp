// Key press to pixels as a user meets it: on a private Xvfb, keys are pressed
// through XTest and the results area of the window is polled through XShm
// until its pixels first change; the same keys go to the real app (over the
// generated load: 10,000 desktop entries, 10,000 clips, 100,000 files) and to
// `rofi -show drun` (over the same desktop entries), one after the other in
// the same run. Each typed character is one keystroke; after it the area is
// watched until it has been still for a while, so results that come later
// (the file stream) are timed too: "settled" is the last change seen.
// A keystroke whose area first changed after the limit is missed: it stays in
// the percentiles (as infinite) and is listed. One whose area did not change
// at all (its results look as before) is counted and listed apart. Between
// queries the field is cleared with BackSpace (not timed).
//
// The app is started with TOVRA_RENDER_MARKS=1: its window then says which
// query and search each render shows, and when its frames were flushed
// (attribution.hpp). A keystroke is then timed at the first change of the
// area that belongs to its own search's results; a change that comes before
// them (the previous query's file stream, say) does not count, and one that
// comes from a later search of the same query (the refresh, the file stream)
// is timed apart as "late results", without a target. The first change of
// any kind is printed beside it ("any change", as timed before the marks).
// A program without marks (rofi, an older build) is timed at its first
// change only. When the marks also carry the times of each render's stages
// (the key event, the search posted, run and answered, the render, its first
// frame's paint and flush), the own results' time is split into those steps,
// from the press to the change seen.
//
//     build/bench/keypress/tovra_bench_keypress [--limit-ms N] [--queries N] [--apps N] [--only tovra|rofi]
//         --queries N types the first N of the list, or (N beyond it) the list again from
//         its start, to see whether what the app keeps after the queries stops growing
//         [--app NAME=PATH]  measures this build of the app (repeatable, in the order given; by
//                            default the one built beside the benchmark, as "tovra"): an older
//                            build against a newer one in the same run
//         [--shot DIR]  writes each program's window after its first query (PPM)
//         [--dump DIR]  writes each program's /proc/<pid>/smaps idle and after the queries, and
//                       the app's malloc_info (through gdb, when it is installed); with
//                       several rounds, one set per round (<name>-round<N>-...)
//         [--frames DIR] writes, for the first 40 keystrokes, the area before the key
//                       and each change seen after it (PPM), to look at what is counted
//         [--verbose]   one line per keystroke, with its press time (CLOCK_MONOTONIC
//                       seconds, as TOVRA_TRACE and perf -k mono see it), its render and
//                       the steps of the render's first frame, and the frames the render sent
//         [--tovra PATH] the app to time (default: this build's)
//         [--base PATH]  another build of the app, timed in the same run as "base"
//         [--rounds N]   each program N times, in turn, the order rotating each round
//         [--no-marks]   starts the app without TOVRA_RENDER_MARKS (timed at its first change)
// A change is seen by reading the whole area and comparing it with what it
// was; the time taken is the end of the read that saw it, so each figure is
// late by at most one poll period, printed with the results for each
// program (the areas differ in size, so the periods may too), with what one
// poll costs and the share of a core the watching took.
// Each program's memory, read from outside, is printed before and after the
// queries: private anonymous (target for the app: <= 30 MB idle, at most
// +5 MB after), RSS and PSS, each the median of readings over two seconds;
// over several rounds, the median of the rounds
// (the growth is the median of each round's own growth), each round's
// private anonymous figures beside it.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/keypress/attribution.hpp"
#include "bench/keypress/grabber.hpp"
#include "bench/keystroke/load.hpp"
#include "xvfb.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#undef Status

#include <sys/resource.h>
#include <unistd.h>

using namespace tovra::test::x11;
using tovra::bench::x11::Grabber;
using tovra::bench::x11::Rect;
using tovra::bench::x11::card_prop;
using tovra::bench::x11::cards_prop;
using tovra::bench::x11::until;
using tovra::bench::keypress::Attribution;
using tovra::bench::keypress::Marks;
using tovra::bench::keypress::Watched;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

struct Options {
    double limit_ms = 500;    // a keystroke not shown by then is missed
    double still_ms = 150;    // the area has settled once still this long
    double scoped_still_ms = 800;  // ... for a scoped file query, whose files may wait 600 ms
    size_t queries = 0;       // 0: all
    size_t apps = 10'000;     // desktop entries in the load
    std::string only;
    std::string shot;
    std::string dump;
    std::vector<std::pair<std::string, std::string>> apps_to_run;  // name, binary
    std::string frames;
    bool verbose = false;
    std::string tovra = TOVRA_BINARY;
    std::string base;
    size_t rounds = 1;
    bool marks = true;
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void press(Display* d, KeySym sym, bool shift = false) {
    if (shift) XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Shift_L), True, 0);
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, sym), True, 0);
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, sym), False, 0);
    if (shift) XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Shift_L), False, 0);
    XSync(d, False);
}

// The keysym of an ASCII character and whether it needs Shift (US layout).
std::pair<KeySym, bool> keysym_of(char c) {
    static const std::map<char, std::pair<KeySym, bool>> special = {
        {' ', {XK_space, false}},    {'*', {XK_8, true}},        {'+', {XK_equal, true}},
        {'#', {XK_3, true}},         {'-', {XK_minus, false}},   {'.', {XK_period, false}},
        {':', {XK_semicolon, true}}, {'/', {XK_slash, false}},
    };
    if (auto it = special.find(c); it != special.end()) return it->second;
    if (c >= 'A' && c <= 'Z') return {static_cast<KeySym>(c - 'A' + 'a'), true};
    return {static_cast<KeySym>(static_cast<unsigned char>(c)), false};
}

struct Found {
    Rect r;
    Window id = 0;
};

// The largest viewable top-level window of `pid` (any pid when 0).
std::optional<Found> window_of(Display* d, pid_t pid) {
    Window root_ret, parent, *kids = nullptr;
    unsigned n = 0;
    std::optional<Found> found;
    if (XQueryTree(d, DefaultRootWindow(d), &root_ret, &parent, &kids, &n)) {
        for (unsigned i = 0; i < n; ++i) {
            XWindowAttributes at{};
            if (!XGetWindowAttributes(d, kids[i], &at) || at.map_state != IsViewable || at.width < 200) continue;
            if (pid && card_prop(d, kids[i], "_NET_WM_PID") != pid) continue;
            if (!found || at.width * at.height > found->r.w * found->r.h)
                found = Found{Rect{at.x, at.y, at.width, at.height}, kids[i]};
        }
        if (kids) XFree(kids);
    }
    return found;
}

struct Keystroke {
    std::string query;  // as typed so far
    std::vector<std::pair<double, std::string>> frames{};  // with --frames: each change seen, ms and the area
    double first = -1;  // first change of the area, ms; < 0: none seen
    double settled = -1;
    bool unchanged = false;  // nothing changed even long after the limit
    bool marked = false;     // the app marked its renders: `own` holds
    int64_t press_us = 0;    // when the key was pressed (steady clock, microseconds)
    Watched own_watched{};
    Attribution own{};
};

// The app's marks. Reading the property at every poll would cost a round
// trip to the X server each time, beside the read of the pixels; instead each
// write of it is counted from its PropertyNotify event, whose request number
// says whether the server made it before a given read of the screen or
// after (the app writes "begun" and "done" by turns). The property itself is
// fetched only when it was written, for the queries of the new renders.
struct MarkReader {
    Display* d = nullptr;
    Window w = 0;
    Atom atom = None;
    bool on = false;
    uint32_t begun = 0, done = 0;         // as the server had them at the last read counted
    std::vector<unsigned long> writes{};  // request numbers of writes not counted yet

    std::optional<Marks> fetch() const {
        const auto v = cards_prop(d, w, atom, 256);
        return tovra::bench::keypress::parse_marks(v.data(), v.size());
    }
    void take_events() {
        while (XEventsQueued(d, QueuedAfterReading) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == PropertyNotify && e.xproperty.window == w && e.xproperty.atom == atom &&
                e.xproperty.state == PropertyNewValue)
                writes.push_back(e.xproperty.serial);
        }
    }
    // The marks as they stand now, and the counts from them.
    std::optional<Marks> start() {
        if (!on) return std::nullopt;
        take_events();
        const unsigned long at = NextRequest(d);
        auto m = fetch();
        take_events();
        std::erase_if(writes, [&](unsigned long n) { return n < at; });  // already in what was fetched
        if (m) {
            begun = m->begun;
            done = m->done;
        }
        return m;
    }
    // Counts the writes the server made before the read numbered `read`;
    // the property as it is now when there were any.
    std::optional<Marks> before(unsigned long read) {
        if (!on) return std::nullopt;
        take_events();
        size_t n = 0;
        std::erase_if(writes, [&](unsigned long r) { return r < read && ++n; });
        for (size_t i = 0; i < n; ++i) (begun == done ? begun : done)++;
        if (!n) return std::nullopt;
        return fetch();
    }
};

// Memory of a process from outside (smaps_rollup), in MB: the private
// anonymous pages (what does not depend on who else maps the libraries),
// the resident set, and the proportional set.
struct Memory {
    double anon = 0, rss = 0, pss = 0;
    double anon_low = 0, anon_high = 0;  // the private anonymous readings' range, over samples
};

Memory memory_of(pid_t pid) {
    Memory m;
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(in, line)) {
        auto kb = [&](const char* key, double& to) {
            if (line.starts_with(key)) to = std::stod(line.substr(std::strlen(key))) / 1024.0;
        };
        kb("Rss:", m.rss);
        kb("Pss:", m.pss);
        kb("Anonymous:", m.anon);
    }
    return m;
}

// The median of each figure over samples taken every 50 ms for two
// seconds, with the range of the private anonymous ones: a still panel
// still searches once a second, and one reading could fall in the middle of
// such a search.
Memory steady_memory_of(pid_t pid) {
    std::vector<double> anon, rss, pss;
    for (int i = 0; i < 40; ++i) {
        if (i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const Memory m = memory_of(pid);
        anon.push_back(m.anon);
        rss.push_back(m.rss);
        pss.push_back(m.pss);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return (v[(v.size() - 1) / 2] + v[v.size() / 2]) / 2;
    };
    return {median(anon), median(rss), median(pss), *std::min_element(anon.begin(), anon.end()),
            *std::max_element(anon.begin(), anon.end())};
}

struct Run {
    std::string name;
    std::vector<Keystroke> keys;
    Memory idle, after;  // before the timed queries and after them; over rounds, the median of each figure
    double growth = 0;   // private anonymous after less idle, MB; over rounds, the median of the rounds' growths
    std::vector<std::pair<Memory, Memory>> rounds{};  // idle and after of each round
    std::vector<double> polls;  // the period of each poll of the area while watching, ms
    std::vector<double> poll_costs;  // what each poll took (marks, read, compare), ms
    double watch_wall_ms = 0, watch_cpu_ms = 0;  // time spent watching, and this process's CPU meanwhile
    double xserver_cpu_ms = 0;                   // the X server's CPU meanwhile
};

// The X server, whose CPU time the watching is measured against.
pid_t xserver_pid = -1;

// A process's CPU time (user and system), ms; 0 when unknown.
double cpu_ms_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; rest >> field; ++i) {  // field 3 is the state; 14 and 15 the user and system ticks
        if (i == 14) utime = std::stod(field);
        if (i == 15) {
            stime = std::stod(field);
            break;
        }
    }
    return (utime + stime) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Watches the area from `before` after a key press at t0: the first change
// and the last one before it has been still `still` ms. A keystroke with no
// change by the limit is watched `grace_ms` more: a change then is late (a
// miss); none at all means its results look as before (an edit that changes
// nothing visible, such as a trailing space), which is counted apart.
constexpr double grace_ms = 500;

// With marks, the watch goes on until the keystroke's own render is done
// (or the limit and the grace have passed), whatever the pixels do, and each
// change is noted with the marks around it; `at_press` was read before
// `before` was.
void watch(Grabber& g, const std::string& before, Clock::time_point t0, double limit_ms, double still_ms,
           Keystroke& k, Run& run, bool keep_frames, MarkReader& marks, const std::optional<Marks>& at_press) {
    std::string now = before;
    Clock::time_point last_change{};
    Clock::time_point last_poll{};
    bool changed = false;
    Watched& w = k.own_watched;
    k.marked = at_press.has_value();
    if (k.marked) {
        w.press_begun = at_press->begun;
        w.press_query = at_press->renders.empty() ? 0 : at_press->renders.back().query;
        w.done = at_press->done;
    }
    uint32_t done_at_last_read = 0;  // renders done when `now` was read
    if (k.marked) {
        if (auto m = marks.before(g.last_request())) w.take(*m);  // `before` was the last read
        w.done = marks.done;
        done_at_last_read = marks.done;
    }
    auto own_done = [&] {
        for (const auto& [n, r] : w.renders)
            if (r.query != w.press_query) return w.done >= n;
        return false;
    };
    rusage ru0{};
    getrusage(RUSAGE_SELF, &ru0);
    const double x0 = cpu_ms_of(xserver_pid);
    for (;;) {
        const auto t = Clock::now();
        if (!changed && last_poll != Clock::time_point{} && run.polls.size() < 1'000'000) run.polls.push_back(ms(t - last_poll));
        last_poll = t;
        const bool waiting_for_own = k.marked && !own_done();
        if (!changed && !waiting_for_own && ms(t - t0) > limit_ms + grace_ms) {
            k.unchanged = true;
            break;
        }
        if (waiting_for_own && ms(t - t0) > limit_ms + grace_ms) {
            k.unchanged = !changed;
            break;  // its own render never came: missed
        }
        if (changed && !waiting_for_own && ms(t - last_change) > still_ms) break;
        if (ms(t - t0) > limit_ms + grace_ms + 3000) break;  // never still: give up on settling
        const bool differs = g.differs(now);
        const auto seen = Clock::now();
        if (k.marked) {
            if (auto m = marks.before(g.last_request())) w.take(*m, ms(seen - t0));
            w.done = marks.done;
        }
        if (differs) {
            if (k.marked) w.changes.push_back({ms(seen - t0), done_at_last_read, marks.begun});
            now = g.last_read();
            if (!changed) k.first = ms(seen - t0);
            if (keep_frames && k.frames.size() < 8) k.frames.emplace_back(ms(seen - t0), now);
            changed = true;
            last_change = seen;
            k.settled = ms(seen - t0);
        }
        done_at_last_read = marks.done;
        if (run.poll_costs.size() < 1'000'000) run.poll_costs.push_back(ms(Clock::now() - t));
        if (!differs) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    rusage ru1{};
    getrusage(RUSAGE_SELF, &ru1);
    auto cpu = [](const rusage& r) {
        return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1e3 + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e3;
    };
    run.watch_cpu_ms += cpu(ru1) - cpu(ru0);
    run.xserver_cpu_ms += cpu_ms_of(xserver_pid) - x0;
    run.watch_wall_ms += ms(Clock::now() - t0);
    if (k.marked) k.own = tovra::bench::keypress::attribute(w, limit_ms);
}

// Waits until the area has been still for `still`, at most `limit`.
void settle(Grabber& g, std::chrono::milliseconds still, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    std::string now = g.grab();
    auto since = Clock::now();
    while (Clock::now() < end && Clock::now() - since < still) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (g.differs(now)) {
            now = g.grab();
            since = Clock::now();
        }
    }
}

// The own results' render, begun to its first frame (rows, layout), from
// the app's stage marks; -1 without them.
double own_render_ms(const Keystroke& k) {
    using namespace tovra::bench::keypress;
    if (!k.marked || k.own.own_ms < 0) return -1;
    const auto it = k.own_watched.renders.find(k.own.own_render);
    if (it == k.own_watched.renders.end()) return -1;
    const auto& st = it->second.stages;
    if (st[RenderBegun] == 0 || st[FrameBegun] == 0) return -1;
    return static_cast<int32_t>(st[FrameBegun] - st[RenderBegun]) / 1000.0;
}

// The own render's first frame, in its steps (ms; -1: not marked): frame
// begun -> rows' paint begun, the rows' paint, rows' paint ended -> flushed;
// and how many frames the render sent.
struct FrameSteps {
    double to_rows = -1, rows = -1, to_flush = -1;
    int frames = -1;
};
FrameSteps own_frame_steps(const Keystroke& k) {
    using namespace tovra::bench::keypress;
    FrameSteps f;
    if (!k.marked || k.own.own_ms < 0) return f;
    const auto it = k.own_watched.renders.find(k.own.own_render);
    if (it == k.own_watched.renders.end()) return f;
    const auto& r = it->second;
    const auto& st = r.stages;
    auto step = [&](Stage a, Stage b) { return st[a] && st[b] ? static_cast<int32_t>(st[b] - st[a]) / 1000.0 : -1.0; };
    f.to_rows = step(FrameBegun, RowsPaintBegun);
    f.rows = step(RowsPaintBegun, RowsPaintEnded);
    f.to_flush = step(RowsPaintEnded, FrameEnded);
    if (r.frames_after) f.frames = static_cast<int>(r.frames_after - r.frames_before);
    return f;
}

Run type_queries(const std::string& name, Display* d, Grabber& g, const std::vector<std::string>& queries,
                 const Options& o, MarkReader& marks) {
    Run run{name, {}, {}, {}, 0, {}, {}, {}, 0, 0, 0};
    bool shot_taken = false;
    for (const auto& q : queries) {
        const double still = q.starts_with("f ") ? o.scoped_still_ms : o.still_ms;
        for (size_t i = 0; i < q.size(); ++i) {
            Keystroke k{q.substr(0, i + 1)};
            const std::optional<Marks> at_press = marks.start();
            const std::string before = g.grab();
            const auto [sym, shift] = keysym_of(q[i]);
            const auto t0 = Clock::now();
            k.press_us = std::chrono::duration_cast<std::chrono::microseconds>(t0.time_since_epoch()).count();
            press(d, sym, shift);
            const bool frames = !o.frames.empty() && run.keys.size() < 40;
            watch(g, before, t0, o.limit_ms, still, k, run, frames, marks, at_press);
            if (frames) {
                g.write_ppm(fs::path(o.frames) / (name + "-" + std::to_string(run.keys.size()) + "-0-before.ppm"), before);
                for (size_t f = 0; f < k.frames.size(); ++f) {
                    char at[32];
                    std::snprintf(at, sizeof at, "%.1fms", k.frames[f].first);
                    g.write_ppm(fs::path(o.frames) / (name + "-" + std::to_string(run.keys.size()) + "-" +
                                                      std::to_string(f + 1) + "-" + at + ".ppm"),
                                k.frames[f].second);
                }
                k.frames.clear();
            }
            if (o.verbose)
                std::printf("  %-6s %-16s first %8.2f ms  own %8.2f ms%s  own render seen %8.2f ms  late %8.2f ms"
                            "  settled %8.2f ms  render %6.2f ms  to rows %5.2f  rows %5.2f  to flush %5.2f"
                            "  frames %d  pressed at %.6f s\n",
                            name.c_str(), k.query.c_str(), k.first, k.marked ? k.own.own_ms : k.first,
                            k.marked ? (k.own.own == Attribution::Own::NoChange ? " (no change)"
                                        : k.own.own == Attribution::Own::Missed ? " (missed)" : "")
                                     : "",
                            k.marked ? k.own.own_seen_ms : -1.0, k.marked ? k.own.late_ms : -1.0, k.settled,
                            own_render_ms(k), own_frame_steps(k).to_rows, own_frame_steps(k).rows,
                            own_frame_steps(k).to_flush, own_frame_steps(k).frames,
                            std::chrono::duration<double>(t0.time_since_epoch()).count());
            run.keys.push_back(k);
        }
        if (!o.shot.empty() && !shot_taken) {
            g.write_ppm(fs::path(o.shot) / (name + ".ppm"));
            shot_taken = true;
        }
        for (size_t i = 0; i < q.size(); ++i) press(d, XK_BackSpace);
        settle(g, std::chrono::milliseconds(static_cast<int>(still)), std::chrono::seconds(3));
    }
    return run;
}

// p in [0, 1] over every keystroke; a missed one counts as +infinity.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(std::ceil(p * static_cast<double>(v.size())) - 1));
    return v[i];
}

std::string fmt_ms(double v) {
    if (std::isinf(v)) return "  missed";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%8.2f", v);
    return buf;
}

// a / b, or "missed" when either percentile is a missed keystroke: a ratio
// against a missed one would read as 0 or infinitely slow.
std::string fmt_ratio(double a, double b) {
    if (std::isinf(a) || std::isinf(b) || b <= 0) return "missed";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", a / b);
    return buf;
}

struct Summary {
    double p50 = 0, p90 = 0, p99 = 0;
    size_t n = 0, missed = 0, unchanged = 0;
};

// What is timed of a keystroke.
enum class Measure {
    First,    // the first change of any kind
    Settled,  // the last change
    Own,      // the first change of its own results (the first change, without marks)
    Late,     // the first change from a later search of the same query (marked keystrokes with one)
};

Summary summarise(const std::vector<Keystroke>& keys, Measure m, double limit_ms, bool (*pick)(const Keystroke&)) {
    std::vector<double> v;
    Summary s;
    for (const auto& k : keys) {
        if (!pick(k)) continue;
        if (m == Measure::Late) {
            if (!k.marked || !k.own.late_rendered) continue;
            if (k.own.late_ms < 0) ++s.unchanged;  // rendered, but the list looked the same
            else v.push_back(k.own.late_ms);
            continue;
        }
        if (m == Measure::Own && k.marked) {
            if (k.own.own == Attribution::Own::NoChange) {
                ++s.unchanged;
                continue;
            }
            const bool missed = k.own.own == Attribution::Own::Missed;
            v.push_back(missed ? INFINITY : k.own.own_ms);
            s.missed += missed;
            continue;
        }
        if (k.unchanged) {
            ++s.unchanged;
            continue;
        }
        const double x = m == Measure::Settled ? k.settled : k.first;
        const bool missed = m != Measure::Settled && x > limit_ms;
        v.push_back(missed ? INFINITY : x);
        s.missed += missed;
    }
    s.n = v.size();
    s.p50 = percentile(v, 0.50);
    s.p90 = percentile(v, 0.90);
    s.p99 = percentile(v, 0.99);
    return s;
}

// How the marked keystrokes were attributed, and the self-checks.
void print_attribution(const std::vector<Keystroke>& keys) {
    size_t marked = 0, frame = 0, later = 0, none = 0, missed = 0, late = 0, late_shown = 0, before = 0,
           before_keys = 0, drew_nothing = 0, flushed_then_drew = 0, kind = 0, several = 0, lost = 0, differs = 0;
    for (const auto& k : keys) {
        if (!k.marked) continue;
        ++marked;
        const Attribution& a = k.own;
        frame += a.own == Attribution::Own::RenderFrame;
        later += a.own == Attribution::Own::LaterFrame;
        none += a.own == Attribution::Own::NoChange;
        missed += a.own == Attribution::Own::Missed;
        late += a.late_rendered;
        late_shown += a.late_ms >= 0;
        before += a.before_own;
        before_keys += a.before_own > 0;
        drew_nothing += a.drew_nothing;
        flushed_then_drew += a.flushed_then_drew;
        kind += a.kind_differs;
        several += a.several_queries;
        lost += a.lost_renders;
        // Where the first change of any kind was not the own results' first change.
        differs += !k.unchanged && !(a.own_ms >= 0 && a.own_ms == k.first);
    }
    if (!marked) return;
    std::printf("  attribution of %zu marked keystrokes: own render's frame %zu, a later frame of the same results %zu,"
                " no visible change %zu, missed %zu\n",
                marked, frame, later, none, missed);
    std::printf("    later search of the query rendered %zu (its pixels changed: %zu); changes before the own results"
                " %zu in %zu keystrokes; first change of any kind not the own results' %zu\n",
                late, late_shown, before, before_keys, differs);
    std::printf("    self-checks (0 expected): change beside an own render that flushed no frame %zu; own results"
                " drawn only after their flushed render %zu; render kind differs %zu; several new queries %zu;"
                " renders unseen between reads %zu\n",
                drew_nothing, flushed_then_drew, kind, several, lost);
}

// Where the time of the own results' keystrokes went, from the stages the
// app marked on their renders (layout 2): each step from the press to the
// first change seen, p50/p90/p99 over the keystrokes that have it.
void print_stages(const std::vector<Keystroke>& keys) {
    using namespace tovra::bench::keypress;
    struct Step {
        const char* what;
        int from, to;  // stages; -1: the press, kStages: the change seen
    };
    static constexpr Step steps[] = {
        {"press -> key event in the app (X server, Qt)", -1, KeyEvent},
        {"key event -> search posted", KeyEvent, SearchPosted},
        {"search posted -> begun on its thread", SearchPosted, SearchBegun},
        {"search (the engine)", SearchBegun, SearchEnded},
        {"search ended -> answer on the main thread", SearchEnded, AnswerReceived},
        {"answer -> render begun", AnswerReceived, RenderBegun},
        {"render (rows, layout) -> frame begun", RenderBegun, FrameBegun},
        {"frame begun -> rows' paint begun", FrameBegun, RowsPaintBegun},
        {"rows' paint", RowsPaintBegun, RowsPaintEnded},
        {"rows' paint ended -> frame flushed", RowsPaintEnded, FrameEnded},
        {"frame flushed -> change seen (X server, poll)", FrameEnded, kStages},
        {"press -> change seen", -1, kStages},
    };
    std::vector<std::vector<double>> v(std::size(steps));
    size_t timed = 0;
    for (const auto& k : keys) {
        if (!k.marked || k.own.own_ms < 0 || k.own.own == Attribution::Own::Missed) continue;
        const auto it = k.own_watched.renders.find(k.own.own_render);
        if (it == k.own_watched.renders.end() || it->second.stages[FrameEnded] == 0) continue;
        ++timed;
        const auto& st = it->second.stages;
        const uint32_t press = static_cast<uint32_t>(k.press_us);
        const uint32_t seen = static_cast<uint32_t>(k.press_us + static_cast<int64_t>(k.own.own_ms * 1000));
        auto at = [&](int s) { return s < 0 ? press : s == kStages ? seen : st[static_cast<size_t>(s)]; };
        for (size_t i = 0; i < std::size(steps); ++i) {
            const uint32_t a = at(steps[i].from), b = at(steps[i].to);
            if (a == 0 || b == 0) continue;
            v[i].push_back(static_cast<int32_t>(b - a) / 1000.0);
        }
    }
    if (timed == 0) return;
    std::printf("  where the own results' time went (%zu keystrokes with the app's stage marks), ms:\n", timed);
    for (size_t i = 0; i < std::size(steps); ++i) {
        if (v[i].empty()) continue;
        std::printf("    %-48s %4zu  p50 %s  p90 %s  p99 %s\n", steps[i].what, v[i].size(),
                    fmt_ms(percentile(v[i], 0.5)).c_str(), fmt_ms(percentile(v[i], 0.9)).c_str(),
                    fmt_ms(percentile(v[i], 0.99)).c_str());
    }
}

void print(const char* what, const Summary& s) {
    std::printf("  %-44s %4zu keys  p50 %s  p90 %s  p99 %s ms  missed %zu  (no visible change %zu)\n", what, s.n,
                fmt_ms(s.p50).c_str(), fmt_ms(s.p90).c_str(), fmt_ms(s.p99).c_str(), s.missed, s.unchanged);
}

bool any(const Keystroke&) { return true; }
bool scoped_files(const Keystroke& k) { return k.query.starts_with("f ") && k.query.size() > 2; }

// With --dump: the process's mappings, and for the app what malloc holds
// (malloc_info, asked through gdb when it is there), as `<name>-<when>`.
void dump_memory(const Options& o, const std::string& name, const char* when, pid_t pid, bool is_app) {
    if (o.dump.empty()) return;
    const fs::path base = fs::path(o.dump) / (name + "-" + when);
    fs::create_directories(o.dump);
    {
        std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
        std::ofstream out(base.string() + ".smaps");
        out << in.rdbuf();
    }
    if (!is_app || std::system("command -v gdb >/dev/null 2>&1") != 0) return;
    const std::string xml = base.string() + ".malloc.xml";
    const std::string cmd = "gdb -q -batch -p " + std::to_string(pid) + " -ex 'call (void*)fopen(\"" + xml +
                            "\", \"w\")' -ex 'call (int)malloc_info(0, $1)' -ex 'call (int)fclose($1)' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "keypress bench: gdb could not read malloc_info\n");
}

// Starts `argv`, waits for its window, and types the queries into it.
std::optional<Run> measure(const std::string& name, const std::vector<std::string>& argv,
                           const std::vector<std::string>& env, bool by_pid, Display* d, const fs::path& logs,
                           const std::vector<std::string>& queries, const Options& o, Rect (*area)(Rect),
                           const std::string& dump_name) {
    const pid_t pid = spawn(argv, env, (logs / (name + ".out")).string(), (logs / (name + ".err")).string());
    if (pid <= 0) {
        std::fprintf(stderr, "keypress bench: %s did not start\n", name.c_str());
        return std::nullopt;
    }
    std::optional<Found> win;
    until([&] { return (win = window_of(d, by_pid ? pid : 0)).has_value(); }, std::chrono::seconds(30), std::chrono::milliseconds(5));
    if (!win) {
        std::fprintf(stderr, "keypress bench: no window from %s: %s\n", name.c_str(),
                     slurp(logs / (name + ".err")).c_str());
        kill(pid, SIGTERM);
        wait_for(pid, std::chrono::seconds(5));
        return std::nullopt;
    }
    Grabber g(d, area(win->r));
    if (!g.ok()) {
        std::fprintf(stderr, "keypress bench: no XShm image\n");
        kill(pid, SIGTERM);
        wait_for(pid, std::chrono::seconds(5));
        return std::nullopt;
    }
    // Warmed up the same way for both: started, one query typed and cleared.
    settle(g, std::chrono::milliseconds(1000), std::chrono::seconds(20));
    Options quiet = o;
    quiet.shot.clear();
    quiet.frames.clear();
    quiet.verbose = false;
    // The marks, when the app writes them: its first render wrote them already.
    MarkReader marks{d, win->id, XInternAtom(d, "_TOVRA_RENDERS", False), true};
    marks.on = marks.fetch().has_value();
    if (marks.on) XSelectInput(d, win->id, PropertyChangeMask);
    type_queries(name + "-warmup", d, g, {"warm"}, quiet, marks);
    settle(g, std::chrono::milliseconds(1000), std::chrono::seconds(20));
    const Memory idle = steady_memory_of(pid);
    dump_memory(o, dump_name, "idle", pid, by_pid);
    Run r = type_queries(name, d, g, queries, o, marks);
    settle(g, std::chrono::milliseconds(1500), std::chrono::seconds(10));  // what frees itself after a burst has
    r.idle = idle;
    r.after = steady_memory_of(pid);
    dump_memory(o, dump_name, "after", pid, by_pid);
    kill(pid, SIGTERM);
    wait_for(pid, std::chrono::seconds(5));
    return r;
}

// The panel's result list: below the 60 px search bar, above the 40 px
// footer, the body's left 310 px (the list column beside a detail pane; a list
// without a pane starts there too). The detail pane is left out: it follows
// the selected result and can be drawn a frame ahead of the list, while the
// list still shows the rows of the keystroke before; counting that frame
// would time a picture of the old results.
Rect tovra_area(Rect w) { return {w.x, w.y + 64, std::min(w.w, 310), w.h - 64 - 40}; }

// rofi's list: below its input bar (about 30 px in its default theme).
Rect rofi_area(Rect w) { return {w.x, w.y + 32, w.w, w.h - 32}; }

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--limit-ms" && more) o.limit_ms = std::stod(argv[++i]);
        else if (a == "--queries" && more) o.queries = std::stoul(argv[++i]);
        else if (a == "--apps" && more) o.apps = std::stoul(argv[++i]);
        else if (a == "--only" && more) o.only = argv[++i];
        else if (a == "--shot" && more) o.shot = argv[++i];
        else if (a == "--dump" && more) o.dump = argv[++i];
        else if (a == "--app" && more && std::strchr(argv[i + 1], '=')) {
            const std::string v = argv[++i];
            o.apps_to_run.emplace_back(v.substr(0, v.find('=')), v.substr(v.find('=') + 1));
        }
        else if (a == "--frames" && more) o.frames = argv[++i];
        else if (a == "--verbose") o.verbose = true;
        else if (a == "--tovra" && more) o.tovra = argv[++i];
        else if (a == "--base" && more) o.base = argv[++i];
        else if (a == "--rounds" && more) o.rounds = std::max<size_t>(1, std::stoul(argv[++i]));
        else if (a == "--no-marks") o.marks = false;
        else {
            std::fprintf(stderr,
                         "usage: %s [--limit-ms N] [--queries N] [--apps N] [--only tovra|rofi] [--app NAME=PATH]..."
                         " [--shot DIR] [--dump DIR] [--frames DIR] [--verbose] [--tovra PATH] [--base PATH] [--rounds N] [--no-marks]\n",
                         argv[0]);
            return 2;
        }
    }
    std::vector<std::string> queries = tovra::bench::typed_queries();
    queries.push_back("port 80");  // the listening ports, read anew on each keystroke
    queries.erase(std::remove_if(queries.begin(), queries.end(),
                                 [](const std::string& q) {
                                     return std::any_of(q.begin(), q.end(),
                                                        [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
                                 }),
                  queries.end());
    // The first N queries; beyond the list, the list again from its start.
    if (o.queries && !queries.empty()) {
        const size_t n = queries.size();
        queries.reserve(o.queries);
        for (size_t i = n; i < o.queries; ++i) queries.push_back(queries[i % n]);
        queries.resize(o.queries);
    }

    tovra::bench::LoadSize size;
    size.apps = o.apps;
    const tovra::bench::Load load = tovra::bench::make_load(size);  // also points our environment at it
    struct Cleanup {
        const tovra::bench::Load& l;
        ~Cleanup() { tovra::bench::remove_load(l); }
    } cleanup{load};
    std::ofstream(load.data_dir / "config.json") << R"({"onboarding_done": true})";
    const fs::path logs = load.root / "logs";
    fs::create_directories(logs);
    fs::create_directories(load.root / "cache");

    Xvfb x({"1280x800x24"});
    if (x.display().empty()) {
        std::fprintf(stderr, "keypress bench: Xvfb did not start: %s\n", x.log().c_str());
        return 1;
    }
    xserver_pid = x.pid();
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });  // windows come and go while looked at
    Display* d = XOpenDisplay(x.display().c_str());
    if (!d || !XShmQueryExtension(d)) {
        std::fprintf(stderr, "keypress bench: no display or no XShm on %s\n", x.display().c_str());
        return 1;
    }
    const std::vector<std::string> env = {"DISPLAY=" + x.display(), "XDG_CACHE_HOME=" + (load.root / "cache").string(),
                                          "WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "LANG=C.UTF-8"};
    struct Program {
        std::string name;
        std::vector<std::string> argv, env;
        bool by_pid;
        Rect (*area)(Rect);
    };
    std::vector<Program> programs;
    if (o.only.empty() || o.only == "tovra") {
        auto e = env;
        e.push_back("QT_QPA_PLATFORM=xcb");
        e.push_back("TOVRA_DRY_RUN=1");
        if (o.marks) e.push_back("TOVRA_RENDER_MARKS=1");
        if (o.apps_to_run.empty()) {
            o.apps_to_run.emplace_back("tovra", o.tovra);
            if (!o.base.empty()) o.apps_to_run.emplace_back("base", o.base);
        }
        for (const auto& [app, binary] : o.apps_to_run) programs.push_back({app, {binary}, e, true, tovra_area});
    }
    if (o.only.empty() || o.only == "rofi") programs.push_back({"rofi", {"rofi", "-show", "drun"}, env, false, rofi_area});
    // Each round runs every program once, in an order that rotates, so that
    // what the machine does meanwhile falls on all of them alike. The
    // keystrokes of all rounds are pooled; each round's p50 is printed too.
    std::vector<Run> runs;  // one per program, in `programs` order
    std::map<std::string, std::vector<double>> round_p50;
    for (const auto& p : programs) runs.push_back(Run{p.name, {}, {}, {}, 0, {}, {}, {}, 0, 0, 0});
    for (size_t round = 0; round < o.rounds; ++round) {
        for (size_t k = 0; k < programs.size(); ++k) {
            const size_t at = (k + round) % programs.size();
            const Program& p = programs[at];
            const std::string dump_name = o.rounds > 1 ? p.name + "-round" + std::to_string(round + 1) : p.name;
            auto r = measure(p.name, p.argv, p.env, p.by_pid, d, logs, queries, o, p.area, dump_name);
            if (!r) return 1;
            Run& all = runs[at];
            all.rounds.emplace_back(r->idle, r->after);
            round_p50[p.name].push_back(summarise(r->keys, Measure::Own, o.limit_ms, any).p50);
            all.keys.insert(all.keys.end(), r->keys.begin(), r->keys.end());
            all.polls.insert(all.polls.end(), r->polls.begin(), r->polls.end());
            all.poll_costs.insert(all.poll_costs.end(), r->poll_costs.begin(), r->poll_costs.end());
            all.watch_wall_ms += r->watch_wall_ms;
            all.watch_cpu_ms += r->watch_cpu_ms;
            all.xserver_cpu_ms += r->xserver_cpu_ms;
        }
    }
    XCloseDisplay(d);
    // Memory swings between runs of one build (where the allocator's
    // arenas happen to fall), so each figure is the median over the rounds.
    for (auto& r : runs) {
        auto median = [&](auto pick) {
            std::vector<double> v;
            for (const auto& m : r.rounds) v.push_back(pick(m));
            if (v.empty()) return 0.0;
            std::sort(v.begin(), v.end());
            return (v[(v.size() - 1) / 2] + v[v.size() / 2]) / 2;
        };
        r.idle = {median([](const auto& m) { return m.first.anon; }), median([](const auto& m) { return m.first.rss; }),
                  median([](const auto& m) { return m.first.pss; }), 0, 0};
        r.after = {median([](const auto& m) { return m.second.anon; }),
                   median([](const auto& m) { return m.second.rss; }),
                   median([](const auto& m) { return m.second.pss; }), 0, 0};
        r.growth = median([](const auto& m) { return m.second.anon - m.first.anon; });
    }

    std::printf("key press (XTest) -> first change of the results pixels (XShm), %zu queries, limit %.0f ms, %zu round(s)\n",
                queries.size(), o.limit_ms, o.rounds);
    std::map<std::string, Summary> first, any_change;  // the timed figure, and the first change of any kind
    std::map<std::string, bool> marked_run;
    for (const auto& r : runs) {
        std::printf("%s\n", r.name.c_str());
        const bool marked = std::any_of(r.keys.begin(), r.keys.end(), [](const Keystroke& k) { return k.marked; });
        first[r.name] = summarise(r.keys, Measure::Own, o.limit_ms, any);
        any_change[r.name] = summarise(r.keys, Measure::First, o.limit_ms, any);
        marked_run[r.name] = marked;
        if (marked) {
            print("key press -> own results' first pixels", first[r.name]);
            print("key press -> first pixels, any change (as unmarked)", any_change[r.name]);
            print("late results (refresh, file stream) -> pixels", summarise(r.keys, Measure::Late, o.limit_ms, any));
            // Where the own results' time goes: until the render of its search
            // was first seen begun (search and hand-over to the main thread),
            // and from there to its pixels (the render and the X server).
            std::vector<double> to_render, render_to_pixels;
            for (const auto& k : r.keys)
                if (k.marked && k.own.own_ms >= 0 && k.own.own_seen_ms >= 0) {
                    to_render.push_back(k.own.own_seen_ms);
                    render_to_pixels.push_back(k.own.own_ms - k.own.own_seen_ms);
                }
            std::printf("    of which press -> own render seen begun p50 %.2f  p90 %.2f  p99 %.2f ms;"
                        " render seen -> own pixels p50 %.2f  p90 %.2f  p99 %.2f ms (%zu keys)\n",
                        percentile(to_render, 0.5), percentile(to_render, 0.9), percentile(to_render, 0.99),
                        percentile(render_to_pixels, 0.5), percentile(render_to_pixels, 0.9),
                        percentile(render_to_pixels, 0.99), to_render.size());
        } else {
            print("key press -> first pixels (no marks)", first[r.name]);
        }
        print("key press -> settled (last change)", summarise(r.keys, Measure::Settled, o.limit_ms, any));
        if (o.rounds > 1) {
            std::printf("  %s p50 of each round:", marked ? "own results' first pixels" : "first pixels");
            for (double v : round_p50[r.name]) std::printf(" %s", fmt_ms(v).c_str());
            std::printf(" ms\n");
        }
        std::printf("  poll period (the resolution) p50 %.3f  p99 %.3f  max %.3f ms over %zu polls;"
                    " one poll costs p50 %.3f  p99 %.3f ms; while watching, this process used %.0f%% of a core"
                    " and the X server %.0f%% (the program's own drawing included)\n",
                    percentile(r.polls, 0.5), percentile(r.polls, 0.99), percentile(r.polls, 1.0), r.polls.size(),
                    percentile(r.poll_costs, 0.5), percentile(r.poll_costs, 0.99),
                    r.watch_wall_ms > 0 ? 100.0 * r.watch_cpu_ms / r.watch_wall_ms : 0.0,
                    r.watch_wall_ms > 0 ? 100.0 * r.xserver_cpu_ms / r.watch_wall_ms : 0.0);
        if (r.name != "rofi") {
            print("file queries (f ...) -> own results' first pixels", summarise(r.keys, Measure::Own, o.limit_ms, scoped_files));
            if (marked)
                print("file queries (f ...) -> late results (files)", summarise(r.keys, Measure::Late, o.limit_ms, scoped_files));
            print("file queries (f ...) -> settled (files shown)", summarise(r.keys, Measure::Settled, o.limit_ms, scoped_files));
        }
        print_attribution(r.keys);
        print_stages(r.keys);
        std::printf("  memory idle (loaded, warmed up): private anonymous %.1f MB, RSS %.1f MB, PSS %.1f MB\n",
                    r.idle.anon, r.idle.rss, r.idle.pss);
        std::printf("  memory after %zu queries: private anonymous %.1f MB (%+.1f MB), RSS %.1f MB, PSS %.1f MB\n",
                    queries.size(), r.after.anon, r.growth, r.after.rss, r.after.pss);
        if (r.rounds.size() > 1) {
            std::printf("  private anonymous idle / growth of each round:");
            for (const auto& [idle, after] : r.rounds) std::printf("  %.1f / %+.1f", idle.anon, after.anon - idle.anon);
            std::printf(" MB\n");
        }
        std::printf("  private anonymous readings over two seconds, lowest to highest, each round: idle");
        for (const auto& [idle, after] : r.rounds) std::printf(" %.1f-%.1f", idle.anon_low, idle.anon_high);
        std::printf(", after");
        for (const auto& [idle, after] : r.rounds) std::printf(" %.1f-%.1f", after.anon_low, after.anon_high);
        std::printf(" MB\n");
        std::string missed, unchanged;
        for (const auto& k : r.keys) {
            const bool none = k.marked ? k.own.own == Attribution::Own::NoChange : k.unchanged;
            const bool miss = k.marked ? k.own.own == Attribution::Own::Missed : !k.unchanged && k.first > o.limit_ms;
            if (none) unchanged += " \"" + k.query + "\"";
            else if (miss) missed += " \"" + k.query + "\"";
        }
        if (!missed.empty()) std::printf("    missed (shown after %.0f ms):%s\n", o.limit_ms, missed.c_str());
        if (!unchanged.empty()) std::printf("    no visible change:%s\n", unchanged.c_str());
    }
    if (first.count("base") && first.count("tovra")) {
        const auto& t = any_change["tovra"];
        const auto& b = any_change["base"];
        std::printf("ratio tovra / base, first change of any kind: p50 %s  p90 %s  p99 %s\n",
                    fmt_ratio(t.p50, b.p50).c_str(), fmt_ratio(t.p90, b.p90).c_str(), fmt_ratio(t.p99, b.p99).c_str());
        if (marked_run["tovra"] && marked_run["base"])
            std::printf("ratio tovra / base, own results: p50 %s  p90 %s  p99 %s\n",
                        fmt_ratio(first["tovra"].p50, first["base"].p50).c_str(),
                        fmt_ratio(first["tovra"].p90, first["base"].p90).c_str(),
                        fmt_ratio(first["tovra"].p99, first["base"].p99).c_str());
    }
    if (first.count("rofi")) {
        const auto& f = first["rofi"];
        for (const auto& [app, t] : first) {
            if (app == "rofi") continue;
            const char* what = marked_run[app] ? "own results" : "first change";
            std::printf("ratio %s / rofi, %s: p50 %s (target <= 0.50)  p90 %s  p99 %s;  %s p99 %s ms (target <= 16)\n",
                        app.c_str(), what, fmt_ratio(t.p50, f.p50).c_str(), fmt_ratio(t.p90, f.p90).c_str(),
                        fmt_ratio(t.p99, f.p99).c_str(), app.c_str(), fmt_ms(t.p99).c_str());
            if (marked_run[app]) {
                const auto& a = any_change[app];
                std::printf("ratio %s / rofi, first change of any kind: p50 %s  p90 %s  p99 %s\n", app.c_str(),
                            fmt_ratio(a.p50, f.p50).c_str(), fmt_ratio(a.p90, f.p90).c_str(),
                            fmt_ratio(a.p99, f.p99).c_str());
            }
        }
    }
    const auto rofi_run = std::find_if(runs.begin(), runs.end(), [](const Run& r) { return r.name == "rofi"; });
    if (rofi_run != runs.end()) {
        const Memory& fi = rofi_run->idle;
        for (const auto& r : runs) {
            if (r.name == "rofi") continue;
            std::printf("memory %s / rofi, idle: private anonymous %.2f  RSS %.2f  PSS %.2f;  growth after the queries"
                        " %+.1f MB against %+.1f MB\n",
                        r.name.c_str(), r.idle.anon / fi.anon, r.idle.rss / fi.rss, r.idle.pss / fi.pss,
                        r.growth, rofi_run->growth);
        }
    }
    return 0;
}
