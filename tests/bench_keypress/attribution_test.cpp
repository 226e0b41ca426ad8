// Which search a change of the result list's pixels is counted for, from the
// render marks around it.

#include "bench/keypress/attribution.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using tovra::bench::keypress::Attribution;
using tovra::bench::keypress::attribute;
using tovra::bench::keypress::Change;
using tovra::bench::keypress::LaterSearch;
using tovra::bench::keypress::Marks;
using tovra::bench::keypress::OwnSearch;
using tovra::bench::keypress::parse_marks;
using tovra::bench::keypress::RenderMark;
using tovra::bench::keypress::SameResults;
using tovra::bench::keypress::Watched;
using Own = Attribution::Own;

// The press came after render 5, which showed query 3.
Watched pressed() {
    Watched w;
    w.press_begun = 5;
    w.press_query = 3;
    w.done = 5;
    return w;
}

void rendered(Watched& w, RenderMark r) {
    w.renders[r.render] = r;
    w.done = std::max(w.done, r.render);
}

struct Case {
    std::string name;
    Watched w;
    Own own;
    double own_ms, late_ms;
    size_t before_own = 0;
    bool drew_nothing = false, flushed_then_drew = false, several = false, lost = false;
};

TEST(KeypressAttribution, ChangesCountForTheSearchWhoseFramesBroughtThem) {
    std::vector<Case> cases;
    {
        Case c{"own render draws", pressed(), Own::RenderFrame, 8, -1};
        rendered(c.w, {6, 4, 10, OwnSearch, 20, 21});
        c.w.changes = {{8, 5, 6}};
        cases.push_back(c);
    }
    {
        // The previous query's file stream lands just after the press: the
        // old attribution would time the keystroke at 2 ms.
        Case c{"old results change first", pressed(), Own::RenderFrame, 9, -1, 1};
        rendered(c.w, {6, 3, 9, LaterSearch, 20, 21});
        rendered(c.w, {7, 4, 10, OwnSearch, 21, 22});
        c.w.changes = {{2, 5, 6}, {9, 6, 7}};
        cases.push_back(c);
    }
    {
        // The own render draws nothing visible; the refresh brings files 300 ms later.
        Case c{"no change, then late results", pressed(), Own::NoChange, -1, 300};
        rendered(c.w, {6, 4, 10, OwnSearch, 20, 21});
        rendered(c.w, {7, 4, 11, SameResults, 21, 21});
        rendered(c.w, {8, 4, 12, LaterSearch, 21, 22});
        c.w.changes = {{300, 8, 8}};
        cases.push_back(c);
    }
    {
        Case c{"own render never came", pressed(), Own::Missed, -1, -1};
        c.w.changes = {};
        cases.push_back(c);
    }
    {
        // Begun, not done when the watch ended: not "no change".
        Case c{"own render still running", pressed(), Own::Missed, -1, -1};
        c.w.renders[6] = {6, 4, 10, OwnSearch, 20, 0};
        c.w.done = 5;
        cases.push_back(c);
    }
    {
        Case c{"own pixels after the limit", pressed(), Own::Missed, 620, -1};
        rendered(c.w, {6, 4, 10, OwnSearch, 20, 21});
        c.w.changes = {{620, 5, 6}};
        cases.push_back(c);
    }
    {
        // A change in the own render's window, but that render flushed no
        // frame: something else drew it.
        Case c{"change beside a render with no frame", pressed(), Own::NoChange, -1, -1, 1, true};
        rendered(c.w, {6, 4, 10, OwnSearch, 20, 20});
        c.w.changes = {{7, 5, 6}};
        cases.push_back(c);
    }
    {
        // Icons decoded after the rows: a later frame of the same results.
        Case c{"a later frame of the own results", pressed(), Own::LaterFrame, 40, -1, 0, false, true};
        rendered(c.w, {6, 4, 10, OwnSearch, 20, 21});
        c.w.changes = {{40, 6, 6}};
        cases.push_back(c);
    }
    {
        // The first change is the own render's; a later search's change is timed apart.
        Case c{"own, then late", pressed(), Own::RenderFrame, 9, 410};
        rendered(c.w, {6, 4, 10, OwnSearch, 20, 21});
        rendered(c.w, {7, 4, 11, LaterSearch, 21, 22});
        c.w.changes = {{9, 5, 6}, {410, 6, 7}};
        cases.push_back(c);
    }
    {
        // A request left over from before the press showed first; the
        // press's own query is the newest one.
        Case c{"a leftover query first", pressed(), Own::RenderFrame, 12, -1, 1, false, false, true};
        rendered(c.w, {6, 4, 10, OwnSearch, 20, 21});
        rendered(c.w, {7, 5, 11, OwnSearch, 21, 22});
        c.w.changes = {{3, 5, 6}, {12, 6, 7}};
        cases.push_back(c);
    }
    {
        Case c{"renders went by unseen", pressed(), Own::RenderFrame, 30, -1, 0, false, false, false, true};
        rendered(c.w, {8, 4, 10, OwnSearch, 20, 21});
        c.w.changes = {{30, 5, 8}};
        cases.push_back(c);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Attribution a = attribute(c.w, 500);
        EXPECT_EQ(a.own, c.own);
        EXPECT_DOUBLE_EQ(a.own_ms, c.own_ms);
        EXPECT_DOUBLE_EQ(a.late_ms, c.late_ms);
        EXPECT_EQ(a.before_own, c.before_own);
        EXPECT_EQ(a.drew_nothing, c.drew_nothing);
        EXPECT_EQ(a.flushed_then_drew, c.flushed_then_drew);
        EXPECT_EQ(a.several_queries, c.several);
        EXPECT_EQ(a.lost_renders, c.lost);
        EXPECT_FALSE(a.kind_differs);
    }
}

TEST(KeypressAttribution, MarksAreReadAsTheAppWritesThem) {
    // Layout 1: begun, done, frames, then 8 renders of 6 numbers, unused ones 0.
    std::vector<unsigned long> v(4 + 8 * 6, 0);
    v[0] = 1;
    v[1] = 7;
    v[2] = 6;
    v[3] = 22;
    const unsigned long r6[] = {6, 4, 10, OwnSearch, 20, 21}, r7[] = {7, 4, 11, LaterSearch, 21, 0};
    std::copy(std::begin(r6), std::end(r6), v.begin() + 4 + 6 * 6);
    std::copy(std::begin(r7), std::end(r7), v.begin() + 4 + 7 * 6);
    const auto m = parse_marks(v.data(), v.size());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->begun, 7u);
    EXPECT_EQ(m->done, 6u);
    EXPECT_EQ(m->frames, 22u);
    ASSERT_EQ(m->renders.size(), 2u);
    EXPECT_EQ(m->renders[0], (RenderMark{6, 4, 10, OwnSearch, 20, 21}));
    EXPECT_EQ(m->renders[1].render, 7u);

    // Taken in after a press at render 6: only render 7 is new.
    Watched w;
    w.press_begun = 6;
    w.take(*m);
    EXPECT_EQ(w.renders.size(), 1u);
    EXPECT_EQ(w.renders.begin()->first, 7u);

    v[0] = 3;
    EXPECT_FALSE(parse_marks(v.data(), v.size())) << "another layout";
    v[0] = 1;
    EXPECT_FALSE(parse_marks(v.data(), v.size() - 1)) << "a cut record";
    EXPECT_FALSE(parse_marks(v.data(), 2));

    // Layout 2: each render's numbers go on with its stages' times.
    constexpr size_t fields = 6 + tovra::bench::keypress::kStages;
    std::vector<unsigned long> v2(4 + 8 * fields, 0);
    v2[0] = 2;
    v2[1] = v2[2] = 3;
    unsigned long* r3 = v2.data() + 4 + 7 * fields;
    const unsigned long head[] = {3, 2, 5, OwnSearch, 9, 10};
    std::copy(std::begin(head), std::end(head), r3);
    for (size_t k = 0; k < tovra::bench::keypress::kStages; ++k) r3[6 + k] = 1000 + k;
    const auto m2 = parse_marks(v2.data(), v2.size());
    ASSERT_TRUE(m2);
    ASSERT_EQ(m2->renders.size(), 1u);
    EXPECT_EQ(m2->renders[0].kind, OwnSearch);
    EXPECT_EQ(m2->renders[0].frames_after, 10u);
    EXPECT_EQ(m2->renders[0].stages[tovra::bench::keypress::KeyEvent], 1000u);
    EXPECT_EQ(m2->renders[0].stages[tovra::bench::keypress::FrameEnded], 1009u);
    EXPECT_FALSE(parse_marks(v2.data(), v2.size() - 6)) << "a cut record";
}

}  // namespace
