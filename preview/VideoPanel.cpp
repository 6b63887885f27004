/*
 * Holds the last picture the player presented and shows it, centred on black at the screen's pixel
 * scale, or a caption on the window colour while there is none. present() stores the picture under
 * the mutex from the player's thread and queues at most one repaint; paintEvent copies the picture
 * under the same mutex and draws it.
 */
#include "preview/VideoPanel.h"

#include <QMouseEvent>
#include <QPainter>

using namespace Qt::Literals::StringLiterals;

VideoPanel::VideoPanel(QWidget *parent) : QWidget(parent)
{
    setObjectName(u"Panel1"_s);
    setMouseTracking(true); // the full-screen bar follows the pointer without a button held
    setFocusPolicy(Qt::StrongFocus);
    // paintEvent fills the whole rectangle in both cases, so Qt need not clear it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QSize VideoPanel::surfaceSize() const
{
    // An 800x600 panel at a ratio of 1.5 asks for 1200x900 pictures.
    return size() * devicePixelRatioF();
}

void VideoPanel::present(const QImage &picture)
{
    {
        QMutexLocker lock(&m_mutex);
        m_picture = picture;
    }
    ++m_presents;
    // One repaint request at a time: pictures that come faster than painting replace each other.
    if (!m_repaintPending.exchange(true))
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_repaintPending = false;
                update();
            },
            Qt::QueuedConnection);
}

void VideoPanel::clear()
{
    {
        QMutexLocker lock(&m_mutex);
        m_picture = QImage();
    }
    update();
}

QImage VideoPanel::picture() const
{
    QMutexLocker lock(&m_mutex);
    return m_picture;
}

void VideoPanel::paintEvent(QPaintEvent *)
{
    // The copy lets painting go on without holding the mutex that present() needs.
    const QImage image = picture();
    QPainter p(this);
    if (image.isNull()) {
        p.fillRect(rect(), palette().window());
        p.setPen(palette().windowText().color());
        p.drawText(rect(), Qt::AlignCenter, u"预览"_s);
        return;
    }
    p.fillRect(rect(), Qt::black);
    // A 1200x900 picture at ratio 1.5 covers 800x600 panel pixels; a larger picture gets negative
    // offsets and is cut at its edges.
    const QSizeF shown = QSizeF(image.size()) / devicePixelRatioF();
    const QRectF target(QPointF((width() - shown.width()) / 2, (height() - shown.height()) / 2),
                        shown);
    p.drawImage(target, image);
}

void VideoPanel::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        emit doubleClicked();
    QWidget::mouseDoubleClickEvent(event);
}

void VideoPanel::mouseMoveEvent(QMouseEvent *event)
{
    emit mouseMoved(event->position().toPoint());
    QWidget::mouseMoveEvent(event);
}
