/*
 * Checks which items a typed text produces, what their handlers do, and how durations are parsed.
 * In most tests a fixture feeds the provider from its own fields: a test sets a field, queries,
 * inspects the items, calls a handler and looks at the operations the recorder received. No toggle
 * is really switched that way. The start-up test instead uses the provider's default readers with
 * a stub command, since it is about when the setting is read.
 */
#include "providers/toggles/provider.hpp"

#include <gtest/gtest.h>

#include "shared/watch_flag.hpp"
#include "tovra_test/stubs.hpp"
#include "util/lang.hpp"

namespace tovra::providers::toggles {
namespace {

using K = ToggleOp::Kind;

// Keeps the operations in the order they were run and reports success, so tests can look at the
// last one or check that none ran.
struct Recorder final : ToggleRunner {
    Status run(const ToggleOp& op) override {
        ran.push_back(op);
        return {};
    }
    std::vector<ToggleOp> ran;
};

// The readers capture this, so a change to a field shows up the next time the provider calls them,
// and the fixture must not be copied or moved. Members are initialised in the order they are
// declared, so runner has to stay above provider, which receives it.
struct Fixture {
    std::shared_ptr<Recorder> runner = std::make_shared<Recorder>();
    bool confirm = true;
    KeepAwakeState awake;
    bool hidden = false;
    TogglesProvider provider{runner, {[this] { return confirm; }, [this] { return awake; }, [this] { return hidden; }}};
    std::vector<ResultItem> q(std::string_view text) {
        // Only the query runs in language 1; a handler called later makes its texts in whatever
        // language is set at that time.
        return config::with_ui_language(1, [&] { return provider.query(text); });
    }
};

std::vector<std::string> titles(const std::vector<ResultItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.title);
    return out;
}

// With the system's readers the app's start reads the hidden-files setting
// (a child process) so that its first search need not; a process that
// searches once reads it only in a search that asks for it.
TEST(TogglesStart, AProcessThatSearchesOnceReadsHiddenFilesOnlyWhenItsSearchAsks) {
    test::StubBin bin;
    bin.add("gsettings", "[ \"$1\" = get ] && echo true; exit 0");
    // Clears the process-wide flag and sets it again when the test ends, even if an ASSERT returns
    // early; later tests would otherwise run as single-search processes.
    struct Once {
        Once() { shared::LATER_SEARCHES.store(false); }
        ~Once() { shared::LATER_SEARCHES.store(true); }
    } once;
    TogglesProvider provider;
    ASSERT_TRUE(provider.start());
    EXPECT_EQ(bin.args("gsettings"), "") << "nothing read at start";
    (void)config::with_ui_language(1, [&] { return provider.query("hello"); });
    EXPECT_EQ(bin.args("gsettings"), "") << "nor by a search that does not ask for it";
    bool shown = false;
    for (const auto& item : config::with_ui_language(1, [&] { return provider.query("hidden files"); }))
        shown = shown || item.id == "toggles:hidden-files";
    EXPECT_TRUE(shown);
}

TEST(ParseDuration, Grammar) {
    struct Case { const char* in; std::optional<uint64_t> secs; };
    // A bare number means minutes, so "120" is 7200 s, and fractions of a second round up, so
    // "0.5s" is 1. Once a unit has been used each further number needs one too, which rules out
    // "2h3". Zero is refused. The two long numbers overflow 64 bits: the first by itself, the
    // second when multiplied by 60, giving 2.4e19.
    for (auto c : std::vector<Case>{{"2h", 7200}, {"2小时", 7200}, {"120", 7200}, {"+5", 300}, {"1小时30分", 5400},
                                    {"1.5h", 5400}, {"45s", 45}, {"1h30m10s", 5410}, {"0.5s", 1}, {"90分钟", 5400},
                                    {"0", std::nullopt}, {"2x", std::nullopt}, {"0h", std::nullopt},
                                    {"1.2.3h", std::nullopt}, {"h", std::nullopt}, {"2h3", std::nullopt},
                                    {"99999999999999999999", std::nullopt}, {"400000000000000000m", std::nullopt},
                                    {"1e3h", std::nullopt}})
        EXPECT_EQ(parse_duration(c.in), c.secs) << c.in;
}

TEST(TogglesProvider, VolumeNumberModeNeverFallsBack) {
    Fixture f;
    EXPECT_TRUE(f.q("").empty());
    EXPECT_EQ(titles(f.q("vol")), std::vector<std::string>{"Volume"});
    for (const char* q : {"vol 30", "vol 30%", "音量 30", "vol +30", "vol 030"}) {
        auto items = f.q(q);
        ASSERT_EQ(titles(items), std::vector<std::string>{"Set Volume to 30%"}) << q;
    }
    // A number that is out of range, fractional, negative or incomplete gives no item at all, not
    // the plain Volume entry that "vol" alone shows.
    for (const char* q : {"vol 101", "vol 50.5", "vol -5", "vol +"}) EXPECT_TRUE(f.q(q).empty()) << q;
    auto items = f.q("vol 30");
    EXPECT_EQ(items[0].id, "toggles:volume");
    EXPECT_EQ(items[0].action_label, "Set");
    ASSERT_TRUE(items[0].handler());
    // The list holds a single operation although many queries came before: querying runs nothing,
    // only the handler does.
    EXPECT_EQ(f.runner->ran, (std::vector<ToggleOp>{{K::SetVolume, 0, 30}}));
    auto hint = f.q("vol")[0].handler;
    EXPECT_TRUE(hint.keep_open);
    // The hint is worded when the handler runs, so the call itself has to be made in language 1.
    EXPECT_EQ(config::with_ui_language(1, [&] { return hint()->text; }), "Add a number from 0 to 100, e.g. “vol 30”");
}

TEST(TogglesProvider, KeepAwakeWithDuration) {
    Fixture f;
    for (const char* q : {"防休眠 2h", "防休眠 2小时", "caffeinate 120"}) {
        auto items = f.q(q);
        ASSERT_EQ(items.size(), 1u) << q;
        EXPECT_EQ(items[0].subtitle, "Keep this computer and display awake; turns off after 2 h") << q;
        ASSERT_TRUE(items[0].handler());
    }
    EXPECT_EQ(f.runner->ran.back(), (ToggleOp{K::KeepAwakeFor, 7200}));
    EXPECT_EQ(f.q("keep awake 1.5h")[0].subtitle, "Keep this computer and display awake; turns off after 1 h 30 min");
    // The subtitle rounds up to minutes; the parsed duration itself is in seconds.
    EXPECT_EQ(f.q("awake 45s")[0].subtitle, "Keep this computer and display awake; turns off after 1 min");
    // A full-width space splits the duration off like an ASCII one.
    auto wide = f.q("防休眠\u30002h");
    ASSERT_EQ(wide.size(), 1u);
    EXPECT_EQ(wide[0].subtitle, "Keep this computer and display awake; turns off after 2 h");
    // A duration that cannot be used hides the item instead of offering to stay awake without
    // limit.
    EXPECT_TRUE(f.q("防休眠 0").empty());
    EXPECT_TRUE(f.q("防休眠 2x").empty());

    auto plain = f.q("keep awake");
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0].title, "Keep Awake");
    EXPECT_EQ(plain[0].action_label, "Turn On");
    ASSERT_EQ(plain[0].actions.size(), 2u);
    EXPECT_EQ(plain[0].actions[1].label, "Turn Off After 2 Hours");
    ASSERT_TRUE(plain[0].actions[0].handler());
    // The first extra action stands for one hour, the second for two.
    EXPECT_EQ(f.runner->ran.back(), (ToggleOp{K::KeepAwakeFor, 3600}));
}

TEST(TogglesProvider, RunningKeepAwakeOffersStopWithRemainingTime) {
    Fixture f;
    struct Case { std::optional<uint64_t> left; const char* badge; };
    // Remaining time rounds up to minutes and changes to h:mm from 60 on: 3540 s is exactly 59
    // minutes, while 3541 s rounds up to 60 and reads "1:00 left". Without a time limit the badge
    // is just "On".
    for (auto c : std::vector<Case>{{5400, "1:30 left"}, {45, "1 min left"}, {std::nullopt, "On"}, {3540, "59 min left"},
                                    {3541, "1:00 left"}}) {
        f.awake = {true, c.left};
        auto items = f.q("awake");
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].title, "Turn Off Keep Awake");
        ASSERT_EQ(items[0].accessories.size(), 1u);
        EXPECT_EQ(items[0].accessories[0].text, c.badge);
        EXPECT_EQ(items[0].accessories[0].style, BadgeStyle::Info);
        EXPECT_TRUE(items[0].actions.empty());
    }
    // The number is ignored while keep-awake runs, so no second timer can be started from here.
    f.q("caffeinate 2h")[0].handler();  // a duration while running still stops
    EXPECT_EQ(f.runner->ran.back(), (ToggleOp{K::StopKeepAwake}));
}

TEST(TogglesProvider, MuteUnmuteHiddenFilesAndEject) {
    Fixture f;
    auto mute = f.q("mute");
    // "mute" may match further items, so only the first is fixed; "unmute" must match exactly one.
    ASSERT_GE(mute.size(), 1u);
    EXPECT_EQ(mute[0].title, "Mute");
    EXPECT_EQ(mute[0].section, "System Toggles");
    EXPECT_EQ(titles(f.q("unmute")), std::vector<std::string>{"Unmute"});

    auto eject = f.q("eject");
    ASSERT_EQ(eject.size(), 1u);
    EXPECT_EQ(eject[0].subtitle, "External disks, disk images and network volumes · Asks for confirmation");
    EXPECT_EQ(eject[0].accessories.at(0).text, "Confirm");
    // With confirmation on, the handler only returns a page that asks; the empty recorder below
    // shows that nothing was ejected.
    auto page = eject[0].handler();
    ASSERT_EQ(page->kind, Outcome::Kind::Detail);
    EXPECT_EQ(page->detail->heading, "Eject all disks?");
    EXPECT_EQ(page->detail->actions.at(0).label, "Eject All Disks");
    EXPECT_TRUE(f.runner->ran.empty());

    // The exclamation mark skips the question even though confirm is still true.
    auto now = f.q("eject !");
    EXPECT_TRUE(now.at(0).accessories.empty());
    EXPECT_FALSE(now[0].handler.keep_open);
    now[0].handler();
    EXPECT_EQ(f.runner->ran.back(), (ToggleOp{K::EjectAll}));

    EXPECT_EQ(titles(f.q("hidden files")), std::vector<std::string>{"Show Hidden Files"});
    // The title and the operation both follow the current state: files that are shown now can be
    // hidden, so the flag sent is false.
    f.hidden = true;
    f.confirm = false;
    auto hide = f.q("dotfiles");
    EXPECT_EQ(hide.at(0).title, "Hide Hidden Files");
    EXPECT_TRUE(hide[0].accessories.empty());
    hide[0].handler();
    EXPECT_EQ(f.runner->ran.back(), (ToggleOp{K::SetHiddenFiles, 0, 0, false}));
}

}  // namespace
}  // namespace tovra::providers::toggles
