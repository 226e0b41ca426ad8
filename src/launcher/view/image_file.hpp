#pragma once
// Reading an image file without loading every image format plugin.

#include <functional>

#include <QImage>
#include <QString>

class QImageReader;

namespace tovra::launcher::view {

// The image in `file`, as QImage(file) reads it. Qt's reader asks every
// image format plugin of the system whether it reads the file before it
// uses its own PNG reader, which loads them all and their libraries into
// the process for good; a file whose suffix names its format is read here by
// that format's reader alone, and only one that does not read so is read
// again with the format found from its content. `prepare` may set the
// reader up (a scaled size) before it reads. Null when it does not decode.
// Any thread.
QImage read_image_file(const QString& file, const std::function<void(QImageReader&)>& prepare = {});

}  // namespace tovra::launcher::view
