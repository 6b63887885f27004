/*
 * Checks three pieces of the media list view: how progressPercent turns status text into a whole
 * percentage, how drawCellProgress paints a bar into a cell, and how selected and focused rows are
 * coloured. The painting tests draw into white off-screen images or grab the shown viewport, then
 * compare single pixels with the view's colour constants, so a blended pixel never matches.
 */
#include "app/MediaListView.h"
#include "catalogue/MediaItem.h"
#include "catalogue/MediaListModel.h"
#include "tests/support/TestRecords.h"
#include "tests/support/TestUtil.h"

#include <gtest/gtest.h>
#include <QHeaderView>
#include <QImage>
#include <QPainter>

using namespace Qt::Literals::StringLiterals;

// The cases fix the parsing rules: surrounding spaces are ignored, non-numbers and negatives give
// 0, values above 100 clamp to 100, and halves round to even, so 0.5 gives 0, 1.5 and 2.5 both
// give 2, and 99.5 gives 100.
TEST(MediaListViewTest, StatusTextToPercent)
{
    struct Case
    {
        const char *text;
        int percent;
    } cases[] = {{"", 0},   {"0", 0},   {"45", 45}, {"100", 100}, {"150", 100}, {"abc", 0},
                 {"-5", 0}, {"0.5", 0}, {"1.5", 2}, {"2.5", 2},   {" 40 ", 40}, {"99.5", 100}};
    for (const Case &c : cases)
        EXPECT_EQ(progressPercent(QString::fromLatin1(c.text)), c.percent) << c.text;
}

namespace {

QImage drawBar(int p, QSize size = {100, 40})
{
    QImage img(size, QImage::Format_ARGB32);
    img.fill(Qt::white);
    QPainter painter(&img);
    // The background brush is white like the fill, so only the bar and its frame can carry
    // kBarColor.
    drawCellProgress(painter, QRect(QPoint(0, 0), size), p, QBrush(Qt::white));
    return img;
}

// Counts only exact kBarColor pixels on row y.
int barPixelsOnRow(const QImage &img, int y)
{
    int n = 0;
    for (int x = 0; x < img.width(); ++x)
        n += img.pixel(x, y) == QColor::fromRgb(kBarColor).rgb();
    return n;
}

} // namespace

TEST(MediaListViewTest, BarLengthFollowsThePercentage)
{
    // Cell 100 x 40: frame from x=2 to 97, bar area from 4 to 95 (92 px wide); the text is
    // centred, so row 6 of the bar lies above it.
    const QImage empty = drawBar(0);
    EXPECT_EQ(barPixelsOnRow(empty, 6), 0); // nothing at all for 0
    EXPECT_EQ(barPixelsOnRow(empty, 2), 0);

    const QImage full = drawBar(100);
    const QImage half = drawBar(45);
    // Row 2 is the frame's top edge: the same for every non-zero value.
    EXPECT_EQ(barPixelsOnRow(full, 2), barPixelsOnRow(half, 2));
    EXPECT_GT(barPixelsOnRow(full, 2), 90);
    // Length of the unbroken bar run that starts at the bar area's left edge, x=4.
    auto runFromLeft = [](const QImage &img, int y) {
        int x = 4;
        while (x < img.width() && img.pixel(x, y) == QColor::fromRgb(kBarColor).rgb())
            ++x;
        return x - 4;
    };
    EXPECT_EQ(runFromLeft(full, 6), 92);
    // For 45 the unfilled part is 55% of 92 = 50.6, rounded to 51, so the run is 41 pixels.
    EXPECT_EQ(runFromLeft(half, 6), 92 - roundHalfEven(55 / 100.0 * 92));
}

TEST(MediaListViewTest, SelectedRowsUseTheFocusColours)
{
    MediaListModel model;
    for (int i = 0; i < 3; ++i)
        model.addRow(makeRecord(u"P%1.JPG"_s.arg(i), recordTime(30 + i)));
    MediaListView view;
    view.setModel(&model);
    view.resize(600, 200);
    // Every column is 90 px wide, so r.left() + 91 lands one pixel inside column 1.
    for (int c = 0; c < kColumnCount; ++c)
        view.header()->resizeSection(c, 90);
    view.show();
    // Row 0 selected and current (focus mark), row 1 selected only, row 2 unselected.
    view.selectionModel()->setCurrentIndex(model.index(0, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
    view.selectionModel()->select(model.index(1, 0),
                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const QImage img = view.viewport()->grab().toImage();
    auto colourAt = [&](int row) {
        const QRect r = view.rowBounds(row);
        // Inside column 1's cell, just right of its left edge, above the text.
        return QColor(img.pixel(r.left() + 91, r.top() + 2)).rgb();
    };
    EXPECT_EQ(colourAt(0), QColor::fromRgb(kSelFocusBrush).rgb());
    EXPECT_EQ(colourAt(1), QColor::fromRgb(kSelBrush).rgb());
    EXPECT_EQ(colourAt(2), view.palette().color(QPalette::Base).rgb());
    // One pixel in from the row's left edge at mid height is the selection frame, which differs
    // between the current row and a row that is only selected.
    const QRect r1 = view.rowBounds(1);
    EXPECT_EQ(QColor(img.pixel(r1.left() + 1, r1.center().y())).rgb(),
              QColor::fromRgb(kSelFrame).rgb());
    const QRect r0 = view.rowBounds(0);
    EXPECT_EQ(QColor(img.pixel(r0.left() + 1, r0.center().y())).rgb(),
              QColor::fromRgb(kSelFocusFrame).rgb());
}
