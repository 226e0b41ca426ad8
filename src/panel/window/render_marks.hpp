#pragma once
// Marks on the panel's X window that say which results its frames show, for
// the key-press benchmark, which reads them between its reads of the screen.
// Off unless TOVRA_RENDER_MARKS is set (to anything but "0") and the panel
// is on X11.
//
// The window property _TOVRA_RENDERS (CARDINAL, 32 bits) holds:
//   [0] layout (2)  [1] last render begun  [2] last render done  [3] frames so far
//   then the last 8 renders, oldest first, 16 numbers each:
//     render number, query number (Launcher::applied_query), generation,
//     kind, frames before the render, frames after it (0 while it runs),
//     then when its stages went by (the low 32 bits of the steady clock,
//     CLOCK_MONOTONIC, in microseconds; 0: not known), in the order they
//     happen: the key event before its search reached the window, the search
//     posted, begun and ended on a background thread, its answer on the main
//     thread, the render begun, and of the render's first frame: its start,
//     the rows' paint begun and ended (0 when the frame did not paint them),
//     the frame painted and flushed.
// kind: 1 the first render of this query's results (the query's own search),
// 2 a later search of the same query (the refresh, a file stream), 3 the
// same results drawn again. A frame is one UpdateRequest of the window (a
// paint and a flush). Each mark is written on the toolkit's own X connection
// after what came before it: the pixels of every frame before a "done" mark
// reach the server ahead of it, those of a render's frames after its
// "begun" mark. All numbers wrap at 2^32.

#include <array>
#include <cstdint>
#include <memory>

namespace tovra::panel {

class RenderMarks {
public:
    static constexpr size_t kRenders = 8;
    static constexpr size_t kHeader = 4;
    static constexpr size_t kFields = 16;
    enum Kind : uint32_t { OwnSearch = 1, LaterSearch = 2, SameResults = 3 };
    // The stages' places in a render's numbers.
    enum Stage : size_t {
        Key = 6, Posted, Started, Ended, Answered, RenderBegun, FrameBegun, RowsPaintBegun, RowsPaintEnded, FrameEnded
    };
    // Steady-clock microseconds as a stage holds them.
    static uint32_t stamp(int64_t us) { return static_cast<uint32_t>(us); }
    static int64_t now_us();

    // Whether TOVRA_RENDER_MARKS asks for them.
    static bool wanted();
    // Marks on the X window, or none when the toolkit has no X connection.
    static std::unique_ptr<RenderMarks> on_x11(uint32_t window);

    // A frame begins and ends; `rows` is when the rows were last painted.
    void frame_begun();
    void frame_handled(int64_t rows_begun = 0, int64_t rows_ended = 0);
    // `before`: the stages up to the render's start, by Stage from Key.
    void begin(uint64_t query, uint64_t generation, const std::array<int64_t, 6>& before = {});
    void end();

    // The property's numbers as they stand; the first `size()` are written.
    const uint32_t* data() const { return values_.data(); }
    static constexpr size_t size() { return kHeader + kRenders * kFields; }

    RenderMarks() = default;
    virtual ~RenderMarks() = default;

protected:
    // `flush`: send it now; else it goes out with what the toolkit sends next
    // (the render's frames), in order.
    virtual void write(bool flush) { (void)flush; }

private:
    uint32_t* newest() { return values_.data() + kHeader + (kRenders - 1) * kFields; }

    std::array<uint32_t, kHeader + kRenders * kFields> values_{2};
    int64_t frame_begun_at_ = 0;
    bool in_render_ = false;  // between begin and end
    uint32_t frames_ = 0;
    uint32_t renders_ = 0;
    uint64_t last_query_ = 0;
    uint64_t last_generation_ = 0;
    bool any_ = false;
};

}  // namespace tovra::panel
