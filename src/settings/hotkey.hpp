#pragma once
// The shortcut recorder: shows one global command's shortcut as keycaps;
// a click starts recording (every global hot key suspended and, on X11, the
// keyboard grabbed so the desktop's own shortcuts do not fire), the next key
// is checked and saved through the recorder's change handler. Recording
// always ends: Escape, a second click, an accepted key, losing the focus,
// and also closing the window or quitting (the widget's destruction).

#include <QFrame>

#include <functional>
#include <optional>
#include <string>

#include "hotkey/conflict.hpp"
#include "launcher/theme.hpp"
#include "settings/texts.hpp"

namespace tovra::settings {

class RecorderWidget final : public QFrame {
public:
    using OnChange = std::function<void(const hotkey::conflict::RecorderChange&)>;
    RecorderWidget(hotkey::GlobalCommand command, bool clearable, bool compact, OnChange on_change);
    ~RecorderWidget() override;

    // A clearable, compact recorder of a quick command; none for an unknown id.
    static RecorderWidget* create(std::string_view shortcut_id, OnChange on_change);

    hotkey::conflict::Recorder& recorder() { return rec_; }
    bool recording() const { return rec_.recording; }
    std::optional<StatusMessage> status_message() const;
    // Called after the recorder changed (the settings view re-renders).
    std::function<void()> on_repaint = [] {};
    // Rebuilds the box's content.
    void render();
    // Ends a recording (the suspension) without saving.
    void end_recording();

    // The key as the recorder reads it.
    static hotkey::conflict::RecorderKey key_of(const QKeyEvent& e);

    // Set while the settings view parks its widgets: focus changes then are not the user's.
    static bool parking;

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    void sync_grab();
    hotkey::conflict::Recorder rec_;
    bool compact_;
    bool grabbed_ = false;
    class QTimer* pulse_ = nullptr;
    QWidget* content_ = nullptr;
    double pulse_t_ = 0;
};

// The recorder and, under it, its status message as a warning row (at most 360 wide).
QWidget* shortcut_row(RecorderWidget* recorder, const theme::Palette& pal);

}  // namespace tovra::settings
