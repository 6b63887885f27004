#include "metadata/PhotoPreview.h"

#include <exiv2/exiv2.hpp>
#include <QFile>

std::optional<EmbeddedPreview> largestJpegPreview(const QString &path)
{
    try {
        Exiv2::Image::AutoPtr image =
            Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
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
            out.jpeg = QByteArray(reinterpret_cast<const char *>(preview.pData()),
                                  qsizetype(preview.size()));
            out.size = QSize(int(preview.width()), int(preview.height()));
            return out;
        }
    } catch (...) {
        // A file without readable metadata simply has no preview.
    }
    return std::nullopt;
}
