#pragma once
// The preview pictures a photo's metadata carries beside the photo itself: a viewer can show
// one at once while the photo is still being decoded.

#include <optional>
#include <QByteArray>
#include <QSize>
#include <QString>

struct EmbeddedPreview
{
    QByteArray jpeg; // the preview as a JPEG file
    QSize size;      // its width and height as the metadata states them
};

// The largest JPEG preview embedded in the photo's metadata (an Exif thumbnail, a maker-note or
// XMP preview); nullopt when there is none or the metadata cannot be read. Never throws; safe
// on several threads at once once initPhotoMetaReader has run.
std::optional<EmbeddedPreview> largestJpegPreview(const QString &path);
// The same from a photo file already read into memory.
std::optional<EmbeddedPreview> largestJpegPreview(const QByteArray &bytes);
