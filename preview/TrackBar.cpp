/*
 * Paints a track with a box thumb whose place follows position over 0..maximum, and turns the
 * mouse into signals. A press records its x; a release inside the bar moves the thumb to the
 * pressed place and emits clicked. Moves emit hovered, and entering or leaving the bar emits
 * entered or left.
 */
#include "preview/TrackBar.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

TrackBar::TrackBar(QWidget *parent) : QWidget(parent)
{
    // Without tracking, hovered would only be emitted while a button is held.
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
}

void TrackBar::setMaximum(int maximum)
{
    // A negative maximum becomes 0, and the current position is pulled back into the new range.
    m_maximum = std::max(0, maximum);
    m_position = std::clamp(m_position, 0, m_maximum);
    update();
}

void TrackBar::setPosition(int position)
{
    position = std::clamp(position, 0, m_maximum);
    if (position == m_position)
        return;
    m_position = position;
    update();
}

QRect TrackBar::thumbRect() const
{
    // With a width of 300 the span is 279; at maximum 100 and position 50 the thumb's x is 5 +
    // lround(139.5) = 145.
    const int span = std::max(0, width() - 2 * kTrackOffset - kThumbWidth);
    const int x = kTrackOffset +
                  (m_maximum > 0 ? int(std::lround(double(span) * m_position / m_maximum)) : 0);
    // The thumb is never shorter than 8 pixels, however low the bar.
    return QRect(x, 3, kThumbWidth, std::max(8, height() - 6));
}

void TrackBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const int mid = height() / 2;
    const QRect track(kTrackOffset, mid - 2, std::max(0, width() - 2 * kTrackOffset), 4);
    p.fillRect(track, palette().dark());
    p.setPen(palette().shadow().color());
    p.drawLine(track.topLeft(), track.topRight());
    const QRect thumb = thumbRect();
    p.fillRect(thumb, palette().button());
    p.setPen(palette().dark().color());
    p.drawRect(thumb.adjusted(0, 0, -1, -1));
}

void TrackBar::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_pressX = int(event->position().x());
    m_pressing = true;
    emit pressed(m_pressX);
}

void TrackBar::mouseReleaseEvent(QMouseEvent *event)
{
    // A release with no left press first does nothing.
    if (event->button() != Qt::LeftButton || !m_pressing)
        return;
    m_pressing = false;
    if (!rect().contains(event->position().toPoint()))
        return; // released elsewhere: no click
    // The thumb goes where the bar was pressed; the window seeks there.
    if (width() > 0)
        setPosition(int(std::nearbyint(double(m_maximum) * m_pressX / width())));
    emit clicked(m_pressX);
}

void TrackBar::mouseMoveEvent(QMouseEvent *event)
{
    emit hovered(int(event->position().x()));
}

void TrackBar::enterEvent(QEnterEvent *event)
{
    emit entered();
    QWidget::enterEvent(event);
}

void TrackBar::leaveEvent(QEvent *event)
{
    emit left();
    QWidget::leaveEvent(event);
}
