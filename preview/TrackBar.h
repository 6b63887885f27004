#pragma once
// The video window's track bar: a box thumb on a track, positions 0..maximum across its width.
// A press and release on it is a click (the window seeks); moves report the pointer so that the
// window can show the time under it.

#include <QWidget>

class TrackBar : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kTrackOffset = 5; // track inset at both ends
    static constexpr int kThumbWidth = 11;

    explicit TrackBar(QWidget *parent = nullptr);

    int maximum() const { return m_maximum; }
    void setMaximum(int maximum);
    int position() const { return m_position; }
    void setPosition(int position);
    // x of the last press, in the bar's pixels.
    int pressX() const { return m_pressX; }

signals:
    void pressed(int x);
    void clicked(int x);
    void hovered(int x);
    void entered();
    void left();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QRect thumbRect() const;

    int m_maximum = 10;
    int m_position = 0;
    int m_pressX = 0;
    bool m_pressing = false;
};
