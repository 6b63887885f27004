// Reading a photo's shooting time and position straight from its Exif block.
#include "metadata/PhotoMeta.h"
#include "tests/support/PhotoWriter.h"

#include <gtest/gtest.h>
#include <QTemporaryDir>

using namespace Qt::Literals::StringLiterals;

TEST(PhotoMetaTest, TagsNoTagsDamageAndMissingFiles)
{
    initPhotoMetaReader();
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());

    ExifTags tags;
    tags.digitized = "2016:05:01 10:20:30";
    // dmsRationals(22, 30, 0) with reference S reads back as -(22 + 30/60) = -22.5, while the
    // longitude 113 + 57/60 = 113.95 stays positive for E.
    tags.latitude = dmsRationals(22, 30, 0);
    tags.latitudeRef = "S";
    tags.longitude = dmsRationals(113, 57, 0);
    tags.longitudeRef = "E";
    const QString tagged = tmp.filePath(u"tagged.jpg"_s);
    ASSERT_TRUE(writeExifPhoto(tagged, tags));
    const PhotoMeta read = readPhotoMeta(tagged);
    EXPECT_EQ(read.outcome, PhotoMeta::Read);
    EXPECT_EQ(read.digitizedDate, QDate(2016, 5, 1));
    EXPECT_EQ(read.digitizedTime, QTime(10, 20, 30));
    EXPECT_DOUBLE_EQ(read.latitude, -22.5);
    EXPECT_DOUBLE_EQ(read.longitude, 113.95);

    const QString plain = tmp.filePath(u"plain.jpg"_s);
    // Passing std::nullopt writes a photo with no tags, and the read still counts as Read, with no
    // digitized time and both coordinates left at 0.0.
    ASSERT_TRUE(writeExifPhoto(plain, std::nullopt));
    const PhotoMeta none = readPhotoMeta(plain);
    EXPECT_EQ(none.outcome, PhotoMeta::Read);
    EXPECT_FALSE(none.hasDigitized());
    EXPECT_EQ(none.latitude, 0.0);
    EXPECT_EQ(none.longitude, 0.0);

    const QString damaged = tmp.filePath(u"damaged.jpg"_s);
    // A hand-built 10-byte APP1 header followed by 20 zero bytes: the file opens, but the reader
    // reports Damaged with a message and no time.
    ASSERT_TRUE(
        writeBytes(damaged, jpegWithApp1(QByteArray("Exif\0\0XX\0*", 10) + QByteArray(20, '\0'))));
    const PhotoMeta bad = readPhotoMeta(damaged);
    EXPECT_EQ(bad.outcome, PhotoMeta::Damaged);
    EXPECT_FALSE(bad.error.isEmpty());
    EXPECT_FALSE(bad.hasDigitized());

    // A path that was never written gives OpenFailed, kept apart from Damaged, and again a
    // non-empty error.
    const PhotoMeta missing = readPhotoMeta(tmp.filePath(u"missing.jpg"_s));
    EXPECT_EQ(missing.outcome, PhotoMeta::OpenFailed);
    EXPECT_FALSE(missing.error.isEmpty());
}
