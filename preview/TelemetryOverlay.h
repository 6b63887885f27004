#pragma once
// The flight data of the current second written across the top of every frame.

#include "location/FlightRecordReader.h"

#include <QFont>
#include <QString>

#include <mutex>
#include <vector>

class QPainter;
class VideoHookFrame;

// "TIME:<time> D:<distance, two decimals>M LOCATION:<place>".
QString telemetryText(const SubtitleEntry &entry);
// White bold serif with a character height of 44 pixels: Times New Roman, or Liberation Serif
// (metrically the same) where it is not installed.
QFont telemetryFont();
inline constexpr int kTelemetryTop = 10; // pixels from the frame's top edge to the text's cell
// Where a text of textWidth pixels starts on a frame of frameWidth: centred, truncated toward
// zero (negative when the text is wider than the frame, which then cuts it at both sides).
int telemetryLeft(int frameWidth, int textWidth);

// One line of text split into runs that each need one font: the main font's, and those of the
// fallback fonts that hold what it lacks (the place names' Chinese). The player records the
// hook's drawing and replays it later, at the picture's size and at full size; a run of
// fallback glyphs recorded under the main font would be replayed with the main font's ascent
// and land lower, so each run is drawn in the font that really holds its glyphs.
class TelemetryLine
{
public:
    TelemetryLine() = default;
    TelemetryLine(const QString &text, const QFont &font);
    const QString &text() const { return m_text; }
    int width() const { return m_width; }
    // Draws the line with its cell's top-left corner at (left, top).
    void draw(QPainter &painter, int left, int top) const;

private:
    struct Run
    {
        QFont font;
        QString text;
        qreal x = 0; // from the line's start
    };
    QString m_text;
    std::vector<Run> m_runs;
    int m_width = 0;
    int m_ascent = 0;
};

// The video hook's drawing. The line of the last text is kept: it changes once a second.
class TelemetryOverlay
{
public:
    explicit TelemetryOverlay(const QFont &font = telemetryFont()) : m_font(font) {}
    // Draws the entry of the frame's second, if there is one, on the frame in its own pixels.
    // The entry is copied out of the map: no lock of the map is held while drawing.
    void draw(const SubtitleMap &map, VideoHookFrame &frame, qint64 ptsUs) const;
    // The line as drawn for text (laid out anew when the text changed).
    TelemetryLine line(const QString &text) const;

private:
    QFont m_font;
    mutable std::mutex m_mutex; // guards the kept line (the hook may move between threads)
    mutable TelemetryLine m_line;
};
