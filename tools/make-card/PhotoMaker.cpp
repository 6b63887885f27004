#include "PhotoMaker.h"

#include "CardRandom.h"

#include <exiv2/exiv2.hpp>
#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include <algorithm>

namespace {

// An Exif block lives in one APP1 segment of at most 65,533 bytes; the other tags take well
// under 2 KB, so this leaves the preview what is left.
constexpr int kPreviewBudget = 63000;

// How far the noise of --noise strays from the smooth picture under it (uniform, +-): measured
// so that a 5472x3648 photo at quality 95 comes to about 12 MB, as real photos of that size do.
constexpr int kLumaNoise = 30;
constexpr int kChromaNoise = 8;

// Flat 8x8 blocks of random grey: tiny files whose pixels still differ from photo to photo.
QImage greyBlocks(QSize size, uint64_t seed)
{
    QImage img(size, QImage::Format_Grayscale8);
    CardRandom rng(seed);
    const int bw = (size.width() + 7) / 8;
    std::vector<uchar> levels(size_t(bw), 0);
    for (int y = 0; y < size.height(); ++y) {
        if (y % 8 == 0)
            for (uchar &l : levels)
                l = uchar(rng.between(40, 215));
        uchar *line = img.scanLine(y);
        for (int x = 0; x < size.width(); ++x)
            line[x] = levels[size_t(x / 8)];
    }
    return img;
}

// A smooth colour field (a coarse grid of random colours, interpolated) under per-pixel noise:
// content that compresses about as badly as a detailed real photo.
QImage noisyColour(QSize size, uint64_t seed)
{
    const int w = size.width();
    const int h = size.height();
    QImage img(size, QImage::Format_RGB888);
    CardRandom rng(seed);
    constexpr int kGridX = 9;
    constexpr int kGridY = 7;
    int grid[kGridY][kGridX][3];
    for (auto &row : grid)
        for (auto &cell : row)
            for (int &c : cell)
                c = int(rng.between(30, 225));
    // Tables instead of arithmetic per pixel: noise by random byte, and clamping to 0..255.
    int luma[256], chroma[256];
    for (int b = 0; b < 256; ++b) {
        luma[b] = (b - 128) * kLumaNoise / 128;
        chroma[b] = (b - 128) * kChromaNoise / 128;
    }
    uchar clampTable[768];
    for (int v = 0; v < 768; ++v)
        clampTable[v] = uchar(std::clamp(v - 256, 0, 255));
    const uchar *clamp = clampTable + 256;

    // Horizontal interpolation: left grid column and weight (of 256) per x.
    std::vector<int> gx(static_cast<size_t>(w)), wx(static_cast<size_t>(w));
    for (int x = 0; x < w; ++x) {
        const int64_t pos = w > 1 ? int64_t(x) * (kGridX - 1) * 256 / (w - 1) : 0;
        gx[size_t(x)] = std::min<int>(int(pos / 256), kGridX - 2);
        wx[size_t(x)] = int(pos - int64_t(gx[size_t(x)]) * 256);
    }
    std::vector<int> base(size_t(w) * 3);
    int column[kGridX][3];
    for (int y = 0; y < h; ++y) {
        const int64_t pos = h > 1 ? int64_t(y) * (kGridY - 1) * 256 / (h - 1) : 0;
        const int gy = std::min<int>(int(pos / 256), kGridY - 2);
        const int wy = int(pos - int64_t(gy) * 256);
        // The field changes slowly: one row of it serves every 8 rows.
        if (y % 8 == 0) {
            for (int i = 0; i < kGridX; ++i)
                for (int c = 0; c < 3; ++c)
                    column[i][c] = (grid[gy][i][c] * (256 - wy) + grid[gy + 1][i][c] * wy) >> 8;
            for (int x = 0; x < w; ++x) {
                const int i = gx[size_t(x)];
                const int t = wx[size_t(x)];
                for (int c = 0; c < 3; ++c)
                    base[size_t(3 * x + c)] =
                        (column[i][c] * (256 - t) + column[i + 1][c] * t) >> 8;
            }
        }
        uchar *line = img.scanLine(y);
        const int *b = base.data();
        for (int x = 0; x < w; x += 2) {
            const uint64_t r = rng.next();
            for (int k = 0; k < 2 && x + k < w; ++k) {
                const uint64_t bits = r >> (24 * k);
                const int n = luma[bits & 0xFF];
                const int cr = chroma[(bits >> 8) & 0xFF];
                const int cb = chroma[(bits >> 16) & 0xFF];
                const int o = 3 * (x + k);
                line[o] = clamp[b[o] + n + cr];
                line[o + 1] = clamp[b[o + 1] + n - ((cr + cb) >> 1)];
                line[o + 2] = clamp[b[o + 2] + n + cb];
            }
        }
    }
    return img;
}

// The mean of each box of source pixels: a proper downscale of noise at a fraction of the cost
// of a general smooth scaler on a 20-megapixel picture.
QImage boxDownscale(const QImage &src, QSize to)
{
    const int channels = src.format() == QImage::Format_Grayscale8 ? 1 : 3;
    const int sw = src.width();
    const int sh = src.height();
    QImage out(to, src.format());
    std::vector<int> targetOf(static_cast<size_t>(sw));
    std::vector<int> countX(size_t(to.width()), 0);
    for (int x = 0; x < sw; ++x) {
        targetOf[size_t(x)] = int(int64_t(x) * to.width() / sw);
        ++countX[size_t(targetOf[size_t(x)])];
    }
    std::vector<uint64_t> sums(size_t(to.width()) * size_t(channels));
    int sy = 0;
    for (int ty = 0; ty < to.height(); ++ty) {
        std::fill(sums.begin(), sums.end(), 0);
        const int end = int(int64_t(ty + 1) * sh / to.height());
        const int rows = std::max(1, end - sy);
        for (; sy < end; ++sy) {
            const uchar *line = src.constScanLine(sy);
            for (int x = 0; x < sw; ++x)
                for (int c = 0; c < channels; ++c)
                    sums[size_t(targetOf[size_t(x)] * channels + c)] += line[x * channels + c];
        }
        uchar *o = out.scanLine(ty);
        for (int tx = 0; tx < to.width(); ++tx) {
            const uint64_t n = uint64_t(std::max(1, countX[size_t(tx)])) * uint64_t(rows);
            for (int c = 0; c < channels; ++c)
                o[tx * channels + c] = uchar((sums[size_t(tx * channels + c)] + n / 2) / n);
        }
    }
    return out;
}

QByteArray encodeJpeg(const QImage &img, int quality, bool optimized)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    writer.setOptimizedWrite(optimized);
    if (!writer.write(img))
        return {};
    return bytes;
}

int be16(const QByteArray &b, qsizetype i)
{
    return (uchar(b[i]) << 8) | uchar(b[i + 1]);
}

// Camera files begin with their Exif block, not with the JFIF segment that Qt writes.
void dropJfif(QByteArray &jpeg)
{
    if (jpeg.size() > 6 && uchar(jpeg[2]) == 0xFF && uchar(jpeg[3]) == 0xE0)
        jpeg.remove(2, 2 + be16(jpeg, 4));
}

// Where the entropy-coded picture data begins (after the SOS segment); -1 when not found.
qsizetype scanDataStart(const QByteArray &jpeg)
{
    qsizetype i = 2;
    while (i + 4 <= jpeg.size() && uchar(jpeg[i]) == 0xFF) {
        const int marker = uchar(jpeg[i + 1]);
        const int length = be16(jpeg, i + 2);
        if (marker == 0xDA)
            return i + 2 + length;
        i += 2 + length;
    }
    return -1;
}

void putRationals(Exiv2::ExifData &exif, const char *key, const Rational *r, int n)
{
    Exiv2::URationalValue v;
    for (int i = 0; i < n; ++i)
        v.value_.push_back({r[i].num, r[i].den});
    exif.add(Exiv2::ExifKey(key), &v);
}

// The preview at the highest quality under which it fits the Exif segment.
QByteArray fittingPreview(const QImage &preview, QString &error)
{
    const auto encode = [&preview](int quality) {
        QByteArray b = encodeJpeg(preview, quality, true);
        dropJfif(b);
        return b;
    };
    QByteArray best = encode(90);
    if (!best.isEmpty() && best.size() <= kPreviewBudget)
        return best;
    best.clear();
    int lo = 1;
    int hi = 89;
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        QByteArray b = encode(mid);
        if (!b.isEmpty() && b.size() <= kPreviewBudget) {
            best = std::move(b);
            lo = mid + 1;
        } else {
            hi = mid - 1;
        }
    }
    if (best.isEmpty())
        error = QStringLiteral("a %1x%2 preview does not fit the 64 KB Exif segment even at "
                               "quality 1; ask for a smaller --preview")
                    .arg(preview.width())
                    .arg(preview.height());
    return best;
}

Exiv2::ExifData exifFor(const PhotoJob &job, QSize size)
{
    Exiv2::ExifData exif;
    exif["Exif.Image.Make"] = std::string("Generic");
    exif["Exif.Image.Model"] = std::string("make-card");
    exif["Exif.Image.Orientation"] = uint16_t(1);
    exif["Exif.Image.DateTime"] = job.original.toStdString();
    exif["Exif.Photo.ExifVersion"] = std::string("48 50 51 48"); // "0230"
    exif["Exif.Photo.DateTimeOriginal"] = job.original.toStdString();
    if (job.digitized)
        exif["Exif.Photo.DateTimeDigitized"] = job.digitized->toStdString();
    exif["Exif.Photo.PixelXDimension"] = uint32_t(size.width());
    exif["Exif.Photo.PixelYDimension"] = uint32_t(size.height());
    if (job.gps) {
        const PhotoGps &g = *job.gps;
        exif["Exif.GPSInfo.GPSVersionID"] = std::string("2 3 0 0");
        exif["Exif.GPSInfo.GPSLatitudeRef"] = std::string(1, g.latitudeRef);
        putRationals(exif, "Exif.GPSInfo.GPSLatitude", g.latitude.data(), 3);
        exif["Exif.GPSInfo.GPSLongitudeRef"] = std::string(1, g.longitudeRef);
        putRationals(exif, "Exif.GPSInfo.GPSLongitude", g.longitude.data(), 3);
        exif["Exif.GPSInfo.GPSAltitudeRef"] = std::string("0");
        putRationals(exif, "Exif.GPSInfo.GPSAltitude", &g.altitude, 1);
    }
    return exif;
}

QByteArray readAll(Exiv2::BasicIo &io)
{
    io.open();
    QByteArray out(qsizetype(io.size()), Qt::Uninitialized);
    io.seek(0, Exiv2::BasicIo::beg);
    const long got = io.read(reinterpret_cast<Exiv2::byte *>(out.data()), long(out.size()));
    io.close();
    out.truncate(std::max<long>(got, 0));
    return out;
}

// A tiny JPEG to write Exif blocks into: exiv2 copies the whole file it writes to, several times,
// which on a 12 MB photo means copying megabytes for a block of a few kilobytes.
const QByteArray &carrierJpeg()
{
    static const QByteArray carrier = [] {
        QImage grey(8, 8, QImage::Format_Grayscale8);
        grey.fill(128);
        QByteArray j = encodeJpeg(grey, 50, false);
        dropJfif(j);
        return j;
    }();
    return carrier;
}

// The APP1 segment, marker included, that exiv2 writes for this Exif data; throws exiv2's errors.
QByteArray exifSegment(const Exiv2::ExifData &exif, bool checkPreview, QSize preview,
                       QString &error)
{
    const QByteArray &carrier = carrierJpeg();
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(
        reinterpret_cast<const Exiv2::byte *>(carrier.constData()), long(carrier.size()));
    image->setExifData(exif);
    image->writeMetadata();
    if (checkPreview) {
        // exiv2 leaves out what does not fit the segment rather than fail: make sure it is there.
        image->readMetadata();
        bool found = false;
        for (const Exiv2::PreviewProperties &p :
             Exiv2::PreviewManager(*image).getPreviewProperties())
            found =
                found || (int(p.width_) == preview.width() && int(p.height_) == preview.height());
        if (!found) {
            error = QStringLiteral("the preview did not survive writing the Exif block");
            return {};
        }
    }
    const QByteArray written = readAll(image->io());
    qsizetype i = 2;
    while (i + 10 <= written.size() && uchar(written[i]) == 0xFF && uchar(written[i + 1]) != 0xDA) {
        const int length = be16(written, i + 2);
        if (uchar(written[i + 1]) == 0xE1 && written.mid(i + 4, 6) == QByteArray("Exif\0\0", 6))
            return written.mid(i, 2 + length);
        i += 2 + length;
    }
    error = QStringLiteral("exiv2 wrote no Exif segment");
    return {};
}

} // namespace

bool initPhotoMaker(QString &error)
{
    if (!QImageWriter::supportedImageFormats().contains("jpeg")) {
        error = QStringLiteral("this Qt cannot write JPEG (the imageformats plugin is missing)");
        return false;
    }
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::error);
    // The XMP toolkit must be started once before threads use exiv2.
    Exiv2::XmpParser::initialize();
    // Loads the JPEG plugin on this thread.
    if (carrierJpeg().isEmpty()) {
        error = QStringLiteral("Qt failed to write a JPEG");
        return false;
    }
    return true;
}

QByteArray makePhoto(const PhotoJob &job, const PhotoLook &look, QString &error)
{
    const QImage img =
        look.noise ? noisyColour(look.size, job.pixelSeed) : greyBlocks(look.size, job.pixelSeed);
    QByteArray jpeg = encodeJpeg(img, look.quality, false);
    if (jpeg.isEmpty()) {
        error = QStringLiteral("Qt failed to write %1").arg(job.relPath);
        return {};
    }
    if (!job.exif)
        return jpeg;
    dropJfif(jpeg);
    try {
        Exiv2::ExifData exif = exifFor(job, look.size);
        if (job.preview) {
            const QByteArray thumb = fittingPreview(boxDownscale(img, look.preview), error);
            if (thumb.isEmpty())
                return {};
            Exiv2::ExifThumb(exif).setJpegThumbnail(
                reinterpret_cast<const Exiv2::byte *>(thumb.constData()), long(thumb.size()));
        }
        const QByteArray segment = exifSegment(exif, job.preview, look.preview, error);
        if (segment.isEmpty()) {
            error = job.relPath + QStringLiteral(": ") + error;
            return {};
        }
        jpeg.insert(2, segment);
    } catch (const Exiv2::AnyError &e) {
        error = QStringLiteral("exiv2 failed on %1: %2")
                    .arg(job.relPath, QString::fromLocal8Bit(e.what()));
        return {};
    }
    if (job.truncated) {
        // The Exif block stays whole; half of the picture data and the end marker go.
        const qsizetype start = scanDataStart(jpeg);
        if (start < 0 || start > jpeg.size() - 2) {
            error = QStringLiteral("no picture data in %1").arg(job.relPath);
            return {};
        }
        const qsizetype scan = jpeg.size() - 2 - start;
        jpeg.truncate(jpeg.size() - 2 - scan / 2);
    }
    return jpeg;
}
