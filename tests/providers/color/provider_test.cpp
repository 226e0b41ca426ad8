/*
 * Drives the colour provider from query to result, with a simulated sampler and a data folder of
 * its own for each test. A typed colour yields six copy items that share two swatch files, while a
 * keyword yields one entry that starts a pick. pick_color is also called directly with scripted
 * sampler answers. The fixture and dry-run variables decide whether the sampler is reached at all,
 * and the order in which they apply is checked last.
 */
#include "providers/color/provider.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "matcher/matcher.hpp"
#include "platform/sim/sim.hpp"
#include "util/lang.hpp"

namespace c = tovra::providers::color;
namespace fs = std::filesystem;
using tovra::Outcome;
using Answer = tovra::platform::sim::SimColorSampler::Answer;

namespace {

// Sets up a fresh data folder and clears the variables that change how a pick behaves. The
// environment belongs to the whole process, so TearDown clears it again for the next test.
class ColorProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("tovra-color-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A folder left by an earlier process with the same pid would upset swatch_count;
        // remove_all accepts a path that does not exist.
        fs::remove_all(dir);
        fs::create_directories(dir);
        ::setenv("TOVRA_DATA_DIR", dir.c_str(), 1);
        ::unsetenv("TOVRA_DRY_RUN");
        ::unsetenv("TOVRA_COLOR_FIXTURE");
        // The sampler is shared with the provider, so a test can still queue answers and read
        // shown() after the provider has been built.
        sampler = std::make_shared<tovra::platform::sim::SimColorSampler>();
        provider = std::make_unique<c::ColorProvider>(sampler);
        tovra::config::set_thread_ui_language(1);
    }
    void TearDown() override {
        tovra::config::set_thread_ui_language(2);
        ::unsetenv("TOVRA_DATA_DIR");
        ::unsetenv("TOVRA_DRY_RUN");
        ::unsetenv("TOVRA_COLOR_FIXTURE");
        fs::remove_all(dir);
    }
    size_t swatch_count() {
        size_t n = 0;
        // directory_iterator throws on a path that does not exist, and the folder is absent until
        // a swatch has been written.
        if (fs::exists(dir / "colors"))
            for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir / "colors")) ++n;
        return n;
    }
    fs::path dir;
    std::shared_ptr<tovra::platform::sim::SimColorSampler> sampler;
    std::unique_ptr<c::ColorProvider> provider;
};

}  // namespace

TEST_F(ColorProviderTest, ATypedColourGivesSixItems) {
    auto items = provider->query("  #f00 ");
    ASSERT_EQ(items.size(), 6u);
    const char* ids[] = {"color:hex", "color:rgb", "color:hsl", "color:oklch", "color:swiftui", "color:nscolor"};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(items[i].id, ids[i]);
        // Scores fall by one per item, from 1050 for HEX to 1045 for NSColor, so sorting by score
        // keeps the order of the notations.
        EXPECT_EQ(items[i].score, 1050u - i);
        EXPECT_EQ(items[i].section, "Color");
        EXPECT_FALSE(items[i].handler.keep_open);
        EXPECT_EQ(items[i].icon, tovra::Icon::image((dir / "colors" / "ff0000ff.png").string()));
        ASSERT_TRUE(items[i].detail);
        EXPECT_EQ(items[i].detail->heading, "#ff0000");
        EXPECT_EQ(items[i].detail->rows.size(), 6u);
        ASSERT_EQ(items[i].detail->blocks.size(), 1u);
        EXPECT_EQ(items[i].detail->blocks[0].text, (dir / "colors" / "ff0000ff-448x64.png").string());
        EXPECT_TRUE(items[i].detail->actions.empty());
    }
    EXPECT_EQ(items[0].title, "#ff0000");
    EXPECT_EQ(items[0].subtitle, "HEX");
    EXPECT_EQ(items[0].action_label, "Copy HEX");
    EXPECT_EQ(items[5].action_label, "Copy NSColor");
    // One 48x48 icon and one 448x64 bar serve all six items, since both files are named after the
    // colour and not the notation.
    EXPECT_EQ(swatch_count(), 2u);
    auto t = fs::last_write_time(dir / "colors" / "ff0000ff.png");
    provider->query("#f00");
    EXPECT_EQ(swatch_count(), 2u);
    // An unchanged write time shows that the second query reused the file; the count alone would
    // not reveal a rewrite.
    EXPECT_EQ(fs::last_write_time(dir / "colors" / "ff0000ff.png"), t);

    // Copying the value under dry run describes it.
    ::setenv("TOVRA_DRY_RUN", "1", 1);
    auto out = items[1].handler();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->text, "[dry-run] copy rgb(255, 0, 0)");
}

TEST_F(ColorProviderTest, WithoutASwatchFolderTheItemsUseThePipette) {
    // A plain file in the place of the folder makes every swatch write fail. The query must still
    // give its six items, with a symbol for the icon and no image block in the detail.
    std::ofstream(dir / "colors") << "not a folder";
    auto items = provider->query("#336699");
    ASSERT_EQ(items.size(), 6u);
    for (const auto& i : items) {
        EXPECT_EQ(i.icon, tovra::Icon::symbol("pipette", tovra::Tint::Purple));
        ASSERT_TRUE(i.detail);
        EXPECT_TRUE(i.detail->blocks.empty());
        EXPECT_EQ(i.detail->rows.size(), 6u);
        EXPECT_EQ(i.detail->icon, tovra::Icon::symbol("pipette", tovra::Tint::Purple));
    }
}

TEST_F(ColorProviderTest, PickColorEntryByKeyword) {
    for (const char* q : {"pick", "color", "eye", "yanse", "取色"}) {
        auto items = provider->query(q);
        ASSERT_EQ(items.size(), 1u) << q;
        EXPECT_EQ(items[0].id, "color:pick");
        EXPECT_EQ(items[0].title, "Pick Color");
        EXPECT_EQ(items[0].action_label, "Pick");
        // The expected score is the best one the matcher gives over this list of keywords, so the
        // list has to agree with the provider's own whenever a better match is added there.
        uint32_t best = 0;
        for (const char* k : {"取色", "取色器", "拾色器", "吸管", "颜色", "pick color", "color picker", "eyedropper"}) {
            auto [m, s] = tovra::matcher::score(q, k);
            if (m) best = std::max(best, s);
        }
        EXPECT_EQ(items[0].score, best) << q;
    }
    // A single character is not enough, even 色, which occurs in several keywords. The icon name
    // pipette is no keyword, and #ff is not a complete colour.
    for (const char* q : {"c", "色", "pipette", "pcr", "#ff"}) EXPECT_TRUE(provider->query(q).empty()) << q;
}

TEST_F(ColorProviderTest, PickColorFromTheSampler) {
    // A translucent pick: detail with eight-digit heading and six copy actions.
    sampler->push({Answer::Kind::Colour, {0.2, 0.4, 0.6, 0.5}});
    auto out = c::pick_color(*sampler);
    ASSERT_TRUE(out) << out.error().to_string();
    ASSERT_EQ(out->kind, Outcome::Kind::Detail);
    const auto& d = *out->detail;
    EXPECT_EQ(d.heading, "#33669980");
    EXPECT_EQ(d.rows.size(), 6u);
    ASSERT_EQ(d.actions.size(), 6u);
    EXPECT_EQ(d.actions[0].label, "Copy HEX");
    EXPECT_EQ(d.actions[5].label, "Copy NSColor");
    EXPECT_FALSE(d.actions[0].key);
    EXPECT_EQ(d.icon, tovra::Icon::image((dir / "colors" / "33669980.png").string()));

    sampler->push({Answer::Kind::Cancel, {}});
    out = c::pick_color(*sampler);
    ASSERT_TRUE(out);
    // Cancelling is an ordinary end without an error; a sampler that goes away without answering
    // is a failure, as the next step shows.
    EXPECT_EQ(out->kind, Outcome::Kind::Done);

    sampler->push({Answer::Kind::Drop, {}});
    out = c::pick_color(*sampler);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().to_string(), "The color sampler didn’t return");

    tovra::config::with_ui_language(0, [&] {
        sampler->push({Answer::Kind::Colour, {1, 0, 0, 1}});
        auto zh = c::pick_color(*sampler);
        ASSERT_TRUE(zh);
        EXPECT_EQ(zh->detail->actions[0].label, "复制 HEX");
    });
    // One for each of the four picks above, the cancelled and dropped ones included.
    EXPECT_EQ(sampler->shown(), 4);
}

TEST_F(ColorProviderTest, FixtureAndDryRun) {
    ::setenv("TOVRA_DRY_RUN", "1", 1);
    // With dry run on and no fixture, the pick is described and the sampler stays closed.
    auto out = c::pick_color(*sampler);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->kind, Outcome::Kind::Text);
    EXPECT_EQ(out->text, "[dry-run] pick-color ");
    EXPECT_EQ(sampler->shown(), 0);

    ::setenv("TOVRA_COLOR_FIXTURE", "#336699", 1);
    auto items = provider->query("pick color");
    ASSERT_EQ(items.size(), 1u);
    // The fixture goes before dry run, which is still set: the result is a full detail page
    // instead of the dry-run text.
    out = items[0].handler();
    ASSERT_TRUE(out);
    ASSERT_EQ(out->kind, Outcome::Kind::Detail);
    EXPECT_EQ(out->detail->heading, "#336699");
    EXPECT_EQ(sampler->shown(), 0);

    ::setenv("TOVRA_COLOR_FIXTURE", "teal", 1);
    // A fixture that is set but does not parse is reported as an error; it does not fall back to
    // dry run.
    out = c::pick_color(*sampler);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().to_string(), "TOVRA_COLOR_FIXTURE isn’t a color: teal");

    ::setenv("TOVRA_COLOR_FIXTURE", "\xff\xfe", 1);  // not UTF-8: counts as unset
    out = c::pick_color(*sampler);
    ASSERT_TRUE(out);
    // Dry run is still on, so ignoring the fixture leads to its text and not to the sampler.
    EXPECT_EQ(out->text, "[dry-run] pick-color ");
}
