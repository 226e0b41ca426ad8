#pragma once
// The text recognition result panel: a 420 by 320 window beside the captured
// region that shows "Recognizing…", recognises the text and barcodes in the
// background, copies the text to the clipboard by itself, then shows the text
// with its summary, script and languages and the Copy, Translate, Open Link
// and Close buttons. At most one panel exists; opening one closes the other.
// Main thread only.

#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "capture/capture.hpp"
#include "platform/window_system.hpp"
#include "providers/screenshot/ocr.hpp"

class QPlainTextEdit;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tovra::capture::result {

inline constexpr double kWidth = 420;
inline constexpr double kHeight = 320;

struct OcrState {
    enum class Kind { Pending, Done, Failed };
    Kind kind = Kind::Pending;
    providers::screenshot::OcrResult result;  // Done
    std::string error;                        // Failed: the error and its causes

    // "识别中…" / "Recognizing…", "识别失败" / "Recognition failed", or the result's summary.
    std::string text() const;
};

// The panel's top-left corner relative to the capture's screen (y down):
// right of the region, else left, below, above, else over it; clamped into
// the visible frame.
platform::Point place(const CapturedImage& image);
// The window frame in global points (origin bottom left).
platform::Rect window_frame(const CapturedImage& image);

// Copies a recognised text (under dry run only the event "[dry-run] copy
// text …" is recorded, and that counts as success); false on failure.
bool copy_text(const std::string& text);

// Opens the panel for the capture and starts its recognition.
void open(const CapturedImage& image);

// How Translate opens the launcher's "translate" scope with a text (set by
// the app; it prints the launcher's own lines when the launcher is missing).
void set_open_translate(std::function<void(const std::string& text)> open);

class ResultView final : public QWidget {
public:
    // The body's alpha when a compositor blends it over what lies behind.
    static constexpr uint8_t kComposedBodyAlpha = 245;
    ResultView(std::vector<std::string> languages, CapturedImage capture, QWidget* parent = nullptr);

    const OcrState& state() const { return state_; }
    bool copied() const { return copied_; }
    const std::vector<std::string>& languages() const { return languages_; }
    const CapturedImage& capture() const { return capture_; }
    // The text area (present once a non-empty text was recognised).
    QPlainTextEdit* text_area() const { return text_area_; }

    // The recognition's outcome, applied on the main thread.
    void finish(Result<providers::screenshot::OcrResult> outcome);

    // The actions shared by the keys and the buttons.
    void copy();
    void translate();
    void open_link();
    // Defers closing the panel, then hands the focus back.
    void close_panel();

    // Key name ("enter", "t", "o", "escape") with its modifiers; true when handled.
    bool on_key_down(std::string_view key, bool command, bool control, bool alt, bool shift);

    // Rebuilds the element tree from the state.
    void render();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<std::string> languages_;
    OcrState state_;
    bool copied_ = false;
    CapturedImage capture_;
    QPlainTextEdit* text_area_ = nullptr;
    QWidget* content_ = nullptr;
};

}  // namespace tovra::capture::result

namespace tovra::capture {
// Stores the new panel (or none) as the one result window and closes the one it replaces.
void replace_result_window(result::ResultView* view);
}  // namespace tovra::capture
