/*
 * Checks that each index below kIconCount gives a 16×16 pixmap with an alpha channel. Each pixmap
 * must have more than 30 fully opaque pixels and at least one fully transparent pixel, and must
 * differ from every earlier index's image. The icon for the same index must offer the same image
 * at 16×16. Indices out of range give null results, and repeated calls give equal images.
 */
#include "app/AppIcons.h"

#include <gtest/gtest.h>
#include <QImage>

TEST(AppIcons, NineDistinctImagesWithAlpha)
{
    QList<QImage> images;
    for (int i = 0; i < kIconCount; ++i) {
        SCOPED_TRACE(i);
        const QPixmap pixmap = appPixmap(i);
        ASSERT_FALSE(pixmap.isNull());
        EXPECT_EQ(pixmap.size(), QSize(16, 16));
        EXPECT_TRUE(pixmap.hasAlphaChannel());
        // Converted to ARGB32 so that the pixel reads and image comparisons do not depend on the
        // pixmap's native format.
        const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
        int opaque = 0, transparent = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const int alpha = qAlpha(image.pixel(x, y));
                opaque += alpha == 255;
                transparent += alpha == 0;
            }
        // A picture on a see-through background.
        EXPECT_GT(opaque, 30);
        EXPECT_GT(transparent, 0);
        // Each image is compared with every earlier one, so any two equal indices fail, not just
        // neighbours.
        for (qsizetype j = 0; j < images.size(); ++j)
            EXPECT_NE(image, images[j]) << "same as image " << j;
        images.append(image);

        const QIcon icon = appIcon(i);
        ASSERT_FALSE(icon.isNull());
        EXPECT_TRUE(icon.availableSizes().contains(QSize(16, 16)));
        EXPECT_EQ(icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32), image);
    }
}

TEST(AppIcons, OutOfRangeIndexGivesNothing)
{
    // Covers one below the range, the first index past its end, and a value far beyond it.
    for (const int index : {-1, int(kIconCount), 100}) {
        SCOPED_TRACE(index);
        EXPECT_TRUE(appPixmap(index).isNull());
        EXPECT_TRUE(appIcon(index).isNull());
    }
}

TEST(AppIcons, RepeatedCallsGiveTheSameImage)
{
    EXPECT_EQ(appPixmap(kIconSettings).toImage(), appPixmap(kIconSettings).toImage());
}
