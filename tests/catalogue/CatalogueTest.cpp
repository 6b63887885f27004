/*
 * Tests the list model's cell texts, text comparison, sorting, row keys and pending rows, the
 * split of a resolved place into pieces, position parsing, and the catalogue's source paths and
 * wrap-around search for the next item of given extensions. Records come from makeRecord, and
 * addItem fills in the scan fields before the catalogue takes ownership.
 */
#include "catalogue/Catalogue.h"
#include "catalogue/MediaListModel.h"
#include "tests/support/TestRecords.h"

#include <functional>
#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Adds a row and its record, the way a scan does.
void addItem(Catalogue &cat, const QString &name, const QDateTime &time, const QString &root,
             const QString &spath, bool relative)
{
    auto d = makeRecord(name, time);
    d->scanRoot = root;
    d->folder = spath;
    // A relative folder is joined onto the scan root by sourcePath; an absolute one is used on its
    // own.
    d->folderRelative = relative;
    cat.addItem(std::move(d));
}

QStringList column(const MediaListModel &m, int c)
{
    QStringList out;
    for (int i = 0; i < m.count(); ++i)
        out << m.cellText(i, c);
    return out;
}

} // namespace

TEST(MediaListModel, CompareFoldsOnlyAsciiLetters)
{
    // Only the sign of compareTexts is checked, as normalized below. Folding maps a-z onto A-Z, so
    // "_" (0x5F) compares above "a" once "a" becomes 0x41. Digits compare as characters: "10.00"
    // is below "9.00" because '1' < '9', and ".50" is lowest because '.' (0x2E) is below '1'. "é"
    // (U+00E9) stays above "É" (U+00C9) because nothing beyond a-z is folded.
    struct Case
    {
        const char16_t *a, *b;
        int sign;
    } cases[] = {
        {u"abc", u"ABC", 0},
        {u"a", u"B", -1},
        {u"Z", u"a", 1}, // plain code order would
                         // put "Z" first
        {u"_", u"a", 1}, // '_' (0x5F) lies between 'Z' and 'a': folded 'A' is smaller
        {u"é", u"É", 1}, // no folding beyond a-z
        {u"10.00", u"9.00", -1},
        {u".50", u"10.00", -1},
        {u"ab", u"abc", -1},
        {u"", u"", 0},
    };
    for (const Case &c : cases) {
        const int r =
            MediaListModel::compareTexts(QString::fromUtf16(c.a), QString::fromUtf16(c.b));
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << QString::fromUtf16(c.a).toStdString() << " vs "
                                             << QString::fromUtf16(c.b).toStdString();
    }
}

TEST(MediaListModel, EachColumnFormatsItsRecordField)
{
    // A UTC time is expected in its own UTC fields, so 09:05:07 is shown without conversion to
    // local time.
    const QDateTime exifTime(QDate(2016, 5, 1), QTime(9, 5, 7), Qt::UTC);
    // A local file time that falls in no zone's gap is shown by its local fields.
    const QDateTime fileTime(QDate(2023, 12, 31), QTime(23, 59, 59), Qt::LocalTime);
    struct Case
    {
        const char *what;
        std::function<void(MediaItem &)> set;
        int column;
        QString text;
    } cases[] = {
        {"name", [](MediaItem &d) { d.fileName = u"ZOR 0001.JPG"_s; }, kColName, u"ZOR 0001.JPG"_s},
        {"photo", [](MediaItem &d) { d.kind = MediaKind::Photo; }, kColKind, u"图片"_s},
        {"video", [](MediaItem &d) { d.kind = MediaKind::Video; }, kColKind, u"视频"_s},
        {"size", [](MediaItem &d) { d.sizeText = u"12.34"_s; }, kColSize, u"12.34"_s},
        {"pending", [](MediaItem &d) { d.place = ItemPlace::pending(); }, kColPlace, u"..."_s},
        {"asked to wait", [](MediaItem &d) { d.place = ItemPlace::askedToWait(); }, kColPlace,
         u"..."_s},
        {"unknown", [](MediaItem &d) { d.place = ItemPlace::unknown(); }, kColPlace, u"未知"_s},
        {"resolved",
         [](MediaItem &d) { d.place = ItemPlace::resolved(u"遂宁市 船山区 灵泉街道"_s); },
         kColPlace, u"遂宁市 船山区 灵泉街道"_s},
        {"typed", [](MediaItem &d) { d.place = ItemPlace::typed(u"默认"_s); }, kColPlace,
         u"默认"_s},
        {"typed blanks", [](MediaItem &d) { d.place = ItemPlace::typed(u""_s); }, kColPlace, u""_s},
        {"typed pending", [](MediaItem &d) { d.place = ItemPlace::typed(u" ... "_s); }, kColPlace,
         u"..."_s},
        {"exif time", [&](MediaItem &d) { d.shootingTime = exifTime; }, kColTime,
         u"2016/05/01 09:05:07"_s},
        {"file time", [&](MediaItem &d) { d.shootingTime = fileTime; }, kColTime,
         u"2023/12/31 23:59:59"_s},
        {"no time", [](MediaItem &d) { d.shootingTime = {}; }, kColTime, u""_s},
        {"not exported", [](MediaItem &d) { d.exportPercent.reset(); }, kColStatus, u""_s},
        {"started", [](MediaItem &d) { d.exportPercent = 0; }, kColStatus, u"0"_s},
        {"copying", [](MediaItem &d) { d.exportPercent = 45; }, kColStatus, u"45"_s},
        {"done", [](MediaItem &d) { d.exportPercent = 100; }, kColStatus, u"100"_s},
    };
    // Each case starts a fresh one-row model so no case sees another's field; cellText and the
    // model's display data must give the same text.
    for (const Case &c : cases) {
        MediaListModel m;
        auto d = makeRecord(u"P.JPG"_s, recordTime(0));
        c.set(*d);
        m.addRow(d);
        EXPECT_EQ(m.cellText(0, c.column), c.text) << c.what;
        EXPECT_EQ(m.index(0, c.column).data().toString(), c.text) << c.what;
    }
}

TEST(MediaListModel, PositionsAreWrittenAsRead)
{
    struct Case
    {
        const char *text;
        const char *shown; // nullptr: as given
        bool none;
    } cases[] = {
        {"104.0632,30.6595", nullptr, false},
        {"-0.5000,51.4779", nullptr, false},
        {"120.150337,30.260517", nullptr, false}, // a record's own digits
        {"113.95,22.5", nullptr, false},
        {"0.0000,0.0000", nullptr, true},
        {"0.0000,51.4779", nullptr, false}, // one zero is still a position
        {"181.0000,30.0000", "0.0000,0.0000", true},
        {"abc", "0.0000,0.0000", true},
    };
    for (const Case &c : cases) {
        const QString text = QString::fromLatin1(c.text);
        const std::optional<GeoPosition> p = positionFromText(text);
        EXPECT_EQ(!p.has_value(), c.none) << c.text;
        EXPECT_EQ(formatPosition(p), c.shown ? QString::fromLatin1(c.shown) : text) << c.text;
    }
}

TEST(MediaListModel, PlaceEditsAndExportProgressChangeOnlyTheirCell)
{
    MediaListModel m;
    m.addRow(makeRecord(u"P.JPG"_s, recordTime(0)));
    std::vector<int> changed;
    // Each change must signal a single cell, so the first and last index are the same.
    QObject::connect(&m, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex &a, const QModelIndex &b) {
                         EXPECT_EQ(a, b);
                         changed.push_back(a.column());
                     });
    m.setPlace(0, ItemPlace::typed(u"我的家"_s));
    m.setPlace(0, ItemPlace::typed(u"我的家"_s)); // no change: no signal
    m.setExportPercent(0, 16);
    // Two signals, not three: the repeated identical place sent nothing.
    EXPECT_EQ(changed, (std::vector<int>{kColPlace, kColStatus}));
    EXPECT_EQ(m.record(0).place, ItemPlace::typed(u"我的家"_s));
    EXPECT_EQ(m.record(0).exportPercent, 16);
    // The key is the scan's and does not follow a place.
    EXPECT_EQ(m.rowKey(0), u"P.JPG2016/05/01 10:20:00"_s);
    // A typed place other than "..." is not waiting for resolution.
    EXPECT_TRUE(m.pendingRows().empty());
}

TEST(ItemPlace, PiecesOfAResolvedPlace)
{
    // The first space-separated word is the city and the second the district; everything after
    // them, inner spaces included, is the street. A leading space leaves the city empty, and a
    // single word has no district or street.
    struct Case
    {
        const char16_t *text;
        const char16_t *city, *district, *street;
    } cases[] = {
        {u"遂宁市 船山区 灵泉街道", u"遂宁市", u"船山区", u"灵泉街道"},
        {u"成都市 武侯区 玉林 北路", u"成都市", u"武侯区", u"玉林 北路"},
        {u" 船山区 灵泉街道", u"", u"船山区", u"灵泉街道"},
        {u"遂宁市", u"遂宁市", u"", u""},
    };
    for (const Case &c : cases) {
        const ItemPlace p = ItemPlace::resolved(QString::fromUtf16(c.text));
        EXPECT_EQ(p.city(), QString::fromUtf16(c.city));
        EXPECT_EQ(p.district(), QString::fromUtf16(c.district));
        EXPECT_EQ(p.street(), QString::fromUtf16(c.street));
    }
    // Only a resolved place is split; a typed one has no pieces.
    EXPECT_EQ(ItemPlace::typed(u"遂宁市 船山区 灵泉街道"_s).city(), QString());
}

TEST(MediaListModel, SortsSizesAsTextBothWays)
{
    MediaListModel m;
    for (const char *size : {"9.00", "10.00", ".50", "1,536.00"})
        m.addRow(
            makeRecord(u"f%1.JPG"_s.arg(size), recordTime(0), {}, {}, QString::fromLatin1(size)));
    // Ascending text order is ".50", "1,536.00", "10.00", "9.00": '.' sorts below the digits, and
    // "1," is below "10" because ',' (0x2C) is below '0' (0x30).
    m.sortRows(kColSize, 1);
    EXPECT_EQ(column(m, kColSize), (QStringList{".50", "1,536.00", "10.00", "9.00"}));
    m.sortRows(kColSize, -1);
    EXPECT_EQ(column(m, kColSize), (QStringList{"9.00", "10.00", "1,536.00", ".50"}));
}

// The time column sorts as its texts do, the empty text of a row without time first.
TEST(MediaListModel, SortsTimesAsTheirTexts)
{
    MediaListModel m;
    // Row i gets times[i]. The fourth time differs from the first only by milliseconds, which the
    // shown text drops, so the two rows tie.
    const QDateTime times[] = {
        QDateTime(QDate(2016, 5, 1), QTime(10, 20, 30), Qt::UTC),
        QDateTime(),
        QDateTime(QDate(2015, 12, 31), QTime(23, 59, 59), Qt::UTC),
        QDateTime(QDate(2016, 5, 1), QTime(10, 20, 30, 900), Qt::UTC), // same text as the first
        QDateTime(QDate(2016, 5, 1), QTime(9, 0), Qt::LocalTime),
    };
    for (int i = 0; i < int(std::size(times)); ++i)
        m.addRow(makeRecord(u"f%1.JPG"_s.arg(i), times[i]));
    for (const int way : {1, -1}) {
        QStringList expected = column(m, kColTime);
        // The expected order is built from the rows' current texts with the same comparison, so
        // the check does not depend on how each time is written.
        std::stable_sort(expected.begin(), expected.end(), [&](const QString &a, const QString &b) {
            return MediaListModel::compareTexts(a, b) * way < 0;
        });
        m.sortRows(kColTime, way);
        EXPECT_EQ(column(m, kColTime), expected) << way;
    }
    // Equal texts keep their order (the sort is stable).
    m.sortRows(kColName, 1);
    // After the name sort the rows run f0 to f4. Ascending time puts f1's empty text first, then
    // f2 (2015) and f4 (09:00), then the tied f0 and f3 in their earlier order.
    m.sortRows(kColTime, 1);
    EXPECT_EQ(column(m, kColName),
              (QStringList{u"f1.JPG"_s, u"f2.JPG"_s, u"f4.JPG"_s, u"f0.JPG"_s, u"f3.JPG"_s}));
    m.sortRows(kColName, 1);
    // Descending keeps the tie in the same f0, f3 order, so the result is not a plain reversal of
    // the ascending one.
    m.sortRows(kColTime, -1);
    EXPECT_EQ(column(m, kColName),
              (QStringList{u"f0.JPG"_s, u"f3.JPG"_s, u"f4.JPG"_s, u"f2.JPG"_s, u"f1.JPG"_s}));
}

TEST(MediaListModel, RowKeysAndPendingRowsFollowChanges)
{
    MediaListModel m;
    m.addRow(makeRecord(u" P1.JPG "_s, recordTime(30)));
    m.addRow(makeRecord(u"V1.MOV"_s, recordTime(31), {}, ItemPlace::unknown()));
    m.addRow(makeRecord(u"P2.JPG"_s, recordTime(32), {}, ItemPlace::typed(u" ... "_s)));
    // Keys and lookups are both trimmed but not case-folded, so the lowercase name does not match.
    EXPECT_TRUE(m.hasRowKey(u"P1.JPG2016/05/01 10:20:30"_s));
    EXPECT_TRUE(m.hasRowKey(u"  P1.JPG2016/05/01 10:20:30 "_s));
    EXPECT_FALSE(m.hasRowKey(u"p1.jpg2016/05/01 10:20:30"_s));
    // The default place from makeRecord and the typed " ... " both count as pending; an unknown
    // place does not.
    EXPECT_EQ(m.pendingRows(), (std::set<int>{0, 2}));

    m.setPlace(0, ItemPlace::resolved(u"成都市 锦江区 春熙路"_s));
    EXPECT_EQ(m.pendingRows(), (std::set<int>{2}));
    m.sortRows(kColName, -1); // P2, P1, V1 -> V1, P2, P1
    EXPECT_EQ(m.caption(0), u"V1.MOV"_s);
    // The pending set follows its row through a sort: P2 moves to row 1.
    EXPECT_EQ(m.pendingRows(), (std::set<int>{1}));
    // Removing rows 1 and 0 drops P2 and V1, their keys with them, and leaves the resolved P1.
    m.removeRowsAt({1, 0});
    EXPECT_EQ(m.count(), 1);
    EXPECT_TRUE(m.pendingRows().empty());
    EXPECT_FALSE(m.hasRowKey(u"P2.JPG2016/05/01 10:20:32"_s));
    m.clear();
    EXPECT_FALSE(m.hasRowKey(u"P1.JPG2016/05/01 10:20:30"_s));
}

TEST(Catalogue, SourcePathKeepsItsScanRoot)
{
    Catalogue cat;
    addItem(cat, u"P1.JPG"_s, recordTime(30), u"/media/a/DCIM"_s, u"/100MEDIA/"_s, true);
    addItem(cat, u"V1.MOV"_s, recordTime(31), u"/media/a/DCIM"_s, u"/elsewhere/x/"_s, false);
    EXPECT_EQ(cat.sourcePath(0), u"/media/a/DCIM/100MEDIA/P1.JPG"_s);
    EXPECT_EQ(cat.sourcePath(1), u"/elsewhere/x/V1.MOV"_s);
    // A row whose record is gone has no path.
    cat.list().addRow(makeRecord(u"X.JPG"_s, recordTime(0)));
    EXPECT_EQ(cat.sourcePath(2), QString());
    cat.clearItems();
    EXPECT_EQ(cat.sourcePath(0), QString());
    // clearItems drops only the records; the list keeps its rows.
    EXPECT_EQ(cat.list().count(), 3); // the rows stay
}

TEST(Catalogue, NextItemRowWrapsAroundAndTriesItselfLast)
{
    Catalogue cat;
    const char *names[] = {"a.JPG", "b.MOV", "c.mp4", "d.jpg", "e.MOV"};
    // Rows 0 and 3 match ".jpg" whatever the case of their extensions, and rows 1, 2 and 4 match
    // ".mov|.mp4".
    for (int i = 0; i < 5; ++i)
        addItem(cat, QString::fromLatin1(names[i]), recordTime(i), u"/r"_s, u"/"_s, true);
    struct Case
    {
        const char *ext;
        int index, dir, expected;
    } cases[] = {
        {".jpg", 0, 1, 3},      {".jpg", 3, 1, 0},      {".jpg", 0, 0, 3},
        {".jpg", 3, 0, 0},      {".mov|.mp4", 4, 1, 1}, {".mov|.mp4", 1, 0, 4},
        {".mov|.mp4", 2, 1, 4}, {".png", 2, 1, -1},     {".jpg|.x|.y|.z", 4, 1, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(cat.nextItemRow(QString::fromLatin1(c.ext), c.index, c.dir), c.expected)
            << c.ext << " from " << c.index << " dir " << c.dir;

    Catalogue single;
    addItem(single, u"only.jpg"_s, recordTime(0), u"/r"_s, u"/"_s, true);
    addItem(single, u"v.mov"_s, recordTime(2), u"/r"_s, u"/"_s, true);
    // With no other photo, the search comes back around to the starting row and returns it.
    EXPECT_EQ(single.nextItemRow(u".jpg"_s, 0, 1), 0); // the only photo is itself
    EXPECT_EQ(single.nextItemRow(u".jpg"_s, 0, 0), 0);
}

TEST(Catalogue, ExtInListIsExact)
{
    const QStringList exts{".mov", ".mp4"};
    EXPECT_TRUE(extInList(2, exts, u".mp4"_s));
    // With a count of 1 the test expects only ".mov" to be looked at, so ".mp4" is not found; the
    // match is also case-sensitive.
    EXPECT_FALSE(extInList(1, exts, u".mp4"_s));
    EXPECT_FALSE(extInList(2, exts, u".MP4"_s));
    // A dot in a folder name is not an extension; the file's extension comes back in lowercase.
    EXPECT_EQ(lowerExt(u"/a.b/c"_s), QString());
    EXPECT_EQ(lowerExt(u"/a/C.JPG"_s), u".jpg"_s);
}
