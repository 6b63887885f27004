// The scan of videos with each form of flight record: the first real position, and the record's
// clock as the video's time.
#include "catalogue/Catalogue.h"
#include "catalogue/Scan.h"
#include "tests/support/PhotoWriter.h"
#include "tests/support/RecordForms.h"
#include "tests/support/SrtText.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>

using namespace Qt::Literals::StringLiterals;

namespace {

// Every clip gets this modification time, so a clip whose record gives no time is expected to show
// it, as "2020/01/02 03:04:05".
const QDateTime kMtime(QDate(2020, 1, 2), QTime(3, 4, 5));

// QFile sets a file time only on an open file, so it is opened read-write first; either failure
// gives false.
bool setMtime(const QString &path, const QDateTime &t)
{
    QFile f(path);
    return f.open(QIODevice::ReadWrite) && f.setFileTime(t, QFileDevice::FileModificationTime);
}

TEST(ScanRecordTest, VideosOfEachFormGetTheirRecordsPositionAndTime)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString dir = tmp.path() + u"/DCIM/"_s;
    // zeroFrames leads the record with frames before the first real fix, so the expected position
    // is a later frame's.
    PerFrameRecord frames;
    frames.zeroFrames = 20;
    // The same record as UTF-16LE with a BOM must give the same position and time as its UTF-8
    // form.
    QStringEncoder utf16(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
    // A null position means "0.0000,0.0000" is expected and a null time means kMtime's text. In
    // described-nofix the first entry, GPS(0.0,0.0,0), is no fix: the position comes from the
    // second entry, yet the time stays the first entry's 10:20:30.
    const struct
    {
        const char *clip;
        QByteArray record; // empty: none beside the clip
        const char *position;
        const char *time;
    } cases[] = {
        {"described.MOV", srtText(u"GPS(113.9542,22.5398,17) BAROMETER:1.9M"_s).toUtf8(),
         "113.9542,22.5398", "2016/05/01 10:20:30"},
        {"described-nofix.MOV",
         (srtText(u"GPS(0.0,0.0,0)"_s) + u"\r\n"_s +
          srtText(u"GPS(113.9542,22.5398,12.0M)"_s).replace(u"10:20:30"_s, u"10:20:31"_s))
             .toUtf8(),
         "113.9542,22.5398", "2016/05/01 10:20:30"},
        {"frames.MP4", perFrameRecordText(frames).toUtf8(), "120.150337,30.260532",
         "2023/05/13 14:47:06"},
        {"frames-utf16.MP4", utf16.encode(perFrameRecordText(frames)), "120.150337,30.260532",
         "2023/05/13 14:47:06"},
        {"compact.MOV", compactRecordText(3, 120.15, 30.26, false, u"\n"_s).toUtf8(),
         "120.1500,30.2600", nullptr},
        {"damaged.MOV", QByteArray("1\r\n00:00:00,000 --> 00:00:01,000\r\nGPS(1,\r\n"), nullptr,
         nullptr},
        {"none.MOV", QByteArray(), nullptr, nullptr},
    };
    QStringList paths;
    for (const auto &c : cases) {
        const QString clip = dir + QString::fromLatin1(c.clip);
        ASSERT_TRUE(writeBytes(clip, "v"));
        ASSERT_TRUE(setMtime(clip, kMtime));
        if (!c.record.isEmpty()) {
            // The record sits beside the clip under the same base name with ".SRT"; an empty
            // record, as for none.MOV, writes no file.
            ASSERT_TRUE(writeBytes(clip.left(clip.lastIndexOf(u'.')) + u".SRT"_s, c.record));
        }
        paths << clip;
    }
    Catalogue cat;
    // Rows follow the order of paths, so row r is checked against cases[r].
    ASSERT_EQ(addMediaFiles(cat, paths, tmp.path(), nullptr).added, int(std::size(cases)));
    for (int r = 0; r < int(std::size(cases)); ++r) {
        const auto &c = cases[r];
        const MediaItem *item = cat.itemForRow(r);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->fileName, QString::fromLatin1(c.clip));
        EXPECT_EQ(formatPosition(item->position),
                  c.position ? QString::fromLatin1(c.position) : u"0.0000,0.0000"_s)
            << c.clip;
        EXPECT_EQ(formatShootingTime(item->shootingTime),
                  c.time ? QString::fromLatin1(c.time) : u"2020/01/02 03:04:05"_s)
            << c.clip;
    }
}

// A clip whose record is only inside it, as a subtitle stream.
TEST(ScanRecordTest, TheRecordInsideTheClip)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    PerFrameRecord frames;
    frames.fps = 10;
    frames.frames = 20;
    frames.zeroFrames = 5;
    // The record starts at 23:59:59.500 and its 20 frames at 10 fps run 2 s, into 1 March; the
    // time expected below is the start, cut to whole seconds.
    frames.start = QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59, 500), Qt::UTC);
    ASSERT_TRUE(writeBytes(tmp.path() + u"/rec.srt"_s, perFrameRecordText(frames).toUtf8()));
    const QString clip = tmp.path() + u"/DCIM/INSIDE.MP4"_s;
    ASSERT_TRUE(writeBytes(clip, ""));
    const QString error = makeClipWithRecord(clip, tmp.path() + u"/rec.srt"_s, 2);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    // The clip is given kMtime after it is made, so a fallback to the file's time would show 2020
    // instead of the record's clock.
    ASSERT_TRUE(setMtime(clip, kMtime));

    Catalogue cat;
    ASSERT_EQ(addMediaFiles(cat, {clip}, tmp.path(), nullptr).added, 1);
    // A clip that crosses midnight lies under the day it started.
    EXPECT_EQ(formatShootingTime(cat.itemForRow(0)->shootingTime), u"2024/02/29 23:59:59"_s);
    EXPECT_EQ(formatPosition(cat.itemForRow(0)->position), u"120.150337,30.260517"_s);
}

} // namespace
