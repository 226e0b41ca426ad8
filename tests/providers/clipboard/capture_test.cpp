#include "providers/clipboard/capture.hpp"

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "util/lang.hpp"

namespace cb = tovra::providers::clipboard;
namespace ck = tovra::providers::clipboard::capture_kind;
namespace pbt = tovra::platform::pbtype;
using Item = tovra::platform::sim::SimPasteboard::Item;
using tovra::test::ClipFixture;

namespace {

Item text_item(std::string text, std::vector<std::string> extra_types = {}) {
    Item item{{std::string(pbt::PLAIN_TEXT), std::move(text)}};
    for (auto& t : extra_types) item.emplace_back(std::move(t), "");
    return item;
}

std::optional<ck::SkipCause> skip_cause(const cb::ClipCapture& c) {
    if (auto* s = std::get_if<ck::Skipped>(&c)) return s->cause;
    return std::nullopt;
}

}  // namespace

TEST(Capture, MarkerTypesConcealedAndIgnoredApps) {
    ClipFixture f;
    cb::CaptureSettings s;
    s.ignore_apps = {"com.Example.Vault"};
    std::optional<int64_t> last;
    struct Case {
        std::vector<std::string> types;
        bool skip_concealed;
        bool skipped;
    };
    for (const Case& c : std::vector<Case>{{{std::string(pbt::TRANSIENT)}, false, true},
                                           {{std::string(pbt::AUTO_GENERATED)}, false, true},
                                           {{std::string(cb::OUTSIDE_TRANSIENT_TYPE)}, false, true},
                                           {{std::string(pbt::CONCEALED)}, false, false},
                                           {{std::string(pbt::CONCEALED)}, true, true},
                                           {{"com.agilebits.onepassword"}, true, true},
                                           {{"org.nspasteboard.transienttype"}, true, false}}) {
        s.skip_concealed = c.skip_concealed;
        f.pasteboard.external_copy({text_item("secret", c.types)});
        auto r = cb::capture(f.pasteboard, last, s, std::nullopt);
        EXPECT_EQ(skip_cause(r) == ck::SkipCause::Marker, c.skipped) << c.types[0];
        EXPECT_EQ(last, f.pasteboard.change_count());
        EXPECT_TRUE(std::holds_alternative<ck::Unchanged>(cb::capture(f.pasteboard, last, s, std::nullopt)));
    }
    f.pasteboard.external_copy({text_item("x")});
    EXPECT_EQ(skip_cause(cb::capture(f.pasteboard, last, s, cb::FrontApp{"Vault", std::string("com.example.VAULT")})),
              ck::SkipCause::IgnoredApp);
    f.pasteboard.external_copy({text_item("x")});
    EXPECT_TRUE(std::holds_alternative<ck::Text>(cb::capture(f.pasteboard, last, s, cb::FrontApp{"Vault", std::nullopt})));
}

TEST(Capture, FilesBeforeTextImagesAndTheImagesSetting) {
    ClipFixture f;
    cb::CaptureSettings s;
    std::optional<int64_t> last;
    f.pasteboard.external_copy({Item{{std::string(pbt::FILE_URL), "file:///a/b%20c.txt"},
                                     {std::string(pbt::PLAIN_TEXT), "b c.txt"}},
                                Item{{std::string(pbt::PLAIN_TEXT), "no url"}},
                                Item{{std::string(pbt::FILE_URL), "file:///d"}}});
    auto r = cb::capture(f.pasteboard, last, s, std::nullopt);
    ASSERT_TRUE(std::holds_alternative<ck::Files>(r));
    EXPECT_EQ(std::get<ck::Files>(r).paths, (std::vector<std::string>{"/a/b c.txt", "/d"}));

    std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\x07\x80\0\0\x04\x38", 24);
    f.pasteboard.external_copy({Item{{std::string(pbt::PNG), png}}});
    r = cb::capture(f.pasteboard, last, s, std::nullopt);
    ASSERT_TRUE(std::holds_alternative<ck::Image>(r));
    EXPECT_EQ(std::get<ck::Image>(r).width, 1920u);
    EXPECT_EQ(std::get<ck::Image>(r).height, 1080u);
    EXPECT_EQ(std::get<ck::Image>(r).bytes, png);

    std::string tiff("II*\0\x08\0\0\0\x02\0\0\x01\x03\0\x01\0\0\0\x20\0\0\0\x01\x01\x04\0\x01\0\0\0\x10\0\0\0", 34);
    EXPECT_EQ(cb::image_size(tiff), (std::pair<uint32_t, uint32_t>{32, 16}));
    EXPECT_EQ(cb::image_size("garbage"), (std::pair<uint32_t, uint32_t>{0, 0}));

    s.record_images = false;
    f.pasteboard.external_copy({Item{{std::string(pbt::TIFF), tiff}}});
    EXPECT_EQ(skip_cause(cb::capture(f.pasteboard, last, s, std::nullopt)), ck::SkipCause::ImagesOff);
    f.pasteboard.external_copy({Item{{std::string(pbt::FILE_URL), "file:///x"}}});
    EXPECT_EQ(skip_cause(cb::capture(f.pasteboard, last, s, std::nullopt)), ck::SkipCause::ImagesOff);
    f.pasteboard.external_copy({text_item("text is kept")});
    EXPECT_TRUE(std::holds_alternative<ck::Text>(cb::capture(f.pasteboard, last, s, std::nullopt)));
    f.pasteboard.external_copy({text_item("")});
    EXPECT_EQ(skip_cause(cb::capture(f.pasteboard, last, s, std::nullopt)), ck::SkipCause::NothingReadable);
}

TEST(Capture, AChangeDuringTheReadIsLeftForTheNextTick) {
    ClipFixture f;
    cb::CaptureSettings s;
    std::optional<int64_t> last;
    f.pasteboard.external_copy({text_item("first")});
    f.pasteboard.on_next_types([&] { f.pasteboard.external_copy({text_item("second")}); });
    EXPECT_TRUE(std::holds_alternative<ck::Unchanged>(cb::capture(f.pasteboard, last, s, std::nullopt)));
    EXPECT_EQ(last, std::nullopt);
    auto r = cb::capture(f.pasteboard, last, s, std::nullopt);
    ASSERT_TRUE(std::holds_alternative<ck::Text>(r));
    EXPECT_EQ(std::get<ck::Text>(r).text, "second");
}

TEST(WatchTick, RecordsSkipsWhilePausedOrOffAndPrunesOnRetentionChange) {
    ClipFixture f;
    f.open_store();
    f.front->set_identity(tovra::platform::AppIdentity{"Editor", std::string("org.editor")});
    auto t0 = std::chrono::steady_clock::now();
    cb::WatcherState w{f.state, std::nullopt, std::nullopt, t0};
    tovra::config::Config cfg;

    f.pasteboard.external_copy({text_item("one")});
    cb::watch_tick(w, cfg, t0);
    ASSERT_EQ(f.state->index.size(), 1u);
    EXPECT_EQ(f.state->index[0].source_name(), "Editor");

    // Copied while paused: never recorded, also after the pause.
    cb::pause_capture_until(t0 + std::chrono::seconds(1));
    f.pasteboard.external_copy({text_item("during pause")});
    cb::watch_tick(w, cfg, t0 + std::chrono::milliseconds(300));
    cb::watch_tick(w, cfg, t0 + std::chrono::seconds(2));
    EXPECT_EQ(f.state->index.size(), 1u);
    f.pasteboard.external_copy({text_item("after")});
    cb::watch_tick(w, cfg, t0 + std::chrono::seconds(2));
    EXPECT_EQ(f.state->index.size(), 2u);

    // The extension switched off: the change is marked and not recorded later.
    cfg.extensions["clipboard"].enabled = false;
    f.pasteboard.external_copy({text_item("while off")});
    cb::watch_tick(w, cfg, t0 + std::chrono::seconds(3));
    cfg.extensions["clipboard"].enabled = true;
    cb::watch_tick(w, cfg, t0 + std::chrono::seconds(4));
    EXPECT_EQ(f.state->index.size(), 2u);

    // A program write with the transient mark is not recorded.
    ASSERT_TRUE(cb::write_transient_text(f.pasteboard, "pasted"));
    cb::watch_tick(w, cfg, t0 + std::chrono::seconds(5));
    EXPECT_EQ(f.state->index.size(), 2u);

    // A new retention prunes on the next tick, not an hour later.
    *f.wall += 3LL * 86'400'000;
    cfg.clipboard.retention_days = 1;
    cb::watch_tick(w, cfg, t0 + std::chrono::seconds(6));
    EXPECT_TRUE(f.state->index.empty());
    EXPECT_EQ(w.last_retention, 1u);
}
