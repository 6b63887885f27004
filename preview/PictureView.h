#pragma once
// The image viewer's picture: one photo, whole in the view (best fit) or pixel for pixel with
// scroll bars (actual size), scaled nearest-neighbour, on white; dragged with the left button
// at actual size.

#include <QAbstractScrollArea>
#include <QImage>

class PictureView : public QAbstractScrollArea
{
    Q_OBJECT
public:
    enum class Mode
    {
        BestFit,   // shrunk to fit when larger than the view, never enlarged, centred
        ActualSize // one photo pixel per screen pixel, scrolled
    };

    explicit PictureView(QWidget *parent = nullptr);

    Mode mode() const { return m_mode; }
    void setMode(Mode mode);

    // Shows picture for a photo of photoSize pixels: the photo itself, or in best fit a smaller
    // stand-in (its embedded preview, a reduced decode) drawn at the photo's place. centre: at
    // actual size, scroll to the middle of the photo (a new photo), else keep the scroll place.
    void setPicture(const QImage &picture, QSize photoSize, bool centre);
    void clearPicture();
    const QImage &picture() const { return m_picture; }
    QSize photoSize() const { return m_photoSize; }
    // Where the photo lies, in viewport coordinates.
    QRect photoRect() const;

    bool dragging() const { return m_dragging; }
    // Counts the pictures set (and cleared); the last painted one's count.
    quint64 pictureSerial() const { return m_pictureSerial; }
    quint64 paintedSerial() const { return m_paintedSerial; }

signals:
    void doubleClicked();
    void resized();
    // A paint drew the picture of serial (the first paint of a new picture, and any later one).
    void painted(quint64 serial);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    void updateScrollBars();
    void centreScroll();

    Mode m_mode = Mode::BestFit;
    QImage m_picture;
    QSize m_photoSize;
    // The picture scaled to its place in best fit, made once per picture and view size.
    QImage m_fitted;
    qint64 m_fittedKey = 0;
    quint64 m_pictureSerial = 0;
    quint64 m_paintedSerial = 0;
    // The pan state: the last mouse point and whether the left button drags.
    QPoint m_lastPoint;
    bool m_dragging = false;
};
