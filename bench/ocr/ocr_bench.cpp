// Text recognition of screenshots with the real engines: a 1920 by 1080
// screen full of text at one pixel per point, with the default languages
// (Simplified Chinese and English) and with English alone, a small selection,
// and a change of languages (the engine loads its models again).

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <map>
#include <string>
#include <vector>

#include "providers/screenshot/ocr.hpp"

using namespace tovra;
namespace ss = tovra::providers::screenshot;

namespace {

QGuiApplication& app() {
    static QGuiApplication* a = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "tovra-bench";
        static char* argv[] = {name, nullptr};
        return new QGuiApplication(argc, argv);
    }();
    return *a;
}

std::string png_of(const QImage& img) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

std::vector<std::string>& screen_words() {
    static std::vector<std::string> words;
    return words;
}

// Two columns of 14-pixel text, as a document or a terminal shows it; the
// words drawn are kept for the share found.
const std::string& screen_png() {
    static const std::string png = [] {
        app();
        QImage img(1920, 1080, QImage::Format_RGB32);
        img.fill(QColor(250, 250, 250));
        QPainter p(&img);
        QFont font("DejaVu Sans");
        font.setPixelSize(14);
        p.setFont(font);
        p.setPen(QColor(30, 30, 30));
        const char* words[] = {"launcher", "search", "result", "window", "capture", "screen", "recognise",
                               "clipboard", "history", "settings", "provider", "keyboard", "shortcut", "panel"};
        int n = 0;
        for (int col = 0; col < 2; ++col)
            for (int y = 30; y < 1060; y += 22) {
                QString line;
                for (int w = 0; w < 10; ++w) {
                    const char* word = words[(n++ * 7 + w) % 14];
                    screen_words().push_back(word);
                    line += QString(word) + " ";
                }
                p.drawText(40 + col * 960, y, line);
            }
        return png_of(img);
    }();
    return png;
}

const std::string& selection_png() {
    static const std::string png = [] {
        app();
        QImage img(420, 90, QImage::Format_RGB32);
        img.fill(Qt::white);
        QPainter p(&img);
        QFont font("DejaVu Sans");
        font.setPixelSize(14);
        p.setFont(font);
        p.setPen(Qt::black);
        p.drawText(10, 30, "The quick brown fox jumps over the lazy dog");
        p.drawText(10, 60, "Recognition of a small selection");
        return png_of(img);
    }();
    return png;
}

void run(benchmark::State& state, const std::string& png, const std::vector<std::string>& languages) {
    auto warm = ss::recognize_text(png, languages);  // loads the models once
    if (!warm) {
        state.SkipWithError(warm.error().to_string().c_str());
        return;
    }
    for (auto _ : state) {
        auto r = ss::recognize_text(png, languages);
        benchmark::DoNotOptimize(r);
    }
    state.counters["chars"] = static_cast<double>(warm->text.size());
    if (&png == &screen_png()) {
        // The share of the drawn words found in the text (as a multiset).
        std::map<std::string, int> want;
        for (const auto& w : screen_words()) ++want[w];
        size_t found = 0;
        std::string word;
        auto take = [&] {
            if (auto it = want.find(word); it != want.end() && it->second > 0) {
                --it->second;
                ++found;
            }
            word.clear();
        };
        for (char c : warm->text) {
            if (c == ' ' || c == '\n') take();
            else word += c;
        }
        take();
        state.counters["words_found"] = static_cast<double>(found) / static_cast<double>(screen_words().size());
    }
}

void BM_FullScreenDefaultLanguages(benchmark::State& state) { run(state, screen_png(), {}); }
void BM_FullScreenEnglish(benchmark::State& state) { run(state, screen_png(), {"en-US"}); }
void BM_SmallSelection(benchmark::State& state) { run(state, selection_png(), {}); }

// Every call switches the language list, so the engine loads its models each time.
void BM_SmallSelectionLanguageChange(benchmark::State& state) {
    bool english = false;
    for (auto _ : state) {
        english = !english;
        auto r = ss::recognize_text(selection_png(), english ? std::vector<std::string>{"en-US"}
                                                             : std::vector<std::string>{"zh-Hans", "en-US"});
        benchmark::DoNotOptimize(r);
    }
}

}  // namespace

BENCHMARK(BM_FullScreenDefaultLanguages)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FullScreenEnglish)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SmallSelection)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmallSelectionLanguageChange)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK_MAIN();
