#pragma once
// Text and barcode recognition of an image and what every consumer of a
// recognition needs: PNG conversion, the rotating store of recognised images
// (the folder "ocr" in the data folder, the 10 newest kept), the process-wide
// last recognised text, the one-line summary with its script label, the
// language names, links among the barcode payloads, the one-line and
// no-line-break forms, and the detail page of a result. Nothing here touches
// the UI; every error message follows the UI language.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/result.hpp"
#include "util/error.hpp"

namespace tovra::providers::screenshot {

struct OcrResult {
    std::string text;                // assembled lines and paragraphs; empty when none was found
    std::vector<std::string> codes;  // barcode payloads, in detection order, each once
    // The configured languages recognition ran with, in their order (one
    // whose pack is not installed is left out).
    std::vector<std::string> languages = {};
    bool operator==(const OcrResult&) const = default;
};

struct PngImage {
    std::string bytes;
    uint32_t width = 0, height = 0;  // 0 when the size does not fit in 32 bits
};

// Held for the whole of each recognition: one at a time in the process.
extern std::mutex VISION_LOCK;

// The recognition of image bytes (any format the engine decodes) in the
// languages (empty: "zh-Hans", "en-US"). Blocks; never call it on the main
// thread. A second call waits for the first. When no language can be used it
// fails with "The {language} recognition pack isn't installed ({package})"
// for the first whose pack is missing.
Result<OcrResult> recognize_text(std::string_view image_bytes, const std::vector<std::string>& languages);

// The languages a recognition uses for a configured list (the default pair for an empty one).
std::vector<std::string> effective_languages(const std::vector<std::string>& languages);

// The image as PNG with its pixel size; PNG input comes back byte for byte.
Result<PngImage> to_png(std::string_view image_bytes);

// Writes the PNG into `folder` as "ocr-<ms>-<n>.png" and keeps the 10 newest
// such files there; returns the new file's path.
Result<std::filesystem::path> store_ocr_image(const std::filesystem::path& folder, std::string_view png);
// The same at a given time (milliseconds since the Unix epoch).
Result<std::filesystem::path> store_ocr_image(const std::filesystem::path& folder, std::string_view png,
                                              int64_t now_ms);
// The data folder's "ocr"; the data folder's error when it has none.
Result<std::filesystem::path> ocr_image_dir();

// The last recognised text, shared by the result window and the screenshot commands.
void set_last_text(std::string text);
// Fails with "No recognized text yet…" when none was stored or it is empty.
Result<std::string> last_text();

// "识别到 3 行 · 中文" / "3 lines · Chinese", "Found a QR code", "No text found".
std::string summary(const OcrResult& result);
// The display names of the codes (empty: the default pair), joined with "、" / ", ".
std::string language_names(const std::vector<std::string>& languages);
// The payloads that are links ("scheme://rest"), trimmed, in order.
std::vector<std::string> links(const std::vector<std::string>& payloads);
// The text on one line, at most 40 characters plus "…".
std::string preview(std::string_view text);
// The lines joined into one (no space between two CJK characters).
std::string one_line(std::string_view text);
// One line per paragraph ("\n\n" separates paragraphs).
std::string without_line_breaks(std::string_view text);
// How many characters are ASCII letters.
size_t count_ascii_letters(std::string_view text);

// The stored copy of a recognised image, as the detail page shows it.
struct StoredImage {
    std::filesystem::path path;
    std::string size_label;  // "图片尺寸" / "Image Size"
    uint32_t width = 0, height = 0;
};
// The launcher's page for a result: summary, image, text or hint, language
// line, QR payloads, the copy, translate and open-link actions.
ItemDetail ocr_detail(const OcrResult& result, const StoredImage& image, bool copied,
                      const std::vector<std::string>& languages);

// Puts the text on the clipboard ("写入剪贴板失败" / "Couldn't write to the
// clipboard" over the cause on failure). No dry-run check: callers guard.
Status write_pasteboard_text(std::string_view text);

}  // namespace tovra::providers::screenshot
