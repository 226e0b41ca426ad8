// Time from a query edit to applied results and to the painted list, with
// 2,000 synthetic results. Run with QT_QPA_PLATFORM=offscreen.
#include <benchmark/benchmark.h>

#include <chrono>

#include <malloc.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QLabel>
#include <QVBoxLayout>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT
#endif

#include "fixture.hpp"
#include "launcher/view/launcher_view.hpp"
#include "launcher/view/paint.hpp"
#include "launcher/view/pane_label.hpp"

using namespace tovra;
using namespace tovra::launcher;
using namespace tovra::launcher::testing;

namespace {

std::vector<ResultItem> synthetic(size_t n) {
    std::vector<ResultItem> out;
    out.reserve(n);
    const char* sections[] = {"Applications", "Files", "Clipboard", "Commands"};
    for (size_t i = 0; i < n; ++i) {
        ResultItem r("bench:" + std::to_string(i), "Result number " + std::to_string(i));
        r.subtitle = i % 2 ? "/home/user/some/where/file-" + std::to_string(i) : "";
        r.section = sections[(i / 50) % 4];
        r.icon = Icon::symbol("file", Tint(i % 9));
        r.accessories = {Accessory::plain("tag"), Accessory::keycaps({"⌘", "K"})};
        out.push_back(std::move(r));
    }
    return out;
}

// A launcher over the benchmark's executors, its clock and a fake engine.
LauncherDeps bench_deps(std::shared_ptr<FakeEngine> engine, util::ManualExecutor& fg, HeldExecutor& bg,
                        ExecutorClock& clock) {
    LauncherDeps d;
    d.engine = std::move(engine);
    d.foreground = &fg;
    d.background = &bg;
    d.monotonic = &clock;
    d.reset_after = [] { return 90; };
    return d;
}

QApplication& app() {
    static int argc = 1;
    static char name[] = "tovra-bench";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Kept for the whole process: destroying it among the exit handlers races Qt's own statics.
    static QApplication* a = new QApplication(argc, argv);
    return *a;
}

// A shown panel over the benchmark's executors, its clock and a fake engine
// whose answers each benchmark sets.
struct BenchPanel {
    QApplication& qt = app();
    util::ManualExecutor fg;
    HeldExecutor bg{fg};
    ExecutorClock clock{fg};
    std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
    view::LauncherView v{bench_deps(engine, fg, bg, clock), view::WindowHooks{}};

    BenchPanel() {
        v.resize(720, 520);
        v.show();
    }
    // The text typed and its search applied.
    void apply(const std::string& text) {
        v.launcher().on_input_changed(text);
        bg.run_all();
        fg.run_until_idle();
    }
};

// Main-thread work of one keystroke: the edit, the request copy, the spawn.
void BM_EditMainThread(benchmark::State& st) {
    Rig r;
    r.l->show(true);
    int i = 0;
    for (auto _ : st) {
        r.l->on_input_changed(std::to_string(i++));
        r.bg.tasks.clear();
    }
}
BENCHMARK(BM_EditMainThread);

// Edit -> engine call -> results applied (selection lookup, form sync) for 2,000 results.
void BM_EditToApplied(benchmark::State& st) {
    Rig r;
    const auto results = synthetic(static_cast<size_t>(st.range(0)));
    r.engine->global = [&](std::string_view) { return results; };
    r.l->show(true);
    r.settle();
    int i = 0;
    for (auto _ : st) {
        r.l->on_input_changed(std::to_string(i++));
        r.settle();
    }
    st.counters["results"] = static_cast<double>(r.l->results().size());
}
BENCHMARK(BM_EditToApplied)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);

// Edit -> applied -> the view rebuilt (list model, rows) and painted once.
void BM_EditToPainted(benchmark::State& st) {
    BenchPanel panel;
    auto& v = panel.v;
    const auto results = synthetic(static_cast<size_t>(st.range(0)));
    panel.engine->global = [&](std::string_view) { return results; };
    QImage img(720, 520, QImage::Format_ARGB32_Premultiplied);
    int i = 0;
    for (auto _ : st) {
        panel.apply(std::to_string(i++));
        v.render_now();
        QApplication::processEvents();
        v.render(&img);
    }
}
BENCHMARK(BM_EditToPainted)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);

// The render of the keystroke that fills the list: from no results (the
// empty query) to N rows, or from N rows to N others (the next letter). Only
// the render is timed (rows, layout, icons ahead), not the search or paint.
void BM_RenderFill(benchmark::State& st) {
    BenchPanel panel;
    auto& v = panel.v;
    const auto results = synthetic(static_cast<size_t>(st.range(0)));
    auto others = results;
    for (auto& r : others) r.title += " b";
    const bool from_empty = st.range(1) == 0;
    panel.engine->global = [&](std::string_view q) {
        if (q.empty()) return std::vector<ResultItem>{};
        return q.size() % 2 ? results : others;
    };
    v.launcher().show(true);
    QImage img(720, 520, QImage::Format_ARGB32_Premultiplied);
    std::string q = "a";
    auto apply = [&](const std::string& text) { panel.apply(text); };
    for (auto _ : st) {
        if (from_empty) apply("");
        else q += q.size() % 2 ? "b" : "a";
        if (from_empty) {
            v.render_now();
            QApplication::processEvents();
        }
        apply(from_empty ? "a" : q);
        const auto t0 = std::chrono::steady_clock::now();
        v.render_now();
        const auto t1 = std::chrono::steady_clock::now();
        st.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        QApplication::processEvents();
        v.render(&img);
        if (q.size() > 40) q = "a";
    }
}
BENCHMARK(BM_RenderFill)->Args({200, 0})->Args({200, 1})->UseManualTime()->Unit(benchmark::kMicrosecond);

// A screenful of rows painted again, as the frame of a keystroke whose rows
// stay draws them: the selection, the icons' tiles, the accessories' chips
// and the texts.
void BM_RowsRepaint(benchmark::State& st) {
    BenchPanel panel;
    auto& v = panel.v;
    const auto results = synthetic(200);
    panel.engine->global = [&](std::string_view) { return results; };
    v.launcher().show(true);
    panel.apply("a");
    v.render_now();
    QApplication::processEvents();
    auto* list = v.findChild<QWidget*>("results");
    QImage img(list->size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    list->render(&img);
    for (auto _ : st) {
        img.fill(Qt::transparent);
        list->render(&img);
        benchmark::DoNotOptimize(img.constBits());
    }
}
BENCHMARK(BM_RowsRepaint)->Unit(benchmark::kMicrosecond);

// A screenful of rows painted for the first time, as the frame of a
// keystroke that brings other results draws them: every iteration's titles
// and subtitles are new (no row, elision or layout of them is kept). Only
// the paint is timed, not the search or the render before it (under
// `valgrind --tool=callgrind --collect-atstart=no` only the paint's
// instructions are counted).
void BM_RowsFirstPaint(benchmark::State& st) {
    BenchPanel panel;
    auto& v = panel.v;
    static int n = 0;  // counts on over the benchmark's runs: no titles come twice in the process
    std::vector<ResultItem> results;
    panel.engine->global = [&](std::string_view) { return results; };
    v.launcher().show(true);
    auto* list = v.findChild<QWidget*>("results");
    QImage img(list->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : st) {
        ++n;
        results = synthetic(200);
        for (auto& r : results) {
            r.title += " " + std::to_string(n);
            if (!r.subtitle.empty()) r.subtitle += "-" + std::to_string(n);
        }
        panel.apply(std::to_string(n));
        // The search's answer applied (it may take more than one pass).
        for (int i = 0; i < 20 && (v.launcher().results().empty() || v.launcher().results()[0].title != results[0].title);
             ++i) {
            panel.bg.run_all();
            panel.fg.run_until_idle();
        }
        if (v.launcher().results().empty() || v.launcher().results()[0].title != results[0].title) {
            st.SkipWithError("the results were not applied");
            break;
        }
        v.render_now();
        img.fill(Qt::transparent);
        const auto t0 = std::chrono::steady_clock::now();
        CALLGRIND_TOGGLE_COLLECT;
        list->render(&img);
        CALLGRIND_TOGGLE_COLLECT;
        const auto t1 = std::chrono::steady_clock::now();
        st.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        benchmark::DoNotOptimize(img.constBits());
        QApplication::processEvents();  // the window's own paint, after
    }
}
BENCHMARK(BM_RowsFirstPaint)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The render of a keystroke whose first result shows a pane of another
// shape than the last one (an application's after a file's, and back), with
// new texts each time: the kept pane of that shape is taken up again and
// given the texts. Only the render is timed (under `valgrind
// --tool=callgrind --collect-atstart=no` only its instructions are counted),
// not the search or the paint.
void BM_RenderPaneShapes(benchmark::State& st) {
    BenchPanel panel;
    auto& v = panel.v;
    std::vector<ResultItem> results;
    panel.engine->global = [&](std::string_view) { return results; };
    v.launcher().show(true);
    QImage img(720, 520, QImage::Format_ARGB32_Premultiplied);
    static int n = 0;  // counts on over the benchmark's runs: no texts come twice in the process
    for (auto _ : st) {
        ++n;
        results = synthetic(40);
        for (auto& r : results) r.title += " " + std::to_string(n);
        ItemDetail d;
        d.heading = "Result " + std::to_string(n);
        if (n % 2) {
            d.blocks = {DetailBlock::body("/home/user/some/where/file-" + std::to_string(n) +
                                          ".txt holds the notes of the meeting, with the plans for the week")};
            d.rows = {{"Kind", "Text"}, {"Size", std::to_string(n) + " KB"}};
        } else {
            d.rows = {{"Version", "1." + std::to_string(n)}, {"Path", "/usr/bin/app-" + std::to_string(n)},
                      {"Categories", "Utility"}};
        }
        results[0].detail = d;
        panel.apply(std::to_string(n));
        if (v.launcher().results().empty() || v.launcher().results()[0].title != results[0].title) {
            st.SkipWithError("the results were not applied");
            break;
        }
        const auto t0 = std::chrono::steady_clock::now();
        CALLGRIND_TOGGLE_COLLECT;
        v.render_now();
        CALLGRIND_TOGGLE_COLLECT;
        const auto t1 = std::chrono::steady_clock::now();
        st.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        QApplication::processEvents();
        v.render(&img);
    }
}
BENCHMARK(BM_RenderPaneShapes)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The detail pane's texts given new words, as the first letter of a query
// shows another result's pane: the layout that measures them (and, with
// range(1), the paint that lays them out where they are drawn), with plain
// selectable labels (range(0) == 0) or the pane's own.
void BM_PaneTexts(benchmark::State& st) {
    app();
    const bool pane = st.range(0) == 1, with_paint = st.range(1) == 1;
    QWidget w;
    w.setAttribute(Qt::WA_DontShowOnScreen);
    auto* v = new QVBoxLayout(&w);
    v->setContentsMargins(26, 22, 26, 22);
    v->setSpacing(16);
    const int sizes[] = {17, 15, 12, 13, 12, 13};
    std::vector<QLabel*> labels;
    for (int px : sizes) {
        QLabel* l = pane ? new view::PaneLabel(&w) : new QLabel(&w);
        l->setWordWrap(true);
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        QFont f = QApplication::font();
        f.setPixelSize(px);
        l->setFont(f);
        l->setStyleSheet(QStringLiteral("color:#333;"));
        v->addWidget(l);
        labels.push_back(l);
    }
    w.setFixedWidth(410);
    w.show();
    QImage img(410, 600, QImage::Format_ARGB32_Premultiplied);
    int n = 0;
    for (auto _ : st) {
        ++n;
        const auto t0 = std::chrono::steady_clock::now();
        for (size_t i = 0; i < labels.size(); ++i)
            labels[i]->setText(i % 2 ? QStringLiteral("Application %1").arg(n)
                                     : QStringLiteral("/usr/share/applications/item-%1.desktop opens the program "
                                                      "with its default settings, in a window of its own")
                                           .arg(n));
        v->activate();
        w.adjustSize();
        if (with_paint) w.render(&img);
        const auto t1 = std::chrono::steady_clock::now();
        st.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        if (!with_paint) w.render(&img);
    }
}
BENCHMARK(BM_PaneTexts)->ArgsProduct({{0, 1}, {0, 1}})->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

// Eighteen emoji icons (a screenful of emoji rows) painted again: drawn
// straight with the emoji font (0) or by paint_icon from its pictures (1).
void BM_EmojiIconsRepaint(benchmark::State& st) {
    app();
    const auto pal = tovra::theme::palette_for(tovra::config::Appearance::Light, false);
    const char* emoji[] = {"😀", "😃", "😄", "😁", "😆", "😅", "🤣", "😂", "🙂", "🙃", "😉", "😊",
                           "😇", "🥰", "😍", "🤩", "👩‍💻", "🇯🇵"};
    QImage img(60, 40 * 18, QImage::Format_ARGB32_Premultiplied);
    auto paint = [&] {
        img.fill(QColor(236, 236, 236));
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        for (int i = 0; i < 18; ++i) {
            const QRectF at(10, 40 * i + 6, 28, 28);
            if (st.range(0) == 1) {
                tovra::launcher::view::paint_icon(p, at, tovra::Icon::glyph_text(emoji[i]), pal, QColor(29, 29, 31));
                continue;
            }
            p.save();
            QFont f = p.font();
            QStringList families{QStringLiteral("Noto Color Emoji")};
            for (const QString& family : f.families().isEmpty() ? QStringList{f.family()} : f.families())
                if (!families.contains(family)) families << family;
            f.setFamilies(families);
            f.setPixelSize(23);
            p.setFont(f);
            p.setPen(QColor(29, 29, 31));
            p.drawText(at, Qt::AlignCenter, QString::fromUtf8(emoji[i]));
            p.restore();
        }
    };
    paint();  // glyphs decoded, pictures made
    for (auto _ : st) {
        paint();
        benchmark::DoNotOptimize(img.constBits());
    }
}
BENCHMARK(BM_EmojiIconsRepaint)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Icon tiles in the nine tints at four places within the pixel, filled from
// the pictures drawn once: the time of a repaint, and what the first paint
// left in the allocator for each of the 36 pictures it kept (its pixels are
// 30 by 30, 3.6 KB).
void BM_TileFillPictures(benchmark::State& st) {
    app();
    QImage img(40 * 9, 40 * 4, QImage::Format_ARGB32_Premultiplied);
    auto paint = [&] {
        img.fill(Qt::white);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        for (int tint = 0; tint < 9; ++tint)
            for (int at = 0; at < 4; ++at)
                tovra::launcher::view::fill_rounded_rect(p, QRectF(40 * tint + 0.25 * at, 40 * at, 28, 28), 6.5,
                                                         view::qcolor(tovra::theme::tint_color(tovra::Tint(tint))));
    };
    // Read at the first run only: the pictures stay for the later ones.
    static const double held = [&] {
        malloc_trim(0);
        const size_t before = mallinfo2().uordblks;
        paint();
        return static_cast<double>(mallinfo2().uordblks) - static_cast<double>(before);
    }();
    for (auto _ : st) {
        paint();
        benchmark::DoNotOptimize(img.constBits());
    }
    st.counters["bytes_per_picture"] = held / 36;
}
BENCHMARK(BM_TileFillPictures)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
