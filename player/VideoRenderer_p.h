#pragma once
// From a decoded frame to pictures: the hook's canvas, the one scaling pass to the surface and
// the full-resolution picture on demand. Private to the player.

#include "player/Ffmpeg_p.h"
#include "player/Player.h"

#include <QImage>
#include <QPainter>
#include <QPicture>

#include <memory>
#include <optional>
#include <vector>

// A frame as it was shown: the decoded picture plus what the hook did to it.
struct FrameSource
{
    FramePtr frame;   // at the video's own resolution (after the filter text)
    QPicture overlay; // the hook's drawing in the frame's pixels, when hasOverlay
    bool hasOverlay = false;
    QImage fullImage; // the hook changed pixels: this is the picture (full resolution)
    QSize size() const { return frame ? QSize(frame->width, frame->height) : QSize(); }
};

class VideoRenderer;

struct VideoHookFramePrivate
{
    VideoRenderer *renderer = nullptr;
    const AVFrame *frame = nullptr;
    QPicture picture;
    bool pictureUsed = false;
    QImage image;
    std::optional<QPainter> painter;
};

// One per thread that makes pictures; not thread-safe.
class VideoRenderer
{
public:
    // Calls the hook on src.frame and keeps its drawing or changed pixels in src.
    void runHook(FrameSource &src, qint64 ptsUs, const VideoHook &hook);
    // The picture shown for src, fitted into bounds (aspect kept). Drawn into a reused buffer.
    QImage render(const FrameSource &src, QSize bounds);
    // The picture at the video's own resolution, as shown. A new image.
    QImage renderFull(const FrameSource &src);

    // The size a frame of frameSize with sample aspect sar takes inside bounds.
    static QSize fitSize(QSize frameSize, AVRational sar, QSize bounds);

private:
    friend class VideoHookFrame;
    // One scaling context, made again only when what it converts changes.
    struct Scaler
    {
        struct Key
        {
            int srcW = 0, srcH = 0, srcFormat = -1, dstW = 0, dstH = 0, flags = 0;
            int colorspace = -1, range = -1;
            bool operator==(const Key &) const = default;
        };
        SwsContextPtr context;
        Key key;
        bool convert(const AVFrame *frame, QImage &dst, int flags);
        bool convert(const QImage &src, QImage &dst, int flags);
    };
    QImage *pooledImage(QSize size);

    Scaler m_display;   // decoded frame -> surface size
    Scaler m_full;      // decoded frame -> full resolution (hook pixels, captures)
    Scaler m_fromImage; // changed full-resolution pixels -> surface size
    std::vector<QImage> m_pool;
    QImage m_unpooled;
};

// A Format_RGB32 image whose rows start on 64-byte boundaries (the scaler's fast paths).
QImage allocateAlignedImage(QSize size);
