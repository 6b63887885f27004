/*
 * Helpers for the video window tests. testClip builds each named clip once per run with the ffmpeg
 * CLI from the argument lists that recipe gives, and caches its path. writeFlightRecord writes
 * records as subtitle blocks with home and GPS positions, and hoveringFlight supplies such records
 * at one fixed point. addMediaRow adds a catalogue item for a file, and brightBox finds the bright
 * region of a captured frame.
 */
#include "VideoTestSupport.h"

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

using namespace Qt::Literals::StringLiterals;

namespace {

// Returns the ffmpeg input and encoding arguments for a known clip name; any other name gives an
// empty list, which testClip reports.
QStringList recipe(const QString &name)
{
    // A keyframe every 25 frames is one a second at 25 fps.
    const QStringList h264{u"-c:v"_s, u"libx264"_s, u"-g"_s, u"25"_s, u"-pix_fmt"_s, u"yuv420p"_s};
    if (name == kBlackClip)
        return QStringList{u"-f"_s, u"lavfi"_s, u"-i"_s, u"color=c=black:s=1280x720:r=25"_s,
                           u"-t"_s, u"4"_s} +
               h264;
    if (name == kSmallMov)
        return QStringList{u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc=size=320x240:rate=25"_s,
                           u"-t"_s, u"2"_s} +
               h264;
    return {};
}

} // namespace

QString testClip(const QString &name)
{
    // Both are static: the folder lasts for the whole run and is removed at exit, and made maps
    // each name to its output path.
    static QTemporaryDir dir;
    static QMap<QString, QString> made;
    if (made.contains(name))
        return made.value(name);
    const QStringList args = recipe(name);
    EXPECT_FALSE(args.isEmpty()) << name.toStdString();
    const QString out = dir.filePath(name);
    QProcess ffmpeg;
    ffmpeg.start(u"ffmpeg"_s, QStringList{u"-nostdin"_s, u"-loglevel"_s, u"error"_s, u"-y"_s} +
                                  args + QStringList{out});
    const bool ok = ffmpeg.waitForFinished(120000) && ffmpeg.exitStatus() == QProcess::NormalExit &&
                    ffmpeg.exitCode() == 0;
    EXPECT_TRUE(ok) << "ffmpeg failed for " << name.toStdString() << ": "
                    << ffmpeg.readAllStandardError().toStdString();
    // The path is recorded even if ffmpeg failed, so later calls return it without running ffmpeg
    // again.
    made.insert(name, out);
    return out;
}

bool writeFlightRecord(const QString &path, const QList<RecordSecond> &seconds)
{
    // Formats whole seconds as a subtitle timestamp, e.g. 3725 → "01:02:05,000".
    auto clock = [](int s) {
        return u"%1:%2:%3,000"_s.arg(s / 3600, 2, 10, QChar(u'0'))
            .arg(s / 60 % 60, 2, 10, QChar(u'0'))
            .arg(s % 60, 2, 10, QChar(u'0'));
    };
    QString text;
    int n = 1;
    for (const RecordSecond &r : seconds) {
        // Blocks are numbered from 1; each covers second to second + 1.
        text += QString::number(n++) + u"\r\n"_s;
        text += clock(r.second) + u" --> "_s + clock(r.second + 1) + u"\r\n"_s;
        text +=
            u"HOME(%1,%2) %3\r\n"_s.arg(r.homeLon, 0, 'f', 4).arg(r.homeLat, 0, 'f', 4).arg(r.time);
        text += u"GPS(%1,%2,20) BAROMETER:30.5\r\n"_s.arg(r.lon, 0, 'f', 4).arg(r.lat, 0, 'f', 4);
        text += u"ISO:100 Shutter:60 EV:0 Fnum:F2.8\r\n\r\n"_s;
    }
    QFile f(path);
    // False if the file cannot be opened or nothing was written, so an empty list also gives
    // false.
    return f.open(QIODevice::WriteOnly) && f.write(text.toUtf8()) > 0;
}

QList<RecordSecond> hoveringFlight(int n, double lon, double lat)
{
    QList<RecordSecond> seconds;
    for (int s = 0; s < n; ++s)
        seconds.append(
            {s, lon, lat, lon, lat, u"2016.05.18 16:06:%1"_s.arg(40 + s, 2, 10, QChar(u'0'))});
    return seconds;
}

int addMediaRow(Catalogue &catalogue, const QString &path)
{
    const QFileInfo info(path);
    auto item = std::make_shared<MediaItem>();
    item->fileName = info.fileName();
    item->folder = info.absolutePath() + u'/';
    // The extension is compared in lower case, so .JPG counts as a photo; anything else is a
    // video.
    item->kind = lowerExt(path) == u".jpg"_s ? MediaKind::Photo : MediaKind::Video;
    item->shootingTime = QDateTime(QDate(2016, 5, 18), QTime(16, 6, 40), Qt::UTC);
    item->sizeText = u"1.00"_s;
    item->place = ItemPlace::unknown();
    return catalogue.addItem(std::move(item));
}

QRect brightBox(const QImage &image, const QRect &area, int threshold)
{
    QRect box;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qRed(p) > threshold && qGreen(p) > threshold && qBlue(p) > threshold)
                box |= QRect(x, y, 1, 1);
        }
    return box;
}
