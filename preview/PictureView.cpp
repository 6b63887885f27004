/*
 * Shows one picture, either shrunk to fit the viewport (best fit) or at the photo's actual size,
 * where the scroll bars carry the overflow and a left-button drag moves it. The picture handed in
 * may be smaller than the photo it stands for, such as an embedded preview or a reduced decode:
 * photoRect places the photo's size in the viewport and paintEvent stretches the picture to that
 * rectangle, keeping one scaled copy until the picture or its drawn size changes. Each setPicture
 * takes a new serial, and painted reports the serial drawn, so a caller can tell when a newly set
 * picture reached the screen.
 */
#include "preview/PictureView.h"

#include "preview/PhotoLoader.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

PictureView::PictureView(QWidget *parent) : QAbstractScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    // The hand shows as soon as the mouse is over a picture at actual size, not only while
    // a button is down.
    viewport()->setMouseTracking(true);
    horizontalScrollBar()->setSingleStep(20);
    verticalScrollBar()->setSingleStep(20);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void PictureView::setMode(Mode mode)
{
    if (mode == m_mode)
        return;
    m_mode = mode;
    const Qt::ScrollBarPolicy policy =
        mode == Mode::ActualSize ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
    setHorizontalScrollBarPolicy(policy);
    setVerticalScrollBarPolicy(policy);
    if (mode == Mode::BestFit) {
        // No hand and no drag in best fit.
        m_dragging = false;
        viewport()->unsetCursor();
    }
    updateScrollBars();
    centreScroll();
    viewport()->update();
}

void PictureView::setPicture(const QImage &picture, QSize photoSize, bool centre)
{
    m_picture = picture;
    // The photo's size, not the picture's, sets the layout: a 400x300 preview of a 4000x3000 photo
    // at actual size is laid out as 4000x3000 and stretched ten times.
    m_photoSize = photoSize.isValid() ? photoSize : picture.size();
    // The scaled copy belongs to the old picture; dropping it frees its memory at once and makes
    // paintEvent rescale.
    m_fitted = QImage();
    m_fittedKey = 0;
    ++m_pictureSerial;
    // The ranges must follow the new photo size before centring, since centring takes half of each
    // maximum.
    updateScrollBars();
    if (centre)
        centreScroll();
    viewport()->update();
}

void PictureView::clearPicture()
{
    setPicture(QImage(), QSize(), true);
}

QRect PictureView::photoRect() const
{
    const QSize view = viewport()->size();
    if (m_photoSize.isEmpty())
        return {};
    if (m_mode == Mode::BestFit) {
        // For example, a 4000x3000 photo in an 800x800 view fits as 800x600 and stands at (0,
        // 100).
        const QSize fit = fitSize(m_photoSize, view);
        return QRect(QPoint((view.width() - fit.width()) / 2, (view.height() - fit.height()) / 2),
                     fit);
    }
    // A photo smaller than the view stands in its middle; a larger one scrolls.
    const int x = m_photoSize.width() <= view.width() ? (view.width() - m_photoSize.width()) / 2
                                                      : -horizontalScrollBar()->value();
    const int y = m_photoSize.height() <= view.height() ? (view.height() - m_photoSize.height()) / 2
                                                        : -verticalScrollBar()->value();
    return QRect(QPoint(x, y), m_photoSize);
}

void PictureView::updateScrollBars()
{
    const QSize view = viewport()->size();
    const bool actual = m_mode == Mode::ActualSize;
    QScrollBar *h = horizontalScrollBar();
    QScrollBar *v = verticalScrollBar();
    // At actual size the range is the overflow: a 4000-pixel-wide photo in a 1000-pixel view
    // scrolls 0..3000. Best fit has nothing to scroll, so both ranges collapse to 0.
    h->setRange(0, actual ? std::max(0, m_photoSize.width() - view.width()) : 0);
    v->setRange(0, actual ? std::max(0, m_photoSize.height() - view.height()) : 0);
    h->setPageStep(view.width());
    v->setPageStep(view.height());
}

void PictureView::centreScroll()
{
    // Half of each maximum puts the photo's middle in the view's middle: with range 0..3000 the
    // value 1500 shows columns 1500..2499.
    horizontalScrollBar()->setValue(horizontalScrollBar()->maximum() / 2);
    verticalScrollBar()->setValue(verticalScrollBar()->maximum() / 2);
}

void PictureView::paintEvent(QPaintEvent *event)
{
    QPainter painter(viewport());
    painter.fillRect(event->rect(), Qt::white);
    if (m_picture.isNull())
        return;
    // Nearest-neighbour everywhere: no smoothing when the picture is scaled.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    const QRect place = photoRect();
    // A picture already at the placed size is drawn directly, copying only the part inside the
    // exposed rectangle.
    if (m_picture.size() == place.size()) {
        const QRect visible = place.intersected(event->rect());
        painter.drawImage(visible.topLeft(), m_picture, visible.translated(-place.topLeft()));
    } else {
        const qint64 key = m_picture.cacheKey();
        // Rescaled only when the picture (by cacheKey) or the placed size changes, so scrolls and
        // repaints reuse the copy.
        if (m_fitted.isNull() || m_fittedKey != key || m_fitted.size() != place.size()) {
            m_fitted =
                m_picture.scaled(place.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
            m_fittedKey = key;
        }
        const QRect visible = place.intersected(event->rect());
        painter.drawImage(visible.topLeft(), m_fitted, visible.translated(-place.topLeft()));
    }
    // Only reached when a picture was drawn; a null picture returns above without emitting.
    m_paintedSerial = m_pictureSerial;
    emit painted(m_paintedSerial);
}

void PictureView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    // The overflow depends on the viewport size, so the ranges follow every resize.
    updateScrollBars();
    emit resized();
}

void PictureView::scrollContentsBy(int, int)
{
    // Nothing is moved here: photoRect reads the scroll values at paint time, so a repaint is all
    // scrolling needs.
    viewport()->update();
}

bool PictureView::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::Leave)
        viewport()->unsetCursor(); // the drag flag stays as it is
    return QAbstractScrollArea::viewportEvent(event);
}

void PictureView::mousePressEvent(QMouseEvent *event)
{
    // In best fit a press starts no drag.
    if (event->button() == Qt::LeftButton && m_mode == Mode::ActualSize) {
        m_lastPoint = event->position().toPoint();
        m_dragging = true;
        viewport()->setCursor(Qt::PointingHandCursor);
    }
}

void PictureView::mouseMoveEvent(QMouseEvent *event)
{
    if (m_mode != Mode::ActualSize)
        return;
    viewport()->setCursor(Qt::PointingHandCursor);
    if (!m_dragging)
        return;
    const QPoint p = event->position().toPoint();
    // The photo follows the mouse: dragging right by 10 pixels lowers the scroll value by 10,
    // moving the photo's origin 10 pixels right.
    const QPoint by = m_lastPoint - p;
    m_lastPoint = p;
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() + by.x());
    verticalScrollBar()->setValue(verticalScrollBar()->value() + by.y());
    // Painted at once rather than queued, so the photo keeps up with the mouse.
    viewport()->repaint();
}

void PictureView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_dragging = false;
    viewport()->unsetCursor();
}

void PictureView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        emit doubleClicked();
}
