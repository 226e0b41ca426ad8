#pragma once
// The welcome window: the app, its summon shortcut and the three
// permissions with their states, re-checked every second and whenever the
// window becomes active; "Close" and "Open Tovra" end onboarding.

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "config/views.hpp"
#include "onboarding/checks.hpp"

class QTimer;

namespace tovra::onboarding {

class WelcomeWindow final : public QWidget, public config::OnboardingView {
public:
    WelcomeWindow();
    ~WelcomeWindow() override;

    // config::OnboardingView
    void set_status_line(std::optional<std::string> text) override;
    void redraw() override { render(); }
    void close() override { QWidget::close(); }

    void render();
    // Re-checks the permissions; re-renders when something changed.
    void permission_status();
    void grant_clicked(Permission p);
    void skip_clicked();
    void continue_clicked();

    const States& permissions() const { return permissions_; }
    const std::optional<std::string>& message() const { return message_; }

protected:
    void changeEvent(QEvent* e) override;

private:
    States permissions_{};
    std::optional<std::string> message_;
    uint64_t language_generation_ = 0;
    uint64_t registry_generation_ = 0;  // the hot keys the introduction was drawn for
    QTimer* poll_ = nullptr;
    QWidget* body_ = nullptr;
};

// Brings the welcome window forward, or creates it.
void open();
WelcomeWindow* welcome_window();
// How "Open Tovra" and the reopen handler show the launcher (set by the app).
void set_show_launcher(std::function<void()> show);
void show_launcher_deferred();
// The app's reopen handler: the launcher once onboarding is done, else the welcome window.
void on_reopen();
// TOVRA_ONBOARDING_GUIDE at start-up: opens that permission's guide on the welcome window.
void open_guide_from_environment();

}  // namespace tovra::onboarding
