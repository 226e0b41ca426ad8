/*
 * Tests the way text reaches another app: it is copied to the clipboard, a paste key is posted,
 * the caret is moved back and the earlier clipboard text is restored. Simulated key events,
 * frontmost app, accessibility and pasteboard record what happened, and sleeps are recorded
 * instead of waited for. Two tests leave the simulation: one really sleeps, one runs a stub xclip
 * as a child process. Environment variables and the global config store steer the outcome, so each
 * test sets the ones it relies on first.
 */
#include "shared/paste.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/desktop.hpp"
#include "config/store.hpp"
#include "platform/sim/sim.hpp"
#include "tovra_test/support.hpp"
#include "util/lang.hpp"

namespace cb = tovra::providers::clipboard;
namespace sim = tovra::platform::sim;
using std::chrono::milliseconds;

namespace {

// Stands in for real waiting, so that tests run at once and can check each requested duration.
struct Sleeps {
    std::vector<milliseconds> calls;
    // The returned function holds a pointer to this object, so the object must outlive it and must
    // not be moved in between.
    cb::Sleeper fn() {
        return [this](milliseconds d) { calls.push_back(d); };
    }
};

}  // namespace

TEST(PostKey, PostsDownThenUpWithTheFlags) {
    sim::SimKeyEvents keys;
    ASSERT_TRUE(cb::post_key(keys, cb::KEY_V, cb::FLAG_COMMAND));
    auto posted = keys.posted();
    ASSERT_EQ(posted.size(), 2u);
    // One press is two events with the same key code and flags, first down (true), then up
    // (false). A missing key-up would leave the key held.
    EXPECT_EQ(posted[0], (sim::PostedKey{9, 0x100000, true, {}}));
    EXPECT_EQ(posted[1], (sim::PostedKey{9, 0x100000, false, {}}));
    // Zero open sources shows that the event source is released after a successful post too.
    EXPECT_EQ(keys.open_sources(), 0);
}

// An ASSERT inside these lambdas leaves only the lambda, so the Chinese half still runs when the
// English half stops early.
TEST(PostKey, ErrorsOfTheSourceAndTheEvents) {
    tovra::config::with_ui_language(1, [] {
        sim::SimKeyEvents no_source;
        no_source.fail_source(true);
        auto r = cb::post_key(no_source, cb::KEY_V, cb::FLAG_COMMAND);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), "CGEventSourceCreate failed");
        EXPECT_TRUE(no_source.posted().empty());

        sim::SimKeyEvents up_fails;
        // The index counts from 0: event 0 is the key-down and event 1 the key-up. The key-down is
        // posted before the key-up is created, which is why one event is out when the second
        // fails.
        up_fails.fail_event(1);
        r = cb::post_key(up_fails, cb::KEY_V, 0);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), "CGEventCreateKeyboardEvent failed");
        EXPECT_EQ(up_fails.posted().size(), 1u);  // the key-down went out
        EXPECT_EQ(up_fails.open_sources(), 0);    // the source was released
    });
    tovra::config::with_ui_language(0, [] {
        sim::SimKeyEvents down_fails;
        down_fails.fail_event(0);
        auto r = cb::post_key(down_fails, cb::KEY_C, cb::FLAG_COMMAND);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), "CGEventCreateKeyboardEvent 失败");
        EXPECT_TRUE(down_fails.posted().empty());
    });
}

// Keys go to whichever app is in front, so posting while this process is there would send them
// back to itself. The function checks, sleeps 20 ms and checks again, for at most 30 rounds or 600
// ms, and then posts anyway. Only this process's own pid makes it wait; no app or a negative pid
// does not.
TEST(PostKeyToOtherApp, WaitsWhileThisProcessIsInFront) {
    const int64_t self = ::getpid();
    struct Case {
        std::vector<std::optional<int64_t>> front;
        size_t sleeps;
    };
    const Case cases[] = {
        {{self + 1}, 0},                     // another app already in front
        {{std::nullopt}, 0},                 // no frontmost app
        {{-1}, 0},                           // negative pid
        {{self, self, self, self + 1}, 3},   // the panel hides after three checks
        {{self}, 30},                        // never hides: posts after the 30th sleep
    };
    for (const auto& k : cases) {
        sim::SimKeyEvents keys;
        sim::SimFrontmostApp ws;
        // The last scripted entry keeps being reported, which is how a single self lasts for all
        // 30 rounds.
        ws.script(k.front);
        Sleeps sleeps;
        ASSERT_TRUE(cb::post_key_to_other_app(keys, ws, cb::KEY_V, cb::FLAG_COMMAND, sleeps.fn()));
        EXPECT_EQ(sleeps.calls.size(), k.sleeps);
        for (auto d : sleeps.calls) EXPECT_EQ(d, milliseconds(20));
        EXPECT_EQ(keys.posted().size(), 2u);
        // There is no check after the 30th sleep, so 30 sleeps go with at most 30 checks.
        EXPECT_LE(ws.checks(), 30);
    }
}

// Only the lower bound is checked, since a busy machine may wake the thread late. The steady clock
// isn't affected by changes of the system time.
TEST(PostKeyToOtherApp, RealSleepsResume) {
    auto start = std::chrono::steady_clock::now();
    cb::sleep_fully(milliseconds(30));
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(30));
}

// The copy step hands on the pasteboard's own error unchanged: a failing
// xclip (a real child process) reads "Couldn't copy to the clipboard: …" once.
TEST(CopyText, PassesThePasteboardErrorOnAsItIs) {
    tovra::test::TempDir stubs("tovra-paste-stubs");
    {
        // The stub reads all its input before it fails, so the parent can finish writing and sees
        // the exit status rather than a broken pipe. The temporary stream closes at the end of the
        // statement; Linux refuses to execute a file that is still open for writing.
        std::ofstream(stubs / "xclip") << "#!/bin/sh\ncat > /dev/null\nexit 1\n";
    }
    ::chmod((stubs / "xclip").c_str(), 0755);
    tovra::test::EnvGuard env;
    // The stub directory comes first so that it hides an installed xclip. The system directories
    // stay because the stub itself needs cat.
    env.set("PATH", (stubs.path().string() + ":/usr/bin:/bin").c_str());
    env.set("WAYLAND_DISPLAY", nullptr);
    env.set("TOVRA_DRY_RUN", nullptr);
    tovra::platform::linux_desktop::LinuxPasteboard board;
    // Only the prefix is translated; the exit status reads the same in both languages.
    for (int english : {1, 0}) {
        tovra::config::with_ui_language(english, [&] {
            auto r = cb::copy_text(board, "x");
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().to_string(), english ? "Couldn't copy to the clipboard: exit status: 1"
                                                     : "写入剪贴板失败：exit status: 1");
        });
    }
}

namespace {

// Holds the simulated services for one paste. The services point into this object, both for the
// pasteboard and for the sleeps, so it must stay alive and in place until the paste returns.
struct PasteRig {
    sim::SimPasteboard pasteboard;
    std::shared_ptr<sim::SimAccessibility> ax = std::make_shared<sim::SimAccessibility>();
    std::shared_ptr<sim::SimKeyEvents> keys = std::make_shared<sim::SimKeyEvents>();
    std::shared_ptr<sim::SimFrontmostApp> front = std::make_shared<sim::SimFrontmostApp>();
    Sleeps sleeps;
    // The services of a paste; the auto-paste setting goes into the store.
    cb::PasteServices context(bool auto_paste) {
        auto config = tovra::config::Config::default_config();
        config.clipboard.auto_paste = auto_paste;
        // The store is shared by the whole process, so the setting of the latest call is the one
        // in force.
        tovra::config::ConfigStore::global().reset_for_tests(config);
        cb::PasteServices c;
        c.pasteboard = &pasteboard;
        c.accessibility = ax;
        c.keys = keys;
        c.frontmost = front;
        c.sleep = sleeps.fn();
        return c;
    }
    // Keeps only the key-downs, so that one press counts once.
    std::vector<uint16_t> downs() const {
        std::vector<uint16_t> out;
        for (auto& k : keys->posted())
            if (k.down) out.push_back(k.key_code);
        return out;
    }
};

}  // namespace

// Only the exact values 0 and 1 override the setting. Unset, empty, yes and 10 all leave it in
// charge: 10 with the setting on tries to paste, yes with it off does not. The missing permission
// is reported only when a paste was wanted, so off and untrusted gives the off text.
TEST(PasteText, TheAutoPasteVariableAndTheSettingDecide) {
    enum Want { Pasted, OffText, NoKeysText };
    struct Case {
        const char* env;  // nullptr: unset
        bool setting;
        bool trusted;
        Want want;
    } cases[] = {
        {"0", true, true, OffText},     {"0", true, false, OffText},    {"1", false, true, Pasted},
        {"1", true, false, NoKeysText}, {nullptr, true, true, Pasted},  {nullptr, false, true, OffText},
        {nullptr, false, false, OffText}, {nullptr, true, false, NoKeysText}, {"yes", false, true, OffText},
        {"", true, true, Pasted},       {"10", true, false, NoKeysText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.env ? c.env : "(unset)") + (c.setting ? " on" : " off") +
                     (c.trusted ? " trusted" : " untrusted"));
        tovra::test::EnvGuard env;
        // A dry run would leave the pasteboard untouched, so it has to be off here.
        env.set("TOVRA_DRY_RUN", nullptr);
        env.set("TOVRA_CLIPBOARD_AUTOPASTE", c.env);
        PasteRig rig;
        rig.ax->set_trusted(c.trusted);
        auto r = tovra::config::with_ui_language(1, [&] { return cb::paste_text(rig.context(c.setting), "hello", std::nullopt); });
        // Not being able to paste is no error: the copy still succeeds, and only the returned text
        // tells the user what is left to do.
        ASSERT_TRUE(r) << r.error().to_string();
        EXPECT_EQ(rig.pasteboard.content().text, "hello");
        EXPECT_EQ(rig.pasteboard.content().mark, tovra::platform::CopyMark::Transient);
        switch (c.want) {
            case Pasted:
                EXPECT_EQ(r->kind, tovra::Outcome::Kind::Done);
                EXPECT_EQ(rig.downs(), std::vector<uint16_t>{cb::KEY_V});
                break;
            case OffText:
                EXPECT_EQ(r->text,
                          "Copied to the clipboard (not pasted: Accessibility permission is missing or auto-paste is off)");
                EXPECT_TRUE(rig.keys->posted().empty());
                break;
            case NoKeysText:
                EXPECT_EQ(r->text, "Copied to the clipboard; paste it yourself with Ctrl+V (this desktop doesn't let "
                                   "Tovra type into other apps)");
                EXPECT_TRUE(rig.keys->posted().empty());
                break;
        }
        // "0" decides without asking whether keys can be posted.
        if (c.env && std::string_view(c.env) == "0") {
            EXPECT_EQ(rig.ax->checks(), 0);
        }
    }
}

TEST(PasteText, MovesTheCaretBackAndRestoresTheEarlierText) {
    tovra::test::EnvGuard env;
    env.set("TOVRA_DRY_RUN", nullptr);
    env.set("TOVRA_CLIPBOARD_AUTOPASTE", "1");
    PasteRig rig;
    rig.ax->set_trusted(true);
    ASSERT_TRUE(rig.pasteboard.copy_text("before"));
    auto r = cb::paste_text(rig.context(true), "abcdef", 4);
    ASSERT_TRUE(r);
    // The caret offset of 4 turns into four presses of the left arrow after the paste.
    EXPECT_EQ(rig.downs(), (std::vector<uint16_t>{cb::KEY_V, cb::KEY_LEFT, cb::KEY_LEFT, cb::KEY_LEFT, cb::KEY_LEFT}));
    // Events 0 and 1 are the paste key going down and up, so index 2 is the first arrow press. It
    // must not carry the Command flag, which would make it a different shortcut.
    EXPECT_EQ(rig.keys->posted()[2].flags, 0u);
    EXPECT_EQ(rig.pasteboard.content().text, "before");
    EXPECT_EQ(rig.pasteboard.content().mark, tovra::platform::CopyMark::Transient);
    // No 20 ms sleep is listed, so the wait for another app ended at its first check.
    EXPECT_EQ(rig.sleeps.calls, (std::vector<milliseconds>{milliseconds(80), milliseconds(300)}));

    // Without text on the clipboard before, the pasted text stays.
    PasteRig no_text;
    no_text.ax->set_trusted(true);
    // An offset of 0 posts no arrow key.
    ASSERT_TRUE(cb::paste_text(no_text.context(true), "new", 0));
    EXPECT_EQ(no_text.downs(), std::vector<uint16_t>{cb::KEY_V});
    EXPECT_EQ(no_text.pasteboard.content().text, "new");
}

TEST(PasteText, DryRunTouchesNothing) {
    tovra::test::EnvGuard env;
    env.set("TOVRA_DRY_RUN", "1");
    PasteRig rig;
    rig.ax->set_trusted(true);
    auto r = cb::paste_text(rig.context(true), "abc", 4);
    ASSERT_TRUE(r);
    // The offset is reported as given, even though 4 is more than the three characters of abc.
    EXPECT_EQ(r->text, "[dry-run] paste abc [cursor ←4]");
    EXPECT_EQ(rig.pasteboard.change_count(), 0u);
    EXPECT_TRUE(rig.keys->posted().empty());
}
