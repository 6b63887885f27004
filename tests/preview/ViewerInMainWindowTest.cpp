// The image viewer as the program uses it: opened from the main window's list, which follows it.
#include "app/ListCellEditor.h"
#include "app/MediaListView.h"
#include "preview/PictureView.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/PhotoWriter.h"
#include "tests/support/TestUtil.h"
#include "tests/support/WindowFixture.h"

#include <QFile>
#include <QLineEdit>

using namespace Qt::Literals::StringLiterals;

namespace {

class ViewerInMainWindow : public WindowFixture
{
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        m_dir = folder(u"card"_s);
        // Photos and videos by name: A0 A1 A2.MOV A3 A4.MOV A5.
        for (int i = 0; i < 6; ++i) {
            const QDateTime t(QDate(2016, 5, 1), QTime(10, 0, i));
            if (i == 2 || i == 4)
                writeVideo(path(u"A%1.MOV"_s.arg(i)), 100 + i, std::nullopt);
            else
                writePhoto(path(u"A%1.JPG"_s.arg(i)), t, std::nullopt, i);
        }
        scan(m_dir);
        mainWindow->locationTimer->stop();
        mainWindow->sortByColumn(0);
        ASSERT_EQ(list().count(), 6);
    }
    QString path(const QString &name) const { return m_dir + u'/' + name; }
    void doubleClickRow(int row)
    {
        MediaListView *view = mainWindow->mediaList;
        const QPoint p = view->visualRect(list().index(row, 0)).center();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, p);
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, p);
    }
    int selected() const { return mainWindow->mediaList->selectedRow(); }

    QString m_dir;
};

TEST_F(ViewerInMainWindow, OpensFromTheListAndTheListFollowsIt)
{
    doubleClickRow(1);
    ASSERT_TRUE(imageViewer->isVisible());
    EXPECT_EQ(imageViewer->windowTitle(), path(u"A1.JPG"_s));
    EXPECT_EQ(imageViewer->row(), 1);

    // Stepping over the video: the list's selection moves along, alone.
    QTest::keyClick(imageViewer, Qt::Key_D);
    EXPECT_EQ(imageViewer->pictureFile(), path(u"A3.JPG"_s));
    EXPECT_EQ(selected(), 3);
    EXPECT_EQ(mainWindow->mediaList->selectionModel()->selectedRows().size(), 1);
    QTest::keyClick(imageViewer, Qt::Key_A);
    EXPECT_EQ(selected(), 1);

    // Up and Down in the list show the photo whole (title, row), so that the viewer's delete
    // button deletes the photo on show.
    QTest::keyClick(mainWindow->mediaList, Qt::Key_Up);
    EXPECT_EQ(imageViewer->pictureFile(), path(u"A0.JPG"_s));
    EXPECT_EQ(imageViewer->windowTitle(), path(u"A0.JPG"_s));
    EXPECT_EQ(imageViewer->row(), 0);
    QTest::keyClick(mainWindow->mediaList, Qt::Key_Down);
    QTest::keyClick(mainWindow->mediaList, Qt::Key_Down); // the video: only selected
    EXPECT_EQ(selected(), 2);
    EXPECT_EQ(imageViewer->pictureFile(), path(u"A1.JPG"_s));

    // Sorting moves the rows; the viewer keeps its photo's row.
    mainWindow->sortByColumn(0); // descending: A5 A4.MOV A3 A2.MOV A1 A0
    EXPECT_EQ(imageViewer->row(), 4);
    QTest::keyClick(imageViewer, Qt::Key_D);
    EXPECT_EQ(imageViewer->pictureFile(), path(u"A0.JPG"_s));
    EXPECT_EQ(selected(), 5);
}

TEST_F(ViewerInMainWindow, DeleteRemovesTheRowFromTheListAndSelectsTheNext)
{
    doubleClickRow(3);
    ASSERT_EQ(imageViewer->pictureFile(), path(u"A3.JPG"_s));
    const auto seen = answerBoxes(QMessageBox::Yes);
    QTest::keyClick(imageViewer, Qt::Key_W);
    ASSERT_TRUE(seen->seen);
    EXPECT_FALSE(QFile::exists(path(u"A3.JPG"_s)));
    ASSERT_EQ(list().count(), 5);
    EXPECT_EQ(mainWindow->catalogue().items().size(), 5u);
    // The video A4 moved into the place: the next photo, A5, shows and is selected.
    EXPECT_EQ(imageViewer->pictureFile(), path(u"A5.JPG"_s));
    EXPECT_EQ(selected(), 4);
    EXPECT_EQ(list().caption(3), u"A4.MOV"_s);
    EXPECT_TRUE(QFile::exists(path(u"A4.MOV"_s)));
}

TEST_F(ViewerInMainWindow, CaptionShowsThePlaceAsTheListHasIt)
{
    // The shooting dates only: rows pending ("...") or without place ("未知") add nothing.
    list().setPlace(1, ItemPlace::pending());
    list().setPlace(3, ItemPlace::unknown());
    doubleClickRow(1);
    const QString date = imageViewer->captionLine();
    ASSERT_FALSE(date.isEmpty());
    EXPECT_FALSE(date.contains(u"..."_s));
    EXPECT_FALSE(date.endsWith(u' '));
    QTest::keyClick(imageViewer, Qt::Key_D);
    EXPECT_EQ(imageViewer->row(), 3);
    EXPECT_FALSE(imageViewer->captionLine().isEmpty());
    EXPECT_FALSE(imageViewer->captionLine().contains(u"未知"_s));
    imageViewer->hide();

    // The user corrects the place in the list's cell editor.
    MediaListView *view = mainWindow->mediaList;
    const QPoint cell = view->visualRect(list().index(3, kColPlace)).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, cell);
    ASSERT_TRUE(mainWindow->cellEditor->lineEdit()->isVisible());
    mainWindow->cellEditor->lineEdit()->selectAll();
    mainWindow->cellEditor->lineEdit()->insert(u"遂宁市 船山区 灵泉街道"_s);
    view->setFocus();
    ASSERT_TRUE(waitUntil([&] { return !mainWindow->cellEditor->lineEdit()->isVisible(); }));
    ASSERT_EQ(list().subItem(3, kSubPlace), u"遂宁市 船山区 灵泉街道"_s);

    // Opened on the photo, or stepped onto it: the corrected place shows.
    doubleClickRow(3);
    ASSERT_EQ(imageViewer->row(), 3);
    const QString corrected = imageViewer->captionLine();
    EXPECT_TRUE(corrected.endsWith(u" 遂宁市 船山区 灵泉街道"_s)) << corrected.toStdString();
    QTest::keyClick(imageViewer, Qt::Key_A);
    EXPECT_FALSE(imageViewer->captionLine().contains(u"遂宁市"_s));
    QTest::keyClick(imageViewer, Qt::Key_D);
    EXPECT_EQ(imageViewer->captionLine(), corrected);

    // Corrected again while the photo shows.
    list().setPlace(3, ItemPlace::typed(u"成都市 武侯区 玉林"_s));
    EXPECT_TRUE(imageViewer->captionLine().endsWith(u" 成都市 武侯区 玉林"_s));
}

} // namespace
