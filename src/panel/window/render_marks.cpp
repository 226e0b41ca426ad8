/*
 * Keeps the latest renders in one array and publishes the whole array as an X window property.
 * begin() opens a record at the end of the ring, the first frame handled before end() fills in its
 * paint times, and end() closes the record and flushes. Frames outside a render only raise a
 * counter, which the next begin() or end() writes out.
 */
#include "panel/window/render_marks.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <xcb/xcb.h>

#include "panel/window/qt_window_system.hpp"

namespace tovra::panel {

namespace {

// Written with the toolkit's connection, so each mark is ordered after the
// frames the toolkit sent before it.
class X11RenderMarks final : public RenderMarks {
public:
    X11RenderMarks(xcb_connection_t* c, xcb_window_t w, xcb_atom_t a) : c_(c), window_(w), atom_(a) {}

protected:
    void write(bool flush) override {
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, atom_, XCB_ATOM_CARDINAL, 32,
                            static_cast<uint32_t>(size()), data());
        if (flush) xcb_flush(c_);
    }

private:
    xcb_connection_t* c_;
    xcb_window_t window_;
    xcb_atom_t atom_;
};

}  // namespace

bool RenderMarks::wanted() {
    const char* v = std::getenv("TOVRA_RENDER_MARKS");
    return v && *v && std::strcmp(v, "0") != 0;
}

std::unique_ptr<RenderMarks> RenderMarks::on_x11(uint32_t window) {
    if (!window) return nullptr;
    xcb_connection_t* c = QtWindowSystem::toolkit_connection();
    if (!c) return nullptr;
    static constexpr char name[] = "_TOVRA_RENDERS";
    // Waits for the server's reply; the 0 has the atom created if it does not exist yet, and the
    // length leaves out the terminating null.
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
    if (!r) return nullptr;
    const xcb_atom_t atom = r->atom;
    std::free(r);
    return std::make_unique<X11RenderMarks>(c, window, atom);
}

int64_t RenderMarks::now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void RenderMarks::begin(uint64_t query, uint64_t generation, const std::array<int64_t, 6>& before) {
    // any_ makes the very first render OwnSearch even when its query is 0, the initial
    // last_query_.
    const uint32_t kind = !any_ || query != last_query_ ? OwnSearch
                          : generation != last_generation_ ? LaterSearch
                                                           : SameResults;
    any_ = true;
    in_render_ = true;
    last_query_ = query;
    last_generation_ = generation;
    uint32_t* ring = values_.data() + kHeader;
    // Drops the oldest record by moving the other seven down one place; the ranges overlap, hence
    // memmove.
    std::memmove(ring, ring + kFields, (kRenders - 1) * kFields * sizeof(uint32_t));
    uint32_t* rec = newest();
    std::fill(rec, rec + kFields, 0u);
    rec[0] = ++renders_;
    rec[1] = static_cast<uint32_t>(query);
    rec[2] = static_cast<uint32_t>(generation);
    rec[3] = kind;
    rec[4] = frames_;
    rec[5] = 0;
    for (size_t i = 0; i < before.size(); ++i) rec[Key + i] = before[i] ? stamp(before[i]) : 0;
    // Slot 2 still holds the previous render until end(): during render 5 a reader sees 5 and 4.
    values_[1] = renders_;
    values_[3] = frames_;
    write(false);
}

void RenderMarks::frame_begun() { frame_begun_at_ = now_us(); }

void RenderMarks::frame_handled(int64_t rows_begun, int64_t rows_ended) {
    ++frames_;
    uint32_t* rec = newest();
    // A nonzero FrameEnded means the first frame is already recorded, so later frames of this
    // render leave its times alone.
    if (!in_render_ || rec[FrameEnded] != 0 || !frame_begun_at_) return;
    rec[FrameBegun] = stamp(frame_begun_at_);
    // An earlier rows time belongs to a previous frame, so both row stamps stay 0.
    if (rows_begun >= frame_begun_at_) {
        rec[RowsPaintBegun] = stamp(rows_begun);
        rec[RowsPaintEnded] = stamp(rows_ended);
    }
    rec[FrameEnded] = stamp(now_us());
}

void RenderMarks::end() {
    in_render_ = false;
    values_[kHeader + (kRenders - 1) * kFields + 5] = frames_;
    values_[2] = renders_;
    values_[3] = frames_;
    write(true);
}

}  // namespace tovra::panel
