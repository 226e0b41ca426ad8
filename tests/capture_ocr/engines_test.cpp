// The real engines, Tesseract and ZXing, on images the test draws: text in
// Latin and Chinese script, a QR code, both at once; language packs that are
// missing; images that do not decode. Engine output differs between versions,
// so text is checked by containment.

#include <gtest/gtest.h>

#include <QGuiApplication>

#include <filesystem>

#include "images.hpp"
#include "platform/ocr/recognizer.hpp"
#include "providers/screenshot/ocr.hpp"
#include "tovra_test/support.hpp"
#include "util/lang.hpp"
#include "util/unicode.hpp"

using namespace tovra;
using namespace tovra::providers::screenshot;
namespace fs = std::filesystem;

namespace {

// Draws pictures in memory, encodes them and hands the bytes to recognize_text(), then checks the
// text, codes and languages that come back; the last test does the same for to_png(). The
// application object is created on first use and lives until the process ends, because drawing
// text with QPainter needs one. The fixture asks for it before each test and switches the
// interface to English, as captions and errors are compared word for word.
QGuiApplication& app() {
    static QGuiApplication* a = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "tovra-test";
        static char* argv[] = {name, nullptr};
        return new QGuiApplication(argc, argv);
    }();
    return *a;
}

std::string lower(std::string s) { return util::ascii_lower(s); }

// Removes plain spaces only; line breaks stay. Working byte by byte is fine in UTF-8, where no
// multi-byte character contains the value of a space.
std::string without_spaces(std::string s) {
    std::erase_if(s, [](char c) { return c == ' '; });
    return s;
}

class Engines : public ::testing::Test {
protected:
    void SetUp() override {
        app();
        config::store_ui_is_english(true);
    }
};

TEST_F(Engines, ReadsTextAndAQrCodeInOneImage) {
    const std::string payload = "https://example.com/tovra?q=1";
    auto r = recognize_text(test::encode(test::text_and_qr("Hello World", payload)), {"en-US"});
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_NE(lower(r->text).find("hello world"), std::string::npos) << r->text;
    // Codes are compared exactly, unlike the text, because a decoded code yields its payload in
    // full.
    EXPECT_EQ(r->codes, std::vector<std::string>{payload});
    EXPECT_EQ(links(r->codes), std::vector<std::string>{payload});
    // One line means that the squares of the QR code added no stray text of their own.
    EXPECT_EQ(summary(*r), "1 line · English") << r->text;
}

TEST_F(Engines, SeparatesParagraphsAndReadsChinese) {
    // The two empty strings leave a vertical gap between the sentences, which should come back as
    // a blank line.
    QImage img = test::text_image({"The first paragraph", "", "", "The second one"}, 900, 32);
    auto r = recognize_text(test::encode(img), {"en-US"});
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_NE(r->text.find("\n\n"), std::string::npos) << r->text;
    // Line breaks are removed first, so the phrase is found even if the engine splits it over two
    // lines.
    EXPECT_NE(lower(without_line_breaks(r->text)).find("first paragraph"), std::string::npos) << r->text;

    QImage zh = test::text_image({"你好世界，今天天气很好"}, 900, 40, "Noto Sans CJK SC");
    auto c = recognize_text(test::encode(zh), {"zh-Hans", "en-US"});
    ASSERT_TRUE(c) << c.error().to_string();
    EXPECT_NE(without_spaces(c->text).find("天气"), std::string::npos) << c->text;
    // Ideographs come back without the spaces the engine puts between them.
    EXPECT_EQ(c->text.find("天 气"), std::string::npos) << c->text;
}

TEST_F(Engines, QrCodeAloneAndAnEmptyImage) {
    auto qr = recognize_text(test::encode(test::qr_image("plain payload", 300)), {});
    ASSERT_TRUE(qr) << qr.error().to_string();
    EXPECT_EQ(qr->codes, std::vector<std::string>{"plain payload"});
    // The code is still reported, but its payload isn't a link and so offers nothing to open.
    EXPECT_TRUE(links(qr->codes).empty());

    QImage blank(400, 300, QImage::Format_RGB32);
    blank.fill(Qt::white);
    auto none = recognize_text(test::encode(blank, "JPEG"), {});
    // Finding nothing is a success with empty fields, not an error; the caption then says so.
    ASSERT_TRUE(none) << none.error().to_string();
    EXPECT_EQ(none->text, "");
    EXPECT_TRUE(none->codes.empty());
    EXPECT_EQ(summary(*none), "No text found");
}

TEST_F(Engines, TransparentBackgroundsCountAsWhiteAndTinyImagesFindNothing) {
    QImage clear(700, 120, QImage::Format_ARGB32);
    // The text is black too. If the alpha were simply dropped, it would be black on black, so it
    // can only be read when the background is laid over white.
    clear.fill(Qt::transparent);  // transparent black
    {
        QPainter p(&clear);
        QFont font("DejaVu Sans");
        font.setPixelSize(40);
        p.setFont(font);
        p.setPen(Qt::black);
        p.drawText(QRect(20, 20, 660, 80), Qt::AlignLeft | Qt::AlignVCenter, "Transparent copy");
    }
    auto r = recognize_text(test::encode(clear), {"en-US"});
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_NE(lower(r->text).find("transparent"), std::string::npos) << r->text;

    // One single pixel, one very narrow and one very flat image: each must succeed with an empty
    // result rather than fail.
    for (QSize size : {QSize(1, 1), QSize(3, 200), QSize(200, 2)}) {
        QImage tiny(size, QImage::Format_RGB32);
        tiny.fill(Qt::black);
        auto t = recognize_text(test::encode(tiny), {});
        ASSERT_TRUE(t) << t.error().to_string();
        EXPECT_EQ(t->text, "") << size.width() << "x" << size.height();
        EXPECT_TRUE(t->codes.empty());
    }
}

TEST_F(Engines, UndecodableBytesFailWithTheRecognitionMessage) {
    // An empty language list is fine here, as the bytes are already rejected when they are
    // decoded. The message joins a general part with the specific cause.
    auto r = recognize_text("definitely not an image", {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(),
              "Vision text recognition failed (the image may not be decodable): Couldn't decode the image");
}

TEST_F(Engines, MissingLanguagePacksAreSkippedWithOneLineEachAndLeftOutOfTheCaption) {
    test::TempDir packs;
    // The link's target is looked up before TESSDATA_PREFIX is redirected below, while
    // tessdata_dir() still names the installed packs. The new folder then holds English and
    // nothing else.
    fs::create_symlink(fs::path(platform::ocr::tessdata_dir()) / "eng.traineddata", packs / "eng.traineddata");
    test::EnvGuard env;
    env.set("TESSDATA_PREFIX", packs.path().c_str());
    const std::string png = test::encode(test::text_image({"Skipped packs"}, 700, 40));

    testing::internal::CaptureStderr();
    auto first = recognize_text(png, {"ko-KR", "en-US", "xx-YY"});
    auto second = recognize_text(png, {"ko-KR", "en-US", "xx-YY"});
    // Ends the capture before the checks, since GoogleTest allows only one capture of stderr at a
    // time and another begins further down.
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(first) << first.error().to_string();
    ASSERT_TRUE(second);
    EXPECT_NE(lower(first->text).find("skipped packs"), std::string::npos) << first->text;
    // One line for the missing Korean pack, one for the code without a model, never repeated.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
    EXPECT_NE(err.find("tovra: "), std::string::npos);
    EXPECT_NE(err.find("ko-KR"), std::string::npos) << err;
    EXPECT_NE(err.find("kor.traineddata"), std::string::npos) << err;
    EXPECT_NE(err.find("xx-YY"), std::string::npos) << err;
    // The caption names the language the text was read in, not the skipped ones.
    EXPECT_EQ(first->languages, std::vector<std::string>{"en-US"});
    // The caption is built from the languages actually used, so Korean, though asked for, doesn't
    // appear in it.
    ItemDetail page = ocr_detail(*first, {"/x.png", "Image Size", 700, 120}, false, first->languages);
    EXPECT_EQ(page.blocks[2], DetailBlock::note("English · Image Size 700 × 120"));

    // With no pack of the list installed, the error names the first one missing.
    testing::internal::CaptureStderr();
    // Neither pack is installed, and the error follows the order of the list: Japanese comes
    // first, so it is the one named.
    auto none = recognize_text(png, {"ja-JP", "ko-KR"});
    auto unknown = recognize_text(png, {"xx-YY"});
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().to_string(), "The Japanese recognition pack isn't installed (tesseract-ocr-jpn)");
    config::store_ui_is_english(false);
    auto none_zh = recognize_text(png, {"ja-JP"});
    // English is restored before the next ASSERT, so leaving the test there can't keep the
    // interface in Chinese.
    config::store_ui_is_english(true);
    ASSERT_FALSE(none_zh);
    EXPECT_EQ(none_zh.error().to_string(), "没有安装日文的识别语言包（tesseract-ocr-jpn）");
    ASSERT_FALSE(unknown);
    // A code the program has no model for gets a different error from a known language whose pack
    // is missing.
    EXPECT_EQ(unknown.error().to_string(), "Text recognition doesn't support the chosen languages (xx-YY)");
}

// ZXing places a linear code on the row it read; its bars are blanked over
// their whole height, so none of them is read as a line of text.
TEST_F(Engines, TheBarsOfALinearCodeAreNotReadAsText) {
    for (auto format : {ZXing::BarcodeFormat::Code128, ZXing::BarcodeFormat::EAN13}) {
        // EAN-13 takes 13 digits, the last being a check digit. For 400638133393 the digits
        // weighted 1 and 3 in turn add up to 20 + 69 = 89, so the check digit is 1, which brings
        // the sum to 90.
        const std::string payload = format == ZXing::BarcodeFormat::EAN13 ? "4006381333931" : "TOVRA-12345";
        QImage img = test::text_and_barcode("Order number", payload, format);
        auto r = recognize_text(test::encode(img), {"en-US"});
        ASSERT_TRUE(r) << r.error().to_string();
        EXPECT_EQ(r->codes, std::vector<std::string>{payload});
        // Equality instead of containment: a single bar read as a letter would add text and fail
        // here.
        EXPECT_EQ(lower(r->text), "order number") << ZXing::ToString(format) << ":\n" << r->text;
    }
}

TEST_F(Engines, ToPngReencodesOtherFormats) {
    QImage img = test::text_image({"jpeg"}, 321, 20);
    auto r = to_png(test::encode(img, "JPEG"));
    ASSERT_TRUE(r) << r.error().to_string();
    // This is the complete eight-byte PNG signature. It contains no zero byte, so a plain string
    // literal can hold it.
    EXPECT_TRUE(r->bytes.starts_with("\x89PNG\r\n\x1a\n"));
    EXPECT_EQ(r->width, 321u);
    EXPECT_EQ(r->height, static_cast<uint32_t>(img.height()));
    QImage back;
    ASSERT_TRUE(back.loadFromData(reinterpret_cast<const uchar*>(r->bytes.data()), static_cast<int>(r->bytes.size()), "PNG"));
    EXPECT_EQ(back.size(), img.size());

    // The clipboard's other image form.
    const std::string tiff = test::encode(img, "TIFF");
    // Qt writes TIFF through a plugin. Without it the encoding comes back empty, and this check
    // names the cause before the conversion fails less clearly.
    ASSERT_FALSE(tiff.empty()) << "Qt's TIFF plugin is missing (qt6-image-formats-plugins)";
    auto t = to_png(tiff);
    ASSERT_TRUE(t) << t.error().to_string();
    EXPECT_TRUE(t->bytes.starts_with("\x89PNG\r\n\x1a\n"));
    EXPECT_EQ(t->width, 321u);
    // TIFF bytes go straight into recognition, with no need to pass through to_png() first.
    auto text = recognize_text(tiff, {"en-US"});
    ASSERT_TRUE(text) << text.error().to_string();
    EXPECT_NE(lower(text->text).find("jpeg"), std::string::npos) << text->text;
}

}  // namespace
