// The process's recogniser, the language table, and the engine module loaded
// on first use: the real recogniser and the image conversions call into it.

#include "platform/ocr/recognizer.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "platform/ocr/engine/abi.hpp"
#include "platform/resources.hpp"
#include "util/outside_file.hpp"
#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::platform::ocr {

namespace {
// The override that set_recognizer stores; null means recognizer() hands out the real one. The
// pointer is not owned, so whoever installs a recogniser keeps it alive until it is replaced and
// no caller still uses it. Atomic because the lookup and the swap may run on different threads.
std::atomic<Recognizer*> installed{nullptr};

// Covers CJK punctuation such as U+3002 and the full-width forms as well as ideographs, so a space
// beside a full stop counts as one between two such characters.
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
        // A run of spaces is dropped only when the last character kept and the first one after the
        // run are both CJK. "中 文 abc" becomes "中文 abc": the second space stays because "a" is not
        // CJK. Spaces at the start or end of the line stay too.
        if (cps[i] == U' ' && !out.empty() && cjk(out.back())) {
            size_t j = i;
            while (j < cps.size() && cps[j] == U' ') ++j;
            if (j < cps.size() && cjk(cps[j])) {
                // The loop's ++i then lands on the character after the run. With 中, two spaces and
                // 文, i is 1 and j is 3, so i becomes 2 and the next pass copies 文.
                i = j - 1;
                continue;
            }
        }
        out.push_back(cps[i]);
    }
    return util::encode_utf8(out);
}

// Where the module is looked for: beside the executable (the app's bundle),
// then where this build put it (test programs run from the build tree).
std::vector<std::filesystem::path> module_candidates() {
    std::vector<std::filesystem::path> out;
    const std::filesystem::path exe = resources::executable_path();
    if (!exe.empty()) out.push_back(exe.parent_path() / engine::MODULE_FILE);
#ifdef TOVRA_OCR_MODULE_BUILT
    // Skipped when it equals the path beside the executable, so the failure message does not name
    // one place twice.
    if (std::filesystem::path built(TOVRA_OCR_MODULE_BUILT); std::find(out.begin(), out.end(), built) == out.end())
        out.push_back(built);
#endif
    return out;
}

Result<const engine::Engine*> the_engine() {
    // A function-local static: the first caller does the loading while concurrent ones wait, and
    // later calls get the same result. A failure is kept as well, so a module put in place
    // afterwards is found only by a new process.
    static const Result<const engine::Engine*> loaded = [] {
        std::vector<std::filesystem::path> candidates = module_candidates();
        for (const auto& path : candidates) {
            std::error_code ec;
            // The first file that exists decides. If it does not load, its error is returned and
            // the next candidate is not tried.
            if (std::filesystem::exists(path, ec)) return load_engine(path);
        }
        std::string where;
        for (const auto& p : candidates) where += (where.empty() ? "" : ", ") + p.string();
        return Result<const engine::Engine*>(fail(trf("没有找到文字识别模块 {}（找过 {}）",
                                                      "The text recognition module {} is missing (looked for {})",
                                                      engine::MODULE_FILE, where)));
    }();
    return loaded;
}

// Refuses an image whose header gives more pixels than may be decoded, before
// anything decodes it. An unreadable header is left to the decoder to report.
Status check_header(const engine::Engine& eng, std::string_view image_bytes) {
    uint64_t w = 0, h = 0;
    if (!eng.header_size(image_bytes, w, h)) return {};
    return util::check_image_pixels(w, h);
}

// Turns language codes into Tesseract names, runs the engine on them and maps its Failure values
// to messages for the user. Its own state is only the record of warnings given.
class TesseractRecognizer final : public Recognizer {
public:
    Result<Observations> recognize(std::string_view image_bytes, const std::vector<std::string>& languages) override {
        if (image_bytes.empty()) return fail(tr("图片无法解码", "Couldn't decode the image"));
        auto eng = the_engine();
        if (!eng) return fail(eng.error());
        if (auto ok = check_header(**eng, image_bytes); !ok) return fail(ok.error());
        const Usable usable = usable_languages(languages);
        if (usable.names.empty()) {
            // Still negative when no code has a model, or when the list is empty. Otherwise it
            // indexes the caller's list: for {"xx", "ja-JP"} without the jpn pack, "xx" has no
            // model, so the tag is 1 and the message names tesseract-ocr-jpn.
            if (usable.first_missing_pack < 0)
                return fail(Error(tr("文字识别不支持所选的语言", "Text recognition doesn't support the chosen languages"))
                                .tag(LANGUAGE_ERROR, -1));
            const std::string& code = languages[static_cast<size_t>(usable.first_missing_pack)];
            return fail(Error(trf("没有安装 {} 的识别语言包（{}）", "The {} recognition pack isn't installed ({})", code,
                                  language_package(code).value_or("")))
                            .tag(LANGUAGE_ERROR, usable.first_missing_pack));
        }
        // "zh-Hans" and "en-US" give "chi_sim+eng". The engine keeps its loaded models while this
        // string stays the same, so the same languages in another order are loaded again.
        std::string joined;
        for (const auto& n : usable.names) joined += (joined.empty() ? "" : "+") + n;
        engine::Recognition raw;
        (*eng)->recognize(image_bytes, joined, tessdata_dir(), raw);
        switch (raw.failure) {
            case engine::Failure::None: break;
            case engine::Failure::Decode: return fail(tr("图片无法解码", "Couldn't decode the image"));
            case engine::Failure::NoLanguages:
                return fail(tr("没有装好任何一种所选识别语言的语言包",
                               "No language pack of the chosen recognition languages is installed"));
            case engine::Failure::LoadLanguages:
                return fail(trf("Tesseract 无法载入语言 {}", "Tesseract couldn't load the languages {}", joined));
            case engine::Failure::Recognize: return fail(tr("Tesseract 识别失败", "Tesseract recognition failed"));
        }
        Observations obs;
        obs.languages = usable.codes;
        obs.payloads = std::move(raw.payloads);
        for (auto& l : raw.lines) obs.lines.push_back({join_cjk_words(l.text), l.y, l.height});
        return obs;
    }

private:
    struct Usable {
        std::vector<std::string> names;  // Tesseract's, in order and each once
        std::vector<std::string> codes;  // the codes they stand for, in order
        int first_missing_pack = -1;     // index of the first code whose pack is missing
    };

    // The languages of the codes that can be used; a code without a model, or
    // whose pack is not installed, is skipped with one warning.
    Usable usable_languages(const std::vector<std::string>& languages) {
        // Guards warned_ against concurrent calls. It is released on return, so it is not held
        // during the recognition itself.
        std::lock_guard lock(mutex_);
        Usable out;
        const std::filesystem::path dir = tessdata_dir();
        for (const auto& code : languages) {
            auto name = tesseract_language(code);
            if (!name) {
                if (warned_.insert(code).second)
                    util::warn(fmt::format("文字识别不支持语言 {}，已跳过", code));
                continue;
            }
            std::error_code ec;
            // Looked up on disk at every call, so a pack installed while the app runs is used from
            // the next recognition on.
            if (!std::filesystem::exists(dir / (*name + ".traineddata"), ec)) {
                // The subtraction gives the index only because code is a reference into the
                // vector's own storage; a loop over copies would break it.
                if (out.first_missing_pack < 0) out.first_missing_pack = static_cast<int>(&code - languages.data());
                if (warned_.insert(code).second)
                    util::warn(fmt::format("没有装 {} 的文字识别语言包（{}.traineddata，在 {}），已跳过", code, *name,
                                           dir.string()));
                continue;
            }
            out.codes.push_back(code);
            // Several codes may share one model: "zh-Hans" and "zh-CN" are both listed in codes,
            // but chi_sim enters names once.
            if (std::find(out.names.begin(), out.names.end(), *name) == out.names.end()) out.names.push_back(*name);
        }
        return out;
    }

    std::mutex mutex_;
    // Codes already warned about, for the life of the recogniser; a missing model and a missing
    // pack share the set.
    std::set<std::string> warned_;
};

}  // namespace

Result<const engine::Engine*> load_engine(const std::filesystem::path& module) {
    // Kept loaded for the life of the process: Tesseract keeps threads and
    // models that must not lose their code.
    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle) {
        // Read before any other dl call, which could replace the message; dlerror may return null.
        const char* why = ::dlerror();
        return fail(trf("文字识别模块 {} 载入失败：{}", "Couldn't load the text recognition module {}: {}",
                        module.string(), why ? why : "?"));
    }
    using EntryFn = const engine::Engine* (*)();
    auto entry = reinterpret_cast<EntryFn>(::dlsym(handle, engine::ENTRY_POINT));
    const engine::Engine* eng = entry ? entry() : nullptr;
    // The version is compared before the function pointers are read, since the layout behind abi
    // is only known to match when the versions do.
    if (!eng || eng->abi != engine::ABI_VERSION || !eng->recognize || !eng->decoded_size || !eng->encode_png ||
        !eng->header_size) {
        ::dlclose(handle);
        return fail(trf("{} 不是这个版本的文字识别模块", "{} is not this version's text recognition module",
                        module.string()));
    }
    // Points at a constant inside the module, valid because the module is never unmapped; callers
    // must not free it.
    return eng;
}

Recognizer& recognizer() {
    if (Recognizer* r = installed.load()) return *r;
    // Built on the first call that finds no override. Building it does not load the engine module;
    // its first recognition of a non-empty image does.
    static TesseractRecognizer real;
    return real;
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
    // Without a '-', find gives npos and substr keeps the whole code, so "en" and "en-US" both
    // look up "en". Matching is case-sensitive.
    std::string_view lang = code.substr(0, code.find('-'));
    for (const auto& [c, name] : by_language)
        if (lang == c) return std::string(name);
    return std::nullopt;
}

std::optional<std::string> language_package(std::string_view code) {
    auto name = tesseract_language(code);
    if (!name) return std::nullopt;
    // Debian package names cannot contain an underscore: chi_sim becomes tesseract-ocr-chi-sim.
    std::replace(name->begin(), name->end(), '_', '-');
    return "tesseract-ocr-" + *name;
}

std::string tessdata_dir() {
    // A variable that is set but empty counts as unset.
    if (const char* p = std::getenv("TESSDATA_PREFIX"); p && *p) return p;
    return "/usr/share/tesseract-ocr/5/tessdata";
}

Result<PixelSize> decoded_size(std::string_view image_bytes) {
    auto eng = the_engine();
    if (!eng) return fail(eng.error());
    PixelSize size;
    if (auto ok = check_header(**eng, image_bytes); !ok) return fail(ok.error());
    // Empty input gets past check_header, which lets unreadable headers through, so it is caught
    // here before the engine is called.
    if (image_bytes.empty() || !(*eng)->decoded_size(image_bytes, size.width, size.height))
        return fail(tr("图片无法解码", "Couldn't decode the image"));
    return size;
}

Result<std::string> encode_png(std::string_view image_bytes) {
    auto eng = the_engine();
    if (!eng) return fail(eng.error());
    std::string png;
    if (auto ok = check_header(**eng, image_bytes); !ok) return fail(ok.error());
    // png is filled only on success. Input that is already PNG is decoded and encoded again like
    // any other.
    if (image_bytes.empty() || !(*eng)->encode_png(image_bytes, png))
        return fail(tr("PNG 编码失败", "Couldn't encode the image as PNG"));
    return png;
}

}  // namespace tovra::platform::ocr
