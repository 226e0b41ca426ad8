// The real recogniser: Tesseract line by line for the text, ZXing for the
// barcodes. One Tesseract instance is kept for the last language list, since
// loading the language models costs far more than a small recognition.

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "platform/ocr/recognizer.hpp"
#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::platform::ocr {

void quiet_image_library();  // recognizer.cpp

namespace {

struct PixDeleter {
    void operator()(PIX* p) const { pixDestroy(&p); }
};
using PixPtr = std::unique_ptr<PIX, PixDeleter>;

bool cjk(char32_t c) {
    return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFF00 && c <= 0xFFEF);
}

// Tesseract's Chinese and Japanese models emit every ideograph as a word of
// its own; the spaces it puts between two of them are not in the image.
std::string join_cjk_words(std::string_view line) {
    std::vector<char32_t> cps = util::decode_utf8(line);
    std::vector<char32_t> out;
    out.reserve(cps.size());
    for (size_t i = 0; i < cps.size(); ++i) {
        if (cps[i] == U' ' && !out.empty() && cjk(out.back())) {
            size_t j = i;
            while (j < cps.size() && cps[j] == U' ') ++j;
            if (j < cps.size() && cjk(cps[j])) {
                i = j - 1;
                continue;
            }
        }
        out.push_back(cps[i]);
    }
    return util::encode_utf8(out);
}

struct Barcodes {
    std::vector<std::string> payloads;
    std::vector<BOX*> boxes;  // where each code lies, in pixels of the image
    ~Barcodes() {
        for (BOX* b : boxes) boxDestroy(&b);
    }
};

// Every barcode of the image (8 bits grey) with its bounding box, widened by
// a quiet zone of a tenth of its size.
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
        if (x1 <= x0 || y1 <= y0) continue;
        const int mx = (x1 - x0) / 10 + 2, my = (y1 - y0) / 10 + 2;
        out.boxes.push_back(boxCreate(x0 - mx, y0 - my, x1 - x0 + 2 * mx, y1 - y0 + 2 * my));
    }
}

// The image Tesseract reads: grey, the barcodes blanked out (their modules
// would be read as letters), and small images (a selection of a few lines)
// enlarged, which costs little there and helps the models with few pixels.
// Screen text of 11 pixels and more reads well at its own size, and doubling
// a full screen would double the time.
PixPtr prepared(PIX* grey, const Barcodes& codes) {
    PixPtr copy(pixCopy(nullptr, grey));
    if (!copy) return nullptr;
    for (BOX* b : codes.boxes) pixSetInRect(copy.get(), b);
    const int w = pixGetWidth(copy.get()), h = pixGetHeight(copy.get());
    if (std::max(w, h) <= 1000) {
        if (PIX* big = pixScaleGrayLI(copy.get(), 2.0f, 2.0f)) return PixPtr(big);
    }
    return copy;
}

class TesseractRecognizer final : public Recognizer {
public:
    Result<Observations> recognize(std::string_view image_bytes, const std::vector<std::string>& languages) override {
        std::lock_guard lock(mutex_);
        quiet_image_library();
        PixPtr pix(image_bytes.empty()
                       ? nullptr
                       : pixReadMem(reinterpret_cast<const l_uint8*>(image_bytes.data()), image_bytes.size()));
        if (!pix) return fail(tr("图片无法解码", "Couldn't decode the image"));

        auto names = usable_languages(languages);
        if (names.empty())
            return fail(tr("没有装好任何一种所选识别语言的语言包", "No language pack of the chosen recognition languages is installed"));
        std::string joined;
        for (const auto& n : names) joined += (joined.empty() ? "" : "+") + n;
        if (!api_ || loaded_ != joined) {
            api_.reset();
            auto api = std::make_unique<tesseract::TessBaseAPI>();
            if (api->Init(tessdata_dir().c_str(), joined.c_str(), tesseract::OEM_LSTM_ONLY) != 0)
                return fail(trf("Tesseract 无法载入语言 {}", "Tesseract couldn't load the languages {}", joined));
            api->SetVariable("debug_file", "/dev/null");
            api_ = std::move(api);
            loaded_ = joined;
        }

        Observations obs;
        // A transparent background (a copied image) counts as white, not as
        // the black its colour channels often hold.
        if (pixGetSpp(pix.get()) == 4)
            if (PIX* flat = pixAlphaBlendUniform(pix.get(), 0xffffff00)) pix.reset(flat);
        PixPtr grey(pixConvertTo8(pix.get(), 0));
        if (!grey) return fail(tr("图片无法解码", "Couldn't decode the image"));
        Barcodes codes;
        read_barcodes(grey.get(), codes);
        obs.payloads = codes.payloads;
        PixPtr input = prepared(grey.get(), codes);
        if (!input) return fail(tr("图片无法解码", "Couldn't decode the image"));
        const double height = pixGetHeight(input.get());
        api_->SetPageSegMode(tesseract::PSM_AUTO);
        api_->SetImage(input.get());
        api_->SetSourceResolution(144);
        if (api_->Recognize(nullptr) != 0) {
            api_->Clear();
            return fail(tr("Tesseract 识别失败", "Tesseract recognition failed"));
        }
        std::unique_ptr<tesseract::ResultIterator> it(api_->GetIterator());
        if (it) {
            do {
                std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
                int left = 0, top = 0, right = 0, bottom = 0;
                if (!text || !it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom)) continue;
                TextLine line;
                line.text = join_cjk_words(text.get());
                line.y = height > 0 ? 1.0 - bottom / height : 0;
                line.height = height > 0 ? (bottom - top) / height : 0;
                obs.lines.push_back(std::move(line));
            } while (it->Next(tesseract::RIL_TEXTLINE));
        }
        it.reset();
        api_->Clear();
        return obs;
    }

private:
    // The Tesseract names of the codes, in order and each once; a code without
    // a model, or whose pack is not installed, is skipped with one warning.
    std::vector<std::string> usable_languages(const std::vector<std::string>& languages) {
        std::vector<std::string> names;
        const std::filesystem::path dir = tessdata_dir();
        for (const auto& code : languages) {
            auto name = tesseract_language(code);
            if (!name) {
                if (warned_.insert(code).second)
                    util::warn(fmt::format("文字识别不支持语言 {}，已跳过", code));
                continue;
            }
            std::error_code ec;
            if (!std::filesystem::exists(dir / (*name + ".traineddata"), ec)) {
                if (warned_.insert(code).second)
                    util::warn(fmt::format("没有装 {} 的文字识别语言包（{}.traineddata，在 {}），已跳过", code, *name,
                                           dir.string()));
                continue;
            }
            if (std::find(names.begin(), names.end(), *name) == names.end()) names.push_back(*name);
        }
        return names;
    }

    std::mutex mutex_;
    std::unique_ptr<tesseract::TessBaseAPI> api_;
    std::string loaded_;
    std::set<std::string> warned_;
};

}  // namespace

Recognizer& tesseract_recognizer() {
    static TesseractRecognizer r;
    return r;
}

}  // namespace tovra::platform::ocr
