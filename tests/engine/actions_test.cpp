/*
 * Runs the shared actions against a simulated platform and, in the last test, against the real
 * Linux backend with a stub program. Each actions call builds a callable, and the second pair of
 * parentheses runs it and yields an Outcome or an error. The environment selects backend and dry
 * run, so a test has to set it before it runs an action.
 */
#include "engine/shared_actions.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/sim/sim.hpp"
#include "support.hpp"

using namespace tovra;

namespace {

// Runs with the sim platform, dry run off.
struct SimPlatform {
    SimPlatform() {
        ::setenv("TOVRA_PLATFORM", "sim", 1);
        ::unsetenv("TOVRA_DRY_RUN");
        // The sim pasteboard and workspace are shared by the tests, so a count such as the two
        // copies expected below relies on this reset.
        platform::sim::pasteboard().reset();
        platform::sim::workspace().reset();
        config::store_ui_is_english(true);
    }
    ~SimPlatform() {
        ::unsetenv("TOVRA_PLATFORM");
        ::unsetenv("TOVRA_DRY_RUN");
    }
};

}  // namespace

TEST(SharedActions, CopyOpenAndRevealGoThroughThePlatform) {
    SimPlatform sim;
    auto copied = actions::copy_text("中文")();
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->kind, Outcome::Kind::Done);
    EXPECT_EQ(platform::sim::pasteboard().content().text, "中文");
    ASSERT_TRUE(actions::copy_text("pw", platform::CopyMark::Concealed)());
    EXPECT_EQ(platform::sim::pasteboard().content().mark, platform::CopyMark::Concealed);
    EXPECT_EQ(platform::sim::pasteboard().change_count(), 2);

    ASSERT_TRUE(actions::open_target("https://example.com")());
    ASSERT_TRUE(actions::reveal_in_finder("/tmp/x")());
    EXPECT_EQ(platform::sim::workspace().calls(),
              (std::vector<platform::sim::SimWorkspace::Call>{{"open", "https://example.com"}, {"reveal", "/tmp/x"}}));

    platform::sim::workspace().fail_with("no handler");
    auto failed = actions::open_target("x")();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "no handler");
}

TEST(SharedActions, DryRunReturnsTheGuardsTextAndDoesNothing) {
    SimPlatform sim;
    ::setenv("TOVRA_DRY_RUN", "1", 1);
    // The dry-run variable is set after SimPlatform is built, because its constructor clears it.
    auto opened = actions::open_target("https://example.com/?q=1")();
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->kind, Outcome::Kind::Text);
    EXPECT_EQ(opened->text, "[dry-run] open https://example.com/?q=1");
    EXPECT_EQ(actions::copy_text("abc")()->text, "[dry-run] copy abc");
    EXPECT_EQ(actions::reveal_in_finder("/p")()->text, "[dry-run] reveal /p");
    EXPECT_TRUE(platform::sim::workspace().calls().empty());
    EXPECT_EQ(platform::sim::pasteboard().change_count(), 0);
}

TEST(SharedActions, OpeningAMissingPathWithTheRealBackendReportsTheExitStatus) {
    // The Linux backend with a stub xdg-open that fails like a missing file.
    tovra::testing::TempDir bin("actions-bin");
    {
        // The unnamed stream closes the script at the end of the statement; Linux refuses to
        // execute a file still open for writing.
        std::ofstream(bin.path() / "xdg-open") << "#!/bin/sh\nexit 2\n";
    }
    ::chmod((bin.path() / "xdg-open").c_str(), 0755);
    // Copied into a string because setenv may invalidate what getenv returned.
    std::string old = std::getenv("PATH");
    ::setenv("PATH", (bin.path().string() + ":/usr/bin:/bin").c_str(), 1);
    ::unsetenv("TOVRA_PLATFORM");
    ::unsetenv("TOVRA_DRY_RUN");
    config::store_ui_is_english(true);
    auto r = actions::open_target("/no/such/file")();
    ::setenv("PATH", old.c_str(), 1);
    // PATH is already restored at this point, since a failing ASSERT leaves the test at once.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "Couldn't open /no/such/file: exit status: 2");
}
