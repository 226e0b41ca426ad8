#pragma once
// Marks on the panel's X window that say which results its frames show, for
// the key-press benchmark, which reads them between its reads of the screen.
// Off unless TOVRA_RENDER_MARKS is set (to anything but "0") and the panel
// is on X11.
//
// The window property _TOVRA_RENDERS (CARDINAL, 32 bits) holds:
//   [0] layout (1)  [1] last render begun  [2] last render done  [3] frames so far
//   then the last 8 renders, oldest first, 6 numbers each:
//     render number, query number (Launcher::applied_query), generation,
//     kind, frames before the render, frames after it (0 while it runs)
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
    static constexpr size_t kFields = 6;
    enum Kind : uint32_t { OwnSearch = 1, LaterSearch = 2, SameResults = 3 };

    // Whether TOVRA_RENDER_MARKS asks for them.
    static bool wanted();
    // Marks on the X window, or none when the toolkit has no X connection.
    static std::unique_ptr<RenderMarks> on_x11(uint32_t window);

    void frame_handled() { ++frames_; }
    void begin(uint64_t query, uint64_t generation);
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
    std::array<uint32_t, kHeader + kRenders * kFields> values_{1};
    uint32_t frames_ = 0;
    uint32_t renders_ = 0;
    uint64_t last_query_ = 0;
    uint64_t last_generation_ = 0;
    bool any_ = false;
};

}  // namespace tovra::panel
