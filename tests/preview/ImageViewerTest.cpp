// The image viewer window on its own: stepping, modes, panning, the caption line, deletion,
// broken files, embedded previews and the decodes ahead.
#include "catalogue/LocationPass.h"
#include "location/LocationCache.h"
#include "preview/PhotoCaption.h"
#include "preview/PictureView.h"
#include "tests/support/GeoTestServer.h"
#include "tests/support/TestUtil.h"
#include "tests/support/WindowFixture.h"
#include "ViewerFixture.h"

#include <fcntl.h>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

namespace {

QPushButton *button(QWidget *w, const QString &name)
{
    return w->findChild<QPushButton *>(name);
}

class ImageViewerTest : public ViewerFixture
{
};

TEST_F(ImageViewerTest, WindowIsPlacedOnceAndOnlyHiddenOnClose)
{
    addPhoto(u"P1.JPG"_s);
    scan();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(m_viewer->size(), QSize(screen.width() * 70 / 100, screen.height() * 75 / 100));

    open(u"P1.JPG"_s);
    EXPECT_LE((m_viewer->frameGeometry().center() - screen.center()).manhattanLength(), 2);
    EXPECT_EQ(m_viewer->windowTitle(), cardPath(u"P1.JPG"_s));

    struct Button
    {
        QString name, text;
    } buttons[] = {{u"UpImg"_s, u"上个(A)"_s},
                   {u"NextImg"_s, u"下个(D)"_s},
                   {u"Button3"_s, u"删除(W)"_s},
                   {u"Button1"_s, u"原图显示(S)"_s}};
    for (const Button &b : buttons) {
        QPushButton *p = button(m_viewer.get(), b.name);
        ASSERT_TRUE(p) << b.name.toStdString();
        EXPECT_EQ(p->text(), b.text);
        EXPECT_EQ(p->focusPolicy(), Qt::NoFocus);
    }
    auto *caption = m_viewer->findChild<QLabel *>(u"IMGdate"_s);
    ASSERT_TRUE(caption);
    EXPECT_EQ(caption->font().pixelSize(), 13);
    EXPECT_EQ(caption->palette().color(QPalette::WindowText), QColor(Qt::red));

    // Moved elsewhere, closed and opened again: the window keeps its place and its life.
    m_viewer->move(10, 10);
    QPointer<ImageViewer> alive(m_viewer.get());
    m_viewer->close();
    EXPECT_TRUE(alive);
    EXPECT_TRUE(m_viewer->isHidden());
    open(u"P1.JPG"_s);
    EXPECT_EQ(m_viewer->pos(), QPoint(10, 10));
}

TEST_F(ImageViewerTest, StepsOverPhotosOnlyAndWrapsAtBothEnds)
{
    addPhoto(u"A1.JPG"_s);
    addVideo(u"A2.MOV"_s);
    addPhoto(u"A3.jpg"_s, ViewerPhoto().coloured(Qt::blue));
    addVideo(u"A4.MP4"_s);
    addPhoto(u"A5.JPG"_s, ViewerPhoto().coloured(Qt::red));
    addVideo(u"A6.MOV"_s);
    scan();
    ASSERT_EQ(m_catalogue.list().count(), 6);
    open(u"A1.JPG"_s);

    struct Step
    {
        Qt::Key key;
        QString shown;
    } steps[] = {{Qt::Key_D, u"A3.jpg"_s}, {Qt::Key_D, u"A5.JPG"_s}, {Qt::Key_D, u"A1.JPG"_s},
                 {Qt::Key_A, u"A5.JPG"_s}, {Qt::Key_A, u"A3.jpg"_s}, {Qt::Key_A, u"A1.JPG"_s},
                 {Qt::Key_A, u"A5.JPG"_s}};
    for (const Step &s : steps) {
        m_listCalls.clear();
        QTest::keyClick(m_viewer.get(), s.key);
        const int row = rowOf(s.shown);
        EXPECT_EQ(m_viewer->row(), row) << s.shown.toStdString();
        EXPECT_EQ(m_viewer->pictureFile(), cardPath(s.shown));
        EXPECT_EQ(m_viewer->windowTitle(), cardPath(s.shown));
        // The list's selection follows: cleared, then the row shown.
        EXPECT_EQ(m_listCalls, QStringList({u"clear"_s, u"select %1"_s.arg(row)}));
    }
}

TEST_F(ImageViewerTest, WithOnePhotoBothDirectionsShowItAgain)
{
    addPhoto(u"A1.JPG"_s);
    addVideo(u"A2.MOV"_s);
    scan();
    open(u"A1.JPG"_s);
    for (Qt::Key key : {Qt::Key_D, Qt::Key_A}) {
        const quint64 before = m_viewer->pictureView()->pictureSerial();
        QTest::keyClick(m_viewer.get(), key);
        EXPECT_EQ(m_viewer->row(), rowOf(u"A1.JPG"_s));
        EXPECT_GT(m_viewer->pictureView()->pictureSerial(), before);
        EXPECT_NE(m_viewer->shown(), ImageViewer::Shown::Nothing);
    }
}

TEST_F(ImageViewerTest, KeysReachTheWindowFirstWhateverShift)
{
    for (int i = 1; i <= 3; ++i)
        addPhoto(u"P%1.JPG"_s.arg(i));
    scan();
    open(u"P1.JPG"_s);
    QWidget *onButton = button(m_viewer.get(), u"UpImg"_s);
    onButton->setFocus(); // even a control with the focus does not see them first

    struct Case
    {
        QWidget *target;
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        QString shown;
        bool actual;
    } cases[] = {
        {m_viewer.get(), Qt::Key_D, Qt::NoModifier, u"P2.JPG"_s, false},
        {onButton, Qt::Key_D, Qt::ShiftModifier, u"P3.JPG"_s, false},
        {m_viewer->pictureView()->viewport(), Qt::Key_A, Qt::ShiftModifier, u"P2.JPG"_s, false},
        {m_viewer.get(), Qt::Key_S, Qt::ShiftModifier, u"P2.JPG"_s, true},
        {m_viewer.get(), Qt::Key_S, Qt::NoModifier, u"P2.JPG"_s, false},
        // No other key is handled.
        {m_viewer.get(), Qt::Key_Right, Qt::NoModifier, u"P2.JPG"_s, false},
        {m_viewer.get(), Qt::Key_Space, Qt::NoModifier, u"P2.JPG"_s, false},
    };
    for (const Case &c : cases) {
        QTest::keyClick(c.target, c.key, c.mods);
        EXPECT_EQ(m_viewer->pictureFile(), cardPath(c.shown)) << int(c.key);
        EXPECT_EQ(m_viewer->actualSize(), c.actual) << int(c.key);
    }
}

TEST_F(ImageViewerTest, ActualSizeStaysWhenSteppingAndShowsTheFullDecode)
{
    addPhoto(u"P1.JPG"_s, ViewerPhoto().sized(QSize(1600, 1200)));
    addPhoto(u"P2.JPG"_s, ViewerPhoto().sized(QSize(2000, 1500)).coloured(Qt::blue));
    scan();
    open(u"P1.JPG"_s);
    QPushButton *scale = button(m_viewer.get(), u"Button1"_s);
    PictureView *view = m_viewer->pictureView();
    EXPECT_EQ(view->photoRect().size(), fitSize(QSize(1600, 1200), view->viewport()->size()));
    EXPECT_EQ(view->horizontalScrollBar()->maximum(), 0);

    QTest::keyClick(m_viewer.get(), Qt::Key_S);
    EXPECT_TRUE(m_viewer->actualSize());
    EXPECT_EQ(scale->text(), u"最佳显示(S)"_s);
    EXPECT_EQ(m_viewer->shown(), ImageViewer::Shown::Full);
    EXPECT_EQ(view->picture().size(), QSize(1600, 1200));
    EXPECT_EQ(view->photoRect().size(), QSize(1600, 1200));
    EXPECT_GT(view->horizontalScrollBar()->maximum(), 0);
    EXPECT_GT(view->verticalScrollBar()->maximum(), 0);

    QTest::keyClick(m_viewer.get(), Qt::Key_D);
    EXPECT_EQ(m_viewer->pictureFile(), cardPath(u"P2.JPG"_s));
    EXPECT_TRUE(m_viewer->actualSize());
    EXPECT_EQ(scale->text(), u"最佳显示(S)"_s);
    EXPECT_EQ(m_viewer->shown(), ImageViewer::Shown::Full);
    EXPECT_EQ(view->picture().size(), QSize(2000, 1500));
    waitPainted();
    EXPECT_TRUE(near(centreColour(), Qt::blue));

    scale->click();
    EXPECT_FALSE(m_viewer->actualSize());
    EXPECT_EQ(scale->text(), u"原图显示(S)"_s);
    EXPECT_EQ(view->photoRect().size(), fitSize(QSize(2000, 1500), view->viewport()->size()));
    QTest::keyClick(m_viewer.get(), Qt::Key_A);
    EXPECT_FALSE(m_viewer->actualSize());
}

TEST_F(ImageViewerTest, DragPansOnlyAtActualSize)
{
    addPhoto(u"P1.JPG"_s, ViewerPhoto().sized(QSize(2400, 1800)));
    scan();
    open(u"P1.JPG"_s);
    PictureView *view = m_viewer->pictureView();
    QWidget *port = view->viewport();
    const QPoint a = port->rect().center();
    const QPoint b = a + QPoint(-40, -25);
    // Qt drops a move to where the mouse already is (it may be there from an earlier test):
    // two moves to different points make sure that the view sees one.
    const auto hover = [port](QPoint to) {
        QTest::mouseMove(port, to + QPoint(7, 5));
        QTest::mouseMove(port, to);
    };

    // Best fit: no hand, no drag.
    QTest::mousePress(port, Qt::LeftButton, {}, a);
    EXPECT_FALSE(view->dragging());
    EXPECT_NE(port->cursor().shape(), Qt::PointingHandCursor);
    hover(b);
    EXPECT_NE(port->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(view->photoRect().size(), fitSize(QSize(2400, 1800), port->size()));
    QTest::mouseRelease(port, Qt::LeftButton, {}, b);

    QTest::keyClick(m_viewer.get(), Qt::Key_S);
    const QPoint start(view->horizontalScrollBar()->value(), view->verticalScrollBar()->value());
    // Another button starts nothing.
    QTest::mousePress(port, Qt::RightButton, {}, a);
    EXPECT_FALSE(view->dragging());
    QTest::mouseRelease(port, Qt::RightButton, {}, a);

    QTest::mousePress(port, Qt::LeftButton, {}, a);
    EXPECT_TRUE(view->dragging());
    EXPECT_EQ(port->cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseMove(port, b);
    // The picture follows the mouse: dragged up-left, the view scrolls down-right.
    EXPECT_EQ(view->horizontalScrollBar()->value(), start.x() + 40);
    EXPECT_EQ(view->verticalScrollBar()->value(), start.y() + 25);
    QTest::mouseRelease(port, Qt::LeftButton, {}, b);
    EXPECT_FALSE(view->dragging());
    EXPECT_NE(port->cursor().shape(), Qt::PointingHandCursor);
    hover(a);
    EXPECT_EQ(view->horizontalScrollBar()->value(), start.x() + 40);
    EXPECT_EQ(port->cursor().shape(), Qt::PointingHandCursor); // hovering at actual size

    // Back to best fit: the hand goes, a press drags nothing.
    QTest::keyClick(m_viewer.get(), Qt::Key_S);
    EXPECT_NE(port->cursor().shape(), Qt::PointingHandCursor);
    QTest::mousePress(port, Qt::LeftButton, {}, a);
    EXPECT_FALSE(view->dragging());
    QTest::mouseRelease(port, Qt::LeftButton, {}, a);
}

TEST_F(ImageViewerTest, DoubleClickMaximizesAndRestores)
{
    addPhoto(u"P1.JPG"_s);
    scan();
    open(u"P1.JPG"_s);
    QWidget *port = m_viewer->pictureView()->viewport();
    QTest::mouseDClick(port, Qt::LeftButton, {}, port->rect().center());
    EXPECT_TRUE(m_viewer->windowState() & Qt::WindowMaximized);
    QTest::mouseDClick(port, Qt::LeftButton, {}, port->rect().center());
    EXPECT_FALSE(m_viewer->windowState() & Qt::WindowMaximized);
}

TEST_F(ImageViewerTest, CaptionLineShowsTheDateAndThePlaceThePassCached)
{
    const QDateTime shot(QDate(2016, 5, 1), QTime(10, 20, 30));
    const QString date = QLocale::system().toString(shot, photoDateFormat(QLocale::system()));
    GeoTestServer server;
    server.addCell(104.0632, 30.6595, {u"成都市"_s, u"武侯区"_s, u"玉林"_s});
    server.addCell(-58.3816, -34.6037, {u"布宜诺斯艾利斯"_s, u"蒙塞拉特"_s, u"五月广场"_s});
    server.addCell(151.2093, -33.8688, {u"悉尼"_s, u"岩石区"_s, u"环形码头"_s});

    struct Case
    {
        QString name;
        ViewerPhoto photo;
        QString caption;
    } cases[] = {
        {u"C1.JPG"_s, ViewerPhoto().shotAt(shot).at(104.0632, 30.6595),
         date + u" 成都市 武侯区 玉林"_s},
        // Southern and western: the cache key must be the pass's, signs included.
        {u"C2.JPG"_s, ViewerPhoto().shotAt(shot).at(-58.3816, -34.6037),
         date + u" 布宜诺斯艾利斯 蒙塞拉特 五月广场"_s},
        {u"C3.JPG"_s, ViewerPhoto().shotAt(shot).at(151.2093, -33.8688),
         date + u" 悉尼 岩石区 环形码头"_s},
        // A place the service does not know is never cached: the date alone, no blank after it.
        {u"C4.JPG"_s, ViewerPhoto().shotAt(shot).at(10.5, 50.25), date},
        {u"C5.JPG"_s, ViewerPhoto().shotAt(shot), date},
        {u"C6.JPG"_s, ViewerPhoto().at(104.0632, 30.6595), u"成都市 武侯区 玉林"_s},
        {u"C7.JPG"_s, ViewerPhoto(), QString()},
    };
    for (const Case &c : cases)
        addPhoto(c.name, c.photo);
    scan();
    // The location pass fills the cache as in the program: ticks, each waiting for the answer
    // it asked for.
    LocationPass pass(m_catalogue);
    for (int n = 0; n < 100 && pass.step(server.config()); ++n)
        ASSERT_TRUE(waitUntil([&] { return !pass.requestUnderWay(); }, 10000));
    ASSERT_EQ(m_catalogue.list().subItem(rowOf(u"C2.JPG"_s), kSubPlace),
              u"布宜诺斯艾利斯 蒙塞拉特 五月广场"_s);

    for (const Case &c : cases) {
        open(c.name);
        EXPECT_EQ(m_viewer->captionLine(), c.caption) << c.name.toStdString();
    }
    EXPECT_FALSE(date.endsWith(u' '));
}

TEST_F(ImageViewerTest, CaptionLineIsDrawnRed)
{
    const QDateTime shot(QDate(2016, 5, 1), QTime(10, 20, 30));
    addPhoto(u"P1.JPG"_s, ViewerPhoto().shotAt(shot));
    addPhoto(u"P2.JPG"_s, ViewerPhoto().shotAt(shot).sized({1600, 300}));
    scan();
    // Over the photo (green) and over the view's white beside a wide one.
    for (const QString &name : {u"P1.JPG"_s, u"P2.JPG"_s}) {
        open(name);
        waitPainted();
        auto *caption = m_viewer->findChild<QLabel *>(u"IMGdate"_s);
        ASSERT_TRUE(caption);
        ASSERT_FALSE(caption->text().isEmpty());
        const QImage window = m_viewer->grab().toImage();
        const QRect band(caption->mapTo(m_viewer.get(), QPoint(0, 0)), caption->size());
        ASSERT_GT(band.height(), 10);
        int red = 0, dark = 0;
        for (int y = band.top(); y <= band.bottom(); ++y) {
            for (int x = band.left(); x <= band.right(); ++x) {
                const QColor c = window.pixelColor(x, y);
                if (c.red() >= 160 && c.green() <= 90 && c.blue() <= 90)
                    ++red;
                else if (c.red() <= 90 && c.green() <= 90 && c.blue() <= 90)
                    ++dark;
            }
        }
        // The strokes of some twenty glyphs are red; none are black.
        EXPECT_GE(red, 40) << name.toStdString();
        EXPECT_LT(dark, red / 4) << name.toStdString();
    }
}

TEST_F(ImageViewerTest, BrokenPhotoIsReportedAndTheWindowStaysUsable)
{
    const QDateTime shot(QDate(2016, 5, 1), QTime(10, 20, 30));
    addPhoto(u"P1.JPG"_s, ViewerPhoto().shotAt(shot));
    ASSERT_TRUE(writeBrokenJpeg(cardPath(u"P2.JPG"_s)));
    addPhoto(u"P3.JPG"_s, ViewerPhoto().coloured(Qt::blue));
    scan();
    open(u"P1.JPG"_s);
    const QString caption = m_viewer->captionLine();
    ASSERT_FALSE(caption.isEmpty());

    QImageReader reader(cardPath(u"P2.JPG"_s));
    ASSERT_TRUE(reader.read().isNull());
    const auto seen = answerBoxes(QMessageBox::Ok);
    QTest::keyClick(m_viewer.get(), Qt::Key_D);
    ASSERT_TRUE(seen->seen);
    EXPECT_EQ(seen->title, u"错误"_s);
    EXPECT_EQ(seen->text, reader.errorString());
    EXPECT_EQ(m_viewer->windowTitle(), cardPath(u"P2.JPG"_s));
    EXPECT_EQ(m_viewer->captionLine(), caption);
    EXPECT_EQ(m_viewer->row(), rowOf(u"P2.JPG"_s));
    EXPECT_EQ(m_viewer->shown(), ImageViewer::Shown::Nothing);
    EXPECT_TRUE(m_viewer->isVisible());

    // Still usable: the next photo shows, and so does a missing one's reason.
    QTest::keyClick(m_viewer.get(), Qt::Key_D);
    EXPECT_EQ(m_viewer->pictureFile(), cardPath(u"P3.JPG"_s));
    waitPainted();
    EXPECT_TRUE(near(centreColour(), Qt::blue));
    QTest::keyClick(m_viewer.get(), Qt::Key_S);
    EXPECT_EQ(m_viewer->shown(), ImageViewer::Shown::Full);

    ASSERT_TRUE(QFile::remove(cardPath(u"P1.JPG"_s)));
    const auto missing = answerBoxes(QMessageBox::Ok);
    QTest::keyClick(m_viewer.get(), Qt::Key_D);
    ASSERT_TRUE(missing->seen);
    EXPECT_EQ(missing->title, u"错误"_s);
    EXPECT_FALSE(missing->text.isEmpty());
    EXPECT_EQ(m_viewer->windowTitle(), cardPath(u"P1.JPG"_s));
}

TEST_F(ImageViewerTest, DeleteRemovesOnlyThePhotoAndShowsWhatComesInItsPlace)
{
    struct Case
    {
        QStringList files;  // the list, in order
        QString deleted;    // the photo on show when W is pressed
        QString shownAfter; // empty: no photo left, the window hides
        int selectedAfter;  // the row selected afterwards (-1: none)
    } cases[] = {
        // The photo below moves up into the place.
        {{u"A1.JPG"_s, u"A2.JPG"_s, u"A3.JPG"_s}, u"A2.JPG"_s, u"A3.JPG"_s, 1},
        // The last row: the search goes around to the first photo.
        {{u"A1.JPG"_s, u"A2.MOV"_s, u"A3.JPG"_s}, u"A3.JPG"_s, u"A1.JPG"_s, 0},
        // A video moves into the place: the next photo after it.
        {{u"A1.JPG"_s, u"A2.JPG"_s, u"A3.MOV"_s, u"A4.JPG"_s}, u"A2.JPG"_s, u"A4.JPG"_s, 2},
        // The only photo: nothing is left to show.
        {{u"A1.MOV"_s, u"A2.JPG"_s, u"A3.MOV"_s}, u"A2.JPG"_s, QString(), -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.deleted.toStdString() + " of " + c.files.join(u' ').toStdString());
        TearDown();
        m_catalogue.list().clear();
        m_catalogue.clearItems();
        ASSERT_TRUE(QDir(m_card).removeRecursively());
        QDir().mkpath(m_card);
        SetUp();
        for (const QString &f : c.files)
            f.endsWith(u".MOV"_s) ? addVideo(f) : addPhoto(f);
        scan();
        open(c.deleted);

        // "No" keeps everything.
        auto no = answerBoxes(QMessageBox::No);
        QTest::keyClick(m_viewer.get(), Qt::Key_W);
        ASSERT_TRUE(no->seen);
        EXPECT_EQ(no->text, u"确定删除?"_s);
        EXPECT_TRUE(QFile::exists(cardPath(c.deleted)));
        EXPECT_EQ(m_catalogue.list().count(), c.files.size());

        m_listCalls.clear();
        auto yes = answerBoxes(QMessageBox::Yes);
        QTest::keyClick(m_viewer.get(), Qt::Key_W);
        ASSERT_TRUE(yes->seen);
        EXPECT_FALSE(QFile::exists(cardPath(c.deleted)));
        EXPECT_EQ(rowOf(c.deleted), -1);
        EXPECT_EQ(m_catalogue.list().count(), c.files.size() - 1);
        EXPECT_EQ(int(m_catalogue.items().size()), int(c.files.size() - 1));
        for (const QString &f : c.files) {
            if (f == c.deleted)
                continue;
            EXPECT_TRUE(QFile::exists(cardPath(f))) << f.toStdString();
            if (f.endsWith(u".MOV"_s)) {
                EXPECT_TRUE(QFile::exists(cardPath(f.left(2) + u".SRT"_s)));
            }
        }
        if (c.shownAfter.isEmpty()) {
            EXPECT_TRUE(m_viewer->isHidden());
            EXPECT_EQ(m_listCalls, QStringList({u"clear"_s}));
        } else {
            EXPECT_TRUE(m_viewer->isVisible());
            EXPECT_EQ(m_viewer->pictureFile(), cardPath(c.shownAfter));
            EXPECT_EQ(m_viewer->row(), c.selectedAfter);
            EXPECT_EQ(m_listCalls, QStringList({u"clear"_s, u"select %1"_s.arg(c.selectedAfter)}));
        }
    }
}

TEST_F(ImageViewerTest, BestFitShowsTheEmbeddedPreviewUntilTheDecodeIsReady)
{
    addPhoto(u"P1.JPG"_s, ViewerPhoto()
                              .sized(QSize(1600, 1200))
                              .coloured(Qt::green)
                              .withPreview(QSize(1200, 900), Qt::magenta));
    // Too small to fill the view: never shown.
    addPhoto(u"P2.JPG"_s, ViewerPhoto()
                              .sized(QSize(1600, 1200))
                              .coloured(Qt::blue)
                              .withPreview(QSize(160, 120), Qt::magenta));
    scan();
    // The window is up before the photo is opened, so that nothing runs the event loop (and
    // takes in the decode) between the opening and the first look.
    m_viewer->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_viewer.get()));
    open(u"P1.JPG"_s);
    EXPECT_EQ(m_viewer->shown(), ImageViewer::Shown::Preview);
    EXPECT_TRUE(near(centreColour(), Qt::magenta));
    ASSERT_TRUE(waitUntil([&] { return m_viewer->shown() == ImageViewer::Shown::Reduced; }));
    EXPECT_TRUE(near(centreColour(), Qt::green));
    // Decoded at the view's size, not the photo's.
    EXPECT_LT(m_viewer->pictureView()->picture().width(), 1600);
    EXPECT_GE(m_viewer->pictureView()->picture().width(),
              m_viewer->pictureView()->photoRect().width());

    QTest::keyClick(m_viewer.get(), Qt::Key_S);
    EXPECT_EQ(m_viewer->shown(), ImageViewer::Shown::Full);
    QTest::keyClick(m_viewer.get(), Qt::Key_S);

    m_viewer->hide(); // lets go of what was decoded ahead
    open(u"P2.JPG"_s);
    // A decode of the photo (a full one may still come in from the step at actual size), never
    // its preview.
    EXPECT_NE(m_viewer->shown(), ImageViewer::Shown::Preview);
    EXPECT_NE(m_viewer->shown(), ImageViewer::Shown::Nothing);
    EXPECT_TRUE(near(centreColour(), Qt::blue));
}

TEST_F(ImageViewerTest, APhotoChangedOrDeletedAfterItsDecodeAheadIsShownAsItIsNow)
{
    // Photos padded to one length, so that a rewrite keeps the length.
    constexpr qint64 kLength = 200000;
    const QString p1 = cardPath(u"P1.JPG"_s), p2 = cardPath(u"P2.JPG"_s),
                  p3 = cardPath(u"P3.JPG"_s);
    ASSERT_TRUE(writeViewerPhoto(p1, ViewerPhoto().coloured(Qt::red), kLength));
    ASSERT_TRUE(writeViewerPhoto(p2, ViewerPhoto().coloured(Qt::blue), kLength));
    ASSERT_TRUE(writeViewerPhoto(p3, ViewerPhoto().coloured(Qt::yellow), kLength));
    addPhoto(u"P4.JPG"_s, ViewerPhoto().coloured(Qt::cyan));
    scan();
    open(u"P1.JPG"_s);
    PhotoLoader &loader = m_viewer->loader();
    ASSERT_TRUE(waitUntil([&] { return loader.pendingJobs() == 0 && loader.cached(p2); }));
    ASSERT_TRUE(loader.cached(p3));

    // Rewritten in place with another picture, of the same length and modification time.
    struct stat before;
    ASSERT_EQ(::stat(QFile::encodeName(p2).constData(), &before), 0);
    ASSERT_TRUE(writeViewerPhoto(p2, ViewerPhoto().coloured(Qt::green), kLength));
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(p2).constData(), times, 0), 0);
    struct stat after;
    ASSERT_EQ(::stat(QFile::encodeName(p2).constData(), &after), 0);
    ASSERT_EQ(after.st_size, before.st_size);
    ASSERT_EQ(after.st_ino, before.st_ino);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    QTest::keyClick(m_viewer.get(), Qt::Key_D);
    waitPainted();
    EXPECT_TRUE(near(centreColour(), Qt::green));

    // Deleted after its decode ahead: reported as missing, never shown.
    ASSERT_TRUE(waitUntil([&] { return loader.pendingJobs() == 0 && loader.cached(p3); }));
    ASSERT_TRUE(QFile::remove(p3));
    const auto seen = answerBoxes(QMessageBox::Ok);
    QTest::keyClick(m_viewer.get(), Qt::Key_D);
    ASSERT_TRUE(seen->seen);
    EXPECT_EQ(seen->title, u"错误"_s);
    EXPECT_EQ(m_viewer->shown(), ImageViewer::Shown::Nothing);

    // The same at actual size, where the decodes ahead are full ones.
    QTest::keyClick(m_viewer.get(), Qt::Key_S);
    QTest::keyClick(m_viewer.get(), Qt::Key_D); // P4
    QTest::keyClick(m_viewer.get(), Qt::Key_D); // P1, with P2 decoded ahead
    ASSERT_TRUE(waitUntil([&] {
        const PhotoEntryPtr e = loader.cached(p2);
        return loader.pendingJobs() == 0 && e && !e->full.isNull();
    }));
    ASSERT_TRUE(writeViewerPhoto(p2, ViewerPhoto().coloured(Qt::magenta)));
    QTest::keyClick(m_viewer.get(), Qt::Key_D);
    EXPECT_EQ(m_viewer->shown(), ImageViewer::Shown::Full);
    waitPainted();
    EXPECT_TRUE(near(centreColour(), Qt::magenta));
    EXPECT_EQ(m_viewer->pictureFile(), p2);
}

TEST_F(ImageViewerTest, DecodesAheadFollowTheDirectionAndAreDroppedWhenTheListChanges)
{
    for (int i = 1; i <= 6; ++i)
        addPhoto(u"P%1.JPG"_s.arg(i));
    scan();
    open(u"P3.JPG"_s);
    PhotoLoader &loader = m_viewer->loader();
    const auto held = [&](int i) { return bool(loader.cached(cardPath(u"P%1.JPG"_s.arg(i)))); };
    ASSERT_TRUE(waitUntil([&] { return loader.pendingJobs() == 0 && held(4) && held(5); }));
    EXPECT_TRUE(held(6));
    EXPECT_FALSE(held(2));

    QTest::keyClick(m_viewer.get(), Qt::Key_A); // P2; now backwards: P1, P6, P5
    ASSERT_TRUE(waitUntil([&] { return loader.pendingJobs() == 0 && held(1) && held(6); }));
    EXPECT_TRUE(held(3)); // the photo stepped from stays for a step back
    EXPECT_FALSE(held(4));

    // P1 leaves the list (as "从列表删除" does): its decode is dropped, the next one is made.
    const int r = rowOf(u"P1.JPG"_s);
    m_catalogue.removeItem(m_catalogue.list().rowKey(r));
    m_catalogue.list().removeRowsAt({r});
    ASSERT_TRUE(waitUntil([&] { return !held(1) && loader.pendingJobs() == 0 && held(4); }));
    EXPECT_EQ(m_viewer->row(), rowOf(u"P2.JPG"_s));
    QTest::keyClick(m_viewer.get(), Qt::Key_A); // around the list: P6
    EXPECT_EQ(m_viewer->pictureFile(), cardPath(u"P6.JPG"_s));
}

TEST_F(ImageViewerTest, AShownPhotoWhoseRowWasRemovedStillStepsFromItsPlace)
{
    for (int i = 1; i <= 4; ++i)
        addPhoto(u"P%1.JPG"_s.arg(i));
    scan();
    open(u"P2.JPG"_s);
    const int r = rowOf(u"P2.JPG"_s);
    m_catalogue.removeItem(m_catalogue.list().rowKey(r));
    m_catalogue.list().removeRowsAt({r});
    EXPECT_EQ(m_viewer->row(), -1);
    QTest::keyClick(m_viewer.get(), Qt::Key_D);
    EXPECT_EQ(m_viewer->pictureFile(), cardPath(u"P3.JPG"_s));
    m_catalogue.removeItem(m_catalogue.list().rowKey(rowOf(u"P3.JPG"_s)));
    m_catalogue.list().removeRowsAt({rowOf(u"P3.JPG"_s)});
    QTest::keyClick(m_viewer.get(), Qt::Key_A);
    EXPECT_EQ(m_viewer->pictureFile(), cardPath(u"P1.JPG"_s));
}

} // namespace
