#include "catalogue/Catalogue.h"
#include "catalogue/MediaListModel.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

std::array<QString, 5> subs(const QString &kind, const QString &size, const QString &place,
                            const QString &time)
{
    return {kind, size, place, time, QString()};
}

// Adds a row and its record, the way a scan does.
void addItem(Catalogue &cat, const QString &name, const QString &time, const QString &root,
             const QString &spath, bool relative, const QString &place = u"..."_s)
{
    const bool photo = name.toLower().endsWith(u".jpg"_s);
    cat.list().addRow(name, subs(photo ? u"图片"_s : u"视频"_s, u".50"_s, place, time),
                      photo ? kIconPhoto : kIconVideo);
    auto d = std::make_unique<MediaItem>();
    d->fileName = name;
    d->shootingTime = time;
    d->scanRoot = root;
    d->folder = spath;
    d->folderRelative = relative;
    cat.insertItem(itemKey(name, time), std::move(d));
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

TEST(MediaListModel, SortsSizesAsTextBothWays)
{
    MediaListModel m;
    for (const char *size : {"9.00", "10.00", ".50", "1,536.00"})
        m.addRow(u"f%1"_s.arg(size), subs(u"图片"_s, QString::fromLatin1(size), u"..."_s, u"t"_s),
                 kIconPhoto);
    m.sortRows(kColSize, 1);
    EXPECT_EQ(column(m, kColSize), (QStringList{".50", "1,536.00", "10.00", "9.00"}));
    m.sortRows(kColSize, -1);
    EXPECT_EQ(column(m, kColSize), (QStringList{"9.00", "10.00", "1,536.00", ".50"}));
}

TEST(MediaListModel, RowKeysAndPendingRowsFollowChanges)
{
    MediaListModel m;
    m.addRow(u" P1.JPG "_s, subs(u"图片"_s, u".50"_s, u"..."_s, u"2016/05/01 10:20:30"_s), 6);
    m.addRow(u"V1.MOV"_s, subs(u"视频"_s, u"1.00"_s, u"未知"_s, u"2016/05/01 10:20:31"_s), 7);
    m.addRow(u"P2.JPG"_s, subs(u"图片"_s, u".50"_s, u" ... "_s, u"2016/05/01 10:20:32"_s), 6);
    EXPECT_TRUE(m.hasRowKey(u"P1.JPG2016/05/01 10:20:30"_s));
    EXPECT_TRUE(m.hasRowKey(u"  P1.JPG2016/05/01 10:20:30 "_s));
    EXPECT_FALSE(m.hasRowKey(u"p1.jpg2016/05/01 10:20:30"_s));
    EXPECT_EQ(m.pendingRows(), (std::set<int>{0, 2}));

    m.setSubItem(0, kSubPlace, u"成都市 锦江区 春熙路"_s);
    EXPECT_EQ(m.pendingRows(), (std::set<int>{2}));
    m.sortRows(kColName, -1); // P2, P1, V1 -> V1, P2, P1
    EXPECT_EQ(m.caption(0), u"V1.MOV"_s);
    EXPECT_EQ(m.pendingRows(), (std::set<int>{1}));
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
    addItem(cat, u"P1.JPG"_s, u"2016/05/01 10:20:30"_s, u"/media/a/DCIM"_s, u"/100MEDIA/"_s, true);
    addItem(cat, u"V1.MOV"_s, u"2016/05/01 10:20:31"_s, u"/media/a/DCIM"_s, u"/elsewhere/x/"_s,
            false);
    EXPECT_EQ(cat.sourcePath(0), u"/media/a/DCIM/100MEDIA/P1.JPG"_s);
    EXPECT_EQ(cat.sourcePath(1), u"/elsewhere/x/V1.MOV"_s);
    // A row whose record is gone has no path.
    cat.list().addRow(u"X.JPG"_s, subs(u"图片"_s, u".50"_s, u"..."_s, u"t"_s), 6);
    EXPECT_EQ(cat.sourcePath(2), QString());
    cat.clearItems();
    EXPECT_EQ(cat.sourcePath(0), QString());
    EXPECT_EQ(cat.list().count(), 3); // the rows stay
}

TEST(Catalogue, NextItemRowWrapsAroundAndTriesItselfLast)
{
    Catalogue cat;
    const char *names[] = {"a.JPG", "b.MOV", "c.mp4", "d.jpg", "e.MOV"};
    for (int i = 0; i < 5; ++i)
        addItem(cat, QString::fromLatin1(names[i]), u"t%1"_s.arg(i), u"/r"_s, u"/"_s, true);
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
    addItem(single, u"only.jpg"_s, u"t"_s, u"/r"_s, u"/"_s, true);
    addItem(single, u"v.mov"_s, u"t2"_s, u"/r"_s, u"/"_s, true);
    EXPECT_EQ(single.nextItemRow(u".jpg"_s, 0, 1), 0); // the only photo is itself
    EXPECT_EQ(single.nextItemRow(u".jpg"_s, 0, 0), 0);
}

TEST(Catalogue, ExtInListIsExact)
{
    const QStringList exts{".mov", ".mp4"};
    EXPECT_TRUE(extInList(2, exts, u".mp4"_s));
    EXPECT_FALSE(extInList(1, exts, u".mp4"_s));
    EXPECT_FALSE(extInList(2, exts, u".MP4"_s));
    EXPECT_EQ(lowerExt(u"/a.b/c"_s), QString());
    EXPECT_EQ(lowerExt(u"/a/C.JPG"_s), u".jpg"_s);
}
