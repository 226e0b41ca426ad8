#include "launcher/view/launcher_view.hpp"


#include "launcher/view/component_theme.hpp"

#include <QAbstractListModel>
#include <QAccessible>
#include <QApplication>
#include <QBackingStore>
#include <QGuiApplication>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEngine>
#include <QListView>
#include <QScrollBar>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QPlainTextEdit>
#include <QStyledItemDelegate>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <concepts>
#include <map>
#include <unordered_map>

#include "hotkey/keycaps.hpp"
#include "launcher/view/image_file.hpp"
#include "launcher/view/paint.hpp"
#include "launcher/view/pane_label.hpp"
#include "launcher/view/qt_editor.hpp"
#include "util/lang.hpp"
#include "util/memory.hpp"
#include "util/unicode.hpp"

namespace tovra::launcher::view {

namespace {

int64_t steady_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QString css(theme::Rgba c) { return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.r).arg(c.g).arg(c.b).arg(c.a / 255.0); }

void clear_layout(QLayout* layout) {
    while (QLayoutItem* it = layout->takeAt(0)) {
        if (QWidget* w = it->widget()) {
            w->hide();
            w->deleteLater();
        }
        if (QLayout* l = it->layout()) {
            clear_layout(l);
            delete l;
        }
        delete it;
    }
}

// The application font at a pixel size and weight, and its metrics: made
// once per size and weight while the application font stays (rows paint
// many texts in a few styles).
struct FontPx {
    QFont font;
    QFontMetricsF metrics;
};
struct FontsPx {
    QFont base;
    uint64_t generation = 0;  // bumped when the application font changes
    std::map<std::pair<int, int>, FontPx> by_style;
};
FontsPx& fonts_px() {
    static FontsPx fonts;  // main thread only
    const QFont app = QApplication::font();
    if (fonts.generation == 0 || !(app == fonts.base) || app.resolveMask() != fonts.base.resolveMask()) {
        fonts.base = app;
        fonts.by_style.clear();
        ++fonts.generation;
    }
    return fonts;
}
const FontPx& font_entry(qreal px, int weight) {
    auto& fonts = fonts_px();
    const std::pair key(static_cast<int>(std::lround(px)), weight);
    auto it = fonts.by_style.find(key);
    if (it == fonts.by_style.end()) {
        QFont f = fonts.base;
        f.setPixelSize(key.first);
        f.setWeight(static_cast<QFont::Weight>(weight));
        it = fonts.by_style.emplace(key, FontPx{f, QFontMetricsF(f)}).first;
    }
    return it->second;
}
QFont font_px(qreal px, int weight = 400) { return font_entry(px, weight).font; }
const QFontMetricsF& metrics_px(qreal px, int weight = 400) { return font_entry(px, weight).metrics; }

QString elided(const QString& s, const QFont& f, qreal w) { return QFontMetricsF(f).elidedText(s, Qt::ElideRight, w); }

// The advances and elisions of texts in the application font's styles, kept
// by text across rows: the rows made for a keystroke's results show many of
// the texts the rows before them showed (titles that stay among the results,
// the same accessories), and measuring a text shapes it. Main thread only;
// a few screens of rows' texts, the least lately used let go first.
struct Measure {
    QString text;
    int px = 0, weight = 0;
    bool elide = false;
    qreal width = 0;  // elided to
    uint64_t fonts = 0;
    QString elided;
    qreal advance = 0;
    uint64_t used = 0;
};
const Measure& measure(const QString& text, qreal px, int weight, bool elide, qreal width, QPainter* p = nullptr) {
    static auto* kept = new std::unordered_multimap<size_t, Measure>;
    static uint64_t clock = 0;
    constexpr size_t kKept = 256;
    if (!text_lines_kept()) kept->clear();
    const uint64_t fonts = fonts_px().generation;
    const int size = static_cast<int>(std::lround(px));
    const size_t hash = qHashMulti(0, text, size, weight, elide, width);
    auto [first, last] = kept->equal_range(hash);
    for (auto it = first; it != last; ++it) {
        Measure& m = it->second;
        if (m.fonts == fonts && m.px == size && m.weight == weight && m.elide == elide && m.width == width &&
            m.text == text) {
            m.used = ++clock;
            return m;
        }
    }
    if (kept->size() >= kKept) {
        auto oldest = kept->begin();
        for (auto it = kept->begin(); it != kept->end(); ++it)
            if (it->second.used < oldest->second.used) oldest = it;
        kept->erase(oldest);
    }
    Measure m{text, size, weight, elide, width, fonts, {}, 0, ++clock};
    const FontPx& font = font_entry(px, weight);
    const QFontMetricsF& fm = font.metrics;
    if (elide) m.elided = elided_right(font.font, fm, text, width, p);
    else m.advance = fm.horizontalAdvance(text);
    return kept->emplace(hash, std::move(m))->second;
}
// metrics_px(px, weight).horizontalAdvance(text), kept.
qreal advance_px(const QString& text, qreal px, int weight = 400) { return measure(text, px, weight, false, 0).advance; }
// metrics_px(px, weight).elidedText(text, Qt::ElideRight, width), kept;
// found from the text's kept line in `p` where it has one.
QString elided_px(const QString& text, qreal width, qreal px, int weight = 400, QPainter* p = nullptr) {
    return measure(text, px, weight, true, width, p).elided;
}

}  // namespace

// The first render of results and of a detail pane would otherwise load, on
// the keystroke that shows them: a font engine for each text style the rows,
// footer and pane draw in and the fallback engine for Chinese text in each
// (fontconfig's fallback matching), the metrics and images of the glyphs, and
// the first polish and layout of a pane's selectable, word-wrapped label.
bool warm_first_render() {
    static bool warmed = false;
    if (std::exchange(warmed, true)) return false;
    static constexpr std::pair<int, int> kStyles[] = {{11, 600}, {12, 400}, {12, 500}, {12, 600}, {13, 400},
                                                      {13, 600}, {15, 400}, {17, 600}, {20, 400}};
    QString text;
    for (char16_t c = 0x20; c < 0x7f; ++c) text += QChar(c);
    text += QStringLiteral("… 操作");
    QImage img(32, 32, QImage::Format_ARGB32_Premultiplied);
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::TextAntialiasing);
        auto draw = [&](const QFont& f) {
            p.setFont(f);
            p.drawText(QPointF(0, 20), text);
        };
        for (const auto& [px, weight] : kStyles) draw(font_px(px, weight));
        QFont mono("DejaVu Sans Mono");
        mono.setPixelSize(13);
        draw(mono);
    }
    QWidget host;
    host.resize(400, 400);
    auto* column = new QVBoxLayout(&host);
    static constexpr std::pair<int, int> kPaneStyles[] = {{17, 600}, {15, 400}, {13, 400}, {12, 400}};
    for (const auto& [px, weight] : kPaneStyles) {
        auto* label = new QLabel(text, &host);
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setFont(font_px(px, weight));
        label->setStyleSheet(QStringLiteral("color:rgba(0,0,0,1);"));
        column->addWidget(label);
    }
    host.ensurePolished();
    column->activate();
    QImage drawn(host.size(), QImage::Format_ARGB32_Premultiplied);
    host.render(&drawn);
    return true;
}

namespace {

// The program's own icon among the resources (":/AppIcon.svg").
constexpr std::string_view kAppIcon = "AppIcon";

}  // namespace

namespace {

using PaneShown = LauncherView::PaneShown;

// The texts of the pane's labels in the order render_detail makes them.
std::vector<std::string> pane_texts(const PaneShown& p) {
    std::vector<std::string> t;
    if (p.kind == PaneContent::Kind::Running) return {std::string(), p.running_text};
    if (!p.heading.empty() || p.icon.kind != Icon::Kind::None) {
        t.push_back(p.heading);
        if (p.badge) t.push_back(p.badge->first);
    }
    bool main_drawn = false;
    for (const auto& b : p.blocks) {
        switch (b.kind) {
            case DetailBlock::Kind::Title:
                if (std::exchange(main_drawn, true)) t.push_back(b.text);  // the first lives in the editor
                break;
            case DetailBlock::Kind::Field:
                t.push_back(b.text);
                t.push_back(b.value);
                break;
            case DetailBlock::Kind::Image: break;
            default: t.push_back(b.text);
        }
    }
    for (const auto& [k, v] : p.rows) {
        t.push_back(k);
        t.push_back(v);
    }
    return t;
}

// The pane without its label texts and header icon: two panes of one shape
// have the same widgets, and one becomes the other by setting texts.
PaneShown pane_shape(PaneShown p) {
    const bool header = !p.heading.empty() || p.icon.kind != Icon::Kind::None;
    p.heading = header ? "header" : "";
    p.running_text.clear();
    p.icon = Icon::none();
    if (p.badge) p.badge->first.clear();
    bool main_drawn = false;
    for (auto& b : p.blocks) {
        if (b.kind == DetailBlock::Kind::Title && !std::exchange(main_drawn, true)) continue;  // the editor's text
        b.text.clear();  // a picture's file too: the same label shows another
        b.value.clear();
    }
    for (auto& [k, v] : p.rows) k.clear(), v.clear();
    return p;
}

}  // namespace

// ---- the list model and its delegate ----------------------------------------

// A style sheet is set only when it differs: setting one re-polishes the
// widget and its children even when nothing changed.
void restyle(QWidget* w, const QString& sheet) {
    if (w->styleSheet() != sheet) w->setStyleSheet(sheet);
}

namespace {

constexpr int kBodyRadius = 24;  // the panel's rounded corners

// Lays out now, from the top down, what a render showed, hid or resized. Left
// to the layout requests it posts, a repaint asked for earlier (the search
// field's, as a key is typed) comes first and draws a widget just shown at
// the place it had when last laid out, for one frame.
void settle_layouts(QWidget* w) {
    if (QLayout* l = w->layout()) l->activate();
    for (QObject* o : w->children())
        if (auto* c = qobject_cast<QWidget*>(o); c && !c->isWindow() && !c->isHidden()) settle_layouts(c);
}

// A list row's height by its size class (ListModelQt::Row::size_class).
int row_height(int size_class) {
    switch (size_class) {
        case 0: return 44;  // a result without a subtitle
        case 1: return 48;
        case 2 + int(ListChild::Kind::Heading): return 10 + 4 + 16;
        case 2 + int(ListChild::Kind::RecentStrip): return 8 + 44 + 6 + 16 + 6;
        default: return 44;
    }
}

}  // namespace

class ListModelQt final : public QAbstractListModel {
public:
    // The result's id (a row), the ids joined by line feeds (a Recent strip), empty (a heading).
    static constexpr int IdRole = Qt::UserRole + 1;
    // "heading", "row" or "recent".
    static constexpr int KindRole = Qt::UserRole + 2;

    struct Row {
        ListChild::Kind kind = ListChild::Kind::Row;
        // As the results hold them: a Recent strip's ids joined by line
        // feeds and its titles by ", "; a heading's text is its title.
        std::string id, title, subtitle;
        // What the delegate draws besides the texts: the icons (one per
        // tile of a Recent strip), the accessories, and which of the row's
        // results is selected (-1: none).
        std::vector<Icon> icons;
        std::vector<Accessory> accessories;
        std::vector<std::string> tile_titles;  // a Recent strip's titles, one per tile
        int selected = -1;
        // The texts as Qt strings, made when the row is first painted or
        // asked for: a list of hundreds of rows shows a screenful of them.
        struct Texts {
            bool made = false;
            QString id, title, subtitle;
            QStringList tile_titles;
            bool operator==(const Texts&) const { return true; }  // made from the texts above
        };
        mutable Texts texts_made;
        const Texts& texts() const {
            if (!texts_made.made) {
                texts_made.made = true;
                texts_made.id = qstr(id);
                texts_made.title = qstr(title);
                texts_made.subtitle = qstr(subtitle);
                for (const auto& t : tile_titles) texts_made.tile_titles << qstr(t);
            }
            return texts_made;
        }
        // The title and subtitle as last elided for a width (kept with the
        // row, which is replaced when what it shows changes).
        struct Elided {
            qreal width = -1;
            uint64_t fonts = 0;
            QString title, subtitle;
            bool operator==(const Elided&) const { return true; }  // not what the row shows
        };
        mutable Elided elided;
        // The accessories' texts as drawn and their widths, from the right
        // edge in (as painted): made for the fonts and the badges' cap.
        struct AccessoryText {
            QString text;  // a plain text, or a badge's as elided
            qreal width = 0;
            std::vector<std::pair<QString, qreal>> keys;  // keycaps, the last first
        };
        struct Accessories {
            uint64_t fonts = 0;
            qreal cap = -1;
            std::vector<AccessoryText> made;  // the last accessory first
            bool operator==(const Accessories&) const { return true; }  // made from the accessories above
        };
        mutable Accessories accessories_made;
        const std::vector<AccessoryText>& accessory_texts(uint64_t fonts, qreal cap) const;
        // A row below the sight of the render that set it is finished after
        // the render's frames: made from its result (only its kind and size
        // class are known until then), or compared with it and made again
        // where it draws differently.
        enum class Later : uint8_t { None, Make, Check };
        Later later = Later::None;
        int later_class = 0;  // the size class of a row to be made
        bool operator==(const Row&) const = default;
        // Rows of one class have the same height.
        int size_class() const {
            if (later == Later::Make) return later_class;
            return kind == ListChild::Kind::Row ? (subtitle.empty() ? 0 : 1) : 2 + int(kind);
        }
    };

    explicit ListModelQt(QObject* parent) : QAbstractListModel(parent) {}

    // What the row at `i` draws: the list paints from these, not from the
    // launcher's results, which may already be newer than the rows. A row
    // left for after the frames is finished first.
    const Row& row(int i) const {
        const Row& r = rows_.at(static_cast<size_t>(i));
        if (r.later != Row::Later::None) finish_row(static_cast<size_t>(i));
        return r;
    }
    // The row's height class, without finishing it.
    int size_class(int i) const { return rows_.at(static_cast<size_t>(i)).size_class(); }
    // Finishes the rows the last change left for after its frames; the
    // results they are made from must still be the ones it was given.
    // Returns the runs of rows kept in place that turned out to differ: they
    // are not reported to the views, whose layout of every row that would
    // cost (the list repaints them where in sight).
    std::vector<std::pair<int, int>> finish_rows() const {
        std::vector<std::pair<int, int>> changed;
        if (!later_) return changed;
        for (size_t i = 0; i < rows_.size(); ++i) {
            if (rows_[i].later == Row::Later::None || !finish_row(i)) continue;
            const int row = static_cast<int>(i);
            if (!changed.empty() && changed.back().second == row - 1) changed.back().second = row;
            else changed.emplace_back(row, row);
        }
        later_ = {};
        return changed;
    }

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(rows_.size());
    }

    QVariant data(const QModelIndex& idx, int role) const override {
        if (!idx.isValid() || idx.row() >= rowCount()) return {};
        const Row& r = row(idx.row());
        switch (role) {
            case Qt::DisplayRole:
            case Qt::AccessibleTextRole: return r.texts().title;
            case Qt::AccessibleDescriptionRole: return r.subtitle.empty() ? QVariant() : QVariant(r.texts().subtitle);
            case IdRole: return r.texts().id;
            case KindRole:
                return r.kind == ListChild::Kind::Heading ? QStringLiteral("heading")
                       : r.kind == ListChild::Kind::Row   ? QStringLiteral("row")
                                                          : QStringLiteral("recent");
            default: return {};
        }
    }

    QHash<int, QByteArray> roleNames() const override {
        auto names = QAbstractListModel::roleNames();
        names[IdRole] = "id";
        names[KindRole] = "kind";
        return names;
    }

    // What the next rows are, without copying them: `size()`, and for each
    // index `same(i, row)` (kind, id and title as `row`), `equal(i, row)`
    // (draws as `row`), `kind(i)`, `size_class(i)` and `make(i)` (the row
    // itself, made only for a row that is inserted or that draws differently).
    template <class S>
    static constexpr bool row_source = requires(const S& s, size_t i, const Row& r) {
        { s.size() } -> std::convertible_to<size_t>;
        { s.same(i, r) } -> std::convertible_to<bool>;
        { s.equal(i, r) } -> std::convertible_to<bool>;
        { s.size_class(i) } -> std::convertible_to<int>;
        { s.kind(i) } -> std::convertible_to<ListChild::Kind>;
        { s.make(i) } -> std::convertible_to<Row>;
    };

    // Brings the rows to `next`: the unchanged rows at both ends stay, the
    // middle is changed in place, removed or inserted, and of the rows kept
    // only those that draw differently are reported changed (all of them
    // when `repaint_all`: the colours changed), never a reset. A row that
    // draws as before stays as it is (its Qt texts and elisions with it), and
    // no copy of it is made. The rows from `sight` on are left for
    // finish_rows (an inserted one holds its size class; one kept in place at
    // its height is compared only then, and is not reported to the views,
    // whose layout it keeps: the list repaints it where the frame shows it),
    // which must follow while `next`'s results stand; a row read before that
    // is finished as it is read. The rows let go are freed after the render's
    // frame. Returns the rows whose pixels may differ afterwards.
    struct Changed {
        std::vector<std::pair<int, int>> runs;  // rows changed in place, first and last
        int moved_from = -1;                    // the first row removed or inserted (all below it move), or none
        int later_from = -1;                    // the first row compared only after the frames, or none
    };
    template <class S>
        requires row_source<S>
    Changed set_rows(const S& next, bool repaint_all, size_t sight = SIZE_MAX) {
        Q_ASSERT(!later_);  // the last change's rows were finished while its results stood
        const size_t n_old = rows_.size(), n_new = next.size();
        size_t p = 0;
        while (p < n_old && p < n_new && next.same(p, rows_[p])) ++p;
        size_t q = 0;
        while (q < n_old - p && q < n_new - p && next.same(n_new - 1 - q, rows_[n_old - 1 - q])) ++q;
        const size_t old_mid = n_old - p - q, new_mid = n_new - p - q;
        bool in_place = old_mid == new_mid;
        for (size_t i = 0; in_place && i < old_mid; ++i) in_place = rows_[p + i].size_class() == next.size_class(p + i);
        size_t inserted_from = 0, inserted_to = 0;  // rows_ holds next's rows there already
        if (!in_place) {
            const auto at = [](std::vector<Row>& v, size_t i) { return v.begin() + static_cast<long>(i); };
            // Rows changed from some row to the end (most keystrokes): the
            // old list goes to the retired rows whole, and the new rows are
            // made at its end, so that no row is moved one by one.
            const bool to_end = q == 0;
            if (old_mid > 0) {
                beginRemoveRows({}, static_cast<int>(p), static_cast<int>(p + old_mid - 1));
                if (to_end && retired_.empty()) {
                    std::vector<Row> kept;
                    kept.reserve(n_new);
                    kept.insert(kept.end(), std::make_move_iterator(rows_.begin()), std::make_move_iterator(at(rows_, p)));
                    retired_.swap(rows_);
                    rows_.swap(kept);
                } else {
                    retired_.insert(retired_.end(), std::make_move_iterator(at(rows_, p)),
                                    std::make_move_iterator(at(rows_, p + old_mid)));
                    rows_.erase(at(rows_, p), at(rows_, p + old_mid));
                }
                endRemoveRows();
            }
            if (new_mid > 0) {
                beginInsertRows({}, static_cast<int>(p), static_cast<int>(p + new_mid - 1));
                std::vector<Row> made;
                std::vector<Row>& into = to_end ? rows_ : made;
                into.reserve(into.size() + new_mid);
                for (size_t i = p; i < p + new_mid; ++i) {
                    if (i < sight) {
                        into.push_back(next.make(i));
                        continue;
                    }
                    Row& r = into.emplace_back();
                    r.kind = next.kind(i);
                    r.later = Row::Later::Make;
                    r.later_class = next.size_class(i);
                }
                if (!to_end)
                    rows_.insert(at(rows_, p), std::make_move_iterator(made.begin()), std::make_move_iterator(made.end()));
                inserted_from = p;
                inserted_to = p + new_mid;
                endInsertRows();
            }
        }
        // rows_ now has next's length.
        std::vector<std::pair<int, int>> changed;  // runs of rows that draw differently
        int later_from = -1;
        for (size_t i = 0; i < n_new; ++i) {
            const bool inserted = i >= inserted_from && i < inserted_to;
            if (!inserted && i >= sight) {
                // Kept in place and compared later, unless it changes height.
                if (const int size = next.size_class(i); rows_[i].size_class() == size) {
                    rows_[i].later = Row::Later::Check;
                    if (later_from < 0) later_from = static_cast<int>(i);
                    continue;
                } else {
                    Row later;
                    later.kind = next.kind(i);
                    later.later = Row::Later::Make;
                    later.later_class = size;
                    retired_.push_back(std::exchange(rows_[i], std::move(later)));
                }
            }
            const bool unchanged = inserted || (i < sight && next.equal(i, rows_[i]));
            if (!unchanged && i < sight) retired_.push_back(std::exchange(rows_[i], next.make(i)));
            if (!repaint_all && unchanged) continue;
            const int row = static_cast<int>(i);
            if (!changed.empty() && changed.back().second == row - 1) changed.back().second = row;
            else changed.emplace_back(row, row);
        }
        if (sight < n_new) {
            const auto source = std::make_shared<S>(next);
            later_ = {[source](size_t i, const Row& r) { return source->equal(i, r); },
                      [source](size_t i) { return source->make(i); }};
        }
        retire_later();
        for (const auto& [first, last] : changed) emit dataChanged(index(first), index(last));
        return {std::move(changed), in_place ? -1 : static_cast<int>(p), later_from};
    }

private:
    // Whether the row was compared and found to differ.
    bool finish_row(size_t i) const {
        Row& r = rows_[i];
        const bool make = r.later == Row::Later::Make;
        r.later = Row::Later::None;
        if (!make && later_.equal(i, r)) return false;
        retired_.push_back(std::exchange(r, later_.make(i)));
        retire_later();
        return !make;
    }
    void retire_later() const {
        if (retired_.empty() || retiring_) return;
        retiring_ = true;
        QTimer::singleShot(0, this, [this] {
            retiring_ = false;
            std::vector<Row>().swap(retired_);
        });
    }

    // Finished from the rows' paint and finish_rows, which the list's
    // const readers reach.
    mutable std::vector<Row> rows_;
    struct Later {
        std::function<bool(size_t, const Row&)> equal;
        std::function<Row(size_t)> make;
        explicit operator bool() const { return bool(make); }
    };
    mutable Later later_;  // the source of the rows left for after the frames
    mutable std::vector<Row> retired_;  // rows let go by the last change, freed on the next pass of the event loop
    mutable bool retiring_ = false;
};

const std::vector<ListModelQt::Row::AccessoryText>& ListModelQt::Row::accessory_texts(uint64_t fonts, qreal cap) const {
    Accessories& a = accessories_made;
    if (a.fonts == fonts && a.cap == cap && a.made.size() == accessories.size()) return a.made;
    a.fonts = fonts;
    a.cap = cap;
    a.made.clear();
    a.made.reserve(accessories.size());
    for (auto it = accessories.rbegin(); it != accessories.rend(); ++it) {
        AccessoryText& t = a.made.emplace_back();
        if (it->kind == Accessory::Kind::Text) {
            t.text = qstr(it->text);
            t.width = advance_px(t.text, 12);
        } else if (it->kind == Accessory::Kind::Badge) {
            t.text = elided_px(qstr(it->text), cap - 16, 11.5, 600);
            t.width = std::max<qreal>(20, advance_px(t.text, 11.5, 600) + 16);
        } else {
            const auto keys = hotkey::linux_keycaps(it->keys);
            for (auto k = keys.rbegin(); k != keys.rend(); ++k) {
                QString key = qstr(*k);
                const qreal w = std::max<qreal>(20, advance_px(key, 11.5, 500) + 10);
                t.keys.emplace_back(std::move(key), w);
            }
        }
    }
    return a.made;
}

namespace {

// The list model's rows of a render, read from the launcher's list and its
// results: a row is copied out of its result only when the model takes it,
// so the rows a keystroke keeps cost a comparison and no copy.
class RowsOf {
public:
    using Row = ListModelQt::Row;
    RowsOf(const ListModel& list, const std::vector<ResultItem>& results, size_t selected)
        : children_(list.children), results_(results), selected_(selected) {
        for (size_t i = 0; i < children_.size(); ++i)
            if (children_[i].kind == ListChild::Kind::RecentStrip) strips_.emplace_back(i, make(i));
    }
    size_t size() const { return children_.size(); }
    bool same(size_t i, const Row& r) const {
        const ListChild& c = children_[i];
        if (r.kind != c.kind) return false;
        switch (c.kind) {
            case ListChild::Kind::Heading: return r.id.empty() && r.title == c.heading;
            case ListChild::Kind::Row: {
                const ResultItem& it = results_[c.results[0]];
                return r.id == it.id && r.title == it.title;
            }
            case ListChild::Kind::RecentStrip: break;
        }
        const Row& s = strip(i);
        return r.id == s.id && r.title == s.title;
    }
    bool equal(size_t i, const Row& r) const {
        const ListChild& c = children_[i];
        if (r.kind != c.kind) return false;
        switch (c.kind) {
            case ListChild::Kind::Heading:
                return r.id.empty() && r.title == c.heading && r.subtitle.empty() && r.icons.empty() &&
                       r.accessories.empty() && r.tile_titles.empty() && r.selected == -1;
            case ListChild::Kind::Row: {
                const ResultItem& it = results_[c.results[0]];
                return r.id == it.id && r.title == it.title && r.subtitle == it.subtitle && r.icons.size() == 1 &&
                       r.icons[0] == it.icon && r.accessories == it.accessories && r.tile_titles.empty() &&
                       r.selected == (c.results[0] == selected_ ? 0 : -1);
            }
            case ListChild::Kind::RecentStrip: break;
        }
        return r == strip(i);
    }
    ListChild::Kind kind(size_t i) const { return children_[i].kind; }
    int size_class(size_t i) const {
        const ListChild& c = children_[i];
        if (c.kind != ListChild::Kind::Row) return 2 + int(c.kind);
        return results_[c.results[0]].subtitle.empty() ? 0 : 1;
    }
    Row make(size_t i) const {
        const ListChild& c = children_[i];
        Row r;
        r.kind = c.kind;
        if (c.kind == ListChild::Kind::Heading) {
            r.title = c.heading;
            return r;
        }
        if (c.kind == ListChild::Kind::Row) {
            const ResultItem& it = results_[c.results[0]];
            r.id = it.id;
            r.title = it.title;
            r.subtitle = it.subtitle;
            r.accessories = it.accessories;
        } else {
            if (auto s = std::ranges::find(strips_, i, &std::pair<size_t, Row>::first); s != strips_.end())
                return s->second;
            r.tile_titles.reserve(c.results.size());
            for (size_t k : c.results) {
                if (!r.tile_titles.empty()) {
                    r.id += '\n';
                    r.title += ", ";
                }
                r.id += results_[k].id;
                r.title += results_[k].title;
                r.tile_titles.push_back(results_[k].title);
            }
        }
        r.icons.reserve(c.results.size());
        for (size_t k = 0; k < c.results.size(); ++k) {
            r.icons.push_back(results_[c.results[k]].icon);
            if (c.results[k] == selected_) r.selected = static_cast<int>(k);
        }
        return r;
    }

private:
    const Row& strip(size_t i) const {
        return std::ranges::find(strips_, i, &std::pair<size_t, Row>::first)->second;
    }

    const std::vector<ListChild>& children_;
    const std::vector<ResultItem>& results_;
    size_t selected_;
    std::vector<std::pair<size_t, Row>> strips_;  // a Recent strip's row, made at once (its texts are joined)
};
static_assert(ListModelQt::row_source<RowsOf>);

// Before it paints over pixels it has put on the X server, the xcb backing
// store waits for the server to have read them (a round trip), in the frame
// that paints: the next keystroke's rows, over the last ones. A paint begun
// and ended on a pixel the last frame put, a pass of the event loop after
// that frame, has that wait done while the panel stands still. Only on a
// window without an alpha channel: there beginning a paint leaves the pixels
// as they are (a translucent window's are cleared first).
void settle_backing_store(QWidget& window, QPoint at) {
    QBackingStore* store = window.isVisible() ? window.backingStore() : nullptr;
    if (!store || window.testAttribute(Qt::WA_TranslucentBackground) ||
        !QRect(QPoint(), window.size()).contains(at) ||
        QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    const QRegion pixel(QRect(at, QSize(1, 1)));
    store->beginPaint(pixel);
    store->endPaint();
}

// Whether `p`, painting `widget`, paints into its window's backing store over
// pixels cleared to transparent. Where the store's picture has an alpha
// channel, the backing stores of these platforms clear what a frame repaints
// before the window's widgets paint it; and nothing paints beneath a widget
// whose window and the widgets between fill no background (the panel's
// window draws nothing of its own).
bool paints_over_cleared(const QWidget& widget, QPainter& p) {
    const QWidget* top = widget.window();
    if (!top->testAttribute(Qt::WA_TranslucentBackground)) return false;
    for (const QWidget* w = &widget; w; w = w->isWindow() ? nullptr : w->parentWidget())
        if (w->autoFillBackground() || (w != &widget && w->testAttribute(Qt::WA_StyledBackground))) return false;
    const QString platform = QGuiApplication::platformName();
    if (platform != QLatin1String("xcb") && platform != QLatin1String("offscreen") &&
        !platform.startsWith(QLatin1String("wayland")))
        return false;
    QBackingStore* store = top->backingStore();
    QPaintEngine* engine = p.paintEngine();
    QPaintDevice* target = store ? store->paintDevice() : nullptr;
    if (!target || !engine || engine->paintDevice() != target || target->devType() != QInternal::Image) return false;
    return static_cast<QImage*>(target)->format() == QImage::Format_ARGB32_Premultiplied;
}

}  // namespace

// The result list. Model changes lay the rows out again on a zero timer, a
// pass of the event loop after the render that made them, and that layout
// repaints the whole list a second time; the render lays them out at once, so
// that a keystroke's rows are painted and flushed in one frame.
class ResultsList final : public QListView {
public:
    using QListView::QListView;
    void lay_out_now() { executeDelayedItemsLayout(); }
    LauncherView::PaintTimes painted;  // the last paint of the rows

    // A change of the rows and the layout after it repaint the whole list
    // (the list repaints all it lays out), though most keystrokes keep the
    // rows at the top and some keep every row in sight. While held, the list
    // asks for no repaint; the release repaints the rows that changed and
    // everything from the first row that moved down, or the whole list where
    // it scrolled or changed size meanwhile. The frame then clears, fills,
    // paints and flushes only that.
    void hold_repaints() {
        QWidget* port = viewport();
        held_ = !port->testAttribute(Qt::WA_UpdatesDisabled);
        if (!held_) return;
        held_value_ = verticalScrollBar()->value();
        held_size_ = port->size();
        port->setAttribute(Qt::WA_UpdatesDisabled, true);
    }
    void release_repaints(const ListModelQt::Changed& changed);

protected:
    bool event(QEvent* e) override {
        // The list's own paint (its viewport's is the rows') would begin a
        // painter on every frame to draw a frame it has none of: it has no
        // frame, no styled background and no corner between two scroll bars.
        if (e->type() == QEvent::Paint && frameShape() == QFrame::NoFrame && !testAttribute(Qt::WA_StyledBackground) &&
            horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff)
            return true;
        return QListView::event(e);
    }
    void paintEvent(QPaintEvent* e) override {
        painted.start = steady_us();
        QListView::paintEvent(e);
        painted.end = steady_us();
        // The rows' frame is flushed once this paint returns.
        if (!e->region().isEmpty()) painted_at_ = viewport()->mapTo(window(), e->region().begin()->topLeft());
        if (!std::exchange(settle_queued_, true))
            QTimer::singleShot(0, this, [this] {
                settle_queued_ = false;
                settle_backing_store(*window(), painted_at_);
            });
    }

private:
    bool held_ = false;
    int held_value_ = 0;
    QSize held_size_;
    QPoint painted_at_;  // a pixel of the rows' last paint, in the window
    bool settle_queued_ = false;
};

void ResultsList::release_repaints(const ListModelQt::Changed& changed) {
    if (!std::exchange(held_, false)) return;
    QWidget* port = viewport();
    port->setAttribute(Qt::WA_UpdatesDisabled, false);
    if (verticalScrollBar()->value() != held_value_ || port->size() != held_size_ || horizontalOffset() != 0) {
        port->update();
        return;
    }
    // Rows are stacked from the top, each across the whole width.
    const QRect sight = port->rect();
    const int rows = model()->rowCount();
    auto top_of = [&](int row) {
        if (row < rows) return visualRect(model()->index(row, 0)).top();
        return rows > 0 ? visualRect(model()->index(rows - 1, 0)).bottom() + 1 : sight.top();
    };
    QRegion dirty;
    for (const auto& [first, last] : changed.runs) {
        const int top = top_of(first);
        if (top > sight.bottom()) break;  // the runs go down the list
        dirty += QRect(sight.left(), top, sight.width(), visualRect(model()->index(last, 0)).bottom() + 1 - top);
    }
    // Everything from the first row that moved, and from the first row
    // compared only after the frames (any row from there may differ).
    for (const int from : {changed.moved_from, changed.later_from}) {
        if (from < 0) continue;
        const int top = std::max(top_of(from), sight.top());
        dirty += QRect(sight.left(), top, sight.width(), sight.bottom() + 1 - top);
    }
    dirty &= sight;
    if (!dirty.isEmpty()) port->update(dirty);
}

// The result list's scroll bar. Painting it costs the frame that brings a
// keystroke's rows as much as the rows themselves (the raster engine hands its
// long fills to a thread pool and waits for it); so while a render is held,
// a change of its range or position only asks for a repaint once the rows'
// frame is out. A paint asked for by anything else (a new size, being shown)
// draws what it holds then, as ever.
class ListScrollBar final : public QScrollBar {
public:
    using QScrollBar::QScrollBar;
    void hold() { held_ = true; }
    // Ends the hold; true when a change held back now asks for a repaint.
    bool release() {
        held_ = false;
        if (!changes_) return false;
        const unsigned changes = std::exchange(changes_, 0u);
        for (unsigned c = 0; c < 8 * sizeof changes; ++c)
            if (changes & (1u << c)) QScrollBar::sliderChange(static_cast<SliderChange>(c));
        return true;
    }

protected:
    void sliderChange(SliderChange change) override {
        if (held_) changes_ |= 1u << change;
        else QScrollBar::sliderChange(change);
    }

private:
    bool held_ = false;
    unsigned changes_ = 0;
};

// The render hints rows were last painted with (their painter's own and the
// row's), so that what is drawn ahead for them matches (main thread only).
QPainter::RenderHints row_hints = QPainter::Antialiasing | QPainter::TextAntialiasing;

class RowDelegate final : public QStyledItemDelegate {
public:
    RowDelegate(LauncherView& v, const ListModelQt& model) : view_(v), model_(model) {}

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& idx) const override {
        return {100, row_height(model_.size_class(idx.row()))};
    }

    void paint(QPainter* p, const QStyleOptionViewItem& opt, const QModelIndex& idx) const override {
        // Rows are drawn from what the list was built from: the launcher's
        // own list may already be newer (the render that rebuilds the rows is
        // queued), and the list shows what it has until then.
        const auto& c = model_.row(idx.row());
        const auto pal = view_.palette_now();
        QRectF r = opt.rect;
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        p->setRenderHint(QPainter::TextAntialiasing);
        row_hints = p->renderHints() | QPainter::Antialiasing;  // as paint_icon draws
        const bool hovered = opt.state & QStyle::State_MouseOver;
        if (c.kind == ListChild::Kind::Heading) {
            p->setFont(font_px(12, 600));
            p->setPen(qcolor(pal.text_secondary));
            draw_text_line(*p, r.adjusted(12, 10, -12, -4), Qt::AlignLeft | Qt::AlignVCenter, c.texts().title);
        } else if (c.kind == ListChild::Kind::Row) {
            const auto& it = c;
            const Icon& icon_shown = c.icons.at(0);
            const bool sel = c.selected == 0;
            if (sel || hovered) fill_rounded_rect(*p, r, 10, qcolor(sel ? pal.selection : pal.hover));
            QRectF inner = r.adjusted(10, 4, -10, -4);
            QRectF icon(inner.left(), inner.center().y() - 14, 28, 28);
            paint_icon(*p, icon, icon_shown, pal, qcolor(sel ? pal.on_selection : pal.text));
            if (sel && icon_shown.kind == Icon::Kind::Symbol && icon_shown.tint == Tint::Blue) {
                p->setPen(QPen(QColor(255, 255, 255, 153), 1));
                p->setBrush(Qt::NoBrush);
                p->drawRoundedRect(icon.adjusted(-0.5, -0.5, 0.5, 0.5), 7, 7);
            }
            // Accessories from the right edge. A long badge text is cut so
            // that the title keeps at least half of the row beside the icon.
            qreal x = inner.right();
            const QColor sec = qcolor(sel ? pal.on_selection_secondary : pal.text_secondary);
            const qreal cap = std::max<qreal>(40, (inner.width() - 38) / 2);
            const auto& accessory_texts = it.accessory_texts(fonts_px().generation, cap);
            size_t made = 0;
            for (auto a = it.accessories.rbegin(); a != it.accessories.rend(); ++a) {
                const auto& drawn = accessory_texts[made++];
                if (a->kind == Accessory::Kind::Text) {
                    const qreal w = drawn.width;
                    x -= w;
                    p->setFont(font_px(12));
                    p->setPen(sec);
                    draw_text_line(*p, QRectF(x, inner.top(), w, inner.height()), Qt::AlignVCenter, drawn.text);
                } else if (a->kind == Accessory::Kind::Badge) {
                    auto [bg, fg] = theme::badge_colors(static_cast<uint8_t>(a->style), pal.is_dark);
                    if (sel) {
                        bg = pal.on_selection.with_alpha_factor(0.24f);
                        fg = pal.on_selection;
                    }
                    x -= drawn.width;
                    paint_chip(*p, x, inner.center().y() - 10, drawn.text, qcolor(bg), qcolor(fg), 20, 10, 8, 600,
                               11.5);
                } else {
                    for (const auto& [key, w] : drawn.keys) {
                        x -= w;
                        auto bg = sel ? pal.on_selection.with_alpha_factor(0.22f) : pal.hover;
                        auto fg = sel ? pal.on_selection : pal.chip_text;
                        paint_chip(*p, x, inner.center().y() - 10, key, qcolor(bg), qcolor(fg), 20, 5, 5, 500, 11.5);
                        x -= 3;
                    }
                    x += 3;
                }
                x -= 6;
            }
            qreal text_left = icon.right() + 10;
            qreal text_w = std::max<qreal>(0, x - 8 - text_left);
            const QFont tf = font_px(13, 600), sf = font_px(12);
            const QFontMetricsF &tm = metrics_px(13, 600), &sm = metrics_px(12);
            auto& el = it.elided;
            if (el.width != text_w || el.fonts != fonts_px().generation) {
                // Most texts fit: their lines, laid out to be drawn, tell so
                // without the elision measuring them again.
                el.width = text_w;
                el.fonts = fonts_px().generation;
                const QString& title = it.texts().title;
                p->setFont(tf);
                el.title = text_line_fits(*p, title, text_w) ? title : elided_px(title, text_w, 13, 600, p);
                el.subtitle = QString();
                if (!it.subtitle.empty()) {
                    const QString& subtitle = it.texts().subtitle;
                    p->setFont(sf);
                    el.subtitle =
                        text_line_fits(*p, subtitle, text_w) ? subtitle : elided_px(subtitle, text_w, 12, 400, p);
                }
            }
            QColor main = qcolor(sel ? pal.on_selection : pal.text);
            if (it.subtitle.empty()) {
                p->setFont(tf);
                p->setPen(main);
                draw_text_line(*p, QRectF(text_left, inner.top(), text_w, inner.height()), Qt::AlignVCenter, el.title);
            } else {
                qreal th = tm.height(), sh = sm.height();
                qreal top = inner.center().y() - (th + 2 + sh) / 2;
                p->setFont(tf);
                p->setPen(main);
                draw_text_line(*p, QRectF(text_left, top, text_w, th), Qt::AlignVCenter, el.title);
                p->setFont(sf);
                p->setPen(sec);
                draw_text_line(*p, QRectF(text_left, top + th + 2, text_w, sh), Qt::AlignVCenter, el.subtitle);
            }
        } else {
            qreal x = r.left() + 4;
            const QStringList& tile_titles = c.texts().tile_titles;
            for (size_t k = 0; k < c.icons.size() && k < static_cast<size_t>(tile_titles.size()); ++k) {
                const bool sel = c.selected == static_cast<int>(k);
                QRectF tile(x, r.top(), 104, r.height());
                const bool tile_hovered = hovered && tile.contains(hover_pos_in(opt));
                if (sel || tile_hovered) fill_rounded_rect(*p, tile, 12, qcolor(sel ? pal.selection : pal.hover));
                paint_icon(*p, QRectF(tile.center().x() - 22, tile.top() + 8, 44, 44), c.icons[k], pal,
                           qcolor(sel ? pal.on_selection : pal.text));
                p->setFont(font_px(12));
                p->setPen(qcolor(sel ? pal.on_selection : pal.text));
                const QString& title = tile_titles[static_cast<qsizetype>(k)];
                draw_text_line(*p, QRectF(tile.center().x() - 48, tile.top() + 58, 96, 16), Qt::AlignCenter,
                               text_line_fits(*p, title, 96) ? title : elided_px(title, 96, 12, 400, p));
                x += 104 + 6;
            }
        }
        p->restore();
    }

private:
    // The pointer in the list's viewport (a Recent strip hovers one tile).
    static QPointF hover_pos_in(const QStyleOptionViewItem& opt) {
        if (const auto* w = opt.widget) return w->mapFromGlobal(QCursor::pos());
        return {-1, -1};
    }

    LauncherView& view_;
    const ListModelQt& model_;
};

// The list column beside the detail pane draws its right border itself: a
// style sheet's border of its height is filled on Qt's thread pool, and
// setting or clearing a style sheet on each switch between the list and the
// split layout re-polished the column and every widget in it.
class ListColumn final : public QWidget {
public:
    using QWidget::QWidget;
    void set_border(std::optional<QColor> color) {
        if (color == border_) return;
        border_ = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent* e) override {
        // The rows' repaints stay inside the column's margins, off the border.
        const QRect border(width() - 1, 0, 1, height());
        if (!border_ || !e->region().intersects(border)) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        fill_rounded_rect(p, QRectF(border), 0, *border_);
    }

private:
    std::optional<QColor> border_;
};

// ---- footer and actions menu ------------------------------------------------

class Footer final : public QWidget {
public:
    explicit Footer(LauncherView& v, QWidget* parent) : QWidget(parent), view_(v) {
        setObjectName("footer");
        setFixedHeight(40);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        auto pal = view_.palette_now();
        // The separator's row: the pixels of a one-pixel line through its
        // middle, filled without the line rasterizer's span per pixel.
        p.fillRect(QRect(0, 0, width(), 1), qcolor(pal.separator));
        Launcher& l = view_.launcher();
        QFont bold = font_px(12, 600), reg = font_px(12);
        qreal x = 16;
        paint_icon(p, QRectF(x, 12, 16, 16), Icon::named(std::string(kAppIcon)), pal);
        x += 22;
        p.setFont(bold);
        p.setPen(qcolor(pal.chip_text));
        p.drawText(QRectF(x, 0, 60, 40), Qt::AlignVCenter, "Tovra");
        x += QFontMetricsF(bold).horizontalAdvance("Tovra") + 6;
        if (l.scope()) {
            p.setFont(reg);
            p.setPen(qcolor(pal.text_secondary));
            p.drawText(QRectF(x, 0, 300, 40), Qt::AlignVCenter, "› " + qstr(l.scope()->title));
        }
        auto hints = footer_hints(l);
        qreal right = width() - 14;
        auto hint = [&](const QString& label, const QString& key) {
            QFont kf = font_px(11.5, 500);
            qreal kw = std::max<qreal>(20, QFontMetricsF(kf).horizontalAdvance(key) + 10);
            right -= kw;
            paint_chip(p, right, 10, key, qcolor(pal.hover), qcolor(pal.chip_text), 20, 5, 5, 500, 11.5);
            qreal lw = QFontMetricsF(reg).horizontalAdvance(label);
            right -= 6 + lw;
            p.setFont(reg);
            p.setPen(qcolor(pal.chip_text));
            p.drawText(QRectF(right, 0, lw, 40), Qt::AlignVCenter, label);
            right -= 16;
        };
        if (hints.running) {
            QString t = qstr(tovra::tr("正在运行…", "Running…"));
            p.setFont(reg);
            p.setPen(qcolor(pal.text_secondary));
            p.drawText(QRectF(0, 0, right, 40), Qt::AlignVCenter | Qt::AlignRight, t);
            return;
        }
        if (hints.actions)
            hint(qstr(tovra::tr("操作", "Actions")), qstr(hotkey::linux_key_text("⌘K", " ", hotkey::KeyStyle::Caps)));
        if (hints.primary_label) hint(qstr(*hints.primary_label), "↵");
    }

private:
    LauncherView& view_;
};

class ActionsMenu final : public QWidget {
public:
    explicit ActionsMenu(LauncherView& v, QWidget* parent) : QWidget(parent), view_(v) {
        setObjectName("actions-menu");
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void place() {
        auto entries = view_.launcher().actions_menu_entries();
        int h = 6 + 28 + static_cast<int>(entries.size()) * 28 + 6;
        setGeometry(parentWidget()->width() - 10 - 260, parentWidget()->height() - 46 - h, 260, h);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        auto pal = view_.palette_now();
        Launcher& l = view_.launcher();
        p.setPen(QPen(qcolor(pal.separator), 1));
        p.setBrush(qcolor(pal.surface));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
        const ResultItem* it = l.selected_item();
        if (!it) return;
        QFont hf = font_px(12, 600), ef = font_px(13), kf = font_px(12);
        p.setFont(hf);
        p.setPen(qcolor(pal.text_secondary));
        p.drawText(QRectF(16, 6, width() - 32, 28), Qt::AlignVCenter, elided(qstr(it->title), hf, width() - 32));
        auto entries = l.actions_menu_entries();
        for (size_t i = 0; i < entries.size(); ++i) {
            QRectF row(6, 6 + 28 + 28.0 * i, width() - 12, 28);
            bool sel = i == l.menu_selected();
            if (sel) {
                p.setPen(Qt::NoPen);
                p.setBrush(qcolor(pal.selection));
                p.drawRoundedRect(row, 7, 7);
            }
            p.setFont(ef);
            p.setPen(qcolor(sel ? pal.on_selection : pal.text));
            p.drawText(row.adjusted(10, 0, -10, 0), Qt::AlignVCenter, qstr(entries[i].label.view()));
            if (entries[i].key) {
                p.setFont(kf);
                p.setPen(qcolor(sel ? pal.on_selection_secondary : pal.text_secondary));
                p.drawText(row.adjusted(10, 0, -10, 0), Qt::AlignVCenter | Qt::AlignRight,
                           qstr(hotkey::linux_key_text(*entries[i].key, " ", hotkey::KeyStyle::Caps)));
            }
        }
    }

private:
    LauncherView& view_;
};

// ---- the view ---------------------------------------------------------------

LauncherView::LauncherView(LauncherDeps deps, WindowHooks hooks, QWidget* parent)
    : QWidget(parent), hooks_(std::move(hooks)) {
    setObjectName("launcher");
    setAttribute(Qt::WA_TranslucentBackground);
    // Icons are drawn from the pixmap cache, least recently used first out:
    // 4 MB holds some 1,300 row icons, many screens of results.
    QPixmapCache::setCacheLimit(4 * 1024);
    resize(720, 520);
    build();
    auto input = std::make_shared<QtLineEditor>(input_);
    input->placeholder_changed = [this] { fit_placeholder(); };
    // The launcher hears of an edit first, so a keystroke's search is posted
    // before the placeholder's size is fitted (which measures its text).
    launcher_ = Launcher::create(std::move(deps), *this, input);
    connect(input_, &QLineEdit::textChanged, this, [this] { fit_placeholder(); });
    fit_placeholder();
    render_now();
}

LauncherView::~LauncherView() = default;

theme::Palette LauncherView::palette_now() const {
    theme::Palette p = theme::palette(dark_);
    if (body_alpha_) p.background.a = *body_alpha_;
    return p;
}

void LauncherView::set_body(uint8_t alpha, bool square) {
    if (body_alpha_ == alpha && square_body_ == square) return;
    body_alpha_ = alpha;
    square_body_ = square;
    update();
}

void LauncherView::build() {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    search_bar_ = new QWidget(this);
    search_bar_->setObjectName("search-bar");
    search_bar_->setFixedHeight(60);
    auto* sb = new QHBoxLayout(search_bar_);
    sb->setContentsMargins(20, 0, 20, 0);
    sb->setSpacing(12);
    search_icon_ = new QLabel(search_bar_);
    search_icon_->setObjectName("search-icon");
    search_icon_->setFixedSize(20, 20);
    scope_chip_ = new QLabel(search_bar_);
    scope_chip_->setObjectName("scope-chip");
    scope_chip_->setFixedHeight(26);
    input_ = new QLineEdit(search_bar_);
    input_->setObjectName("search-input");
    input_->setFrame(false);
    input_->setFont(font_px(20));
    input_->installEventFilter(this);
    tabs_ = new QWidget(search_bar_);
    tabs_->setObjectName("tabs");
    auto* tl = new QHBoxLayout(tabs_);
    tl->setContentsMargins(2, 2, 2, 2);
    tl->setSpacing(0);
    sb->addWidget(search_icon_);
    sb->addWidget(scope_chip_);
    sb->addWidget(input_, 1);
    // The strip keeps its own height (24 px tabs in 2 px of padding), centred in the bar.
    sb->addWidget(tabs_, 0, Qt::AlignVCenter);
    root->addWidget(search_bar_);

    body_ = new QWidget(this);
    body_->setObjectName("body");
    auto* bl = new QHBoxLayout(body_);
    bl->setContentsMargins(0, 0, 0, 0);
    bl->setSpacing(0);
    list_column_ = new ListColumn(body_);
    list_column_->setObjectName("list-column");
    auto* lc = new QVBoxLayout(list_column_);
    list_view_ = new ResultsList(list_column_);
    list_view_->setObjectName("results");
    list_view_->setFrameShape(QFrame::NoFrame);
    list_view_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    lc->setContentsMargins(8, 4, 8, 4);
    list_view_->setMouseTracking(true);
    repaint_when_icons_arrive(list_view_->viewport(), [this](const ArrivedFiles& files) { icons_arrived_in_list(files); });
    // The detail's header icon is drawn into a pixmap at render time.
    repaint_when_icons_arrive(this, [this](const ArrivedFiles& files) {
        if (!pane_.header_icon) return;
        if (auto file = icon_image_file(pane_.header_icon_shown); file && files.contains(*file)) draw_header_icon();
    });
    list_view_->setVerticalScrollBar(new ListScrollBar(Qt::Vertical, list_view_));
    list_view_->setUniformItemSizes(false);
    list_view_->setFocusPolicy(Qt::NoFocus);
    // The rows are drawn on the body's fill: the list and its viewport draw
    // no background of their own (a style sheet on the list would, looking
    // up its rules on every paint). The scroll bar keeps the look a style
    // sheet gives it.
    list_view_->viewport()->setAutoFillBackground(false);
    list_view_->verticalScrollBar()->setStyleSheet("QScrollBar{}");
    model_ = new ListModelQt(this);
    list_view_->setModel(model_);
    list_view_->setItemDelegate(new RowDelegate(*this, *model_));
    connect(list_view_, &QListView::pressed, this, [this](const QModelIndex& idx) {
        const auto& c = list_.children.at(static_cast<size_t>(idx.row()));
        if (c.kind == ListChild::Kind::Row) launcher_->on_row_click(c.results[0], 1);
        else if (c.kind == ListChild::Kind::RecentStrip) {
            QPoint pos = list_view_->viewport()->mapFromGlobal(QCursor::pos());
            QRect r = list_view_->visualRect(idx);
            size_t k = static_cast<size_t>(std::max(0, (pos.x() - r.left() - 4) / 110));
            if (k < c.results.size()) launcher_->on_tile_click(c.results[k]);
        }
    });
    connect(list_view_, &QListView::doubleClicked, this, [this](const QModelIndex& idx) {
        const auto& c = list_.children.at(static_cast<size_t>(idx.row()));
        if (c.kind == ListChild::Kind::Row) launcher_->on_row_click(c.results[0], 2);
    });
    empty_ = new QLabel(list_column_);
    empty_->setObjectName("empty");
    empty_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lc->addWidget(list_view_, 1);
    lc->addWidget(empty_, 1);
    form_column_ = new QWidget(body_);
    form_column_->setObjectName("form");
    form_column_->setFixedWidth(310);
    new QVBoxLayout(form_column_);
    detail_ = new QWidget(body_);
    detail_->setObjectName("detail");
    // The pane takes its share of the body whatever it holds (a long word
    // in a label would otherwise widen the panel); what does not fit is cut.
    detail_->setMinimumWidth(1);
    auto* dl = new QVBoxLayout(detail_);
    dl->setContentsMargins(26, 22, 26, 22);
    dl->setSpacing(16);
    bl->addWidget(form_column_);
    bl->addWidget(list_column_, 1);
    bl->addWidget(detail_, 1);
    root->addWidget(body_, 1);

    footer_ = new Footer(*this, this);
    root->addWidget(footer_);
    menu_ = new ActionsMenu(*this, this);
    menu_->hide();
}

void LauncherView::notify() {
    if (render_pending_) return;
    render_pending_ = true;
    QTimer::singleShot(0, this, [this] {
        if (!render_pending_) return;
        QWidget* w = window();
        const bool shown = w && w->isVisible();
        if (hooks_.rendering) hooks_.rendering(false);
        // What the render changed is painted and flushed now, not a pass of
        // the event loop later behind whatever else is queued by then. A
        // detail pane that keeps its place beside the list, and the list's
        // scroll bar where only its range or position changed, follow in a
        // frame of their own: the rows reach the screen without waiting for
        // them to be laid out and drawn. The icons of the rows below the
        // sight are asked for after those frames.
        auto* bar = static_cast<ListScrollBar*>(list_view_->verticalScrollBar());
        if (shown) bar->hold();
        render_state(shown);
        if (shown) {
            QCoreApplication::sendPostedEvents(w, QEvent::UpdateRequest);
            const bool bar_later = bar->release();
            const bool pane_later = pane_pending_;
            if (pane_later) {
                render_pane(palette_now(), body_layout(*launcher_));
                settle_layouts(this);
            }
            if (bar_later || pane_later) QCoreApplication::sendPostedEvents(w, QEvent::UpdateRequest);
            after_frames();
        }
        if (hooks_.rendering) hooks_.rendering(true);
    });
}

void LauncherView::render_now() { render_state(false); }

void LauncherView::render_state(bool pane_later) {
    render_pending_ = false;
    launcher_->sync_form();
    const bool kit_changed = theme::apply_component_theme(dark_);
    auto pal = palette_now();
    // New colours repaint the whole panel; otherwise only the widgets whose
    // content changed repaint themselves.
    const bool restyled = kit_changed || !shown_palette_ || !(*shown_palette_ == pal);
    shown_palette_ = pal;
    if (restyled) {
        QPalette qp = palette();
        qp.setColor(QPalette::Text, qcolor(pal.text));
        qp.setColor(QPalette::WindowText, qcolor(pal.text));
        qp.setColor(QPalette::PlaceholderText, qcolor(pal.text_secondary));
        qp.setColor(QPalette::Base, QColor(0, 0, 0, 0));
        qp.setColor(QPalette::HighlightedText, QColor(255, 255, 255));  // the one kit colour kept white
        setPalette(qp);
    }
    render_search_bar(pal, restyled);
    // New colours are shown all in one frame.
    render_body(pal, pane_later && !restyled);
    // The footer draws the scope's title and the hints.
    const auto hints = footer_hints(*launcher_);
    std::string footer = launcher_->scope() ? "scope " + launcher_->scope()->title : std::string();
    footer += hints.running ? "\nrunning" : "\n";
    footer += hints.actions ? "\nactions" : "\n";
    if (hints.primary_label) footer += "\nprimary " + *hints.primary_label;
    if (restyled || footer != footer_shown_) {
        footer_shown_ = std::move(footer);
        footer_->update();
    }
    if (launcher_->menu_open() && launcher_->has_selection()) {
        menu_->place();
        menu_->show();
        menu_->raise();
        menu_->update();
    } else {
        menu_->hide();
    }
    if (restyled) update();
    settle_layouts(this);
    if (!pane_later) after_frames();
}

void LauncherView::after_frames() {
    // Assistive technology keeps what it read of a row until told that it
    // changed, as the list's views would have told it.
    for (const auto& [first, last] : model_->finish_rows()) {
        QAccessibleTableModelChangeEvent event(list_view_, QAccessibleTableModelChangeEvent::DataChanged);
        event.setFirstRow(first);
        event.setLastRow(last);
        event.setFirstColumn(0);
        event.setLastColumn(0);
        QAccessible::updateAccessibility(&event);
    }
    if (launcher_->applied_generation() != released_generation_) {
        released_generation_ = launcher_->applied_generation();
        // A burst of searches leaves most of what it allocated free inside
        // the allocator; once results have stood still for a moment, those
        // pages go back to the system.
        util::release_free_memory_soon();
    }
    const auto& shown = launcher_->results();
    for (const auto& [result, color] : icons_later_)
        if (result < shown.size())
            warm_icon(shown[result].icon, 28, list_view_->devicePixelRatioF(), list_view_->viewport()->font(),
                      QColor::fromRgba(color), row_hints);
    icons_later_.clear();
}

void LauncherView::render_search_bar(const theme::Palette& pal, bool restyled) {
    // The label keeps the pixmap it shows: it is drawn again only for another
    // size or colour, not looked up on every render (the pixmap cache may have
    // let it go meanwhile, and drawing it again renders the symbol anew; a
    // symbol that could not be drawn is not tried again either).
    const int glass_px = static_cast<int>(20 * devicePixelRatio());
    const QColor glass_color = qcolor(pal.text_secondary);
    const std::pair glass_key(glass_px, static_cast<uint32_t>(glass_color.rgba()));
    if (glass_key != search_icon_shown_) {
        search_icon_shown_ = glass_key;
        search_icon_->setPixmap(symbol_pixmap("search", glass_px, glass_color));
    }
    const auto& scope = launcher_->scope();
    scope_chip_->setVisible(scope.has_value());
    if (scope) {
        auto tint = theme::tint_color(scope->tint);
        auto bg = tint.with_alpha_factor(pal.is_dark ? 0.3f : 0.14f);
        // Text: the tint with white (dark) or black (light) blended over it.
        auto mix = [](uint8_t c, uint8_t over, int a) { return static_cast<uint8_t>((c * (255 - a) + over * a) / 255); };
        uint8_t over = pal.is_dark ? 255 : 0;
        int a = pal.is_dark ? 179 : 77;
        theme::Rgba fg{mix(tint.r, over, a), mix(tint.g, over, a), mix(tint.b, over, a), 255};
        scope_chip_->setText(qstr(scope->title));
        restyle(scope_chip_, QStringLiteral("QLabel{background:%1;color:%2;border-radius:7px;padding:0 10px;font-weight:600;}")
                                       .arg(css(bg), css(fg)));
    }
    const bool show_tabs = scope && scope->tabs.size() >= 2;
    tabs_->setVisible(show_tabs);
    // The tab labels are made again only when the tabs, the current one or the colours change.
    std::optional<std::string> tabs_key;
    if (show_tabs) {
        tabs_key = std::to_string(launcher_->tab());
        for (const auto& t : scope->tabs) tabs_key->append(1, '\x1f').append(t);
    }
    // The field's sheet follows the colours only.
    if (restyled)
        restyle(input_, QStringLiteral("QLineEdit{background:transparent;border:none;color:%1;}").arg(css(pal.text)));
    if (!restyled && tabs_key == tabs_shown_) return;
    tabs_shown_ = std::move(tabs_key);
    clear_layout(tabs_->layout());
    if (show_tabs) {
        restyle(tabs_, QStringLiteral("#tabs{background:%1;border-radius:8px;}").arg(css(pal.hover)));
        for (size_t i = 0; i < scope->tabs.size(); ++i) {
            auto* t = new QLabel(qstr(scope->tabs[i]), tabs_);
            t->setObjectName(QStringLiteral("filter-%1").arg(i));
            t->setFixedHeight(24);
            bool cur = i == launcher_->tab();
            t->setStyleSheet(QStringLiteral("QLabel{padding:0 10px;border-radius:6px;font-size:12px;%1}")
                                 .arg(cur ? QStringLiteral("background:%1;color:%2;font-weight:600;").arg(css(pal.control), css(pal.text))
                                          : QStringLiteral("color:%1;").arg(css(pal.chip_text))));
            tabs_->layout()->addWidget(t);
        }
    }
}

void LauncherView::render_body(const theme::Palette& pal, bool pane_later) {
    const auto layout = body_layout(*launcher_);
    // The rows copy what they draw; the results themselves (details and
    // all) stay with the launcher.
    const auto& shown = launcher_->results();
    build_list(shown, launcher_->scope().has_value(), list_);
    if (!launcher_->results().empty()) launcher_->result_rows() = list_.result_rows;
    const RowsOf rows(list_, shown, launcher_->selected());
    const bool restyled = !rows_palette_ || !(*rows_palette_ == pal);
    rows_palette_ = pal;
    // A new query, scope or tab starts the list at its top; re-searches of the
    // same query keep the scroll position.
    std::string query_key = launcher_->query() + '\x1f' + (launcher_->scope() ? launcher_->scope()->id : std::string()) +
                            '\x1f' + std::to_string(launcher_->tab());
    const bool to_top = query_key != shown_query_key_;
    // The rows down to the bottom of the sight the frame shows are made now;
    // those below it, once the render's frames are out (after_frames).
    size_t made_now = 0;
    {
        const int bottom = (to_top ? 0 : list_view_->verticalScrollBar()->value()) + list_view_->viewport()->height();
        for (int top = 0; made_now < rows.size() && top <= bottom; ++made_now) top += row_height(rows.size_class(made_now));
    }
    list_view_->hold_repaints();
    const auto changed = model_->set_rows(rows, restyled, made_now);
    list_view_->lay_out_now();
    list_view_->release_repaints(changed);
    if (to_top) {
        shown_query_key_ = std::move(query_key);
        list_view_->scrollToTop();
    }
    // What the icons of the rows in sight and a page below need is made now,
    // not while they are painted; rows further down make theirs when they
    // are first drawn. Those in sight go first, from the bottom up: the paint
    // that follows draws from the top down whatever no worker has begun.
    {
        const QModelIndex top = to_top ? QModelIndex() : list_view_->indexAt(QPoint(1, 1));
        const size_t first = top.isValid() ? static_cast<size_t>(top.row()) : 0;
        const int sight = std::max(list_view_->viewport()->height(), 1);
        std::vector<std::pair<size_t, bool>> ahead;  // result, selected
        size_t in_sight = 0;
        int covered = 0;
        for (size_t row = first; row < list_.children.size() && covered < 2 * sight; ++row) {
            const auto& c = list_.children[row];
            if (c.kind == ListChild::Kind::Row) {
                if (covered < sight) ++in_sight;
                ahead.emplace_back(c.results[0], c.results[0] == launcher_->selected());
            }
            covered += row_height(rows.size_class(row));
        }
        std::reverse(ahead.begin(), ahead.begin() + static_cast<std::ptrdiff_t>(in_sight));
        icons_later_.clear();
        for (size_t i = 0; i < ahead.size(); ++i) {
            const auto& [result, sel] = ahead[i];
            const QColor color = qcolor(sel ? pal.on_selection : pal.text);
            if (i < in_sight) {
                warm_icon(shown[result].icon, 28, list_view_->devicePixelRatioF(), list_view_->viewport()->font(),
                          color, row_hints);
                continue;
            }
            // Text icons below the fold are drawn if the list scrolls to them;
            // the others are asked for once the rows in sight are out.
            if (shown[result].icon.kind != Icon::Kind::Text) icons_later_.emplace_back(result, color.rgba());
        }
    }
    auto empty = empty_text(*launcher_);
    // The empty state has its own padding (20 on every side), not the list's.
    list_column_->layout()->setContentsMargins(empty ? QMargins() : QMargins(8, 4, 8, 4));
    empty_->setVisible(empty.has_value());
    list_view_->setVisible(!empty.has_value());
    if (empty) {
        empty_->setText(qstr(*empty));
        restyle(empty_, QStringLiteral("QLabel{color:%1;font-size:13px;padding:20px;}").arg(css(pal.text_secondary)));
    }
    form_column_->setVisible(layout == BodyLayout::Form);
    list_column_->setVisible(layout != BodyLayout::Form);
    if (layout == BodyLayout::Split) {
        list_column_->setFixedWidth(310);
        list_column_->set_border(qcolor(pal.separator));
    } else {
        list_column_->setMinimumWidth(0);
        list_column_->setMaximumWidth(QWIDGETSIZE_MAX);
        list_column_->set_border(std::nullopt);
    }
    if (layout == BodyLayout::Form) render_form(pal);
    // The scroll position survives renders: only a selection that moved to
    // another row is brought into view (the keys scroll through scroll_to_row).
    std::optional<size_t> sel;
    if (launcher_->has_selection() && launcher_->selected() < list_.result_rows.size()) sel = launcher_->selected();
    if (sel && sel != shown_selected_)
        list_view_->scrollTo(model_->index(static_cast<int>(list_.result_rows[*sel])));
    shown_selected_ = sel;
    // The pane may wait for the next frame only where it keeps its place and
    // size beside the list: the list's frame then shows the pane as it was.
    const bool keeps_place = layout == BodyLayout::Split && shown_layout_ == BodyLayout::Split && !detail_->isHidden();
    shown_layout_ = layout;
    if (pane_later && keeps_place) {
        pane_pending_ = true;
        return;
    }
    render_pane(pal, layout);
}

void LauncherView::render_pane(const theme::Palette& pal, BodyLayout layout) {
    pane_pending_ = false;
    auto* dl = static_cast<QVBoxLayout*>(detail_->layout());
    PaneContent content;
    if (layout != BodyLayout::List) content = pane_content(*launcher_);
    const bool pane = content.kind != PaneContent::Kind::None;
    // The pane's widgets stay while what they show stays (its texts keep
    // their layout, a selection in them stays).
    std::optional<PaneShown> pane_now;
    if (pane) {
        const ItemDetail& d = content.detail;
        pane_now = PaneShown{content.kind, d.heading,  content.running_text, d.blocks,        d.rows,
                             d.badge,      content.kind == PaneContent::Kind::Running ? content.icon : d.icon,
                             pal,          pane_width(layout), devicePixelRatioF()};
    }
    // A pane that goes away keeps its widgets, hidden: the next pane of the
    // same shape (the first result of the next query, often) sets their texts
    // instead of building them again. A few panes of other shapes stay built
    // beside it, as the first result moves between kinds of items.
    if (pane_now && pane_now != pane_.shown) {
        const auto texts = pane_texts(*pane_now);
        const PaneShown shape = pane_shape(*pane_now);
        auto fits = [&](const KeptPane& k) {
            return k.page && k.shown && k.labels.size() == texts.size() && pane_shape(*k.shown) == shape;
        };
        if (!fits(pane_)) {
            std::optional<KeptPane> kept;
            if (auto it = std::ranges::find_if(kept_panes_, fits); it != kept_panes_.end()) {
                kept = std::move(*it);
                kept_panes_.erase(it);
            }
            if (pane_.page) {
                pane_.page->hide();
                if (detail_editor_ && detail_editor_->parentWidget() == pane_.page) {
                    // The editor goes on to the next pane with a main text:
                    // a pane holding it is not kept.
                    detail_editor_->setParent(nullptr);
                    pane_.page->deleteLater();
                } else {
                    kept_panes_.push_back(std::move(pane_));
                }
                pane_ = {};
            }
            if (kept) {
                pane_ = std::move(*kept);
                pane_.page->show();
                // Its icon may have arrived while it was hidden.
                if (pane_.header_icon) draw_header_icon();
            }
            while (kept_panes_.size() > kKeptPanes) {
                kept_panes_.front().page->deleteLater();
                kept_panes_.erase(kept_panes_.begin());
            }
        }
        if (fits(pane_)) {
            // The same widgets with other texts (another application, another file).
            for (size_t i = 0; i < texts.size(); ++i) {
                const QString text = qstr(texts[i]);
                PaneLabel::set_text(*pane_.labels[i], text);
            }
            size_t picture = 0;
            for (size_t i = 0; i < pane_now->blocks.size(); ++i) {
                const DetailBlock& b = pane_now->blocks[i];
                if (b.kind != DetailBlock::Kind::Image) continue;
                if (b.text != pane_.shown->blocks[i].text) show_picture(pane_.pictures[picture], b.text);
                ++picture;
            }
            if (pane_.header_icon && !(pane_.header_icon_shown == pane_now->icon)) {
                pane_.header_icon_shown = pane_now->icon;
                draw_header_icon();
            }
        } else {
            pane_.page = new QWidget(detail_);
            auto* pl = new QVBoxLayout(pane_.page);
            pl->setContentsMargins(0, 0, 0, 0);
            pl->setSpacing(dl->spacing());
            pane_.width = pane_now->width;
            render_detail(pal, content, pl);
            dl->addWidget(pane_.page);
        }
        pane_.shown = pane_now;
    }
    detail_->setVisible(pane);
}

// The detail pane's width once the body is laid out: the panel's width less
// the list or form column beside it. Read from the widget itself, it is still
// the old width on the render that switches the layout.
int LauncherView::pane_width(BodyLayout layout) const { return layout == BodyLayout::List ? width() : width() - 310; }

void LauncherView::render_detail(const theme::Palette& pal, const PaneContent& content, QVBoxLayout* dl) {
    // Widgets are made in the pane's page, or the box that holds them, not in
    // the detail column: one made elsewhere is moved as it is laid out, and a
    // move re-resolves its palette, font and style.
    QWidget* const page = dl->parentWidget();
    auto label = [&](const QString& text, qreal size, theme::Rgba color, int weight = 400, QWidget* in = nullptr) {
        auto* l = new PaneLabel(text, in ? in : page);
        l->setWordWrap(true);
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        l->setFont(font_px(size, weight));
        l->setStyleSheet(QStringLiteral("color:%1;").arg(css(color)));
        PaneLabel::lay_out_when_drawn(*l);
        return l;
    };
    auto header = [&](const Icon& icon, const QString& title, QWidget* badge) {
        auto* row = new QWidget(page);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(12);
        auto* ic = new QLabel(row);
        ic->setFixedSize(40, 40);
        pane_.header_icon = ic;
        pane_.header_icon_shown = icon;
        pane_.header_icon_palette = pal;
        draw_header_icon();
        h->addWidget(ic, 0, Qt::AlignVCenter);
        // The title takes the width left; a badge sits under it at its left
        // edge and its own width (a fixed-size item would otherwise be centred
        // and narrow the whole column).
        auto* col = new QVBoxLayout;
        col->setContentsMargins(0, 0, 0, 0);
        col->setSpacing(4);
        auto* t = label(title, 17, pal.text, 600);
        pane_.labels.push_back(t);
        if (badge) pane_.labels.push_back(static_cast<QLabel*>(badge));
        t->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        t->setMinimumWidth(1);
        col->addWidget(t);
        if (badge) col->addWidget(badge, 0, Qt::AlignLeft);
        h->addLayout(col, 1);
        dl->addWidget(row);
    };
    if (content.kind == PaneContent::Kind::Running) {
        header(content.icon, {}, nullptr);
        dl->addWidget(pane_.labels.emplace_back(label(qstr(content.running_text), 15, pal.text_secondary)));
        for (double w : {0.92, 0.78, 0.55}) {
            auto* bar = new QWidget(page);
            bar->setFixedHeight(18);
            bar->setFixedWidth(static_cast<int>(w * (pane_.width - 52)));
            bar->setStyleSheet(QStringLiteral("background:%1;border-radius:6px;").arg(css(pal.hover)));
            dl->addWidget(bar);
        }
        dl->addStretch(1);
        return;
    }
    const ItemDetail& d = content.detail;
    if (!d.heading.empty() || d.icon.kind != Icon::Kind::None) {
        QWidget* badge = nullptr;
        if (d.badge) {
            auto [bg, fg] = theme::badge_colors(static_cast<uint8_t>(d.badge->second), pal.is_dark);
            auto* b = new QLabel(qstr(d.badge->first), page);
            b->setFixedHeight(20);
            b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
            b->setStyleSheet(QStringLiteral("QLabel{background:%1;color:%2;border-radius:10px;padding:0 8px;font-weight:600;font-size:11px;}")
                                 .arg(css(bg), css(fg)));
            badge = b;
        }
        header(d.icon, qstr(d.heading), badge);
    }
    bool has_main = false, main_drawn = false;
    for (const auto& b : d.blocks) has_main |= b.kind == DetailBlock::Kind::Title;
    for (const auto& b : d.blocks) {
        switch (b.kind) {
            case DetailBlock::Kind::Text: dl->addWidget(pane_.labels.emplace_back(label(qstr(b.text), 15, pal.text))); break;
            case DetailBlock::Kind::Title: {
                qreal line = b.large ? 30 : 23;
                if (!main_drawn) {
                    // The first main text lives in one editor that survives redraws while its text stays.
                    if (!detail_editor_ || detail_editor_text_ != b.text) {
                        delete detail_editor_;
                        detail_editor_ = new QPlainTextEdit;
                        detail_editor_->setObjectName("detail-editor");
                        detail_editor_->setPlainText(qstr(b.text));
                        detail_editor_text_ = b.text;
                    }
                    detail_editor_->setParent(page);
                    detail_editor_->setFont(font_px(b.large ? 20 : 15));
                    detail_editor_->setFrameShape(QFrame::NoFrame);
                    detail_editor_->setStyleSheet(QStringLiteral("background:transparent;color:%1;").arg(css(pal.text)));
                    detail_editor_->setMinimumHeight(static_cast<int>(3 * line));
                    detail_editor_->show();
                    dl->addWidget(detail_editor_, 1);
                    main_drawn = true;
                } else {
                    // Later main texts draw their own text.
                    auto* l = pane_.labels.emplace_back(label(qstr(b.text), b.large ? 20 : 15, pal.text));
                    l->setMinimumHeight(static_cast<int>(3 * line));
                    dl->addWidget(l, 1);
                }
                break;
            }
            case DetailBlock::Kind::Note:
                dl->addWidget(pane_.labels.emplace_back(label(qstr(b.text), 12, pal.text_secondary)));
                break;
            case DetailBlock::Kind::Code: {
                auto* l = pane_.labels.emplace_back(label(qstr(b.text), 13, pal.text));
                QFont mono("DejaVu Sans Mono");
                mono.setPixelSize(13);
                l->setFont(mono);
                l->setStyleSheet(QStringLiteral("QLabel{background:%1;color:%2;border-radius:10px;padding:12px 16px;}")
                                     .arg(css(pal.field), css(pal.text)));
                dl->addWidget(l);
                break;
            }
            case DetailBlock::Kind::Field: {
                auto* box = new QWidget(page);
                box->setObjectName("labeled-value");
                box->setStyleSheet(QStringLiteral("#labeled-value{background:%1;border-radius:10px;}").arg(css(pal.field)));
                auto* v = new QVBoxLayout(box);
                v->setContentsMargins(14, 12, 14, 12);
                v->setSpacing(4);
                v->addWidget(pane_.labels.emplace_back(label(qstr(b.text), 12, pal.text_secondary, 400, box)));
                v->addWidget(pane_.labels.emplace_back(label(qstr(b.value), 13, pal.text, 400, box)));
                dl->addWidget(box);
                break;
            }
            case DetailBlock::Kind::Image: {
                auto* l = new QLabel(page);
                l->setObjectName("detail-image");
                const int max_h = has_main ? 96 : 220;
                show_picture(pane_.pictures.emplace_back(l, max_h), b.text);
                l->setMaximumHeight(max_h);
                l->setAlignment(Qt::AlignHCenter);
                l->setStyleSheet(QStringLiteral("background:%1;border-radius:12px;").arg(css(pal.control)));
                dl->addWidget(l);
                break;
            }
        }
    }
    dl->addStretch(1);
    if (!d.rows.empty()) {
        auto* rows = new QWidget(page);
        rows->setObjectName("detail-rows");
        rows->setStyleSheet(QStringLiteral("#detail-rows{border-top:1px solid %1;}").arg(css(pal.separator)));
        auto* v = new QVBoxLayout(rows);
        v->setContentsMargins(0, 14, 0, 0);
        v->setSpacing(8);
        for (const auto& [k, val] : d.rows) {
            auto* h = new QHBoxLayout;
            h->setSpacing(12);
            auto* kl = pane_.labels.emplace_back(label(qstr(k), 12.5, pal.text_secondary, 400, rows));
            kl->setFixedWidth(96);
            h->addWidget(kl);
            // The value takes what the label leaves, however long its words.
            QLabel* vl = pane_.labels.emplace_back(label(qstr(val), 12.5, pal.text, 400, rows));
            vl->setMinimumWidth(1);
            h->addWidget(vl, 1);
            v->addLayout(h);
        }
        dl->addWidget(rows);
    }
}

// A picture block's image file fitted into the pane's width and the label's
// height. The file is read by the reader its suffix names: a plain QPixmap
// load asks every image format plugin first, on each load.
void LauncherView::show_picture(const PanePicture& picture, const std::string& file) {
    QPixmap pm = QPixmap::fromImage(read_image_file(qstr(file)));
    if (pm.isNull()) {
        picture.label->clear();
        return;
    }
    picture.label->setPixmap(
        pm.scaled(pane_.width - 52, picture.max_height, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void LauncherView::draw_header_icon() {
    QImage img(40 * devicePixelRatio(), 40 * devicePixelRatio(), QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(devicePixelRatio());
    img.fill(Qt::transparent);
    {
        QPainter p(&img);
        paint_icon(p, QRectF(0, 0, 40, 40), pane_.header_icon_shown, pane_.header_icon_palette);
    }
    pane_.header_icon->setPixmap(QPixmap::fromImage(pixels_only(img)));
}

// Repaints the rows in sight that show one of the arrived images.
void LauncherView::icons_arrived_in_list(const ArrivedFiles& files) {
    QWidget* port = list_view_->viewport();
    if (!list_view_->isVisible()) return;
    const QRect sight = port->rect();
    // Only the rows from the top of the sight down to its bottom are looked
    // at: each row's rectangle costs the list a style option and a size
    // hint, and a list holds hundreds of rows.
    const QModelIndex top = list_view_->indexAt(QPoint(sight.left() + 1, sight.top()));
    for (int row = top.isValid() ? top.row() : 0; row < model_->rowCount(); ++row) {
        const QRect r = list_view_->visualRect(model_->index(static_cast<int>(row)));
        if (r.top() > sight.bottom()) break;
        const auto& c = model_->row(row);
        if (c.kind == ListChild::Kind::Heading || !r.intersects(sight)) continue;
        for (const Icon& icon : c.icons) {
            if (auto file = icon_image_file(icon); file && files.contains(*file)) {
                port->update(r);
                break;
            }
        }
    }
}

void LauncherView::render_form(const theme::Palette& pal) {
    const auto& form = launcher_->form();
    auto* fl = static_cast<QVBoxLayout*>(form_column_->layout());
    // Forms are told apart by their number: each form built for a result
    // gets its own, so another form never keeps the fields drawn for this one.
    const uint64_t id = form ? form->serial : 0;
    if (form && id == form_shown_ && fl->count() > 0) {
        // Same form: only the selects' labels may have changed.
        for (size_t i = 0; i < form->entries.size() && i < form->fields.size(); ++i) {
            if (form->entries[i].kind != FormEntry::Kind::Select) continue;
            if (auto* s = form_column_->findChild<QLabel*>(QStringLiteral("field-%1").arg(i))) {
                const auto& opts = form->fields[i].kind.options;
                size_t c = form->entries[i].chosen;
                s->setText((c < opts.size() ? qstr(opts[c].first) : QString()));
            }
        }
        return;
    }
    for (auto* w : form_column_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!qobject_cast<QLineEdit*>(w) && !qobject_cast<QPlainTextEdit*>(w)) w->deleteLater();
    while (fl->count()) delete fl->takeAt(0);
    form_shown_ = id;
    fl->setContentsMargins(20, 18, 20, 18);
    fl->setSpacing(12);
    restyle(form_column_, QStringLiteral("#form{border-right:1px solid %1;}").arg(css(pal.separator)));
    if (!form) return;
    const size_t n = std::min(form->fields.size(), form->entries.size());
    bool grows = false;
    for (size_t i = 0; i < n; ++i) {
        const auto& f = form->fields[i];
        const auto& e = form->entries[i];
        auto* lab = new QLabel(qstr(f.label), form_column_);
        lab->setStyleSheet(QStringLiteral("color:%1;font-size:12px;").arg(css(pal.text_secondary)));
        fl->addWidget(lab);
        if (e.kind == FormEntry::Kind::Select) {
            const auto& opts = f.kind.options;
            auto* s = new QLabel(e.chosen < opts.size() ? qstr(opts[e.chosen].first) : QString(), form_column_);
            s->setObjectName(QStringLiteral("field-%1").arg(i));
            s->setFixedHeight(28);
            s->setStyleSheet(QStringLiteral("QLabel{background:%1;border:1px solid %2;border-radius:7px;padding:0 10px;color:%3;}")
                                 .arg(css(pal.control), css(pal.separator), css(pal.text)));
            s->setCursor(Qt::PointingHandCursor);
            s->installEventFilter(this);
            s->setProperty("tovra_select", static_cast<qulonglong>(i));
            s->setProperty("tovra_options", static_cast<qulonglong>(opts.size()));
            fl->addWidget(s);
        } else if (auto* le = dynamic_cast<QtLineEditor*>(e.editor.get())) {
            le->widget()->setParent(form_column_);
            le->widget()->setStyleSheet(QStringLiteral("QLineEdit{background:%1;border:none;border-radius:9px;padding:4px 10px;color:%2;}")
                                            .arg(css(pal.field), css(pal.text)));
            le->widget()->show();
            fl->addWidget(le->widget());
        } else if (auto* te = dynamic_cast<QtTextAreaEditor*>(e.editor.get())) {
            te->widget()->setParent(form_column_);
            te->widget()->setMinimumHeight(120);
            te->widget()->setStyleSheet(QStringLiteral("QPlainTextEdit{background:%1;border:none;border-radius:12px;padding:10px 12px;color:%2;}")
                                            .arg(css(pal.field), css(pal.text)));
            te->widget()->show();
            fl->addWidget(te->widget(), 1);
            grows = true;
        }
    }
    if (!grows) fl->addStretch(1);
}

std::string LauncherView::drawn_form() const {
    if (form_column_->isHidden()) return {};
    auto* fl = static_cast<QVBoxLayout*>(form_column_->layout());
    std::vector<std::pair<std::string, std::string>> fields;
    for (int i = 0; i < fl->count(); ++i) {
        QWidget* w = fl->itemAt(i)->widget();
        if (!w || w->isHidden()) continue;
        std::string control;
        if (auto* le = qobject_cast<QLineEdit*>(w)) control = "input " + util::debug_quote(le->text().toStdString());
        else if (auto* te = qobject_cast<QPlainTextEdit*>(w))
            control = "text " + util::debug_quote(te->toPlainText().toStdString());
        else if (auto* lab = qobject_cast<QLabel*>(w); lab && lab->property("tovra_select").isValid())
            control = "select " + util::debug_quote(lab->text().toStdString());
        else if (auto* label = qobject_cast<QLabel*>(w)) {
            fields.emplace_back(label->text().toStdString(), "none");
            continue;
        }
        if (!control.empty() && !fields.empty() && fields.back().second == "none") fields.back().second = control;
        else if (!control.empty()) fields.emplace_back("", control);
    }
    std::string out = "[";
    for (size_t i = 0; i < fields.size(); ++i)
        out += fmt::format("{}({}, {})", i ? ", " : "", util::debug_quote(fields[i].first), fields[i].second);
    return out + "]";
}

std::shared_ptr<TextEditor> LauncherView::make_editor(TextEditor::Kind kind) {
    if (kind == TextEditor::Kind::MultiLine) {
        auto* w = new QPlainTextEdit(form_column_);
        w->hide();
        w->installEventFilter(this);
        return std::shared_ptr<TextEditor>(new QtTextAreaEditor(w), [w = QPointer<QPlainTextEdit>(w)](TextEditor* e) {
            delete e;
            if (w) w->deleteLater();
        });
    }
    auto* w = new QLineEdit(form_column_);
    w->hide();
    w->installEventFilter(this);
    return std::shared_ptr<TextEditor>(new QtLineEditor(w, kind), [w = QPointer<QLineEdit>(w)](TextEditor* e) {
        delete e;
        if (w) w->deleteLater();
    });
}

void LauncherView::scroll_to_row(size_t child) {
    if (child < list_.children.size()) list_view_->scrollTo(model_->index(static_cast<int>(child)));
}

void LauncherView::open_settings(std::optional<settings::Page> page) {
    QTimer::singleShot(0, this, [this, page] { hooks_.open_settings(page); });
}

void LauncherView::start_capture(CaptureMode mode) {
    QTimer::singleShot(0, this, [this, mode] { hooks_.start_capture(mode); });
}

LauncherView::PaintTimes LauncherView::list_paint_times() const { return list_view_->painted; }

QRect LauncherView::list_child_rect(size_t child) const {
    QRect r = list_view_->visualRect(model_->index(static_cast<int>(child)));
    return QRect(list_view_->viewport()->mapTo(this, r.topLeft()), r.size());
}

void LauncherView::paintEvent(QPaintEvent* e) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    auto pal = palette_now();
    const QColor background = qcolor(pal.background);
    // A keystroke repaints its rows, inside the body away from its rounded
    // corners: there the body is plain rows of its colour, and only the
    // rectangles repainted are filled (each as a plain fill, in bands kept
    // off the raster engine's thread pool), without walking the whole
    // body's bands. Anything near a corner takes the whole rounded fill,
    // clipped to the paint.
    const int corner = square_body_ ? 0 : kBodyRadius;
    const QRect inside = rect().adjusted(0, corner, 0, -corner);
    const QRegion& dirty = e->region();
    if (std::all_of(dirty.begin(), dirty.end(), [&](const QRect& r) { return inside.contains(r); })) {
        if (background.alpha() == 255 || paints_over_cleared(*this, p)) {
            // An opaque colour, or any over transparent pixels, composes to
            // the colour itself: written as it is, without reading each pixel
            // back (and so a plain fill, not handed to the thread pool however
            // many rectangles the clip has), with no state saved a rectangle.
            p.setCompositionMode(QPainter::CompositionMode_Source);
            for (const QRect& r : dirty) p.fillRect(r, background);
            p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        } else {
            for (const QRect& r : dirty) fill_rounded_rect(p, QRectF(r), 0, background);
        }
    } else {
        fill_rounded_rect(p, QRectF(rect()), corner, background);
    }
    p.fillRect(QRect(0, 59, width(), 1), qcolor(pal.separator));  // as a line through y 59.5
}

std::optional<KeyPress> key_press_from(const QKeyEvent& e) {
    KeyPress k;
    const auto m = e.modifiers();
    k.command = m & Qt::ControlModifier;
    k.control = m & Qt::MetaModifier;
    k.alt = m & Qt::AltModifier;
    k.shift = m & Qt::ShiftModifier;
    switch (e.key()) {
        case Qt::Key_Up: k.key = "up"; break;
        case Qt::Key_Down: k.key = "down"; break;
        case Qt::Key_Return:
        case Qt::Key_Enter: k.key = "enter"; break;
        case Qt::Key_Escape: k.key = "escape"; break;
        case Qt::Key_Tab: k.key = "tab"; break;
        case Qt::Key_Backspace: k.key = "backspace"; break;
        default:
            if (e.key() >= Qt::Key_A && e.key() <= Qt::Key_Z) k.key = std::string(1, char('a' + (e.key() - Qt::Key_A)));
            else if (e.key() >= 0x20 && e.key() < 0x7f) k.key = std::string(1, char(e.key()));
            else if (!e.text().isEmpty() && e.text().at(0).isPrint()) k.key = e.text().toStdString();
            else return std::nullopt;
    }
    if (!e.text().isEmpty() && e.text().at(0).isPrint()) k.ch = e.text().toStdString();
    return k;
}

std::optional<QString> text_after_typing(const QLineEdit& edit, const QKeyEvent& e) {
    const auto mods = e.modifiers();
    if (mods != Qt::NoModifier && mods != Qt::ShiftModifier && mods != Qt::KeypadModifier) return std::nullopt;
    // Below Escape, Qt's key codes are characters: no standard key binding
    // is one of them without Control or Alt, so the line edit inserts its text.
    // A plain Backspace erases the selection or the character before the
    // cursor, a plain Delete the selection or the character after it (Shift
    // with Delete cuts).
    const bool back = e.key() == Qt::Key_Backspace && mods == Qt::NoModifier;
    const bool forward = e.key() == Qt::Key_Delete && mods == Qt::NoModifier;
    const bool erase = back || forward;
    if (e.key() >= Qt::Key_Escape && !erase) return std::nullopt;
    const QString typed = erase ? QString() : e.text();
    if (!erase && (typed.isEmpty() || !typed.at(0).isPrint())) return std::nullopt;
    if (edit.isReadOnly() || edit.echoMode() != QLineEdit::Normal || !edit.inputMask().isEmpty() || edit.validator() ||
        edit.completer())
        return std::nullopt;
    QString text = edit.text();
    qsizetype from = edit.cursorPosition(), to = from;
    if (edit.hasSelectedText()) {
        from = edit.selectionStart();
        to = edit.selectionEnd();
    }
    if (from < 0 || to < from || to > text.size()) return std::nullopt;
    if (back && from == to) {
        if (from == 0) return std::nullopt;  // nothing before the cursor: the text stays
        // A surrogate pair goes as one.
        from -= from > 1 && text.at(from - 1).isLowSurrogate() && text.at(from - 2).isHighSurrogate() ? 2 : 1;
    }
    if (forward && from == to) {
        if (to == text.size()) return std::nullopt;  // nothing after the cursor: the text stays
        // Delete takes the whole character as shown: a letter with its
        // combining marks, an emoji with its modifiers.
        QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
        graphemes.setPosition(to);
        to = graphemes.toNextBoundary();
        if (to <= from || to > text.size()) return std::nullopt;
    }
    // A field at its length limit keeps only part of the text, or none.
    if (text.size() - (to - from) + typed.size() > edit.maxLength()) return std::nullopt;
    text.replace(from, to - from, typed);
    return text;
}

void LauncherView::fit_placeholder() {
    // The search text is 20 px; while the field is empty, the placeholder's
    // size steps down until the whole text fits the field's width.
    int px = 20;
    if (input_->text().isEmpty() && !input_->placeholderText().isEmpty()) {
        // What QLineEdit leaves for its text: the contents, less its 2 px side margins.
        const qreal room = input_->contentsRect().width() - 4 - input_->textMargins().left() - input_->textMargins().right();
        while (px > 12 && metrics_px(px).horizontalAdvance(input_->placeholderText()) > room) --px;
    }
    if (input_->font().pixelSize() != px) input_->setFont(font_px(px));
}

bool LauncherView::eventFilter(QObject* obj, QEvent* ev) {
    if (obj == input_ && ev->type() == QEvent::Resize) fit_placeholder();
    if (ev->type() == QEvent::KeyPress) {
        launcher_->key_event_arrived();
        auto* ke = static_cast<QKeyEvent*>(ev);
        if (auto k = key_press_from(*ke)) {
            if (launcher_->on_key(*k)) return true;
        }
        // A character typed into the search field: its search goes out now,
        // ahead of the field's own handling of the key (which tries each of
        // its standard key bindings and lays out its text before it reports
        // the change). The change it reports then finds the query taken.
        if (obj == input_)
            if (auto typed = text_after_typing(*input_, *ke)) launcher_->on_input_typed(typed->toStdString());
    } else if (ev->type() == QEvent::ShortcutOverride) {
        // A plain character typed into the search field, and Backspace or
        // Delete, are the field's own (the line edit takes them over any
        // shortcut after trying each of its standard key bindings): say so at
        // once, ahead of that search.
        auto* ke = static_cast<QKeyEvent*>(ev);
        const auto mods = ke->modifiers();
        const bool erase = ke->key() == Qt::Key_Backspace || ke->key() == Qt::Key_Delete;
        if (obj == input_ && !input_->isReadOnly() && (ke->key() < Qt::Key_Escape || erase) &&
            (mods == Qt::NoModifier || mods == Qt::ShiftModifier || mods == Qt::KeypadModifier)) {
            ke->accept();
            return true;
        }
        // Let the launcher see Ctrl-letter keys before the editor's own shortcuts only when it takes them.
        return false;
    } else if (ev->type() == QEvent::MouseButtonPress) {
        QVariant sel = obj->property("tovra_select");
        if (sel.isValid()) {
            launcher_->on_select_click(sel.toULongLong(), obj->property("tovra_options").toULongLong());
            return true;
        }
    }
    return QWidget::eventFilter(obj, ev);
}

}  // namespace tovra::launcher::view
