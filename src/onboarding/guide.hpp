#pragma once
// The permissions guide panel: a small floating panel that says what to do
// for one permission. With the simulated platform it follows the simulated
// system settings window (every 500 ms), hides behind prompts and other
// applications and closes when that app quits; on a Linux desktop it says
// in our own words what this desktop needs. It closes 1.5 s after the
// permission is seen granted; Back and Escape return to the welcome window.

#include <QPointer>
#include <QWidget>

#include <optional>
#include <string>

#include "config/views.hpp"
#include "onboarding/checks.hpp"

class QTimer;

namespace tovra::onboarding {

class WelcomeWindow;

class GuidePanel final : public QWidget, public config::GuidePanel {
public:
    GuidePanel(Permission kind, QPointer<WelcomeWindow> welcome);

    Status close() override;
    void restart(Permission kind);
    void tick();
    void render();

    Permission kind() const { return kind_; }
    bool granted() const { return granted_; }
    bool visible_now() const { return visible_; }
    bool saw_settings() const { return saw_settings_; }
    std::optional<Rect> last_frame() const { return last_frame_; }
    bool close_pending() const;
    // What this desktop needs for the permission (the Linux texts).
    static std::string desktop_text(Permission kind, bool granted);

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    void show_at(const std::optional<Rect>& followed);
    // The panel shows up without the keyboard focus; a click into it takes it.
    void take_keyboard();
    Permission kind_;
    QPointer<WelcomeWindow> welcome_;
    std::optional<std::string> bundle_path_;
    std::optional<Rect> last_frame_;
    QTimer* tick_ = nullptr;
    QTimer* close_timer_ = nullptr;
    uint64_t language_generation_ = 0;
    uint32_t misses_ = 0;
    bool granted_ = false, saw_settings_ = false, visible_ = false, dragging_ = false;
    QPoint press_;
};

// Restarts the open guide for the permission, or opens one.
void open_guide(Permission kind, QPointer<WelcomeWindow> welcome);
GuidePanel* guide_window();
// Closes the guide and opens the welcome window.
void back_to_welcome();

}  // namespace tovra::onboarding
