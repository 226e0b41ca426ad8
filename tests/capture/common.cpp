/*
 * Supplies the inputs the capture tests run on: one Qt application shared by the whole process,
 * small PNGs with known pixels, and plain files or executable scripts on disk.
 */
#include "common.hpp"

#include <QBuffer>
#include <QImage>

#include <fstream>
#include <sstream>

namespace tovra::test::capture {

// The platform variable is set before the constructor because Qt chooses its platform plugin
// there. The arguments are static since QApplication keeps references to them for its whole life.
QApplication& app() {
    static QApplication* a = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "tovra-test";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *a;
}

void pump(int rounds) {
    for (int i = 0; i < rounds; ++i) QApplication::processEvents();
}

std::string png_bytes(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.setPixelColor(x, y, x < w / 2 ? QColor(255, 0, 0) : QColor(0, 0, 255));
    // Both sides must exceed 1, or (1, 1) would lie outside the image.
    if (w > 1 && h > 1) img.setPixelColor(1, 1, QColor(0, 255, 0));
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return std::string(out.constData(), size_t(out.size()));
}

void write_file(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_script(const std::filesystem::path& p, const std::string& body) {
    std::ofstream(p) << "#!/bin/sh\n" << body;
    std::filesystem::permissions(p, std::filesystem::perms::owner_all);
}

}  // namespace tovra::test::capture
