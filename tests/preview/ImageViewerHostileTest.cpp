// The image viewer against hostile files: photos that declare far more pixels than they hold
// (themselves or their embedded previews), and a photo that became a FIFO after the scan.
#include "tests/support/FifoRescue.h"
#include "tests/support/HugeJpeg.h"
#include "tests/support/ProcessMemory.h"
#include "tests/support/TestUtil.h"
#include "tests/support/WindowFixture.h"
#include "ViewerFixture.h"

#include <QFile>
#include <QTemporaryDir>

using namespace Qt::Literals::StringLiterals;

namespace {

class ImageViewerHostileTest : public ViewerFixture
{
protected:
    void writeFile(const QString &name, const QByteArray &bytes)
    {
        QFile f(cardPath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    // Waits until nothing is decoded ahead any more.
    void waitIdle()
    {
        ASSERT_TRUE(waitUntil([this] { return m_viewer->loader().pendingJobs() == 0; }, 20000));
    }
};

// Far more than any decode of these small photos takes, far less than one declared picture.
constexpr qint64 kMemoryBound = qint64(256) << 20;

TEST_F(ImageViewerHostileTest, PhotosDeclaringHugeSizesAreRefusedWithoutTakingTheMemory)
{
    struct Case
    {
        QSize declared;
        bool progressive;
    } cases[] = {
        {{20000, 20000}, true},
        {{65500, 65500}, true},
        {{20000, 20000}, false},
    };
    // Each case: a photo, the bomb after it, a blue photo after that.
    const auto name = [](int k, char c) { return u"C%1%2.JPG"_s.arg(k).arg(QChar::fromLatin1(c)); };
    for (int k = 0; k < int(std::size(cases)); ++k) {
        addPhoto(name(k, 'A'));
        const QByteArray bomb =
            withDeclaredSize(smallJpeg({64, 64}, cases[k].progressive), cases[k].declared);
        ASSERT_FALSE(bomb.isEmpty());
        ASSERT_LT(bomb.size(), 8000);
        writeFile(name(k, 'B'), bomb);
        addPhoto(name(k, 'C'), ViewerPhoto().coloured(Qt::blue));
    }
    scan();
    for (int k = 0; k < int(std::size(cases)); ++k) {
        const Case &c = cases[k];
        SCOPED_TRACE(QStringLiteral("%1x%2 %3")
                         .arg(c.declared.width())
                         .arg(c.declared.height())
                         .arg(c.progressive ? u"progressive"_s : u"baseline"_s)
                         .toStdString());

        ASSERT_TRUE(resetPeakRss());
        const qint64 before = rssBytes();
        // The photo before the bomb: the bomb is the next one, decoded ahead.
        open(name(k, 'A'));
        waitIdle();
        const auto seen = answerBoxes(QMessageBox::Ok);
        QTest::keyClick(m_viewer.get(), Qt::Key_D);
        ASSERT_TRUE(seen->seen);
        EXPECT_EQ(seen->title, u"错误"_s);
        EXPECT_EQ(
            seen->text,
            u"图片过大(%1×%2像素),无法显示."_s.arg(c.declared.width()).arg(c.declared.height()));
        EXPECT_EQ(m_viewer->shown(), ImageViewer::Shown::Nothing);
        // The window goes on: the next photo shows.
        QTest::keyClick(m_viewer.get(), Qt::Key_D);
        EXPECT_EQ(m_viewer->pictureFile(), cardPath(name(k, 'C')));
        waitPainted();
        EXPECT_TRUE(near(centreColour(), Qt::blue));
        // Back onto the bomb: refused again, the same way.
        const auto again = answerBoxes(QMessageBox::Ok);
        QTest::keyClick(m_viewer.get(), Qt::Key_A);
        EXPECT_EQ(m_viewer->pictureFile(), cardPath(name(k, 'B')));
        EXPECT_TRUE(again->seen);
        waitIdle();
        EXPECT_LT(peakRssBytes() - before, kMemoryBound);
        EXPECT_LE(m_viewer->loader().peakDecodeBytes(), kAheadBudgetBytes + kMaxDecodeBytes);
        m_viewer->hide();
    }
}

TEST_F(ImageViewerHostileTest, PreviewsDeclaringHugeSizesAreNotDecoded)
{
    // Five photos whose embedded previews declare 16,000 x 16,000 pixels.
    for (int i = 1; i <= 5; ++i) {
        const QString path = addPhoto(
            u"P%1.JPG"_s.arg(i),
            ViewerPhoto().sized({1600, 1600}).coloured(Qt::blue).withPreview({160, 160}, Qt::red));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        QByteArray bytes = f.readAll();
        f.close();
        const qsizetype at = embeddedJpegAt(bytes);
        ASSERT_GT(at, 0);
        bytes = withDeclaredSize(bytes, {16000, 16000}, at);
        ASSERT_FALSE(bytes.isEmpty());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    scan();
    ASSERT_TRUE(resetPeakRss());
    const qint64 before = rssBytes();
    open(u"P1.JPG"_s);
    for (int i = 2; i <= 5; ++i) {
        QTest::keyClick(m_viewer.get(), Qt::Key_D);
        EXPECT_EQ(m_viewer->pictureFile(), cardPath(u"P%1.JPG"_s.arg(i)));
        // The photo itself shows, never the preview.
        waitPainted();
        EXPECT_TRUE(near(centreColour(), Qt::blue));
    }
    waitIdle();
    EXPECT_LT(peakRssBytes() - before, kMemoryBound);
}

TEST_F(ImageViewerHostileTest, APhotoThatBecameAFifoIsReportedWithoutWaitingOnIt)
{
    addPhoto(u"P1.JPG"_s);
    addPhoto(u"P2.JPG"_s);
    addPhoto(u"P3.JPG"_s, ViewerPhoto().coloured(Qt::blue));
    addPhoto(u"P4.JPG"_s, ViewerPhoto().coloured(Qt::blue));
    scan();
    // Replaced between the scan and the viewing.
    const QStringList fifos{cardPath(u"P2.JPG"_s), cardPath(u"P4.JPG"_s)};
    ASSERT_TRUE(QFile::remove(fifos[0]));
    ASSERT_TRUE(makeFifo(fifos[0]));
    FifoRescuer rescuer(fifos);

    open(u"P1.JPG"_s);
    const auto seen = answerBoxes(QMessageBox::Ok);
    QTest::keyClick(m_viewer.get(), Qt::Key_D);
    ASSERT_TRUE(seen->seen);
    EXPECT_EQ(seen->title, u"错误"_s);
    EXPECT_EQ(seen->text, u"不是普通文件,无法打开."_s);
    EXPECT_EQ(m_viewer->windowTitle(), fifos[0]);
    EXPECT_EQ(m_viewer->shown(), ImageViewer::Shown::Nothing);

    QTest::keyClick(m_viewer.get(), Qt::Key_D);
    EXPECT_EQ(m_viewer->pictureFile(), cardPath(u"P3.JPG"_s));
    waitPainted();
    EXPECT_TRUE(near(centreColour(), Qt::blue));

    // Stepping back onto it.
    const auto back = answerBoxes(QMessageBox::Ok);
    QTest::keyClick(m_viewer.get(), Qt::Key_A);
    ASSERT_TRUE(back->seen);
    EXPECT_EQ(back->text, u"不是普通文件,无法打开."_s);

    // A photo on show that becomes a FIFO: S reads it again.
    QTest::keyClick(m_viewer.get(), Qt::Key_D);
    QTest::keyClick(m_viewer.get(), Qt::Key_D);
    EXPECT_EQ(m_viewer->pictureFile(), fifos[1]);
    EXPECT_NE(m_viewer->shown(), ImageViewer::Shown::Nothing);
    ASSERT_TRUE(QFile::remove(fifos[1]));
    ASSERT_TRUE(makeFifo(fifos[1]));
    const auto scaled = answerBoxes(QMessageBox::Ok);
    QTest::keyClick(m_viewer.get(), Qt::Key_S);
    ASSERT_TRUE(scaled->seen);
    EXPECT_EQ(scaled->text, u"不是普通文件,无法打开."_s);
    waitIdle();
    rescuer.finish();
    EXPECT_FALSE(rescuer.rescued());
}

} // namespace

namespace {

TEST(PhotoLoaderOneFile, IsNeverDecodedTwiceAtOnce)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(u"P1.JPG"_s);
    ASSERT_TRUE(writeViewerPhoto(path, ViewerPhoto().sized({4000, 3000})));
    PhotoLoader loader(4);
    const QSize view(500, 400);
    for (int round = 0; round < 5; ++round) {
        loader.clear();
        // Every need of the photo at once, on the threads and on the UI thread.
        loader.setWants(
            {{path, PhotoNeed::FirstPicture}, {path, PhotoNeed::Reduced}, {path, PhotoNeed::Full}},
            view);
        const PhotoEntryPtr e = loader.obtain(path, PhotoNeed::Full, view);
        ASSERT_FALSE(e->failed()) << e->error.toStdString();
        EXPECT_EQ(e->full.size(), QSize(4000, 3000));
        ASSERT_TRUE(waitUntil([&] { return loader.pendingJobs() == 0; }, 20000));
    }
    EXPECT_EQ(loader.mostDecodesOfOneFile(), 1);
    EXPECT_GT(loader.peakDecodeBytes(), qint64(4000) * 3000 * 4);
    EXPECT_LE(loader.peakDecodeBytes(), kAheadBudgetBytes + kMaxDecodeBytes);
}

// Decodes ahead start as tasks while the loader's threads have room: every photo wanted is
// decoded, however many more there are than threads, and never more at once than threads.
TEST(PhotoLoaderAhead, EveryWantedPhotoIsDecodedOnNoMoreThreadsThanGiven)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QSize view(500, 400);
    const struct
    {
        int threads;
        int photos;
    } cases[] = {{1, 4}, {2, 9}, {3, 5}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.threads);
        PhotoLoader loader(c.threads);
        ASSERT_EQ(loader.threadCount(), c.threads);
        std::vector<PhotoWant> wants;
        for (int k = 0; k < c.photos; ++k) {
            const QString path = dir.filePath(u"T%1_%2.JPG"_s.arg(c.threads).arg(k));
            ASSERT_TRUE(writeViewerPhoto(path, ViewerPhoto().sized({2000, 1500})));
            wants.push_back({path, PhotoNeed::Reduced});
        }
        loader.setWants(wants, view);
        ASSERT_TRUE(waitUntil([&] { return loader.pendingJobs() == 0; }, 20000));
        for (const PhotoWant &w : wants) {
            const PhotoEntryPtr e = loader.cached(w.path);
            ASSERT_TRUE(e) << w.path.toStdString();
            EXPECT_FALSE(e->failed()) << e->error.toStdString();
            EXPECT_EQ(e->reduced.size(), QSize(500, 375));
        }
        EXPECT_GE(loader.mostDecodesAtOnce(), 1);
        EXPECT_LE(loader.mostDecodesAtOnce(), c.threads);
    }
}

} // namespace
