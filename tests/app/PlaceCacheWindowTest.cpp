// The place cache window over the main window's list, a real Cha.mdb and the test service.
#include "app/PlaceCacheWindow.h"
#include "catalogue/LocationPass.h"
#include "location/LocationCache.h"
#include "settings/SettingsFile.h"
#include "tests/support/GeoTestServer.h"
#include "tests/support/TestRecords.h"
#include "tests/support/TestUtil.h"
#include "tests/support/WindowFixture.h"

#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTableView>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kGps = QString::fromLatin1(kCacheTableGps);
const QString kChengduKey = u"10433039"_s;
const QString kChengdu = u"成都市 武侯区 玉林"_s;
const QString kLondonKey = u"0-305128"_s;
const QString kLondon = u"伦敦 西区 海德公园"_s;

// Another program's connection to Cha.mdb.
class OtherProgram
{
public:
    // Opens a second SQLite connection to the same file under the name other_program; the
    // destructor closes and removes that name so a later test can add it again.
    explicit OtherProgram(const QString &path)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"other_program"_s);
        db.setDatabaseName(path);
        db.open();
    }
    ~OtherProgram()
    {
        // Passing false fetches the named connection without opening it again.
        QSqlDatabase::database(u"other_program"_s, false).close();
        QSqlDatabase::removeDatabase(u"other_program"_s);
    }
    bool exec(const QString &sql) const
    {
        return QSqlQuery(QSqlDatabase::database(u"other_program"_s, false)).exec(sql);
    }
    QStringList rows() const
    {
        QSqlQuery q(QSqlDatabase::database(u"other_program"_s, false));
        QStringList out;
        // Each GPS row comes back as ID=Kvalue in ID order, or the list is empty if the query
        // fails, so two calls can be compared to show the file is unchanged.
        if (q.exec(u"SELECT ID || '=' || Kvalue FROM GPS ORDER BY ID"_s))
            while (q.next())
                out << q.value(0).toString();
        return out;
    }
};

class PlaceCacheWindowTest : public WindowFixture
{
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        // The windows are torn down, Config.dyi is written, and only then are they rebuilt, so the
        // new windows start with the geocoder pointed at the test server and its key.
        destroyWindows();
        {
            QFile f(m_dataDir + u"/Config.dyi"_s);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("[GeocoderUrl]\nGeocoderUrl=" + m_server.baseUrl().toUtf8() +
                    "\n[GeocoderKey]\nGeocoderKey=" + kTestGeocoderKey + "\n");
        }
        makeWindows();
        // Seeds three cached cells; the third gets no list rows in these tests, so it shows 0
        // rows.
        ASSERT_EQ(cacheAddMany(kGps, {{kChengduKey, kChengdu},
                                      {kLondonKey, kLondon},
                                      {u"11357223"_s, u"深圳市 南山区 科技园"_s}}),
                  3);
        // The server's answer for the Chengdu coordinates differs from the cached place, so a
        // fresh lookup is visible in the list.
        m_server.addCell(104.0632, 30.6595, {u"成都市"_s, u"武侯区"_s, u"玉林北路"_s});
    }

    // A listed file as a scan adds it.
    int addRow(const QString &gps, const QString &place)
    {
        Catalogue &cat = mainWindow->catalogue();
        const int n = cat.list().count();
        // Names run P0000.JPG, P0001.JPG and so on from the current count, and the value returned
        // is the row the catalogue gave the item.
        auto item = makeRecord(u"P%1.JPG"_s.arg(n, 4, 10, QChar(u'0')), recordTime(n % 60), gps,
                               ItemPlace::typed(place), u"1.00"_s);
        item->folder = u"/100MEDIA/"_s;
        return cat.addItem(std::move(item));
    }
    QString place(int row) { return list().subItem(row, kSubPlace); }

    // Opens the window as the user does, from the "设置" menu.
    PlaceCacheWindow *open()
    {
        // Finds the action by walking the menu texts; when it is absent the EXPECT fails and
        // nullptr is returned so callers stop on ASSERT_TRUE.
        QAction *action = nullptr;
        for (QAction *menu : mainWindow->menuBar()->actions())
            if (menu->text() == u"设置"_s)
                for (QAction *a : menu->menu()->actions())
                    if (a->text() == u"地点缓存"_s)
                        action = a;
        EXPECT_NE(action, nullptr);
        if (!action)
            return nullptr;
        action->trigger();
        PlaceCacheWindow *w = mainWindow->placeCacheWindow();
        EXPECT_TRUE(w && w->isVisible());
        if (w) {
            EXPECT_TRUE(QTest::qWaitForWindowActive(w));
            // Tests read the model only after loading() turns false.
            EXPECT_TRUE(waitUntil([w] { return !w->loading(); }));
        }
        return w;
    }
    // The line of the window showing key, or -1.
    static int lineOf(PlaceCacheWindow *w, const QString &key)
    {
        // Lines move when the view is sorted or filtered, so tests look them up by cell key each
        // time instead of keeping line numbers.
        for (int r = 0; r < w->model().rowCount(); ++r)
            if (w->model().cellAt(r).key == key)
                return r;
        return -1;
    }
    static QString text(PlaceCacheWindow *w, int line, int column)
    {
        return w->model().index(line, column).data().toString();
    }
    static void select(PlaceCacheWindow *w, const QList<int> &lines)
    {
        w->view()->clearSelection();
        for (int line : lines) {
            // Each line is added as a whole row and then made current without touching the
            // selection, so the last listed line ends up current.
            w->view()->selectionModel()->select(
                w->model().index(line, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
            w->view()->selectionModel()->setCurrentIndex(w->model().index(line, 0),
                                                         QItemSelectionModel::NoUpdate);
        }
    }
    QString cachePath() const { return m_dataDir + u"/Cha.mdb"_s; }

    GeoTestServer m_server;
};

TEST_F(PlaceCacheWindowTest, ListsCellsWithCentreAndRowsAndFilters)
{
    // Two rows fall in the Chengdu cell and one in London's; the row at 0,0 showing 未知 matches no
    // cached cell, so the window lists only the three seeded cells.
    addRow(u"104.0632,30.6595"_s, kChengdu);
    addRow(u"104.0640,30.6600"_s, kChengdu);
    addRow(u"-0.5000,51.4779"_s, kLondon);
    addRow(u"0.0000,0.0000"_s, u"未知"_s);
    PlaceCacheWindow *w = open();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->windowTitle(), u"地点缓存"_s);
    ASSERT_EQ(w->model().rowCount(), 3);
    const int chengdu = lineOf(w, kChengduKey);
    ASSERT_GE(chengdu, 0);
    // The centre column shows the cell's own centre, which matches neither row's coordinates.
    EXPECT_EQ(text(w, chengdu, kCacheColCentre), u"104.0583,30.6583"_s);
    EXPECT_EQ(text(w, chengdu, kCacheColPlace), kChengdu);
    EXPECT_EQ(text(w, chengdu, kCacheColRows), u"2"_s);
    EXPECT_EQ(text(w, lineOf(w, kLondonKey), kCacheColCentre), u"-0.5083,51.4750"_s);
    EXPECT_EQ(text(w, lineOf(w, kLondonKey), kCacheColRows), u"1"_s);
    // A cached cell with no list rows is still listed, with 0.
    EXPECT_EQ(text(w, lineOf(w, u"11357223"_s), kCacheColRows), u"0"_s);
    EXPECT_EQ(w->model().headerData(kCacheColKey, Qt::Horizontal, Qt::DisplayRole), u"单元格"_s);

    w->filterEdit()->setText(u"南山"_s);
    ASSERT_EQ(w->model().rowCount(), 1);
    EXPECT_EQ(w->model().cellAt(0).key, u"11357223"_s);
    // The label gives the total number of cells and how many the filter leaves shown.
    EXPECT_EQ(w->findChild<QLabel *>(u"placeCount"_s)->text(), u"共3个单元格,显示1个"_s);
    w->filterEdit()->clear();
    // 0-30 matches only the London key, so the filter looks at keys as well as places.
    QTest::keyClicks(w->filterEdit(), "0-30"); // keys too, as typed
    ASSERT_EQ(w->model().rowCount(), 1);
    EXPECT_EQ(w->model().cellAt(0).key, kLondonKey);
    w->filterEdit()->clear();
    EXPECT_EQ(w->model().rowCount(), 3);

    // Sorting as in the main list: each click on a title turns the direction.
    QHeaderView *header = w->view()->horizontalHeader();
    const auto clickTitle = [&](int column) {
        QTest::mouseClick(
            header->viewport(), Qt::LeftButton, {},
            QPoint(header->sectionViewportPosition(column) + 5, header->height() / 2));
    };
    // The first click sorts ascending by row count, 0 to 2; the second click reverses it.
    clickTitle(kCacheColRows);
    EXPECT_EQ(text(w, 0, kCacheColRows), u"0"_s);
    EXPECT_EQ(text(w, 2, kCacheColRows), u"2"_s);
    clickTitle(kCacheColRows);
    EXPECT_EQ(text(w, 0, kCacheColRows), u"2"_s);
    clickTitle(kCacheColKey);
    EXPECT_EQ(w->model().cellAt(0).key, kLondonKey); // "0-..." sorts first
    EXPECT_EQ(w->model().cellAt(2).key, u"11357223"_s);

    // Up and Down come round past the ends, as in the main list.
    w->view()->setFocus();
    select(w, {0});
    QTest::keyClick(w->view(), Qt::Key_Up);
    EXPECT_EQ(w->view()->currentIndex().row(), 2);
    QTest::keyClick(w->view(), Qt::Key_Down);
    EXPECT_EQ(w->view()->currentIndex().row(), 0);
}

TEST_F(PlaceCacheWindowTest, EditedPlaceReachesTheListAndTheCache)
{
    const int a = addRow(u"104.0632,30.6595"_s, kChengdu);
    const int b = addRow(u"104.0640,30.6600"_s, u"我家楼下"_s); // edited in the list: stays
    const int c = addRow(u"-0.5000,51.4779"_s, kLondon);
    PlaceCacheWindow *w = open();
    ASSERT_TRUE(w);
    const int line = lineOf(w, kChengduKey);
    select(w, {line});
    w->view()->setFocus();
    // Return opens the editor on the place column, filled with the cached text.
    QTest::keyClick(w->view(), Qt::Key_Return);
    auto *editor = w->view()->viewport()->findChild<QLineEdit *>();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), kChengdu);
    editor->setText(u" 成都市 武侯区 玉林小区 "_s);
    QTest::keyClick(editor, Qt::Key_Return);
    // Surrounding spaces are trimmed before the place is stored.
    const QString fixed = u"成都市 武侯区 玉林小区"_s;
    // The view commits the edit in a posted call.
    EXPECT_TRUE(
        waitUntil([&] { return text(w, lineOf(w, kChengduKey), kCacheColPlace) == fixed; }));
    // The new place reaches the row that showed the cell's cached place (a), but not b, whose
    // typed place differs, nor c in another cell; it is also written to the cache.
    EXPECT_EQ(place(a), fixed);
    EXPECT_EQ(place(b), u"我家楼下"_s);
    EXPECT_EQ(place(c), kLondon);
    EXPECT_EQ(cacheGet(kGps, kChengduKey), fixed);

    // What is no place is refused with a word, and nothing changes.
    for (const QString &bad : {u"未知"_s, u"  "_s, QString(300, u'长')}) {
        // seen records the next message box, answered with Ok, together with its text.
        auto seen = answerBoxes(QMessageBox::Ok);
        EXPECT_FALSE(w->model().setData(w->model().index(lineOf(w, kChengduKey), kCacheColPlace),
                                        bad, Qt::EditRole));
        ASSERT_TRUE(waitUntil([&] { return seen->seen; }));
        EXPECT_TRUE(seen->text.startsWith(u"这不是可用的地点"_s)) << seen->text.toStdString();
        EXPECT_EQ(place(a), fixed);
        EXPECT_EQ(cacheGet(kGps, kChengduKey), fixed);
    }
}

TEST_F(PlaceCacheWindowTest, ForgottenCellsAreAskedAgainOnce)
{
    const int a = addRow(u"104.0632,30.6595"_s, kChengdu);
    const int b = addRow(u"104.0640,30.6600"_s, kChengdu);
    const int c = addRow(u"-0.5000,51.4779"_s, kLondon);
    PlaceCacheWindow *w = open();
    ASSERT_TRUE(w);
    // Forgets the Chengdu cell, which has rows, and the third cell, which has none; Delete removes
    // both from the window and from the cache.
    select(w, {lineOf(w, kChengduKey), lineOf(w, u"11357223"_s)});
    w->view()->setFocus();
    QTest::keyClick(w->view(), Qt::Key_Delete);
    EXPECT_EQ(w->model().rowCount(), 1);
    EXPECT_EQ(w->model().cellAt(0).key, kLondonKey);
    EXPECT_FALSE(cacheGet(kGps, kChengduKey).has_value());
    EXPECT_FALSE(cacheGet(kGps, u"11357223"_s).has_value());
    // Rows of a forgotten cell are reset to ... and the location timer starts to look them up
    // again, while c's cell was kept.
    EXPECT_EQ(place(a), u"..."_s);
    EXPECT_EQ(place(b), u"..."_s);
    EXPECT_EQ(place(c), kLondon);
    EXPECT_TRUE(mainWindow->locationTimer->isActive());
    ASSERT_TRUE(waitUntil([&] { return !mainWindow->locationTimer->isActive(); }, 10000));
    // Rows a and b share one cell, so a single request answers both, and the cell without rows
    // causes none.
    EXPECT_EQ(m_server.requestCount(), 1);
    EXPECT_EQ(place(a), u"成都市 武侯区 玉林北路"_s);
    EXPECT_EQ(place(b), place(a));
    // The fresh answer is written back to the cache under the same key.
    ASSERT_TRUE(waitUntil([&] { return cacheGet(kGps, kChengduKey) == place(a); }));
    // The window shows the new answer after a reload.
    w->reload();
    ASSERT_TRUE(waitUntil([w] { return !w->loading(); }));
    EXPECT_EQ(text(w, lineOf(w, kChengduKey), kCacheColPlace), place(a));
}

TEST_F(PlaceCacheWindowTest, ReaskFromTheListMenu)
{
    // Row a's typed place differs from the cache, yet reask resets it because it is the selected
    // row.
    const int a = addRow(u"104.0632,30.6595"_s, u"随便写的"_s);
    const int b = addRow(u"104.0640,30.6600"_s, kChengdu);
    const int c = addRow(u"-0.5000,51.4779"_s, kLondon);
    QAction *reask = nullptr;
    for (QAction *act : mainWindow->listMenu->actions())
        if (act->text() == u"重新获取位置"_s)
            reask = act;
    ASSERT_NE(reask, nullptr);
    selectRow(a);
    reask->trigger();
    // The selected row whatever it showed, and the rows that showed the cell's cached place.
    EXPECT_EQ(place(a), u"..."_s);
    EXPECT_EQ(place(b), u"..."_s);
    EXPECT_EQ(place(c), kLondon);
    // Reasking drops the cell from the cache too; one request then refills a and b.
    EXPECT_FALSE(cacheGet(kGps, kChengduKey).has_value());
    ASSERT_TRUE(waitUntil([&] { return !mainWindow->locationTimer->isActive(); }, 10000));
    EXPECT_EQ(m_server.requestCount(), 1);
    EXPECT_EQ(place(a), u"成都市 武侯区 玉林北路"_s);
    EXPECT_EQ(place(b), place(a));
}

// Another program holds Cha.mdb: the user is told, and neither the file nor the list changes.
TEST_F(PlaceCacheWindowTest, LockedCacheChangesNothing)
{
    const int a = addRow(u"104.0632,30.6595"_s, kChengdu);
    PlaceCacheWindow *w = open();
    ASSERT_TRUE(w);
    // The second connection sees the three seeded rows before it takes the lock.
    OtherProgram other(cachePath());
    const QStringList before = other.rows();
    ASSERT_EQ(before.size(), 3);
    // BEGIN IMMEDIATE holds SQLite's write lock on the file until ROLLBACK, so the program's
    // writes to Cha.mdb cannot go through meanwhile.
    ASSERT_TRUE(other.exec(u"BEGIN IMMEDIATE"_s));

    // Three boxes are expected, one each for the edit, the forget and the reask, all answered with
    // Ok.
    auto seen = answerBoxes({QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Ok});
    const int line = lineOf(w, kChengduKey);
    EXPECT_FALSE(w->model().setData(w->model().index(line, kCacheColPlace), u"成都市 武侯区 别处"_s,
                                    Qt::EditRole));
    select(w, {lineOf(w, kChengduKey), lineOf(w, kLondonKey)});
    w->forgetSelected();
    selectRow(a);
    mainWindow->reaskSelectedPlaces();
    ASSERT_TRUE(waitUntil([&] { return seen->texts.size() == 3; }));
    for (const QString &t : seen->texts)
        EXPECT_EQ(t, u"地点缓存Cha.mdb被其他程序锁定,这次修改没有保存,请稍后再试."_s);
    // After the three refused changes, the list row, the window's three lines and their places are
    // as before, and no lookup was started.
    EXPECT_EQ(place(a), kChengdu);
    EXPECT_EQ(w->model().rowCount(), 3);
    EXPECT_EQ(text(w, lineOf(w, kChengduKey), kCacheColPlace), kChengdu);
    EXPECT_FALSE(mainWindow->locationTimer->isActive());
    // Once the lock is released, the file's rows equal the earlier snapshot, so nothing was
    // written.
    ASSERT_TRUE(other.exec(u"ROLLBACK"_s));
    EXPECT_EQ(other.rows(), before);
}

// The cases show the setting defaults to Gps when missing, section and key names match in any
// case, the value is trimmed and compared without case, and an unknown value such as wgs84 falls
// back to Gps.
TEST(GeocoderCoordsSettingTest, GpsUnlessTheInstallationSaysService)
{
    QTemporaryDir dir;
    const struct
    {
        const char *text;
        GeocoderCoords coords;
    } cases[] = {
        {"", GeocoderCoords::Gps},
        {"[GeocoderCoords]\nGeocoderCoords=gps\n", GeocoderCoords::Gps},
        {"[GeocoderCoords]\nGeocoderCoords= Service \n", GeocoderCoords::Service},
        {"[geocodercoords]\ngeocodercoords=service\n", GeocoderCoords::Service},
        {"[GeocoderCoords]\nGeocoderCoords=wgs84\n", GeocoderCoords::Gps},
    };
    int n = 0;
    for (const auto &c : cases) {
        // Each case writes its own file, Config1.dyi, Config2.dyi and so on, in the temporary
        // directory.
        const QString path = dir.filePath(u"Config%1.dyi"_s.arg(++n));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.text);
        f.close();
        SettingsFile ini(path);
        EXPECT_EQ(geocoderCoords(ini), c.coords) << c.text;
    }
}

} // namespace
