#pragma once
// Flight records in the forms aircraft write, for the tests and benchmarks: the per-frame
// bracketed form and the compact one-line form (the described form: SrtText.h and the video
// tests' writeFlightRecord), and a clip carrying a record as its own subtitle stream.

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

using namespace Qt::Literals::StringLiterals;

// "HH:MM:SS,mmm" of a time in the clip.
inline QString srtClock(qint64 ms)
{
    return u"%1:%2:%3,%4"_s.arg(ms / 3600000, 2, 10, QChar(u'0'))
        .arg(ms / 60000 % 60, 2, 10, QChar(u'0'))
        .arg(ms / 1000 % 60, 2, 10, QChar(u'0'))
        .arg(ms % 1000, 3, 10, QChar(u'0'));
}

struct PerFrameRecord
{
    int frames = 60;
    int fps = 30;
    double longitude = 120.150337;
    double latitude = 30.260512;
    int zeroFrames = 0; // frames at 0,0 before the fix
    QDateTime start = QDateTime(QDate(2023, 5, 13), QTime(14, 47, 6, 585), Qt::UTC);
    QString eol = u"\r\n"_s;
};

// The bracketed key-value form, one block a frame inside font tags; the aircraft drifts north by
// a millionth of a degree a frame.
inline QString perFrameRecordText(const PerFrameRecord &r)
{
    QString text;
    const qint64 frameMs = 1000 / r.fps;
    for (int i = 0; i < r.frames; ++i) {
        const qint64 ms = qint64(i) * 1000 / r.fps;
        const bool fixed = i >= r.zeroFrames;
        const QDateTime t = r.start.addMSecs(ms);
        text += QString::number(i + 1) + r.eol;
        text += srtClock(ms) + u" --> "_s + srtClock(ms + frameMs) + r.eol;
        text += u"<font size=\"28\">FrameCnt: %1, DiffTime: %2ms"_s.arg(i + 1).arg(frameMs) + r.eol;
        text += t.toString(u"yyyy-MM-dd hh:mm:ss.zzz"_s) + r.eol;
        text += u"[iso: 100] [shutter: 1/1000.0] [fnum: 2.8] [ev: 0] [focal_len: 24.00] "
                "[latitude: %1] [longitude: %2] [rel_alt: 1.200 abs_alt: 45.300] </font>"_s
                    .arg(fixed ? r.latitude + 1e-6 * i : 0.0, 0, 'f', 6)
                    .arg(fixed ? r.longitude : 0.0, 0, 'f', 6) +
                r.eol + r.eol;
    }
    return text;
}

// The compact form, one block a second; home and distance given (withHome) or not.
inline QString compactRecordText(int seconds, double lon, double lat, bool withHome,
                                 const QString &eol = u"\r\n"_s)
{
    QString text;
    for (int s = 0; s < seconds; ++s) {
        text += QString::number(s + 1) + eol;
        text += srtClock(s * 1000) + u" --> "_s + srtClock(s * 1000 + 1000) + eol;
        QString line = u"F/2.8, SS 320, ISO 100, EV 0, GPS (%1, %2, 15), "_s.arg(lon, 0, 'f', 4)
                           .arg(lat + 0.0001 * s, 0, 'f', 4);
        if (withHome)
            line += u"HOME (%1, %2, 12.3m), D %3m, H 20.0m, "_s.arg(lon, 0, 'f', 4)
                        .arg(lat, 0, 'f', 4)
                        .arg(11.1 * s, 0, 'f', 1);
        text += line + u"H.S 0.00m/s, V.S 0.00m/s"_s + eol + eol;
    }
    return text;
}

// A small clip of `seconds` with the record at recordPath as its subtitle stream (timed text),
// made with the ffmpeg command. An empty error when it was made.
inline QString makeClipWithRecord(const QString &clipPath, const QString &recordPath,
                                  int seconds = 2)
{
    QProcess ffmpeg;
    ffmpeg.start(
        u"ffmpeg"_s,
        {u"-nostdin"_s, u"-loglevel"_s,
         u"error"_s,    u"-y"_s,
         u"-f"_s,       u"lavfi"_s,
         u"-i"_s,       u"color=c=black:s=64x64:r=10"_s,
         u"-i"_s,       recordPath,
         u"-t"_s,       QString::number(seconds),
         u"-map"_s,     u"0:v"_s,
         u"-map"_s,     u"1:s"_s,
         u"-c:v"_s,     u"libx264"_s,
         u"-pix_fmt"_s, u"yuv420p"_s,
         u"-c:s"_s,     u"mov_text"_s,
         u"-f"_s,       clipPath.endsWith(u".MOV"_s, Qt::CaseInsensitive) ? u"mov"_s : u"mp4"_s,
         clipPath});
    if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitStatus() != QProcess::NormalExit ||
        ffmpeg.exitCode() != 0)
        return u"ffmpeg: "_s + QString::fromLocal8Bit(ffmpeg.readAllStandardError());
    return {};
}
