#include "launcher/view/image_file.hpp"

#include <QFileInfo>
#include <QImageReader>

namespace tovra::launcher::view {

QImage read_image_file(const QString& file, const std::function<void(QImageReader&)>& prepare) {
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
