#pragma once
// The interface of the recognition engine module: Tesseract, ZXing and
// Leptonica live in a shared object of their own (libtovra-ocr.so beside the
// executable) that the app loads the first time it recognises or converts an
// image, so a process that never does keeps none of their pages. Only
// standard types cross it; the app and the module are built together.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tovra::platform::ocr::engine {

// Raised whenever the interface below changes.
inline constexpr int ABI_VERSION = 2;
// The module's one exported symbol: `extern "C" const Engine* tovra_ocr_engine_v1()`.
inline constexpr const char* ENTRY_POINT = "tovra_ocr_engine_v1";
inline constexpr const char* MODULE_FILE = "libtovra-ocr.so";

// What went wrong, checked in this order: the image, the languages (none
// given, or Tesseract could not load them), the recognition.
enum class Failure { None, Decode, NoLanguages, LoadLanguages, Recognize };

// One recognised line: its text as Tesseract gives it, and its box's bottom
// edge and height normalised to the image, the origin at the bottom left.
struct Line {
    std::string text;
    double y = 0;
    double height = 0;
};

struct Recognition {
    Failure failure = Failure::None;
    std::vector<Line> lines;             // in reading order
    std::vector<std::string> payloads;  // barcode payloads in detection order
};

struct Engine {
    int abi = ABI_VERSION;
    // Recognises the image with the Tesseract languages `joined` ("chi_sim+eng";
    // empty when none can be used) from the language packs in `tessdata`, and
    // reads every barcode. Calls are serialised inside; blocks.
    void (*recognize)(std::string_view image_bytes, const std::string& joined, const std::string& tessdata,
                      Recognition& out) = nullptr;
    // The pixel size of an encoded image; false when it does not decode.
    bool (*decoded_size)(std::string_view image_bytes, uint64_t& width, uint64_t& height) = nullptr;
    // The image re-encoded as PNG; false when it does not decode or encode.
    bool (*encode_png)(std::string_view image_bytes, std::string& png) = nullptr;
    // The pixel size an image's header gives, read without decoding the image;
    // false when the header cannot be read.
    bool (*header_size)(std::string_view image_bytes, uint64_t& width, uint64_t& height) = nullptr;
};

// The most pixels the module decodes; a larger image fails to decode (the
// app refuses it with its size before it gets here).
inline constexpr uint64_t MAX_DECODE_PIXELS = 120'000'000;

}  // namespace tovra::platform::ocr::engine
