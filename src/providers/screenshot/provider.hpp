#pragma once
// The screenshot provider: capture to the clipboard, capture and save,
// capture and recognise text, recognise the text of the image on the
// clipboard, and "ocr /path" for an image file. A capture command answers
// with the outcome that makes the launcher start a capture, or with the page
// that explains the missing Screen Recording permission. No state.

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/provider.hpp"

namespace tovra::providers::screenshot {

struct Command {
    std::string_view key;  // the item id is "screenshot:" + key
    std::string_view title_zh, title_en;
    std::string_view subtitle_zh, subtitle_en;
    std::string_view action_zh, action_en;
    std::vector<std::string_view> keywords;
    std::string_view icon;
    bool recognised_text_actions = false;
    bool dry_run_guard = false;
};
// clipboard, save, ocr-screen, ocr-clipboard, in that order.
const std::array<Command, 4>& commands();

// What the provider asks of the app around it.
struct ScreenshotServices {
    // Whether the app may record the screen.
    std::function<bool()> screen_recording_granted = [] { return true; };
    // The keycaps of the global shortcut registered for a shortcut id.
    std::function<std::vector<Accessory>(std::string_view)> shortcut_hint;
};

// "Copy Recognized Text" (⌘C, under dry run only its dry-run text) and
// "Translate Recognized Text" (⌘T), on the last recognised text.
std::vector<ItemAction> recognized_text_actions();
// A capture if allowed (or TOVRA_CAPTURE_FIXTURE is set), else the permission page.
Outcome capture_outcome(bool allowed, CaptureMode mode);
// Recognises the clipboard's image (PNG, else TIFF); its text goes to the clipboard.
Result<Outcome> ocr_clipboard();
// Recognises an image file; nothing goes to the clipboard.
Result<Outcome> ocr_file(const std::string& path);

class ScreenshotProvider final : public Provider {
public:
    explicit ScreenshotProvider(ScreenshotServices services = {});
    std::string_view id() const override { return "screenshot"; }
    std::vector<ResultItem> query(std::string_view query, std::stop_token stop = current_stop_token()) override;
    std::vector<ResultItem> idle_items() override;

    ResultItem command_item(const Command& c, uint32_t score, std::string section) const;

private:
    ScreenshotServices services_;
};

}  // namespace tovra::providers::screenshot
