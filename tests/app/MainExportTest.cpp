#include "app/ExportPlanDialog.h"
#include "app/MediaListView.h"
#include "export/ExportPlan.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/TestUtil.h"
#include "tests/support/WindowFixture.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

using namespace Qt::Literals::StringLiterals;

namespace {

class MainExport : public WindowFixture
{
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        m_card = folder(u"card/100MEDIA"_s);
        m_out = folder(u"out"_s);
        writePhoto(m_card + u"/P1.JPG"_s, QDateTime(QDate(2016, 5, 1), QTime(9, 5, 7)),
                   std::nullopt, 1);
        writeVideo(m_card + u"/C1.MOV"_s, 3'000'000, FixturePosition{104.0632, 30.6595});
        writeVideo(m_card + u"/C2.MP4"_s, 50'000'000, std::nullopt);
        scan(m_tmp.filePath(u"card"_s));
        mainWindow->locationTimer->stop();
        ASSERT_EQ(list().count(), 3);
        mainWindow->sortByColumn(0); // C1, C2, P1
        for (int i = 0; i < 3; ++i)
            list().setPlace(i, ItemPlace::typed(u"遂宁市 船山区 灵泉街道"_s));
        settingsDialog->outCopy->setChecked(true);
        settingsDialog->outPath->setText(m_out);
        settingsDialog->folderRule->setText(u"日期/街道"_s);
    }

    QStringList exported() const
    {
        QStringList files;
        QDirIterator it(m_out, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next().mid(m_out.size() + 1);
        files.sort();
        return files;
    }

    bool exportIdle() const { return mainWindow->workerSlot().state() == WorkerState::Idle; }
    int fileOutImage() const { return mainWindow->exportButton->property("imageIndex").toInt(); }

    QString m_card, m_out;
};

} // namespace

TEST_F(MainExport, StartChecksNameTheProblem)
{
    struct Case
    {
        QString outPath, title, text;
    } cases[] = {
        {QString(), u"警告"_s, u"请先选择路径"_s},
        {u"relative/dir"_s, u"警告"_s, u"请先选择路径"_s},
        {m_tmp.filePath(u"nope"_s), u"错误"_s, u"("_s + m_tmp.filePath(u"nope"_s) + u")不存在"_s},
    };
    for (const Case &c : cases) {
        settingsDialog->outPath->setText(c.outPath);
        auto box = answerBoxes(QMessageBox::Ok);
        mainWindow->startOrStopExport();
        EXPECT_TRUE(box->seen);
        EXPECT_EQ(box->title, c.title);
        EXPECT_EQ(box->text, c.text);
        EXPECT_TRUE(exportIdle());
        EXPECT_EQ(fileOutImage(), 2);
    }
}

TEST_F(MainExport, ExportsWithProgressAndASecondRunCopiesNothing)
{
    mainWindow->startOrStopExport();
    EXPECT_EQ(fileOutImage(), 3);
    ASSERT_TRUE(waitUntil([&] { return exportIdle(); }, 20000));
    EXPECT_EQ(fileOutImage(), 2);
    EXPECT_TRUE(mainWindow->exportButton->isEnabled());
    const QStringList files = exported();
    EXPECT_TRUE(files.contains(u"2016-05-01/灵泉街道/I-20160501090507.JPG"_s));
    EXPECT_EQ(files.size(), 4); // two videos, a photo, one companion
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(list().subItem(i, kSubStatus), u"100"_s);
        EXPECT_EQ(list().record(i).exportResult, ExportResult::Copied) << i;
    }
    EXPECT_TRUE(mainWindow->mediaList->selectionModel()->selectedRows().isEmpty());

    // The second run finds everything in place.
    for (int i = 0; i < 3; ++i)
        list().setExportPercent(i, std::nullopt);
    QStringList seen;
    QObject::connect(&list(), &QAbstractItemModel::dataChanged, mainWindow.get(),
                     [&](const QModelIndex &a) {
                         if (a.column() == kColStatus)
                             seen << list().subItem(a.row(), kSubStatus);
                     });
    mainWindow->startOrStopExport();
    ASSERT_TRUE(waitUntil([&] { return exportIdle(); }, 20000));
    EXPECT_EQ(seen, (QStringList{u"100"_s, u"100"_s, u"100"_s}));
    EXPECT_EQ(exported(), files);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(list().record(i).exportResult, ExportResult::InPlace) << i;
}

TEST_F(MainExport, StopDuringALargeFileRemovesItsPartAndRestoresTheButton)
{
    bool stopped = false;
    QObject::connect(&list(), &QAbstractItemModel::dataChanged, mainWindow.get(),
                     [&](const QModelIndex &a) {
                         // C2 (row 1) is 25 chunks long: stop after its fourth.
                         if (!stopped && a.row() == 1 && a.column() == kColStatus &&
                             list().subItem(1, kSubStatus) == u"16"_s) {
                             stopped = true;
                             mainWindow->startOrStopExport();
                             EXPECT_FALSE(mainWindow->exportButton->isEnabled());
                             EXPECT_EQ(fileOutImage(), 2);
                             // The menu item still reaches the disabled button's action.
                             auto box = answerBoxes(QMessageBox::Ok);
                             for (QAction *top : mainWindow->menuBar()->actions())
                                 for (QAction *a : top->menu()->actions())
                                     if (a->text() == u"导出文件"_s)
                                         a->trigger();
                             EXPECT_EQ(box->text, u"上一个线程还未结束.请稍等"_s);
                         }
                     });
    mainWindow->startOrStopExport();
    ASSERT_TRUE(waitUntil([&] { return exportIdle(); }, 20000));
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(mainWindow->exportButton->isEnabled());
    EXPECT_EQ(list().subItem(1, kSubStatus), u"16"_s);
    EXPECT_EQ(list().subItem(2, kSubStatus), QString()); // later rows untouched
    const QStringList files = exported();
    EXPECT_EQ(files.size(), 2); // C1 and its companion, no part of C2
    for (const QString &f : files)
        EXPECT_FALSE(f.contains(u".MP4"_s)) << f.toStdString();
}

TEST_F(MainExport, RemovalAndClearingWaitForTheExport)
{
    bool tried = false;
    QObject::connect(&list(), &QAbstractItemModel::dataChanged, mainWindow.get(),
                     [&](const QModelIndex &a) {
                         if (tried || a.row() != 1 || a.column() != kColStatus)
                             return;
                         tried = true;
                         selectRow(2);
                         auto boxes = answerBoxes({QMessageBox::Ok, QMessageBox::Ok});
                         mainWindow->removeSelectedItems(false);
                         mainWindow->clearAllItems();
                         EXPECT_EQ(boxes->texts.size(), 2);
                         EXPECT_EQ(list().count(), 3);
                     });
    mainWindow->startOrStopExport();
    ASSERT_TRUE(waitUntil([&] { return exportIdle(); }, 20000));
    EXPECT_TRUE(tried);
    EXPECT_EQ(list().subItem(2, kSubStatus), u"100"_s);
}

// The export walks the rows by number: a header click while it runs leaves the order alone,
// so that no file is skipped or exported twice. Afterwards the click sorts again.
TEST_F(MainExport, SortingWaitsForTheExport)
{
    const QStringList before = {list().caption(0), list().caption(1), list().caption(2)};
    QHeaderView *header = mainWindow->mediaList->header();
    auto clickHeader = [&] {
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(0) + 5, 5));
    };
    bool clicked = false;
    QObject::connect(&list(), &QAbstractItemModel::dataChanged, mainWindow.get(),
                     [&](const QModelIndex &a) {
                         if (clicked || a.row() != 1 || a.column() != kColStatus)
                             return;
                         clicked = true;
                         clickHeader();
                     });
    mainWindow->startOrStopExport();
    ASSERT_TRUE(waitUntil([&] { return exportIdle(); }, 20000));
    ASSERT_TRUE(clicked);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(list().caption(i), before[i]);
        EXPECT_EQ(list().subItem(i, kSubStatus), u"100"_s) << i;
    }
    QStringList media = exported().filter(QRegularExpression(u"\\.(JPG|MOV|MP4)$"_s));
    EXPECT_EQ(media.size(), 3) << media.join(u' ').toStdString();

    clickHeader();
    EXPECT_EQ(list().caption(0), before[2]);
}

TEST_F(MainExport, ShutDownDuringAnExportStopsItAndLeavesNoPart)
{
    bool midway = false;
    QObject::connect(
        &list(), &QAbstractItemModel::dataChanged, mainWindow.get(), [&](const QModelIndex &a) {
            if (a.row() == 1 && a.column() == kColStatus && list().subItem(1, kSubStatus) == u"8"_s)
                midway = true;
        });
    mainWindow->startOrStopExport();
    ASSERT_TRUE(waitUntil([&] { return midway; }, 20000));
    destroyWindows(); // the program's end: the job stops at the next chunk
    const QStringList files = exported();
    for (const QString &f : files)
        EXPECT_FALSE(f.contains(u".MP4"_s)) << f.toStdString();
    EXPECT_TRUE(QFile::exists(m_card + u"/C2.MP4"_s));
    makeWindows();
}

TEST_F(MainExport, InPlaceModeCopiesNothing)
{
    settingsDialog->outInPlace->setChecked(true);
    mainWindow->startOrStopExport();
    ASSERT_TRUE(waitUntil([&] { return exportIdle(); }, 20000));
    EXPECT_TRUE(exported().isEmpty());
    EXPECT_TRUE(mainWindow->exportButton->isEnabled());
}

// A header click while the export runs is refused with a word in the status bar (shown for a
// few seconds); the window at rest shows no status bar.
TEST_F(MainExport, HeaderClickDuringTheExportSaysWhyNothingHappens)
{
    QStatusBar *status = mainWindow->statusBar();
    EXPECT_FALSE(status->isVisible());
    QHeaderView *header = mainWindow->mediaList->header();
    QString shown;
    bool visible = false;
    QObject::connect(&list(), &QAbstractItemModel::dataChanged, mainWindow.get(),
                     [&](const QModelIndex &a) {
                         if (!shown.isEmpty() || a.row() != 1 || a.column() != kColStatus)
                             return;
                         QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                                           QPoint(header->sectionViewportPosition(0) + 5, 5));
                         shown = status->currentMessage();
                         visible = status->isVisible();
                     });
    mainWindow->startOrStopExport();
    ASSERT_TRUE(waitUntil([&] { return exportIdle(); }, 20000));
    EXPECT_EQ(shown, u"正在导出文件,请等导出结束或停止导出后再排序."_s);
    EXPECT_TRUE(visible);
    status->clearMessage(); // as its time-out does
    EXPECT_FALSE(status->isVisible());
}

// "预览导出" from the "文件" menu: the dialog shows the tree the export would make, new folders
// marked, with the totals and the free space; "开始导出" exports exactly that, and the account
// at the end says what was done and where the full account is kept.
TEST_F(MainExport, PlanDialogShowsTheTreeAndStartsTheExport)
{
    QAction *preview = nullptr;
    for (QAction *top : mainWindow->menuBar()->actions())
        if (top->text() == u"文件"_s)
            for (QAction *a : top->menu()->actions())
                if (a->text() == u"预览导出"_s)
                    preview = a;
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(mainWindow->previewExportButton->text(), u"预览导出"_s);
    preview->trigger();
    ExportPlanDialog *dialog = mainWindow->planDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(waitUntil([&] { return dialog->startButton->isEnabled(); }, 20000))
        << dialog->summary->text().toStdString();
    EXPECT_TRUE(exported().isEmpty()); // the plan wrote nothing
    EXPECT_FALSE(QFileInfo::exists(m_out + u"/2016-05-01"_s));
    QTreeWidgetItem *top = dialog->tree->topLevelItem(0);
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->text(0), QDir::toNativeSeparators(m_out));
    EXPECT_EQ(top->text(1), u"4"_s);
    QStringList rows;
    for (QTreeWidgetItemIterator it(dialog->tree); *it; ++it)
        rows << QStringList{(*it)->text(0), (*it)->text(1), (*it)->text(3)}.join(u' ');
    // The photo, and the clip with its record under the record's day; the clip without a record
    // goes under its file's day (today's).
    EXPECT_TRUE(rows.contains(u"2016-05-01 3 新建"_s)) << rows.join(u'|').toStdString();
    EXPECT_TRUE(rows.contains(u"灵泉街道 3 新建"_s)) << rows.join(u'|').toStdString();
    const QString summary = dialog->summary->text();
    EXPECT_TRUE(summary.contains(u"将复制 4 个文件"_s)) << summary.toStdString();
    EXPECT_TRUE(summary.contains(u"已存在而跳过 0 个, 无法导出 0 个"_s)) << summary.toStdString();
    EXPECT_TRUE(summary.contains(u"目标磁盘可用空间"_s)) << summary.toStdString();

    QTest::mouseClick(dialog->startButton, Qt::LeftButton);
    EXPECT_EQ(fileOutImage(), 3);
    ASSERT_TRUE(waitUntil([&] { return exportIdle() && mainWindow->exportAccountBox(); }, 20000));
    EXPECT_EQ(exported().size(), 4);
    QMessageBox *account = mainWindow->exportAccountBox();
    const QString report = m_dataDir + u"/ExportReport.txt"_s;
    EXPECT_EQ(account->windowTitle(), u"信息"_s);
    EXPECT_TRUE(account->text().contains(u"已复制 4 个文件"_s)) << account->text().toStdString();
    EXPECT_TRUE(account->text().contains(QDir::toNativeSeparators(report)));
    EXPECT_TRUE(QFile::exists(report));

    // Again: everything is in place now.
    preview->trigger();
    dialog = mainWindow->planDialog();
    ASSERT_TRUE(waitUntil([&] { return dialog->startButton->isEnabled(); }, 20000));
    EXPECT_TRUE(dialog->summary->text().contains(u"将复制 0 个文件 (0 字节), 已存在而跳过 4 个"_s))
        << dialog->summary->text().toStdString();
    QTest::mouseClick(dialog->closeButton, Qt::LeftButton);
    EXPECT_TRUE(exportIdle());
}

// The list menu's "导出选中的文件" exports the selected rows only; without a selection it says
// what to do.
TEST_F(MainExport, ExportOfTheSelection)
{
    {
        auto box = answerBoxes(QMessageBox::Ok);
        mainWindow->mediaList->clearSelection();
        mainWindow->exportSelection();
        EXPECT_EQ(box->text, u"请先在列表中选中要导出的文件"_s);
    }
    selectRow(2); // P1
    mainWindow->exportSelection();
    ASSERT_TRUE(waitUntil([&] { return exportIdle() && mainWindow->exportAccountBox(); }, 20000));
    EXPECT_EQ(exported(), QStringList{u"2016-05-01/灵泉街道/I-20160501090507.JPG"_s});
    EXPECT_EQ(list().subItem(2, kSubStatus), u"100"_s);
    EXPECT_EQ(list().subItem(0, kSubStatus), QString());
    EXPECT_TRUE(mainWindow->exportAccountBox()->text().contains(u"已复制 1 个文件"_s));
}

// A place corrected in the list's cell editor is the record's place, and the export names the
// folder after it, not after what the row showed before.
TEST_F(MainExport, ExportUsesThePlaceCorrectedInTheList)
{
    MediaListView *view = mainWindow->mediaList;
    const QPoint cell = view->visualRect(list().index(2, kColPlace)).center(); // P1
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, cell);
    QLineEdit *edit = mainWindow->cellEditor->lineEdit();
    ASSERT_TRUE(edit->isVisible());
    edit->selectAll();
    edit->insert(u" 成都市 武侯区 玉林街道 "_s);
    view->setFocus();
    ASSERT_TRUE(waitUntil([&] { return !edit->isVisible(); }));
    EXPECT_EQ(list().record(2).place, ItemPlace::typed(u"成都市 武侯区 玉林街道"_s));
    EXPECT_EQ(list().record(0).place, ItemPlace::typed(u"遂宁市 船山区 灵泉街道"_s));

    selectRow(0);
    view->selectionModel()->select(list().index(2, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    mainWindow->exportSelection();
    ASSERT_TRUE(waitUntil([&] { return exportIdle() && mainWindow->exportAccountBox(); }, 20000));
    // The clip, untouched, stays under the street it had.
    const QStringList files = exported();
    ASSERT_EQ(files.size(), 3) << files.join(u' ').toStdString();
    EXPECT_EQ(files.filter(u"/玉林街道/"_s),
              QStringList{u"2016-05-01/玉林街道/I-20160501090507.JPG"_s});
    EXPECT_EQ(files.filter(u"/灵泉街道/V-"_s).size(), 2) << files.join(u' ').toStdString();
    EXPECT_EQ(list().record(1).exportResult, ExportResult::None); // not selected
}

// Each row's record keeps what the export did with its file.
TEST_F(MainExport, RecordsKeepWhatTheExportDidWithTheirFile)
{
    ASSERT_TRUE(QFile::remove(m_card + u"/P1.JPG"_s)); // row 2: gone since the scan
    mainWindow->startOrStopExport();
    ASSERT_TRUE(waitUntil([&] { return exportIdle() && mainWindow->exportAccountBox(); }, 20000));
    EXPECT_EQ(list().record(0).exportResult, ExportResult::Copied);
    EXPECT_EQ(list().record(1).exportResult, ExportResult::Copied);
    EXPECT_EQ(list().record(2).exportResult, ExportResult::Failed);
}

// A target that cannot hold the copies: nothing is copied, no row shows progress, and the
// message names what is needed, what is free and the target.
TEST_F(MainExport, TooLittleRoomCopiesNothingAndSaysSo)
{
    setFreeSpaceOverride([](const QString &) { return qint64(10'000'000); });
    mainWindow->startOrStopExport();
    const bool ended =
        waitUntil([&] { return exportIdle() && mainWindow->exportAccountBox(); }, 20000);
    setFreeSpaceOverride(nullptr);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(exported().isEmpty());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(list().subItem(i, kSubStatus), QString()) << i;
    const QString text = mainWindow->exportAccountBox()->text();
    EXPECT_EQ(mainWindow->exportAccountBox()->windowTitle(), u"警告"_s);
    EXPECT_TRUE(text.contains(u"目标磁盘空间不足, 未复制任何文件"_s)) << text.toStdString();
    EXPECT_TRUE(text.contains(u"9.54 MB"_s)) << text.toStdString(); // 10,000,000 bytes
    EXPECT_TRUE(text.contains(QDir::toNativeSeparators(m_out))) << text.toStdString();
    EXPECT_TRUE(text.contains(u"已复制 0 个文件"_s)) << text.toStdString();
}

// "导出航迹(GPX/KML)..." on selected rows: the folder asked (and remembered), the clip with a
// record gets its GPX and KML named like the export's, the clip without one and the photo none,
// and one message says which.
TEST_F(MainExport, TrackFilesOfTheSelectedClips)
{
    const QString tracks = folder(u"tracks"_s);
    QStringList asked;
    mainWindow->chooseTrackFolder = [&](const QString &start) {
        asked << start;
        return tracks;
    };
    QAction *command = nullptr;
    for (QAction *a : mainWindow->listMenu->actions())
        if (a->text() == u"导出航迹(GPX/KML)..."_s)
            command = a;
    ASSERT_NE(command, nullptr);
    {
        auto box = answerBoxes(QMessageBox::Ok);
        selectRow(2); // the photo alone
        command->trigger();
        EXPECT_EQ(box->text, u"请先在列表中选中要导出航迹的视频"_s);
        EXPECT_TRUE(asked.isEmpty());
    }
    QItemSelectionModel *sel = mainWindow->mediaList->selectionModel();
    sel->select(QItemSelection(list().index(0, 0), list().index(2, kColumnCount - 1)),
                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    command->trigger();
    ASSERT_TRUE(waitUntil([&] { return mainWindow->trackAccountBox() != nullptr; }, 20000));
    const QString text = mainWindow->trackAccountBox()->text();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked.first(), QDir::homePath());
    EXPECT_EQ(QDir(tracks).entryList(QDir::Files | QDir::Hidden),
              (QStringList{u"V-20160501134502.gpx"_s, u"V-20160501134502.kml"_s}))
        << text.toStdString();
    QFile gpx(tracks + u"/V-20160501134502.gpx"_s);
    ASSERT_TRUE(gpx.open(QIODevice::ReadOnly));
    const QByteArray xml = gpx.readAll();
    EXPECT_TRUE(xml.contains("lat=\"30.6595\" lon=\"104.0632\"")) << xml.constData();
    EXPECT_TRUE(xml.contains("C1.MOV"));
    EXPECT_TRUE(text.contains(u"已写出 2 个文件, 未写出 2 个"_s)) << text.toStdString();
    EXPECT_TRUE(text.contains(QDir::toNativeSeparators(tracks + u"/V-20160501134502.kml"_s)));
    EXPECT_TRUE(text.contains(u"C2.MP4"_s) && text.contains(u"没有飞行记录"_s))
        << text.toStdString();
    EXPECT_FALSE(text.contains(u"P1.JPG"_s));

    // The folder is kept in the settings file and offered first next time.
    mainWindow->trackAccountBox()->close();
    restart();
    EXPECT_EQ(mainWindow->extraSettings().trackPath, QDir::toNativeSeparators(tracks));
}

// "导出航迹" in the video window writes the track files of the clip it plays, as the list's
// command does for that row.
TEST_F(MainExport, TrackFilesFromTheVideoWindow)
{
    const QString tracks = folder(u"tracks"_s);
    mainWindow->chooseTrackFolder = [&](const QString &) { return tracks; };
    ASSERT_EQ(list().caption(0), u"C1.MOV"_s);
    auto boxes = answerBoxes({QMessageBox::Ok, QMessageBox::Ok}); // the fixture's clip is no video
    videoWindow->openRow(0);
    QPushButton *button = videoWindow->trackExportButton;
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), u"导出航迹"_s);
    button->click();
    ASSERT_TRUE(waitUntil([&] { return mainWindow->trackAccountBox() != nullptr; }, 20000));
    EXPECT_EQ(QDir(tracks).entryList(QDir::Files | QDir::Hidden),
              (QStringList{u"V-20160501134502.gpx"_s, u"V-20160501134502.kml"_s}));
    EXPECT_TRUE(mainWindow->trackAccountBox()->text().contains(u"已写出 2 个文件, 未写出 0 个"_s))
        << mainWindow->trackAccountBox()->text().toStdString();
}

// The export setting "导出视频时写出GPX航迹": the .gpx beside the exported clip, named like it;
// a second export passes the identical file over, a changed one is replaced.
TEST_F(MainExport, TrackBesideTheExportedClip)
{
    settingsDialog->exportGpx->setChecked(true);
    mainWindow->startOrStopExport();
    ASSERT_TRUE(waitUntil([&] { return exportIdle(); }, 20000));
    const QStringList files = exported();
    EXPECT_EQ(files.size(), 5) << files.join(u' ').toStdString(); // + one track
    const QStringList gpx = files.filter(u".gpx"_s);
    ASSERT_EQ(gpx.size(), 1);
    EXPECT_TRUE(gpx.first().endsWith(u"/V-20160501134502.gpx"_s)) << gpx.first().toStdString();
    EXPECT_TRUE(files.contains(gpx.first().chopped(4) + u".MOV"_s));
    const QString path = m_out + u'/' + gpx.first();
    const QDateTime old = QDateTime::currentDateTimeUtc().addDays(-3);
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(old, QFileDevice::FileModificationTime));
    }
    // The same track: passed over, its time untouched.
    mainWindow->startOrStopExport();
    ASSERT_TRUE(waitUntil([&] { return exportIdle(); }, 20000));
    EXPECT_EQ(exported(), files);
    EXPECT_EQ(QFileInfo(path).lastModified().toSecsSinceEpoch(), old.toSecsSinceEpoch());
    // A different file there is replaced whole.
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("not a track");
    }
    mainWindow->startOrStopExport();
    ASSERT_TRUE(waitUntil([&] { return exportIdle(); }, 20000));
    EXPECT_EQ(exported(), files);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().contains("<gpx"));
}
