// The caption line's date format and place key, and the sizes the loader decodes at.
#include "preview/PhotoCaption.h"
#include "catalogue/Catalogue.h"
#include "catalogue/Scan.h"
#include "location/Geocoder.h"
#include "metadata/PhotoMeta.h"
#include "preview/PhotoLoader.h"
#include "tests/support/PhotoWriter.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QTemporaryDir>

using namespace Qt::Literals::StringLiterals;

namespace {

TEST(PhotoCaption, DateFormatIsShortDateAndLongTimeWithoutZone)
{
    struct Case
    {
        QLocale locale;
        QString format;
        QString text;
    } cases[] = {
        {QLocale(QLocale::Chinese, QLocale::China), u"yyyy/M/d HH:mm:ss"_s, u"2016/5/1 09:05:07"_s},
        {QLocale::c(), u"d MMM yyyy HH:mm:ss"_s, u"1 May 2016 09:05:07"_s},
        {QLocale(QLocale::English, QLocale::UnitedStates), u"M/d/yy h:mm:ss AP"_s,
         u"5/1/16 9:05:07 AM"_s},
        {QLocale(QLocale::German, QLocale::Germany), u"dd.MM.yy HH:mm:ss"_s,
         u"01.05.16 09:05:07"_s},
    };
    PhotoMeta meta;
    meta.digitizedDate = QDate(2016, 5, 1);
    meta.digitizedTime = QTime(9, 5, 7);
    for (const Case &c : cases) {
        EXPECT_EQ(photoDateFormat(c.locale), c.format) << c.locale.name().toStdString();
        EXPECT_EQ(photoDateText(meta, c.locale), c.text) << c.locale.name().toStdString();
    }
    EXPECT_EQ(photoDateText(PhotoMeta{}, QLocale::c()), QString());
}

// The place key of a photo is the key the location pass stores its place under: the cell key of
// the position text the scan makes of it. Each photo is scanned and the two keys compared.
TEST(PhotoCaption, PlaceKeyIsTheLocationPassKey)
{
    initPhotoMetaReader();
    using R = ExifTags::Rationals;
    struct Case
    {
        QString name;
        R lat, lon;
        std::string latRef, lonRef;
        QString key;
    } cases[] = {
        {u"dms.JPG"_s, dmsRationals(22, 31, 5328), dmsRationals(113, 56, 5760), "N", "E",
         u"113562231"_s},
        // Decimal degrees in one rational: its text form "1139516/10000" matches no stored key.
        {u"decimal.JPG"_s, R{{225348, 10000}, {0, 1}, {0, 1}}, R{{1139516, 10000}, {0, 1}, {0, 1}},
         "N", "E", u"113572232"_s},
        {u"minutes.JPG"_s, R{{22, 1}, {3208, 100}, {0, 1}}, R{{113, 1}, {5709, 100}, {0, 1}}, "N",
         "E", u"113572232"_s},
        {u"southwest.JPG"_s, R{{346037, 10000}, {0, 1}, {0, 1}}, R{{583816, 10000}, {0, 1}, {0, 1}},
         "S", "W", u"-58-22-34-36"_s},
        {u"south.JPG"_s, dmsRationals(33, 52, 760), dmsRationals(151, 12, 3348), "S", "E",
         u"15112-33-52"_s},
        {u"none.JPG"_s, {}, {}, "", "", QString()},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QStringList paths;
    for (const Case &c : cases) {
        ExifTags tags;
        tags.digitized = "2016:05:01 10:00:00";
        tags.latitude = c.lat;
        tags.longitude = c.lon;
        tags.latitudeRef = c.latRef;
        tags.longitudeRef = c.lonRef;
        paths << dir.filePath(c.name);
        ASSERT_TRUE(writeExifPhoto(paths.back(), tags));
    }
    Catalogue catalogue;
    ASSERT_EQ(addMediaFiles(catalogue, paths, dir.path(), nullptr).added, int(std::size(cases)));
    for (int row = 0; row < catalogue.list().count(); ++row) {
        const MediaItem *item = catalogue.itemForRow(row);
        ASSERT_TRUE(item);
        const Case *c = std::find_if(std::begin(cases), std::end(cases),
                                     [&](const Case &x) { return x.name == item->fileName; });
        ASSERT_NE(c, std::end(cases));
        const QString key = photoPlaceKey(readPhotoMeta(catalogue.sourcePath(row)));
        EXPECT_EQ(key, c->key) << c->name.toStdString();
        if (const auto &pos = item->position; pos && !c->key.isEmpty()) {
            EXPECT_EQ(key, cellKey(pos->lon, pos->lat)) << c->name.toStdString();
        }
    }
}

TEST(PhotoLoaderSizes, FitAndReducedDecodeSizes)
{
    struct Case
    {
        QSize photo, view, fit, reduced;
    } cases[] = {
        // A 20-megapixel photo in a window of a 1920x1080 screen: a quarter is enough.
        {{5472, 3648}, {1342, 772}, {1158, 772}, {1368, 912}},
        {{5472, 3648}, {558, 562}, {558, 372}, {684, 456}},
        {{5472, 3648}, {1918, 1044}, {1566, 1044}, {2736, 1824}},
        // Shown at more than half its size: only the full decode is large enough.
        {{5472, 3648}, {3000, 2500}, {3000, 2000}, {}},
        // Smaller than the view: never enlarged, decoded whole.
        {{640, 480}, {800, 600}, {640, 480}, {}},
        {{1600, 1200}, {558, 562}, {558, 419}, {800, 600}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(fitSize(c.photo, c.view), c.fit);
        EXPECT_EQ(reducedDecodeSize(c.photo, c.fit), c.reduced);
    }
}

} // namespace
