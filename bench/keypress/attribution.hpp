#pragma once
// Which search a change of the result list's pixels belongs to, from the
// marks the app writes on its window around each render when
// TOVRA_RENDER_MARKS is set (layout in src/panel/window/render_marks.hpp).
//
// The app writes "render n begun" before a render's frames and "render n
// done" after them, on the connection it draws with, so the X server takes
// them in that order. The benchmark knows how many renders the server had
// begun and done at each of its reads of the screen. The pixels new in a read
// therefore come from frames sent after the renders done at the read before
// it, and from no render begun after the read itself. A
// keystroke's own render is the first render after the press of the query
// that the press asked for (the newest query rendered after it); a later
// render of that query with another generation (the refresh, a file stream)
// brings late results. No toolkit and no X here: the logic is tested alone.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace tovra::bench::keypress {

// The stages of a render that layout 2 times (steady-clock microseconds,
// low 32 bits; 0: not known), in the order they go by.
enum Stage : size_t {
    KeyEvent, SearchPosted, SearchBegun, SearchEnded, AnswerReceived, RenderBegun, FrameBegun, RowsPaintBegun,
    RowsPaintEnded, FrameEnded, kStages
};

// One render as the app marked it.
struct RenderMark {
    uint32_t render = 0, query = 0, generation = 0, kind = 0, frames_before = 0, frames_after = 0;
    std::array<uint32_t, kStages> stages{};  // all 0 in layout 1
    bool operator==(const RenderMark&) const = default;
};
enum Kind : uint32_t { OwnSearch = 1, LaterSearch = 2, SameResults = 3 };

// The property as read once.
struct Marks {
    uint32_t begun = 0, done = 0, frames = 0;
    std::vector<RenderMark> renders;  // the last few, oldest first
};

// The property's numbers (as Xlib returns 32-bit items: one long each);
// none when the layout is not the one known here.
// Layout 1 has 6 numbers a render; layout 2 adds the stages.
inline std::optional<Marks> parse_marks(const unsigned long* v, size_t n) {
    constexpr size_t header = 4;
    if (n < header || (v[0] != 1 && v[0] != 2)) return std::nullopt;
    const size_t fields = v[0] == 1 ? 6 : 6 + kStages;
    if ((n - header) % fields != 0) return std::nullopt;
    Marks m;
    m.begun = static_cast<uint32_t>(v[1]);
    m.done = static_cast<uint32_t>(v[2]);
    m.frames = static_cast<uint32_t>(v[3]);
    for (size_t i = header; i + fields <= n; i += fields) {
        RenderMark r{static_cast<uint32_t>(v[i]),     static_cast<uint32_t>(v[i + 1]),
                     static_cast<uint32_t>(v[i + 2]), static_cast<uint32_t>(v[i + 3]),
                     static_cast<uint32_t>(v[i + 4]), static_cast<uint32_t>(v[i + 5])};
        for (size_t k = 6; k < fields; ++k) r.stages[k - 6] = static_cast<uint32_t>(v[i + k]);
        if (r.render != 0) m.renders.push_back(r);  // slots not used yet
    }
    return m;
}

// A change of the area seen after the press.
struct Change {
    double ms = 0;             // after the press
    uint32_t done_before = 0;  // renders done at the previous read of the area
    uint32_t begun_after = 0;  // renders begun at this read
};

// What one keystroke's watch saw.
struct Watched {
    uint32_t press_begun = 0;  // renders begun, read before the area was read ahead of the press
    uint32_t press_query = 0;  // the query of that last render (0: none yet)
    std::map<uint32_t, RenderMark> renders;  // every render after the press seen, as last read
    uint32_t done = 0;                       // renders done at the last read of the screen
    std::vector<Change> changes;
    // When each render after the press was first seen begun (ms after the
    // press; only for reads made with a time).
    std::map<uint32_t, double> seen_ms;

    // Takes in the renders of one read of the marks, made `at_ms` after the press.
    void take(const Marks& m, double at_ms = -1) {
        for (const auto& r : m.renders)
            if (r.render > press_begun) {
                renders[r.render] = r;
                if (at_ms >= 0) seen_ms.emplace(r.render, at_ms);
            }
    }
};

struct Attribution {
    enum class Own {
        Missed,       // its render did not come, or its pixels came after the limit
        NoChange,     // rendered; the list looked as before until the watch ended
        RenderFrame,  // the list changed with the own render's frame
        LaterFrame,   // ... with a frame after it, before any later search (icons, a late layout)
    };
    Own own = Own::Missed;
    double own_ms = -1;   // first change of the own results; -1: none
    double late_ms = -1;  // first change from a later search of the same query; -1: none
    bool late_rendered = false;  // a later search of the query was rendered
    size_t before_own = 0;       // changes before the own results were drawn (the old results' late ones)
    uint32_t own_render = 0;     // 0: none came
    // When the own render was first seen begun: the search's results had
    // reached the main thread by then (the rest is the render's).
    double own_seen_ms = -1;
    // Self-checks: a change in the own render's window although it flushed
    // no frame (not counted as its own), and pixels of a render that flushed
    // a frame coming only after it was marked done.
    bool drew_nothing = false;
    bool flushed_then_drew = false;
    bool kind_differs = false;     // the app's own kind for the render says otherwise
    bool several_queries = false;  // more than one new query rendered (the press's is the newest)
    bool lost_renders = false;     // renders went by between two reads, unseen
};

inline Attribution attribute(const Watched& w, double limit_ms) {
    Attribution a;
    std::optional<uint32_t> query;  // the newest query rendered after the press
    std::set<uint32_t> queries;
    uint32_t expect = w.press_begun + 1;
    for (const auto& [n, r] : w.renders) {
        if (n != expect) a.lost_renders = true;
        expect = n + 1;
        if (r.query != w.press_query) {
            query = r.query;
            queries.insert(r.query);
        }
    }
    a.several_queries = queries.size() > 1;
    const RenderMark* own = nullptr;
    const RenderMark* late = nullptr;
    if (query) {
        for (const auto& [n, r] : w.renders) {
            if (r.query != *query) continue;
            if (!own) own = &r;
            else if (r.generation != own->generation) {
                late = &r;
                break;
            }
        }
    }
    if (own) {
        a.own_render = own->render;
        if (auto it = w.seen_ms.find(own->render); it != w.seen_ms.end()) a.own_seen_ms = it->second;
        a.kind_differs = own->kind != OwnSearch;
        a.late_rendered = late != nullptr;
    }
    const bool own_done = own && w.done >= own->render;
    const bool own_flushed = own_done && own->frames_after != own->frames_before;
    for (const auto& c : w.changes) {
        if (!own || c.begun_after < own->render) {
            ++a.before_own;
        } else if (c.done_before >= own->render) {
            if (late && c.begun_after >= late->render) {
                if (a.late_ms < 0) a.late_ms = c.ms;
            } else if (a.own_ms < 0) {
                a.own_ms = c.ms;
                a.own = Attribution::Own::LaterFrame;
            }
        } else if (own_done && !own_flushed) {
            a.drew_nothing = true;
            ++a.before_own;
        } else if (a.own_ms < 0) {
            a.own_ms = c.ms;
            a.own = Attribution::Own::RenderFrame;
        }
    }
    a.flushed_then_drew = a.own == Attribution::Own::LaterFrame && own_flushed;
    if (a.own_ms > limit_ms) a.own = Attribution::Own::Missed;
    else if (a.own_ms < 0) a.own = own_done ? Attribution::Own::NoChange : Attribution::Own::Missed;
    return a;
}

}  // namespace tovra::bench::keypress
