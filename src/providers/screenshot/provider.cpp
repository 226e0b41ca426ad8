/*
 * Turns a query into launcher rows for four fixed capture and recognition commands, plus a row for
 * an image path typed after "ocr". A row's handler decides what happens when it is run: three
 * commands map to a capture mode and answer with a capture outcome, while the fourth recognises
 * the clipboard image at once. Recognition stores a PNG copy, builds a detail page and sets the
 * process-wide last text, which the copy and translate actions read when they are run.
 */
#include "providers/screenshot/provider.hpp"

#include <cstdlib>

#include "config/dry_run.hpp"
#include "config/store.hpp"
#include "engine/shared_actions.hpp"
#include "matcher/matcher.hpp"
#include "platform/pasteboard.hpp"
#include "providers/screenshot/ocr.hpp"
#include "util/outside_file.hpp"
#include "util/fs.hpp"
#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::providers::screenshot {

namespace {

// Asks for the language on each call, so the static command table can hold both languages and rows
// built later follow a language change.
std::string_view pick(std::string_view zh, std::string_view en) { return config::is_english() ? en : zh; }

std::string section_name() { return tr("截图", "Screenshot"); }

// The keywords that the first three commands have in common; query() lowers their score so that
// the plain capture ranks first.
bool generic_keyword(std::string_view k) { return k == "jt" || k == "screenshot" || k == "截图"; }

// No value means the command isn't a capture; the handler in command_item() then recognises the
// clipboard image instead.
std::optional<CaptureMode> mode_of(std::string_view key) {
    if (key == "clipboard") return CaptureMode::Copy;
    if (key == "save") return CaptureMode::Save;
    if (key == "ocr-screen") return CaptureMode::Ocr;
    return std::nullopt;
}

StoredImage stored(const std::filesystem::path& path, const PngImage& png) {
    return {path, tr("图片尺寸", "Image Size"), png.width, png.height};
}

}  // namespace

// Built once, on the first call, and kept for the process, so references to its entries stay
// valid. idle_items() picks an entry by index, so the order matters.
const std::array<Command, 4>& commands() {
    // The two flags that end an entry are recognised_text_actions and dry_run_guard. The last
    // entry is the one that sets the guard, because it writes to the clipboard through
    // write_pasteboard_text(), which has no dry-run check itself.
    static const std::array<Command, 4> table = {{
        {"clipboard", "截图", "Screenshot", "冻结屏幕后框选，可复制、保存、钉在屏幕上",
         "Freeze the screen, select an area, then copy, save or pin it", "截图", "Capture",
         {"截图", "jt", "screenshot", "截屏", "截图到剪贴板", "screenshot to clipboard", "钉图", "pin screenshot"},
         "square-dashed", false, false},
        {"save", "截图并保存", "Screenshot and Save", "框选后回车保存为 PNG",
         "Select an area and press Return to save it as PNG", "截图", "Capture",
         {"截图", "jt", "screenshot", "截图并保存", "save screenshot", "screenshot and save"}, "image-down", false,
         false},
        {"ocr-screen", "截图识别文字", "Recognize Text in Screenshot", "Screenshot OCR — 框选后立即识别，文字自动复制",
         "Select an area to recognize its text and copy it", "截图识别", "Capture Text",
         {"截图", "jt", "screenshot", "ocr", "识别文字", "截图识别文字", "screenshot ocr", "recognize text in screenshot"},
         "scan-text", true, false},
        {"ocr-clipboard", "识别剪贴板图片中的文字", "Recognize Text in Clipboard Image",
         "Clipboard Image OCR — 识别后复制到剪贴板", "Copy the recognized text to the clipboard", "识别", "Recognize",
         {"ocr", "识别文字", "识别剪贴板图片中的文字", "clipboard ocr", "recognize text in clipboard image"}, "scan-text",
         true, true},
    }};
    return table;
}

// Both handlers fetch the last text when they run, not when the row is built. The same actions
// therefore act on the newest recognition, and fail with last_text()'s error when there is none or
// it was empty.
std::vector<ItemAction> recognized_text_actions() {
    std::vector<ItemAction> out;
    out.emplace_back(tr("复制识别结果", "Copy Recognized Text"), "⌘C", ItemHandler([](const FormValues&) -> Result<Outcome> {
                         auto text = last_text();
                         if (!text) return fail(text.error());
                         // Like every other copy, the recognised text stays off the
                         // clipboard in a dry run.
                         if (auto dry = dry_run::guard("copy text", preview(*text))) return Outcome::make_text(*dry);
                         if (auto w = write_pasteboard_text(*text); !w) return fail(w.error());
                         return Outcome::done();
                     }));
    out.emplace_back(tr("翻译识别结果", "Translate Recognized Text"), "⌘T",
                     ItemHandler([](const FormValues&) -> Result<Outcome> {
                         auto text = last_text();
                         if (!text) return fail(text.error());
                         return Outcome::enter_scope_with("translate", *text);
                     }));
    return out;
}

// The environment variable counts as soon as it is set, even to an empty value. Otherwise a
// missing permission gives a page that explains it, not an error.
Outcome capture_outcome(bool allowed, CaptureMode mode) {
    if (allowed || std::getenv("TOVRA_CAPTURE_FIXTURE")) return Outcome::capture(mode);
    ItemDetail d;
    d.heading = tr("需要录屏权限", "Screen Recording permission needed");
    d.blocks.push_back(DetailBlock::body(
        tr("Tovra 不能读取屏幕，无法截图。\nWayland 下截图要经过桌面的截图门户（xdg-desktop-portal）：装好并重新登录后重试。",
           "Tovra can’t read the screen, so it can’t take screenshots.\nOn Wayland screenshots go through the "
           "desktop’s screenshot portal (xdg-desktop-portal): install it, log in again, then try again.")));
    d.actions.emplace_back(tr("前往授权", "Open Privacy Settings"), std::nullopt,
                           actions::open_target("x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture"));
    d.icon = Icon::symbol("shield-alert", Tint::Orange);
    return Outcome::make_detail(std::move(d));
}

// Has no dry-run check of its own; the handler in command_item() makes it first. The PNG is stored
// before recognition, so a failed recognition still leaves the new image in the folder.
Result<Outcome> ocr_clipboard() {
    auto& pb = platform::pasteboard();
    auto data = pb.read_data(platform::pbtype::PNG);
    // TIFF is tried only when the clipboard gives no PNG.
    if (!data) data = pb.read_data(platform::pbtype::TIFF);
    if (!data) return fail(tr("剪贴板里没有图片（支持 PNG / TIFF）", "No image on the clipboard (PNG or TIFF supported)"));
    auto png = to_png(*data);
    if (!png) return fail(png.error());
    auto folder = ocr_image_dir();
    if (!folder) return fail(folder.error());
    auto path = store_ocr_image(*folder, png->bytes);
    if (!path) return fail(path.error());
    const std::vector<std::string> languages = config::current()->screenshot.ocr_languages;
    // Recognition gets the clipboard's original bytes; the converted PNG serves for the stored
    // copy and the size shown.
    auto result = recognize_text(*data, languages);
    if (!result) return fail(result.error());
    // With no text found the clipboard keeps its content, since writing an empty string would wipe
    // what the user had there.
    const bool copied = !result->text.empty();
    if (copied)
        if (auto w = write_pasteboard_text(result->text); !w) return fail(w.error());
    // Set after the clipboard write, so a failed write keeps the previous last text. An empty
    // result is stored too, which makes the copy and translate actions fail rather than offer an
    // older text.
    set_last_text(result->text);
    // Shows the languages recognition ran with, which can be fewer than those configured when a
    // pack is missing.
    return Outcome::make_detail(ocr_detail(*result, stored(*path, *png), copied, result->languages));
}

// Recognises before it stores, so unlike ocr_clipboard() a failed recognition leaves no image
// behind. The folder is looked up first, so its error comes before the file is read.
Result<Outcome> ocr_file(const std::string& path) {
    auto folder = ocr_image_dir();
    if (!folder) return fail(folder.error());
    const std::vector<std::string> languages = config::current()->screenshot.ocr_languages;
    auto bytes = util::read_outside_file(path, util::outside_limit::IMAGE);
    if (!bytes) return fail(Error(bytes.error().error).context(trf("读取 {}", "Couldn't read {}", path)));
    auto result = recognize_text(*bytes, languages);
    if (!result) return fail(result.error());
    auto png = to_png(*bytes);
    if (!png) return fail(png.error());
    auto stored_path = store_ocr_image(*folder, png->bytes);
    if (!stored_path) return fail(stored_path.error());
    set_last_text(result->text);
    // The false tells the page that nothing was copied: this path leaves the clipboard alone.
    return Outcome::make_detail(ocr_detail(*result, stored(*stored_path, *png), false, result->languages));
}

ScreenshotProvider::ScreenshotProvider(ScreenshotServices services) : services_(std::move(services)) {}

// The handler captures copies of what it needs and neither `this` nor `c`, so the row may outlive
// the provider.
ResultItem ScreenshotProvider::command_item(const Command& c, uint32_t score, std::string section) const {
    ResultItem item(fmt::format("screenshot:{}", c.key), std::string(pick(c.title_zh, c.title_en)));
    item.subtitle = pick(c.subtitle_zh, c.subtitle_en);
    item.action_label = pick(c.action_zh, c.action_en);
    item.section = std::move(section);
    item.icon = Icon::symbol(std::string(c.icon), Tint::Indigo);
    item.score = score;
    if (c.recognised_text_actions) item.actions = recognized_text_actions();
    const std::optional<CaptureMode> mode = mode_of(c.key);
    const bool guard = c.dry_run_guard;
    const std::string key(c.key);
    // The check itself is captured, not its answer, so a permission granted after the row was
    // shown counts. An empty function is taken as allowed.
    auto granted = services_.screen_recording_granted;
    item.handler = ItemHandler([mode, guard, key, granted](const FormValues&) -> Result<Outcome> {
        if (guard)
            if (auto dry = dry_run::guard("screenshot", key)) return Outcome::make_text(*dry);
        if (mode) return capture_outcome(granted ? granted() : true, *mode);
        return ocr_clipboard();
    });
    return item;
}

std::vector<ResultItem> ScreenshotProvider::query(std::string_view raw, std::stop_token) {
    const std::string q = util::trim_copy(raw);
    std::vector<ResultItem> out;
    if (q.empty()) return out;
    const matcher::Query query(q);
    for (const Command& c : commands()) {
        // A command gets one row at most, with the best score among its keywords.
        std::optional<uint32_t> best;
        for (std::string_view k : c.keywords) {
            auto m = matcher::match_keys(query, matcher::SearchKeys::make(k));
            if (!m) continue;
            uint32_t s = m->score;
            // Example: if "jt" matches with 100, the clipboard command keeps 100 while save and
            // ocr-screen get 80 from that keyword. Scores below 20 become 0, as the unsigned
            // subtraction would wrap round to a huge number.
            if (generic_keyword(k) && c.key != "clipboard") s = s >= 20 ? s - 20 : 0;
            if (!best || s > *best) best = s;
        }
        if (best) out.push_back(command_item(c, *best, section_name()));
    }
    // "ocr /path/to/image.png": recognise that file.
    if (q.size() >= 5 && util::ascii_lower(q.substr(0, 3)) == "ocr" && q[3] == ' ') {
        // "ocr /a.png" gives "/a.png": four characters are the prefix and its space. A path that
        // doesn't start with "/" adds no row.
        const std::string path = util::trim_copy(std::string_view(q).substr(4));
        if (!path.empty() && path.front() == '/') {
            ResultItem item("screenshot:ocr-file:" + path, tr("识别图片中的文字", "Recognize Text in Image"));
            item.subtitle = path;
            item.section = section_name();
            item.icon = Icon::symbol("file-image", Tint::Indigo);
            item.action_label = tr("识别", "Recognize");
            // Until this row has been run, these actions use the text of an earlier recognition,
            // not of this file.
            item.actions = recognized_text_actions();
            item.handler = ItemHandler([path](const FormValues&) { return ocr_file(path); });
            item.score = 1000;
            out.push_back(std::move(item));
        }
    }
    return out;
}

std::vector<ResultItem> ScreenshotProvider::idle_items() {
    // Index 2 is "ocr-screen"; reordering the table would put another command here.
    ResultItem item = command_item(commands()[2], 720, tr("快捷命令", "Commands"));
    // The hint has no default function, and calling an empty std::function throws.
    if (services_.shortcut_hint) item.accessories = services_.shortcut_hint("screenshot");
    return {item};
}

}  // namespace tovra::providers::screenshot
