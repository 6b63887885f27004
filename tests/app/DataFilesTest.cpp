// The program's two data files at the window level: "Config.dyi" kept as written across a run,
// and a "Cha.mdb" of an older installation or a damaged one taken in stride at start.
#include "common/AppPaths.h"
#include "location/LocationCache.h"
#include "tests/support/MdbExportDouble.h"
#include "tests/support/WindowFixture.h"
#include "update_client/DecisionStore.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTimer>

using namespace Qt::Literals::StringLiterals;

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// The texts of the message boxes shown while fn runs, each answered with its first button.
QStringList boxesDuring(const std::function<void()> &fn)
{
    QStringList texts;
    QTimer timer;
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [&texts] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        texts << box->windowTitle() + u'|' + box->text();
        box->done(QMessageBox::Ok);
    });
    timer.start();
    fn();
    return texts;
}

class DataFiles : public WindowFixture
{
protected:
    QString configPath() const { return m_dataDir + u"/Config.dyi"_s; }
    QString cachePath() const { return m_dataDir + u"/Cha.mdb"_s; }
};

const QByteArray kJetFile =
    QByteArray("\x00\x01\x00\x00Standard Jet DB\x00", 20) + QByteArray(2028, '\x5a');

} // namespace

// A file as an installer and a user write it: values with ";", ",", quotes, "\" and "=", a
// comment, a section of another program. During the run the installation settings are edited
// by hand. At the end the file holds everything as it was written, the hand edits, the
// program's own values where they stood, and its missing sections at the end.
TEST_F(DataFiles, HandWrittenSettingsAreKeptAsWrittenAcrossARun)
{
    destroyWindows();
    writeAll(configPath(), u"; settings of the office machine\n"
                           "[GeocoderKey]\n"
                           "GeocoderKey=QMTRA-8VWXN-HDK3P-ZY7GU-MB4LE-9CTQS\n"
                           "[GeocoderUrl]\n"
                           "GeocoderUrl=http://127.0.0.1:9/geo\n"
                           "\n"
                           "[Office]\n"
                           "; not the program's\n"
                           "Share=\\\\server\\photos;backup\n"
                           "[CityText]\n"
                           "CityText=日期,城市/街道\n"
                           "[OutPath]\n"
                           "OutPath=/data/a;b\n"
                           "[CapImagePath]\n"
                           "CapImagePath=D:\\导出\\\"帧\"\n"
                           "[MorenCity]\n"
                           "MorenCity=成都市/武侯区/玉林街道=x\n"
                           "[Scan2]\n"
                           "Scan2=1\n"_s.toUtf8());
    makeWindows();
    EXPECT_EQ(settingsDialog->folderRule->text(), u"日期,城市/街道"_s);
    EXPECT_EQ(settingsDialog->outPath->text(), u"/data/a;b"_s);
    EXPECT_EQ(settingsDialog->captureFolder->text(), u"D:\\导出\\\"帧\""_s);
    EXPECT_EQ(settingsDialog->defaultPlace->text(), u"成都市/武侯区/玉林街道=x"_s);
    EXPECT_TRUE(settingsDialog->scanToday->isChecked());
    EXPECT_EQ(mainWindow->extraSettings().geocoderKey, u"QMTRA-8VWXN-HDK3P-ZY7GU-MB4LE-9CTQS"_s);

    // While the program runs, the installation settings are edited by hand.
    const QByteArray duringRun = u"; settings of the office machine\n"
                                 "[GeocoderKey]\n"
                                 "GeocoderKey=ZZZZZ-8VWXN-HDK3P-ZY7GU-MB4LE-NEW00\n"
                                 "[GeocoderUrl]\n"
                                 "GeocoderUrl=http://127.0.0.1:10/geo2\n"
                                 "[UpdateBaseUrl]\n"
                                 "UpdateBaseUrl=http://127.0.0.1:11/u/\n"
                                 "\n"
                                 "[Office]\n"
                                 "; not the program's\n"
                                 "Share=\\\\server\\photos;backup\n"
                                 "[CityText]\n"
                                 "CityText=日期,城市/街道\n"
                                 "[OutPath]\n"
                                 "OutPath=/data/a;b\n"
                                 "[CapImagePath]\n"
                                 "CapImagePath=D:\\导出\\\"帧\"\n"
                                 "[MorenCity]\n"
                                 "MorenCity=成都市/武侯区/玉林街道=x\n"
                                 "[Scan2]\n"
                                 "Scan2=1\n"_s.toUtf8();
    writeAll(configPath(), duringRun);
    settingsDialog->folderRule->setText(u"日期;城市,\"区县\"\\街道=1"_s);
    mainWindow->extraSettings().filePath = u"/media/card;1/DCIM"_s;
    destroyWindows();

    QByteArray expected = duringRun;
    expected.replace(u"CityText=日期,城市/街道"_s.toUtf8(),
                     u"CityText=日期;城市,\"区县\"\\街道=1"_s.toUtf8());
    expected += "[Outck1]\nOutck1=0\n"
                "[Outck2]\nOutck2=0\n"
                "[Scan1]\nScan1=0\n"
                "[Scan3]\nScan3=0\n"
                "[ScanTime]\nScanTime=\n"
                "[ExportGpx]\nExportGpx=0\n"
                "[edtListview]\nedtListview=\n"
                "[FilePath]\nFilePath=/media/card;1/DCIM\n";
    EXPECT_EQ(readAll(configPath()), expected);

    // And the next start reads the same values back.
    makeWindows();
    EXPECT_EQ(settingsDialog->folderRule->text(), u"日期;城市,\"区县\"\\街道=1"_s);
    EXPECT_EQ(mainWindow->extraSettings().filePath, u"/media/card;1/DCIM"_s);
    EXPECT_EQ(mainWindow->extraSettings().geocoderKey, u"ZZZZZ-8VWXN-HDK3P-ZY7GU-MB4LE-NEW00"_s);
}

// Older installations wrote the file in code page 936: its Chinese settings arrive intact, and
// the file is UTF-8 after the run.
TEST_F(DataFiles, GbkSettingsFileIsReadAsGbkAndSavedAsUtf8)
{
    destroyWindows();
    const QString text = u"; 旧版的设置\r\n[CityText]\r\nCityText=日期/城市+区县/街道\r\n"
                         "[MorenCity]\r\nMorenCity=成都市/武侯区/玉林街道\r\n"
                         "[FilePath]\r\nFilePath=E:\\航拍\\2016\r\n"_s;
    QStringEncoder gbk("GBK");
    writeAll(configPath(), gbk.encode(text));
    makeWindows();
    EXPECT_EQ(settingsDialog->folderRule->text(), u"日期/城市+区县/街道"_s);
    EXPECT_EQ(settingsDialog->defaultPlace->text(), u"成都市/武侯区/玉林街道"_s);
    EXPECT_EQ(mainWindow->extraSettings().filePath, u"E:\\航拍\\2016"_s);
    destroyWindows();

    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString saved = utf8.decode(readAll(configPath()));
    EXPECT_FALSE(utf8.hasError());
    EXPECT_TRUE(saved.startsWith(text)) << saved.toStdString();
    makeWindows();
    EXPECT_EQ(settingsDialog->folderRule->text(), u"日期/城市+区县/街道"_s);
}

// A settings file that cannot be written at the end is reported once, naming it; the session
// end by a signal has nobody to answer a box and ends without one.
TEST_F(DataFiles, SettingsThatCannotBeWrittenAtTheEndAreReportedOnce)
{
    destroyWindows();
    ASSERT_TRUE(QFile::remove(configPath()));
    ASSERT_TRUE(QDir().mkpath(configPath())); // a folder of that name
    makeWindows();
    settingsDialog->folderRule->setText(u"城市"_s);
    const QStringList boxes = boxesDuring([&] { destroyWindows(); });
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].startsWith(u"错误|设置文件无法写入: "_s + configPath()))
        << boxes[0].toStdString();
    EXPECT_TRUE(QFileInfo(configPath()).isDir());

    makeWindows();
    mainWindow->quitForSessionEnd();
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(boxesDuring([&] { destroyWindows(); }).isEmpty());
    EXPECT_LT(clock.elapsed(), 20000);
    ASSERT_TRUE(QDir().rmdir(configPath())); // the fixture's own end saves again
    makeWindows();
}

// A cache file of the older installation: moved aside, a fresh cache made, the user told once
// with both names and how to get the old places; a later start with mdbtools brings them in.
TEST_F(DataFiles, OldCacheFileIsMovedAsideAndItsPlacesComeInOnceMdbtoolsIsThere)
{
    destroyWindows();
    writeAll(cachePath(), kJetFile);
    const QString noTools = m_tmp.filePath(u"empty-bin"_s);
    QDir().mkpath(noTools);
    {
        ScopedPath path(noTools);
        const QStringList boxes = boxesDuring([&] { makeWindows(); });
        ASSERT_EQ(boxes.size(), 1);
        EXPECT_TRUE(boxes[0].contains(cachePath())) << boxes[0].toStdString();
        EXPECT_TRUE(boxes[0].contains(cachePath() + u".old"_s)) << boxes[0].toStdString();
        EXPECT_TRUE(boxes[0].contains(u"mdbtools"_s)) << boxes[0].toStdString();
        EXPECT_TRUE(boxes[0].contains(u"旧版"_s)) << boxes[0].toStdString();
    }
    EXPECT_EQ(readAll(cachePath() + u".old"_s), kJetFile);
    EXPECT_TRUE(readAll(cachePath()).startsWith("SQLite format 3"));
    EXPECT_TRUE(isLocationCacheOpen());
    EXPECT_TRUE(mainWindow->updateCheckTimer->isActive()); // the update check is not lost
    destroyWindows();

    MdbExportDouble tool(m_tmp.filePath(u"bin"_s));
    ScopedPath path(ScopedPath::withFront(tool.folder()));
    QStringList boxes = boxesDuring([&] { makeWindows(); });
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].contains(u"导入 3 个地点"_s)) << boxes[0].toStdString();
    EXPECT_EQ(cacheGet(u"GPS"_s, u"10433039"_s), u"成都市 锦江区 春熙路"_s);
    EXPECT_EQ(rememberedDecision(u"CancleVersion"_s), u"1.0.0.2"_s);
    destroyWindows();

    // Told once: the next start is quiet.
    boxes = boxesDuring([&] { makeWindows(); });
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(u'\n').toStdString();
    EXPECT_EQ(tool.calls().size(), 4); // one import: two tables
}

TEST_F(DataFiles, OldCacheFileIsImportedAtOnceWhenMdbtoolsIsThere)
{
    destroyWindows();
    writeAll(cachePath(), kJetFile);
    MdbExportDouble tool(m_tmp.filePath(u"bin"_s));
    ScopedPath path(ScopedPath::withFront(tool.folder()));
    const QStringList boxes = boxesDuring([&] { makeWindows(); });
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].contains(cachePath() + u".old"_s)) << boxes[0].toStdString();
    EXPECT_TRUE(boxes[0].contains(u"导入 3 个地点和 2 条"_s)) << boxes[0].toStdString();
    EXPECT_FALSE(boxes[0].contains(u"mdbtools"_s)) << boxes[0].toStdString();
    EXPECT_EQ(cacheGet(u"GPS"_s, u"0-305128"_s), u"Greenwich \"Park\", London"_s);
}

TEST_F(DataFiles, DamagedCacheFileIsMovedAsideAndReported)
{
    for (const QByteArray &content :
         {QByteArray("random bytes \x01\x02\x03").repeated(300),
          QByteArray("SQLite format 3\0", 16) + QByteArray(40, '\xff')}) {
        destroyWindows();
        QFile::remove(cachePath());
        QFile::remove(cachePath() + u".old"_s);
        writeAll(cachePath(), content);
        const QStringList boxes = boxesDuring([&] { makeWindows(); });
        ASSERT_EQ(boxes.size(), 1);
        EXPECT_TRUE(boxes[0].contains(u"已损坏"_s)) << boxes[0].toStdString();
        EXPECT_TRUE(boxes[0].contains(cachePath() + u".old"_s)) << boxes[0].toStdString();
        EXPECT_EQ(readAll(cachePath() + u".old"_s), content);
        EXPECT_TRUE(isLocationCacheOpen());
        EXPECT_TRUE(mainWindow->updateCheckTimer->isActive());
    }
}

// A cache file that is there but cannot be used is left as it is and reported once; nothing of
// it is used in this run: no places kept, no decision remembered, no update check.
TEST_F(DataFiles, AnUnusableCacheIsReportedAndLeavesTheUpdateCheckOff)
{
    const struct
    {
        const char *name;
        std::function<void(const QString &)> make;
    } cases[] = {
        {"a folder of that name", [](const QString &path) { ASSERT_TRUE(QDir().mkpath(path)); }},
        {"tables of another shape",
         [](const QString &path) {
             const QString name = u"other_shape"_s;
             {
                 QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, name);
                 db.setDatabaseName(path);
                 ASSERT_TRUE(db.open());
                 QSqlQuery q(db);
                 ASSERT_TRUE(
                     q.exec(u"CREATE TABLE GPS (ID varchar PRIMARY KEY, Kvalue varchar)"_s));
                 ASSERT_TRUE(q.exec(u"CREATE TABLE INFO (name, value)"_s));
             }
             QSqlDatabase::removeDatabase(name);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        destroyWindows();
        QFile::remove(cachePath());
        c.make(cachePath());
        const QByteArray before = readAll(cachePath());
        const QStringList boxes = boxesDuring([&] { makeWindows(); });
        ASSERT_EQ(boxes.size(), 1);
        EXPECT_TRUE(boxes[0].startsWith(QApplication::applicationName() + u'|'))
            << boxes[0].toStdString();
        EXPECT_FALSE(isLocationCacheOpen());
        EXPECT_FALSE(isDecisionStoreOpen());
        EXPECT_FALSE(rememberDecision(u"AppNotice"_s, u"n1"_s));
        EXPECT_FALSE(mainWindow->updateCheckTimer->isActive());
        EXPECT_EQ(readAll(cachePath()), before);
        EXPECT_FALSE(QFileInfo::exists(cachePath() + u".old"_s)); // nothing moved aside
        destroyWindows();
        QDir(cachePath()).removeRecursively();
        QFile::remove(cachePath());
    }
    // A usable cache again: the decisions are kept beside the places.
    makeWindows();
    EXPECT_TRUE(isLocationCacheOpen());
    EXPECT_TRUE(isDecisionStoreOpen());
    EXPECT_TRUE(rememberDecision(u"AppNotice"_s, u"n1"_s));
    EXPECT_TRUE(mainWindow->updateCheckTimer->isActive());
}
