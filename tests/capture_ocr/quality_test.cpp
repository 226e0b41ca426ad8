// Recognition quality on committed rendered images (fixtures/NAME.png with
// the text drawn in NAME.txt; English in DejaVu Sans and Serif, Simplified
// Chinese in Noto Sans and Serif CJK, 12 to 48 px, light and dark): Tovra's
// character error rate (quality.hpp says how it is counted) is at most that
// of the `tesseract` command line with its default settings on the same file
// plus 0.005, and below a ceiling of its own, so that an engine that reads
// nothing cannot pass with a command line that fails too. English images
// are read with English, Chinese ones with the default pair, Simplified
// Chinese and English (`-l chi_sim+eng`).
//
// The fixtures are committed rather than drawn here because fonts change
// between systems; bench/ocr/quality.cpp renders them (--write) and measures
// the whole matrix.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "capture_ocr/quality.hpp"
#include "providers/screenshot/ocr.hpp"
#include "util/lang.hpp"
#include "util/process.hpp"

using namespace tovra;
namespace fs = std::filesystem;
namespace q = tovra::test::quality;

namespace {

// Above this a reading is broken whatever the command line does.
constexpr double CEILING = 0.1;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(CharacterErrorRate, CountsScalarEditsOverTheNormalisedReference) {
    EXPECT_DOUBLE_EQ(q::cer("hello world", "hello world"), 0.0);
    // White space runs are one space, line breaks included; ends are trimmed.
    EXPECT_DOUBLE_EQ(q::cer("hello world\n", "  hello\n\nworld \f"), 0.0);
    EXPECT_DOUBLE_EQ(q::cer("hello world", "helloworld"), 1.0 / 11);
    EXPECT_DOUBLE_EQ(q::cer("abcd", "abxd"), 0.25);
    EXPECT_DOUBLE_EQ(q::cer("abcd", ""), 1.0);
    // A space next to a CJK character does not count; an ideograph is one character.
    EXPECT_DOUBLE_EQ(q::cer("今天天气很好", "今 天 天 气\n很好"), 0.0);
    EXPECT_DOUBLE_EQ(q::cer("今天天气很好", "今天天汽很好"), 1.0 / 6);
    EXPECT_DOUBLE_EQ(q::cer("使用 Tovra 搜索", "使用Tovra搜索"), 0.0);
    EXPECT_DOUBLE_EQ(q::cer("", ""), 0.0);
}

TEST(RecognitionQuality, AtLeastAsGoodAsTheTesseractCommandLine) {
    config::store_ui_is_english(true);
    ASSERT_TRUE(util::find_program("tesseract")) << "the tesseract command line is missing (tesseract-ocr)";
    const fs::path dir = fs::path(TOVRA_SOURCE_DIR) / "tests/capture_ocr/fixtures";
    std::vector<fs::path> images;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".png") images.push_back(e.path());
    std::sort(images.begin(), images.end());
    ASSERT_GE(images.size(), 10u);

    // The command line reads each image in a process of its own, a few
    // ahead of Tovra, which reads them one after the other.
    struct Run {
        fs::path png;
        bool chinese = false;
        util::SpawnOptions options;
        std::optional<util::Child> child;
    };
    std::vector<Run> runs;
    for (const auto& png : images) {
        Run r;
        r.png = png;
        r.chinese = png.filename().string().starts_with("zh");
        r.options.argv = {"tesseract", png.string(), "-", "-l", r.chinese ? "chi_sim+eng" : "eng"};
        r.options.pipe_stdout = true;
        r.options.null_stdin = true;
        r.options.null_stderr = true;
        r.options.env["OMP_THREAD_LIMIT"] = "1";
        runs.push_back(std::move(r));
    }
    constexpr size_t AHEAD = 4;  // each holds the language models in memory
    size_t started = 0;
    auto start_up_to = [&](size_t end) {
        for (; started < std::min(end, runs.size()); ++started) {
            auto child = util::spawn(runs[started].options);
            ASSERT_TRUE(child) << child.error().to_string();
            runs[started].child = std::move(*child);
        }
    };

    std::string table = fmt::format("{:<20} {:>9} {:>9}\n", "image", "tovra", "tesseract");
    for (size_t i = 0; i < runs.size(); ++i) {
        start_up_to(i + AHEAD);
        ASSERT_FALSE(HasFatalFailure());
        Run& r = runs[i];
        const std::string name = r.png.stem().string();
        const std::string reference = slurp(fs::path(r.png).replace_extension(".txt"));
        ASSERT_FALSE(reference.empty()) << name;
        auto ours = providers::screenshot::recognize_text(
            slurp(r.png), r.chinese ? std::vector<std::string>{} : std::vector<std::string>{"en-US"});
        ASSERT_TRUE(ours) << name << ": " << ours.error().to_string();
        auto cli = util::collect(*r.child, r.options);
        ASSERT_TRUE(cli) << name << ": " << cli.error().to_string();
        ASSERT_TRUE(cli->status.success()) << name << ": tesseract " << cli->status.to_string();
        const double a = q::cer(reference, ours->text), b = q::cer(reference, cli->stdout_text);
        table += fmt::format("{:<20} {:>9.4f} {:>9.4f}\n", name, a, b);
        EXPECT_LE(a, b + 0.005) << name << "\ntovra:\n" << ours->text << "\ntesseract:\n" << cli->stdout_text;
        EXPECT_LE(a, CEILING) << name << "\ntovra:\n" << ours->text;
    }
    std::cout << table;
}

}  // namespace
