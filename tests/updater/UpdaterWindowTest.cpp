// The window's make-up, its status images and the size texts of the progress line.
#include "tests/updater/UpdaterFixture.h"
#include "updater/StatusImages.h"
#include "updater/UpdateRun.h"

#include <QFrame>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

using namespace Qt::Literals::StringLiterals;

// The cases pin KB as bytes/1024 rounded half to even, and MB with two decimals once the KB figure
// passes 1000: 1025024 bytes is 1001 KB, shown as 1025024/1048576 = 0.9775, "0.98 MB"; 2048000
// gives 1.953, "1.95 MB"; the largest quint32 gives 4095.999…, "4096.00 MB".
TEST(SizeToTextTest, RoundsHalvesToEvenAndSwitchesToMegabytesPast1000KB)
{
    const struct
    {
        quint32 bytes;
        const char *text;
    } cases[] = {
        {0, "0 KB"},
        {511, "0 KB"},
        {512, "0 KB"},  // half of 1 KB: to the even 0
        {1536, "2 KB"}, // 1.5: to the even 2
        {2560, "2 KB"}, // 2.5: to the even 2
        {2561, "3 KB"},
        {500000, "488 KB"},
        {1024000, "1000 KB"},
        {1024000 + 512, "1000 KB"}, // 1000.5: to the even 1000
        {1024000 + 1024, "0.98 MB"},
        {2048000, "1.95 MB"},
        {0xFFFFFFFFu, "4096.00 MB"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sizeToText(c.bytes), QString::fromUtf8(c.text)) << c.bytes;
}

namespace {

// Share of the drawn pixels whose colour is near the given hue (degrees).
double shareOfHue(const QImage &image, int hueFrom, int hueTo)
{
    // Only pixels at least half opaque count as drawn, so faint anti-aliased edges do not dilute
    // the share.
    int drawn = 0;
    int matching = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() < 128)
                continue;
            ++drawn;
            const int hue = c.hsvHue();
            // Low-saturation pixels such as white or grey outlines count as drawn but never as
            // matching, since their hue means little; QColor reports -1 for achromatic colours.
            if (c.hsvSaturation() > 80 && hue >= hueFrom && hue <= hueTo)
                ++matching;
        }
    // A picture with nothing drawn gives 0, failing every share check instead of dividing by zero.
    return drawn ? double(matching) / drawn : 0.0;
}

} // namespace

TEST(StatusImagesTest, FourDistinctPicturesInTheirColours)
{
    QList<QImage> images;
    for (int i = 0; i < 4; ++i) {
        // i runs 0 to 3, and the kStatus constants used below index the same list.
        const QImage image = statusImage(i).toImage();
        ASSERT_EQ(image.size(), QSize(16, 16)) << i;
        EXPECT_EQ(image.pixelColor(0, 15).alpha(), 0) << "a corner stays transparent: " << i;
        images << image;
    }
    // Working and finished share the green range; the pairwise inequality check below still tells
    // them apart.
    EXPECT_GT(shareOfHue(images[kStatusWorking], 90, 150), 0.7);  // green
    EXPECT_GT(shareOfHue(images[kStatusFailed], 10, 45), 0.6);    // orange
    EXPECT_GT(shareOfHue(images[kStatusFinished], 90, 150), 0.7); // green
    EXPECT_GT(shareOfHue(images[kStatusInitial], 200, 235), 0.7); // blue
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j)
            EXPECT_NE(images[i], images[j]) << i << " " << j;
    // The working arrow points down (widest near the bottom), the initial one up.
    const auto opaqueInRow = [](const QImage &image, int y) {
        int n = 0;
        for (int x = 0; x < image.width(); ++x)
            n += image.pixelColor(x, y).alpha() > 128;
        return n;
    };
    // Rows 9 and 4, then rows 6 and 11, compare the widths of the lower and upper halves of the
    // 16-row image.
    EXPECT_GT(opaqueInRow(images[kStatusWorking], 9), opaqueInRow(images[kStatusWorking], 4));
    EXPECT_GT(opaqueInRow(images[kStatusInitial], 6), opaqueInRow(images[kStatusInitial], 11));
    // The "!" of the failure picture stands right of its arrow, with a gap in it.
    const QImage &failed = images[kStatusFailed];
    // Column 13 is opaque at rows 4 and 13 and clear at row 11, between the bar and the dot.
    EXPECT_GT(failed.pixelColor(13, 4).alpha(), 128);
    EXPECT_LT(failed.pixelColor(13, 11).alpha(), 128);
    EXPECT_GT(failed.pixelColor(13, 13).alpha(), 128);
}

class UpdaterWindowLayoutTest : public UpdaterTest
{
};

TEST_F(UpdaterWindowLayoutTest, TheWindowAsItFirstShows)
{
    UpdaterWindow &w = makeWindow();
    EXPECT_EQ(w.windowTitle(), "ZOR-FILE(UPDATE)");
    EXPECT_EQ(w.size(), QSize(490, 286));
    EXPECT_EQ(w.minimumSize(), w.maximumSize()) << "a fixed border";
    // Minimize and system menu but no maximize button, consistent with the fixed size checked
    // above.
    const Qt::WindowFlags flags = w.windowFlags();
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(w.isWindow());
    const QRect screen = w.screen()->availableGeometry();
    // Centred on the screen's available area to within 2 pixels, which allows for rounding.
    EXPECT_LE((w.frameGeometry().center() - screen.center()).manhattanLength(), 2);

    EXPECT_EQ(w.infoLabel()->text(), "连接中..");
    EXPECT_EQ(w.infoLabel()->pos(), QPoint(8, 6));
    EXPECT_EQ(w.infoLabel()->size(), w.infoLabel()->sizeHint());
    EXPECT_EQ(w.statusButton()->geometry(), QRect(52, 4, 17, 24));
    EXPECT_EQ(w.statusImageIndex(), kStatusInitial);
    EXPECT_EQ(w.statusButton()->iconSize(), QSize(16, 16));

    const QProgressBar *bar = w.progressBar();
    EXPECT_EQ(bar->geometry(), QRect(8, 27, 482, 16));
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 100);

    const QPlainTextEdit *memo = w.notesMemo();
    EXPECT_TRUE(memo->isReadOnly());
    EXPECT_EQ(memo->palette().color(QPalette::Base), QColor(Qt::white));
    EXPECT_EQ(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(memo->font().pixelSize(), 12);
    EXPECT_EQ(memo->font().family(), "Tahoma");
    const auto *panel = qobject_cast<QFrame *>(memo->parentWidget());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->geometry(), QRect(2, 49, 485, 230));
    EXPECT_EQ(panel->frameShadow(), QFrame::Sunken);
    // contentsRect is the panel's rectangle minus its sunken frame.
    EXPECT_EQ(memo->geometry(), panel->contentsRect()) << "the memo fills its panel";
    // Nothing happens before the run's timer fires.
    EXPECT_EQ(m_server.requests().size(), 0);
    EXPECT_FALSE(w.isRunning());
}

TEST_F(UpdaterWindowLayoutTest, TheBarIsGreen)
{
    // The local file matches the published bytes, so the listed digest agrees, nothing is
    // downloaded and the run ends Unchanged with the bar full.
    writeFile(u"a.txt"_s, "same");
    publishAll({{u"a.txt"_s, "same"}});
    UpdaterWindow &w = makeWindow();
    ASSERT_EQ(runToEnd(), int(RunOutcome::Unchanged));
    EXPECT_EQ(w.progressBar()->value(), w.progressBar()->maximum());
    const QImage shot = w.progressBar()->grab().toImage();
    // A single pixel at the bar's centre: a green fill has high green and low red and blue.
    const QColor middle = shot.pixelColor(shot.width() / 2, shot.height() / 2);
    EXPECT_GT(middle.green(), 120);
    EXPECT_LT(middle.red(), 90);
    EXPECT_LT(middle.blue(), 90);
}
