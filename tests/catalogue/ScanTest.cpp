// The folder scan: listing, size texts, rows and records with their times and positions.
#include "catalogue/Scan.h"
#include "catalogue/Catalogue.h"
#include "tests/support/PhotoWriter.h"
#include "tests/support/SrtText.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

// Every fallback time in these tests is expected as this text, in the slash form the list shows.
// fixedMtime() parses it back, so a file stamped with fixedMtime() must show exactly this string.
const QString kMtimeText = u"2020/01/02 03:04:05"_s;

QDateTime fixedMtime()
{
    // The format has no zone part, so fromString yields a local time. That matches how the scan
    // formats a file's last-write time.
    return QDateTime::fromString(kMtimeText, u"yyyy/MM/dd hh:mm:ss"_s);
}

bool setMtime(const QString &path, const QDateTime &t)
{
    QFile f(path);
    // setFileTime only works on an open file, hence the open. ReadWrite would also create a
    // missing file, so every caller writes the file first and only then sets its time.
    return f.open(QIODevice::ReadWrite) && f.setFileTime(t, QFileDevice::FileModificationTime);
}

// The row whose file is at fullPath, or -1.
int rowOf(const Catalogue &c, const QString &fullPath)
{
    // This is a linear search that compares the full path each row rebuilds. A result of -1 lets a
    // test check that a file was skipped.
    for (int r = 0; r < c.list().count(); ++r)
        if (c.sourcePath(r) == fullPath)
            return r;
    return -1;
}

// Each test gets its own QTemporaryDir, which is removed with the fixture. path() joins a name to
// it with a single '/', so expected paths compare exactly with the paths the scan builds.
class ScanTest : public ::testing::Test
{
protected:
    // Asserting here stops every test before path() could build names on an empty directory path.
    void SetUp() override { ASSERT_TRUE(m_tmp.isValid()); }
    QString path(const QString &rel) const { return m_tmp.path() + u'/' + rel; }
    QString root() const { return m_tmp.path(); }

    QTemporaryDir m_tmp;
};

// Sizes are shown in megabytes of 1048576 bytes with two decimals and the half rounded up.
// Thousands are grouped with commas, and there is no leading zero before the point. For example,
// 12939428 / 1048576 = 12.3400002, which shows as "12.34". Negative and zero sizes both give
// ".00".
TEST(FileSizeTextTest, MegabytesWithGroupingAndNoLeadingZero)
{
    // 2^20 bytes. The table's MB values are bytes divided by this.
    constexpr qint64 MiB = 1048576;
    const struct
    {
        qint64 bytes;
        const char *text;
    } cases[] = {
        {0, ".00"},
        {-1, ".00"},
        {1, ".00"},
        {5242, ".00"},    // 0.004999 MB
        {5243, ".01"},    // 0.005000 MB
        {MiB / 8, ".13"}, // exactly 0.125: the half rounds up
        {MiB / 2, ".50"},
        {MiB, "1.00"},
        {12939428, "12.34"},
        {999 * MiB, "999.00"},
        {1000 * MiB - 1, "1,000.00"}, // 999.999999 rounds into the next thousand
        {1536 * MiB, "1,536.00"},
        {1000000 * MiB, "1,000,000.00"},
    };
    // Streaming the byte count names the failing case in the test output.
    for (const auto &c : cases)
        EXPECT_EQ(fileSizeTextForBytes(c.bytes), QString::fromLatin1(c.text)) << c.bytes;
}

// The same text comes from the file's size on disk. 524288 bytes is half of 1048576, so it shows
// ".50". A missing file reads as zero bytes rather than failing.
TEST_F(ScanTest, FileSizeTextOfFiles)
{
    ASSERT_TRUE(writeBytes(path("half.bin"), QByteArray(524288, 'x')));
    ASSERT_TRUE(writeBytes(path("one.bin"), QByteArray(1048576, 'x')));
    ASSERT_TRUE(writeBytes(path("empty.bin"), QByteArray()));
    EXPECT_EQ(fileSizeText(path("half.bin")), ".50");
    EXPECT_EQ(fileSizeText(path("one.bin")), "1.00");
    EXPECT_EQ(fileSizeText(path("empty.bin")), ".00");
    EXPECT_EQ(fileSizeText(path("missing.bin")), ".00");
}

TEST(MatchesExtFilterTest, LowerCasedLastExtension)
{
    const QString f = QString::fromUtf16(kScanExtFilter);
    const struct
    {
        const char *name;
        bool match;
    } cases[] = {
        {"P.JPG", true},     {"Q.Jpg", true},     {"R.jpeg", false}, {"clip.MOV", true},
        {"clip.mp4", true},  {"clip.SRT", false}, {"jpg", false},    {"a.jpg.txt", false},
        {"a.txt.jpg", true}, {"a.", false},       {"a.jp", false},   {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(matchesExtFilter(QString::fromLatin1(c.name), f), c.match) << c.name;
    EXPECT_TRUE(matchesExtFilter("x.JPEG", ".jpeg"));
    EXPECT_FALSE(matchesExtFilter("x.jpg", ""));
}

// The card mixes accepted, rejected and hidden names, nested folders, a read-only folder and two
// symbolic links. The result shows which of these the walk enters and how it names what it finds.
TEST_F(ScanTest, ListFilesRecursiveSkipsHiddenAndPassesOverLoops)
{
    const QString card = path("card");
    for (const char *rel :
         {"P1.JPG", "Q.Jpg", "R.jpeg", "notes.txt", "clip.MOV", "clip.SRT", ".hidden.jpg",
          ".thumbs/H.JPG", "DCIM/100/A.jpg", "DCIM/100/deep/B.mp4", "DCIM/101/C.JPG", "ro/D.JPG"})
        ASSERT_TRUE(writeBytes(card + u'/' + QLatin1String(rel), "x"));
    // A read-only folder is still searched.
    ASSERT_TRUE(QFile::setPermissions(card + "/ro", QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                                        QFileDevice::ReadOther |
                                                        QFileDevice::ExeOther));
    // A link back to the card would never end if followed.
    ASSERT_TRUE(QFile::link(card, card + "/loop"));
    // A link to a file is listed under the link's own path, not under its target's.
    ASSERT_TRUE(QFile::link(card + "/P1.JPG", card + "/linked.jpg"));

    // The list is seeded with one entry to prove the walk only appends to it.
    QStringList out{"kept"};
    listFilesRecursive(card, QString::fromUtf16(kScanExtFilter), out);
    ASSERT_FALSE(out.isEmpty());
    EXPECT_EQ(out.takeFirst(), "kept"); // appends, never clears

    QStringList expected;
    for (const char *rel : {"P1.JPG", "Q.Jpg", "clip.MOV", "DCIM/100/A.jpg", "DCIM/100/deep/B.mp4",
                            "DCIM/101/C.JPG", "ro/D.JPG", "linked.jpg"})
        expected << card + u'/' + QLatin1String(rel);
    // Sorted copies make the set check independent of the order the file system returns entries
    // in. Order is checked separately below, by folder blocks.
    QStringList sorted = out;
    sorted.sort();
    expected.sort();
    EXPECT_EQ(sorted, expected);
    // No path may contain a doubled separator. The same holds at the second call, where the root
    // ends in '/'.
    for (const QString &p : out)
        EXPECT_FALSE(p.contains("//")) << p.toStdString();

    // Depth first: everything below a folder comes as one block.
    for (const QString &folder : {card + "/DCIM/", card + "/DCIM/100/"}) {
        // This collects the positions of all entries under the folder. They form one block exactly
        // when last - first + 1 equals their count. For example, positions 3, 4 and 5 give 5 - 3 +
        // 1 = 3.
        std::vector<int> at;
        for (int i = 0; i < out.size(); ++i)
            if (out[i].startsWith(folder))
                at.push_back(i);
        ASSERT_FALSE(at.empty());
        EXPECT_EQ(at.back() - at.front() + 1, int(at.size())) << folder.toStdString();
    }

    // A root with a trailing separator must give the identical list in the identical order.
    QStringList again;
    listFilesRecursive(card + "/", QString::fromUtf16(kScanExtFilter), again);
    EXPECT_EQ(again, out);
}

// Photo metadata end to end: every row's time and position.
TEST_F(ScanTest, PhotoMetadataCases)
{
    using R = ExifTags::Rationals;
    // This builds tags with only the digitized time and the GPS parts set. Empty refs and empty
    // rational lists stand for tags the photo lacks.
    const auto tagged = [](std::optional<std::string> dtd, R lat, std::string latRef, R lon,
                           std::string lonRef) {
        ExifTags s;
        s.digitized = std::move(dtd);
        s.latitude = std::move(lat);
        s.latitudeRef = std::move(latRef);
        s.longitude = std::move(lon);
        s.longitudeRef = std::move(lonRef);
        return s;
    };
    // The EXIF time uses colons in the date, and the list shows the same moment with slashes.
    const std::string dtd = "2016:05:01 10:20:30";
    const QString shot = "2016/05/01 10:20:30";
    // Only the original time is set here. The expected fallback to the last-write time shows that
    // only the digitized time is read.
    ExifTags originalOnly = tagged(std::nullopt, {}, "", {}, "");
    originalOnly.original = dtd;
    // Positions print as "longitude,latitude" with four decimals. A part with a zero denominator
    // counts as 0: {30,1},{15,0},{36,1} gives 30 + 0 + 36/3600 = 30.01. Missing parts also count
    // as 0: {30,1},{30,1} gives 30.5. A west value of 0.1/3600 prints as "0.0000" with no minus
    // sign. 3000000000/100000000 = 30 shows unsigned reading. A latitude of 95 drops both
    // coordinates to 0. Any date that is zero, blank, uses dashes or has month 13 falls back to
    // the last-write time.
    const struct
    {
        const char *name;
        std::optional<ExifTags> exif;
        QString time;
        QString position;
    } cases[] = {
        {"north_east", tagged(dtd, dmsRationals(30, 15, 3600), "N", dmsRationals(120, 9, 0), "E"),
         shot, "120.1500,30.2600"},
        // Southern and western positions keep their sign.
        {"south_west", tagged(dtd, dmsRationals(30, 15, 3600), "S", dmsRationals(120, 9, 0), "W"),
         shot, "-120.1500,-30.2600"},
        {"south_east", tagged(dtd, dmsRationals(30, 15, 3600), "S", dmsRationals(120, 9, 0), "E"),
         shot, "120.1500,-30.2600"},
        {"no_refs", tagged(dtd, dmsRationals(30, 15, 3600), "", dmsRationals(120, 9, 0), ""), shot,
         "120.1500,30.2600"},
        {"no_exif", std::nullopt, kMtimeText, "0.0000,0.0000"},
        {"no_gps", tagged(dtd, {}, "", {}, ""), shot, "0.0000,0.0000"},
        {"zero_denominators",
         tagged(dtd, {{30, 1}, {15, 0}, {36, 1}}, "N", {{120, 0}, {9, 1}, {0, 1}}, "E"), shot,
         "0.1500,30.0100"},
        {"all_zero_denominators_sw", tagged(dtd, {{30, 0}, {15, 0}, {36, 0}}, "S", {{120, 0}}, "W"),
         shot, "0.0000,0.0000"},
        {"missing_elements", tagged(dtd, {{30, 1}, {30, 1}}, "N", {{120, 1}}, "E"), shot,
         "120.0000,30.5000"},
        {"west_rounds_to_zero",
         tagged(dtd, dmsRationals(1, 0, 0), "N", {{0, 1}, {0, 1}, {1, 10}}, "W"), shot,
         "0.0000,1.0000"},
        // Unsigned rationals above 2^31 must not wrap to negative numbers.
        {"big_numerator",
         tagged(dtd, {{3000000000u, 100000000u}}, "N", {{3600000000u, 30000000u}}, "E"), shot,
         "120.0000,30.0000"},
        {"beyond_the_globe", tagged(dtd, dmsRationals(95, 0, 0), "N", dmsRationals(120, 0, 0), "E"),
         shot, "0.0000,0.0000"},
        {"original_only", originalOnly, kMtimeText, "0.0000,0.0000"},
        {"zero_date", tagged("0000:00:00 00:00:00", {}, "", {}, ""), kMtimeText, "0.0000,0.0000"},
        {"bad_month", tagged("2016:13:01 10:20:30", {}, "", {}, ""), kMtimeText, "0.0000,0.0000"},
        {"blank_date", tagged("    :  :     :  :  ", {}, "", {}, ""), kMtimeText, "0.0000,0.0000"},
        {"dashes", tagged("2016-05-01 10:20:30", {}, "", {}, ""), kMtimeText, "0.0000,0.0000"},
    };
    // Every case gets its own file, written with the same last-write time. The fourth argument
    // differs per file, counting up from 1.
    QStringList paths;
    int seed = 0;
    for (const auto &c : cases) {
        const QString p = path(u"photos/%1.jpg"_s.arg(QLatin1String(c.name)));
        ASSERT_TRUE(writeExifPhoto(p, c.exif, fixedMtime(), ++seed)) << c.name;
        paths << p;
    }
    Catalogue cat;
    // A null filter adds every file regardless of its time. The result carries the status, the
    // counts and the list of damaged files.
    const ScanResult res = addMediaFiles(cat, paths, root(), nullptr);
    EXPECT_EQ(res.status, ScanResult::Done);
    EXPECT_EQ(res.added, int(std::size(cases)));
    EXPECT_TRUE(res.damaged.isEmpty());
    for (const auto &c : cases) {
        const QString p = path(u"photos/%1.jpg"_s.arg(QLatin1String(c.name)));
        const int r = rowOf(cat, p);
        ASSERT_GE(r, 0) << c.name;
        // The list's time column and the record's formatted shooting time must agree for every
        // case.
        EXPECT_EQ(cat.list().subItem(r, kSubTime), c.time) << c.name;
        const MediaItem *d = cat.itemForRow(r);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(formatPosition(d->position), c.position) << c.name;
        EXPECT_EQ(formatShootingTime(d->shootingTime), c.time) << c.name;
    }
}

// Broken EXIF data does not stop the scan. Each file is still added as a photo with its last-write
// time and position 0,0, and it is also reported in the damaged list with a non-empty reason.
TEST_F(ScanTest, DamagedPhotosAreListedWithLastWriteTime)
{
    const struct
    {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"bad_tiff_header", jpegWithApp1(QByteArray("Exif\0\0XX\0*", 10) + QByteArray(20, '\0'))},
        {"ifd_beyond_end",
         jpegWithApp1(QByteArray("Exif\0\0II*\0\xff\xff\0\0", 14) + QByteArray(8, 0))},
        {"app1_overruns_file", QByteArray("\xFF\xD8\xFF\xE1\xFF\xF0"
                                          "Exif\0\0II*\0\x08\0\0\0",
                                          20)},
        {"not_an_image", QByteArray("just some text")},
        {"zero_bytes", QByteArray()},
    };
    QStringList paths;
    for (const auto &c : cases) {
        const QString p = path(u"%1.JPG"_s.arg(QLatin1String(c.name)));
        ASSERT_TRUE(writeBytes(p, c.bytes));
        // Stamping after writing gives every case the same known fallback time.
        ASSERT_TRUE(setMtime(p, fixedMtime()));
        paths << p;
    }
    Catalogue cat;
    const ScanResult res = addMediaFiles(cat, paths, root(), nullptr);
    EXPECT_EQ(res.status, ScanResult::Done);
    EXPECT_EQ(res.added, int(std::size(cases)));
    // ASSERT rather than EXPECT, so that damaged[i] below stays within range.
    ASSERT_EQ(res.damaged.size(), qsizetype(std::size(cases)));
    for (int i = 0; i < int(std::size(cases)); ++i) {
        // Damaged entries are reported in the same order as the input paths.
        EXPECT_EQ(res.damaged[i].path, paths[i]);
        EXPECT_FALSE(res.damaged[i].reason.isEmpty());
        const MediaItem *d = cat.itemForRow(rowOf(cat, paths[i]));
        ASSERT_NE(d, nullptr) << cases[i].name;
        EXPECT_EQ(formatShootingTime(d->shootingTime), kMtimeText) << cases[i].name;
        EXPECT_EQ(formatPosition(d->position), "0.0000,0.0000") << cases[i].name;
        EXPECT_EQ(formatKind(d->kind), QString::fromUtf16(kKindPhoto));
    }
}

TEST_F(ScanTest, RowAndRecordOfPhotoAndVideo)
{
    ExifTags s;
    s.digitized = "2016:05:01 10:20:30";
    s.latitude = dmsRationals(22, 32, 0);
    s.longitude = dmsRationals(113, 57, 0);
    s.latitudeRef = "N";
    s.longitudeRef = "E";
    const QString photo = path("card/DCIM/100MEDIA/P0001.JPG");
    const QString video = path("card/DCIM/100MEDIA/clip0001.MOV");
    ASSERT_TRUE(writeExifPhoto(photo, s));
    // 524288 bytes is half a megabyte, which gives the ".50" size text expected for the video row.
    ASSERT_TRUE(writeBytes(video, QByteArray(524288, 'v')));
    ASSERT_TRUE(setMtime(video, fixedMtime()));
    ASSERT_TRUE(writeBytes(path("card/DCIM/100MEDIA/clip0001.SRT"),
                           srtText("GPS(113.9542,22.5398,17)").toUtf8()));

    Catalogue cat;
    // The root is trimmed; a trailing separator does not change the records.
    const ScanResult res = addMediaFiles(cat, {photo, video}, "  " + path("card/") + " ", nullptr);
    ASSERT_EQ(res.status, ScanResult::Done);
    EXPECT_EQ(res.found, 2);
    EXPECT_EQ(res.added, 2);
    // Rows follow the input order here: the photo is row 0 and the video is row 1.
    ASSERT_EQ(cat.list().count(), 2);

    const ListRow &r0 = cat.list().row(0);
    EXPECT_EQ(cat.list().caption(0), "P0001.JPG");
    EXPECT_EQ(r0.image, kIconPhoto);
    EXPECT_EQ(cat.list().subItem(0, 0), QString::fromUtf16(kKindPhoto));
    EXPECT_EQ(cat.list().subItem(0, 1), fileSizeText(photo));
    // Column 2 holds a placeholder text for the photo, and the video row holds the same.
    EXPECT_EQ(cat.list().subItem(0, 2), "...");
    EXPECT_EQ(cat.list().subItem(0, 3), "2016/05/01 10:20:30");
    EXPECT_EQ(cat.list().subItem(0, 4), "");
    // An item is looked up by its file name directly followed by its time text.
    const MediaItem *p = cat.item("P0001.JPG2016/05/01 10:20:30");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->fileName, "P0001.JPG");
    // The folder is stored relative to the root, with a separator at both ends.
    EXPECT_EQ(p->folder, "/DCIM/100MEDIA/");
    EXPECT_TRUE(p->folderRelative);
    // The stored root has neither the surrounding spaces nor the trailing separator.
    EXPECT_EQ(p->scanRoot, path("card"));
    EXPECT_EQ(formatKind(p->kind), QString::fromUtf16(kKindPhoto));
    // 57/60 = 0.95 and 32/60 = 0.5333, so 113°57' and 22°32' give "113.9500,22.5333".
    EXPECT_EQ(formatPosition(p->position), "113.9500,22.5333");
    EXPECT_EQ(formatShootingTime(p->shootingTime), "2016/05/01 10:20:30");
    EXPECT_EQ(cat.sourcePath(0), photo);

    const ListRow &r1 = cat.list().row(1);
    EXPECT_EQ(cat.list().caption(1), "clip0001.MOV");
    EXPECT_EQ(r1.image, kIconVideo);
    EXPECT_EQ(cat.list().subItem(1, 0), QString::fromUtf16(kKindVideo));
    EXPECT_EQ(cat.list().subItem(1, 1), ".50");
    EXPECT_EQ(cat.list().subItem(1, 2), "...");
    // The video's time is its record's clock, not the file's.
    EXPECT_EQ(cat.list().subItem(1, 3), "2016/05/01 10:20:30");
    const MediaItem *v = cat.item("clip0001.MOV2016/05/01 10:20:30");
    ASSERT_NE(v, nullptr);
    // The position is the longitude and latitude of the sidecar's GPS entry, in that order.
    EXPECT_EQ(formatPosition(v->position), "113.9542,22.5398");
    EXPECT_EQ(formatKind(v->kind), QString::fromUtf16(kKindVideo));
    EXPECT_EQ(cat.sourcePath(1), video);
}

// One video has no sidecar, and the other has a sidecar with no GPS entry. Both are still added,
// each with position 0,0.
TEST_F(ScanTest, VideoWithoutUsableSidecarHasNoPosition)
{
    const QString a = path("v/a.MP4"), b = path("v/b.mov");
    ASSERT_TRUE(writeBytes(a, "x"));
    ASSERT_TRUE(writeBytes(b, "x"));
    ASSERT_TRUE(writeBytes(path("v/b.SRT"), "1\r\n2\r\n3\r\n"));
    Catalogue cat;
    ASSERT_EQ(addMediaFiles(cat, {a, b}, root(), nullptr).added, 2);
    for (int r = 0; r < 2; ++r)
        EXPECT_EQ(formatPosition(cat.itemForRow(r)->position), "0.0000,0.0000");
}

// Folders below the root are stored relative to it, others in full; paths always come back.
TEST_F(ScanTest, FolderRelativeToRootOnlyBelowIt)
{
    // Each case pairs a file with its expected stored folder and flag. sourcePath must rebuild a
    // path that exists whether the folder is relative or full.
    const QString card = path("card");
    const struct
    {
        QString file;
        QString folder;
        bool relative;
    } cases[] = {
        {card + "/a.mov", "/", true},
        {card + "/DCIM/100/b.mov", "/DCIM/100/", true},
        // A sibling whose name starts with the root's is not below it.
        {path("card2/c.mov"), path("card2/"), false},
        // The root's text inside another folder's path stays (it used to be cut out).
        {path("x") + card + "/d.mov", path("x") + card + "/", false},
    };
    QStringList files;
    for (const auto &c : cases) {
        ASSERT_TRUE(writeBytes(c.file, "x"));
        files << c.file;
    }
    Catalogue cat;
    // The root is given without a trailing separator, and the sibling "card2" still does not count
    // as below it.
    ASSERT_EQ(addMediaFiles(cat, files, card, nullptr).added, int(std::size(cases)));
    for (const auto &c : cases) {
        const int r = rowOf(cat, c.file);
        ASSERT_GE(r, 0) << c.file.toStdString();
        const MediaItem *d = cat.itemForRow(r);
        EXPECT_EQ(d->folder, c.folder);
        EXPECT_EQ(d->folderRelative, c.relative);
        EXPECT_TRUE(QFile::exists(cat.sourcePath(r)));
    }

    // No root (files dropped before a source folder was chosen): every folder in full.
    const QString e = path("other/e.mov");
    ASSERT_TRUE(writeBytes(e, "x"));
    ASSERT_EQ(addMediaFiles(cat, {e}, "", nullptr).added, 1);
    // The last row is the one just added.
    const MediaItem *d = cat.itemForRow(cat.list().count() - 1);
    EXPECT_EQ(d->folder, path("other/"));
    EXPECT_FALSE(d->folderRelative);

    // Items keep their own root after a scan under another one.
    const QString f = path("card2/f.mov");
    ASSERT_TRUE(writeBytes(f, "x"));
    ASSERT_EQ(addMediaFiles(cat, {f}, path("card2"), nullptr).added, 1);
    // An earlier item still resolves through its own stored root after a scan under another root.
    EXPECT_EQ(cat.sourcePath(rowOf(cat, card + "/DCIM/100/b.mov")), card + "/DCIM/100/b.mov");
    // The new item's folder is relative to card2, the root of its own scan.
    EXPECT_EQ(cat.itemForRow(cat.list().count() - 1)->folder, "/");
}

// The key is the file name plus the shooting time to the second. A and B share a key; C differs by
// name and D by one second. The first file with a key is kept and the later one is counted as
// skipped.
TEST_F(ScanTest, ListedKeysAreSkipped)
{
    ExifTags s;
    s.digitized = "2016:05:01 10:20:30";
    const QString a = path("card/A/P1.JPG"), b = path("card/B/P1.JPG");
    const QString c = path("card/B/P2.JPG"); // another name, same second
    ExifTags later = s;
    later.digitized = "2016:05:01 10:20:31";
    const QString d = path("card/C/P1.JPG"); // same name, another second
    // The fourth argument differs per file, and files that share a key are still skipped.
    ASSERT_TRUE(writeExifPhoto(a, s, {}, 1));
    ASSERT_TRUE(writeExifPhoto(b, s, {}, 2));
    ASSERT_TRUE(writeExifPhoto(c, s, {}, 3));
    ASSERT_TRUE(writeExifPhoto(d, later, {}, 4));

    Catalogue cat;
    ScanResult res = addMediaFiles(cat, {a, b, c, d}, path("card"), nullptr);
    EXPECT_EQ(res.added, 3);
    EXPECT_EQ(res.skipped, 1);
    // The first file of a key wins.
    EXPECT_EQ(cat.item("P1.JPG2016/05/01 10:20:30")->folder, "/A/");
    EXPECT_EQ(rowOf(cat, b), -1);

    // The same folder scanned again adds nothing.
    QStringList all;
    // The recursive listing finds all four files, including B, which was skipped before.
    listFilesRecursive(path("card"), QString::fromUtf16(kScanExtFilter), all);
    res = addMediaFiles(cat, all, path("card"), nullptr);
    EXPECT_EQ(res.found, 4);
    EXPECT_EQ(res.added, 0);
    EXPECT_EQ(res.skipped, 4);
    EXPECT_EQ(cat.list().count(), 3);
    // Neither the rows nor the stored records grow on a rescan, so no duplicate record is made.
    EXPECT_EQ(cat.items().size(), 3u);

    // In the other order the other copy is the one listed.
    Catalogue other;
    EXPECT_EQ(addMediaFiles(other, {b, a}, path("card"), nullptr).added, 1);
    EXPECT_EQ(other.item("P1.JPG2016/05/01 10:20:30")->folder, "/B/");
}

// The bad file is tried between two good ones. The scan stops at the bad file: the first file
// stays added and the third is never reached. This happens whether the file is missing, is a
// folder with a photo extension, or is a missing video.
TEST_F(ScanTest, FileThatCannotBeOpenedEndsTheScan)
{
    const QString good = path("a/good.JPG"), good2 = path("a/good2.JPG");
    ASSERT_TRUE(writeExifPhoto(good, std::nullopt, {}, 1));
    ASSERT_TRUE(writeExifPhoto(good2, std::nullopt, {}, 2));
    ASSERT_TRUE(QDir().mkpath(path("a/folder.jpg")));
    const QString missing = path("a/missing.JPG");
    for (const QString &bad : {missing, path("a/folder.jpg"), path("a/gone.MOV")}) {
        Catalogue cat;
        const ScanResult res = addMediaFiles(cat, {good, bad, good2}, root(), nullptr);
        // The status and the error text together name the file that failed.
        EXPECT_EQ(res.status, ScanResult::OpenFailed) << bad.toStdString();
        EXPECT_TRUE(res.errorText.contains(bad)) << res.errorText.toStdString();
        EXPECT_EQ(res.added, 1);
        ASSERT_EQ(cat.list().count(), 1);
        EXPECT_EQ(cat.sourcePath(0), good);
    }
}

// The creation time must fall between the clock readings taken before and after the write. It must
// also be in local time, and it must be invalid for a missing file.
TEST_F(ScanTest, FileCreationTimeIsWhenTheFileArrived)
{
    const QDateTime before = QDateTime::currentDateTime();
    const QString p = path("new.JPG");
    // The 2016 time given to the writer must not show up as the creation time.
    ASSERT_TRUE(writeExifPhoto(p, std::nullopt, QDateTime(QDate(2016, 5, 1), QTime(10, 0))));
    const QDateTime after = QDateTime::currentDateTime();
    const QDateTime created = fileCreationTime(p);
    ASSERT_TRUE(created.isValid());
    // File systems stamp with a coarse clock: allow a second either side.
    EXPECT_GE(created, before.addSecs(-1));
    EXPECT_LE(created, after.addSecs(1));
    EXPECT_EQ(created.timeSpec(), Qt::LocalTime);
    EXPECT_FALSE(fileCreationTime(path("missing.JPG")).isValid());
}

// The filter compares each file's creation time. It does not use the 2016 shooting time or the
// 2020 last-write time. The third filter field is the moment "today" is judged from, and the
// second is the since text. Every file left out is counted in filteredOut, so added plus
// filteredOut is always 2.
TEST_F(ScanTest, TimeFilterComparesCreationTime)
{
    ExifTags s;
    s.digitized = "2016:05:01 10:20:30"; // shot years ago, copied now
    const QString photo = path("f/P1.JPG"), video = path("f/clip.MOV");
    ASSERT_TRUE(writeExifPhoto(photo, s));
    ASSERT_TRUE(writeBytes(video, "v"));
    ASSERT_TRUE(setMtime(video, fixedMtime()));
    // The earliest and latest creation times bound both files, so each since case holds for both.
    const QDateTime born = std::min(fileCreationTime(photo), fileCreationTime(video));
    const QDateTime lastBorn = std::max(fileCreationTime(photo), fileCreationTime(video));
    ASSERT_TRUE(born.isValid());
    // Since texts are written in the format the list uses for times.
    const QString fmt = QString::fromUtf16(kShootingTimeFormat);
    const QStringList paths{photo, video};

    const struct
    {
        const char *name;
        ScanFilter filter;
        int added;
    } cases[] = {
        {"all", {ScanFilter::All, {}, {}}, 2},
        {"today", {ScanFilter::Today, {}, lastBorn}, 2},
        // Seen from the next day, the files were created before midnight.
        {"today, seen tomorrow", {ScanFilter::Today, {}, born.addDays(1)}, 0},
        {"since before creation", {ScanFilter::Since, born.addSecs(-60).toString(fmt), {}}, 2},
        {"since after creation", {ScanFilter::Since, lastBorn.addSecs(60).toString(fmt), {}}, 0},
        {"since, short form", {ScanFilter::Since, born.addDays(-1).toString(u"yyyy/M/d"_s), {}}, 2},
    };
    for (const auto &c : cases) {
        Catalogue cat;
        const ScanResult res = addMediaFiles(cat, paths, root(), &c.filter);
        EXPECT_EQ(res.status, ScanResult::Done) << c.name;
        EXPECT_EQ(res.added, c.added) << c.name;
        EXPECT_EQ(res.filteredOut, 2 - c.added) << c.name;
        EXPECT_EQ(cat.list().count(), c.added) << c.name;
    }
    Catalogue cat;
    // With a null filter, the same two files are both added.
    EXPECT_EQ(addMediaFiles(cat, paths, root(), nullptr).added, 2);
}

TEST_F(ScanTest, UnparsableSinceTimeEndsBeforeAnyFile)
{
    const QString photo = path("P1.JPG");
    ASSERT_TRUE(writeExifPhoto(photo, std::nullopt));
    for (const char *text : {"", "yesterday", "2016-05-01 10:00:00", "2016/13/01 10:00:00",
                             "2016/05/01 25:00:00", "2016/05/01 10:00:00 extra"}) {
        Catalogue cat;
        const ScanFilter f{ScanFilter::Since, QString::fromLatin1(text), {}};
        // The time text must be rejected before any file is handled. The callback count proves
        // that no progress was reported and no file was reached.
        int progressCalls = 0;
        // A missing file would end the scan too; the time text is checked first.
        const ScanResult res = addMediaFiles(cat, {photo, path("missing.JPG")}, root(), &f,
                                             [&](int, int) { ++progressCalls; });
        // Every bad text gives the same status and the same fixed message.
        EXPECT_EQ(res.status, ScanResult::BadTimeFormat) << text;
        EXPECT_EQ(res.errorText, "错误的时间格式");
        EXPECT_EQ(res.added, 0);
        EXPECT_EQ(progressCalls, 0);
        EXPECT_EQ(cat.list().count(), 0);
    }
}

// The date is written with slashes, and the time may be left out or given without seconds. Numbers
// need no zero padding, and surrounding spaces are trimmed. An impossible calendar date such as
// February 30 gives an invalid result.
TEST(ParseScanTimeTest, AcceptedForms)
{
    const QDateTime full(QDate(2016, 5, 1), QTime(9, 5, 7));
    EXPECT_EQ(parseScanTime("2016/05/01 09:05:07"), full);
    EXPECT_EQ(parseScanTime(" 2016/5/1 9:5:7 "), full);
    EXPECT_EQ(parseScanTime("2016/05/01 09:05"), QDateTime(QDate(2016, 5, 1), QTime(9, 5)));
    EXPECT_EQ(parseScanTime("2016/05/01"), QDateTime(QDate(2016, 5, 1), QTime(0, 0)));
    EXPECT_FALSE(parseScanTime("2016/02/30 10:00:00").isValid());
}

} // namespace
