/*
 * Tests in-place editing of the place column in the main window's media list, and removing entries
 * from the list or from disk. The ListEdit fixture writes three photos and three videos into one
 * card folder and scans it. It sorts the rows by column 0 and gives every row a known place text.
 * Each test then drives the view with simulated clicks and keys and reads back the list model, the
 * catalogue and the files on disk. The delete tests queue their message-box answers through
 * answerBoxes before the call that opens the box, because that call blocks until the box is
 * closed.
 */
#include "app/MediaListView.h"
#include "MediaFixtures.h"
#include "tests/support/TestUtil.h"
#include "WindowFixture.h"

#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>

using namespace Qt::Literals::StringLiterals;

namespace {

// The fixture adds six media rows on top of WindowFixture's windows. Because the rows have a fixed
// order and known place texts, the tests can address rows by index.
class ListEdit : public WindowFixture
{
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        // The scan below starts from the card folder's parent, so the files are found by searching
        // a directory tree.
        m_dir = folder(u"card/100MEDIA"_s);
        // Even indices make photos and odd indices make videos with a position. Their times are
        // one second apart, so P0 is at 10:00:00, V1 at 10:00:01, and so on.
        for (int i = 0; i < 6; ++i) {
            const QDateTime t(QDate(2016, 5, 1), QTime(10, 0, i));
            if (i % 2 == 0)
                writePhoto(m_dir + QStringLiteral("/P%1.JPG").arg(i), t, std::nullopt, i);
            else
                writeVideo(m_dir + QStringLiteral("/V%1.MOV").arg(i), 100 + i,
                           FixturePosition{1, 2});
        }
        scan(m_tmp.filePath(u"card"_s));
        // Stopping the timer here keeps it from firing while a test runs.
        form1->GetLocationTimer->stop();
        form1->SortByColumn(0); // P0 P2 P4 V1 V3 V5
        ASSERT_EQ(list().count(), 6);
        // Place texts are set after sorting, so "place i" belongs to display row i. For example,
        // row 3 is V1 and holds "place 3".
        for (int i = 0; i < 6; ++i)
            list().setSubItem(i, kSubPlace, QStringLiteral("place %1").arg(i));
    }

    // Double-clicks the centre of a cell (the click selects the row first, as a user's does).
    void doubleClickCell(int row, int column)
    {
        // The position comes from visualRect, which is in viewport coordinates, so both clicks are
        // sent to the viewport and not to the view itself.
        MediaListView *view = form1->goodslistview;
        const QPoint p = view->visualRect(list().index(row, column)).center();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, p);
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, p);
    }

    QString m_dir;
};

} // namespace

// Opening the editor on row 1 (P2) checks three things: it sits exactly over the place cell, it
// starts with the stored text, and each change is written to the row at once. Moving focus away
// must close it.
TEST_F(ListEdit, DoubleClickOpensTheEditorOnThePlaceColumnOnly)
{
    doubleClickCell(1, kColPlace);
    ASSERT_TRUE(form1->edtListview->isVisible());
    EXPECT_EQ(form1->EditCol, kColPlace);
    EXPECT_EQ(form1->edtListview->text(), u"place 1"_s);
    const QRect cell = form1->goodslistview->visualRect(list().index(1, kColPlace));
    EXPECT_EQ(form1->edtListview->geometry().left(), cell.left());
    EXPECT_EQ(form1->edtListview->width(), cell.width());

    // Typing writes at once.
    form1->edtListview->selectAll();
    // keyClicks types one character at a time, and the row already holds the full word afterwards.
    // insert() also shows that non-Latin text is stored unchanged.
    QTest::keyClicks(form1->edtListview, u"Chengdu"_s);
    EXPECT_EQ(list().subItem(1, kSubPlace), u"Chengdu"_s);
    form1->edtListview->insert(u" 成都"_s);
    EXPECT_EQ(list().subItem(1, kSubPlace), u"Chengdu 成都"_s);
    form1->goodslistview->setFocus();
    ASSERT_TRUE(waitUntil([&] { return !form1->edtListview->isVisible(); }));

    // Columns other than the place open the previews; right of the last column nothing.
    doubleClickCell(0, kColName);
    EXPECT_TRUE(form3->isVisible());
    EXPECT_EQ(form3->itemindex(), 0);
    doubleClickCell(4, kColStatus);
    EXPECT_TRUE(form4->isVisible());
    EXPECT_EQ(form4->itemindex(), 4);
    form3->hide();
    form4->hide();
    // A point 5 pixels past the last column's right edge is only inside the viewport when the
    // columns do not fill it. On narrower windows this check is skipped.
    const int right = form1->goodslistview->header()->length() + 5;
    if (right < form1->goodslistview->viewport()->width()) {
        QTest::mouseDClick(
            form1->goodslistview->viewport(), Qt::LeftButton, {},
            QPoint(right, form1->goodslistview->visualRect(list().index(2, 0)).center().y()));
        // The test expects EditCol to read 6 after a double-click outside every column, and
        // nothing to open.
        EXPECT_EQ(form1->EditCol, 6);
        EXPECT_FALSE(form3->isVisible() || form4->isVisible() || form1->edtListview->isVisible());
    }
}

// Each case opens the editor on row 2 (P4), sets a text, and leaves by moving focus. An empty text
// stores 默认, blanks only store an empty text, and surrounding blanks are trimmed.
TEST_F(ListEdit, EditorExitRules)
{
    struct Case
    {
        QString typed, stored;
    } cases[] = {{QString(), u"默认"_s}, {u"   "_s, QString()}, {u"  锦江区 "_s, u"锦江区"_s}};
    for (const Case &c : cases) {
        doubleClickCell(2, kColPlace);
        ASSERT_TRUE(form1->edtListview->isVisible());
        form1->edtListview->setText(c.typed);
        form1->goodslistview->setFocus(); // leaving the editor
        ASSERT_TRUE(waitUntil([&] { return !form1->edtListview->isVisible(); }));
        // The typed text is streamed into the failure message, so a failing case shows which input
        // it was.
        EXPECT_EQ(list().subItem(2, kSubPlace), c.stored) << c.typed.toStdString();
    }
}

// The edit belongs to its row: typing goes there when the selection moves away (an export does
// that), and a header click ends the edit there before the rows take their new order.
TEST_F(ListEdit, TheEditStaysWithItsRow)
{
    doubleClickCell(1, kColPlace);
    ASSERT_TRUE(form1->edtListview->isVisible());
    // The edited row is remembered by caption, because after the re-sort the row index no longer
    // identifies it.
    const QString edited = list().caption(1);
    form1->goodslistview->clearSelection();
    form1->edtListview->setText(u" 锦江区 "_s);
    // The text with blanks is stored as typed while editing. Trimming happens only when the edit
    // ends.
    EXPECT_EQ(list().subItem(1, kSubPlace), u" 锦江区 "_s);

    QHeaderView *header = form1->goodslistview->header();
    // Column 0 is already sorted ascending from SetUp, so this click reverses it and puts V5 on
    // top.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(0) + 5, 5));
    EXPECT_FALSE(form1->edtListview->isVisible());
    EXPECT_EQ(list().caption(0), u"V5.MOV"_s); // the second click on the column: descending
    // Exactly one row must hold the trimmed text, and it must be the row that was edited. This
    // shows the edit was closed before the rows moved.
    for (int i = 0; i < list().count(); ++i)
        EXPECT_EQ(list().subItem(i, kSubPlace) == u"锦江区"_s, list().caption(i) == edited)
            << list().caption(i).toStdString();
}

// Down from row 4 stores its text, then moves both the single selected row and the editor one row
// lower, loading that row's text. Up does the same toward the top.
TEST_F(ListEdit, DownAndUpMoveTheEditorBetweenRows)
{
    doubleClickCell(4, kColPlace);
    form1->edtListview->setText(u"row four"_s);
    QTest::keyClick(form1->edtListview, Qt::Key_Down);
    EXPECT_EQ(list().subItem(4, kSubPlace), u"row four"_s);
    EXPECT_TRUE(form1->edtListview->isVisible());
    EXPECT_EQ(form1->selectedRow(), 5);
    EXPECT_EQ(form1->goodslistview->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(form1->edtListview->text(), u"place 5"_s);
    const QRect cell = form1->goodslistview->visualRect(list().index(5, kColPlace));
    EXPECT_EQ(form1->edtListview->geometry().top(), cell.top());

    // Down on the last row only stores and closes.
    form1->edtListview->setText(u""_s);
    QTest::keyClick(form1->edtListview, Qt::Key_Down);
    EXPECT_EQ(list().subItem(5, kSubPlace), u"默认"_s);
    EXPECT_FALSE(form1->edtListview->isVisible());
    EXPECT_EQ(form1->selectedRow(), 5);

    doubleClickCell(1, kColPlace);
    QTest::keyClick(form1->edtListview, Qt::Key_Up);
    EXPECT_EQ(form1->selectedRow(), 0);
    EXPECT_EQ(form1->edtListview->text(), u"place 0"_s);
    QTest::keyClick(form1->edtListview, Qt::Key_Up); // first row: closes
    EXPECT_FALSE(form1->edtListview->isVisible());
}

// A 300-pixel-wide window with six 150-pixel columns needs horizontal scrolling. The editor is
// expected to be placed at the scrolled cell position, not at the unscrolled one.
TEST_F(ListEdit, EditorFollowsHorizontalScrolling)
{
    form1->resize(300, 400);
    QCoreApplication::processEvents();
    QHeaderView *header = form1->goodslistview->header();
    for (int c = 0; c < kColumnCount; ++c)
        header->resizeSection(c, 150);
    QCoreApplication::processEvents();
    form1->goodslistview->horizontalScrollBar()->setValue(400); // column 3 starts at 450 - 400
    QCoreApplication::processEvents();
    doubleClickCell(0, kColPlace);
    ASSERT_TRUE(form1->edtListview->isVisible());
    // The editor's expected left edge is 3 × 150 − 400 = 50, the on-screen start of the place
    // column.
    EXPECT_EQ(form1->edtListview->geometry().left(), 50);
    EXPECT_EQ(form1->edtListview->width(), 150);
}

TEST_F(ListEdit, RemoveFromTheListKeepsFilesAndAsksNothing)
{
    // Rows 0 (P0) and 3 (V1) are selected together. Select without Clear adds row 3 to the
    // selection that selectRow made.
    selectRow(0);
    form1->goodslistview->selectionModel()->select(
        list().index(3, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const QString photo = form1->getSourpath(0), video = form1->getSourpath(3);
    form1->MappicMenu->actions().at(1)->trigger(); // "从列表删除"
    EXPECT_EQ(list().count(), 4);
    EXPECT_EQ(form1->ItemMap().size(), 4u);
    EXPECT_TRUE(QFile::exists(photo));
    EXPECT_TRUE(QFile::exists(video));
    // The catalogue key is the caption followed by the taken time, here "P0.JPG" plus "2016/05/01
    // 10:00:00". Once the entry is removed, that key is no longer listed.
    EXPECT_FALSE(form1->catalogue().IsItemListed(u"P0.JPG2016/05/01 10:00:00"_s));
}

TEST_F(ListEdit, DeleteFilesAsksAndTakesTheSidecarAlong)
{
    // Row 3 is V1.MOV after the sort in SetUp. Its .SRT sidecar sits beside it in the same folder.
    const QString video = form1->getSourpath(3); // V1.MOV
    const QString srt = m_dir + u"/V1.SRT"_s;
    ASSERT_TRUE(QFile::exists(srt));

    selectRow(3);
    auto no = answerBoxes(QMessageBox::No);
    // The true argument deletes the files too. First one box is answered No, then another is
    // answered Yes.
    form1->RemoveSelectItem(true);
    EXPECT_TRUE(no->seen);
    EXPECT_EQ(no->text, u"确定删除?"_s);
    EXPECT_EQ(list().count(), 6); // No leaves everything
    EXPECT_TRUE(QFile::exists(video));

    auto yes = answerBoxes(QMessageBox::Yes);
    form1->RemoveSelectItem(true);
    EXPECT_TRUE(yes->seen);
    EXPECT_EQ(list().count(), 5);
    EXPECT_FALSE(QFile::exists(video));
    EXPECT_FALSE(QFile::exists(srt));
    // Other files remain in the folder, so deleting one file must not remove the folder.
    EXPECT_TRUE(QDir(m_dir).exists());
}

TEST_F(ListEdit, EmptiedFolderQuestion)
{
    // Each answer gets its own folder holding a single photo. The photo times differ by one second
    // between the two runs.
    for (const auto answer : {QMessageBox::No, QMessageBox::Yes}) {
        const QString dir = folder(answer == QMessageBox::No ? u"solo-no"_s : u"solo-yes"_s);
        writePhoto(dir + u"/S.JPG"_s,
                   QDateTime(QDate(2017, 1, 1), QTime(1, 2, answer == QMessageBox::No)),
                   std::nullopt);
        form1->AddMediaFiles({dir + u"/S.JPG"_s}, false);
        selectRow(list().count() - 1);
        // The first box, the delete confirmation, is answered Yes. The second box, about the
        // now-empty folder, gets the answer under test, and the folder must survive only a No.
        auto boxes = answerBoxes({QMessageBox::Yes, answer});
        form1->RemoveSelectItem(true);
        ASSERT_EQ(boxes->texts.size(), 2);
        EXPECT_EQ(boxes->texts[1], u"该组目录下没有任何文件了是否删除该目录?"_s);
        EXPECT_EQ(QDir(dir).exists(), answer == QMessageBox::No);
    }
}

// The method is static and takes a path. A trailing slash does not change the result, a hidden
// file makes the folder non-empty, and a path that does not exist is reported as not empty.
TEST_F(ListEdit, IsFolderEmptyCountsHiddenEntries)
{
    const QString dir = folder(u"empty"_s);
    EXPECT_TRUE(MainWindow::IsFolderEmpty(dir));
    EXPECT_TRUE(MainWindow::IsFolderEmpty(dir + u'/'));
    QFile hidden(dir + u"/.hidden"_s);
    hidden.open(QIODevice::WriteOnly);
    hidden.close();
    EXPECT_FALSE(MainWindow::IsFolderEmpty(dir));
    EXPECT_FALSE(MainWindow::IsFolderEmpty(dir + u"/missing"_s));
}

TEST_F(ListEdit, ClearAllEmptiesListAndCatalogueAndAScanListsAgain)
{
    // Action 3 of the context menu clears every row and the catalogue. The rescan finding all six
    // files again shows the catalogue no longer treats them as listed.
    form1->MappicMenu->actions().at(3)->trigger();
    EXPECT_EQ(list().count(), 0);
    EXPECT_TRUE(form1->ItemMap().empty());
    scan(m_tmp.filePath(u"card"_s));
    EXPECT_EQ(list().count(), 6);
}
