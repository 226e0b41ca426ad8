// Text recognition end to end in the real app (offscreen, self-test mode):
// the launcher's "Recognize Text in Screenshot" starts a capture of a fixture
// screen that holds "Hello World" and a QR code, a drag selects it and so
// recognises it with the real engines, the result panel shows and copies the
// text (dry run: recorded, not copied), and Ctrl+O opens the QR code's link
// (dry run: recorded).

#include <gtest/gtest.h>

#include <QGuiApplication>

#include <chrono>
#include <filesystem>
#include <thread>

#include "images.hpp"
#include "tovra_test/support.hpp"
#include "x11/xvfb.hpp"
#undef Status

using namespace tovra;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

QGuiApplication& app() {
    static QGuiApplication* a = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "tovra-test";
        static char* argv[] = {name, nullptr};
        return new QGuiApplication(argc, argv);
    }();
    return *a;
}

TEST(RecognitionEndToEnd, ScreenshotTextAndQrCodeReachTheResultPanel) {
    app();
    test::TempDir dir("tovra-ocr-e2e");
    fs::create_directories(dir / "data");
    std::ofstream(dir / "data/config.json") << R"({"onboarding_done": true})";
    fs::create_directories(dir / "run");
    fs::permissions(dir / "run", fs::perms::owner_all);

    // The frozen "screen": text on the left, the QR code on the right.
    const std::string link = "https://example.com/tovra";
    QImage screen(780, 300, QImage::Format_RGB32);
    screen.fill(Qt::white);
    {
        QPainter p(&screen);
        QFont font("DejaVu Sans");
        font.setPixelSize(36);
        p.setFont(font);
        p.setPen(Qt::black);
        p.drawText(QRect(30, 110, 460, 80), Qt::AlignLeft | Qt::AlignVCenter, "Hello World");
        p.drawImage(540, 40, test::qr_image(link, 220));
    }
    ASSERT_TRUE(screen.save(QString::fromStdString((dir / "screen.png").string())));

    pid_t pid = test::x11::spawn(
        {TOVRA_BINARY},
        {"QT_QPA_PLATFORM=offscreen", "TOVRA_DATA_DIR=" + (dir / "data").string(),
         "XDG_RUNTIME_DIR=" + (dir / "run").string(), "LANG=en_US.UTF-8", "TOVRA_SELF_TEST=1", "TOVRA_DRY_RUN=1",
         "TOVRA_CAPTURE_FIXTURE=" + (dir / "screen.png").string(), "TOVRA_SELF_TEST_EXEC=截图识别文字",
         "TOVRA_SELF_TEST_KEYS=until:capture drag:2,2,778,298 until:recognized cmd-o", "DISPLAY", "WAYLAND_DISPLAY"},
        (dir / "out.txt").string(), (dir / "err.txt").string());
    ASSERT_GT(pid, 0);
    EXPECT_EQ(test::x11::wait_for(pid, 60s), 0) << test::x11::slurp(dir / "err.txt");
    const std::string out = test::x11::slurp(dir / "out.txt");
    const std::string err = test::x11::slurp(dir / "err.txt");

    EXPECT_NE(out.find("\"open ocr\""), std::string::npos) << out << err;
    EXPECT_NE(out.find("\"recognizing\""), std::string::npos) << out << err;
    // The panel's state once recognition is done: the text, copied (a dry-run copy counts).
    const size_t wait_line = out.find("self-test key until:recognized:");
    ASSERT_NE(wait_line, std::string::npos) << out << err;
    const std::string state = out.substr(wait_line, out.find('\n', wait_line) - wait_line);
    EXPECT_NE(state.find("result=Some(\"1 line · English | Hello World | copied=true\")"), std::string::npos)
        << state;
    EXPECT_NE(out.find("\"[dry-run] copy text Hello World\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"recognized copied=true\""), std::string::npos) << out;
    // Ctrl+O: the QR code's link, recorded under dry run; the panel closed.
    EXPECT_NE(out.find("\"[dry-run] open " + link + "\""), std::string::npos) << out;
    const size_t last = out.find("self-test key cmd-o:");
    ASSERT_NE(last, std::string::npos) << out;
    EXPECT_NE(out.find("result=None", last), std::string::npos) << out.substr(last);
    EXPECT_EQ(err.find("截图失败"), std::string::npos) << err;
}

}  // namespace
