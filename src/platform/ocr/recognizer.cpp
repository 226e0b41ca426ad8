// The process's recogniser, the language table, and image decoding and PNG
// encoding through Leptonica.

#include "platform/ocr/recognizer.hpp"

#include <leptonica/allheaders.h>

#include <atomic>
#include <memory>
#include <cstdlib>
#include <utility>

namespace tovra::platform::ocr {

Recognizer& tesseract_recognizer();  // tesseract.cpp

void quiet_image_library() {
    // Leptonica reports every image it cannot read on standard error; the
    // callers report the failure themselves.
    static const bool once = [] {
        setMsgSeverity(L_SEVERITY_NONE);
        return true;
    }();
    (void)once;
}

namespace {
std::atomic<Recognizer*> installed{nullptr};

struct PixDeleter {
    void operator()(PIX* p) const { pixDestroy(&p); }
};
using PixPtr = std::unique_ptr<PIX, PixDeleter>;

PixPtr read_pix(std::string_view bytes) {
    if (bytes.empty()) return nullptr;
    quiet_image_library();
    return PixPtr(pixReadMem(reinterpret_cast<const l_uint8*>(bytes.data()), bytes.size()));
}
}  // namespace

Recognizer& recognizer() {
    if (Recognizer* r = installed.load()) return *r;
    return tesseract_recognizer();
}

void set_recognizer(Recognizer* r) { installed.store(r); }

std::optional<std::string> tesseract_language(std::string_view code) {
    // Exact codes first, then the language subtag of the code.
    static const std::pair<std::string_view, std::string_view> exact[] = {
        {"zh-Hans", "chi_sim"}, {"zh-CN", "chi_sim"},  {"zh-SG", "chi_sim"},  {"zh-Hant", "chi_tra"},
        {"zh-TW", "chi_tra"},   {"zh-HK", "chi_tra"},  {"yue-Hans", "chi_sim"}, {"yue-Hant", "chi_tra"},
    };
    for (const auto& [c, name] : exact)
        if (code == c) return std::string(name);
    static const std::pair<std::string_view, std::string_view> by_language[] = {
        {"en", "eng"}, {"ja", "jpn"}, {"ko", "kor"}, {"fr", "fra"}, {"de", "deu"}, {"es", "spa"}, {"it", "ita"},
        {"pt", "por"}, {"ru", "rus"}, {"uk", "ukr"}, {"th", "tha"}, {"vi", "vie"}, {"zh", "chi_sim"},
    };
    std::string_view lang = code.substr(0, code.find('-'));
    for (const auto& [c, name] : by_language)
        if (lang == c) return std::string(name);
    return std::nullopt;
}

std::string tessdata_dir() {
    if (const char* p = std::getenv("TESSDATA_PREFIX"); p && *p) return p;
    return "/usr/share/tesseract-ocr/5/tessdata";
}

std::optional<PixelSize> decoded_size(std::string_view image_bytes) {
    PixPtr pix = read_pix(image_bytes);
    if (!pix) return std::nullopt;
    return PixelSize{static_cast<uint64_t>(pixGetWidth(pix.get())), static_cast<uint64_t>(pixGetHeight(pix.get()))};
}

std::optional<std::string> encode_png(std::string_view image_bytes) {
    PixPtr pix = read_pix(image_bytes);
    if (!pix) return std::nullopt;
    l_uint8* data = nullptr;
    size_t size = 0;
    if (pixWriteMem(&data, &size, pix.get(), IFF_PNG) != 0 || !data) return std::nullopt;
    std::string out(reinterpret_cast<const char*>(data), size);
    lept_free(data);
    return out;
}

}  // namespace tovra::platform::ocr
