// Screen capture: from capture::start to the overlays shown (with the real
// helper freezing the offscreen screen, and with a Retina-sized fixture),
// the crop and PNG encoding of a delivery, and one pointer move with the
// overlay drawn again. Run with QT_QPA_PLATFORM=offscreen (make bench).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QMouseEvent>

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "capture/capture.hpp"
#include "capture/windows.hpp"
#include "util/executor.hpp"

using namespace tovra;
namespace fs = std::filesystem;

namespace {

// The process-wide state the capture benchmarks share. The environment is set before the
// QApplication and the capture services exist, so whatever they read from it while being set up
// already has the bench's values.
struct Setup {
    fs::path dir;
    util::ManualExecutor fg, bg;
    Setup() {
        std::string tmpl = (fs::temp_directory_path() / "tovra-bench-capture-XXXXXX").string();
        // mkdtemp fills in the X's inside tmpl's own buffer and returns a pointer to it; dir keeps
        // a copy, since tmpl ends with the constructor.
        dir = mkdtemp(tmpl.data());
        setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
        setenv("TOVRA_SELF_TEST", "1", 1);
        setenv("TOVRA_DATA_DIR", (dir / "data").c_str(), 1);
        // The helper's folder goes in front of the inherited PATH, so a lookup by name finds the
        // built helper before an installed one.
        const std::string path = std::string(TOVRA_HELPER_DIR) + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin");
        setenv("PATH", path.c_str(), 1);
        // QApplication keeps references to argc and argv for its whole life, so these are static;
        // the application itself is never deleted.
        static int argc = 1;
        static char name[] = "tovra-bench";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
        capture::Services s;
        s.foreground = &fg;
        s.background = &bg;
        s.window_list = [] { return std::vector<platform::WindowInfo>{}; };
        capture::set_services(std::move(s));
        // Twice 1512x982 in each direction, to go with the fixture scale of 2. The colours change
        // from pixel to pixel, so the PNG is not one flat area that encodes to almost nothing.
        QImage img(3024, 1964, QImage::Format_RGB32);
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) img.setPixel(x, y, qRgb(x & 255, y & 255, (x ^ y) & 255));
        img.save(QString::fromStdString((dir / "retina.png").string()), "PNG");
    }
    // Work on one executor can post to the other or to Qt's event queue, so a single pass could
    // leave follow-up work waiting. Four passes carry such a chain through on the calling thread.
    void run() {
        for (int i = 0; i < 4; ++i) {
            fg.run_until_idle();
            bg.run_until_idle();
            QApplication::processEvents();
        }
    }
};

// Built on the first call, which each benchmark makes before its loop, so writing the large PNG is
// not timed.
Setup& setup() {
    static Setup s;
    return s;
}

void capture_to_overlay(benchmark::State& state, bool fixture) {
    Setup& s = setup();
    if (fixture) {
        setenv("TOVRA_CAPTURE_FIXTURE", (s.dir / "retina.png").c_str(), 1);
        setenv("TOVRA_CAPTURE_FIXTURE_SCALE", "2", 1);
    } else {
        // The environment outlives a benchmark, so a fixture set by an earlier one has to be taken
        // away for the helper to be used.
        unsetenv("TOVRA_CAPTURE_FIXTURE");
    }
    for (auto _ : state) {
        capture::start(CaptureMode::Copy);
        s.run();
        auto& session = capture::captures().session;
        // A start that shows no overlay would give a short, meaningless time, so it ends the run
        // with an error.
        if (!session || session->windows.empty() || !session->windows[0]->isVisible()) {
            state.SkipWithError("no overlay");
            break;
        }
        // Closing is left out of the time, but is drained here so that the next start does not
        // meet the old session.
        state.PauseTiming();
        capture::close_session(false);
        s.run();
        state.ResumeTiming();
    }
}

void BM_CaptureToOverlayShown_Helper(benchmark::State& state) { capture_to_overlay(state, false); }
void BM_CaptureToOverlayShown_RetinaFixture(benchmark::State& state) { capture_to_overlay(state, true); }

void BM_CropAndEncode_1000x600_of_3024x1964(benchmark::State& state) {
    Setup& s = setup();
    // Left, top, right and bottom edges: 1500 - 500 = 1000 wide, 1000 - 400 = 600 high.
    const capture::PixelRect px{500, 400, 1500, 1000};
    for (auto _ : state) {
        auto r = capture::crop(s.dir / "retina.png", px, 2);
        benchmark::DoNotOptimize(r);
    }
}

void BM_OverlayPointerMoveAndDraw_1512x982(benchmark::State& state) {
    Setup& s = setup();
    setenv("TOVRA_CAPTURE_FIXTURE", (s.dir / "retina.png").c_str(), 1);
    setenv("TOVRA_CAPTURE_FIXTURE_SCALE", "2", 1);
    capture::start(CaptureMode::Copy);
    s.run();
    QWidget* w = capture::captures().session->windows[0].data();
    // The left button goes down once and is never released, so every move below arrives as part of
    // a drag.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(100, 100), QPointF(100, 100), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    double x = 200;
    for (auto _ : state) {
        // Steps 200, 207, ... up to 1404, then back to 200, so the pointer stays inside the
        // 1512-wide overlay and no two moves in a row share a position.
        x = x > 1400 ? 200 : x + 7;
        QMouseEvent move(QEvent::MouseMove, QPointF(x, 600), QPointF(x, 600), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(w, &move);
        // repaint() draws before it returns; update() would only queue a paint, and the loop would
        // time the move without the drawing.
        w->repaint();
    }
    capture::close_session(false);
    s.run();
}

}  // namespace

BENCHMARK(BM_CaptureToOverlayShown_Helper)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaptureToOverlayShown_RetinaFixture)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CropAndEncode_1000x600_of_3024x1964)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OverlayPointerMoveAndDraw_1512x982)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
