/*
 * Draws the Models settings page afresh on each render, while four line edits and a PaneModel live
 * on in the ModelsPaneWidget between draws. Typing and clicks go to the PaneModel, whose repaint
 * callback asks for a redraw; render_page() then lets the model prepare itself, copies its state
 * into the line edits and builds new widgets around them. The list of models and the translation
 * settings are read from the current config, the selection, open dropdown, probes and status from
 * the pane's state. Callbacks on the page reach the model through a guarded pointer, because a
 * page can outlive the widget that drew it.
 */
#include "settings/pages/models.hpp"

#include <QEvent>
#include <QFocusEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "config/store.hpp"
#include "launcher/ui/builders.hpp"
#include "settings/widgets.hpp"
#include "util/lang.hpp"

namespace tovra::settings {

using namespace widgets;
using config::ModelConfig;
using config::ModelKind;
using models::pane::KeyEvent;
using models::pane::PaneModel;
using models::pane::PaneStatus;

namespace {

// Scales the alpha the colour already has and drops the fraction: an opaque colour with factor
// 0.12 gets 255 × 0.12 = 30.6, stored as 30. The factor should stay between 0 and 1, since a
// larger one can exceed what eight bits hold.
theme::Rgba with_alpha(theme::Rgba c, double factor) {
    c.a = static_cast<uint8_t>(c.a * factor);
    return c;
}

// Splits 0xRRGGBB into its bytes, each cast keeping the lowest eight bits, and makes the colour
// opaque: 0xC96442 becomes 201, 100, 66.
theme::Rgba hex(uint32_t rgb) {
    return {static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb), 255};
}

// Keeps `overlay` (and the click-catching `scrim` behind it) placed over
// `page`: the scrim covers the page, the overlay hangs 28 px below the
// trigger's top with its right edge on the trigger's.
class MenuPlacer final : public QObject {
public:
    // The overlay is the QObject parent, so the placer is deleted with the menu and needs no other
    // owner. Qt drops its event filters and its pending timer calls at that moment.
    MenuPlacer(QWidget* page, QWidget* trigger, QWidget* scrim, QWidget* overlay)
        : QObject(overlay), page_(page), trigger_(trigger), scrim_(scrim), overlay_(overlay) {
        page->installEventFilter(this);
        trigger->installEventFilter(this);
    }
    void place() {
        // The page and its widgets may be torn down in any order during a redraw, so the pointers
        // are guarded and a late call does nothing.
        if (!page_ || !trigger_ || !overlay_) return;
        scrim_->setGeometry(page_->rect());
        // The size has to be settled before the move, because the right edge is aligned by
        // subtracting the overlay's width. A trigger 100 wide at x 400 on the page ends at 500, so
        // a menu 200 wide is put at x 300.
        overlay_->adjustSize();
        QPoint at = trigger_->mapTo(page_, QPoint(trigger_->width(), 28));
        overlay_->move(at.x() - overlay_->width(), at.y());
        // The order matters: the scrim goes above the page's contents to catch presses outside the
        // menu, then the menu goes above the scrim so that its options can still be clicked.
        scrim_->raise();
        overlay_->raise();
    }

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        // These events can arrive while the layout is still being worked out. Placing on the next
        // turn of the loop uses the final positions, and returning false lets the page and the
        // trigger handle the event as usual.
        if (e->type() == QEvent::Resize || e->type() == QEvent::Move || e->type() == QEvent::Show ||
            e->type() == QEvent::LayoutRequest)
            QTimer::singleShot(0, this, [this] { place(); });
        return false;
    }

private:
    QPointer<QWidget> page_, trigger_, scrim_, overlay_;
};

struct Option {
    std::string label, value;
};

// Names and error texts are shown as they are: a "<" in them is no markup.
QLabel* text_label(const std::string& text, double px, theme::Rgba colour, int weight = 400) {
    auto* l = new QLabel(qs(text));
    l->setTextFormat(Qt::PlainText);
    l->setStyleSheet(QStringLiteral("font-size:%1px; font-weight:%2; color:%3; background:transparent;")
                         .arg(px)
                         .arg(weight)
                         .arg(css(colour)));
    return l;
}

// One row of a card: horizontal, items centred, 12 between, 4/14 padding.
QWidget* card_row(int min_height) {
    auto* row = new QWidget;
    auto* l = new QHBoxLayout(row);
    l->setContentsMargins(14, 4, 14, 4);
    l->setSpacing(12);
    row->setMinimumHeight(min_height);
    return row;
}

QWidget* card(const std::vector<QWidget*>& rows, const theme::Palette& pal, std::string_view name) {
    auto* outer = new QWidget;
    auto* ol = new QVBoxLayout(outer);
    ol->setContentsMargins(0, 0, 0, 14);
    QFrame* frame = card_frame(name, pal);
    // The cast relies on card_frame() giving its frame a vertical box layout.
    auto* cl = static_cast<QVBoxLayout*>(frame->layout());
    for (size_t i = 0; i < rows.size(); ++i) {
        // A divider goes before each row but the first, so three rows get two dividers and a
        // single row none.
        if (i > 0) {
            auto* d = new QFrame;
            d->setObjectName("divider");
            d->setFixedHeight(1);
            d->setStyleSheet(QStringLiteral("background:%1; border:none;").arg(css(pal.separator)));
            cl->addWidget(d);
        }
        cl->addWidget(rows[i]);
    }
    ol->addWidget(frame);
    return outer;
}

// A text input of the form: 300 × 24, padding 8, radius 6, 13 px text;
// "Menlo" is not on Linux, the monospaced inputs take DejaVu Sans Mono.
QWidget* model_input_field(QLineEdit* input, const theme::Palette& pal, bool mono = false) {
    auto* box = new QFrame;
    box->setObjectName("model-input-box");
    box->setStyleSheet(QStringLiteral("QFrame#model-input-box { background:%1; border:1px solid %2; border-radius:6px; }"
                                      "QLineEdit { background:transparent; border:none; font-size:13px; color:%3; %4 }")
                           .arg(css(pal.entry(13)), css(pal.separator), css(pal.text),
                                mono ? QStringLiteral("font-family:'DejaVu Sans Mono';") : QString()));
    box->setFixedSize(300, 24);
    auto* l = new QHBoxLayout(box);
    l->setContentsMargins(8, 0, 8, 0);
    l->addWidget(input);
    // Putting the input into this layout gives it a new parent, and a widget that was explicitly
    // hidden stays hidden when its parent is shown. The call makes a line edit taken back from an
    // earlier draw visible again.
    input->show();
    return box;
}

// The stretch pushes the control to the right edge, also when the label is empty and no label
// widget is made. The cast depends on card_row() using a horizontal layout.
QWidget* labelled_row(const std::string& label, QWidget* control, const theme::Palette& pal) {
    QWidget* row = card_row(40);
    auto* l = static_cast<QHBoxLayout*>(row->layout());
    if (!label.empty()) {
        QLabel* lab = text_label(label, 13, pal.text);
        lab->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        l->addWidget(lab);
    }
    l->addStretch(1);
    l->addWidget(control);
    return row;
}

}  // namespace

// The badge: 20 high, padding 8, radius 10, an optional 6 × 6 dot, 11.5 px
// weight 600.
QWidget* badge(const std::string& text, theme::Rgba background, theme::Rgba colour, std::optional<theme::Rgba> dot) {
    auto* b = new QFrame;
    b->setObjectName("model-badge");
    b->setFixedHeight(20);
    b->setStyleSheet(QStringLiteral("QFrame#model-badge { background:%1; border-radius:10px; }").arg(css(background)));
    auto* l = new QHBoxLayout(b);
    l->setContentsMargins(8, 0, 8, 0);
    l->setSpacing(5);
    if (dot) {
        auto* d = new QFrame;
        d->setFixedSize(6, 6);
        d->setStyleSheet(QStringLiteral("background:%1; border-radius:3px;").arg(css(*dot)));
        l->addWidget(d);
    }
    auto* t = new QLabel(qs(text));
    t->setTextFormat(Qt::PlainText);
    t->setObjectName("model-badge-text");
    t->setStyleSheet(QStringLiteral("font-size:11.5px; font-weight:600; color:%1; background:transparent;").arg(css(colour)));
    l->addWidget(t);
    // Fixed in both directions, so the badge keeps the width of its text while the name beside it
    // takes up the slack or gives way.
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return b;
}

ModelsPaneWidget::ModelsPaneWidget(QWidget* parent, util::Executor& background, util::Executor& main)
    : QWidget(parent) {
    setObjectName("models-pane-owner");
    // 1. The four inputs.
    name_input = new_input("", "");
    name_input->setObjectName("model-name");
    base_url_input = new_input("https://…", "");
    base_url_input->setObjectName("model-base-url");
    api_key_input = new_input("", "");
    api_key_input->setObjectName("model-api-key");
    api_key_input->setEchoMode(QLineEdit::Password);
    model_input = new_input("", "");
    model_input->setObjectName("model-model");
    pane = std::make_unique<PaneModel>(background, main);
    // Set before start() below, so that a repaint the model asks for while starting has somewhere
    // to go.
    pane->repaint = [this] { redraw(); };
    // 2. Their events; only the user's typing counts as an edit.
    auto field = [this](QLineEdit* e, config::ModelField f) {
        // textEdited is not emitted by setText(), so the copying done in sync_inputs() does not
        // come back to the model as an edit. With textChanged, each draw that altered a field
        // would look like typing.
        connect(e, &QLineEdit::textEdited, this, [this, f](const QString& t) {
            pane->on_field_changed(f, t.toStdString(), config::TextFieldEvent::Changed);
        });
    };
    field(name_input, config::ModelField::Name);
    field(base_url_input, config::ModelField::BaseUrl);
    field(model_input, config::ModelField::Model);
    connect(api_key_input, &QLineEdit::textEdited, this,
            [this](const QString& t) { pane->on_api_key_event(KeyEvent::Changed, t.toStdString()); });
    // Return and the loss of focus both end an edit.
    connect(api_key_input, &QLineEdit::editingFinished, this, [this] { pane->on_api_key_event(KeyEvent::FocusLost); });
    // editingFinished alone misses a loss of focus during a redraw or a page
    // switch: parking the input takes its focus with signals held back, and
    // the line edit forgets that its text was edited.
    api_key_input->installEventFilter(this);
    // 3-4. The selection, the form, the first probe.
    pane->start();
    sync_inputs();
}

ModelsPaneWidget::~ModelsPaneWidget() = default;

bool ModelsPaneWidget::eventFilter(QObject* watched, QEvent* event) {
    // A redraw takes the focus for a moment and gives it back; a page switch
    // takes it for good. So whether the focus left is decided on the next
    // turn of the loop. A context menu of the input takes no focus.
    if (watched == api_key_input && event->type() == QEvent::FocusOut &&
        static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason)
        QTimer::singleShot(0, this, [this, input = QPointer<QLineEdit>(api_key_input)] {
            if (input && !input->hasFocus()) pane->on_api_key_event(KeyEvent::FocusLost);
        });
    return QWidget::eventFilter(watched, event);
}

void ModelsPaneWidget::sync_inputs() {
    const auto& s = pane->s;
    auto put = [](QLineEdit* e, const std::string& text) {
        QString q = qs(text);
        // setText() moves the cursor to the end and clears the selection and the undo history.
        // Writing just when the text differs lets the user go on typing in the middle of a field
        // while redraws happen.
        if (e->text() != q) e->setText(q);
    };
    put(name_input, s.name_input);
    put(base_url_input, s.base_url_input);
    put(model_input, s.model_input);
    put(api_key_input, s.api_key_input);
    name_input->setPlaceholderText(qs(s.name_placeholder));
    api_key_input->setPlaceholderText(qs(s.api_key_placeholder));
    model_input->setPlaceholderText(qs(s.model_placeholder));
}

QWidget* ModelsPaneWidget::render_page(const theme::Palette& pal) {
    // The model goes first, as it may change its state here; the inputs are then brought in line
    // with that state, and the rest of the page reads it through s. Reversing the first two calls
    // could leave the fields one draw behind.
    pane->before_draw();
    sync_inputs();
    const auto& s = pane->s;
    const auto cfg = config::current();
    const bool dark = pal.is_dark;
    QPointer<ModelsPaneWidget> self(this);
    // Wraps an action on the model for use as a click handler. The guard is checked when the click
    // comes, not when the page is built, so a click on a page whose owner is gone does nothing.
    auto later = [self](std::function<void(PaneModel&)> f) {
        return [self, f] {
            if (self) f(*self->pane);
        };
    };

    auto* page = new QWidget;
    page->setObjectName("models-pane");
    auto* pl = new QVBoxLayout(page);
    pl->setContentsMargins(0, 0, 0, 0);
    pl->setSpacing(0);
    // 1-2. Title and introduction.
    QLabel* title = text_label(tovra::tr("模型", "Models"), 15, pal.text, 700);
    title->setObjectName("models-title");
    title->setContentsMargins(0, 0, 0, 6);
    pl->addWidget(title);
    QLabel* intro = text_label(tovra::tr("Tovra 不自带模型，也不经过任何中转。接入你自己的 API Key 或本机模型，用于翻译等功能；Key 只存在本机密钥环里。",
                                  "Tovra doesn't ship with a model or route requests through any relay. Connect your own API key "
                                  "or a local model to power features like translation. Keys are stored only in this computer's keyring."),
                               12.5, pal.text_secondary);
    intro->setWordWrap(true);
    intro->setContentsMargins(0, 0, 0, 14);
    pl->addWidget(intro);
    // 3-4. The model list.
    pl->addWidget(ui::heading(tovra::tr("已接入", "Your Models"), pal));
    // Worked out once for both uses below, so the model with the default badge in the list is the
    // one shown for translation.
    const auto translate_model = models::pane::effective_translate_model(*cfg);
    {
        auto* list = new QWidget;
        auto* ll = new QVBoxLayout(list);
        ll->setContentsMargins(0, 0, 0, 0);
        ll->setSpacing(0);
        std::vector<QWidget*> rows;
        if (cfg->models.empty()) {
            QWidget* row = card_row(46);
            row->setObjectName("models-empty");
            QLabel* t = text_label(tovra::tr("还没有接入模型。点下方 + 添加 Anthropic、OpenAI 兼容接口或本机 Ollama。",
                                      "No models yet. Click + below to add Anthropic, an OpenAI-compatible API, or a local Ollama model."),
                                   13, pal.text_secondary);
            t->setWordWrap(true);
            row->layout()->addWidget(t);
            rows.push_back(row);
        }
        for (const ModelConfig& m : cfg->models) {
            const bool selected = s.selected_id == m.id;
            // The id is copied into the callback because the config snapshot that m refers to ends
            // with this draw.
            auto* row = new ClickFrame(later([id = m.id](PaneModel& p) { p.on_model_clicked(id); }));
            row->setObjectName(qs("model-" + m.id));
            row->setMinimumHeight(46);
            // The selector with the row's own name keeps the selection tint off the frames inside
            // the row, such as the badge.
            row->setStyleSheet(QStringLiteral("QFrame#%1 { background:%2; border:none; }")
                                   .arg(row->objectName(), selected ? css(with_alpha(pal.accent, 0.1)) : QStringLiteral("transparent")));
            auto* rl = new QHBoxLayout(row);
            rl->setContentsMargins(14, 4, 14, 4);
            rl->setSpacing(12);
            auto* tile = new QLabel(qs(models::pane::tile_letter(m)));
            tile->setTextFormat(Qt::PlainText);
            tile->setObjectName("model-tile");
            tile->setFixedSize(28, 28);
            tile->setAlignment(Qt::AlignCenter);
            uint32_t colour = m.kind == ModelKind::Anthropic ? 0xC96442 : m.kind == ModelKind::Ollama ? 0x3A3A3C : 0x4D6BFE;
            tile->setStyleSheet(QStringLiteral("background:%1; border-radius:7px; color:white; font-size:13px; font-weight:700;")
                                    .arg(css(hex(colour))));
            rl->addWidget(tile);
            auto* text = new QWidget;
            auto* tl = new QVBoxLayout(text);
            tl->setContentsMargins(0, 0, 0, 0);
            tl->setSpacing(1);
            tl->addWidget(text_label(m.name, 13, pal.text));
            QLabel* sub = text_label(models::pane::model_subtitle(m), 12, pal.text_secondary);
            sub->setObjectName("model-subtitle");
            tl->addWidget(sub);
            text->setMinimumWidth(0);
            // The text column ignores its natural width and takes what is left over, so a long
            // name or subtitle is cut off and does not push the badge out of the card.
            text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            rl->addWidget(text, 1);
            // At most one badge is shown, and the default one wins: a local model used for
            // translation shows no online or offline state. Other local models get that badge once
            // a probe result exists for their id, and none before.
            if (translate_model && translate_model->id == m.id) {
                rl->addWidget(badge(tovra::tr("默认", "Default"), with_alpha(pal.accent, 0.12), pal.accent, std::nullopt));
            } else if (m.kind == ModelKind::Ollama && s.probes.count(m.id)) {
                if (s.probes.at(m.id) == models::pane::ProbeResult::Online) {
                    auto [bg, fg] = theme::badge_colors(3, dark);
                    rl->addWidget(badge(tovra::tr("在线", "Online"), bg, fg, hex(0x1F8A3B)));
                } else {
                    auto [bg, fg] = theme::badge_colors(0, dark);
                    rl->addWidget(badge(tovra::tr("离线", "Offline"), bg, fg, pal.text_secondary));
                }
            }
            rows.push_back(row);
        }
        // The bar with + and −.
        auto* bar = new QWidget;
        bar->setFixedHeight(30);
        auto* bl = new QHBoxLayout(bar);
        bl->setContentsMargins(8, 0, 8, 0);
        bl->setSpacing(2);
        // Captures by reference and is called right here, so it must not be stored. A disabled
        // button is drawn paler and gets no click connection.
        auto glyph = [&](const char* id, const char* text, bool enabled, std::function<void()> click) {
            auto* b = new QPushButton(QString::fromUtf8(text));
            b->setObjectName(id);
            b->setFixedSize(26, 22);
            b->setEnabled(enabled);
            if (enabled) {
                b->setCursor(Qt::PointingHandCursor);
                b->setStyleSheet(QStringLiteral("QPushButton { border:none; border-radius:5px; background:transparent; font-size:16px; color:%1; }"
                                                "QPushButton:hover { background:%2; }")
                                     .arg(css(pal.chip_text), css(pal.hover)));
                QObject::connect(b, &QPushButton::clicked, b, [click] { click(); });
            } else {
                b->setStyleSheet(QStringLiteral("QPushButton { border:none; background:transparent; font-size:16px; color:%1; }")
                                     .arg(css(with_alpha(pal.text_secondary, 0.5))));
            }
            bl->addWidget(b);
        };
        glyph("model-add", "+", true, later([](PaneModel& p) { p.on_add(); }));
        // Removal works on the selection, so the button is disabled while no model is selected.
        glyph("model-remove", "\u2212", s.selected_id.has_value(), later([](PaneModel& p) { p.on_remove(); }));
        bl->addStretch(1);
        rows.push_back(bar);
        // The bar was added as the last row, so the card is not empty even with no models, and a
        // divider sets the bar apart from the list.
        pl->addWidget(card(rows, pal, "models-list"));
    }

    // Dropdowns: the trigger in the row, the open menu over the page. Room
    // below the last card keeps a menu that opens there inside the page.
    int menu_room = 0;
    // Returns the trigger for the caller's row and, when this dropdown is the open one, also
    // builds the scrim and the menu as children of the page. The open state is in the model, so a
    // click on the trigger just toggles it there and the menu appears with the next draw. The
    // reference captures are good only during render_page(); the click callbacks copy the index,
    // the value and the handler.
    auto dropdown = [&](const char* id, uint8_t index, const std::string& label, const std::vector<Option>& options,
                        const std::string& current, std::function<void(PaneModel&, const std::string&)> handler) -> QWidget* {
        auto* trigger = new ClickFrame(later([index](PaneModel& p) { p.toggle_dropdown(index); }));
        trigger->setObjectName(id);
        trigger->setFixedHeight(24);
        trigger->setStyleSheet(QStringLiteral("QFrame#%1 { background:%2; border:1px solid %3; border-radius:6px; }")
                                   .arg(id, css(pal.entry(13)), css(pal.separator)));
        auto* tl = new QHBoxLayout(trigger);
        tl->setContentsMargins(10, 0, 6, 0);
        tl->setSpacing(8);
        QLabel* text = text_label(label, 13, pal.text);
        text->setObjectName("dropdown-label");
        tl->addWidget(text);
        auto* chevrons = new QLabel;
        chevrons->setPixmap(cached_symbol("chevrons-up-down", 12, QColor(pal.text_secondary.r, pal.text_secondary.g, pal.text_secondary.b)));
        tl->addWidget(chevrons);
        trigger->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        // The state names one open dropdown, so at most one menu is built per draw.
        if (s.open_dropdown != index) return trigger;
        // The scrim closes the menu on a press outside it.
        auto* scrim = new ClickFrame(later([](PaneModel& p) { p.close_dropdown(); }));
        scrim->setObjectName(QStringLiteral("%1-scrim").arg(id));
        scrim->setCursor(Qt::ArrowCursor);
        scrim->setStyleSheet("background:transparent; border:none;");
        // The scrim and the menu sit outside the page's layout and float over its contents; their
        // positions come from the MenuPlacer.
        scrim->setParent(page);
        auto* menu = new QFrame(page);
        menu->setObjectName(QStringLiteral("%1-menu").arg(id));
        menu->setMinimumWidth(200);
        menu->setStyleSheet(QStringLiteral("QFrame#%1-menu { background:%2; border:1px solid %3; border-radius:8px; }")
                                .arg(id, css(pal.surface), css(pal.separator)));
        auto* shadow = new QGraphicsDropShadowEffect(menu);
        shadow->setOffset(0, 10);
        shadow->setBlurRadius(15);
        shadow->setColor(QColor(0, 0, 0, 26));
        menu->setGraphicsEffect(shadow);
        auto* ml = new QVBoxLayout(menu);
        ml->setContentsMargins(5, 5, 5, 5);
        ml->setSpacing(0);
        for (size_t i = 0; i < options.size(); ++i) {
            const Option& o = options[i];
            // The choice goes through choose_option(), which gets the value together with the
            // handler of this dropdown, so one path in the model serves the three dropdowns. What
            // is passed on is the option's value, not its translated label.
            auto* opt = new ClickFrame(later([value = o.value, handler](PaneModel& p) {
                p.choose_option(value, [&p, handler](const std::string& v) { handler(p, v); });
            }));
            const QString oid = QStringLiteral("%1-opt-%2").arg(id).arg(i);
            opt->setObjectName(oid);
            opt->setFixedHeight(24);
            opt->setStyleSheet(QStringLiteral("QFrame#%1 { background:transparent; border:none; border-radius:5px; }"
                                              "QFrame#%1:hover { background:%2; }")
                                   .arg(oid, css(pal.entry(8))));
            auto* ol = new QHBoxLayout(opt);
            ol->setContentsMargins(0, 0, 8, 0);
            ol->setSpacing(6);
            QLabel* tick = text_label(o.value == current ? "\u2713" : "", 13, pal.text);
            tick->setObjectName("option-tick");
            // The fixed width is kept when there is no tick, so the labels line up whether or not
            // their option is the current one.
            tick->setFixedWidth(12);
            ol->addWidget(tick);
            ol->addWidget(text_label(o.label, 13, pal.text), 1);
            ml->addWidget(opt);
        }
        // Each option is 24 high and the menu has 5 above and 5 below: the three API types need 3
        // × 24 + 10 = 82. The value is used at the end of the page, once the dropdowns have been
        // built.
        menu_room = static_cast<int>(options.size()) * 24 + 10;
        // Not kept in a variable, as the menu owns it.
        new MenuPlacer(page, trigger, scrim, menu);
        scrim->show();
        menu->show();
        return trigger;
    };

    // 5. The form of the selected model.
    if (auto selected = pane->selected_model()) {
        QLabel* heading = text_label(selected->name, 13, pal.text, 600);
        heading->setObjectName("model-form-heading");
        heading->setContentsMargins(4, 0, 0, 6);
        pl->addWidget(heading);
        std::vector<QWidget*> rows;
        rows.push_back(labelled_row(tovra::tr("名称", "Name"), model_input_field(name_input, pal), pal));
        // These strings are the values of the options below and also what on_kind_chosen()
        // receives. They must match, or no option is ticked and kind_label stays empty, which
        // would leave the trigger blank.
        const char* kind_value = selected->kind == ModelKind::Anthropic ? "anthropic"
                                 : selected->kind == ModelKind::Ollama  ? "ollama"
                                                                        : "openai";
        std::vector<Option> kinds{{"Anthropic", "anthropic"}, {tovra::tr("OpenAI 兼容", "OpenAI-Compatible"), "openai"}, {"Ollama", "ollama"}};
        std::string kind_label;
        for (const auto& o : kinds)
            if (o.value == kind_value) kind_label = o.label;
        rows.push_back(labelled_row(tovra::tr("接口类型", "API Type"),
                                    dropdown("model-kind", models::pane::DROPDOWN_KIND, kind_label, kinds, kind_value,
                                             [](PaneModel& p, const std::string& v) { p.on_kind_chosen(v); }),
                                    pal));
        rows.push_back(labelled_row(tovra::tr("模型名", "Model"), model_input_field(model_input, pal, true), pal));
        rows.push_back(labelled_row("Base URL", model_input_field(base_url_input, pal, true), pal));
        // The key row is left out for the local kind. The input itself lives on in the widget, and
        // comes back when a model of another kind is selected.
        if (selected->kind != ModelKind::Ollama)
            rows.push_back(labelled_row("API Key", model_input_field(api_key_input, pal), pal));
        {
            QWidget* row = card_row(40);
            auto* l = static_cast<QHBoxLayout*>(row->layout());
            std::string text;
            theme::Rgba colour = pal.text_secondary;
            // Idle leaves the text empty, but the label is still added: it takes the free width,
            // so the test button stays at the right edge and the row keeps its place when a result
            // appears.
            switch (s.status.kind) {
                case PaneStatus::Kind::Idle: break;
                case PaneStatus::Kind::Testing: text = tovra::tr("正在连接…", "Connecting…"); break;
                case PaneStatus::Kind::Ok:
                    text = "✓ " + s.status.text();
                    colour = theme::badge_colors(3, dark).second;
                    break;
                case PaneStatus::Kind::Error:
                    text = s.status.text();
                    colour = pal.danger;
                    break;
            }
            QLabel* status = text_label(text, 12, colour);
            status->setObjectName("model-status");
            // Errors can be long. Wrapping together with the ignored width lets the text grow
            // downwards and not widen the card.
            status->setWordWrap(true);
            status->setMinimumWidth(0);
            status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            l->addWidget(status, 1);
            const bool testing = s.status.kind == PaneStatus::Kind::Testing;
            auto* test = new QPushButton(qs(testing ? tovra::tr("测试中…", "Testing…") : tovra::tr("测试连接", "Test Connection")));
            test->setObjectName("model-test");
            test->setFixedHeight(24);
            test->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
            test->setCursor(Qt::PointingHandCursor);
            test->setStyleSheet(QStringLiteral("QPushButton { padding:0 10px; border-radius:6px; border:1px solid %1; color:%2; "
                                               "background:transparent; font-size:13px; }")
                                    .arg(css(pal.separator), css(pal.text)));
            // While a test runs the button has no click connection, so a second press cannot start
            // another. The redraw after the test builds a new button that is connected again.
            if (!testing) QObject::connect(test, &QPushButton::clicked, test, later([](PaneModel& p) { p.on_test_clicked(); }));
            l->addWidget(test);
            rows.push_back(row);
        }
        pl->addWidget(card(rows, pal, "model-form"));
    }

    // 6-7. Usage.
    pl->addWidget(ui::heading(tovra::tr("用途", "Usage"), pal));
    {
        std::vector<Option> models;
        // The id is the value and the name just the label, so two models with the same name remain
        // separate choices.
        for (const auto& m : cfg->models) models.push_back({m.name, m.id});
        std::vector<Option> targets;
        for (const auto& o : models::pane::TARGET_OPTIONS) targets.push_back({tovra::tr(o.zh, o.en), std::string(o.value)});
        const std::string& target = cfg->translate.target;
        std::vector<QWidget*> rows;
        rows.push_back(labelled_row(
            tovra::tr("翻译", "Translate"),
            dropdown("translate-model", models::pane::DROPDOWN_TRANSLATE_MODEL,
                     translate_model ? translate_model->name : tovra::tr("未接入模型", "No Models"), models,
                     translate_model ? translate_model->id : std::string(),
                     [](PaneModel& p, const std::string& v) { p.on_translate_model_chosen(v); }),
            pal));
        rows.push_back(labelled_row(tovra::tr("翻译默认目标语言", "Default Target Language"),
                                    dropdown("translate-target", models::pane::DROPDOWN_TARGET, models::pane::target_label(target),
                                             targets, target, [](PaneModel& p, const std::string& v) { p.on_target_chosen(v); }),
                                    pal));
        pl->addWidget(card(rows, pal, "models-usage"));
    }
    // Added after the last card and only while a menu is open. The menu floats and does not count
    // towards the page's height, so without this space one opened from the bottom rows could run
    // past the end of the page.
    if (menu_room > 0) pl->addSpacing(menu_room);
    return page;
}

}  // namespace tovra::settings
