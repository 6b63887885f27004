#pragma once
// The picture of a flight beside the video: the path seen from above, north up, at one scale in
// metres on both axes (a local flat projection around the path's centre, no map), with the home
// point, a scale bar and the current position; under it the height over the clip's seconds with
// the current one marked. A click on the path (its nearest point) or on the height strip asks
// for that second.
//
// Drawing is cheap and rare: the path, the scale and the heights are drawn into a picture once a
// path or size; a repaint only copies it and draws the current position, and happens only when
// the current second changes.

#include "location/FlightRecordReader.h"

#include <QPixmap>
#include <QWidget>

#include <vector>

class FlightPathPanel : public QWidget
{
    Q_OBJECT
public:
    // Blank space around the plan and the height strip.
    static constexpr int kMargin = 12;
    static constexpr int kHeightStripHeight = 72;
    // A click farther than this from every drawn point of the path asks for nothing.
    static constexpr int kPickRadius = 24;
    // The path's colour (the test finds the drawn path by it).
    static constexpr QRgb kPathColor = 0xff00c8ff;

    explicit FlightPathPanel(QWidget *parent = nullptr);

    void setPath(FlightPath path);
    const FlightPath &path() const { return m_path; }
    // -1: no current second.
    void setCurrentSecond(int second);
    int currentSecond() const { return m_current; }

    // Where the plan and the height strip are drawn.
    QRect planArea() const;
    QRect heightArea() const;
    // Where the path's point i is drawn in the plan (the panel's pixels).
    QPointF planPoint(int index) const;
    // The x of a second on the height strip.
    double heightX(int second) const;
    // The scale bar's length in metres (a round number), 0 when nothing is drawn.
    double scaleBarMetres() const { return m_scaleBarMetres; }
    // The heights drawn are above the take-off point (else above the sea, or GPS heights).
    bool heightsAboveTakeOff() const { return m_relHeights; }

    QSize sizeHint() const override { return {280, 360}; }

signals:
    void seekRequested(int second);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void project();
    void fit();
    void renderBackground();
    bool hasHeight(const TrackPoint &p) const { return m_relHeights ? p.hasRel : p.hasAbs; }
    float heightOf(const TrackPoint &p) const
    {
        return m_relHeights ? p.relAltitude : p.absAltitude;
    }
    double heightY(float h) const;
    int pointIndexAt(int second) const;

    FlightPath m_path;
    int m_current = -1;
    int m_currentIndex = -1;
    // Metres east and north of the projection's centre, per point; the home point's.
    std::vector<QPointF> m_metres;
    QPointF m_homeMetres;
    QRectF m_extent;    // of the points and the home point, in metres
    double m_scale = 1; // pixels per metre
    QPointF m_planCentre;
    double m_scaleBarMetres = 0;
    bool m_relHeights = false;
    int m_firstSecond = 0;
    int m_lastSecond = 0;
    float m_minHeight = 0;
    float m_maxHeight = 0;
    bool m_anyHeight = false;
    QPixmap m_background;
};
