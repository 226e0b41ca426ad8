// The recognition engine module: Tesseract line by line for the text, ZXing
// for the barcodes, Leptonica for decoding and encoding images. Built as a
// shared object that the app loads on first use (see engine/abi.hpp). One
// Tesseract instance is kept for the last language list, since loading the
// language models costs far more than a small recognition.

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "platform/ocr/engine/abi.hpp"

namespace tovra::platform::ocr::engine {

namespace {

struct PixDeleter {
    void operator()(PIX* p) const { pixDestroy(&p); }
};
using PixPtr = std::unique_ptr<PIX, PixDeleter>;

struct Barcodes {
    std::vector<std::string> payloads;
    std::vector<BOX*> boxes;  // where each code lies, in pixels of the image
    ~Barcodes() {
        for (BOX* b : boxes) boxDestroy(&b);
    }
};

// How far the bars of a linear code reach above and below the row on which
// it was read: rows are followed while their dark and light pixels between
// x0 and x1 still mostly match those of the row read.
void bar_rows(PIX* grey, int x0, int x1, int y, int& top, int& bottom) {
    const int w = pixGetWidth(grey), h = pixGetHeight(grey);
    x0 = std::max(x0, 0);
    x1 = std::min(x1, w - 1);
    y = std::clamp(y, 0, h - 1);
    top = bottom = y;
    if (x1 <= x0) return;
    const l_uint32* data = pixGetData(grey);
    const int wpl = pixGetWpl(grey);
    auto row = [&](int r) { return data + static_cast<size_t>(r) * wpl; };
    // Dark and light as the read row divides them: at the middle of its range.
    int lo = 255, hi = 0;
    for (int x = x0; x <= x1; ++x) {
        const int v = GET_DATA_BYTE(row(y), x);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    const int threshold = (lo + hi) / 2;
    auto matches = [&](int r) {
        int same = 0;
        for (int x = x0; x <= x1; ++x)
            same += (GET_DATA_BYTE(row(r), x) < threshold) == (GET_DATA_BYTE(row(y), x) < threshold);
        return same * 10 >= (x1 - x0 + 1) * 9;
    };
    while (top > 0 && matches(top - 1)) --top;
    while (bottom < h - 1 && matches(bottom + 1)) ++bottom;
}

// Every barcode of the image (8 bits grey) with its bounding box, widened by
// a quiet zone of a tenth of its size. ZXing places a linear code (EAN,
// Code 128 ...) on the row it read, a line rather than a box: its box is the
// height of its bars, found in the image.
void read_barcodes(PIX* grey, Barcodes& out) {
    const int w = pixGetWidth(grey), h = pixGetHeight(grey);
    const l_uint32* data = pixGetData(grey);
    const int wpl = pixGetWpl(grey);
    std::vector<uint8_t> lum(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        const l_uint32* row = data + static_cast<size_t>(y) * wpl;
        for (int x = 0; x < w; ++x) lum[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(GET_DATA_BYTE(row, x));
    }
    ZXing::DecodeHints hints;
    hints.setTryHarder(true);
    hints.setTryRotate(true);
    for (const ZXing::Result& r : ZXing::ReadBarcodes(ZXing::ImageView(lum.data(), w, h, ZXing::ImageFormat::Lum), hints)) {
        if (!r.isValid()) continue;
        out.payloads.push_back(r.text());
        int x0 = w, y0 = h, x1 = 0, y1 = 0;
        for (const auto& pt : r.position()) {
            x0 = std::min(x0, pt.x);
            y0 = std::min(y0, pt.y);
            x1 = std::max(x1, pt.x);
            y1 = std::max(y1, pt.y);
        }
        const bool linear = ZXing::BarcodeFormats(ZXing::BarcodeFormat::LinearCodes).testFlag(r.format());
        if (linear && x1 > x0 && y1 - y0 < (x1 - x0) / 4) {
            int top = 0, bottom = 0;
            bar_rows(grey, x0, x1, (y0 + y1) / 2, top, bottom);
            y0 = std::min(y0, top);
            y1 = std::max(y1, bottom);
        }
        if (x1 <= x0 || y1 <= y0) continue;
        const int mx = (x1 - x0) / 10 + 2, my = (y1 - y0) / 10 + 2;
        out.boxes.push_back(boxCreate(x0 - mx, y0 - my, x1 - x0 + 2 * mx, y1 - y0 + 2 * my));
    }
}

// The image Tesseract reads: grey, with the barcodes blanked out (their
// modules and bars would be read as letters).
PixPtr blanked(PIX* grey, const Barcodes& codes) {
    PixPtr copy(pixCopy(nullptr, grey));
    if (!copy) return nullptr;
    for (BOX* b : codes.boxes) pixSetInRect(copy.get(), b);
    return copy;
}

// Text whose median line is lower than this (in pixels) is read from the
// image enlarged twice. Measured on rendered text in both scripts
// (bench/ocr/quality.cpp): text of 12 px (lines of 12 and 13 px) reads better
// enlarged; text of 16 px (lines of 15 to 18 px) reads the same either way
// and text of 24 px and more worse (Chinese loses whole lines and gains stray
// ones); a screen of 14 px text (lines of 14 px) reads in full at its own
// size, in half the time.
constexpr int SMALL_LINE = 14;
// Images are enlarged only up to this many pixels (a 3024 by 1964 screen):
// time and memory grow with the pixels.
constexpr double MAX_ENLARGED = 24e6;
// The resolution Tesseract is told, measured the same way (96, 144, 200, 300
// and, for the enlarged image, 600 dpi tried).
constexpr int RESOLUTION = 300;

// The median height of the text lines that the layout analysis of the image
// set in `api` finds; 0 when it finds none. The analysis is kept: Recognize
// on the same image goes on from it.
int median_line_height(tesseract::TessBaseAPI& api) {
    std::unique_ptr<tesseract::PageIterator> it(api.AnalyseLayout());
    if (!it) return 0;
    std::vector<int> heights;
    do {
        int left = 0, top = 0, right = 0, bottom = 0;
        if (it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom)) heights.push_back(bottom - top);
    } while (it->Next(tesseract::RIL_TEXTLINE));
    if (heights.empty()) return 0;
    std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
    return heights[heights.size() / 2];
}

void quiet_image_library() {
    // Leptonica reports every image it cannot read on standard error; the
    // callers report the failure themselves.
    static const bool once = [] {
        setMsgSeverity(L_SEVERITY_NONE);
        return true;
    }();
    (void)once;
}

bool header_size(std::string_view image_bytes, uint64_t& width, uint64_t& height) {
    if (image_bytes.empty()) return false;
    quiet_image_library();
    l_int32 format = 0, w = 0, h = 0, bps = 0, spp = 0, cmap = 0;
    if (pixReadHeaderMem(reinterpret_cast<const l_uint8*>(image_bytes.data()), image_bytes.size(), &format, &w, &h,
                         &bps, &spp, &cmap) != 0 ||
        w <= 0 || h <= 0)
        return false;
    width = static_cast<uint64_t>(w);
    height = static_cast<uint64_t>(h);
    return true;
}

PixPtr read_pix(std::string_view bytes) {
    if (bytes.empty()) return nullptr;
    quiet_image_library();
    // Nothing larger than the limit is decoded: a 20000×20000 image would
    // take seconds and gigabytes.
    uint64_t w = 0, h = 0;
    if (header_size(bytes, w, h) && (w > MAX_DECODE_PIXELS || h > MAX_DECODE_PIXELS / w)) return nullptr;
    return PixPtr(pixReadMem(reinterpret_cast<const l_uint8*>(bytes.data()), bytes.size()));
}

std::mutex mutex;
std::unique_ptr<tesseract::TessBaseAPI> api;
std::string loaded;

void recognize(std::string_view image_bytes, const std::string& joined, const std::string& tessdata, Recognition& out) {
    std::lock_guard lock(mutex);
    out = {};
    PixPtr pix = read_pix(image_bytes);
    if (!pix) {
        out.failure = Failure::Decode;
        return;
    }
    if (joined.empty()) {
        out.failure = Failure::NoLanguages;
        return;
    }
    if (!api || loaded != joined) {
        api.reset();
        auto fresh = std::make_unique<tesseract::TessBaseAPI>();
        if (fresh->Init(tessdata.c_str(), joined.c_str(), tesseract::OEM_LSTM_ONLY) != 0) {
            out.failure = Failure::LoadLanguages;
            return;
        }
        fresh->SetVariable("debug_file", "/dev/null");
        api = std::move(fresh);
        loaded = joined;
    }
    // A transparent background (a copied image) counts as white, not as
    // the black its colour channels often hold.
    if (pixGetSpp(pix.get()) == 4)
        if (PIX* flat = pixAlphaBlendUniform(pix.get(), 0xffffff00)) pix.reset(flat);
    PixPtr grey(pixConvertTo8(pix.get(), 0));
    if (!grey) {
        out.failure = Failure::Decode;
        return;
    }
    Barcodes codes;
    read_barcodes(grey.get(), codes);
    out.payloads = codes.payloads;
    PixPtr input = blanked(grey.get(), codes);
    if (!input) {
        out.failure = Failure::Decode;
        return;
    }
    // Layout analysis at the image's own size finds the line height; small
    // text is then read from the image enlarged twice. The resolution stated
    // is the one Tesseract's layout is tuned for, whatever the image says:
    // with a screen's 96 dpi it drops or invents lines of large Chinese serif
    // text, and twice that for the enlarged image breaks 16 px Chinese.
    api->SetPageSegMode(tesseract::PSM_AUTO);
    api->SetImage(input.get());
    api->SetSourceResolution(RESOLUTION);
    const int line_height = median_line_height(*api);
    const double enlarged = 4.0 * pixGetWidth(input.get()) * pixGetHeight(input.get());
    if (line_height > 0 && line_height < SMALL_LINE && enlarged <= MAX_ENLARGED) {
        if (PIX* big = pixScaleGrayLI(input.get(), 2.0f, 2.0f)) {
            input.reset(big);
            api->SetImage(input.get());
            api->SetSourceResolution(RESOLUTION);
        }
    }
    const double height = pixGetHeight(input.get());
    if (api->Recognize(nullptr) != 0) {
        api->Clear();
        out = {};
        out.failure = Failure::Recognize;
        return;
    }
    std::unique_ptr<tesseract::ResultIterator> it(api->GetIterator());
    if (it) {
        do {
            std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
            int left = 0, top = 0, right = 0, bottom = 0;
            if (!text || !it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom)) continue;
            Line line;
            line.text = text.get();
            line.y = height > 0 ? 1.0 - bottom / height : 0;
            line.height = height > 0 ? (bottom - top) / height : 0;
            out.lines.push_back(std::move(line));
        } while (it->Next(tesseract::RIL_TEXTLINE));
    }
    it.reset();
    api->Clear();
}

bool decoded_size(std::string_view image_bytes, uint64_t& width, uint64_t& height) {
    PixPtr pix = read_pix(image_bytes);
    if (!pix) return false;
    width = static_cast<uint64_t>(pixGetWidth(pix.get()));
    height = static_cast<uint64_t>(pixGetHeight(pix.get()));
    return true;
}

bool encode_png(std::string_view image_bytes, std::string& png) {
    PixPtr pix = read_pix(image_bytes);
    if (!pix) return false;
    l_uint8* data = nullptr;
    size_t size = 0;
    if (pixWriteMem(&data, &size, pix.get(), IFF_PNG) != 0 || !data) return false;
    png.assign(reinterpret_cast<const char*>(data), size);
    lept_free(data);
    return true;
}

const Engine the_engine{ABI_VERSION, &recognize, &decoded_size, &encode_png, &header_size};

}  // namespace

}  // namespace tovra::platform::ocr::engine

extern "C" __attribute__((visibility("default"))) const tovra::platform::ocr::engine::Engine* tovra_ocr_engine_v1() {
    return &tovra::platform::ocr::engine::the_engine;
}
