// The command line against a generated card and the tests' geocoding service, run as a user runs
// it: the program file, no display, its own data folder.
#include "app/MediaListView.h"
#include "export/ExportPlan.h"
#include "export/Naming.h"
#include "tests/support/GeoTestServer.h"
#include "tests/support/TestUtil.h"
#include "tests/support/WindowFixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QRadioButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>
#include <QToolButton>

#include <algorithm>
#include <csignal>
#include <set>
#include <sys/stat.h>
#include <tuple>

using namespace Qt::Literals::StringLiterals;

namespace {

// status stays -1 when the program did not start or did not exit normally (a crash or a kill after
// the timeout).
struct Outcome
{
    int status = -1;
    QByteArray out;
    QByteArray err;
    QList<QJsonObject> objects() const
    {
        QList<QJsonObject> list;
        // Each non-blank stdout line is parsed as one JSON object; a line that does not parse
        // gives an empty object.
        for (const QByteArray &line : out.split('\n'))
            if (!line.trimmed().isEmpty())
                list << QJsonDocument::fromJson(line).object();
        return list;
    }
};

struct ManifestFile
{
    QString key;  // the catalogue's: a burst's copies in two folders share it, and list once
    QString path; // relative to the card
    QString type;
    // For example, "113.9535,22.5376"; "0,0" means the file has no position.
    QString position; // signed "lon,lat"
    QString time;
};

// Each test gets a fresh card from the generator program, the manifest's listed files, and a
// config in the data folder that sends geocoding to the local server with the test key.
class CliTest : public WindowFixture
{
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        m_card = m_tmp.filePath(u"card"_s);
        QProcess p;
        // A fixed seed makes the card the same on every run; the manifest is written beside it as
        // card.json.
        p.start(QCoreApplication::applicationDirPath() + u"/make-card"_s,
                {u"--out"_s, m_card, u"--manifest"_s, m_card + u".json"_s, u"--photos"_s, u"24"_s,
                 u"--videos"_s, u"3"_s, u"--burst"_s, u"2"_s, u"--seed"_s, u"5"_s,
                 u"--record-form"_s, u"legacy"_s, u"--record-text"_s, u"lf"_s});
        ASSERT_TRUE(p.waitForFinished(120000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        QFile f(m_card + u".json"_s);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QJsonArray files = QJsonDocument::fromJson(f.readAll())["files"].toArray();
        for (const QJsonValue &v : files) {
            const QJsonObject o = v.toObject();
            // Record files and files the manifest marks unlisted are not rows of the scan, so they
            // get no entry.
            if (o["type"].toString() == u"srt"_s || !o["listed"].toBool())
                continue;
            // A video's time is its record's first one (the manifest's "time" is the file's).
            const QString time =
                o.contains(u"record_time"_s) ? o["record_time"].toString() : o["time"].toString();
            // The key is the file name followed by the time in "yyyy/MM/dd hh:mm:ss", for example
            // "DJI_0001.JPG2016/05/01 10:20:30"; the scan test rebuilds the same key from each
            // row.
            const QString key = QFileInfo(o["path"].toString()).fileName() + time;
            if (std::any_of(m_files.begin(), m_files.end(),
                            [&](const ManifestFile &f) { return f.key == key; }))
                continue;
            m_files.push_back({key, o["path"].toString(), o["type"].toString(),
                               o["position_refs"].toString(), time});
            const QStringList lonLat = m_files.back().position.split(u',');
            const double lon = lonLat.value(0).toDouble(), lat = lonLat.value(1).toDouble();
            // Only real positions register a cell with the server, which then answers that cell
            // with placeFor's names.
            if (lon != 0 || lat != 0)
                m_geo.addCell(lon, lat, placeFor(lon, lat));
        }
        // Guards against a generator run that produced too few distinct files for the checks below
        // to mean anything.
        ASSERT_GT(m_files.size(), 20u);
        // The stand-in reads positions in mainland China in the service's system, as the real
        // one does: the program converts them before it asks.
        writeFile(m_dataDir + u"/Config.dyi"_s,
                  u"[GeocoderUrl]\nGeocoderUrl=%1\n[GeocoderKey]\nGeocoderKey=%2\n"_s
                      .arg(m_geo.baseUrl(), QLatin1String(kTestGeocoderKey))
                      .toUtf8());
    }

    static GeoPlace placeFor(double lon, double lat)
    {
        // One place a cell, as the service names a cell.
        const QString cell = cellKey(lon, lat);
        // Built only from the cell key, so any row can be checked from its coordinates alone: a
        // cell "k" gives "市k", "区k", "街道k".
        return {u"市"_s + cell, u"区"_s + cell, u"街道"_s + cell};
    }

    static void writeFile(const QString &path, const QByteArray &bytes)
    {
        QFile f(path);
        // Truncate replaces any earlier content of the file.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }

    // The program as a user starts it: no display of any kind.
    Outcome zorfile(const QStringList &args, const std::function<void(QProcess &)> &during = {})
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // With every display variable removed, the program cannot reach a display, just as when
        // started from a plain terminal.
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        // Points the program at the fixture's data folder, so its config and place cache are this
        // test's own.
        env.insert(u"ZORFILE_DATA_DIR"_s, m_dataDir);
        p.setProcessEnvironment(env);
        p.start(QCoreApplication::applicationDirPath() + u"/ZORFILE"_s, args);
        Outcome r;
        if (!p.waitForStarted(10000))
            return r;
        // during runs while the program is still running, for example to send it a signal
        // mid-copy.
        if (during)
            during(p);
        // Four minutes at most; a killed program reports a non-normal exit and so status -1.
        if (!p.waitForFinished(240000))
            p.kill();
        r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = p.readAllStandardOutput();
        r.err = p.readAllStandardError();
        return r;
    }

    // Files below dir, relative, with their lengths; hidden ones too.
    static std::set<std::pair<QString, qint64>> tree(const QString &dir)
    {
        std::set<std::pair<QString, qint64>> files;
        QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            // mid() strips the folder and its slash: "/t/out/A/B.JPG" below "/t/out" becomes
            // "A/B.JPG". Two trees compare equal only with the same names and lengths.
            files.insert({it.filePath().mid(dir.size() + 1), it.fileInfo().size()});
        }
        return files;
    }

    using Decision = std::tuple<QString, QString, QString>; // action, source, target
    static std::set<Decision> decisions(const Outcome &r)
    {
        std::set<Decision> out;
        // Only lines with an "action" field are decisions; the set ignores order and repeats.
        for (const QJsonObject &o : r.objects())
            if (o.contains(u"action"_s))
                out.insert(
                    {o["action"].toString(), o["source"].toString(), o["target"].toString()});
        return out;
    }

    QString m_card;
    std::vector<ManifestFile> m_files;
    GeoTestServer m_geo;
};

} // namespace

TEST_F(CliTest, ScanListsWhatTheManifestHoldsWithPlaces)
{
    const Outcome r = zorfile({u"scan"_s, m_card, u"--json"_s});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    QHash<QString, QJsonObject> byKey;
    for (const QJsonObject &o : r.objects()) {
        // The ISO time of each row is rewritten in the manifest's form, so name plus time rebuilds
        // ManifestFile::key.
        const QString time = QDateTime::fromString(o["time"].toString(), Qt::ISODate)
                                 .toString(u"yyyy/MM/dd hh:mm:ss"_s);
        byKey.insert(o["name"].toString() + time, o);
    }
    // An equal count together with the contains check below means no row is missing and none is
    // extra.
    ASSERT_EQ(byKey.size(), qsizetype(m_files.size()));
    std::set<QString> cells;
    for (const ManifestFile &f : m_files) {
        SCOPED_TRACE(f.path.toStdString());
        ASSERT_TRUE(byKey.contains(f.key));
        const QJsonObject o = byKey.value(f.key);
        EXPECT_EQ(QFileInfo(o["path"].toString()).fileName(), QFileInfo(f.path).fileName());
        EXPECT_EQ(o["kind"].toString(), f.type);
        EXPECT_EQ(o["time"].toString(),
                  QDateTime::fromString(f.time, u"yyyy/MM/dd hh:mm:ss"_s).toString(Qt::ISODate));
        // The reported size must be the file's real length on the card.
        EXPECT_EQ(o["size"].toInteger(), QFileInfo(o["path"].toString()).size());
        const QStringList lonLat = f.position.split(u',');
        const double lon = lonLat.value(0).toDouble(), lat = lonLat.value(1).toDouble();
        // A file without a position has a null position and the "unknown" place state.
        if (lon == 0 && lat == 0) {
            EXPECT_TRUE(o["position"].isNull());
            EXPECT_EQ(o["placeState"].toString(), u"unknown"_s);
            continue;
        }
        EXPECT_DOUBLE_EQ(o["position"]["lon"].toDouble(), lon);
        EXPECT_DOUBLE_EQ(o["position"]["lat"].toDouble(), lat);
        const GeoPlace place = placeFor(lon, lat);
        // The row's place is the cell's three names joined by single spaces.
        EXPECT_EQ(o["place"].toString(),
                  place.city + u' ' + place.district + u' ' + place.recommend);
        EXPECT_EQ(o["placeState"].toString(), u"resolved"_s);
        cells.insert(cellKey(lon, lat));
    }
    // One request a cell, and none the second time: the cache holds them.
    EXPECT_EQ(m_geo.requestCount(), int(cells.size()));
    // A second scan, without --json, must be answered from the cache and print one line per file.
    const Outcome again = zorfile({u"scan"_s, m_card});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(m_geo.requestCount(), int(cells.size()));
    EXPECT_EQ(again.out.count('\n'), qsizetype(m_files.size()));
}

TEST_F(CliTest, ExportMakesTheWindowsTreeAndTheDryRunSaysExactlyWhatItDoes)
{
    const QString outCli = m_tmp.filePath(u"out-cli"_s);
    const Outcome plan =
        zorfile({u"export"_s, m_card, u"--to"_s, outCli, u"--dry-run"_s, u"--json"_s});
    ASSERT_EQ(plan.status, 0) << plan.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(outCli)); // the plan writes nothing
    const Outcome done = zorfile({u"export"_s, m_card, u"--to"_s, outCli, u"--json"_s});
    ASSERT_EQ(done.status, 0) << done.err.toStdString();
    const std::set<Decision> planned = decisions(plan), did = decisions(done);
    // The real run's decisions must equal the dry run's exactly, as unordered sets.
    EXPECT_EQ(planned, did);
    // At least one decision per file, since the videos' record files are copied too.
    EXPECT_GE(did.size(), m_files.size()); // every file, and the videos' records
    for (const Decision &d : did)
        EXPECT_EQ(std::get<0>(d), u"copy"_s);

    // The window, on the same card with the same settings, makes the same tree.
    const QString outWindow = folder(u"out-window"_s);
    // The window fixture restarts with the same data folder, so the window uses the same config as
    // the command line.
    restart();
    scan(m_card);
    ASSERT_TRUE(waitUntil([&] { return list().pendingRows().empty(); }, 30000));
    settingsDialog->outCopy->setChecked(true);
    settingsDialog->outPath->setText(outWindow);
    // Accepts every message box the export raises, so the run never waits on a dialog.
    auto boxes = answerBoxes(QMessageBox::Ok);
    mainWindow->exportButton->click();
    ASSERT_TRUE(
        waitUntil([&] { return mainWindow->workerSlot().state() == WorkerState::Idle; }, 60000));
    const auto cliTree = tree(outCli);
    // Every decision produced exactly one file in the target.
    EXPECT_EQ(cliTree.size(), did.size());
    EXPECT_EQ(tree(outWindow), cliTree);

    // A second run finds everything in place.
    const Outcome again = zorfile({u"export"_s, m_card, u"--to"_s, outCli, u"--json"_s});
    EXPECT_EQ(again.status, 0);
    // On a second run, every decision must be "in-place", and the tree stays byte-length
    // identical.
    for (const Decision &d : decisions(again))
        EXPECT_EQ(std::get<0>(d), u"in-place"_s);
    EXPECT_EQ(tree(outCli), cliTree);
}

TEST_F(CliTest, CtrlCStopsMidCopyLeavingNothingHalfWrittenAndTheNextRunCompletes)
{
    // Clips large enough that the copy is still under way when the signal comes.
    const QString big = m_tmp.filePath(u"big"_s);
    QProcess p;
    // Four clips of 200,000,000 bytes each and no photos, so each copy lasts long enough to be
    // interrupted.
    p.start(QCoreApplication::applicationDirPath() + u"/make-card"_s,
            {u"--out"_s, big, u"--photos"_s, u"0"_s, u"--videos"_s, u"4"_s, u"--video-bytes"_s,
             u"200000000"_s, u"--seed"_s, u"9"_s});
    ASSERT_TRUE(p.waitForFinished(120000));
    ASSERT_EQ(p.exitCode(), 0);
    const QString out = m_tmp.filePath(u"out"_s);
    bool sent = false;
    const Outcome stopped =
        zorfile({u"export"_s, big, u"--to"_s, out, u"--no-places"_s}, [&](QProcess &proc) {
            // Waits for the first hidden temporary copy.
            QDeadlineTimer deadline(60000);
            // Polls about every millisecond for up to a minute for any ".part" name, then sends
            // SIGINT once.
            while (!deadline.hasExpired() && !sent) {
                for (const auto &[name, size] : tree(out))
                    if (name.endsWith(u".part"_s)) {
                        ::kill(pid_t(proc.processId()), SIGINT);
                        sent = true;
                        break;
                    }
                QThread::msleep(1);
            }
        });
    ASSERT_TRUE(sent);
    // 130 is 128 plus SIGINT's number 2, the usual status of a program stopped by Ctrl-C.
    EXPECT_EQ(stopped.status, 130) << stopped.err.toStdString();
    const auto after = tree(out);
    // No temporary copy may remain, and every clip that is present must be at its full length.
    for (const auto &[name, size] : after) {
        EXPECT_FALSE(name.contains(u".part"_s)) << name.toStdString();
        if (name.endsWith(u".MOV"_s) || name.endsWith(u".MP4"_s)) {
            EXPECT_EQ(size, 200000000) << name.toStdString();
        }
    }
    // Fewer than the eight files of a complete run, which shows the stop came before the export
    // finished.
    EXPECT_LT(after.size(), 8u);

    const Outcome resumed = zorfile({u"export"_s, big, u"--to"_s, out, u"--no-places"_s});
    EXPECT_EQ(resumed.status, 0) << resumed.err.toStdString();
    // The next run completes the target to all eight files.
    EXPECT_EQ(tree(out).size(), 8u); // four clips and their records
}

TEST_F(CliTest, ExitStatusesTellUsageErrorsAndFailures)
{
    struct Case
    {
        QStringList args;
        int status;
    } cases[] = {
        {{u"scan"_s}, 2},
        {{u"scan"_s, m_card, u"--since"_s, u"not a date"_s}, 2},
        {{u"scan"_s, m_card, u"--today"_s, u"--since"_s, u"2016/05/01"_s}, 2},
        {{u"scan"_s, m_tmp.filePath(u"nowhere"_s)}, 2},
        {{u"export"_s, m_card}, 2},
        {{u"export"_s, m_card, u"--to"_s, m_tmp.filePath(u"o"_s), u"--bogus"_s}, 2},
        {{u"scan"_s, m_card, u"--no-places"_s, u"--config"_s, m_tmp.filePath(u"none.dyi"_s)}, 2},
        {{u"scan"_s, m_card, u"--help"_s}, 0},
        {{u"scan"_s, m_card, u"--no-places"_s}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        const Outcome r = zorfile(c.args);
        EXPECT_EQ(r.status, c.status) << r.err.toStdString();
        // Each usage error, status 2, must also say something on stderr.
        if (c.status == 2) {
            EXPECT_FALSE(r.err.isEmpty());
        }
    }
    // A file the scan cannot take (a FIFO named like a photo) is named, and the status says so.
    ASSERT_EQ(::mkfifo(QFile::encodeName(m_card + u"/DCIM/FIFO.JPG"_s).constData(), 0600), 0);
    const Outcome r = zorfile({u"scan"_s, m_card, u"--no-places"_s});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(QString::fromUtf8(r.err).contains(u"FIFO.JPG"_s)) << r.err.toStdString();
    // The other files are still listed, one line each, and the status 1 reports the failure.
    EXPECT_EQ(r.out.count('\n'), qsizetype(m_files.size()));
}

TEST_F(CliTest, PlacesListsSetsAndForgetsCells)
{
    ASSERT_EQ(zorfile({u"scan"_s, m_card}).status, 0);
    const int asked = m_geo.requestCount();
    const Outcome listed = zorfile({u"places"_s, u"list"_s, u"--json"_s});
    ASSERT_EQ(listed.status, 0) << listed.err.toStdString();
    QHash<QString, QString> places;
    for (const QJsonObject &o : listed.objects()) {
        places.insert(o["key"].toString(), o["place"].toString());
        EXPECT_TRUE(o["centre"].isObject()) << o["key"].toString().toStdString();
    }
    // One cache entry for each request the scan made.
    ASSERT_EQ(places.size(), asked);
    const QString key = places.keys().first();
    EXPECT_EQ(places.value(key), u"市%1 区%1 街道%1"_s.arg(key));

    // A corrected cell names every row of it on the next scan, without asking the service.
    // Keys of western and southern cells start with "-": they follow "--", as any such argument.
    ASSERT_EQ(zorfile({u"places"_s, u"set"_s, u"--"_s, key, u"成都市 武侯区 玉林街道"_s}).status,
              0);
    // Collects the place shown for each row whose coordinates fall in the chosen cell.
    auto rowsOf = [&](const Outcome &scan) {
        QStringList shown;
        for (const QJsonObject &o : scan.objects()) {
            const QJsonObject at = o["position"].toObject();
            if (!at.isEmpty() && cellKey(at["lon"].toDouble(), at["lat"].toDouble()) == key)
                shown << o["place"].toString();
        }
        return shown;
    };
    const QStringList corrected = rowsOf(zorfile({u"scan"_s, m_card, u"--json"_s}));
    ASSERT_FALSE(corrected.isEmpty());
    for (const QString &p : corrected)
        EXPECT_EQ(p, u"成都市 武侯区 玉林街道"_s);
    // The corrected place came from the cache; the request count is unchanged.
    EXPECT_EQ(m_geo.requestCount(), asked);

    // A forgotten cell is asked again, once: the command line waits for a cache that its own
    // write holds, where the window would ask the service rather than wait.
    ASSERT_EQ(zorfile({u"places"_s, u"forget"_s, u"--"_s, key}).status, 0);
    const QStringList again = rowsOf(zorfile({u"scan"_s, m_card, u"--json"_s}));
    // Exactly one more request, for the forgotten cell only.
    EXPECT_EQ(m_geo.requestCount(), asked + 1);
    for (const QString &p : again)
        EXPECT_EQ(p, u"市%1 区%1 街道%1"_s.arg(key));

    // What is no place, or no cell, is refused and changes nothing.
    for (const QStringList &bad : {QStringList{u"set"_s, u"--"_s, key, u"..."_s},
                                   QStringList{u"set"_s, u"--"_s, key, u"未知"_s},
                                   QStringList{u"set"_s, u"abc"_s, u"成都市 武侯区 玉林街道"_s},
                                   QStringList{u"forget"_s}, QStringList{u"rename"_s}}) {
        // Each malformed or unknown places command must give status 2.
        const Outcome r = zorfile(QStringList{u"places"_s} + bad);
        EXPECT_EQ(r.status, 2) << bad.join(u' ').toStdString();
    }
    // After the refused commands, the cell still shows the name the server gave it after forget.
    const Outcome after = zorfile({u"places"_s, u"list"_s, u"--filter="_s + key});
    EXPECT_EQ(after.out.count('\n'), 1);
    EXPECT_TRUE(QString::fromUtf8(after.out).contains(u"街道"_s + key));
}

TEST_F(CliTest, PlacesSaysSoWhenAnotherProgramHoldsTheCache)
{
    ASSERT_EQ(zorfile({u"scan"_s, m_card}).status, 0);
    // This cell is in the east and the north, so its key has no leading "-" and needs no "--"
    // before it.
    const QString key = cellKey(113.9535, 22.5376);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"holder"_s);
        db.setDatabaseName(m_dataDir + u"/Cha.mdb"_s);
        ASSERT_TRUE(db.open());
        QSqlQuery hold(db);
        // BEGIN IMMEDIATE takes SQLite's write lock on the cache file and holds it until the
        // rollback.
        ASSERT_TRUE(hold.exec(u"BEGIN IMMEDIATE"_s));
        const Outcome locked = zorfile({u"places"_s, u"set"_s, key, u"成都市 武侯区 玉林街道"_s});
        // While the lock is held, the set fails with status 1 and a message containing the text
        // checked below.
        EXPECT_EQ(locked.status, 1);
        EXPECT_TRUE(QString::fromUtf8(locked.err).contains(u"锁定"_s)) << locked.err.toStdString();
        hold.exec(u"ROLLBACK"_s);
        db.close();
    }
    // The connection is removed only after db and its query have gone out of scope, as Qt
    // requires.
    QSqlDatabase::removeDatabase(u"holder"_s);
    EXPECT_EQ(zorfile({u"places"_s, u"set"_s, key, u"成都市 武侯区 玉林街道"_s}).status, 0);
    // After the lock is released, the same set succeeds, and filtering by the new place finds
    // exactly one cell.
    const Outcome listed = zorfile({u"places"_s, u"list"_s, u"--filter"_s, u"玉林街道"_s});
    EXPECT_EQ(listed.out.count('\n'), 1);
}

// zorfile track: a GPX and a KML named like the export's for each clip with a position, a clear
// "not written" for one without, only the asked formats, beside the clip when no --to is given.
TEST_F(CliTest, TrackWritesEachClipsFilesNamedLikeTheExportAndRefusesClipsWithoutPosition)
{
    // The clips and their shooting times as the scan (and so the export) takes them.
    const Outcome scan = zorfile({u"scan"_s, m_card, u"--no-places"_s, u"--json"_s});
    ASSERT_EQ(scan.status, 0) << scan.err.toStdString();
    QStringList clips, withPosition;
    QSet<QString> expected, refused;
    // For each video, both companion names are computed from its time; clips with a position go to
    // expected and the others to refused.
    for (const QJsonObject &o : scan.objects()) {
        if (o["kind"].toString() != u"video"_s)
            continue;
        clips << o["path"].toString();
        const bool real = o["position"].isObject();
        if (real)
            withPosition << clips.last();
        const QString time = QDateTime::fromString(o["time"].toString(), Qt::ISODate)
                                 .toString(u"yyyy/MM/dd hh:mm:ss"_s);
        for (const char16_t *suffix : {u".gpx", u".kml"}) {
            const QString name = videoCompanionName(time, QString::fromUtf16(suffix));
            ASSERT_FALSE(name.isEmpty()) << time.toStdString();
            (real ? expected : refused) << name;
        }
    }
    ASSERT_FALSE(expected.isEmpty());
    const QString out = m_tmp.filePath(u"tracks"_s);
    ASSERT_TRUE(QDir().mkpath(out));

    Outcome r = zorfile(QStringList{u"track"_s} + clips + QStringList{u"--to"_s, out});
    // Status 1 when at least one clip was refused, otherwise 0.
    EXPECT_EQ(r.status, refused.isEmpty() ? 0 : 1) << r.err.toStdString();
    const QStringList written = QDir(out).entryList(QDir::Files | QDir::Hidden);
    // Exactly the expected files are written, nothing for refused clips, hidden files included.
    EXPECT_EQ(QSet<QString>(written.begin(), written.end()), expected);
    const QStringList lines = QString::fromUtf8(r.out).split(u'\n', Qt::SkipEmptyParts);
    // One output line per companion file, written or not, each naming its file with the matching
    // word.
    EXPECT_EQ(lines.size(), expected.size() + refused.size()) << r.out.toStdString();
    for (const QString &name : expected)
        EXPECT_EQ(lines.filter(u"写出"_s).filter(name).size(), 1) << name.toStdString();
    for (const QString &name : refused)
        EXPECT_EQ(lines.filter(u"未写"_s).filter(name).size(), 1) << name.toStdString();

    // A clip whose record has no real position: no file, the clear word, status 1.
    const QString dir = m_tmp.filePath(u"zero"_s);
    ASSERT_TRUE(QDir().mkpath(dir));
    QFile::copy(clips.first(), dir + u"/CLIP_ZERO.MP4"_s);
    // A record whose positions are all zero: the run must print the no-position message, give
    // status 1 and leave only the clip and its record in the folder.
    writeFile(dir + u"/CLIP_ZERO.SRT"_s,
              "1\r\n00:00:00,000 --> 00:00:01,000\r\nHOME(0.0000,0.0000) 2016.05.01 10:20:30\r\n"
              "GPS(0.0000,0.0000,0) BAROMETER:0.0M\r\n\r\n");
    r = zorfile({u"track"_s, dir + u"/CLIP_ZERO.MP4"_s, u"--gpx"_s});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(QString::fromUtf8(r.out).contains(u"没有有效位置"_s)) << r.out.toStdString();
    EXPECT_EQ(QDir(dir).entryList(QDir::Files).size(), 2);

    // --kml alone, beside the clip.
    const QString one = withPosition.first();
    const QString clipDir = QFileInfo(one).absolutePath();
    const QStringList before = QDir(clipDir).entryList(QDir::Files);
    // Without --to, the single KML file goes into the clip's own folder, and only one file is
    // added there.
    r = zorfile({u"track"_s, one, u"--kml"_s});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    QStringList added = QDir(clipDir).entryList(QDir::Files);
    for (const QString &b : before)
        added.removeAll(b);
    ASSERT_EQ(added.size(), 1);
    EXPECT_TRUE(added.first().startsWith(u"V-"_s) && added.first().endsWith(u".kml"_s));

    // Usage errors.
    EXPECT_EQ(zorfile({u"track"_s}).status, 2);
    EXPECT_EQ(zorfile({u"track"_s, one, u"--to"_s, m_tmp.filePath(u"nowhere"_s)}).status, 2);
    EXPECT_EQ(zorfile({u"track"_s, one, u"--bogus"_s}).status, 2);
}
