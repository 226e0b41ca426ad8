#include "launcher/view/image_file.hpp"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include "util/outside_file.hpp"

namespace tovra::launcher::view {

QImage read_image_file(const QString& file, const std::function<void(QImageReader&)>& prepare) {
    // An icon a plugin or another program names: a pipe would stall the
    // decoding thread, a device or a huge file would be read whole.
    // (Qt's own resources, ":/…", are ours.)
    if (!file.startsWith(u':') &&
        !util::check_outside_file(QFile::encodeName(file).toStdString(), util::outside_limit::IMAGE))
        return {};
    const QByteArray suffix = QFileInfo(file).suffix().toLower().toLatin1();
    if (!suffix.isEmpty()) {
        QImageReader reader(file, suffix);
        reader.setAutoDetectImageFormat(false);
        if (prepare) prepare(reader);
        QImage img = reader.read();
        if (!img.isNull()) return img;
    }
    QImageReader reader(file);
    if (prepare) prepare(reader);
    return reader.read();
}

}  // namespace tovra::launcher::view
