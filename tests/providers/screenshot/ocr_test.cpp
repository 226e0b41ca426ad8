// The recognition module on a scripted recogniser: the exact assembly of
// lines and paragraphs, barcode payloads, errors; and the texts derived from
// a result, the image store and the detail page.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <cstdio>
#include <set>

#include "platform/ocr/recognizer.hpp"
#include "platform/ocr/scripted.hpp"
#include "platform/sim/sim.hpp"
#include "providers/screenshot/ocr.hpp"
#include "tovra_test/support.hpp"
#include "util/lang.hpp"

using namespace tovra;
using namespace tovra::providers::screenshot;
using platform::ocr::Observations;
using platform::ocr::TextLine;
namespace fs = std::filesystem;

namespace {

// Scripts the recogniser, so each test decides exactly what the engine "sees" and checks only what
// recognize_text makes of it.
class Recognition : public ::testing::Test {
protected:
    // The error texts compared below are the English ones, so the UI language must be set before
    // any test body runs.
    void SetUp() override { config::store_ui_is_english(true); }
    // Queues the engine's answer, then recognises a fixed non-empty byte string. The bytes needn't
    // be a real image, because the scripted engine answers whatever it was given. An empty langs
    // list asks for the default languages.
    Result<OcrResult> run(Observations obs, std::vector<std::string> langs = {}) {
        engine.answer(std::move(obs));
        return recognize_text("image", langs);
    }
    platform::ocr::ScriptedRecognizer engine;
    // Declared after engine on purpose: it refers to engine, and members are destroyed in reverse
    // order, so the override is gone before the recogniser it points at.
    platform::ocr::RecognizerOverride installed{engine};
};

TEST_F(Recognition, AssemblesLinesAndParagraphsByTheVerticalGap) {
    struct Case {
        const char* name;
        std::vector<TextLine> lines;
        std::string text;
    };
    // Each line is text, bottom edge and height, with the vertical axis pointing up, so a line's
    // top is bottom + height. The gap is the previous bottom minus the next top. In "gap at the
    // limit" that is 0.5 - (0.0625 + 0.25) = 0.1875 = 0.75 * 0.25; these values are exact in
    // binary, so the case tests the boundary and not rounding. In "overlap" it is 0.5 - 0.62 =
    // -0.12.
    const std::vector<Case> cases = {
        // Bottom of "A" at 0.80; "B" tops out at 0.78: a gap of 0.02 < 0.75 * 0.05.
        {"small gap", {{"A", 0.80, 0.05}, {"B", 0.73, 0.05}}, "A\nB"},
        // A gap of 0.10 > 0.75 * min(0.05, 0.10): a blank line.
        {"large gap", {{"A", 0.80, 0.05}, {"B", 0.60, 0.10}}, "A\n\nB"},
        // Exactly 0.75 of the smaller height is still one line break.
        {"gap at the limit", {{"A", 0.5, 0.25}, {"B", 0.0625, 0.25}}, "A\nB"},
        // A blank observation neither contributes nor becomes the previous one:
        // the gap is measured from "A" to "B" (large), not from the blank (small).
        {"blank skipped", {{"A", 0.80, 0.05}, {"   ", 0.70, 0.05}, {"B", 0.60, 0.05}}, "A\n\nB"},
        {"leading kept, trailing dropped", {{"  indented \t ", 0.8, 0.05}, {"next\u3000", 0.74, 0.05}},
         "  indented\nnext"},
        {"blank first", {{" ", 0.9, 0.05}, {"only", 0.5, 0.05}}, "only"},
        {"nothing", {}, ""},
        // Lines that overlap vertically (a negative gap) stay one break apart.
        {"overlap", {{"left", 0.5, 0.1}, {"right", 0.52, 0.1}}, "left\nright"},
    };
    for (const auto& c : cases) {
        auto r = run({c.lines, {}});
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(r->text, c.text) << c.name;
    }
}

TEST_F(Recognition, KeepsEachPayloadOnceUntrimmedAndDropsBlankOnes) {
    // Seven payloads leave three, in order of first appearance. Duplicates are compared untrimmed,
    // so " x " and " x" both stay while the second " x " goes; "   " and "" are dropped as blank.
    auto r = run({{}, {"https://a.example", " x ", "https://a.example", "   ", "", " x", " x "}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->codes, (std::vector<std::string>{"https://a.example", " x ", " x"}));
    // Codes without any text line are still a success: the text is empty, not an error.
    EXPECT_EQ(r->text, "");
}

TEST_F(Recognition, EmptyBytesFailBeforeTheEngineAndEngineErrorsGetTheContext) {
    // Calls recognize_text directly, because run() passes non-empty bytes.
    auto empty = recognize_text("", {});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().to_string(), "Image data is empty");
    // The engine logs its calls, so an empty log shows that the check on the bytes comes before
    // the engine is asked.
    EXPECT_TRUE(engine.calls().empty());

    engine.fail_with(Error("Couldn't decode the image"));
    auto failed = recognize_text("junk", {"en-US"});
    ASSERT_FALSE(failed);
    // The engine's own message stays at the end, behind the context, so the concrete cause still
    // reaches the user.
    EXPECT_EQ(failed.error().to_string(),
              "Vision text recognition failed (the image may not be decodable): Couldn't decode the image");
}

TEST_F(Recognition, PassesTheLanguagesInOrderWithTheDefaultPairForNone) {
    ASSERT_TRUE(run({}, {}));
    // The same two kinds of language as the default but in another order and with another first
    // entry, so a list that was sorted or merged with the default would show up below.
    ASSERT_TRUE(run({}, {"ja-JP", "en-US"}));
    auto calls = engine.calls();
    // Must hold before calls[0] and calls[1] are read, hence ASSERT and not EXPECT.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].languages, (std::vector<std::string>{"zh-Hans", "en-US"}));
    EXPECT_EQ(calls[1].languages, (std::vector<std::string>{"ja-JP", "en-US"}));
    EXPECT_EQ(calls[0].bytes, "image");
}

// The last text is shared state that outlives a test. Storing "" after "first" must not leave
// "first" readable: an empty text is reported just like none at all.
TEST(LastText, EmptyOrMissingTextIsAnErrorAndEveryStoreReplaces) {
    config::store_ui_is_english(true);
    set_last_text("first");
    ASSERT_TRUE(last_text());
    EXPECT_EQ(*last_text(), "first");
    set_last_text("");
    auto none = last_text();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().to_string(), "No recognized text yet. Run “Recognize Text in Screenshot” first.");
}

// The heading counts non-blank lines and names the script. "12 34\n\n  \\r\\n56" has two lines
// with content and, being digits only, gets no script label. Codes are mentioned only when there
// is no text, and a single Latin word beside Cyrillic leaves the label Russian.
TEST(Summary, CountsLinesAndLabelsTheScript) {
    struct Case {
        std::string text;
        std::vector<std::string> codes;
        std::string en, zh;
    };
    const std::vector<Case> cases = {
        {"こんにちは", {}, "1 line · Japanese", "识别到 1 行 · 日文"},
        {"Hello brave world", {}, "1 line · English", "识别到 1 行 · 英文"},
        {"Café", {}, "1 line · Latin script", "识别到 1 行 · 拉丁字母"},
        {"Привет мир\nHi", {}, "2 lines · Russian", "识别到 2 行 · 俄文"},
        {"안녕하세요", {}, "1 line · Korean", "识别到 1 行 · 韩文"},
        // 12 Han characters, 2 Latin words: 5 * 2 < 12.
        {"今天天气很好我们去公园散步\nOK go", {}, "2 lines · Chinese", "识别到 2 行 · 中文"},
        // 4 Han characters, 1 word: 5 * 1 >= 4.
        {"打开设置 Wi", {}, "1 line · Chinese & English", "识别到 1 行 · 中英混合"},
        {"12 34\n\n  \r\n56", {}, "2 lines", "识别到 2 行"},
        {"", {"https://x.example"}, "Found a QR code", "识别到二维码"},
        {"", {}, "No text found", "没有识别到文字"},
    };
    for (const auto& c : cases) {
        OcrResult r{c.text, c.codes};
        // Language 1 is English and 0 is Chinese. Both are checked on the same result, so the two
        // wordings can't drift apart in how they count or classify.
        EXPECT_EQ(config::with_ui_language(1, [&] { return summary(r); }), c.en) << c.text;
        EXPECT_EQ(config::with_ui_language(0, [&] { return summary(r); }), c.zh) << c.text;
    }
}

TEST(LanguageNames, MapsTheTableJoinsByLanguageAndShowsUnknownCodes) {
    // An empty list stands for the default pair, zh-Hans and en-US. The separator follows the UI
    // language too: "、" in Chinese, a comma and a space in English.
    EXPECT_EQ(config::with_ui_language(0, [] { return language_names({}); }), "简体中文、英文");
    EXPECT_EQ(config::with_ui_language(1, [] { return language_names({}); }), "Simplified Chinese, English");
    // Regional codes map to their language's name, and a code without a name is shown as it is.
    // Names aren't merged: en-GB and en give "English" twice, so the output has one entry per
    // code.
    EXPECT_EQ(config::with_ui_language(1, [] { return language_names({"zh-TW", "qx", "en-GB", "en", "vi-VT"}); }),
              "Traditional Chinese, qx, English, English, Vietnamese");
    // "e" alone is too short to count as English.
    EXPECT_EQ(config::with_ui_language(1, [] { return language_names({"e", "ja"}); }), "e, Japanese");
}

TEST(Links, NeedASchemeOfLettersAndSomethingAfterTheSeparator) {
    EXPECT_EQ(links({"https://example.com", "  git+ssh://host/repo  ", "example.com", "://host", "1http://x",
                     "ht tp://x", "mailto:someone@x", "https://", "a.b-c://ok"}),
              (std::vector<std::string>{"https://example.com", "git+ssh://host/repo", "a.b-c://ok"}));
}

TEST(TextForms, PreviewOneLineAndWithoutLineBreaks) {
    // Runs of spaces, tabs and line breaks shrink to one space and the ends are trimmed, so a
    // preview fits on one line.
    EXPECT_EQ(preview("  a\n b\t c  "), "a b c");
    EXPECT_EQ(preview(std::string(41, 'x')), std::string(40, 'x') + "…");
    // The limit is 40 characters, not bytes: these 41 characters take three bytes each in UTF-8,
    // and the cut falls after the 40th without splitting one.
    EXPECT_EQ(preview("一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一"),
              "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十…");
    // Chinese is written without spaces between words, so a break between two Han characters
    // vanishes, while a break with Latin text on either side becomes one space.
    EXPECT_EQ(one_line("你好\n世界"), "你好世界");
    // Each line is trimmed first and blank ones are skipped, so CRLF endings and trailing breaks
    // leave no stray spaces.
    EXPECT_EQ(one_line("Hello\r\n  world  \n\n"), "Hello world");
    EXPECT_EQ(one_line("中文\nEnglish"), "中文 English");
    EXPECT_EQ(one_line("English\n中文"), "English 中文");
    // A single break is taken as wrapping inside a paragraph and becomes a space; a blank line
    // separates paragraphs and becomes one line break.
    EXPECT_EQ(without_line_breaks("one\ntwo\n\nthree\nfour"), "one two\nthree four");
    // Runs of blank lines at the ends produce no empty paragraphs.
    EXPECT_EQ(without_line_breaks("\n\n\n\nonly\n\n"), "only");
    // Counts "a" and "Z"; "é" is a letter but not ASCII.
    EXPECT_EQ(count_ascii_letters("aZ é 9 中"), 2u);
}

TEST(ToPng, KeepsPngBytesAndRejectsWhatDoesNotDecode) {
    config::store_ui_is_english(true);
    // A 1x1 grey PNG.
    static const unsigned char png[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
        0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x00, 0x00, 0x00, 0x00, 0x3a, 0x7e, 0x9b, 0x55, 0x00, 0x00, 0x00,
        0x0a, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x60, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x48, 0xaf, 0xa4,
        0x71, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    // The length is passed explicitly because the data contains zero bytes; built from the pointer
    // alone, the string would end at the first one.
    std::string bytes(reinterpret_cast<const char*>(png), sizeof png);
    auto r = to_png(bytes);
    ASSERT_TRUE(r) << r.error().to_string();
    // Input that is already PNG comes back byte for byte instead of being encoded again; the size
    // still has to be read from it.
    EXPECT_EQ(r->bytes, bytes);
    EXPECT_EQ(r->width, 1u);
    EXPECT_EQ(r->height, 1u);
    auto bad = to_png("not an image");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().to_string(), "Couldn't decode the image");
}

// The recognition engines are a module loaded on first use: one that is
// missing, is no loadable module or is another build's fails with what was
// wrong and where, in the UI's language, and nothing crashes.
TEST(EngineModule, AModuleThatCannotBeUsedFailsWithItsPath) {
    test::TempDir tmp;
    // Has the name of a module but plain text inside, so it exists and yet the dynamic loader
    // refuses it.
    const fs::path text = tmp / "libtovra-ocr.so";
    std::ofstream(text) << "not a shared object";
    Dl_info libc{};
    // Looks up the file that printf was loaded from. That gives a path to a library that does load
    // but isn't the recognition module, which reaches the check after loading. dladdr returns 0 on
    // failure, and dli_fname would then be unusable.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&std::printf), &libc), 0);
    struct Case {
        fs::path module;
        const char* en;
        const char* zh;
    } cases[] = {
        {tmp / "missing" / "libtovra-ocr.so", "Couldn't load the text recognition module", "文字识别模块"},
        {text, "Couldn't load the text recognition module", "载入失败"},
        {libc.dli_fname, "is not this version's text recognition module", "不是这个版本的文字识别模块"},
    };
    // Three modules in two languages make six failures, each of which must name the problem in the
    // current language and the path that was tried.
    for (bool english : {true, false}) {
        config::store_ui_is_english(english);
        for (const auto& c : cases) {
            auto r = platform::ocr::load_engine(c.module);
            ASSERT_FALSE(r) << c.module;
            const std::string msg = r.error().to_string();
            EXPECT_NE(msg.find(english ? c.en : c.zh), std::string::npos) << msg;
            EXPECT_NE(msg.find(c.module.string()), std::string::npos) << msg;
        }
    }
    // The last pass left the UI in Chinese, and the setting outlives this test.
    config::store_ui_is_english(true);
}

// Collects the bare file names of one folder, without descending. A set makes the checks
// independent of the order in which the file system lists them.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

TEST(ImageStore, KeepsTheTenNewestAndLeavesOtherFilesAlone) {
    test::TempDir tmp;
    const fs::path dir = tmp / "data" / "ocr";
    std::ofstream(tmp / "placeholder");
    fs::create_directories(dir);
    std::ofstream(dir / "notes.txt") << "mine";
    // Shares the "ocr-" prefix with stored images but not their numeric form or extension, so it
    // must neither be counted nor removed.
    std::ofstream(dir / "ocr-keep.jpg") << "mine";
    std::vector<fs::path> written;
    // One more than the store keeps. The stamps rise with i, so image 0 is the oldest and the one
    // expected to go.
    for (int i = 0; i < 11; ++i) {
        auto p = store_ocr_image(dir, "png" + std::to_string(i), 1700000000000 + i);
        ASSERT_TRUE(p) << p.error().to_string();
        written.push_back(*p);
    }
    // The name is built from the stamp in milliseconds and a counter, which starts at 0 for each
    // new stamp.
    EXPECT_EQ(written[0].filename(), "ocr-1700000000000-0.png");
    auto names = names_in(dir);
    // Eleven images minus the oldest, plus the two foreign files: 11 - 1 + 2 = 12.
    EXPECT_EQ(names.size(), 12u);
    EXPECT_FALSE(names.contains("ocr-1700000000000-0.png"));
    EXPECT_TRUE(names.contains("ocr-1700000000010-0.png"));
    EXPECT_TRUE(names.contains("notes.txt"));
    EXPECT_TRUE(names.contains("ocr-keep.jpg"));
    std::ifstream in(written.back());
    std::string content((std::istreambuf_iterator<char>(in)), {});
    // The bytes are written as given; the store doesn't check that they are a PNG, which is why
    // plain text will do here.
    EXPECT_EQ(content, "png10");
    // Screenshots can show private content, so only the owner may read or write them. The mask
    // keeps just the nine permission bits of the mode.
    EXPECT_EQ(fs::status(written.back()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(ImageStore, TakesTheNextCounterAndFailsWhenAMillisecondIsFull) {
    config::store_ui_is_english(true);
    test::TempDir tmp;
    const fs::path dir = tmp / "ocr";
    fs::create_directories(dir);
    // Occupies counter 0 for stamp 5, so the next image with that stamp must take 1 instead of
    // overwriting the file.
    std::ofstream(dir / "ocr-5-0.png");
    auto second = store_ocr_image(dir, "x", 5);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->filename(), "ocr-5-1.png");
    // Fills counters 2 to 999. With 0 and 1 already there, all thousand names for this stamp are
    // in use and the next store has to fail.
    for (int n = 2; n < 1000; ++n) std::ofstream(dir / ("ocr-5-" + std::to_string(n) + ".png"));
    auto full = store_ocr_image(dir, "x", 5);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().to_string(), "Too many screenshots in " + dir.string() + " within the same millisecond");
}

// Builds a page in English with a fixed image and size. The empty language list makes the caption
// show the default pair; copied decides whether the page has the "Copied" badge.
ItemDetail detail_for(const OcrResult& r, bool copied = false) {
    return config::with_ui_language(1, [&] {
        return ocr_detail(r, {"/tmp/ocr-1-0.png", "Image Size", 640, 480}, copied, {});
    });
}

// Joins each action's label with its shortcut, if it has one, so a single comparison checks order,
// wording and keys.
std::vector<std::string> labels(const ItemDetail& d) {
    std::vector<std::string> out;
    for (const auto& a : d.actions) out.push_back(a.label + (a.key ? " " + *a.key : ""));
    return out;
}

TEST(Detail, TextWithALinkGetsEveryAction) {
    // "plain" has no scheme, so it gets a copy action but isn't offered as a link; both codes
    // share one field, one per line.
    ItemDetail d = detail_for({"Hello\nWorld", {"https://example.com/a", "plain"}}, true);
    EXPECT_EQ(d.heading, "2 lines · English");
    // The blocks are image, text, caption and codes. The count is asserted first because the lines
    // below index into them.
    ASSERT_EQ(d.blocks.size(), 4u);
    EXPECT_EQ(d.blocks[0], DetailBlock::image("/tmp/ocr-1-0.png"));
    EXPECT_EQ(d.blocks[1], DetailBlock::body("Hello\nWorld"));
    EXPECT_EQ(d.blocks[2], DetailBlock::note("Simplified Chinese, English · Image Size 640 × 480"));
    EXPECT_EQ(d.blocks[3], DetailBlock::field("QR Code", "https://example.com/a\nplain"));
    EXPECT_EQ(labels(d), (std::vector<std::string>{"Copy All", "Translate ⌘T", "Copy as One Line ⌘⇧C",
                                                   "Copy Without Line Breaks ⌘⌥C", "Open Link ⌘O",
                                                   "Copy QR Content: https://example.com/a", "Copy QR Content: plain"}));
    ASSERT_TRUE(d.badge);
    EXPECT_EQ(d.badge->first, "Copied");
    EXPECT_EQ(d.badge->second, BadgeStyle::Success);
    EXPECT_EQ(d.icon, Icon::symbol("scan-text", Tint::Indigo));
    // Runs the Translate action. It only returns an outcome that asks to enter the "translate"
    // scope, carrying the text with its line breaks intact.
    auto translate = d.actions[1].handler();
    ASSERT_TRUE(translate);
    EXPECT_EQ(translate->kind, Outcome::Kind::EnterScopeWith);
    EXPECT_EQ(translate->scope, "translate");
    EXPECT_EQ(translate->text, "Hello\nWorld");
}

TEST(Detail, CopyActionsPutTheirFormOnTheClipboard) {
    test::EnvGuard env;
    env.set("TOVRA_PLATFORM", "sim");
    // Cleared because a dry run returns a description instead of writing, and the clipboard would
    // stay empty.
    env.set("TOVRA_DRY_RUN", nullptr);
    platform::sim::pasteboard().reset();
    ItemDetail d = detail_for({"one\ntwo\n\nthree", {}});
    // Positions 2 and 3 are the one-line and the no-line-breaks forms. The text has a blank line
    // so that their results differ.
    ASSERT_TRUE(d.actions[2].handler());
    EXPECT_EQ(platform::sim::pasteboard().content().text, "one two three");
    ASSERT_TRUE(d.actions[3].handler());
    EXPECT_EQ(platform::sim::pasteboard().content().text, "one two\nthree");
}

TEST(Detail, QrOnlyAndNothingFound) {
    // Without text there is nothing to copy or translate, so only the link and code actions
    // remain, and the body block is left out.
    ItemDetail qr = detail_for({"", {"https://example.com"}});
    EXPECT_EQ(qr.heading, "Found a QR code");
    EXPECT_EQ(labels(qr), (std::vector<std::string>{"Open Link", "Copy QR Content: https://example.com"}));
    EXPECT_FALSE(qr.badge);
    ASSERT_EQ(qr.blocks.size(), 3u);  // image, caption, QR code

    // A width of 0 means that the size isn't known: the caption then holds the languages alone.
    ItemDetail none = config::with_ui_language(1, [] { return ocr_detail({}, {"/x.png", "Image Size", 0, 5}, false, {"en-US"}); });
    EXPECT_EQ(none.heading, "No text found");
    ASSERT_EQ(none.blocks.size(), 3u);
    EXPECT_EQ(none.blocks[1].kind, DetailBlock::Kind::Text);
    EXPECT_TRUE(none.blocks[1].text.starts_with("There’s no readable text in this image."));
    EXPECT_EQ(none.blocks[2], DetailBlock::note("English"));
    ASSERT_EQ(labels(none), (std::vector<std::string>{"Try Again"}));
    // The flags are checked instead of calling the handler: Try Again runs the item's primary
    // action and doesn't keep the window open.
    EXPECT_TRUE(none.actions[0].handler.runs_primary);
    EXPECT_FALSE(none.actions[0].handler.keep_open);
}

TEST(Pasteboard, WriteFailureNamesTheClipboard) {
    config::store_ui_is_english(true);
    test::EnvGuard env;
    env.set("TOVRA_PLATFORM", "sim");
    platform::sim::pasteboard().reset();
    ASSERT_TRUE(write_pasteboard_text("abc"));
    EXPECT_EQ(platform::sim::pasteboard().content().text, "abc");
    platform::sim::pasteboard().fail_writes(true);
    auto r = write_pasteboard_text("x");
    // Switched off before the first assertion on r. The simulated clipboard is shared, and a
    // failed ASSERT returns at once, which would leave later tests with failing writes.
    platform::sim::pasteboard().fail_writes(false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Couldn't write to the clipboard");
}

}  // namespace
