// The flight record beside a video: which file it is, and its first position.
#include "metadata/FlightRecord.h"
#include "metadata/Position.h"
#include "tests/support/FifoRescue.h"
#include "tests/support/PhotoWriter.h"
#include "tests/support/SrtText.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QTemporaryDir>

using namespace Qt::Literals::StringLiterals;

namespace {

class FlightRecordTest : public ::testing::Test
{
protected:
    // A failed assertion here stops the test before its body runs, so no case writes outside a
    // valid temporary folder.
    void SetUp() override { ASSERT_TRUE(m_tmp.isValid()); }
    // Joins with '/' so a relative path such as "a/clip.MOV" lands under the temporary folder.
    QString path(const QString &rel) const { return m_tmp.path() + u'/' + rel; }

    QTemporaryDir m_tmp;
};

TEST_F(FlightRecordTest, ReadSrtPositionTable)
{
    // The value every rejected case must return; it is compared as text, like the positions.
    const QString n = QString::fromUtf16(kNoPosition);
    // Each row pairs a record's bytes with the position text expected. A position is the first two
    // comma-separated numbers inside the parentheses after a name, with blanks trimmed and empty
    // pieces skipped. The record gives n when there are fewer than two numbers, no name before the
    // parenthesis, no closing parenthesis, or a second line that is not a time. LF, CR and CRLF
    // breaks are all accepted, and a 20000-byte third line still lets the fourth be read.
    const struct
    {
        const char *name;
        QByteArray bytes;
        // Kept as written, not reformatted: "-0.12910" keeps its trailing zero.
        QString expected;
    } cases[] = {
        {"usual", srtText("GPS(113.9542,22.5398,17) BAROMETER:1.0").toUtf8(), "113.9542,22.5398"},
        {"signed, as written", srtText("GPS(-0.12910,-51.5,17)").toUtf8(), "-0.12910,-51.5"},
        {"two numbers", srtText("GPS(1.5,2.5)").toUtf8(), "1.5,2.5"},
        {"blanks trimmed", srtText("GPS( 113.95 ,22.5)").toUtf8(), "113.95,22.5"},
        {"empty piece dropped", srtText("GPS(,113.9,22.5)").toUtf8(), "113.9,22.5"},
        {"one number", srtText("GPS(113.9542)").toUtf8(), n},
        {"empty parentheses", srtText("GPS()").toUtf8(), n},
        {"no parentheses", srtText("GPS 113.9542,22.5398").toUtf8(), n},
        {"parenthesis first", srtText("(113.9542,22.5398,17)").toUtf8(), n},
        {"parenthesis first after trim", srtText("   (113.9542,22.5398)").toUtf8(), n},
        {"no closing", srtText("GPS(113.9542,22.5398").toUtf8(), n},
        {"closing before the name", srtText("X)GPS(113.9542,22.5398)").toUtf8(),
         "113.9542,22.5398"},
        {"third line", QByteArray("1\r\n00:00:00,000 --> 00:00:01,000\r\nGPS(1,2)\r\n"), "1,2"},
        {"no time line", QByteArray("1\r\n2\r\nHOME(1,2)\r\nGPS(1,2)\r\n"), n},
        {"blank fourth line", QByteArray("1\n2\n3\n\nGPS(1,2)\n"), n},
        {"LF", srtText("GPS(1.25,2.5,3)", "\n").toUtf8(), "1.25,2.5"},
        {"CR", srtText("GPS(1.25,2.5,3)", "\r").toUtf8(), "1.25,2.5"},
        {"four lines, no final break",
         QByteArray("1\r\n00:00:00,000 --> 00:00:01,000\n3\rGPS(7,8)"), "7,8"},
        {"empty file", QByteArray(), n},
        {"long third line",
         ("1\r\n0:0:0,0 --> 0:0:1,0\r\n" + QByteArray(20000, 'x') + "\r\nGPS(5.5,6.5,1)\r\n"),
         "5.5,6.5"},
    };
    for (const auto &c : cases) {
        // Each case gets its own file, named after the case, so no case reads another's bytes.
        const QString p = path(u"%1.SRT"_s.arg(QLatin1String(c.name)));
        ASSERT_TRUE(writeBytes(p, c.bytes));
        EXPECT_EQ(readSrtPosition(p), c.expected) << c.name;
    }
    // A path that was never written gives the same value as a malformed record.
    EXPECT_EQ(readSrtPosition(path("missing.SRT")), n);
}

// A FIFO named like a flight record once blocked the open for ever; a device was read as text.
TEST_F(FlightRecordTest, OnlyRegularFilesAreFlightRecords)
{
    const QString usual = srtText("GPS(113.9542,22.5398,17)");
    ASSERT_TRUE(writeBytes(path("real.SRT"), usual.toUtf8()));
    // A named pipe: opening it for reading waits until some writer opens it too.
    ASSERT_TRUE(makeFifo(path("fifo.SRT")));
    ASSERT_TRUE(QFile::link(path("fifo.SRT"), path("to-fifo.SRT")));
    // Reading /dev/zero never reaches an end, so it must be turned away before any text is read.
    ASSERT_TRUE(QFile::link(u"/dev/zero"_s, path("device.SRT")));
    ASSERT_TRUE(QDir().mkpath(path("folder.SRT")));
    ASSERT_TRUE(QFile::link(path("real.SRT"), path("to-real.SRT")));
    ASSERT_TRUE(QFile::link(path("missing.SRT"), path("dangling.SRT")));
    const QString none = QString::fromUtf16(kNoPosition);
    // Only a regular file, or a link that resolves to one, yields a position; every other kind of
    // entry gives none.
    const struct
    {
        const char *name;
        QString expected;
    } cases[] = {
        {"fifo.SRT", none},
        {"to-fifo.SRT", none},
        {"device.SRT", none},
        {"folder.SRT", none},
        {"dangling.SRT", none},
        {"missing.SRT", none},
        {"real.SRT", u"113.9542,22.5398"_s},
        {"to-real.SRT", u"113.9542,22.5398"_s},
    };
    // Set up before any read touches the FIFO and finished only after all of them.
    FifoRescuer rescuer({path("fifo.SRT")});
    for (const auto &c : cases)
        EXPECT_EQ(readSrtPosition(path(QString::fromLatin1(c.name))), c.expected) << c.name;
    rescuer.finish();
    // rescued() being true is what this test treats as a read having waited on the FIFO.
    EXPECT_FALSE(rescuer.rescued()) << "a read waited on the FIFO";
}

// Each folder holds only one spelling, so this shows that either spelling is found when it is the
// one present.
TEST_F(FlightRecordTest, SidecarPathPrefersUpperCase)
{
    ASSERT_TRUE(writeBytes(path("a/clip.MOV"), "v"));
    ASSERT_TRUE(writeBytes(path("a/clip.SRT"), "s"));
    ASSERT_TRUE(writeBytes(path("b/clip.mp4"), "v"));
    ASSERT_TRUE(writeBytes(path("b/clip.srt"), "s"));
    EXPECT_EQ(sidecarPath(path("a/clip.MOV")), path("a/clip.SRT"));
    EXPECT_EQ(sidecarPath(path("b/clip.mp4")), path("b/clip.srt"));
    // Folder c holds no file, so the upper-case name is built from the stem "x.y", which keeps its
    // inner dot.
    EXPECT_EQ(sidecarPath(path("c/x.y.MOV")), path("c/x.y.SRT"));
}

// A folder listed once gives the same choice as the look-up per file.
TEST(SidecarsByStemTest, UpperCaseFirstOnlyFlightRecords)
{
    const QStringList names{u"a.MOV"_s,     u"a.srt"_s,   u"a.SRT"_s, u"b.srt"_s, u"c.Srt"_s,
                            u"d.SRT.txt"_s, u"x.y.SRT"_s, u".SRT"_s,  u"e.mp4"_s};
    // Maps each stem to the flight record chosen for it, from one listing of names.
    const QHash<QString, QString> byStem = sidecarsByStem(names);
    // "a.srt" comes before "a.SRT" in the list, yet the upper-case name wins.
    EXPECT_EQ(byStem.value(u"a"_s), u"a.SRT"_s);
    EXPECT_EQ(byStem.value(u"b"_s), u"b.srt"_s);
    EXPECT_EQ(byStem.value(u"x.y"_s), u"x.y.SRT"_s);
    // ".SRT" has an empty stem, so it is stored under the empty key.
    EXPECT_EQ(byStem.value(QString()), u".SRT"_s);
    EXPECT_FALSE(byStem.contains(u"c"_s)); // only ".SRT" and ".srt" are flight records
    // "d.SRT.txt" ends in ".txt", so it is not a record under either stem.
    EXPECT_FALSE(byStem.contains(u"d"_s));
    EXPECT_FALSE(byStem.contains(u"d.SRT"_s));
    // Exactly a, b, x.y and the empty stem.
    EXPECT_EQ(byStem.size(), 4);
    // Only the last extension is removed; a name with no dot comes back whole.
    EXPECT_EQ(fileStem(u"clip.MOV"_s), u"clip"_s);
    EXPECT_EQ(fileStem(u"x.y.MOV"_s), u"x.y"_s);
    EXPECT_EQ(fileStem(u"noext"_s), u"noext"_s);
}

TEST(PositionTextTest, FourDecimalsLongitudeFirstNoNegativeZero)
{
    EXPECT_EQ(positionText(120.15, 30.26), "120.1500,30.2600");
    EXPECT_EQ(positionText(-120.15, -30.26), "-120.1500,-30.2600");
    EXPECT_EQ(positionText(0.0, 0.0), "0.0000,0.0000");
    // Both values round to zero and print with no minus sign.
    EXPECT_EQ(positionText(-0.0, -0.00004), "0.0000,0.0000");
    // -0.00005 rounds away from zero to -0.0001, and 1.23456 rounds up to 1.2346.
    EXPECT_EQ(positionText(-0.00005, 1.23456), "-0.0001,1.2346");
}

} // namespace
