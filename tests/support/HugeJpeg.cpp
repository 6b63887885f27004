/*
 * Builds real JPEGs with Qt's writer, then patches the frame header in place, so that a file of a
 * few bytes declares whatever size the test needs.
 */
#include "tests/support/HugeJpeg.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

QByteArray smallJpeg(QSize size, bool progressive)
{
    QImage img(size, QImage::Format_RGB32);
    img.fill(qRgb(90, 90, 90));
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    QImageWriter writer(&buf, "jpeg");
    writer.setQuality(80);
    writer.setProgressiveScanWrite(progressive);
    return writer.write(img) ? bytes : QByteArray();
}

QByteArray withDeclaredSize(QByteArray jpeg, QSize size, qsizetype from)
{
    auto *b = reinterpret_cast<uchar *>(jpeg.data());
    // from must point at a start-of-image marker. Each segment is 0xFF, a marker byte and a
    // big-endian length that counts itself but not the marker, hence the step of 2 + length.
    qsizetype pos = from + 2; // after the start of image
    while (pos + 4 <= jpeg.size()) {
        if (b[pos] != 0xFF)
            return {};
        const uchar marker = b[pos + 1];
        const int length = b[pos + 2] << 8 | b[pos + 3];
        // The frame markers are SOF0 to SOF15, leaving out DHT (C4), JPG (C8) and DAC (CC). Height
        // and then width follow the precision byte, and only their low 16 bits are stored.
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame && pos + 9 <= jpeg.size()) {
            b[pos + 5] = uchar(size.height() >> 8);
            b[pos + 6] = uchar(size.height());
            b[pos + 7] = uchar(size.width() >> 8);
            b[pos + 8] = uchar(size.width());
            return jpeg;
        }
        if (marker == 0xDA)
            return {};
        pos += 2 + length;
    }
    return {};
}

qsizetype embeddedJpegAt(const QByteArray &file)
{
    // Searching from 2 skips the file's own start-of-image at offset 0.
    return file.indexOf(QByteArray("\xFF\xD8\xFF", 3), 2);
}
