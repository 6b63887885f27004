/*
 * Turns one flight-data entry into a line of text, picks the font and the left edge that centres
 * it, and draws it on video frames. TelemetryLine splits the text into runs by whether the main
 * font has each character, gives each other run the family the text engine falls back to, and
 * places the runs one after another on one baseline. TelemetryOverlay::draw looks up the entry for
 * the frame's time, asks line() for a kept or rebuilt TelemetryLine under the mutex, and draws
 * that copy.
 */
#include "preview/TelemetryOverlay.h"

#include "common/Text.h"
#include "player/Player.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPainter>
#include <QRawFont>
#include <QTextLayout>

#include <cmath>

using namespace Qt::Literals::StringLiterals;

QString telemetryText(const SubtitleEntry &entry)
{
    // The distance is printed with two decimals, so 3.5 becomes "D:3.50M".
    return u"TIME:"_s + entry.time + u" D:"_s + QString::asprintf("%.2f", double(entry.distance)) +
           u"M"_s + u" LOCATION:"_s + entry.location;
}

QFont telemetryFont()
{
    QFont font;
    font.setFamilies({u"Times New Roman"_s, u"Liberation Serif"_s});
    font.setStyleHint(QFont::Serif);
    font.setPixelSize(44);
    font.setBold(true);
    return font;
}

int telemetryLeft(int frameWidth, int textWidth)
{
    // A 1000-pixel text on a 1920-pixel frame starts at 460; a 2001-pixel one gives -40.5,
    // truncated to -40.
    return int(std::trunc(frameWidth / 2.0 - textWidth / 2.0));
}

TelemetryLine::TelemetryLine(const QString &text, const QFont &font)
    : m_text(text), m_ascent(QFontMetrics(font).ascent())
{
    const QRawFont main = QRawFont::fromFont(font);
    // The character at i (a surrogate pair counts as one) and whether the main font has it.
    auto inMain = [&](qsizetype i, qsizetype *length) {
        char32_t c = text.at(i).unicode();
        *length = 1;
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() &&
            text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            *length = 2;
        }
        return main.supportsCharacter(c);
    };
    qreal x = 0;
    // Each pass takes the longest stretch whose characters share one answer, so "AB中文C" makes
    // three runs when the main font lacks the two middle characters.
    for (qsizetype i = 0; i < text.size();) {
        qsizetype length = 0;
        const bool own = inMain(i, &length);
        qsizetype j = i + length;
        while (j < text.size() && inMain(j, &length) == own)
            j += length;
        Run run{font, text.mid(i, j - i), x};
        if (!own) {
            // The family the text engine falls back to for these characters.
            QTextLayout layout(run.text, font);
            layout.beginLayout();
            layout.createLine();
            layout.endLayout();
            const QList<QGlyphRun> glyphs = layout.glyphRuns();
            // When the layout yields no glyphs, the run keeps the main font.
            if (!glyphs.isEmpty())
                run.font.setFamilies({glyphs.front().rawFont().familyName()});
        }
        // Each run's advance is measured in its own font, so later runs start where the earlier
        // glyphs really end.
        x += QFontMetricsF(run.font).horizontalAdvance(run.text);
        m_runs.push_back(std::move(run));
        i = j;
    }
    m_width = int(std::lround(x));
}

void TelemetryLine::draw(QPainter &painter, int left, int top) const
{
    // One baseline for all runs: the main font's, as the line's cell starts at top.
    const qreal baseline = top + m_ascent;
    for (const Run &run : m_runs) {
        painter.setFont(run.font);
        painter.drawText(QPointF(left + run.x, baseline), run.text);
    }
}

TelemetryLine TelemetryOverlay::line(const QString &text) const
{
    std::lock_guard lock(m_mutex);
    // An empty text is always laid out again. The line goes back by value, so drawing happens
    // after the lock is released.
    if (m_line.text() != text || text.isEmpty())
        m_line = TelemetryLine(text, m_font);
    return m_line;
}

void TelemetryOverlay::draw(const SubtitleMap &map, VideoHookFrame &frame, qint64 ptsUs) const
{
    if (map.isEmpty())
        return;
    // The entry is looked up by the frame's time formatted as text, with trimControl applied to
    // it.
    const std::optional<SubtitleEntry> entry = map.entry(trimControl(formatPlayTime(ptsUs)));
    if (!entry)
        return;
    const TelemetryLine text = line(telemetryText(*entry));
    QPainter &p = frame.painter();
    p.setPen(Qt::white);
    // Only the letters: no box behind them, no shadow.
    text.draw(p, telemetryLeft(frame.size().width(), text.width()), kTelemetryTop);
}
