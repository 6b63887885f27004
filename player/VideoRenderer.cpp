/*
 * Turns decoded frames into RGB32 images: fitted to the surface with area scaling, or at full size
 * with bicubic conversion. It also runs the user's video hook, which may draw over a frame or
 * replace its image. Each Scaler keeps one swscale context keyed on sizes, format, flags, colour
 * space and range, and rebuilds it only when that key changes. Display images come from a pool of
 * 64-byte-aligned buffers that is reused once nothing else holds a buffer. A hook's painting is
 * recorded into a QPicture until the hook asks for the image; then the frame is converted and the
 * recording is replayed onto it.
 */
#include "player/VideoRenderer_p.h"

#include <QLoggingCategory>

#include <exception>

Q_DECLARE_LOGGING_CATEGORY(lcPlayer)

namespace {

// Area averaging: every source pixel counts when shrinking (fast-bilinear skips pixels and
// shimmers at a third of the size) and it costs half of bilinear's and a third of bicubic's
// time (4K to 1280x720: 5.7, 11 and 15 ms a frame here). Enlarging, swscale makes it bilinear.
constexpr int kDisplayScaleFlags = SWS_AREA;
// A captured frame is converted once, at its own size: take the better chroma interpolation.
constexpr int kFullScaleFlags = SWS_BICUBIC | SWS_FULL_CHR_H_INT | SWS_ACCURATE_RND;
// Past this many pooled buffers, a new buffer is handed out without being kept.
constexpr int kMaxPooledImages = 12;

// The JPEG-range formats are the plain ones with full-range samples.
AVPixelFormat withoutJpegRange(AVPixelFormat format, int *fullRange)
{
    // This only ever sets fullRange to 1; for other formats the caller's value, taken from
    // color_range, stands.
    switch (format) {
    case AV_PIX_FMT_YUVJ420P:
        *fullRange = 1;
        return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P:
        *fullRange = 1;
        return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P:
        *fullRange = 1;
        return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P:
        *fullRange = 1;
        return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P:
        *fullRange = 1;
        return AV_PIX_FMT_YUV411P;
    default:
        return format;
    }
}

int swsColorspace(AVColorSpace cs)
{
    switch (cs) {
    case AVCOL_SPC_BT709:
        return SWS_CS_ITU709;
    case AVCOL_SPC_FCC:
        return SWS_CS_FCC;
    case AVCOL_SPC_SMPTE240M:
        return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
        return SWS_CS_BT2020;
    default:
        return SWS_CS_DEFAULT; // BT.601, also for unspecified, as FFmpeg's own scale filter does
    }
}

void freeAligned(void *data)
{
    av_free(data);
}

} // namespace

QImage allocateAlignedImage(QSize size)
{
    // Rows are padded to a multiple of 64 bytes; a width of 1000 gives 4000 bytes, rounded up to
    // 4032.
    const qsizetype stride = FFALIGN(qsizetype(size.width()) * 4, 64);
    auto *data = static_cast<uchar *>(av_malloc(size_t(stride) * size_t(size.height())));
    if (!data)
        return {};
    // The image owns the buffer through freeAligned, which releases it with av_free when the last
    // copy goes.
    return QImage(data, size.width(), size.height(), stride, QImage::Format_RGB32, freeAligned,
                  data);
}

// Finds the largest size with the frame's display aspect that fits the bounds: full width first,
// then full height if that is too tall. 1920x1080 with square pixels in 1000x1000 gives 1000x563.
// A 720x576 frame with sar 16/15 has aspect 1.333, so in 800x480 it becomes 640x480.
QSize VideoRenderer::fitSize(QSize frameSize, AVRational sar, QSize bounds)
{
    if (frameSize.isEmpty() || bounds.isEmpty())
        return {};
    double aspect = double(frameSize.width()) / frameSize.height();
    // A missing or invalid sample aspect ratio counts as square pixels.
    if (sar.num > 0 && sar.den > 0)
        aspect *= av_q2d(sar);
    int w = bounds.width();
    int h = int(std::lround(w / aspect));
    if (h > bounds.height()) {
        h = bounds.height();
        w = int(std::lround(h * aspect));
    }
    return {std::max(1, std::min(w, bounds.width())), std::max(1, std::min(h, bounds.height()))};
}

bool VideoRenderer::Scaler::convert(const AVFrame *frame, QImage &dst, int flags)
{
    int fullRange = frame->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
    const AVPixelFormat format = withoutJpegRange(AVPixelFormat(frame->format), &fullRange);
    const Key k{frame->width, frame->height,     format,   dst.width(), dst.height(),
                flags,        frame->colorspace, fullRange};
    if (!context || !(k == key)) {
        context.reset(sws_getContext(frame->width, frame->height, format, dst.width(), dst.height(),
                                     AV_PIX_FMT_RGB32, flags, nullptr, nullptr, nullptr));
        if (!context)
            return false;
        const int *coefficients = sws_getCoefficients(swsColorspace(frame->colorspace));
        // The input table follows the frame's colour space and range, and the output is full-range
        // RGB with the default table. Brightness is 0, and contrast and saturation are 1.0 in
        // 16.16 fixed point.
        sws_setColorspaceDetails(context.get(), coefficients, fullRange,
                                 sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
        key = k;
    }
    uint8_t *dstData[4] = {dst.bits(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {int(dst.bytesPerLine()), 0, 0, 0};
    return sws_scale(context.get(), frame->data, frame->linesize, 0, frame->height, dstData,
                     dstStride) > 0;
}

bool VideoRenderer::Scaler::convert(const QImage &src, QImage &dst, int flags)
{
    // Rescales an image that is already RGB32, so no colour details are set on the context.
    const Key k{src.width(), src.height(), AV_PIX_FMT_RGB32, dst.width(), dst.height(), flags};
    if (!context || !(k == key)) {
        context.reset(sws_getContext(src.width(), src.height(), AV_PIX_FMT_RGB32, dst.width(),
                                     dst.height(), AV_PIX_FMT_RGB32, flags, nullptr, nullptr,
                                     nullptr));
        if (!context)
            return false;
        key = k;
    }
    const uint8_t *srcData[4] = {src.constBits(), nullptr, nullptr, nullptr};
    const int srcStride[4] = {int(src.bytesPerLine()), 0, 0, 0};
    uint8_t *dstData[4] = {dst.bits(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {int(dst.bytesPerLine()), 0, 0, 0};
    return sws_scale(context.get(), srcData, srcStride, 0, src.height(), dstData, dstStride) > 0;
}

// A buffer nobody else holds any more, or a new one. The caller writes into it through this
// pointer (the only reference, so writing never copies) and then hands out copies.
QImage *VideoRenderer::pooledImage(QSize size)
{
    // Buffers of any other size are dropped as they are met, so after a resize the pool holds only
    // the new size.
    for (auto it = m_pool.begin(); it != m_pool.end();) {
        if (it->size() != size) {
            it = m_pool.erase(it); // a former surface size
            continue;
        }
        // isDetached means the pool holds the only reference; a copy still held by the surface or
        // a caller keeps the buffer busy.
        if (it->isDetached())
            return &*it;
        ++it;
    }
    QImage image = allocateAlignedImage(size);
    if (image.isNull())
        return nullptr;
    if (int(m_pool.size()) < kMaxPooledImages) {
        m_pool.push_back(std::move(image));
        return &m_pool.back();
    }
    // m_unpooled is overwritten on the next overflow, while copies already handed out keep the
    // older buffer alive.
    m_unpooled = std::move(image); // the surface holds on to many: stop pooling the surplus
    return &m_unpooled;
}

QImage VideoRenderer::render(const FrameSource &src, QSize bounds)
{
    if (!src.frame)
        return {};
    const QSize size = fitSize(src.size(), src.frame->sample_aspect_ratio, bounds);
    if (size.isEmpty())
        return {};
    QImage *target = pooledImage(size);
    if (!target)
        return {};
    // A hook's replacement image is scaled in place of the frame; the overlay is drawn only over
    // the frame, since a replacement image already has the recording painted in.
    const bool ok = src.fullImage.isNull()
                        ? m_display.convert(src.frame.get(), *target, kDisplayScaleFlags)
                        : m_fromImage.convert(src.fullImage, *target, kDisplayScaleFlags);
    if (!ok)
        return {};
    if (src.hasOverlay && src.fullImage.isNull()) {
        QPainter painter(target);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing |
                               QPainter::SmoothPixmapTransform);
        // The overlay was recorded in frame pixels, so it is scaled to the fitted size.
        painter.scale(double(size.width()) / src.frame->width,
                      double(size.height()) / src.frame->height);
        painter.drawPicture(0, 0, src.overlay);
    }
    // The returned copy shares the pooled buffer, so the pool does not reuse it while the caller
    // holds it.
    return *target;
}

// Makes a fresh buffer outside the pool on each call, at the frame's own size, with no scaling of
// the overlay.
QImage VideoRenderer::renderFull(const FrameSource &src)
{
    if (!src.fullImage.isNull())
        return src.fullImage;
    if (!src.frame)
        return {};
    QImage image = allocateAlignedImage(src.size());
    if (image.isNull() || !m_full.convert(src.frame.get(), image, kFullScaleFlags))
        return {};
    if (src.hasOverlay) {
        QPainter painter(&image);
        painter.drawPicture(0, 0, src.overlay);
    }
    return image;
}

void VideoRenderer::runHook(FrameSource &src, qint64 ptsUs, const VideoHook &hook)
{
    VideoHookFramePrivate d;
    d.renderer = this;
    d.frame = src.frame.get();
    VideoHookFrame frame(&d);
    // update starts true, and a hook that throws keeps whatever value it had set, so what it drew
    // before the throw is still applied by default.
    bool update = true;
    try {
        hook(frame, ptsUs, update);
    } catch (const std::exception &e) {
        qCWarning(lcPlayer) << "video hook failed:" << e.what();
    } catch (...) {
        qCWarning(lcPlayer) << "video hook failed";
    }
    // Ends any painting before the image or the picture is taken.
    d.painter.reset();
    if (!update)
        return;
    if (!d.image.isNull()) {
        src.fullImage = std::move(d.image);
    } else if (d.pictureUsed && !d.picture.isNull()) {
        src.overlay = std::move(d.picture);
        src.hasOverlay = true;
    }
}

QSize VideoHookFrame::size() const
{
    return QSize(d->frame->width, d->frame->height);
}

// Paints on the image once the hook has asked for it; otherwise it records into the picture.
QPainter &VideoHookFrame::painter()
{
    if (!d->painter) {
        if (!d->image.isNull()) {
            d->painter.emplace(&d->image);
        } else {
            d->painter.emplace(&d->picture);
            d->pictureUsed = true;
        }
    }
    return *d->painter;
}

QImage &VideoHookFrame::image()
{
    // On the first call the frame is converted at full size, with a black image if allocation or
    // conversion fails. Anything already recorded is replayed on top, and the recording is
    // dropped, so runHook keeps only the image.
    if (d->image.isNull()) {
        const bool drew = d->pictureUsed;
        d->painter.reset(); // ends the recording
        d->image = allocateAlignedImage(size());
        if (d->image.isNull() ||
            !d->renderer->m_full.convert(d->frame, d->image, kFullScaleFlags)) {
            d->image = QImage(size(), QImage::Format_RGB32);
            d->image.fill(Qt::black);
        }
        if (drew && !d->picture.isNull()) {
            QPainter replay(&d->image);
            replay.drawPicture(0, 0, d->picture);
        }
        d->picture = QPicture();
        d->pictureUsed = false;
    }
    return d->image;
}
