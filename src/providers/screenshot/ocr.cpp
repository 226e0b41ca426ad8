// Recognition results: assembling the engine's lines into text, PNG
// conversion, the store of recognised images, the last text, and the texts
// derived from a result.

#include "providers/screenshot/ocr.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <fmt/format.h>

#include "config/data_dir.hpp"
#include "engine/shared_actions.hpp"
#include "platform/ocr/recognizer.hpp"
#include "platform/pasteboard.hpp"
#include "util/outside_file.hpp"
#include "util/fs.hpp"
#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::providers::screenshot {

namespace fs = std::filesystem;

// Held by recognize_text for the whole recognition, so calls from several threads run one after
// another.
std::mutex VISION_LOCK;

namespace {

// Guards last_text_value, which set_last_text and last_text may reach from different threads.
std::mutex last_text_mutex;
std::optional<std::string> last_text_value;

bool is_blank(std::string_view s) { return util::trim(s).empty(); }

// The text without White_Space at its end.
std::string_view trim_end(std::string_view s) {
    size_t end = s.size();
    while (end > 0) {
        // Steps back over UTF-8 continuation bytes (10xxxxxx) to the start of the last character,
        // so a multi-byte space is removed whole. An ideographic space, E3 80 80, takes three
        // bytes off the end.
        size_t start = end - 1;
        while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        size_t i = start;
        char32_t c = util::next_char(s, i);
        if (!util::is_white_space(c)) break;
        end = start;
    }
    return s.substr(0, end);
}

// The lines of a text split at "\n", a trailing "\r" removed from each.
std::vector<std::string_view> lines_of(std::string_view text) {
    // The views point into the text, which must outlive them.
    std::vector<std::string_view> out;
    size_t start = 0;
    // Runs at least once, so empty text gives one empty line, and "a\n" gives "a" and an empty
    // line. Callers that count or join lines skip the blank ones.
    while (true) {
        size_t nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return out;
}

// Tells one_line where a line break can vanish without a space. The ranges take in CJK
// punctuation, kana and ideographs, then Hangul syllables, compatibility ideographs and full-width
// forms.
bool joins_without_space(char32_t c) {
    return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFF00 && c <= 0xFFEF);
}

// Empty text gives 0, which joins_without_space and the letter tests all reject.
char32_t first_char(std::string_view s) {
    size_t i = 0;
    return s.empty() ? 0 : util::next_char(s, i);
}

// Finds the start of the last character by walking back over continuation bytes, as trim_end does.
char32_t last_char(std::string_view s) {
    if (s.empty()) return 0;
    size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    return util::next_char(s, start);
}

bool ascii_letter(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
// The alphabetic test is needed because the range also holds signs such as × and ÷. Accented
// letters such as é pass.
bool latin_letter(char32_t c) { return ascii_letter(c) || (c >= 0xAA && c <= 0x24F && util::is_alphabetic(c)); }

// Turns the engine's observations into codes and one text. Codes keep their first-seen order
// without blanks or repeats; lines keep the order the engine gave them.
OcrResult assemble(const platform::ocr::Observations& obs) {
    OcrResult r;
    for (const auto& p : obs.payloads) {
        if (is_blank(p)) continue;
        if (std::find(r.codes.begin(), r.codes.end(), p) != r.codes.end()) continue;
        r.codes.push_back(p);
    }
    const platform::ocr::TextLine* prev = nullptr;
    for (const auto& line : obs.lines) {
        if (is_blank(line.text)) continue;
        if (prev) {
            // The gap runs from the lower edge of the previous line to the upper edge of this one,
            // with y growing upwards. With both heights 0.04 the limit is 0.03: from y 0.80 to y
            // 0.70 the gap is 0.06 and starts a paragraph, while y 0.75 leaves 0.01 and gives a
            // plain line break. Overlapping lines have a negative gap and also get a plain break.
            double gap = prev->y - (line.y + line.height);
            r.text += gap > 0.75 * std::min(prev->height, line.height) ? "\n\n" : "\n";
        }
        // Only the end is trimmed, so leading indentation survives.
        r.text += trim_end(line.text);
        // Blank lines never get here, so the gap is measured between lines that have text.
        prev = &line;
    }
    return r;
}

}  // namespace

// Recognition and language_names both use this default, so the names shown match the languages
// asked for.
std::vector<std::string> effective_languages(const std::vector<std::string>& languages) {
    if (languages.empty()) return {"zh-Hans", "en-US"};
    return languages;
}

// Recognises one image and sorts failures into an oversized image, a missing language and
// everything else. Success without any text or codes is a valid, empty result.
Result<OcrResult> recognize_text(std::string_view image_bytes, const std::vector<std::string>& languages) {
    if (image_bytes.empty()) return fail(tr("图片数据为空", "Image data is empty"));
    // Taken after the empty check, so an empty image doesn't wait for a recognition in progress.
    std::lock_guard lock(VISION_LOCK);
    // Kept in a variable because the language error below refers to a position in exactly this
    // list.
    const std::vector<std::string> asked = effective_languages(languages);
    auto obs = platform::ocr::recognizer().recognize(image_bytes, asked);
    if (!obs) {
        Error e = obs.error();
        // Passed on unchanged, since the general message about decoding would mislead here.
        if (e.tag(util::IMAGE_TOO_LARGE_TAG)) return fail(std::move(e));
        // Not the image's fault: no language of the list can be read.
        if (auto missing = e.tag(platform::ocr::LANGUAGE_ERROR)) {
            // The tag is an index into asked. With zh-Hans and en-US, 1 means the English pack is
            // missing, while -1 or 2 names no single language and the message lists both.
            if (*missing < 0 || static_cast<size_t>(*missing) >= asked.size())
                return fail(trf("文字识别不支持所选的语言（{}）", "Text recognition doesn't support the chosen languages ({})",
                                language_names(asked)));
            const std::string& code = asked[static_cast<size_t>(*missing)];
            return fail(trf("没有安装{}的识别语言包（{}）", "The {} recognition pack isn't installed ({})",
                            language_names({code}), platform::ocr::language_package(code).value_or(code)));
        }
        e.context(tr("Vision 文字识别失败（图片可能无法解码）",
                     "Vision text recognition failed (the image may not be decodable)"));
        return fail(std::move(e));
    }
    OcrResult result = assemble(*obs);
    // These are the languages the engine reports, which need not equal the ones asked for.
    result.languages = std::move(obs->languages);
    return result;
}

// Reads the size first, so an image whose size can't be read fails even if it starts like a PNG.
Result<PngImage> to_png(std::string_view image_bytes) {
    auto size = platform::ocr::decoded_size(image_bytes);
    if (!size) return fail(size.error());
    PngImage out;
    // A dimension that doesn't fit 32 bits becomes 0 instead of being cut off to a wrong number.
    // ocr_detail leaves the size out when either one is 0.
    out.width = size->width <= UINT32_MAX ? static_cast<uint32_t>(size->width) : 0;
    out.height = size->height <= UINT32_MAX ? static_cast<uint32_t>(size->height) : 0;
    static constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
    // Bytes that already carry the PNG signature are kept as they are; other formats are encoded
    // again.
    if (image_bytes.size() >= 8 && image_bytes.substr(0, 8) == kSignature) {
        out.bytes = std::string(image_bytes);
        return out;
    }
    auto png = platform::ocr::encode_png(image_bytes);
    if (!png) return fail(png.error());
    out.bytes = std::move(*png);
    return out;
}

// Computes the path without creating the folder; store_ocr_image does that.
Result<fs::path> ocr_image_dir() {
    auto dir = config::data_dir();
    if (!dir) return fail(dir.error());
    return *dir / "ocr";
}

// Stamps the file with the current time in milliseconds. The overload below takes the stamp as an
// argument, which makes its file names predictable.
Result<fs::path> store_ocr_image(const fs::path& folder, std::string_view png) {
    return store_ocr_image(folder, png,
                           std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count());
}

// Writes the image under a new name, then deletes old images until ten remain. Failing to write,
// to open the folder for listing or to delete each returns an error.
Result<fs::path> store_ocr_image(const fs::path& folder, std::string_view png, int64_t ms) {
    const std::string folder_text = util::path_text(folder);
    if (auto made = util::create_private_dirs(folder); !made) {
        Error e = made.error();
        e.context(trf("创建 {}", "Couldn't create {}", folder_text));
        return fail(std::move(e));
    }
    // The name is taken by creating the file exclusively, so two writers in
    // one millisecond never share a file.
    fs::path path;
    int fd = -1;
    // Tries the suffixes 0 to 999 for this millisecond. Only an existing file leads to the next
    // suffix; other errors, such as a missing permission, would repeat and end the loop at once.
    for (int n = 0; n < 1000 && fd < 0; ++n) {
        path = folder / fmt::format("ocr-{}-{}.png", ms, n);
        // Mode 0600 keeps the screenshot readable by its owner only, and O_CLOEXEC keeps the
        // descriptor out of programs started meanwhile.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) {
            Error e = errno_error(errno);
            e.context(trf("写入 {}", "Couldn't write {}", util::path_text(path)));
            return fail(std::move(e));
        }
    }
    if (fd < 0)
        return fail(trf("{} 里同一毫秒的截图太多", "Too many screenshots in {} within the same millisecond", folder_text));
    if (auto written = util::write_and_close(fd, png); !written)
        return fail(std::move(written.error()).context(trf("写入 {}", "Couldn't write {}", util::path_text(path))));

    std::error_code ec;
    // Listed after the write, so the new image counts as one of the ten.
    fs::directory_iterator it(folder, ec);
    if (ec) {
        Error e = errno_error(ec.value());
        e.context(trf("读取 {}", "Couldn't read {}", folder_text));
        return fail(std::move(e));
    }
    std::vector<fs::path> stored;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        // An error partway through the listing ends it quietly, and the cleanup works with the
        // names found so far.
        if (ec) break;
        std::string name = it->path().filename().string();
        // Files that don't follow the naming pattern are neither counted nor deleted.
        if (!util::is_valid_utf8(name) || !name.starts_with("ocr-") || !name.ends_with(".png")) continue;
        stored.push_back(it->path());
    }
    // Stamps with the same number of digits sort oldest first as text, so the front of the list is
    // what goes.
    std::sort(stored.begin(), stored.end());
    if (stored.size() > 10) {
        // Written as i + 10 so that nothing is subtracted from an unsigned size. With 12 files it
        // removes indexes 0 and 1.
        for (size_t i = 0; i + 10 < stored.size(); ++i) {
            // remove returns false without an error when the file is already gone, for instance
            // deleted by another writer, and that is no failure.
            if (!fs::remove(stored[i], ec) && ec) {
                Error e = errno_error(ec.value());
                e.context(trf("删除旧截图 {}", "Couldn't delete old screenshot {}", util::path_text(stored[i])));
                return fail(std::move(e));
            }
        }
    }
    return path;
}

void set_last_text(std::string text) {
    std::lock_guard lock(last_text_mutex);
    last_text_value = std::move(text);
}

Result<std::string> last_text() {
    std::lock_guard lock(last_text_mutex);
    // An empty stored text counts as no result, just like one never set.
    if (!last_text_value || last_text_value->empty())
        return fail(tr("还没有识别结果：先运行一次「截图识别文字」",
                       "No recognized text yet. Run “Recognize Text in Screenshot” first."));
    // Returns a copy made under the lock, so a later set_last_text can't change it.
    return *last_text_value;
}

// Works on bytes, which is enough because no byte of a multi-byte UTF-8 character falls in the
// ASCII range.
size_t count_ascii_letters(std::string_view text) {
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) { return ascii_letter(c); }));
}

// Builds the heading from the number of non-blank lines and a guess at the language from character
// counts. Codes are mentioned only when there is no text line.
std::string summary(const OcrResult& result) {
    size_t lines = 0;
    for (auto line : lines_of(result.text))
        if (!is_blank(line)) ++lines;
    size_t han = 0, kana = 0, hangul = 0, cyrillic = 0, latin = 0, words = 0;
    bool in_word = false;
    // A word is a run of Latin letters, so anything else ends it: "abc1def" counts as two words.
    for (char32_t c : util::decode_utf8(result.text)) {
        if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF)) ++han;
        if (c >= 0x3040 && c <= 0x30FF) ++kana;
        if (c >= 0xAC00 && c <= 0xD7AF) ++hangul;
        if (c >= 0x0400 && c <= 0x04FF) ++cyrillic;
        const bool l = latin_letter(c);
        if (l) {
            ++latin;
            if (!in_word) ++words;
        }
        in_word = l;
    }
    std::optional<std::string> label;
    // The order decides. Kana comes first because Japanese also uses Han characters. Cyrillic must
    // outnumber Latin letters. Han text counts as Chinese while it has more than five characters
    // per Latin word: 12 characters with 2 words is Chinese (10 < 12), with 3 words it is mixed.
    // Latin text is called English only if all its letters are ASCII, so "café" gives Latin
    // script.
    if (kana > 0) label = tr("日文", "Japanese");
    else if (hangul > 0) label = tr("韩文", "Korean");
    else if (cyrillic > latin) label = tr("俄文", "Russian");
    else if (han > 0 && 5 * words < han) label = tr("中文", "Chinese");
    else if (han > 0) label = tr("中英混合", "Chinese & English");
    else if (latin > 0 && latin == count_ascii_letters(result.text)) label = tr("英文", "English");
    else if (latin > 0) label = tr("拉丁字母", "Latin script");

    if (lines >= 1) {
        std::string count = config::is_english() ? fmt::format("{} {}", lines, lines == 1 ? "line" : "lines")
                                                 : fmt::format("识别到 {} 行", lines);
        return label ? fmt::format("{} · {}", count, *label) : count;
    }
    if (!result.codes.empty()) return tr("识别到二维码", "Found a QR code");
    return tr("没有识别到文字", "No text found");
}

std::string language_names(const std::vector<std::string>& languages) {
    struct Name {
        std::initializer_list<std::string_view> codes;
        std::string_view zh, en;
    };
    // Codes in one row share a name and are compared exactly, including case.
    static const Name table[] = {
        {{"zh-Hans", "zh-CN"}, "简体中文", "Simplified Chinese"},
        {{"zh-Hant", "zh-TW", "zh-HK"}, "繁体中文", "Traditional Chinese"},
        {{"yue-Hans", "yue-Hant"}, "粤语", "Cantonese"},
        {{"ja-JP", "ja"}, "日文", "Japanese"},
        {{"ko-KR", "ko"}, "韩文", "Korean"},
        {{"fr-FR", "fr"}, "法文", "French"},
        {{"de-DE", "de"}, "德文", "German"},
        {{"es-ES", "es"}, "西班牙文", "Spanish"},
        {{"it-IT", "it"}, "意大利文", "Italian"},
        {{"pt-BR", "pt"}, "葡萄牙文", "Portuguese"},
        {{"ru-RU", "ru"}, "俄文", "Russian"},
        {{"uk-UA", "uk"}, "乌克兰文", "Ukrainian"},
        {{"th-TH", "th"}, "泰文", "Thai"},
        {{"vi-VT", "vi"}, "越南文", "Vietnamese"},
    };
    std::string out;
    const std::string_view sep = config::is_english() ? ", " : "、";
    // An empty list names the default languages. Two codes from the same row would print the same
    // name twice.
    for (const auto& code : effective_languages(languages)) {
        std::string name = code;
        bool found = false;
        for (const auto& row : table)
            if (std::find(row.codes.begin(), row.codes.end(), code) != row.codes.end()) {
                name = tr(row.zh, row.en);
                found = true;
                break;
            }
        // Any code starting with "en" is English, whatever its region. Other unknown codes are
        // shown as they are.
        if (!found && code.size() >= 2 && code.starts_with("en")) name = tr("英文", "English");
        if (!out.empty()) out += sep;
        out += name;
    }
    return out;
}

std::vector<std::string> links(const std::vector<std::string>& payloads) {
    std::vector<std::string> out;
    for (const auto& p : payloads) {
        std::string_view t = util::trim(p);
        size_t sep = t.find("://");
        if (sep == std::string_view::npos || sep == 0 || sep + 3 >= t.size()) continue;
        std::string_view scheme = t.substr(0, sep);
        // A URL scheme starts with a letter; digits, plus, minus and dot are allowed only after
        // it.
        if (!ascii_letter(static_cast<unsigned char>(scheme[0]))) continue;
        bool ok = std::all_of(scheme.begin(), scheme.end(), [](char c) {
            return ascii_letter(static_cast<unsigned char>(c)) || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
                   c == '.';
        });
        if (ok) out.emplace_back(t);
    }
    return out;
}

// Makes a short one-line label by turning each run of white space into one space.
std::string preview(std::string_view text) {
    std::string joined;
    for (const auto& piece : util::split_white_space(text)) {
        if (!joined.empty()) joined += ' ';
        joined += piece;
    }
    // The limit counts code points, not bytes, so a cut never splits a UTF-8 sequence. A text of
    // 41 becomes its first 40 and an ellipsis.
    std::vector<char32_t> cps = util::decode_utf8(joined);
    if (cps.size() <= 40) return joined;
    cps.resize(40);
    return util::encode_utf8(cps) + "…";
}

// Joins the non-blank lines, each trimmed at both ends.
std::string one_line(std::string_view text) {
    std::string out;
    for (auto raw : lines_of(text)) {
        std::string_view line = util::trim(raw);
        if (line.empty()) continue;
        // The space is left out only if both sides of the break are characters written without
        // one: "你好" and "世界" join directly, while "你好" and "world" get a space.
        if (!out.empty() && !(joins_without_space(last_char(out)) && joins_without_space(first_char(line))))
            out += ' ';
        out += line;
    }
    return out;
}

// Removes breaks inside paragraphs but keeps one between them. Paragraphs are split at the empty
// lines assemble puts at wide gaps: "a\nb\n\nc" becomes "a b\nc".
std::string without_line_breaks(std::string_view text) {
    std::string out;
    size_t start = 0;
    while (true) {
        size_t sep = text.find("\n\n", start);
        std::string para = one_line(text.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start));
        // Longer runs of newlines leave empty pieces, which are skipped so that no blank line
        // appears.
        if (!para.empty()) {
            if (!out.empty()) out += '\n';
            out += para;
        }
        if (sep == std::string_view::npos) break;
        start = sep + 2;
    }
    return out;
}

// Lays out the stored image, the text or a hint, a caption and the codes, then the actions that
// fit what was found. The copied flag only sets the badge; nothing is copied here.
ItemDetail ocr_detail(const OcrResult& result, const StoredImage& image, bool copied,
                      const std::vector<std::string>& languages) {
    ItemDetail d;
    d.heading = summary(result);
    d.blocks.push_back(DetailBlock::image(util::path_text(image.path)));
    // The hint appears only when there is neither text nor a code. An image with codes alone gets
    // no body block.
    if (!result.text.empty()) {
        d.blocks.push_back(DetailBlock::body(result.text));
    } else if (result.codes.empty()) {
        d.blocks.push_back(DetailBlock::body(
            tr("这张图里没有可识别的文字。可以把选区框得更紧一些再试；如果是日文、韩文等，到设置 › 截图里打开对应的识别语言。",
               "There’s no readable text in this image. Try a tighter selection; for Japanese, Korean and other "
               "languages, turn them on in Settings › Screenshot.")));
    }
    std::string caption = language_names(languages);
    // A size of 0 means unknown, and the caption then holds just the language names.
    if (image.width != 0 && image.height != 0)
        caption += fmt::format(" · {} {} × {}", image.size_label, image.width, image.height);
    d.blocks.push_back(DetailBlock::note(std::move(caption)));
    std::string joined_codes;
    for (const auto& c : result.codes) joined_codes += (joined_codes.empty() ? "" : "\n") + c;
    if (!result.codes.empty()) d.blocks.push_back(DetailBlock::field(tr("二维码", "QR Code"), joined_codes));

    const auto found_links = links(result.codes);
    // With text, Copy All comes first and opening a link is a later action with its own shortcut.
    // With codes alone, a link moves to the front. In both cases it is the first link found.
    if (!result.text.empty()) {
        d.actions.emplace_back(tr("复制全部", "Copy All"), std::nullopt, actions::copy_text(result.text));
        d.actions.emplace_back(tr("翻译", "Translate"), "⌘T", actions::enter_translate(result.text));
        d.actions.emplace_back(tr("复制为单行", "Copy as One Line"), "⌘⇧C", actions::copy_text(one_line(result.text)));
        d.actions.emplace_back(tr("去掉换行后复制", "Copy Without Line Breaks"), "⌘⌥C",
                               actions::copy_text(without_line_breaks(result.text)));
        if (!found_links.empty())
            d.actions.emplace_back(tr("打开链接", "Open Link"), "⌘O", actions::open_target(found_links.front()));
    } else if (!found_links.empty()) {
        d.actions.emplace_back(tr("打开链接", "Open Link"), std::nullopt, actions::open_target(found_links.front()));
    }
    // The label shows a shortened preview, but the action copies the full payload.
    for (const auto& c : result.codes)
        d.actions.emplace_back(trf("复制二维码内容：{}", "Copy QR Content: {}", preview(c)), std::nullopt,
                               actions::copy_text(c));
    if (result.text.empty() && result.codes.empty())
        d.actions.emplace_back(tr("再试一次", "Try Again"), std::nullopt,
                               ItemHandler([](const FormValues&) -> Result<Outcome> { return Outcome::done(); }, false,
                                           true));
    if (copied) d.badge = std::make_pair(tr("已复制", "Copied"), BadgeStyle::Success);
    d.icon = Icon::symbol("scan-text", Tint::Indigo);
    return d;
}

// Adds the clipboard context to a failure and keeps the underlying error with it.
Status write_pasteboard_text(std::string_view text) {
    auto r = platform::pasteboard().copy_text(text);
    if (!r) {
        Error e = r.error();
        e.context(tr("写入剪贴板失败", "Couldn't write to the clipboard"));
        return fail(std::move(e));
    }
    return {};
}

}  // namespace tovra::providers::screenshot
