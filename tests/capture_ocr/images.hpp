#pragma once
// Test images drawn with Qt: text on white, and QR codes made by ZXing's writer.

#include <QBuffer>
#include <QFont>
#include <QImage>
#include <QPainter>

#include <ZXing/BarcodeFormat.h>
#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include <algorithm>
#include <string>

namespace tovra::test {

inline std::string encode(const QImage& image, const char* format = "PNG") {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// A QR code of `side` pixels with a white quiet zone.
inline QImage qr_image(const std::string& payload, int side) {
    ZXing::MultiFormatWriter writer(ZXing::BarcodeFormat::QRCode);
    writer.setMargin(2);
    ZXing::BitMatrix m = writer.encode(payload, side, side);
    QImage img(m.width(), m.height(), QImage::Format_RGB32);
    for (int y = 0; y < m.height(); ++y)
        for (int x = 0; x < m.width(); ++x) img.setPixel(x, y, m.get(x, y) ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    return img;
}

// Lines of text in black on white, `px` pixels high, one below the other.
inline QImage text_image(const QStringList& lines, int width, int px, const QString& family = "DejaVu Sans",
                         int line_gap = 0) {
    QFont font(family);
    font.setPixelSize(px);
    const int step = px * 2 + line_gap;
    QImage img(width, step * static_cast<int>(lines.size()) + px, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(font);
    p.setPen(Qt::black);
    int y = px;
    for (const QString& line : lines) {
        p.drawText(QRect(px, y, width - 2 * px, step), Qt::AlignLeft | Qt::AlignTop, line);
        y += step;
    }
    return img;
}

// `text` on the left and the QR code on the right of one image.
inline QImage text_and_qr(const QString& text, const std::string& payload) {
    QImage qr = qr_image(payload, 240);
    QImage img(1000, 320, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    QFont font("DejaVu Sans");
    font.setPixelSize(40);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(QRect(30, 120, 600, 80), Qt::AlignLeft | Qt::AlignVCenter, text);
    p.drawImage(720, 40, qr);
    return img;
}

// `text` above a linear barcode (Code 128, EAN-13 ...) of `payload`, its bars
// 120 pixels high, with a white quiet zone.
inline QImage text_and_barcode(const QString& text, const std::string& payload, ZXing::BarcodeFormat format) {
    ZXing::MultiFormatWriter writer(format);
    writer.setMargin(10);
    ZXing::BitMatrix m = writer.encode(payload, 400, 120);
    QImage img(std::max(m.width(), 500) + 80, m.height() + 160, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    QFont font("DejaVu Sans");
    font.setPixelSize(32);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(QRect(40, 20, img.width() - 80, 60), Qt::AlignLeft | Qt::AlignVCenter, text);
    for (int y = 0; y < m.height(); ++y)
        for (int x = 0; x < m.width(); ++x)
            if (m.get(x, y)) img.setPixel(40 + x, 120 + y, qRgb(0, 0, 0));
    return img;
}

}  // namespace tovra::test
