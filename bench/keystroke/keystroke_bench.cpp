// Every keystroke of 50 typed queries through the real providers, engine and
// launcher view (offscreen), over a generated load: 10,000 desktop entries,
// 10,000 text clips, 100,000 files and the emoji table. Prints p50/p90/p99 of
// edit -> results applied and edit -> painted, the app's own paint of the
// rows in each keystroke, the idle CPU of a shown panel and the resident
// memory before and after typing.
//
//     build/bench/keystroke/tovra_bench_keystroke [--files N] [--apps N] [--clips N] [--verbose]
//         [--providers]  each provider's own time for a few queries
//         [--engine]     the engine's search per typed prefix, before the view runs:
//                        the whole search, from the call to the last provider's
//                        answer and from there to the ranked list, and each
//                        provider's query inside it
//         [--no-icons]   without the icon cache (what icons cost the keystrokes)
//         [--mappings]   the largest resident mappings after typing
//         [--stall-dump] for each keystroke shown after more than 100 ms: when each
//                        generation was applied and what each paint was of, with
//                        the keystroke's CLOCK_MONOTONIC time (perf record -k mono)

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QTimer>

#include "bench/keystroke/load.hpp"
#include "engine/engine.hpp"
#include "launcher/view/launcher_view.hpp"
#include "main/providers.hpp"
#include "panel/window/app_deps.hpp"
#include "panel/window/icon_renderer.hpp"
#include "providers/files/service.hpp"
#include "util/executor.hpp"
#include "util/lang.hpp"
#include "util/memory.hpp"

using namespace tovra;
using tovra::bench::percentile;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t0, Clock::time_point t1) {
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Notes when the results body first paints after each applied generation.
class PaintWatch final : public QObject {
public:
    const launcher::Launcher* launcher = nullptr;
    uint64_t painted_generation = 0;
    Clock::time_point painted_at{};
    bool enabled = true;  // off while the bench draws the panel itself
    struct Paint {
        std::string widget;
        uint64_t generation;  // applied when it was painted
        Clock::time_point at;
    };
    std::vector<Paint> log;  // the keystroke's paints, with --stall-dump
    bool logging = false;
    // The parts of the body repainted since the bench last took its picture
    // (rows whose images arrived), in the picture's coordinates.
    const QWidget* body = nullptr;
    QPoint picture_origin;
    QRegion repainted;
    bool in_body(const QObject* o) const {
        if (!body || !o->isWidgetType()) return false;
        auto* w = static_cast<const QWidget*>(o);
        return w == body || body->isAncestorOf(w);
    }
    bool eventFilter(QObject* o, QEvent* e) override {
        if (enabled && e->type() == QEvent::Paint && body && o->isWidgetType()) {
            auto* w = static_cast<QWidget*>(o);
            if (w == body || body->isAncestorOf(w))
                repainted += static_cast<QPaintEvent*>(e)->region().translated(w->mapTo(w->window(), QPoint(0, 0)) -
                                                                               picture_origin);
        }
        // Only a paint of the results (the body: list, empty label, detail
        // pane) counts as the results painted; the search field repaints for
        // the typed key on its own.
        if (enabled && e->type() == QEvent::Paint && launcher && launcher->applied_generation() > painted_generation &&
            in_body(o)) {
            painted_generation = launcher->applied_generation();
            painted_at = Clock::now();
        }
        if (logging && enabled && e->type() == QEvent::Paint && launcher && log.size() < 64) {
            std::string name = o->objectName().toStdString();
            if (name.empty()) name = o->metaObject()->className();
            log.push_back({std::move(name), launcher->applied_generation(), Clock::now()});
        }
        return false;
    }
};

// The main thread's executor, noting when a task applied a new generation.
class ApplyWatch final : public util::Executor {
public:
    explicit ApplyWatch(util::Executor& inner) : inner_(inner) {}
    const launcher::Launcher* launcher = nullptr;
    uint64_t applied_generation = 0;
    Clock::time_point applied_at{};
    std::vector<std::pair<uint64_t, Clock::time_point>> log;  // each generation applied, with --stall-dump
    bool logging = false;
    void post(util::Task task) override { inner_.post(wrap(std::move(task))); }
    void post_after(std::chrono::milliseconds delay, util::Task task) override {
        inner_.post_after(delay, wrap(std::move(task)));
    }

private:
    util::Task wrap(util::Task task) {
        return [this, task = std::move(task)]() mutable {
            task();
            if (launcher && launcher->applied_generation() > applied_generation) {
                applied_generation = launcher->applied_generation();
                applied_at = Clock::now();
                if (logging && log.size() < 64) log.push_back({applied_generation, applied_at});
            }
        };
    }
    util::Executor& inner_;
};

void quiet_messages(QtMsgType type, const QMessageLogContext&, const QString& msg) {
    if (msg.contains(QLatin1String("propagateSizeHints"))) return;
    std::fprintf(stderr, "%s%s\n", type == QtWarningMsg ? "qt warning: " : "qt: ", msg.toLocal8Bit().constData());
}

void run_loop_for(int ms) {
    QTimer::singleShot(ms, qApp, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}

size_t arg_or(int argc, char** argv, const char* name, size_t fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return static_cast<size_t>(std::stoull(argv[i + 1]));
    return fallback;
}

// Where the resident memory is: anonymous or file pages, what only this
// process holds (the rest is shared with other processes), and what malloc
// holds in use against what it keeps free in its arenas.
std::string memory_figures() {
    std::string out;
    auto pick = [&out](const char* file, std::initializer_list<const char*> keys) {
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line))
            for (const char* k : keys)
                if (line.starts_with(k)) out += "    " + line + "\n";
    };
    pick("/proc/self/status", {"RssAnon:", "RssFile:", "RssShmem:"});
    pick("/proc/self/smaps_rollup", {"Pss:", "Private_Clean:", "Private_Dirty:", "Shared_Clean:"});
    const struct mallinfo2 mi = mallinfo2();
    char line[160];
    std::snprintf(line, sizeof line, "    malloc: in use %.1f MB, free in arenas %.1f MB, mmapped %.1f MB\n",
                  static_cast<double>(mi.uordblks) / 1e6, static_cast<double>(mi.fordblks) / 1e6,
                  static_cast<double>(mi.hblkhd) / 1e6);
    return out + line;
}

// Forwards every call to a provider and notes how long each query inside a
// search took and when the last one answered.
class TimedProvider final : public Provider {
public:
    explicit TimedProvider(ProviderPtr inner) : inner_(std::move(inner)) {}
    std::string_view id() const override { return inner_->id(); }
    Status start() override { return inner_->start(); }
    std::vector<ResultItem> query(std::string_view q, std::stop_token stop) override {
        entered->fetch_add(1);
        const auto t0 = Clock::now();
        auto r = inner_->query(q, std::move(stop));
        const auto t1 = Clock::now();
        std::lock_guard lock(*mu);
        took.push_back(ms_since(t0, t1));
        last_took = took.back();
        last_started = t0;
        *last_answer = std::max(*last_answer, t1);
        return r;
    }
    std::optional<Scope> scope() override { return inner_->scope(); }
    std::vector<ResultItem> query_scope(std::string_view q, std::string_view tab) override {
        return inner_->query_scope(q, tab);
    }
    std::optional<Scope> scope_for(std::string_view id) override { return inner_->scope_for(id); }
    std::vector<ResultItem> query_for(std::string_view id, std::string_view q) override {
        return inner_->query_for(id, q);
    }
    std::vector<ResultItem> idle_items() override { return inner_->idle_items(); }
    void on_enter(bool was_hidden) override { inner_->on_enter(was_hidden); }
    std::vector<std::string> input_history() override { return inner_->input_history(); }

    std::vector<double> took;
    double last_took = -1;  // this search's query, or -1 when it was not asked
    Clock::time_point last_started{};
    std::mutex* mu = nullptr;
    Clock::time_point* last_answer = nullptr;
    std::atomic<size_t>* entered = nullptr;  // queries begun, of every search

private:
    ProviderPtr inner_;
};

// The engine's search per typed prefix, over the same started providers.
void time_engine_search(const engine::Engine& started, bool verbose) {
    std::mutex mu;
    Clock::time_point last_answer{};
    std::atomic<size_t> entered{0};
    std::vector<std::shared_ptr<TimedProvider>> timed;
    std::vector<ProviderPtr> wrapped;
    for (const auto& p : started.providers()) {
        auto t = std::make_shared<TimedProvider>(p);
        t->mu = &mu;
        t->last_answer = &last_answer;
        t->entered = &entered;
        timed.push_back(t);
        wrapped.push_back(t);
    }
    engine::Engine engine(std::move(wrapped));
    for (const auto& p : engine.providers()) engine.mark_started(p->id());
    std::vector<double> whole, root, answered, merged;
    for (const std::string& query : bench::typed_queries())
        for (size_t n = 1; n <= query.size(); ++n) {
            if (n < query.size() && (static_cast<unsigned char>(query[n]) & 0xC0) == 0x80) continue;
            {
                std::lock_guard lock(mu);
                last_answer = {};
                for (auto& t : timed) t->last_took = -1;
            }
            const auto t0 = Clock::now();
            const auto results = engine.search(query.substr(0, n));
            const auto t1 = Clock::now();
            whole.push_back(ms_since(t0, t1));
            std::lock_guard lock(mu);
            // A scoped query (files "f …" waits for its search) asks no
            // provider's root search: it counts in the whole only.
            if (last_answer > t0) {
                root.push_back(whole.back());
                answered.push_back(ms_since(t0, last_answer));
                merged.push_back(ms_since(last_answer, t1));
            }
            if (verbose) {
                // The provider whose query ended the search, and its time.
                // and how long after the call the last provider was asked.
                const TimedProvider* slowest = nullptr;
                double last_asked = 0;
                for (const auto& t : timed)
                    if (t->last_took >= 0) {
                        if (!slowest || t->last_took > slowest->last_took) slowest = t.get();
                        last_asked = std::max(last_asked, ms_since(t0, t->last_started));
                    }
                std::printf("  %-16s %7.2f ms  results %3zu  slowest %s %.2f ms  last asked at %.2f ms"
                            "  last answer %.2f ms\n",
                            query.substr(0, n).c_str(), whole.back(), results.size(),
                            slowest ? std::string(slowest->id()).c_str() : "-", slowest ? slowest->last_took : 0.0,
                            last_asked, last_answer > t0 ? ms_since(t0, last_answer) : 0.0);
            }
        }
    // A keystroke that comes while an older search is still asking its
    // providers (the once-a-second refresh, the keystroke before): the
    // launcher trips the older one and starts the new. Timed is the new
    // search, for every root prefix, the older one being the whole query.
    std::vector<double> after_tripped;
    for (const std::string& query : bench::typed_queries())
        for (size_t n = 1; n <= query.size(); ++n) {
            if (n < query.size() && (static_cast<unsigned char>(query[n]) & 0xC0) == 0x80) continue;
            const std::string prefix = query.substr(0, n);
            if (engine.detect_scope(prefix) || engine.detect_scope(query)) continue;
            std::stop_source older_stop;
            const size_t before = entered.load();
            std::thread older([&] { (void)engine.search_global(config::resolved_ui_language(), query, older_stop.get_token()); });
            while (entered.load() == before) std::this_thread::yield();
            older_stop.request_stop();
            const auto t0 = Clock::now();
            (void)engine.search(prefix);
            after_tripped.push_back(ms_since(t0, Clock::now()));
            older.join();
        }
    auto line = [](const char* what, const std::vector<double>& v) {
        if (v.empty()) return;
        std::printf("  %-22s p50 %6.3f ms  p90 %6.3f ms  p99 %6.3f ms  max %6.3f ms (%zu)\n", what,
                    percentile(v, 0.5), percentile(v, 0.9), percentile(v, 0.99), *std::max_element(v.begin(), v.end()),
                    v.size());
    };
    std::printf("engine search: p50 %.2f ms  p90 %.2f ms  p99 %.2f ms  max %.2f ms (%zu prefixes)\n",
                percentile(whole, 0.5), percentile(whole, 0.9), percentile(whole, 0.99),
                *std::max_element(whole.begin(), whole.end()), whole.size());
    line("root queries", root);
    line("after a tripped search", after_tripped);
    line("call -> last answer", answered);
    line("last answer -> ranked", merged);
    std::sort(timed.begin(), timed.end(),
              [](const auto& a, const auto& b) { return percentile(a->took, 0.99) > percentile(b->took, 0.99); });
    for (const auto& t : timed) line(std::string(t->id()).c_str(), t->took);
}

}  // namespace

int main(int argc, char** argv) {
    util::configure_allocator();  // as the app's main does, before any thread
    static launcher::Launcher* launcher_slot = nullptr;
    bench::LoadSize size;
    bool verbose = false, per_provider = false, engine_only = false, no_icons = false, mappings = false,
         stall_dump = false;
    for (int i = 1; i < argc; ++i) {
        no_icons = no_icons || std::strcmp(argv[i], "--no-icons") == 0;
        mappings = mappings || std::strcmp(argv[i], "--mappings") == 0;
        stall_dump = stall_dump || std::strcmp(argv[i], "--stall-dump") == 0;
        verbose = verbose || std::strcmp(argv[i], "--verbose") == 0;
        engine_only = engine_only || std::strcmp(argv[i], "--engine") == 0;
        per_provider = per_provider || std::strcmp(argv[i], "--providers") == 0;
    }
    size.apps = arg_or(argc, argv, "--apps", size.apps);
    size.clips = arg_or(argc, argv, "--clips", size.clips);
    size.files = arg_or(argc, argv, "--files", size.files);
    const auto made0 = Clock::now();
    const bench::Load load = bench::make_load(size);
    std::printf("load: %zu apps, %zu clips, %zu files in %s (%.1f s)\n", size.apps, size.clips, size.files,
                load.root.c_str(), ms_since(made0, Clock::now()) / 1000);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const size_t rss_bare = bench::rss_bytes();

    qInstallMessageHandler(quiet_messages);
    static int qargc = 1;
    static char name[] = "tovra-bench-keystroke";
    static char* qargv[] = {name, nullptr};
    auto* app = new QApplication(qargc, qargv);  // kept: the process ends with _exit
    (void)app;

    // The entries' icons, and the file icon cache the app installs.
    for (size_t i = 0; i < bench::ICON_FILES; ++i) {
        QImage img(128, 128, QImage::Format_ARGB32);
        img.fill(QColor::fromHsv(static_cast<int>(i * 7 % 360), 200, 220));
        // Written as the app writes its icons: QImage::save would map every
        // image format plugin into the process measured here.
        std::ofstream(load.icons / ("bench-" + std::to_string(i) + ".png"), std::ios::binary) << *panel::encode_png(img);
    }
    if (!no_icons) panel::install_icon_cache();

    const auto start0 = Clock::now();
    auto engine = std::make_shared<engine::Engine>(app::build_providers());
    engine->start_all();
    std::printf("providers started in %.0f ms\n", ms_since(start0, Clock::now()));

    if (per_provider) {  // each provider's own answer time for a few queries
        for (const char* q : {"b", "h", "ca", "weixin", "report", "wenj", "s", "rep", "x", "e", "ter"}) {
            std::printf("query %s:\n", q);
            for (const auto& p : engine->providers()) {
                const auto t0 = Clock::now();
                size_t n = 0;
                for (int i = 0; i < 5; ++i) n = p->query(q).size();
                const double ms = ms_since(t0, Clock::now()) / 5;
                if (ms > 0.5) std::printf("  %-16s %7.2f ms  %zu items\n", std::string(p->id()).c_str(), ms, n);
            }
        }
    }
    if (engine_only) time_engine_search(*engine, verbose);
    auto deps = panel::app_deps(engine);
    // As the app does: files are shown as their searches finish.
    providers::files::stream_results_to([fg = deps.foreground, lp = &launcher_slot] {
        fg->post([lp] {
            if (*lp) (*lp)->refresh();
        });
    });
    auto* applies = new ApplyWatch(*deps.foreground);
    deps.foreground = applies;
    auto* view = new launcher::view::LauncherView(std::move(deps), launcher::view::WindowHooks{});
    view->resize(720, 520);
    // As the panel window does once the event loop is idle after start.
    QTimer::singleShot(0, view, [] { launcher::view::warm_first_render(); });
    view->show();
    PaintWatch watch;
    qApp->installEventFilter(&watch);
    launcher::Launcher& l = view->launcher();
    launcher_slot = &l;
    watch.launcher = &l;
    watch.body = view->findChild<QWidget*>(QStringLiteral("body"));
    watch.picture_origin = QPoint(0, 60);
    watch.logging = applies->logging = stall_dump;
    applies->launcher = &l;
    l.show(true);
    run_loop_for(1500);

    const size_t rss_idle = bench::rss_bytes();
    const std::string memory_idle = memory_figures();
    // A shown, idle panel: what its timers cost.
    const double cpu0 = cpu_seconds();
    const auto idle0 = Clock::now();
    run_loop_for(5000);
    const double idle_cpu = (cpu_seconds() - cpu0) / (ms_since(idle0, Clock::now()) / 1000);

    std::vector<double> applied, painted, drawing;
    std::vector<double> rows_paint;  // the app's last paint of the rows in each keystroke
    size_t timeouts = 0, unchanged = 0;
    // The results list and detail pane as drawn now (the bench's own drawing
    // is not counted as a paint).
    auto body_pixels = [&] {
        watch.enabled = false;
        QImage img = view->grab(QRect(watch.picture_origin, QSize(view->width(), view->height() - 60 - 40))).toImage();
        watch.enabled = true;
        watch.repainted = {};
        return img;
    };
    // Left out of the comparison: what the earlier results repainted after
    // the picture was taken (a row's image arriving) shows on the screen as
    // they drew it then.
    auto without_repainted = [&](QImage img) {
        QPainter p(&img);
        p.setClipRegion(watch.repainted);
        p.fillRect(img.rect(), Qt::magenta);
        p.end();
        return img;
    };
    QImage body_before = body_pixels();
    constexpr double LIMIT_MS = 3000;
    for (const std::string& query : bench::typed_queries()) {
        if (l.scope()) l.leave_scope();
        l.set_query_text("");
        run_loop_for(50);
        body_before = body_pixels();
        size_t scope_cut = 0;  // bytes of the scope keyword typed so far
        for (size_t n = 1; n <= query.size(); ++n) {
            if ((static_cast<unsigned char>(query[n - 1]) & 0xC0) == 0x80) continue;  // inside a character
            if (n < query.size() && (static_cast<unsigned char>(query[n]) & 0xC0) == 0x80) continue;
            const bool had_scope = l.scope().has_value();
            const uint64_t gen = l.generation();
            const auto t0 = Clock::now();
            l.set_query_text(std::string_view(query).substr(scope_cut, n - scope_cut));
            if (!had_scope && l.scope()) scope_cut = n;
            if (l.generation() == gen) continue;  // no search started
            const uint64_t want = l.generation();
            const int64_t rows_painted_before = view->list_paint_times().start;
            watch.log.clear();
            applies->log.clear();
            bool shown = false, same = false, compared = false;
            Clock::time_point t_painted{};
            launcher::view::LauncherView::PaintTimes rows_at_paint{};  // the app's last paint of the rows by then
            for (;;) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
                if (watch.painted_generation >= want) {
                    t_painted = Clock::now();  // the pass that painted it is over
                    rows_at_paint = view->list_paint_times();
                    shown = true;
                    break;
                }
                // Results that draw as the ones shown repaint nothing: once
                // the view has rendered them and they have stood 8 ms
                // unpainted, the pixels tell. Waiting longer would count the
                // next unrelated repaint (a task posted later) as this
                // keystroke's paint; a keystroke whose paint is only slow pays
                // for the picture, which errs late.
                if (!compared && applies->applied_generation >= want && !view->render_pending() &&
                    ms_since(applies->applied_at, Clock::now()) > 8) {
                    compared = true;
                    const QRegion since = watch.repainted;
                    QImage now = body_pixels();
                    watch.repainted = since;
                    if (without_repainted(std::move(now)) == without_repainted(body_before)) {
                        same = true;
                        break;
                    }
                }
                if (ms_since(t0, Clock::now()) > LIMIT_MS) break;
            }
            body_before = body_pixels();
            if (same) {
                ++unchanged;
                applied.push_back(ms_since(t0, applies->applied_at));
                continue;
            }
            if (!shown || applies->applied_generation < want) {
                ++timeouts;
                continue;
            }
            const Clock::time_point t_applied = applies->applied_at;
            if (stall_dump && ms_since(t0, t_painted) > 100) {
                std::printf("  stall: \"%s\" at %.6f s, generation %llu asked; pixels compared: %s\n",
                            query.substr(0, n).c_str(), std::chrono::duration<double>(t0.time_since_epoch()).count(),
                            static_cast<unsigned long long>(want), compared ? "yes, they differ" : "no");
                for (const auto& [g, t] : applies->log)
                    std::printf("    %8.2f ms  applied %llu\n", ms_since(t0, t), static_cast<unsigned long long>(g));
                for (const auto& p : watch.log)
                    std::printf("    %8.2f ms  paint of %s, %llu applied\n", ms_since(t0, p.at), p.widget.c_str(),
                                static_cast<unsigned long long>(p.generation));
            }
            if (verbose)
                std::printf("  %-16s applied %7.2f ms  painted %7.2f ms  results %zu\n",
                            query.substr(0, n).c_str(), ms_since(t0, t_applied), ms_since(t0, t_painted),
                            l.results().size());
            applied.push_back(ms_since(t0, t_applied));
            painted.push_back(ms_since(t0, t_painted));
            drawing.push_back(ms_since(t_applied, t_painted));
            if (rows_at_paint.start != rows_painted_before && rows_at_paint.end > rows_at_paint.start)
                rows_paint.push_back(static_cast<double>(rows_at_paint.end - rows_at_paint.start) / 1000);
        }
    }
    // The bench's own picture of the results (some 1.2 MB) is not the app's.
    body_before = QImage();
    run_loop_for(1000);
    const size_t rss_after = bench::rss_bytes();

    auto row = [](const char* what, const std::vector<double>& v) {
        std::printf("%-22s p50 %7.2f ms   p90 %7.2f ms   p99 %7.2f ms   max %7.2f ms\n", what, percentile(v, 0.5),
                    percentile(v, 0.9), percentile(v, 0.99), v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()));
    };
    std::printf("keystrokes measured: %zu (not shown within %.0f ms: %zu; results drawn as before, nothing to paint: %zu)\n",
                applied.size(), LIMIT_MS, timeouts, unchanged);
    row("edit -> applied", applied);
    row("edit -> painted", painted);
    row("applied -> painted", drawing);
    row("rows' paint (last)", rows_paint);
    std::printf("idle shown panel: %.2f %% of a core\n", idle_cpu * 100);
    std::printf("RSS: before start %.1f MB, idle loaded %.1f MB, after typing %.1f MB (+%.1f MB)\n",
                static_cast<double>(rss_bare) / 1e6, static_cast<double>(rss_idle) / 1e6,
                static_cast<double>(rss_after) / 1e6,
                (static_cast<double>(rss_after) - static_cast<double>(rss_idle)) / 1e6);
    std::printf("  idle loaded:\n%s  after typing:\n%s", memory_idle.c_str(), memory_figures().c_str());
    if (mappings) {  // the largest resident mappings
        std::ifstream in("/proc/self/smaps");
        std::string line, mapping;
        std::map<std::string, long> by;
        while (std::getline(in, line)) {
            if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < 17) {
                mapping = line.size() > 73 ? line.substr(73) : "[anon]";
            } else if (line.starts_with("Rss:")) by[mapping] += std::stol(line.substr(4));
        }
        std::vector<std::pair<long, std::string>> v;
        for (auto& [k, kb] : by) v.push_back({kb, k});
        std::sort(v.rbegin(), v.rend());
        for (size_t i = 0; i < v.size() && i < 25; ++i) std::printf("  %6ld kB %s\n", v[i].first, v[i].second.c_str());
    }
    std::fflush(stdout);
    bench::remove_load(load);
    // Folder watchers may make their folders again as the load goes: once more after them.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    bench::remove_load(load);
    std::_Exit(0);
}
