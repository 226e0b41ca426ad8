// Recognition quality beside the `tesseract` command line: for every rendered
// sample (English and Simplified Chinese, sans and serif, 12 to 48 px, light
// and dark) the character error rate of Tovra's recognition and of
// `tesseract IMAGE - -l LANGUAGES` with its defaults on the same PNG, one row
// each, then the means. See tests/capture_ocr/quality.hpp for the measure.
//
//   tovra_bench_ocr_quality [--fixtures DIR] [--write DIR] [FILTER]
//
// --fixtures DIR measures the committed test images (NAME.png with NAME.txt)
// instead of rendering the matrix; --write DIR saves the rendered samples
// with their texts; FILTER keeps the samples whose name contains it.

#include <QGuiApplication>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "capture_ocr/quality.hpp"
#include "providers/screenshot/ocr.hpp"
#include "util/fs.hpp"

using namespace tovra;
namespace fs = std::filesystem;
namespace q = tovra::test::quality;

namespace {

struct Item {
    std::string name;
    fs::path png;
    std::string text;
    bool chinese = false;
};

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    std::optional<fs::path> fixtures, write;
    std::string filter;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--fixtures" && i + 1 < argc) fixtures = argv[++i];
        else if (a == "--write" && i + 1 < argc) write = argv[++i];
        else filter = a;
    }
    const fs::path tmp = fs::temp_directory_path() / fmt::format("tovra-ocr-quality-{}", ::getpid());
    fs::create_directories(tmp);
    std::vector<Item> items;
    if (fixtures) {
        for (const auto& e : fs::directory_iterator(*fixtures))
            if (e.path().extension() == ".png") {
                const std::string name = e.path().stem().string();
                items.push_back({name, e.path(), slurp(fs::path(e.path()).replace_extension(".txt")), name.starts_with("zh")});
            }
        std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.name < b.name; });
    } else {
        for (const q::Sample& s : q::matrix()) {
            const fs::path dir = write ? *write : tmp;
            fs::create_directories(dir);
            const fs::path png = dir / (s.name + ".png");
            q::render(s).save(QString::fromStdString(png.string()));
            std::ofstream(fs::path(png).replace_extension(".txt"), std::ios::binary) << q::reference(s);
            items.push_back({s.name, png, q::reference(s), s.chinese});
        }
    }
    std::printf("%-22s %6s %5s %6s %6s %9s %9s\n", "image", "size", "px", "script", "bg", "tovra", "tesseract");
    double sum_tovra[2] = {0, 0}, sum_cli[2] = {0, 0};
    int count[2] = {0, 0}, worse = 0;
    double seconds_tovra = 0, seconds_cli = 0;
    for (const Item& it : items) {
        if (!filter.empty() && it.name.find(filter) == std::string::npos) continue;
        const std::string bytes = slurp(it.png);
        const std::vector<std::string> languages = it.chinese ? std::vector<std::string>{} : std::vector<std::string>{"en-US"};
        auto t0 = std::chrono::steady_clock::now();
        auto ours = providers::screenshot::recognize_text(bytes, languages);
        auto t1 = std::chrono::steady_clock::now();
        auto cli = q::cli_text(it.png, q::cli_languages(it.chinese ? std::vector<std::string>{"zh-Hans", "en-US"} : languages));
        auto t2 = std::chrono::steady_clock::now();
        seconds_tovra += std::chrono::duration<double>(t1 - t0).count();
        seconds_cli += std::chrono::duration<double>(t2 - t1).count();
        if (!ours || !cli) {
            std::printf("%-22s error: %s\n", it.name.c_str(),
                        (!ours ? ours.error().to_string() : cli.error().to_string()).c_str());
            continue;
        }
        QImage img;
        img.load(QString::fromStdString(it.png.string()));
        const double a = q::cer(it.text, ours->text), b = q::cer(it.text, *cli);
        // "en-sans-24-light": the size and background are in the name.
        std::string px = "?", bg = it.name.ends_with("dark") ? "dark" : "light";
        if (auto p = it.name.find_first_of("0123456789"); p != std::string::npos)
            px = it.name.substr(p, it.name.find('-', p) - p);
        std::printf("%-22s %6s %5s %6s %6s %9.4f %9.4f%s\n", it.name.c_str(),
                    fmt::format("{}x{}", img.width(), img.height()).c_str(), px.c_str(), it.chinese ? "zh" : "en",
                    bg.c_str(), a, b, a > b + 0.005 ? "  worse" : "");
        if (a > b + 0.005) ++worse;
        sum_tovra[it.chinese] += a;
        sum_cli[it.chinese] += b;
        ++count[it.chinese];
        if (std::getenv("TOVRA_QUALITY_SHOW") && (a > 0 || b > 0))
            std::printf("  tovra: %s\n  cli:   %s\n", ours->text.c_str(), cli->c_str());
    }
    for (int zh = 0; zh < 2; ++zh)
        if (count[zh])
            std::printf("mean %s over %d: tovra %.4f, tesseract %.4f\n", zh ? "zh" : "en", count[zh],
                        sum_tovra[zh] / count[zh], sum_cli[zh] / count[zh]);
    std::printf("images where tovra is worse by more than 0.005: %d; time tovra %.1f s, tesseract %.1f s\n", worse,
                seconds_tovra, seconds_cli);
    std::error_code ec;
    fs::remove_all(tmp, ec);
    return 0;
}
