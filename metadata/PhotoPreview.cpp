/*
 * Finds the largest JPEG preview embedded in a photo's metadata, from a path or from bytes in
 * memory, through the Exiv2 PreviewManager. Both overloads share largestPreview, which walks the
 * preview list from its end, skips non-JPEG and empty previews, and copies the first match out.
 * Any exception while opening or reading gives nullopt.
 */
#include "metadata/PhotoPreview.h"

#include <exiv2/exiv2.hpp>
#include <QFile>

namespace {

template <typename Open> std::optional<EmbeddedPreview> largestPreview(Open open)
{
    try {
        Exiv2::Image::AutoPtr image = open();
        image->readMetadata();
        const Exiv2::PreviewManager manager(*image);
        const Exiv2::PreviewPropertiesList list = manager.getPreviewProperties();
        // The list is sorted by size, smallest first.
        for (auto it = list.rbegin(); it != list.rend(); ++it) {
            if (it->mimeType_ != "image/jpeg")
                continue;
            const Exiv2::PreviewImage preview = manager.getPreviewImage(*it);
            if (preview.size() == 0)
                continue;
            EmbeddedPreview out;
            // The bytes are copied because the preview's data belongs to the PreviewImage, which
            // ends at the return.
            out.jpeg = QByteArray(reinterpret_cast<const char *>(preview.pData()),
                                  qsizetype(preview.size()));
            // The width and height are the ones the metadata states, narrowed to int.
            out.size = QSize(int(preview.width()), int(preview.height()));
            return out;
        }
    } catch (...) {
        // A file without readable metadata simply has no preview.
    }
    return std::nullopt;
}

} // namespace

std::optional<EmbeddedPreview> largestJpegPreview(const QString &path)
{
    return largestPreview(
        [&] { return Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString()); });
}

std::optional<EmbeddedPreview> largestJpegPreview(const QByteArray &bytes)
{
    return largestPreview([&] {
        return Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte *>(bytes.constData()),
                                         long(bytes.size()));
    });
}
