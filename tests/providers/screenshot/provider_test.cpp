// The screenshot provider: its commands' scores and order, the "ocr /path"
// item, the capture outcome or the permission page, the idle item with its
// keycaps, the recognised-text actions, and recognising the clipboard's
// image (PNG or TIFF) and an image file on a scripted recogniser with the
// simulated clipboard.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include <filesystem>
#include <fstream>

#include "config/store.hpp"
#include "platform/ocr/scripted.hpp"
#include "platform/sim/sim.hpp"
#include "providers/screenshot/ocr.hpp"
#include "providers/screenshot/provider.hpp"
#include "tovra_test/support.hpp"
#include "util/lang.hpp"

using namespace tovra;
using namespace tovra::providers::screenshot;
namespace fs = std::filesystem;

namespace {

// Encodes a plain white image in memory, so the tests need no image files. A format that Qt has no
// writer for would give an empty string.
std::string image_bytes(const char* format, int w = 40, int h = 20) {
    QImage img(w, h, QImage::Format_RGB32);
    // A new QImage has uninitialised pixels; filling it makes the bytes the same on each run.
    img.fill(Qt::white);
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, format);
    // Copies by length, since encoded images contain zero bytes.
    return std::string(out.constData(), size_t(out.size()));
}

// Gives each test a provider wired to a scripted recogniser, a simulated clipboard and a temporary
// data folder. The members' order matters: the override refers to engine, and the provider's
// permission callback reads granted through this.
struct Shots : ::testing::Test {
    tovra::test::EnvGuard env;
    tovra::test::TempDir dir{"tovra-shots"};
    platform::ocr::ScriptedRecognizer engine;
    platform::ocr::RecognizerOverride installed{engine};
    // Read each time the provider asks, not when it is built, so a test can withdraw the
    // permission halfway through.
    bool granted = true;
    // The first service answers whether screen recording is allowed, the second gives the keycaps
    // of a command. Only "screenshot" has a shortcut here; other ids get an empty list.
    ScreenshotProvider provider{ScreenshotServices{[this] { return granted; }, [](std::string_view id) {
                                                       std::vector<Accessory> keys;
                                                       if (id == "screenshot") keys.push_back(Accessory::keycaps({"⌘", "⇧", "2"}));
                                                       return keys;
                                                   }}};
    void SetUp() override {
        config::store_ui_is_english(true);
        env.set("TOVRA_PLATFORM", "sim");
        // Cleared, as is the capture fixture, so that variables set in the developer's shell can't
        // change the results.
        env.set("TOVRA_DRY_RUN", nullptr);
        env.set("TOVRA_CAPTURE_FIXTURE", nullptr);
        // Points the store into the temporary folder; otherwise recognised images would land in
        // the user's real data folder.
        env.set("TOVRA_DATA_DIR", (dir / "data").c_str());
        platform::sim::pasteboard().reset();
    }
    void TearDown() override { config::store_ui_is_english(false); }
    // Scripts one text line, or none at all when text is empty, and the given codes. The languages
    // stay empty, so the engine reports none of its own.
    void answer(std::string text, std::vector<std::string> codes = {}) {
        platform::ocr::Observations obs;
        if (!text.empty()) obs.lines = {{std::move(text), 0.5, 0.1}};
        obs.payloads = std::move(codes);
        engine.answer(obs);
    }
};

// Keeps the order of the items, so comparing the list checks ranking and scores together.
std::vector<std::pair<std::string, uint32_t>> ids(const std::vector<ResultItem>& items) {
    std::vector<std::pair<std::string, uint32_t>> out;
    for (const auto& i : items) out.emplace_back(i.id, i.score);
    return out;
}

}  // namespace

TEST_F(Shots, TheGenericWordsPutThePlainCaptureFirstAndOcrMatchesBothRecognitionCommands) {
    auto items = provider.query("截图");
    // The whole list is compared, so it also shows that clipboard recognition doesn't match this
    // word. The two items with 980 must keep this order despite the tie.
    EXPECT_EQ(ids(items), (std::vector<std::pair<std::string, uint32_t>>{
                              {"screenshot:clipboard", 1000}, {"screenshot:save", 980}, {"screenshot:ocr-screen", 980}}));
    EXPECT_EQ(items[0].title, "Screenshot");
    EXPECT_EQ(items[0].section, "Screenshot");
    EXPECT_EQ(items[0].action_label, "Capture");
    EXPECT_EQ(items[0].icon, Icon::symbol("square-dashed", Tint::Indigo));
    EXPECT_TRUE(items[0].actions.empty());
    // Only text capture has secondary actions, which work on the last recognised text; the plain
    // capture above has none.
    ASSERT_EQ(items[2].actions.size(), 2u);
    EXPECT_EQ(items[2].actions[0].label, "Copy Recognized Text");
    EXPECT_EQ(items[2].actions[1].key, "⌘T");
    // "ocr": an exact keyword of both recognition commands (others match it only loosely).
    items = provider.query("  ocr ");
    // Looks items up by id, not position, because other commands may match too; rest holds the
    // best score among those.
    uint32_t screen = 0, clip = 0, rest = 0;
    for (const auto& i : items) {
        if (i.id == "screenshot:ocr-screen") screen = i.score;
        else if (i.id == "screenshot:ocr-clipboard") clip = i.score;
        else rest = std::max(rest, i.score);
    }
    EXPECT_EQ(screen, 1000u);
    EXPECT_EQ(clip, 1000u);
    EXPECT_LT(rest, 1000u);
    // A blank query gives nothing, not the full list of commands.
    EXPECT_TRUE(provider.query("   ").empty());
    EXPECT_TRUE(provider.query("zzzz").empty());
}

TEST_F(Shots, OcrWithAnAbsolutePathOffersTheFileItem) {
    // The keyword is matched in any case and the space at the end is trimmed, but the space inside
    // the path belongs to the file name.
    auto items = provider.query("OCR /tmp/a b.png ");
    ASSERT_FALSE(items.empty());
    // The file item comes last. This is a reference into items, so items must stay unchanged while
    // f is used.
    const ResultItem& f = items.back();
    EXPECT_EQ(f.id, "screenshot:ocr-file:/tmp/a b.png");
    EXPECT_EQ(f.title, "Recognize Text in Image");
    EXPECT_EQ(f.subtitle, "/tmp/a b.png");
    EXPECT_EQ(f.score, 1000u);
    EXPECT_EQ(f.icon, Icon::symbol("file-image", Tint::Indigo));
    // No file item for a relative path, a missing path, or a longer word that merely begins with
    // "ocr".
    for (const char* q : {"ocr relative.png", "ocr ", "ocr", "ocr   ", "ocrx /tmp/a.png"}) {
        for (const auto& i : provider.query(q)) EXPECT_FALSE(i.id.starts_with("screenshot:ocr-file:")) << q;
    }
    // A missing file fails only when run.
    auto missing = provider.query("ocr /nonexistent/x.png").back();
    auto r = missing.handler();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().to_string().starts_with("Couldn't read /nonexistent/x.png")) << r.error().to_string();
}

TEST_F(Shots, CapturesNeedScreenRecordingUnlessAFixtureStandsIn) {
    auto shot = provider.query("screenshot")[0];
    // The handler doesn't capture anything itself; it returns an outcome that names the mode, and
    // the caller acts on it.
    auto r = shot.handler();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind, Outcome::Kind::Capture);
    EXPECT_EQ(r->mode, CaptureMode::Copy);
    EXPECT_EQ(provider.query("save screenshot")[0].handler()->mode, CaptureMode::Save);
    granted = false;
    // The same item as before, so the permission is checked on each run, not when the query was
    // answered.
    r = shot.handler();
    ASSERT_EQ(r->kind, Outcome::Kind::Detail);
    EXPECT_EQ(r->detail->heading, "Screen Recording permission needed");
    ASSERT_EQ(r->detail->actions.size(), 1u);
    EXPECT_EQ(r->detail->actions[0].label, "Open Privacy Settings");
    EXPECT_EQ(r->detail->icon, Icon::symbol("shield-alert", Tint::Orange));
    env.set("TOVRA_CAPTURE_FIXTURE", "");
    // With the fixture variable set, the handler captures again although granted is still false:
    // no screen has to be recorded.
    EXPECT_EQ(shot.handler()->kind, Outcome::Kind::Capture);
}

TEST_F(Shots, TheIdleItemIsTextCaptureWithItsShortcut) {
    auto idle = provider.idle_items();
    ASSERT_EQ(idle.size(), 1u);
    EXPECT_EQ(idle[0].id, "screenshot:ocr-screen");
    EXPECT_EQ(idle[0].section, "Commands");
    // A fixed score, since idle items are shown without a query to match against.
    EXPECT_EQ(idle[0].score, 720u);
    ASSERT_EQ(idle[0].accessories.size(), 1u);
    EXPECT_EQ(idle[0].accessories[0].keys, (std::vector<std::string>{"⌘", "⇧", "2"}));
    // Built without services, the provider has no source of keycaps, and the item simply carries
    // none.
    ScreenshotProvider bare;
    EXPECT_TRUE(bare.idle_items()[0].accessories.empty());
}

TEST_F(Shots, RecognisingTheClipboardImageCopiesItsTextAndTiffIsStoredAsPng) {
    auto item = provider.query("clipboard ocr")[0];
    ASSERT_EQ(item.id, "screenshot:ocr-clipboard");
    // Text only: no image.
    ASSERT_TRUE(platform::sim::pasteboard().copy_text("just text"));
    auto r = item.handler();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "No image on the clipboard (PNG or TIFF supported)");
    // Before any recognition the actions have nothing to work on.
    auto copy = recognized_text_actions()[0].handler();
    // The last text is shared by all tests in the process, so it is emptied here before the error
    // is expected.
    set_last_text("");
    copy = recognized_text_actions()[0].handler();
    ASSERT_FALSE(copy);
    EXPECT_EQ(copy.error().to_string(), "No recognized text yet. Run “Recognize Text in Screenshot” first.");
    // A TIFF image.
    const std::string tiff = image_bytes("TIFF");
    // Offers the image as TIFF only, with no PNG beside it, which forces the conversion before
    // storing.
    platform::sim::pasteboard().external_copy({{{std::string(platform::pbtype::TIFF), tiff}}});
    answer("Hello World");
    r = item.handler();
    ASSERT_TRUE(r) << r.error().to_string();
    ASSERT_EQ(r->kind, Outcome::Kind::Detail);
    EXPECT_EQ(engine.calls().back().bytes, tiff);  // recognised as read
    EXPECT_EQ(platform::sim::pasteboard().content().text, "Hello World");
    ASSERT_TRUE(r->detail->badge);
    ASSERT_FALSE(r->detail->blocks.empty());
    // An image block carries the path of its file in text.
    const fs::path stored = r->detail->blocks[0].text;
    EXPECT_EQ(stored.parent_path(), dir / "data/ocr");
    std::ifstream in(stored, std::ios::binary);
    // The first eight bytes are the PNG signature. Checking them shows that the TIFF was really
    // converted, which the file's extension alone would not.
    std::string head(8, '\0');
    in.read(head.data(), 8);
    EXPECT_EQ(head, "\x89PNG\r\n\x1a\n");
    // The recognised-text actions now work on it.
    platform::sim::pasteboard().copy_text("other");
    ASSERT_TRUE(recognized_text_actions()[0].handler());
    EXPECT_EQ(platform::sim::pasteboard().content().text, "Hello World");
    auto tr_outcome = recognized_text_actions()[1].handler();
    EXPECT_EQ(tr_outcome->kind, Outcome::Kind::EnterScopeWith);
    EXPECT_EQ(tr_outcome->scope, "translate");
    EXPECT_EQ(tr_outcome->text, "Hello World");
}

TEST_F(Shots, DryRunNeitherReadsNorWritesTheClipboard) {
    env.set("TOVRA_DRY_RUN", "1");
    platform::sim::pasteboard().external_copy({{{std::string(platform::pbtype::PNG), image_bytes("PNG")}}});
    // Taken after the image was placed, which counts as a change itself; from here on the count
    // must stand still.
    const auto before = platform::sim::pasteboard().content().change_count;
    answer("Secret");
    auto r = provider.query("clipboard ocr")[0].handler();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind, Outcome::Kind::Text);
    EXPECT_NE(r->text.find("ocr-clipboard"), std::string::npos) << r->text;
    // The image never got as far as the recogniser, although an answer was ready.
    EXPECT_TRUE(engine.calls().empty());
    // Without a text the copy action would fail with an error, and the dry run would not be
    // tested.
    set_last_text("recognised earlier");
    auto copy = recognized_text_actions()[0].handler();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->kind, Outcome::Kind::Text);
    EXPECT_EQ(platform::sim::pasteboard().content().change_count, before);
}

TEST_F(Shots, AFilesTextIsShownButNotCopied) {
    const fs::path file = dir / "shot.jpg";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the query below reads it.
    std::ofstream(file, std::ios::binary) << image_bytes("JPEG", 64, 32);
    answer("From a file");
    platform::sim::pasteboard().copy_text("untouched");
    auto r = provider.query("ocr " + file.string()).back().handler();
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->kind, Outcome::Kind::Detail);
    EXPECT_FALSE(r->detail->badge);
    EXPECT_EQ(platform::sim::pasteboard().content().text, "untouched");
    // The text isn't copied, but it is remembered, so the copy and translate actions can still use
    // it.
    EXPECT_EQ(*last_text(), "From a file");
}

TEST_F(Shots, TheCaptionNamesTheLanguagesTheTextWasReadIn) {
    const fs::path file = dir / "shot.png";
    std::ofstream(file, std::ios::binary) << image_bytes("PNG", 64, 32);
    // Of the default pair, the engine could only use English.
    platform::ocr::Observations obs;
    obs.lines = {{"Read in English", 0.5, 0.1}};
    // The languages that the engine reports win over those requested. The answer() helper can't
    // set them, so the observations are built by hand.
    obs.languages = {"en-US"};
    engine.answer(obs);
    auto r = provider.query("ocr " + file.string()).back().handler();
    ASSERT_TRUE(r) << r.error().to_string();
    ASSERT_EQ(r->kind, Outcome::Kind::Detail);
    // Block 2 is the caption, after the image and the text. The size comes from the file itself,
    // which was made 64 by 32.
    EXPECT_EQ(r->detail->blocks[2], DetailBlock::note("English · Image Size 64 × 32"));
}

TEST_F(Shots, WithoutADataFolderNothingIsStoredAnywhereElse) {
    // No data folder can be found: the image must not land in the working folder.
    env.set("TOVRA_DATA_DIR", nullptr);
    // With neither variable set there is nothing left to derive a data folder from.
    env.set("HOME", nullptr);
    const fs::path cwd = fs::current_path();
    fs::create_directories(dir / "cwd");
    // An empty working folder, so that any file stored there by mistake is noticed. The input
    // image lies outside it.
    fs::current_path(dir / "cwd");
    const fs::path file = dir / "shot.png";
    std::ofstream(file, std::ios::binary) << image_bytes("PNG");
    platform::sim::pasteboard().external_copy({{{std::string(platform::pbtype::PNG), image_bytes("PNG")}}});
    answer("Hello");
    auto from_file = provider.query("ocr " + file.string()).back().handler();
    auto from_clipboard = provider.query("clipboard ocr")[0].handler();
    // The working folder belongs to the whole process. It is put back before the first ASSERT,
    // which could return early and leave later tests in a folder that is about to be deleted.
    fs::current_path(cwd);
    ASSERT_FALSE(from_file);
    ASSERT_FALSE(from_clipboard);
    // The data folder's own reason.
    EXPECT_NE(from_file.error().to_string().find("HOME"), std::string::npos) << from_file.error().to_string();
    EXPECT_NE(from_clipboard.error().to_string().find("HOME"), std::string::npos);
    // Both routes, file and clipboard, failed without leaving anything behind.
    EXPECT_TRUE(fs::is_empty(dir / "cwd"));
}
