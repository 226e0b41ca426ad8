/*
 * Runs the paste code against simulated key events and a scripted frontmost app, and the copy step
 * against a real child process. post_key sends a key-down and a key-up; post_key_to_other_app
 * first waits, checking the frontmost pid and sleeping between checks, and then posts the same
 * pair. Sleeps takes the place of the real sleeper, so thirty waits cost no time. Error texts
 * depend on the UI language, so they are compared inside with_ui_language, where 1 gives English
 * and 0 Chinese.
 */
#include "providers/clipboard/paste.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/desktop.hpp"
#include "tovra_test/support.hpp"
#include "util/lang.hpp"

namespace cb = tovra::providers::clipboard;
namespace sim = tovra::platform::sim;
using std::chrono::milliseconds;

namespace {

// Records the requested delays instead of sleeping. The function from fn() captures this, so the
// Sleeps object has to outlive the calls made through it.
struct Sleeps {
    std::vector<milliseconds> calls;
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
    // The flag is on both events, key-up included; the bool tells down (true) from up (false).
    EXPECT_EQ(posted[0], (sim::PostedKey{9, 0x100000, true, {}}));
    EXPECT_EQ(posted[1], (sim::PostedKey{9, 0x100000, false, {}}));
    EXPECT_EQ(keys.open_sources(), 0);
}

TEST(PostKey, ErrorsOfTheSourceAndTheEvents) {
    tovra::config::with_ui_language(1, [] {
        sim::SimKeyEvents no_source;
        no_source.fail_source(true);
        auto r = cb::post_key(no_source, cb::KEY_V, cb::FLAG_COMMAND);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), "CGEventSourceCreate failed");
        EXPECT_TRUE(no_source.posted().empty());

        sim::SimKeyEvents up_fails;
        // Events are counted from 0, so 1 makes the key-up fail when the key-down has already been
        // posted.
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

TEST(PostKeyToOtherApp, WaitsWhileThisProcessIsInFront) {
    const int64_t self = ::getpid();
    struct Case {
        std::vector<std::optional<int64_t>> front;
        size_t sleeps;
    };
    // The wait ends as soon as the frontmost pid is not this process's own. With {self, self,
    // self, self + 1}, checks one to three each lead to a sleep and the fourth lets the keys go,
    // hence 3 sleeps. The lone {self} keeps answering self, so the wait runs into its limit of 30.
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
        ws.script(k.front);
        Sleeps sleeps;
        ASSERT_TRUE(cb::post_key_to_other_app(keys, ws, cb::KEY_V, cb::FLAG_COMMAND, sleeps.fn()));
        EXPECT_EQ(sleeps.calls.size(), k.sleeps);
        for (auto d : sleeps.calls) EXPECT_EQ(d, milliseconds(20));
        EXPECT_EQ(keys.posted().size(), 2u);
        // After the 30th sleep the keys are posted without a 31st check.
        EXPECT_LE(ws.checks(), 30);
    }
}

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
        // The stream has to be closed before the script runs, because Linux refuses to execute a
        // file that is open for writing. The stub reads its input to the end before it fails, so
        // the writer meets the exit status and not a broken pipe.
        std::ofstream(stubs / "xclip") << "#!/bin/sh\ncat > /dev/null\nexit 1\n";
    }
    ::chmod((stubs / "xclip").c_str(), 0755);
    tovra::test::EnvGuard env;
    // The stub folder comes first, so its xclip is found before an installed one; the system
    // folders stay in the path because the script needs cat.
    env.set("PATH", (stubs.path().string() + ":/usr/bin:/bin").c_str());
    env.set("WAYLAND_DISPLAY", nullptr);
    env.set("TOVRA_DRY_RUN", nullptr);
    tovra::platform::linux_desktop::LinuxPasteboard board;
    for (int english : {1, 0}) {
        tovra::config::with_ui_language(english, [&] {
            auto r = cb::copy_text(board, "x");
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().to_string(), english ? "Couldn't copy to the clipboard: exit status: 1"
                                                     : "写入剪贴板失败：exit status: 1");
        });
    }
}
