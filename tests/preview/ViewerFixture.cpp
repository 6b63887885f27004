/*
 * Gives each viewer test a fresh temporary folder holding a place cache file and an empty card
 * folder, plus an ImageViewer bound to the fixture's catalogue whose list hooks record every
 * request in m_listCalls. A test writes photos and videos into the card, calls scan to load them
 * into the catalogue sorted by name, opens a row by its caption, then waits for painting before
 * sampling the colour at the photo's centre. TearDown destroys the viewer first and closes the
 * place cache after it.
 */
#include "ViewerFixture.h"

#include "catalogue/Scan.h"
#include "location/LocationCache.h"
#include "metadata/PhotoMeta.h"
#include "preview/PictureView.h"
#include "tests/support/TestUtil.h"

#include <QDir>
#include <QFile>

using namespace Qt::Literals::StringLiterals;

void ViewerFixture::SetUp()
{
    // If the temporary folder could not be created, every path built from it below would be
    // meaningless, so the test stops here.
    ASSERT_TRUE(m_tmp.isValid());
    initPhotoMetaReader();
    ASSERT_TRUE(openLocationCache(m_tmp.filePath(u"Cha.mdb"_s)).isOpen());
    m_card = m_tmp.filePath(u"card"_s);
    QDir().mkpath(m_card);
    m_viewer = std::make_unique<ImageViewer>();
    m_viewer->setCatalogue(&m_catalogue);
    MediaListHooks hooks;
    // The hooks only log what was asked, e.g. showSelectItem(3) appends "select 3", so tests can
    // compare the viewer's list requests in order.
    hooks.clearSelection = [this] { m_listCalls << u"clear"_s; };
    hooks.showSelectItem = [this](int row) { m_listCalls << u"select %1"_s.arg(row); };
    m_viewer->setListHooks(hooks);
}

void ViewerFixture::TearDown()
{
    // The viewer goes first, while the place cache opened in SetUp is still open.
    m_viewer.reset();
    closeLocationCache();
}

QString ViewerFixture::addPhoto(const QString &name, ViewerPhoto photo)
{
    const QString path = cardPath(name);
    EXPECT_TRUE(writeViewerPhoto(path, photo)) << name.toStdString();
    return path;
}

QString ViewerFixture::addVideo(const QString &name)
{
    const QString path = cardPath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    // The bytes are filler; the scan only lists the file.
    f.write(QByteArray(2048, '\x11'));
    f.close();
    // The record shares the video's base name, e.g. "A2.MOV" gives "A2.SRT"; with no dot,
    // lastIndexOf gives -1, left(-1) returns the whole name and ".SRT" is appended to it.
    QFile srt(path.left(path.lastIndexOf(u'.')) + u".SRT"_s);
    EXPECT_TRUE(srt.open(QIODevice::WriteOnly));
    srt.write("1\r\n00:00:00,000 --> 00:00:01,000\r\nHOME(113.9490,22.5301) 2016.05.18 "
              "16:06:40\r\nGPS(113.9516,22.5348,42) BAROMETER:42.6\r\n\r\n");
    return path;
}

void ViewerFixture::scan()
{
    QStringList files;
    listFilesRecursive(m_card, QString::fromUtf16(kScanExtFilter), files);
    const ScanResult r = addMediaFiles(m_catalogue, files, m_card, nullptr);
    ASSERT_EQ(r.status, ScanResult::Done);
    m_catalogue.list().sortRows(kColName, 1);
}

int ViewerFixture::rowOf(const QString &name) const
{
    const MediaListModel &list = m_catalogue.list();
    for (int i = 0; i < list.count(); ++i)
        if (list.caption(i) == name)
            return i;
    // -1 when no row has that caption.
    return -1;
}

void ViewerFixture::open(const QString &name)
{
    m_viewer->openRow(rowOf(name));
    // Showing and waiting for exposure happens only once, so later opens reuse the visible window.
    if (m_viewer->isHidden()) {
        m_viewer->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_viewer.get()));
    }
}

void ViewerFixture::waitPainted()
{
    PictureView *view = m_viewer->pictureView();
    // Polls until the serial of the last painted picture catches up with that of the current
    // picture, i.e. the picture now set has reached the screen.
    ASSERT_TRUE(waitUntil([view] { return view->paintedSerial() == view->pictureSerial(); }));
}

QColor ViewerFixture::centreColour()
{
    PictureView *view = m_viewer->pictureView();
    const QImage shot = view->viewport()->grab().toImage();
    return shot.pixelColor(view->photoRect().center());
}

bool ViewerFixture::near(const QColor &a, const QColor &b, int tolerance)
{
    // Alpha is ignored; e.g. (0,255,0) against (10,245,5) differs by at most 10 per channel, which
    // is within the default 12.
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}
