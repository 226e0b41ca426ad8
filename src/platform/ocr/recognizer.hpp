#pragma once
// Text and barcode recognition of an image, as the recognition module needs
// it: the text lines in reading order with their vertical place, and the
// payloads of the barcodes found. The real engine is Tesseract (text, one
// observation per line) with ZXing (QR codes and the other symbologies);
// tests install a scripted recogniser. Image decoding and PNG encoding use
// Leptonica, Tesseract's image library, so nothing here needs a toolkit.
// The three libraries live in the engine module (engine/abi.hpp), loaded the
// first time the real recogniser or a conversion runs.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace tovra::platform::ocr {

// One recognised line. `y` and `height` are normalised to the image (0 to 1)
// with the origin at the bottom left, y growing upwards: `y` is the bottom
// edge of the line's box.
struct TextLine {
    std::string text;
    double y = 0;
    double height = 0;
    bool operator==(const TextLine&) const = default;
};

struct Observations {
    std::vector<TextLine> lines;        // in the engine's reading order
    std::vector<std::string> payloads;  // barcode payloads in detection order, as found
    // The codes of the languages asked for that recognition ran with, in
    // their order: those skipped for a missing pack or model are left out.
    std::vector<std::string> languages = {};
};

// The tag domain of a failure for want of languages: its code is the index
// (in the list asked for) of the first code whose pack is not installed, or
// -1 when no code of the list has a model at all.
inline constexpr std::string_view LANGUAGE_ERROR = "ocr-languages";

class Recognizer {
public:
    virtual ~Recognizer() = default;
    // Recognises text in the given languages (the recognition module's codes,
    // "zh-Hans", "en-US" ...) and every barcode. Blocks; never on the main
    // thread. Fails when the image does not decode or no language can be used
    // (tagged LANGUAGE_ERROR).
    virtual Result<Observations> recognize(std::string_view image_bytes, const std::vector<std::string>& languages) = 0;
};

// The process's recogniser: the one a test installed, else Tesseract with ZXing.
Recognizer& recognizer();
// Installs a recogniser for this process (nullptr: back to the real one).
void set_recognizer(Recognizer* r);

// Tesseract's language name for a recognition language code ("zh-Hans" ->
// "chi_sim", "en-US" -> "eng"); none for a code it has no model for.
std::optional<std::string> tesseract_language(std::string_view code);

// The Debian package of the pack of a recognition language code
// ("ja-JP" -> "tesseract-ocr-jpn"); none for a code without a model.
std::optional<std::string> language_package(std::string_view code);

// The folder of Tesseract's language packs: TESSDATA_PREFIX when set, else the
// system's.
std::string tessdata_dir();

// The pixel size of an encoded image (PNG, JPEG, TIFF, BMP, GIF, WebP). Fails
// when it does not decode, or when the engine module cannot be loaded.
struct PixelSize {
    uint64_t width = 0, height = 0;
};
Result<PixelSize> decoded_size(std::string_view image_bytes);
// The image re-encoded as PNG. Fails when it does not decode or encode, or
// when the engine module cannot be loaded.
Result<std::string> encode_png(std::string_view image_bytes);

namespace engine {
struct Engine;
}
// Loads the engine module at `module` (once loaded it stays): the app finds
// it beside its executable. Fails, saying why in both languages, when the
// file is missing, is no loadable module or is another version's.
Result<const engine::Engine*> load_engine(const std::filesystem::path& module);

}  // namespace tovra::platform::ocr
