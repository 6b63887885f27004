/*
 * Tests editing the media list in the main window: a line editor over the place column opened by
 * double-click, its exit and row-moving rules, and how it follows scrolling and sorting. The
 * fixture scans a card folder of three photos and three videos, stops the location timer, sorts by
 * the first column and gives every row a typed place before each test. Later tests cover removing
 * rows from the list, deleting files with their sidecar and emptied folder, and clearing
 * everything. Row numbers in the tests assume the fixture's sort order.
 */
#include "app/MediaListView.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/TestUtil.h"
#include "tests/support/WindowFixture.h"

#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>

using namespace Qt::Literals::StringLiterals;

namespace {

// After SetUp row N holds place "place N", rows 0 to 2 are the photos and rows 3 to 5 the videos,
// so row 3 is V1.MOV and row 4 opens the video window.
class ListEdit : public WindowFixture
{
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        m_dir = folder(u"card/100MEDIA"_s);
        for (int i = 0; i < 6; ++i) {
            const QDateTime t(QDate(2016, 5, 1), QTime(10, 0, i));
            // Even i gives a photo and odd i a video; the seconds of the time follow i, so each
            // file has its own time.
            if (i % 2 == 0)
                writePhoto(m_dir + u"/P%1.JPG"_s.arg(i), t, std::nullopt, i);
            else
                writeVideo(m_dir + u"/V%1.MOV"_s.arg(i), 100 + i, FixturePosition{1, 2});
        }
        scan(m_tmp.filePath(u"card"_s));
        // Stopped before the places are set, so the rest of each test runs without this timer
        // firing.
        mainWindow->locationTimer->stop();
        mainWindow->sortByColumn(0); // P0 P2 P4 V1 V3 V5
        ASSERT_EQ(list().count(), 6);
        // Row i gets "place i", which is what the editor shows when it opens on that row.
        for (int i = 0; i < 6; ++i)
            list().setPlace(i, ItemPlace::typed(u"place %1"_s.arg(i)));
    }

    // Double-clicks the centre of a cell (the click selects the row first, as a user's does).
    void doubleClickCell(int row, int column)
    {
        MediaListView *view = mainWindow->mediaList;
        // The point comes from the cell's visual rectangle in viewport coordinates, so it stays
        // right after the list is scrolled.
        const QPoint p = view->visualRect(list().index(row, column)).center();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, p);
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, p);
    }

    // The card's 100MEDIA folder, where the deletion tests look for files and the folder itself.
    QString m_dir;
};

} // namespace

TEST_F(ListEdit, DoubleClickOpensTheEditorOnThePlaceColumnOnly)
{
    doubleClickCell(1, kColPlace);
    ASSERT_TRUE(mainWindow->cellEditor->lineEdit()->isVisible());
    EXPECT_EQ(mainWindow->cellEditor->editedColumn(), kColPlace);
    EXPECT_EQ(mainWindow->cellEditor->lineEdit()->text(), u"place 1"_s);
    const QRect cell = mainWindow->mediaList->visualRect(list().index(1, kColPlace));
    // The editor lies over the cell: same left edge and the same width.
    EXPECT_EQ(mainWindow->cellEditor->lineEdit()->geometry().left(), cell.left());
    EXPECT_EQ(mainWindow->cellEditor->lineEdit()->width(), cell.width());

    // Typing writes at once.
    mainWindow->cellEditor->lineEdit()->selectAll();
    // Each keystroke is stored as it comes, so the row holds "Chengdu" while the editor is still
    // open.
    QTest::keyClicks(mainWindow->cellEditor->lineEdit(), u"Chengdu"_s);
    EXPECT_EQ(list().subItem(1, kSubPlace), u"Chengdu"_s);
    mainWindow->cellEditor->lineEdit()->insert(u" 成都"_s);
    EXPECT_EQ(list().subItem(1, kSubPlace), u"Chengdu 成都"_s);
    mainWindow->mediaList->setFocus();
    ASSERT_TRUE(waitUntil([&] { return !mainWindow->cellEditor->lineEdit()->isVisible(); }));

    // Columns other than the place open the previews; right of the last column nothing.
    doubleClickCell(0, kColName);
    // Row 0 is the photo P0.JPG and opens the image viewer; row 4 is the video V3.MOV and opens
    // the video window.
    EXPECT_TRUE(imageViewer->isVisible());
    EXPECT_EQ(imageViewer->row(), 0);
    doubleClickCell(4, kColStatus);
    EXPECT_TRUE(videoWindow->isVisible());
    EXPECT_EQ(videoWindow->row(), 4);
    imageViewer->hide();
    videoWindow->hide();
    // Five pixels past the total width of all columns; this part is checked only when the viewport
    // is wider than the columns.
    const int right = mainWindow->mediaList->header()->length() + 5;
    if (right < mainWindow->mediaList->viewport()->width()) {
        QTest::mouseDClick(
            mainWindow->mediaList->viewport(), Qt::LeftButton, {},
            QPoint(right, mainWindow->mediaList->visualRect(list().index(2, 0)).center().y()));
        EXPECT_EQ(mainWindow->cellEditor->editedColumn(), 6);
        EXPECT_FALSE(imageViewer->isVisible() || videoWindow->isVisible() ||
                     mainWindow->cellEditor->lineEdit()->isVisible());
    }
}

TEST_F(ListEdit, EditorExitRules)
{
    struct Case
    {
        QString typed, stored;
    } cases[] = {{QString(), u"默认"_s}, {u"   "_s, QString()}, {u"  锦江区 "_s, u"锦江区"_s}};
    for (const Case &c : cases) {
        // Row 2 is edited again for each case, so the editor is reopened every time.
        doubleClickCell(2, kColPlace);
        ASSERT_TRUE(mainWindow->cellEditor->lineEdit()->isVisible());
        mainWindow->cellEditor->lineEdit()->setText(c.typed);
        mainWindow->mediaList->setFocus(); // leaving the editor
        ASSERT_TRUE(waitUntil([&] { return !mainWindow->cellEditor->lineEdit()->isVisible(); }));
        EXPECT_EQ(list().subItem(2, kSubPlace), c.stored) << c.typed.toStdString();
    }
}

// The edit belongs to its row: typing goes there when the selection moves away (an export does
// that), and a header click ends the edit there before the rows take their new order.
TEST_F(ListEdit, TheEditStaysWithItsRow)
{
    doubleClickCell(1, kColPlace);
    ASSERT_TRUE(mainWindow->cellEditor->lineEdit()->isVisible());
    // Kept by caption, since the sort below moves the edited row to another index.
    const QString edited = list().caption(1);
    mainWindow->mediaList->clearSelection();
    mainWindow->cellEditor->lineEdit()->setText(u" 锦江区 "_s);
    // While editing, the text is stored as typed, spaces included; trimming happens only when the
    // edit ends.
    EXPECT_EQ(list().subItem(1, kSubPlace), u" 锦江区 "_s);

    QHeaderView *header = mainWindow->mediaList->header();
    // SetUp already sorted by this column, so this click is the second one and sorts it
    // descending.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(0) + 5, 5));
    EXPECT_FALSE(mainWindow->cellEditor->lineEdit()->isVisible());
    EXPECT_EQ(list().caption(0), u"V5.MOV"_s); // the second click on the column: descending
    // Only the edited row, wherever it now stands, holds the trimmed "锦江区".
    for (int i = 0; i < list().count(); ++i)
        EXPECT_EQ(list().subItem(i, kSubPlace) == u"锦江区"_s, list().caption(i) == edited)
            << list().caption(i).toStdString();
}

TEST_F(ListEdit, DownAndUpMoveTheEditorBetweenRows)
{
    doubleClickCell(4, kColPlace);
    mainWindow->cellEditor->lineEdit()->setText(u"row four"_s);
    // Down stores the current row, selects only the next row and reloads the editor with that
    // row's place, lined up with its cell.
    QTest::keyClick(mainWindow->cellEditor->lineEdit(), Qt::Key_Down);
    EXPECT_EQ(list().subItem(4, kSubPlace), u"row four"_s);
    EXPECT_TRUE(mainWindow->cellEditor->lineEdit()->isVisible());
    EXPECT_EQ(mainWindow->mediaList->selectedRow(), 5);
    EXPECT_EQ(mainWindow->mediaList->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(mainWindow->cellEditor->lineEdit()->text(), u"place 5"_s);
    const QRect cell = mainWindow->mediaList->visualRect(list().index(5, kColPlace));
    EXPECT_EQ(mainWindow->cellEditor->lineEdit()->geometry().top(), cell.top());

    // Down on the last row only stores and closes.
    mainWindow->cellEditor->lineEdit()->setText(u""_s);
    QTest::keyClick(mainWindow->cellEditor->lineEdit(), Qt::Key_Down);
    // The empty text is stored as "默认" by the same rule as on leaving the editor.
    EXPECT_EQ(list().subItem(5, kSubPlace), u"默认"_s);
    EXPECT_FALSE(mainWindow->cellEditor->lineEdit()->isVisible());
    EXPECT_EQ(mainWindow->mediaList->selectedRow(), 5);

    doubleClickCell(1, kColPlace);
    QTest::keyClick(mainWindow->cellEditor->lineEdit(), Qt::Key_Up);
    EXPECT_EQ(mainWindow->mediaList->selectedRow(), 0);
    EXPECT_EQ(mainWindow->cellEditor->lineEdit()->text(), u"place 0"_s);
    QTest::keyClick(mainWindow->cellEditor->lineEdit(), Qt::Key_Up); // first row: closes
    EXPECT_FALSE(mainWindow->cellEditor->lineEdit()->isVisible());
}

TEST_F(ListEdit, EditorFollowsHorizontalScrolling)
{
    mainWindow->resize(300, 400);
    QCoreApplication::processEvents();
    QHeaderView *header = mainWindow->mediaList->header();
    for (int c = 0; c < kColumnCount; ++c)
        header->resizeSection(c, 150);
    QCoreApplication::processEvents();
    // With every column 150 wide, the place column starts at 3 × 150 = 450, and a scroll of 400
    // puts it at 450 − 400 = 50 in the viewport.
    mainWindow->mediaList->horizontalScrollBar()->setValue(400); // column 3 starts at 450 - 400
    QCoreApplication::processEvents();
    doubleClickCell(0, kColPlace);
    ASSERT_TRUE(mainWindow->cellEditor->lineEdit()->isVisible());
    EXPECT_EQ(mainWindow->cellEditor->lineEdit()->geometry().left(), 50);
    EXPECT_EQ(mainWindow->cellEditor->lineEdit()->width(), 150);
}

TEST_F(ListEdit, RemoveFromTheListKeepsFilesAndAsksNothing)
{
    selectRow(0);
    // Rows 0 and 3, P0.JPG and V1.MOV, are selected together.
    mainWindow->mediaList->selectionModel()->select(
        list().index(3, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const QString photo = mainWindow->catalogue().sourcePath(0),
                  video = mainWindow->catalogue().sourcePath(3);
    mainWindow->listMenu->actions().at(1)->trigger(); // "从列表删除"
    EXPECT_EQ(list().count(), 4);
    EXPECT_EQ(mainWindow->catalogue().items().size(), 4u);
    EXPECT_TRUE(QFile::exists(photo));
    EXPECT_TRUE(QFile::exists(video));
    // The catalogue key is the caption followed by the date and time.
    EXPECT_FALSE(mainWindow->catalogue().isItemListed(u"P0.JPG2016/05/01 10:00:00"_s));
}

TEST_F(ListEdit, DeleteFilesAsksAndTakesTheSidecarAlong)
{
    const QString video = mainWindow->catalogue().sourcePath(3); // V1.MOV
    const QString srt = m_dir + u"/V1.SRT"_s;
    ASSERT_TRUE(QFile::exists(srt));

    // Row 3 is V1.MOV, whose SRT sidecar sits beside it in m_dir.
    selectRow(3);
    auto no = answerBoxes(QMessageBox::No);
    mainWindow->removeSelectedItems(true);
    EXPECT_TRUE(no->seen);
    EXPECT_EQ(no->text, u"确定删除?"_s);
    EXPECT_EQ(list().count(), 6); // No leaves everything
    EXPECT_TRUE(QFile::exists(video));

    auto yes = answerBoxes(QMessageBox::Yes);
    mainWindow->removeSelectedItems(true);
    EXPECT_TRUE(yes->seen);
    EXPECT_EQ(list().count(), 5);
    EXPECT_FALSE(QFile::exists(video));
    EXPECT_FALSE(QFile::exists(srt));
    // The folder stays because the other files are still in it.
    EXPECT_TRUE(QDir(m_dir).exists());
}

TEST_F(ListEdit, EmptiedFolderQuestion)
{
    for (const auto answer : {QMessageBox::No, QMessageBox::Yes}) {
        // Each answer gets its own folder with a single photo, so deleting that photo empties the
        // folder.
        const QString dir = folder(answer == QMessageBox::No ? u"solo-no"_s : u"solo-yes"_s);
        writePhoto(dir + u"/S.JPG"_s,
                   QDateTime(QDate(2017, 1, 1), QTime(1, 2, answer == QMessageBox::No)),
                   std::nullopt);
        ASSERT_TRUE(mainWindow->addMediaFiles({dir + u"/S.JPG"_s}, false));
        ASSERT_TRUE(waitForScan());
        selectRow(list().count() - 1);
        // Yes confirms the deletion, then the loop's answer goes to the emptied-folder question.
        auto boxes = answerBoxes({QMessageBox::Yes, answer});
        mainWindow->removeSelectedItems(true);
        ASSERT_EQ(boxes->texts.size(), 2);
        EXPECT_EQ(boxes->texts[1], u"该组目录下没有任何文件了是否删除该目录?"_s);
        // The folder is kept only when the answer is No.
        EXPECT_EQ(QDir(dir).exists(), answer == QMessageBox::No);
    }
}

TEST_F(ListEdit, IsFolderEmptyCountsHiddenEntries)
{
    const QString dir = folder(u"empty"_s);
    EXPECT_TRUE(MainWindow::isFolderEmpty(dir));
    // A trailing slash gives the same result.
    EXPECT_TRUE(MainWindow::isFolderEmpty(dir + u'/'));
    QFile hidden(dir + u"/.hidden"_s);
    hidden.open(QIODevice::WriteOnly);
    hidden.close();
    EXPECT_FALSE(MainWindow::isFolderEmpty(dir));
    // A folder that does not exist is not reported as empty.
    EXPECT_FALSE(MainWindow::isFolderEmpty(dir + u"/missing"_s));
}

TEST_F(ListEdit, ClearAllEmptiesListAndCatalogueAndAScanListsAgain)
{
    // Clears the list and the catalogue together; the new scan of the card then lists all six
    // files again.
    mainWindow->listMenu->actions().at(3)->trigger();
    EXPECT_EQ(list().count(), 0);
    EXPECT_TRUE(mainWindow->catalogue().items().empty());
    scan(m_tmp.filePath(u"card"_s));
    EXPECT_EQ(list().count(), 6);
}
