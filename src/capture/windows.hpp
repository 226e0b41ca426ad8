#pragma once
// The capture windows' views: the row of action buttons, the overlay of one
// screen, and a pinned image. They draw the session's state and turn input
// into deferred capture actions; nothing here acts inside an input event.

#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <span>

#include "capture/capture.hpp"

namespace tovra::capture {

// The toolbar: 32-point buttons with gap 2 and padding 4, ids
// "capture-<Action>", tooltips in the UI language, the default action's icon
// in the accent colour.
class ActionBar final : public QWidget {
public:
    ActionBar(QWidget* parent, std::span<const ActionButton> buttons, CaptureAction default_action,
              std::function<void(CaptureAction)> on_click);

protected:
    void paintEvent(QPaintEvent*) override;
};

// The overlay of screen `index` of a session: the frozen image under the
// dimming, the selection with its handles, size label, toolbar and hint.
class OverlayView final : public QWidget {
public:
    OverlayView(Session* session, size_t index);
    // The frozen image as the background; false when it cannot be read.
    bool load_image(const fs::path& png);
    size_t screen_index() const { return index_; }
    // Lays the toolbar out and draws again (the session notified a change).
    void refresh();

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;

private:
    void pointer_result(int code);
    Session* session_;
    size_t index_;
    PointF pointer_;
    QPixmap image_;
    ActionBar* toolbar_ = nullptr;
};

// A pinned capture: the image at its size in points, a border that turns to
// the accent colour under the pointer, and the button row while hovered.
class PinView final : public QWidget {
public:
    explicit PinView(CapturedImage image);
    bool has_image() const { return !pixmap_.isNull(); }
    bool hovered() const { return hovered_; }
    void on_hover(bool hovered);
    // Builds the capture from the pin's current place and defers the action.
    void run_action(CaptureAction action);

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;

private:
    CapturedImage image_;
    QPixmap pixmap_;
    bool hovered_ = false;
    ActionBar* buttons_ = nullptr;
};

// Carries out a pin's action (deferred by PinView::run_action).
void perform_pin_action(const CapturedImage& image, QPointer<QWidget> pin, CaptureAction action);

}  // namespace tovra::capture
