#pragma once
// The video window's picture panel: the surface the player shows its pictures on, with the
// caption "预览" while there is no picture.

#include "player/VideoSurface.h"

#include <QImage>
#include <QMutex>
#include <QWidget>

#include <atomic>

class VideoPanel : public QWidget, public VideoSurface
{
    Q_OBJECT
public:
    explicit VideoPanel(QWidget *parent = nullptr);

    // VideoSurface. present() runs on the player's thread: it keeps the picture and asks for a
    // repaint, never waiting for this window's thread.
    QSize surfaceSize() const override;
    void present(const QImage &picture) override;
    void clear() override;

    // The picture on show (null while the caption shows) and how many were presented.
    QImage picture() const;
    int presentCount() const { return m_presents.load(); }

signals:
    void doubleClicked();
    void mouseMoved(QPoint pos);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    mutable QMutex m_mutex;
    QImage m_picture;
    std::atomic<bool> m_repaintPending{false};
    std::atomic<int> m_presents{0};
};
