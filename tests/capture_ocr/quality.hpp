#pragma once
// Measuring recognition against a reference text and against the `tesseract`
// command line on the same image, shared by the recognition test and the
// quality benchmark.
//
// Character error rate (CER): the Levenshtein distance between the reference
// and the recognised text, counted in Unicode scalars (insertions, deletions
// and substitutions cost 1), divided by the number of scalars of the
// reference. Both texts are normalised first, the same way for Tovra and for
// the command line: every run of white space (line breaks, the command line's
// form feed) becomes one space, a space next to a CJK character is dropped
// (the engine puts spaces between ideographs; the layout of an image decides
// line breaks, neither is a reading error), and the ends are trimmed.

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "util/process.hpp"
#include "util/unicode.hpp"

namespace tovra::test::quality {

inline bool cjk(char32_t c) {
    return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x3000 && c <= 0x303F);
}

inline std::vector<char32_t> normalised(std::string_view text) {
    std::vector<char32_t> collapsed;
    bool space = false;
    for (char32_t c : util::decode_utf8(text)) {
        if (util::is_white_space(c)) {
            space = true;
            continue;
        }
        if (space && !collapsed.empty()) collapsed.push_back(U' ');
        space = false;
        collapsed.push_back(c);
    }
    std::vector<char32_t> out;
    for (size_t i = 0; i < collapsed.size(); ++i) {
        if (collapsed[i] == U' ' && (cjk(collapsed[i - 1]) || cjk(collapsed[i + 1]))) continue;
        out.push_back(collapsed[i]);
    }
    return out;
}

inline size_t levenshtein(const std::vector<char32_t>& a, const std::vector<char32_t>& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

// The character error rate of `recognised` against `reference`.
inline double cer(std::string_view reference, std::string_view recognised) {
    const auto ref = normalised(reference);
    const auto hyp = normalised(recognised);
    if (ref.empty()) return hyp.empty() ? 0.0 : 1.0;
    return static_cast<double>(levenshtein(ref, hyp)) / static_cast<double>(ref.size());
}

// The Tesseract language list of the recognition codes, as Tovra passes it.
inline std::string cli_languages(const std::vector<std::string>& codes) {
    std::string out;
    for (const auto& c : codes) {
        const std::string name = c.starts_with("zh") ? "chi_sim" : "eng";
        if (out.find(name) == std::string::npos) out += (out.empty() ? "" : "+") + name;
    }
    return out;
}

// What `tesseract IMAGE - -l LANGUAGES` prints, with its default settings;
// an error when it does not run or fails.
inline Result<std::string> cli_text(const std::filesystem::path& image, const std::string& languages) {
    util::SpawnOptions options;
    options.pipe_stdout = true;
    options.null_stdin = true;
    options.null_stderr = true;
    options.time_limit = std::chrono::seconds(120);
    // One thread: the same reading, without OpenMP's spinning on a busy machine.
    options.env["OMP_THREAD_LIMIT"] = "1";
    auto out = util::run_tool("tesseract", {image.string(), "-", "-l", languages}, options);
    if (!out) return fail(out.error());
    if (!out->status.success()) return fail(Error("tesseract " + out->status.to_string()));
    return out->stdout_text;
}

// One rendered test image: lines of text in one font and size on a light or a
// dark background, with a margin of one text height.
struct Sample {
    std::string name;  // en-sans-24-light ...
    QString family;
    int px = 0;
    bool dark = false;
    bool chinese = false;
    QStringList lines;
};

inline const QStringList& english_lines() {
    static const QStringList lines = {
        "The quick brown fox jumps over the lazy dog.",
        "Press Alt+Space to open the launcher, then type.",
        "Recognized text is copied to the clipboard: 42%",
        "Settings > Screenshot lists 11 languages (v1.2).",
    };
    return lines;
}

inline const QStringList& chinese_lines() {
    static const QStringList lines = {
        "今天天气很好，我们去公园散步吧。",
        "按下快捷键打开启动器，然后输入搜索内容。",
        "截图里的文字识别后会自动复制到剪贴板。",
        "在设置里可以选择识别语言和保存位置。",
    };
    return lines;
}

inline Sample sample(bool chinese, bool serif, int px, bool dark) {
    Sample s;
    s.chinese = chinese;
    s.px = px;
    s.dark = dark;
    s.family = chinese ? (serif ? "Noto Serif CJK SC" : "Noto Sans CJK SC") : (serif ? "DejaVu Serif" : "DejaVu Sans");
    s.lines = chinese ? chinese_lines() : english_lines();
    s.name = std::string(chinese ? "zh" : "en") + (serif ? "-serif-" : "-sans-") + std::to_string(px) +
             (dark ? "-dark" : "-light");
    return s;
}

// Every sample of the matrix: both scripts, sans and serif, 12 to 48 px, light and dark.
inline std::vector<Sample> matrix() {
    std::vector<Sample> out;
    for (bool chinese : {false, true})
        for (bool serif : {false, true})
            for (int px : {12, 16, 24, 36, 48})
                for (bool dark : {false, true}) out.push_back(sample(chinese, serif, px, dark));
    return out;
}

inline std::string reference(const Sample& s) { return s.lines.join("\n").toStdString() + "\n"; }

inline QImage render(const Sample& s) {
    QFont font(s.family);
    font.setPixelSize(s.px);
    const QFontMetrics metrics(font);
    int width = 0;
    for (const QString& line : s.lines) width = std::max(width, metrics.horizontalAdvance(line));
    const int step = metrics.lineSpacing() * 3 / 2;
    QImage img(width + 2 * s.px, step * static_cast<int>(s.lines.size()) + 2 * s.px, QImage::Format_RGB32);
    img.fill(s.dark ? QColor(30, 30, 30) : QColor(255, 255, 255));
    QPainter p(&img);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(font);
    p.setPen(s.dark ? QColor(230, 230, 230) : QColor(32, 32, 32));
    int y = s.px;
    for (const QString& line : s.lines) {
        p.drawText(QRect(s.px, y, width + s.px, step), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += step;
    }
    return img;
}

}  // namespace tovra::test::quality
