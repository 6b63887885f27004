/*
 * Tests of the main window, driven through the shared WindowFixture with its window, settings
 * dialog, list model and image viewer. They cover the menus and tool bar, the column layout, the
 * settings file written at the program's end, header sorting, keyboard navigation, drag and drop,
 * scan errors, the location pass against a local geocoding server, path elision in messages, and
 * large scans fed through the event loop. The helpers build synthetic drops and large cards whose
 * expected row order comes from the same folder walk the scan uses. Any test that calls
 * destroyWindows must call makeWindows or restart before it returns, because TearDown expects the
 * windows to exist.
 */
#include "app/MediaListView.h"
#include "app/ScanControl.h"
#include "catalogue/Scan.h"
#include "location/ChinaCoordinates.h"
#include "tests/support/GeoTestServer.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/TestRecords.h"
#include "tests/support/TestUtil.h"
#include "tests/support/WindowFixture.h"

#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMimeData>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

using namespace Qt::Literals::StringLiterals;

namespace {

// Keeps the texts of every non-separator action in order, so a menu comparison does not depend on
// where separators sit.
QStringList actionTexts(const QList<QAction *> &actions)
{
    QStringList out;
    for (QAction *a : actions)
        if (!a->isSeparator())
            out << a->text();
    return out;
}

// Looks through the top-level menus for one whose text equals `menu`, then returns the first item
// in it whose text equals `item`. It returns nullptr when either is absent; callers that trigger
// the result straight away rely on the pair existing.
QAction *menuAction(MainWindow *form, const QString &menu, const QString &item)
{
    for (QAction *top : form->menuBar()->actions())
        if (top->text() == menu)
            for (QAction *a : top->menu()->actions())
                if (a->text() == item)
                    return a;
    return nullptr;
}

// Sends a synthetic drag enter and then a drop straight to `target`. The mime data and both events
// live on the stack, which works only because sendEvent delivers them synchronously; postEvent
// would outlive them.
void dropFiles(QWidget *target, const QStringList &paths)
{
    QMimeData mime;
    QList<QUrl> urls;
    for (const QString &p : paths)
        urls << QUrl::fromLocalFile(p);
    mime.setUrls(urls);
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // The enter comes first, so the target's dragEnterEvent sees the same data before the drop, in
    // the order a real drag delivers it.
    QApplication::sendEvent(target, &enter);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
}

} // namespace

using MainWindowTest = WindowFixture;

TEST_F(MainWindowTest, TitleMenusToolBarAndColumns)
{
    EXPECT_EQ(mainWindow->windowTitle(), u"ZOR-FILE(1.0.0.1)"_s);
    // The flags must leave out the maximize button, so the window cannot be maximized from its
    // frame.
    EXPECT_FALSE(mainWindow->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(actionTexts(mainWindow->menuBar()->actions()),
              (QStringList{u"文件"_s, u"设置"_s, u"帮助"_s}));
    const QList<QAction *> top = mainWindow->menuBar()->actions();
    EXPECT_EQ(
        actionTexts(top[0]->menu()->actions()),
        (QStringList{u"打开文件夹"_s, u"扫描ZOR文件"_s, u"导出文件"_s, u"预览导出"_s, u"退出"_s}));
    EXPECT_EQ(actionTexts(top[1]->menu()->actions()), (QStringList{u"软件参数"_s, u"地点缓存"_s}));
    EXPECT_EQ(actionTexts(top[2]->menu()->actions()), QStringList{u"关于"_s});
    EXPECT_EQ(actionTexts(mainWindow->listMenu->actions()),
              (QStringList{u"以默认程序打开"_s, u"从列表删除"_s, u"从文件删除"_s, u"清空所有列表"_s,
                           u"导出选中的文件"_s, u"重新获取位置"_s, u"导出航迹(GPX/KML)..."_s}));
    EXPECT_EQ(actionTexts(mainWindow->trayMenu->actions()),
              (QStringList{u"显示"_s, u"退出(&X)"_s}));

    const QList<QToolButton *> buttons =
        mainWindow->toolBar->findChildren<QToolButton *>(QString(), Qt::FindDirectChildrenOnly);
    QStringList names;
    for (QToolButton *b : buttons)
        if (!b->objectName().isEmpty() && !b->objectName().startsWith(u"qt_"_s))
            names << b->objectName();
    EXPECT_EQ(names, (QStringList{u"openFolderButton"_s, u"scanButton"_s, u"exportButton"_s,
                                  u"previewExportButton"_s, u"settingsButton"_s}));
    // The preview button is not in this set, so its width, tooltip and icon are not checked here.
    for (QToolButton *b : {mainWindow->openFolderButton, mainWindow->scanButton,
                           mainWindow->exportButton, mainWindow->settingsButton}) {
        EXPECT_EQ(b->width(), 27);
        EXPECT_TRUE(b->toolTip().isEmpty());
        EXPECT_FALSE(b->icon().isNull());
    }

    QHeaderView *header = mainWindow->mediaList->header();
    QStringList captions;
    for (int c = 0; c < header->count(); ++c)
        captions << list().headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    EXPECT_EQ(captions, (QStringList{u"名称"_s, u"类型"_s, u"大小"_s, u"位置(GPS)"_s, u"拍摄时间"_s,
                                     u"状态...."_s}));
    // The update check runs on a 5-second timer from the start. The 10 ms location timer stays
    // idle until a scan takes files.
    EXPECT_TRUE(mainWindow->updateCheckTimer->isActive());
    EXPECT_EQ(mainWindow->updateCheckTimer->interval(), 5000);
    EXPECT_FALSE(mainWindow->locationTimer->isActive());
    EXPECT_EQ(mainWindow->locationTimer->interval(), 10);
    // Starting the windows creates Cha.mdb in the data folder.
    EXPECT_TRUE(QFile::exists(m_dataDir + u"/Cha.mdb"_s));
}

// The columns share the list's width: all of them in view without scrolling sideways, with
// little room left over, the most for the place, and they follow the window's size.
TEST_F(MainWindowTest, ColumnsFillTheListsWidth)
{
    MediaListView *view = mainWindow->mediaList;
    QHeaderView *header = view->header();
    auto widths = [&] {
        std::vector<int> w;
        for (int c = 0; c < kColumnCount; ++c)
            w.push_back(header->sectionSize(c));
        return w;
    };
    std::vector<int> before;
    // The row loop starts at list().count(), so the 200-row pass only adds the rows that are
    // missing.
    for (const int rows : {0, 200}) { // 200 rows: with a vertical scroll bar
        for (int i = list().count(); i < rows; ++i)
            list().addRow(makeRecord(u"P%1.JPG"_s.arg(i), recordTime(0), {}, ItemPlace::unknown()));
        // Cleared for each row count, so widths are compared only across window sizes that have
        // the same rows.
        before.clear();
        // The widths rise, so every column must grow at each step, not just the place column.
        for (const int width : {640, 790, 1000, 1400}) {
            mainWindow->resize(width, 600);
            QCoreApplication::processEvents();
            const std::vector<int> w = widths();
            const int viewport = view->viewport()->width();
            SCOPED_TRACE(testing::Message() << "window " << width << ", rows " << rows);
            // Together with the next check, the header length must lie in [viewport - 32,
            // viewport]: the columns fill the list without overflowing it.
            EXPECT_LE(header->length(), viewport);
            EXPECT_GE(header->length(), viewport - 32);
            EXPECT_FALSE(view->horizontalScrollBar()->isVisible());
            for (int c = 0; c < kColumnCount; ++c) {
                EXPECT_GT(w[size_t(c)], 0) << "column " << c;
                if (c != kColPlace) {
                    EXPECT_GT(w[kColPlace], w[size_t(c)]) << "column " << c;
                }
                if (!before.empty()) {
                    EXPECT_GT(w[size_t(c)], before[size_t(c)]) << "column " << c;
                }
            }
            // The place column takes at least a third of the header. For a 900 px header it needs
            // 300 px or more.
            EXPECT_GE(w[kColPlace] * 3, header->length());
            before = w;
        }
    }
}

// The first run's end writes a section for each of the ten dialog settings in the order of
// the walk, then the list's cell editor, then the source folder and the geocoding key.
TEST_F(MainWindowTest, FirstRunWritesEverySettingAtTheEnd)
{
    // Ending the windows writes Config.dyi, so the file is read only after this.
    destroyWindows();
    const QString path = m_dataDir + u"/Config.dyi"_s;
    QStringList sections;
    QStringList lines;
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        lines = QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }
    for (const QString &line : lines)
        if (line.startsWith(u'['))
            sections << line.mid(1, line.size() - 2);
    EXPECT_EQ(sections,
              (QStringList{u"Outck1"_s, u"Outck2"_s, u"OutPath"_s, u"CityText"_s, u"MorenCity"_s,
                           u"CapImagePath"_s, u"Scan1"_s, u"Scan2"_s, u"Scan3"_s, u"ScanTime"_s,
                           u"ExportGpx"_s, u"edtListview"_s, u"FilePath"_s, u"GeocoderKey"_s}));
    // These key=value lines show the first-run defaults, among them the source path text that is
    // not a real folder.
    for (const QString &line :
         {u"Scan1=1"_s, u"Outck1=0"_s, u"CityText=日期/街道"_s, u"FilePath=请先选择路径"_s})
        EXPECT_TRUE(lines.contains(line)) << line.toStdString();
    makeWindows(); // TearDown expects windows
}

TEST_F(MainWindowTest, BothExitsSaveTheSettings)
{
    for (const bool viaTray : {false, true}) {
        const QString rule = viaTray ? u"城市/日期"_s : u"日期+城市/区县"_s;
        settingsDialog->folderRule->setText(rule);
        // The exit is queued so that it runs inside the QApplication::exec below. Triggered here,
        // it would end a loop that has not started yet.
        QTimer::singleShot(0, mainWindow.get(), [&] {
            if (viaTray)
                mainWindow->trayMenu->actions().at(1)->trigger();
            else
                menuAction(mainWindow.get(), u"文件"_s, u"退出"_s)->trigger();
        });
        QApplication::exec(); // returns when the exit has ended the message loop
        restart();            // the program's end destroys the windows; a new start reads
        // The rule shows up after a restart only if that exit saved it to the settings file.
        EXPECT_EQ(settingsDialog->folderRule->text(), rule);
    }
}

TEST_F(MainWindowTest, HeaderClicksFlipTheDirectionWhateverTheColumn)
{
    for (const char *name : {"b.JPG", "a.JPG", "c.JPG"})
        list().addRow(makeRecord(QString::fromLatin1(name), recordTime(0)));
    QHeaderView *header = mainWindow->mediaList->header();
    auto clickHeader = [&](int c) {
        const int x = header->sectionViewportPosition(c) + 5;
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, 5));
    };
    // The first click on column 0 sorts ascending, so a.JPG comes first.
    clickHeader(0);
    EXPECT_EQ(mainWindow->sortWay(), 1);
    EXPECT_EQ(list().caption(0), u"a.JPG"_s);
    // Each click flips sortWay, whatever the column: 1 after the first click, -1 after column 3, 1
    // after column 0, and -1 after the fourth click, so c.JPG leads.
    clickHeader(3);
    clickHeader(0); // third click: descending, although column 0 was ascending before
    EXPECT_EQ(mainWindow->sortColumn(), 0);
    EXPECT_EQ(mainWindow->sortWay(), 1);
    clickHeader(0);
    EXPECT_EQ(mainWindow->sortWay(), -1);
    EXPECT_EQ(list().caption(0), u"c.JPG"_s);
}

TEST_F(MainWindowTest, UpAndDownWrapAndOpenPhotosInTheViewer)
{
    const QString dir = folder(u"card"_s);
    writePhoto(dir + u"/A.JPG"_s, QDateTime(QDate(2016, 5, 1), QTime(10, 0, 0)), std::nullopt);
    writeVideo(dir + u"/B.MOV"_s, 1000, std::nullopt);
    writePhoto(dir + u"/C.JPG"_s, QDateTime(QDate(2016, 5, 1), QTime(10, 0, 2)), std::nullopt);
    scan(dir);
    ASSERT_EQ(list().count(), 3);
    mainWindow->sortByColumn(0); // A, B, C

    struct Case
    {
        int selected; // -1: nothing selected
        Qt::Key key;
        int expected;
    } cases[] = {{-1, Qt::Key_Down, 0}, {-1, Qt::Key_Up, 2},  {2, Qt::Key_Down, 0},
                 {0, Qt::Key_Up, 2},    {0, Qt::Key_Down, 1}, {1, Qt::Key_Up, 0}};
    // Worked cases: with nothing selected, Down goes to row 0 and Up to the last row; from the
    // last row Down wraps to 0, and from row 0 Up wraps to 2.
    for (const Case &c : cases) {
        mainWindow->mediaList->clearSelection();
        if (c.selected >= 0)
            selectRow(c.selected);
        QTest::keyClick(mainWindow->mediaList, c.key);
        EXPECT_EQ(mainWindow->mediaList->selectedRow(), c.expected) << "from " << c.selected;
        // Navigation replaces the selection, so exactly one row stays selected.
        EXPECT_EQ(mainWindow->mediaList->selectionModel()->selectedRows().size(), 1);
    }

    // The viewer is hidden first, so isVisible below proves that the key opened it.
    imageViewer->hide();
    selectRow(2);
    QTest::keyClick(mainWindow->mediaList, Qt::Key_Down); // onto the photo A
    EXPECT_TRUE(imageViewer->isVisible());
    EXPECT_EQ(imageViewer->pictureFile(), dir + u"/A.JPG"_s);
    imageViewer->hide();
    QTest::keyClick(mainWindow->mediaList, Qt::Key_Down); // onto the video B: only selected
    EXPECT_FALSE(imageViewer->isVisible());
    // The picture stays A.JPG: selecting the video does not load it into the viewer.
    EXPECT_EQ(imageViewer->pictureFile(), dir + u"/A.JPG"_s);

    // Other keys reach neither the list's own navigation nor anything else.
    selectRow(0);
    // End is swallowed, so the selection stays on row 0.
    QTest::keyClick(mainWindow->mediaList, Qt::Key_End);
    EXPECT_EQ(mainWindow->mediaList->selectedRow(), 0);
}

TEST_F(MainWindowTest, DropsKeepOnlyMediaFilesInAnyCase)
{
    const QString dir = folder(u"drop"_s);
    QStringList all;
    for (const char *name : {"a.JPG", "b.Mov", "c.mp4", "d.jpeg", "e.txt", "f.MP4"}) {
        const QString p = dir + u'/' + QString::fromLatin1(name);
        // Only names ending in upper-case "JPG" get photo content; every other file gets video
        // bytes. The filtering below therefore depends on the name alone.
        QString(name).endsWith(u"JPG"_s) ? writePhoto(p, std::nullopt, std::nullopt)
                                         : writeVideo(p, 100, std::nullopt);
        all << p;
    }
    const QString folderNamedLikeAPhoto = folder(u"drop/g.jpg"_s);
    all << folderNamedLikeAPhoto;
    QList<QUrl> urls;
    for (const QString &p : all)
        urls << QUrl::fromLocalFile(p);
    // Kept: .JPG, .Mov, .mp4 and .MP4, in any case. Left out: .jpeg, .txt, and the folder g.jpg,
    // which is not a file even though its name fits.
    EXPECT_EQ(droppedMediaFiles(urls), (QStringList{all[0], all[1], all[2], all[5]}));

    // The drop starts an asynchronous scan, which waitForScan lets finish.
    dropFiles(mainWindow->mediaList->viewport(), all);
    ASSERT_TRUE(waitForScan());
    EXPECT_EQ(list().count(), 4);
    EXPECT_TRUE(mainWindow->locationTimer->isActive());
    // Dropped files are not filtered by the scan mode.
    settingsDialog->scanSince->setChecked(true);
    // A scan time in the far future would exclude every file in scan-since mode, yet the dropped
    // h.jpg is still added below.
    settingsDialog->scanTime->setText(u"2999/01/01 00:00:00"_s);
    writePhoto(dir + u"/h.jpg"_s, std::nullopt, std::nullopt);
    dropFiles(mainWindow->mediaList->viewport(), {dir + u"/h.jpg"_s});
    ASSERT_TRUE(waitForScan());
    EXPECT_EQ(list().count(), 5);

    // Nothing useful dropped: nothing changes.
    dropFiles(mainWindow->mediaList->viewport(), {dir + u"/e.txt"_s, folderNamedLikeAPhoto});
    // With no media file left after filtering, no scan starts and the list is unchanged.
    EXPECT_FALSE(mainWindow->scanControl().isRunning());
    EXPECT_EQ(list().count(), 5);
}

TEST_F(MainWindowTest, DropOnScanTimeTakesTheFirstKeptFilesCreationTime)
{
    const QString dir = folder(u"t"_s);
    // This file is written with video bytes, but its .txt name keeps it out.
    writeVideo(dir + u"/x.txt"_s, 10, std::nullopt);
    writeVideo(dir + u"/first.MOV"_s, 10, std::nullopt);
    writePhoto(dir + u"/second.jpg"_s, std::nullopt, std::nullopt);
    const QString before = settingsDialog->scanTime->text();
    // A drop that holds no media file leaves the scan time as it was.
    dropFiles(settingsDialog->scanTime, {dir + u"/x.txt"_s});
    EXPECT_EQ(settingsDialog->scanTime->text(), before);
    dropFiles(settingsDialog->scanTime,
              {dir + u"/x.txt"_s, dir + u"/first.MOV"_s, dir + u"/second.jpg"_s});
    // The first kept file in drop order is first.MOV, not second.jpg, and its creation time is
    // shown as yyyy/MM/dd hh:mm:ss.
    EXPECT_EQ(settingsDialog->scanTime->text(),
              fileCreationTime(dir + u"/first.MOV"_s).toString(u"yyyy/MM/dd hh:mm:ss"_s));
    // Without this check, an unreadable creation time would give two empty strings that compare
    // equal and pass vacuously.
    EXPECT_FALSE(settingsDialog->scanTime->text().isEmpty());
}

TEST_F(MainWindowTest, ScanOfAMissingFolderNamesIt)
{
    auto box = answerBoxes(QMessageBox::Ok);
    // The initial path is the placeholder text written as FilePath at the first run, so the
    // message wraps that text in the "(…)不存在" form.
    mainWindow->startScan(); // the initial text is no folder
    EXPECT_TRUE(box->seen);
    EXPECT_EQ(box->title, u"错误"_s);
    EXPECT_EQ(box->text, u"(请先选择路径)不存在"_s);
    EXPECT_EQ(list().count(), 0);
}

TEST_F(MainWindowTest, BadScanTimeWarnsAndScansNothing)
{
    const QString dir = folder(u"card"_s);
    writePhoto(dir + u"/A.JPG"_s, std::nullopt, std::nullopt);
    settingsDialog->scanSince->setChecked(true);
    settingsDialog->scanTime->setText(u"not a time"_s);
    auto box = answerBoxes(QMessageBox::Ok);
    scan(dir);
    EXPECT_TRUE(box->seen);
    EXPECT_EQ(box->title, u"警告"_s);
    EXPECT_EQ(box->text, u"错误的时间格式"_s);
    EXPECT_EQ(list().count(), 0);
    // Nothing was taken: the location pass is not started.
    EXPECT_FALSE(mainWindow->locationTimer->isActive());
}

TEST_F(MainWindowTest, FilesTheScanCannotTakeAreToldOnceAtTheEnd)
{
    const QString dir = folder(u"card"_s);
    writePhoto(dir + u"/A.JPG"_s, std::nullopt, std::nullopt);
    // A named pipe called F.JPG has a media name but is not a regular file.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir + u"/F.JPG"_s).constData(), 0600), 0);
    // QFile::link(target, linkName) makes gone.MOV point to missing.MOV, which does not exist, so
    // the link cannot be opened.
    ASSERT_TRUE(QFile::link(dir + u"/missing.MOV"_s, dir + u"/gone.MOV"_s));
    auto box = answerBoxes(QMessageBox::Ok);
    scan(dir);
    EXPECT_EQ(list().count(), 1);
    // Both failures appear in one box at the end of the scan, not one box per file.
    ASSERT_EQ(box->texts.size(), 1);
    EXPECT_EQ(box->title, u"警告"_s);
    const QStringList lines = box->text.split(u'\n');
    // Three lines: a header with the count, then one line per file with its reason.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], u"有2个文件未能列出:"_s);
    EXPECT_TRUE(lines.contains(dir + u"/F.JPG (不是普通文件)"_s)) << box->text.toStdString();
    EXPECT_TRUE(lines.contains(dir + u"/gone.MOV (无法访问)"_s)) << box->text.toStdString();
    // The one good file still starts the location pass.
    EXPECT_TRUE(mainWindow->locationTimer->isActive());
}

TEST_F(MainWindowTest, ScanEndingInAnErrorBeforeAnyFileStartsNoPass)
{
    auto box = answerBoxes(QMessageBox::Ok);
    // The dropped path does not exist, so the scan ends in an error before it takes any file.
    dropFiles(mainWindow->mediaList->viewport(), {m_tmp.filePath(u"vanished.JPG"_s)});
    ASSERT_TRUE(waitForScan());
    EXPECT_TRUE(box->seen);
    EXPECT_EQ(box->title, u"错误"_s);
    EXPECT_EQ(list().count(), 0);
    EXPECT_FALSE(mainWindow->locationTimer->isActive());
}

TEST_F(MainWindowTest, ScanThenLocationPassFillsPlacesFromTheService)
{
    // A geocoding service on 127.0.0.1 that knows one place.
    TestHttpServer server([](const TestHttpRequest &req) {
        // Builds the reply of the local test server, which plays the geocoding service.
        TestHttpResponse r;
        r.contentType = "application/json; charset=utf-8";
        // Any position of the cell 104°3', 30°39' (latitude first in the query), read as the
        // service does: in its own system, into which the program converts GPS positions.
        const GeoRequest geo = parseGeoRequest(req.target);
        // The query puts latitude first, so value(1) is the longitude and value(0) the latitude.
        const QStringList latLon = geo.param(u"location"_s).split(u',');
        const LonLat gps =
            serviceToGpsCoords(latLon.value(1).toDouble(), latLon.value(0).toDouble());
        // A place is returned only for that path and cell, and only when the query ends with
        // get_poi=0&key=K1. Any other request gets status 347, which leads to "未知".
        if (geo.path == u"/ws/geocoder/v1/"_s && latLon.size() == 2 &&
            cellKey(gps.lon, gps.lat) == u"10433039"_s && req.target.endsWith("&get_poi=0&key=K1"))
            r.body =
                R"({"status":0,"result":{"address_component":{"city":"成都市","district":"锦江区"},
                       "formatted_addresses":{"recommend":"春熙路"}}})";
        else
            r.body = R"({"status":347})";
        return r;
    });
    // The windows are ended first because ending them rewrites Config.dyi, which would overwrite
    // this file. The windows made afterwards read it.
    destroyWindows();
    {
        QFile f(m_dataDir + u"/Config.dyi"_s);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[GeocoderUrl]\nGeocoderUrl=" + server.baseUrl().toUtf8() +
                "\n[GeocoderKey]\nGeocoderKey=K1\n");
    }
    makeWindows();
    const QString dir = folder(u"card/100MEDIA"_s);
    writePhoto(dir + u"/P1.JPG"_s, QDateTime(QDate(2016, 5, 1), QTime(13, 45, 2)),
               FixturePosition{104.0632, 30.6595}, 1);
    writePhoto(dir + u"/P2.JPG"_s, QDateTime(QDate(2016, 5, 1), QTime(13, 45, 3)),
               FixturePosition{104.0633, 30.6596}, 2);
    writePhoto(dir + u"/P3.JPG"_s, QDateTime(QDate(2016, 5, 1), QTime(13, 45, 4)), std::nullopt, 3);
    // A position far from the known cell, so its request gets status 347.
    writeVideo(dir + u"/V1.MOV"_s, 1000, FixturePosition{-0.5, 51.4779});
    scan(m_tmp.filePath(u"card"_s));
    ASSERT_EQ(list().count(), 4);
    EXPECT_TRUE(mainWindow->locationTimer->isActive());
    // The timer stops when the location pass has finished.
    ASSERT_TRUE(waitUntil([&] { return !mainWindow->locationTimer->isActive(); }, 10000));
    QMap<QString, QString> places;
    for (int i = 0; i < list().count(); ++i)
        places[list().caption(i)] = list().subItem(i, kSubPlace);
    EXPECT_EQ(places[u"P1.JPG"_s], u"成都市 锦江区 春熙路"_s);
    EXPECT_EQ(places[u"P2.JPG"_s], u"成都市 锦江区 春熙路"_s); // same cell: from the cache
    EXPECT_EQ(places[u"P3.JPG"_s], u"未知"_s);
    EXPECT_EQ(places[u"V1.MOV"_s], u"未知"_s);
    // P1 and P2 share a cell, so one request serves both. V1 makes the second request. P3 has no
    // position, so it makes none.
    EXPECT_EQ(server.requestCount(), 2); // one per cell
    // The scan root is remembered: the path stays after another folder is chosen.
    mainWindow->extraSettings().filePath = u"/somewhere/else"_s;
    for (int i = 0; i < list().count(); ++i)
        EXPECT_TRUE(mainWindow->catalogue().sourcePath(i).startsWith(dir + u'/'))
            << mainWindow->catalogue().sourcePath(i).toStdString();
    // Scanning again adds nothing.
    scan(m_tmp.filePath(u"card"_s));
    EXPECT_EQ(list().count(), 4);
}

TEST_F(MainWindowTest, ShowSelectItemScrollsAboutToTheMiddle)
{
    for (int i = 0; i < 200; ++i)
        list().addRow(makeRecord(u"P%1.JPG"_s.arg(i, 3, 10, QChar(u'0')), recordTime(0), {},
                                 ItemPlace::unknown()));
    MediaListView *view = mainWindow->mediaList;
    // Half the rows that fit in the view, assuming 20 px rows. A 400 px view gives 10.
    const int h = view->height() / 20 / 2;
    ASSERT_GT(h, 0);
    // With false, nothing is selected, and the list scrolls so that row 50 + h is in view, placing
    // row 50 about in the middle.
    mainWindow->mediaList->showSelectItem(50, false);
    EXPECT_TRUE(view->selectionModel()->selectedRows().isEmpty());
    EXPECT_TRUE(view->viewport()->rect().intersects(view->visualRect(list().index(50 + h, 0))));

    // Too close to the end to be centred: the row itself must still be visible and selected.
    mainWindow->mediaList->showSelectItem(199 - h / 2,
                                          true); // near the end: the row itself is shown
    EXPECT_EQ(mainWindow->mediaList->selectedRow(), 199 - h / 2);
    EXPECT_TRUE(
        view->viewport()->rect().intersects(view->visualRect(list().index(199 - h / 2, 0))));

    // Row 0 cannot be centred either, so it is shown at the top.
    mainWindow->mediaList->showSelectItem(0, true);
    EXPECT_EQ(mainWindow->mediaList->selectedRow(), 0);
    EXPECT_TRUE(view->viewport()->rect().intersects(view->visualRect(list().index(0, 0))));
}

// 790 x 605 is the window's client area: the tool bar, the list and the bottom strip below the
// menu bar, inside the frame.
TEST_F(MainWindowTest, ClientAreaIs790By605)
{
    restart(); // a fresh window, at its first size
    const QRect menu = mainWindow->menuBar()->geometry();
    EXPECT_EQ(menu.top(), 0);
    EXPECT_EQ(mainWindow->width(), 790);
    // The height without the menu bar is the 605 px client area.
    EXPECT_EQ(mainWindow->height() - menu.height(), 605);
    EXPECT_EQ(mainWindow->toolBar->geometry().top(), menu.bottom() + 1);
    // The central widget reaches the bottom edge of the window, so nothing visible sits below it
    // at rest.
    EXPECT_EQ(mainWindow->centralWidget()->geometry().bottom(), mainWindow->height() - 1);
}

// A path of any length is cut in the middle in the "(…)不存在" message, so that the box comes
// up at once; its start and end stay readable and no character is split.
TEST_F(MainWindowTest, LongPathsAreElidedInTheMissingFolderMessage)
{
    const QString head = u"/media/无此卡/"_s;
    const QString tail = u"/最后的文件夹"_s;
    // Two emoji, each a surrogate pair, sit right before the tail, so a cut near the end could
    // land inside one.
    const QString longPath = head + QString(1'000'000, u'a') + u"😀😀"_s + tail;
    auto box = answerBoxes(QMessageBox::Ok);
    mainWindow->extraSettings().filePath = longPath;
    mainWindow->startScan();
    ASSERT_TRUE(box->seen);
    // The million-character path is cut down to fewer than 400 characters, with both ends kept.
    EXPECT_LT(box->text.size(), 400);
    EXPECT_TRUE(box->text.startsWith(u"("_s + head)) << box->text.toStdString();
    EXPECT_TRUE(box->text.endsWith(tail + u")不存在"_s)) << box->text.toStdString();
    EXPECT_TRUE(box->text.contains(u'…'));

    // The export's root in the same message.
    const QString emoji = u"/"_s + QString(2000, u'x') + u"😀"_s.repeated(500);
    // Copy mode makes the export check the output path, which gives the same message.
    settingsDialog->outCopy->setChecked(true);
    settingsDialog->outPath->setText(emoji);
    box = answerBoxes(QMessageBox::Ok);
    mainWindow->startOrStopExport();
    ASSERT_TRUE(box->seen);
    EXPECT_LT(box->text.size(), 400);
    // Five hundred emoji take two UTF-16 units each, so this checks that the cut never separates a
    // surrogate pair.
    EXPECT_TRUE(box->text.isValidUtf16());
    EXPECT_TRUE(box->text.endsWith(u"😀)不存在"_s)) << box->text.toStdString();

    // A short path is shown whole.
    box = answerBoxes(QMessageBox::Ok);
    // A short path needs no cut and appears unchanged.
    mainWindow->extraSettings().filePath = u"/no/such/card"_s;
    mainWindow->startScan();
    EXPECT_EQ(box->text, u"(/no/such/card)不存在"_s);
}

namespace {

// A card of n photos (copies of one, under their own names) in three folders; the files in the
// order the folder walk gives them.
QStringList makeLargeCard(const QString &card, int n)
{
    QStringList dirs;
    for (const char *d : {"/DCIM/100MEDIA", "/DCIM/101MEDIA", "/DCIM/102MEDIA"}) {
        dirs << card + QString::fromLatin1(d);
        QDir().mkpath(dirs.back());
    }
    // Only the first photo is written with a time and a position; the rest are byte copies of it
    // under other names.
    const QString first = dirs[0] + u"/P00000.JPG"_s;
    writePhoto(first, QDateTime(QDate(2016, 5, 1), QTime(10, 0, 0)),
               FixturePosition{104.06, 30.66});
    QFile in(first);
    EXPECT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray bytes = in.readAll();
    // Written plainly: QFile::copy flushes each copy to the disk.
    for (int i = 1; i < n; ++i) {
        // i % 3 spreads the files round-robin: P00001 goes into 101MEDIA, P00002 into 102MEDIA,
        // P00003 back into 100MEDIA.
        QFile out(dirs[i % 3] + u"/P%1.JPG"_s.arg(i, 5, 10, QChar(u'0')));
        EXPECT_TRUE(out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size());
    }
    QStringList paths;
    // Listed with the same walk and extension filter the scan uses, so the order returned is the
    // row order to expect.
    listFilesRecursive(card, QString::fromUtf16(kScanExtFilter), paths);
    return paths;
}

// Reduces each path to the part after its last slash, which is what the list shows as a caption.
QStringList namesOf(const QStringList &paths)
{
    QStringList names;
    for (const QString &p : paths)
        names << p.mid(p.lastIndexOf(u'/') + 1);
    return names;
}

} // namespace

TEST_F(MainWindowTest, LargeScanFillsTheListInOrderWhileTheWindowGoesOn)
{
    const QString card = m_tmp.filePath(u"big"_s);
    const QStringList files = makeLargeCard(card, 3000);
    ASSERT_EQ(files.size(), 3000);
    QList<int> counts;
    QStringList progress;
    // Samples the row count and the progress text every 2 ms. It can fire during the scan only if
    // the scan yields to the event loop.
    QTimer probe;
    probe.setInterval(2);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        counts << list().count();
        progress << mainWindow->scanProgress->text();
    });
    probe.start();
    mainWindow->extraSettings().filePath = card;
    mainWindow->startScan();
    // The command returns at once; the rows come through the event loop.
    EXPECT_TRUE(mainWindow->scanControl().isRunning());
    EXPECT_EQ(list().count(), 0);
    ASSERT_TRUE(waitForScan());
    probe.stop();

    QStringList captions;
    for (int i = 0; i < list().count(); ++i)
        captions << list().caption(i);
    EXPECT_EQ(captions, namesOf(files));
    // The timer kept firing while the list was part filled, with the progress shown.
    EXPECT_TRUE(std::any_of(counts.begin(), counts.end(), [](int c) { return c > 0 && c < 3000; }));
    // Matches a count with no leading zero over 3000, such as "1/3000" but not "0/3000", so a
    // mid-scan state was seen.
    const QRegularExpression shown(u"^[1-9][0-9]*/3000$"_s);
    EXPECT_TRUE(std::any_of(progress.begin(), progress.end(),
                            [&](const QString &t) { return shown.match(t).hasMatch(); }));
    // The progress text is cleared when the scan ends.
    EXPECT_TRUE(mainWindow->scanProgress->text().isEmpty());
    EXPECT_TRUE(mainWindow->locationTimer->isActive());
}

TEST_F(MainWindowTest, ScanOrDropWhileAScanRunsIsRefusedWithAWord)
{
    const QString card = m_tmp.filePath(u"big"_s);
    // 6000 files keep the first scan running while both refusals are tried.
    const QStringList files = makeLargeCard(card, 6000);
    const QString other = folder(u"other"_s) + u"/Q.JPG"_s;
    writePhoto(other, QDateTime(QDate(2017, 1, 1), QTime(1, 2, 3)), std::nullopt);
    mainWindow->extraSettings().filePath = card;
    mainWindow->startScan();
    ASSERT_TRUE(mainWindow->scanControl().isRunning());

    // Each refusal's box lets the first scan go on; 6,000 files keep it running meanwhile.
    auto boxes = answerBoxes({QMessageBox::Ok, QMessageBox::Ok});
    mainWindow->startScan();
    ASSERT_TRUE(mainWindow->scanControl().isRunning());
    dropFiles(mainWindow->mediaList->viewport(), {other});
    // The second scan and the drop are both refused with the same text.
    EXPECT_EQ(boxes->texts,
              (QStringList{u"上一次扫描还未结束.请稍等"_s, u"上一次扫描还未结束.请稍等"_s}));
    EXPECT_EQ(boxes->title, u"警告"_s);
    ASSERT_TRUE(waitForScan());
    // The first scan went on alone: each file once, in order.
    QStringList captions;
    for (int i = 0; i < list().count(); ++i)
        captions << list().caption(i);
    EXPECT_EQ(captions, namesOf(files));

    // Once it has ended, the next is taken.
    dropFiles(mainWindow->mediaList->viewport(), {other});
    ASSERT_TRUE(waitForScan());
    // The later drop adds exactly one row, after the 6000.
    EXPECT_EQ(list().count(), 6001);
    EXPECT_EQ(list().caption(6000), u"Q.JPG"_s);
}

TEST_F(MainWindowTest, ScanStoppedByTheWindowsEndLeavesNothingHalfDone)
{
    const QString card = m_tmp.filePath(u"big"_s);
    const QStringList files = makeLargeCard(card, 3000);
    // No message is expected: any that shows is seen and closed.
    bool boxShown = false;
    // Rejects any modal message box and records that one appeared, so a stray box can neither
    // block the test nor go unnoticed.
    QTimer boxWatch;
    boxWatch.setInterval(2);
    QObject::connect(&boxWatch, &QTimer::timeout, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            boxShown = true;
            box->reject();
        }
    });
    boxWatch.start();
    // Counts finished signals, which a stopped scan must never emit.
    QSignalSpy ended(&mainWindow->scanControl(), &ScanControl::finished);

    // Stopped, as the window's end does first, from the event loop once the first rows are in.
    int atStop = -1;
    QTimer stopper;
    stopper.setInterval(2);
    // Stops the scan from the event loop once the first rows have arrived, and records how many
    // there were.
    QObject::connect(&stopper, &QTimer::timeout, [&] {
        if (atStop < 0 && list().count() > 0) {
            mainWindow->scanControl().stop();
            atStop = list().count();
        }
    });
    stopper.start();
    mainWindow->extraSettings().filePath = card;
    mainWindow->startScan();
    ASSERT_TRUE(waitUntil([&] { return atStop >= 0; }));
    stopper.stop();
    // Fewer than 3000 rows shows the scan was cut short, not allowed to finish.
    EXPECT_LT(atStop, 3000);
    EXPECT_FALSE(mainWindow->scanControl().isRunning());
    EXPECT_TRUE(mainWindow->scanProgress->text().isEmpty());
    QTest::qWait(100);
    // Nothing more arrives: no row, no end, no message, no location pass.
    EXPECT_EQ(list().count(), atStop);
    EXPECT_EQ(ended.count(), 0);
    EXPECT_FALSE(boxShown);
    EXPECT_FALSE(mainWindow->locationTimer->isActive());
    QStringList captions;
    for (int i = 0; i < list().count(); ++i)
        captions << list().caption(i);
    // The rows kept are a prefix of the walk's order, so none were skipped or duplicated.
    EXPECT_EQ(captions, namesOf(files).mid(0, atStop));

    // The window destroyed in the middle of the next scan, once more rows came in.
    bool destroyed = false;
    QTimer closer;
    closer.setInterval(2);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        // The second scan adds to the rows already kept, so a count above atStop means it has
        // delivered new rows.
        if (!destroyed && list().count() > atStop) {
            destroyWindows();
            destroyed = true;
        }
    });
    closer.start();
    mainWindow->startScan();
    ASSERT_TRUE(waitUntil([&] { return destroyed; }));
    closer.stop();
    // Gives any queued delivery from the ended scan time to surface as a row or a box.
    QTest::qWait(50);
    EXPECT_FALSE(boxShown);

    // Nothing was kept of either: a new window lists the card whole.
    makeWindows();
    EXPECT_EQ(list().count(), 0);
    scan(card);
    // All 3000 rows mean neither stopped scan left behind any state that would make files count as
    // already listed.
    EXPECT_EQ(list().count(), 3000);
}
