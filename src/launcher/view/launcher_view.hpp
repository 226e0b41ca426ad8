#pragma once
// The launcher panel's widgets: search bar, result list (model and delegate),
// detail pane, form column, footer and actions menu, drawn from the launcher
// state. Element ids are object names ("search-input", "results", "filter-0",
// "field-1", "detail", "footer", "actions-menu"; rows are painted by the list).

#include <QWidget>

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "launcher/launcher.hpp"
#include "launcher/layout.hpp"
#include "launcher/theme.hpp"

class QLabel;
class QString;
class QLineEdit;
class QListView;
class QPlainTextEdit;
class QHBoxLayout;
class QVBoxLayout;

namespace tovra::launcher::view {

class ListModelQt;
class ResultsList;
class ListColumn;
class ActionsMenu;
class Footer;

// How the view reaches the window system; the panel window implements it.
struct WindowHooks {
    std::function<void()> show_panel = [] {};
    std::function<bool()> hide_panel = [] { return true; };
    std::function<bool()> window_active = [] { return true; };
    std::function<void(std::optional<settings::Page>)> open_settings = [](std::optional<settings::Page>) {};
    std::function<void(CaptureMode)> start_capture = [](CaptureMode) {};
    // Around each render that follows a notify: false before it, true once
    // what it changed has been painted and flushed. None: not called.
    std::function<void(bool flushed)> rendering;
};

class LauncherView final : public QWidget, public Host {
public:
    LauncherView(LauncherDeps deps, WindowHooks hooks, QWidget* parent = nullptr);
    ~LauncherView() override;

    Launcher& launcher() { return *launcher_; }
    std::shared_ptr<Launcher> launcher_handle() { return launcher_; }
    // Draws the state now (normally queued after each notify).
    void render_now();
    // Whether a change is waiting for its queued render.
    bool render_pending() const { return render_pending_; }
    void set_dark(bool dark) { dark_ = dark; }
    // The body's alpha, and whether its corners are left to the window's
    // shape (a mask) instead of being painted round.
    void set_body(uint8_t alpha, bool square);
    theme::Palette palette_now() const;
    // The list's geometry of one child, in view coordinates (for tests).
    QRect list_child_rect(size_t child) const;
    const ListModel& list_model() const { return list_; }
    // What the form column draws, in its order, each label with the control
    // under it: [("a", input "1"), ("mode", select "Fast"), ("b", none)].
    // Empty when no form column is shown.
    std::string drawn_form() const;

    // What the detail pane's widgets were last built from: they are rebuilt
    // only when this changes.
    struct PaneShown {
        PaneContent::Kind kind = PaneContent::Kind::None;
        std::string heading, running_text;
        std::vector<DetailBlock> blocks;
        std::vector<std::pair<std::string, std::string>> rows;
        std::optional<std::pair<std::string, BadgeStyle>> badge;
        Icon icon;
        theme::Palette pal;
        int width = 0;
        qreal dpr = 1;
        bool operator==(const PaneShown&) const = default;
    };

    // When the rows were last painted (steady clock, microseconds; 0: never),
    // for timing keystrokes.
    struct PaintTimes {
        int64_t start = 0, end = 0;
    };
    PaintTimes list_paint_times() const;

    // Host
    void notify() override;
    std::shared_ptr<TextEditor> make_editor(TextEditor::Kind kind) override;
    void show_panel() override { hooks_.show_panel(); }
    bool hide_panel() override { return hooks_.hide_panel(); }
    bool window_active() const override { return hooks_.window_active(); }
    void scroll_to_row(size_t child) override;
    void open_settings(std::optional<settings::Page> page) override;
    void start_capture(CaptureMode mode) override;

protected:
    void paintEvent(QPaintEvent*) override;
    bool eventFilter(QObject* obj, QEvent* ev) override;

private:
    void build();
    void render_search_bar(const theme::Palette& pal, bool restyled);
    // The search field's font: 20 px, smaller while an empty field shows a placeholder wider than itself.
    void fit_placeholder();
    // Draws the state; with `pane_later`, a detail pane that keeps its place
    // is left for render_pane, called once the list's frame is flushed.
    void render_state(bool pane_later);
    void render_body(const theme::Palette& pal, bool pane_later);
    void render_pane(const theme::Palette& pal, BodyLayout layout);
    void render_detail(const theme::Palette& pal, const PaneContent& content, QVBoxLayout* into);
    void render_form(const theme::Palette& pal);
    struct PanePicture {
        QLabel* label;
        int max_height;
    };
    void show_picture(const PanePicture& picture, const std::string& file);
    void draw_header_icon();
    int pane_width(BodyLayout layout) const;
    void icons_arrived_in_list(const std::set<QString>& files);
    // What the last render left for after its frames: the icons of the rows
    // below the sight, the memory release after new results.
    void after_frames();


    WindowHooks hooks_;
    std::shared_ptr<Launcher> launcher_;
    bool dark_ = false;
    std::optional<uint8_t> body_alpha_;
    bool square_body_ = false;
    bool render_pending_ = false;
    bool pane_pending_ = false;  // the last render left the detail pane for its own frame
    std::optional<BodyLayout> shown_layout_;  // the body's layout at the last render
    ListModel list_;
    std::string shown_query_key_;  // query, scope and tab of the last render
    std::optional<size_t> shown_selected_;  // the selection of the last render
    std::vector<std::pair<size_t, uint32_t>> icons_later_;  // result and colour (ARGB) of icons asked for after the frame
    uint64_t released_generation_ = 0;  // the applied search a memory release was last asked for
    std::optional<theme::Palette> rows_palette_;  // the colours the list rows were last drawn in
    std::optional<theme::Palette> shown_palette_;  // the colours of the last render
    std::pair<int, uint32_t> search_icon_shown_;   // the search icon's size (device pixels) and colour shown
    std::optional<std::string> tabs_shown_;        // the tabs and current tab shown
    std::string footer_shown_;                     // what the footer last drew
    // A built detail pane: its widgets, what they were built from and show.
    struct KeptPane {
        QWidget* page = nullptr;  // holds its widgets, in the detail column
        std::optional<PaneShown> shown;
        int width = 0;                // the width its widgets were built for
        std::vector<QLabel*> labels;  // its text labels, in the order of pane_texts
        std::vector<PanePicture> pictures;  // its picture labels, in the order of its image blocks
        QLabel* header_icon = nullptr;      // its header's icon, and what it shows
        Icon header_icon_shown;
        theme::Palette header_icon_palette;
    };
    static constexpr size_t kKeptPanes = 3;  // hidden panes kept besides the one shown
    KeptPane pane_;
    std::vector<KeptPane> kept_panes_;  // least recently shown first

    QWidget* search_bar_ = nullptr;
    QLabel* search_icon_ = nullptr;
    QLabel* scope_chip_ = nullptr;
    QLineEdit* input_ = nullptr;
    QWidget* tabs_ = nullptr;
    QWidget* body_ = nullptr;
    ListColumn* list_column_ = nullptr;
    ResultsList* list_view_ = nullptr;
    QLabel* empty_ = nullptr;
    QWidget* form_column_ = nullptr;
    QWidget* detail_ = nullptr;
    Footer* footer_ = nullptr;
    ActionsMenu* menu_ = nullptr;
    ListModelQt* model_ = nullptr;
    uint64_t form_shown_ = 0;  // the serial of the form whose fields are drawn
    std::string detail_editor_text_;
    QPlainTextEdit* detail_editor_ = nullptr;
};

// Loads, once per process, what the first render of results and of a detail
// pane draws with: the fonts of the view's text styles with their Chinese
// fallback, their glyphs, and a pane label's first polish and layout. The
// panel window asks for it once the event loop is idle after start, ahead of
// the first keystroke. False when it had been done already.
bool warm_first_render();

// Maps a Qt key event onto the launcher's key press ("cmd" is Control, "ctrl" is Meta).
std::optional<KeyPress> key_press_from(const class QKeyEvent& e);

// The text a line edit will hold once it takes this key press, when the press
// is a character it inserts in place of its selection (or at its cursor) and
// nothing else (no modifier but Shift or the keypad's, a printable text), or a
// plain Backspace that erases the selection or the character before the
// cursor, in an editable field of plain echo without mask, validator,
// completer or a full length. None for every other press.
std::optional<class QString> text_after_typing(const class QLineEdit& edit, const class QKeyEvent& e);

}  // namespace tovra::launcher::view
