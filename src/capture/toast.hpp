#pragma once
// A short confirmation ("Copied to Clipboard", "Saved …") floating over the
// place a capture was taken: never takes the focus, lets clicks through,
// closes itself after 1.4 seconds. Each toast is a window of its own. Main
// thread only.

#include <QWidget>

#include <chrono>
#include <string>
#include <string_view>

#include "capture/capture.hpp"
#include "platform/window_system.hpp"

namespace tovra::capture::toast {

inline constexpr double kHeight = 40;
inline constexpr std::chrono::milliseconds kLifetime{1400};

// 64 points plus 7.5 per character below U+0080 and 14 per other character,
// clamped to [160, 480].
double width_for(std::string_view message);

// The toast's frame in global points (origin bottom left): centred on the
// capture's region, kept inside the screen's visible frame.
platform::Rect frame_for(double width, const CapturedImage& image);

// Opens the toast window and schedules its closing. Failures are printed only.
void show(const std::string& message, const CapturedImage& image);

// The view: a check mark and the message in white on a dark rounded pill.
class Toast final : public QWidget {
public:
    explicit Toast(std::string message, QWidget* parent = nullptr);
    const std::string& message() const { return message_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string message_;
};

}  // namespace tovra::capture::toast
